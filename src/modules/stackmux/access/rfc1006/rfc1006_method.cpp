/*
 * Drives each connection of the method between the engine's transport requests and TCP's TPI
 * messages, one context per connection. A connection begins with `connect_request` or
 * `connect_indication_tcp`, which reserve a free context and send a bind; TCP's acknowledgements
 * then move it on, to a T_CONN_REQ and our CR on the initiator's side, or to an acceptor id and a
 * T_CONN_RES on the listener's stream. Octets from TCP pass through the context's receiver, and
 * `carry_out` performs the events it answers with. An ending runs in the order disconnect, unbind,
 * `free_context`, each step waiting for the acknowledgement of the one before. The calls into the
 * engine run it at once, so state is settled before them and looked at again after them.
 */
#include "modules/stackmux/access/rfc1006/rfc1006_method.h"

#include <fmt/printf.h>

#include <array>
#include <charconv>
#include <limits>
#include <string>
#include <utility>

#include "base/octet_reader.h"
#include "engine/service/transport_primitives.h"
#include "messages/tpi.h"

namespace kesta::rfc1006 {
namespace {

// An address or option that belongs to the request is appended behind these octets by the caller,
// so the offsets in the records below equal the size of the record itself, such as 16 for a bind
// and 20 for a connect.
template <WireRecord Record>
Octets control_of(const Record& record) {
    return to_octets(octets_of(record));
}

/// "chan#0x%x/sap#%d": how the lines name a channel and its transport SAP.
std::string channel_and_sap(std::uint16_t channel, int sap_index) {
    constexpr std::string_view channel_lead = "chan#0x";
    constexpr std::string_view sap_lead = "/sap#";
    // The longest result has 27 octets: 7 of the first lead, 4 hexadecimal digits of a 16-bit
    // channel, 5 of the second lead, and 11 for the lowest int, sign included (9 from `digits10`,
    // plus 2). Channel 26 on SAP 3 gives "chan#0x1a/sap#3".
    std::array<char, channel_lead.size() + 4 + sap_lead.size() + std::numeric_limits<int>::digits10 + 2> text{};
    char* const last = text.data() + text.size();
    char* end = std::copy(channel_lead.begin(), channel_lead.end(), text.data());
    end = std::to_chars(end, last, channel, 16).ptr;
    end = std::copy(sap_lead.begin(), sap_lead.end(), end);
    end = std::to_chars(end, last, sap_index).ptr;
    return {text.data(), end};
}

/// The primitive code of a TPI message; empty for a bare M_DATA or a control part too short to hold one.
std::optional<std::int32_t> primitive_of(const TpiMessage& message) {
    auto type = read_record<tpi::TPrimitiveOnly>(message.control);
    if (!type) return std::nullopt;
    return type->PRIM_type.value();
}

/// The wildcard IPv4 address of a bind: port 0, address 0.
tpi::InetAddress wildcard() {
    return tpi::InetAddress{};
}

// The older and newer forms of a primitive share one name, as `error_acknowledged` treats them
// alike too.
const char* request_name(std::int32_t primitive) {
    switch (primitive) {
    case tpi::T_BIND_REQ:
    case tpi::O_T_BIND_REQ: return "T_BIND_REQ";
    case tpi::T_CONN_REQ: return "T_CONN_REQ";
    case tpi::T_CONN_RES:
    case tpi::O_T_CONN_RES: return "T_CONN_RES";
    case tpi::T_DISCON_REQ: return "T_DISCON_REQ";
    case tpi::T_UNBIND_REQ: return "T_UNBIND_REQ";
    default: return "T_UNKNOWN";
    }
}

}  // namespace

// The receiver keeps a reference to this context as its host, and other contexts and the timer
// hold pointers to it, so a context must stay at its address for its whole life.
Rk6Context::Rk6Context(Rfc1006Method& method, TcpStream& stream, int number, int lower_sap)
    : method_(method),
      stream_(stream),
      number_(number),
      lower_sap_(lower_sap),
      receiver_(method.settings().class0, *this) {}

std::optional<int> Rk6Context::find_called(OctetSpan tsel) {
    return method_.user().find_called(lower_sap_, tsel);
}

// On success the user has set `channel`; the SAP is noted beside it so that `channel_label` names
// both. After a failure the context is as it was.
bool Rk6Context::open_channel(int sap_index) {
    if (!method_.user().open_channel(*this, sap_index)) return false;
    transport_sap_ = sap_index;
    return true;
}

// Without a channel the label shows channel 0 with the last SAP noted, which `reset_fields` does
// not clear. A line that is to name a channel being given up needs its label made beforehand.
std::string Rk6Context::channel_label() const {
    return channel_and_sap(channel != nullptr ? channel->number() : 0, transport_sap_);
}

void Rk6Context::log(std::string_view line) {
    method_.user().log(line);
}

void Rk6Context::log_made(std::string line) {
    method_.user().log_made(std::move(line));
}

bool Rk6Context::tracing() const {
    return method_.user().tracing();
}

void Rk6Context::cr_overdue() {
    method_.cr_overdue(*this);
}

// Keeps the two ends of the tie in step, `listener_` here and `offered_` there, by leaving the old
// listener before joining the new one. A context has a listener just as long as its TCP connection
// is offered and not answered, and `disconnect_tcp` decides by that where a refusal goes.
void Rk6Context::answer_for(Rk6Context* listener) {
    if (listener_ != nullptr) listener_->offered_.erase(this);
    listener_ = listener;
    if (listener_ != nullptr) listener_->offered_.insert(this);
}

// Called on the listener. The queue keeps the order in which the T_CONN_RES were sent, as the
// acknowledgements name no connection; the entry in `awaited_by_` lets `unlink` find the listeners
// that still point to the accepted context.
void Rk6Context::await_acknowledgement(Rk6Context& accepted, std::int32_t sequence) {
    unacknowledged_.emplace_back(&accepted, sequence);
    accepted.awaited_by_.push_back(this);
}

// The queue must not be empty: the callers test it first. One entry leaves each side, so the two
// lists continue to match, and the pair is copied before it is popped because the caller still
// needs the context and its sequence number.
std::pair<Rk6Context*, std::int32_t> Rk6Context::acknowledge_oldest() {
    const auto oldest = unacknowledged_.front();
    unacknowledged_.pop_front();
    auto& awaited_by = oldest.first->awaited_by_;
    awaited_by.erase(std::ranges::find(awaited_by, this));
    return oldest;
}

// Entries go one by one so that the accepted contexts lose their links back to this one as well.
void Rk6Context::forget_unacknowledged() {
    while (!unacknowledged_.empty()) acknowledge_oldest();
}

std::uint8_t Rk6Context::flags() const {
    std::uint8_t flags = receiver_.flags();
    // A CR still kept here, because TCP is not connected yet, already counts as waiting for a CC.
    if (!waiting_cr_.empty()) flags |= context_flag::awaiting_cc;
    if (bound_) flags |= context_flag::bound;
    if (tcp_confirmed_) flags |= context_flag::tcp_confirmed;
    return flags;
}

// Clears what belongs to one connection. `bound_`, `bind_outstanding_`, `awaiting_unbind_` and
// `unbind_owed_` stay, since they describe the stream's standing in TCP, which outlasts the
// connection and keeps `take_context` from choosing the context too early.
void Rk6Context::reset_fields() {
    // A wait left running would expire during the next connection of this context and could close
    // it.
    method_.user().stop_cr_wait(*this);
    state_ = ContextState::free;
    channel = nullptr;
    // -1 stands for no unanswered connection indication, and it is also the number that a
    // disconnect of an established connection carries.
    sequence_ = -1;
    answer_for(nullptr);
    forget_unacknowledged();
    receiver_.reset();
    waiting_cr_.clear();
    tcp_connected_ = false;
    tcp_confirmed_ = false;
    peer_address_ = {};
}

Rfc1006Method::Rfc1006Method(const MethodSettings& settings, TransportUser& user) : settings_(settings), user_(user) {}

namespace {

/// Whether a format makes an event line, told from its first octets: most formats are traces that no one wants,
/// and measuring each of them first would cost more than the test.
bool is_event_format(const char* format) {
    // The comparison ends at the first octet that differs, so a format shorter than the prefix
    // ends it with its terminating zero.
    for (char lead : event_prefix)
        if (*format++ != lead) return false;
    return true;
}

}  // namespace

// An unwanted trace is dropped before it is formatted, but its arguments have been evaluated by
// then; an argument that is costly to make needs a test of its own at the call, as in
// `indicate_disconnect`.
template <class... Arguments>
void Rfc1006Method::log(const char* format, Arguments... arguments) {
    if (!is_event_format(format) && !user_.tracing()) return;
    user_.log_made(fmt::sprintf(format, arguments...));
}

void Rfc1006Method::log_context_event(int number, std::initializer_list<std::string_view> what) {
    user_.log_made(context_event_line(number, what));
}

// `traced` is the caller's answer from `tracing`, asked once, so that sending a long TSDU does not
// ask again for each slice.
template <class... Arguments>
void Rfc1006Method::trace(bool traced, const char* format, Arguments... arguments) {
    if (traced) user_.log_made(fmt::sprintf(format, arguments...));
}

// The label goes in ahead of the other arguments, so the first conversion of each format given
// here has to be a %s.
template <class... Arguments>
void Rfc1006Method::trace_channel(const char* format, const Rk6Context& context, Arguments... arguments) {
    if (user_.tracing()) user_.log_made(fmt::sprintf(format, context.channel_label(), arguments...));
}

// Contexts.

Rk6Context* Rfc1006Method::allocate(TcpStream& stream, const LinkSettings& link, int lower_sap) {
    // With a size of 0 the slicing loop of `data_tcp` would take slices of no octets and never
    // advance. A negative size is let through and means no limit.
    if (link.tidu_size == 0) {
        log("[RK6]: ERR ctx#%d: Context refused, TIDU size 0.", next_number_);
        return nullptr;
    }
    Rk6Context& context = contexts_.emplace_back(*this, stream, next_number_++, lower_sap);
    // The context keeps its own place in the list, so that `unlink` can erase it without a search.
    context.position_ = std::prev(contexts_.end());
    // Has to come before the listener's state is set below, because it makes the state free.
    context.reset_fields();
    context.tidu_size_ = link.tidu_size;
    if (link.listen_count != 0) {
        context.state_ = ContextState::listener;
        log_context_event(context.number_, "Context dedicated to the listener.");
    } else {
        log_context_event(context.number_, "Context available for handling connections.");
    }
    return &context;
}

// Ends a context for good, whatever its state. The engine gets no disconnect indication from here;
// the channel merely stops naming the context.
void Rfc1006Method::unlink(Rk6Context& context) {
    log("[RK6I_UNLINK]: Entering (CtxNb = %d)", context.number_);
    if (context.channel != nullptr) user_.detach(context, std::exchange(context.channel, nullptr));
    // Whatever names the context forgets it: the connections it offered as a listener, the listeners awaiting the
    // acknowledgement of its T_CONN_RES, and its own ties to others.
    for (Rk6Context* offered : context.offered_) offered->listener_ = nullptr;
    context.offered_.clear();
    for (Rk6Context* listener : context.awaited_by_)
        std::erase_if(listener->unacknowledged_, [&](const auto& accept) { return accept.first == &context; });
    context.awaited_by_.clear();
    // Here the context is the offered one: it leaves the `offered_` set of its own listener.
    context.answer_for(nullptr);
    context.forget_unacknowledged();
    // Destroys the context, so this stays the last step and the caller's reference is dead
    // afterwards.
    contexts_.erase(context.position_);
}

// Finds the first context that is free, linked to TCP and has neither a bind nor an unbind under
// way, and reserves it at once so that a nested search cannot return the same one. Null when there
// is none, which callers answer with a refusal.
Rk6Context* Rfc1006Method::take_context() {
    for (Rk6Context& context : contexts_) {
        const bool tcp_done = !context.bound_ && !context.bind_outstanding_ && !context.awaiting_unbind_;
        if (context.state_ == ContextState::free && tcp_done && context.stream_.linked()) {
            context.state_ = ContextState::reserved;
            return &context;
        }
    }
    return nullptr;
}

void Rfc1006Method::free_context(Rk6Context& context) {
    if (context.channel != nullptr) user_.detach(context, std::exchange(context.channel, nullptr));
    // Noted before the reset, which would turn a listener into an ordinary free context that
    // `take_context` could give to a connection.
    const bool was_listener = context.state_ == ContextState::listener;
    context.reset_fields();
    if (was_listener) context.state_ = ContextState::listener;
    // A stream still bound in TCP, or about to be, would refuse every later bind: unbind it first.
    if (context.bound_ || context.bind_outstanding_) context.unbind_owed_ = true;
    // A stream already bound is unbound now. One whose bind is still unanswered cannot be yet:
    // `unbind_owed_` makes `bind_acknowledged` do it when the answer comes. Until then
    // `take_context` passes the context over.
    if (context.bound_ && !context.awaiting_unbind_ && unbind_request(context)) context.awaiting_unbind_ = true;
    log_context_event(context.number_, "Context released.");
}

// Ends the use of a context in one or two steps. If bound, only the unbind goes out, the state
// stays as it is, and the T_OK_ACK for it calls `free_context`; if not bound, the context is freed
// at once. While an unbind is awaited a further call does nothing, so several paths may release
// the same context.
void Rfc1006Method::release(Rk6Context& context) {
    if (context.bound_ && !context.awaiting_unbind_) {
        if (unbind_request(context)) context.awaiting_unbind_ = true;
    } else if (!context.awaiting_unbind_) {
        free_context(context);
    }
}

// The capability request's failure names its routine, not its primitive.
const Rfc1006Method::TcpRequest Rfc1006Method::bind_tcp_request{"RK6TcpBIND_REQ", "T_BIND_REQ"};
const Rfc1006Method::TcpRequest Rfc1006Method::connect_tcp_request{"RK6TcpCONN_REQ", "T_CONN_REQ"};
const Rfc1006Method::TcpRequest Rfc1006Method::capability_tcp_request{"RK6TcpCAPABILITY_REQ", "RK6TcpCAPABILITY_REQ"};
const Rfc1006Method::TcpRequest Rfc1006Method::data_tcp_request{"RK6TcpDATA_REQ", "T_DATA_REQ"};
const Rfc1006Method::TcpRequest Rfc1006Method::disconnect_tcp_request{"RK6TcpDISCON_REQ", "T_DISCON_REQ"};
const Rfc1006Method::TcpRequest Rfc1006Method::unbind_tcp_request{"RK6TcpUNBIND_REQ", "T_UNBIND_REQ"};

// The common end of a request that found no buffer. Senders report the failure after this has run,
// so their callers need only stop.
void Rfc1006Method::mark_stale(Rk6Context& context, const TcpRequest& request) {
    log("[RK6]: ERR ctx#%d: %s failed, no Streams buffer available.", context.number_, request.primitive);
    // The listener stays one for its whole life: a refusal it could not send leaves it listening.
    if (context.state_ == ContextState::listener) return;
    // The TCP connection the context has, or the one offered to it, goes as well: its peer would wait for ever.
    // A disconnect that itself finds no buffer leaves the context stale.
    const bool holds_peer =
        context.state_ != ContextState::closing && (context.tcp_connected_ || context.listener_ != nullptr);
    // Set before the engine is told, since the indication runs the engine: whatever comes back
    // from TCP or fails meanwhile meets a stale context and not a working one.
    context.state_ = ContextState::stale;
    if (context.channel != nullptr)
        indicate_disconnect(context, service::transport_reason::local_refusal, request.routine);
    // This may lead back here, but only once: `disconnect_tcp` makes the state closing, and if its
    // own request finds no buffer, `holds_peer` is then false and no further disconnect is tried.
    if (holds_peer) disconnect_tcp(context, context.sequence_);
}

// Gives the engine one disconnect indication per channel: without a channel nothing happens, so a
// second cause for the same ending stays silent.
void Rfc1006Method::indicate_disconnect(Rk6Context& context, std::uint8_t reason, const char* routine) {
    if (context.channel == nullptr) return;
    const std::string label = user_.tracing() ? context.channel_label() : std::string{};
    // The pointer is cleared and the channel detached before the indication, because the engine
    // runs inside it and must not find this connection through the channel again.
    kernel::chcb* channel = std::exchange(context.channel, nullptr);
    user_.detach(context, channel);
    user_.disconnect_indication(channel, reason);
    log("[%s]: %s: ETDISID fired.", routine, label);
}

// The channel is gone on the engine's side already, so it is neither detached nor given an
// indication. Only a reserved context goes on to close TCP, or to refuse the connection if it is
// still merely offered; in the other states the event is just logged.
void Rfc1006Method::channel_released(Rk6Context& context) {
    if (context.state_ != ContextState::reserved) {
        log("[CloseRK6Chn]: ctx#0x%x: channel closed: State=%x", context.number_, static_cast<int>(context.state_));
        return;
    }
    log("[CloseRK6Chn]: ctx#0x%x: channel closed: context chanptr nulled", context.number_);
    context.channel = nullptr;
    disconnect_tcp(context, context.sequence_);
}

// TCP requests.

void Rfc1006Method::trace_entry(const Rk6Context& context, const TcpRequest& request, bool traced) {
    trace(traced, "[%s]: Entering (CtxNb = %d, State = 0x%x, Flag = 0x%x).", request.routine, context.number_,
          static_cast<int>(context.state_), context.flags());
}

// A message may go straight to TCP only while nothing is queued on the stream, otherwise it would
// overtake what waits there. When `no_buffer` is returned, `mark_stale` has already dealt with the
// context.
Sent Rfc1006Method::send_control(Rk6Context& context, TcpStream& stream, TpiMessage message,
                                 const TcpRequest& request) {
    const Sent sent = stream.send(std::move(message), !stream.has_queued());
    switch (sent) {
    case Sent::passed: log("[%s]: Calling TCP's put procedure.", request.routine); break;
    case Sent::queued: log("[%s]: Blocked by flow control: message queued.", request.routine); break;
    case Sent::no_buffer: mark_stale(context, request); break;
    }
    return sent;
}

void Rfc1006Method::log_peer_address(int number, std::string_view event, const std::array<std::uint8_t, 4>& address,
                                     std::size_t indent) {
    // Traced, the first octet ends the event's own line and each other octet has a line of its own, set under the
    // first. Those are trace lines: without a trace the event's line names the whole address, which an operator
    // reading the log needs to tell one peer from another.
    constexpr std::size_t octet_digits = 3;
    std::array<char, octet_digits> digits{};
    // The view points into `digits`, which the next call overwrites, so each result has to be
    // copied out before another octet is converted.
    const auto decimal = [&](std::uint8_t octet) {
        return std::string_view(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), octet).ptr);
    };
    if (!user_.tracing()) {
        std::string whole;
        for (std::size_t i = 0; i < address.size(); ++i) whole.append(i == 0 ? "" : ".").append(decimal(address[i]));
        return log_context_event(number, {event, whole, ")."});
    }
    log_context_event(number, {event, decimal(address[0]), "."});
    // The remaining three octets, one per line; only the last one closes the bracket.
    for (std::size_t i = 1; i < address.size(); ++i) {
        const std::string_view end = i + 1 == address.size() ? ")." : ".";
        std::string line;
        line.reserve(indent + octet_digits + end.size());
        line.append(indent, ' ').append(decimal(address[i])).append(end);
        user_.log_made(std::move(line));
    }
}

bool Rfc1006Method::bind_request(Rk6Context& context) {
    trace_entry(context, bind_tcp_request);
    // The record takes 16 octets, so the address of 16 octets that follows lies at offset 16. The
    // last 0 is the number of connection indications to queue: this stream does not listen, it
    // either calls or takes over a connection from the listener.
    Octets control = control_of(tpi::TBindReq{tpi::T_BIND_REQ, 16, 16, 0});
    append(control, octets_of(wildcard()));
    if (send_control(context, context.stream_, {true, std::move(control), {}}, bind_tcp_request) == Sent::no_buffer)
        return false;
    // Set for a queued request as well as for one passed on. Until TCP answers, the context cannot
    // be taken for another connection, even if this one ends first.
    context.bind_outstanding_ = true;
    // The option is 16 octets long, 12 of header and 4 of value, again behind a record of 16. It
    // is sent without waiting for the bind's answer, and its own acknowledgement is only logged.
    if (settings_.keep_alive) {
        Octets option = control_of(tpi::TOptmgmt{tpi::O_T_OPTMGMT_REQ, 16, 16, tpi::T_NEGOTIATE});
        append(option, octets_of(tpi::TOptionHeader{tpi::SOL_SOCKET, tpi::SO_KEEPALIVE, 4}));
        append(option, octets_of(sbe32{1}));
        // Without a buffer the option is only left out.
        context.stream_.send({false, std::move(option), {}}, !context.stream_.has_queued());
    }
    return true;
}

bool Rfc1006Method::connect_tcp(Rk6Context& context) {
    trace_entry(context, connect_tcp_request);
    // This record has five fields of 4 octets, which puts the peer's address of 16 octets at
    // offset 20; there are no options.
    Octets control = control_of(tpi::TConnReq{tpi::T_CONN_REQ, 16, 20, 0, 0});
    tpi::InetAddress peer{2, iso_tsap_port, {}, {}};
    std::copy(context.peer_address_.begin(), context.peer_address_.end(), peer.address);
    append(control, octets_of(peer));
    const Sent sent = send_control(context, context.stream_, {false, std::move(control), {}}, connect_tcp_request);
    // A queued request has not reached TCP, so the event is logged only for one that has. The
    // indent of 58 sets the later octets under the first when the context number has two digits:
    // 19 octets of line lead and 39 of this text.
    if (sent == Sent::passed)
        log_peer_address(context.number_, "Initiating TCP connection (target IP = ", context.peer_address_, 58);
    return sent != Sent::no_buffer;
}

// Asks the context's own stream for its acceptor id, by which the T_CONN_RES on the listener's
// stream tells TCP which stream takes the connection. The answer comes to
// `capability_acknowledged`.
bool Rfc1006Method::capability_request(Rk6Context& context) {
    trace_entry(context, capability_tcp_request);
    return send_control(context, context.stream_,
                        {true, control_of(tpi::TCapabilityReq{tpi::T_CAPABILITY_REQ, tpi::TC1_ACCEPTOR_ID}), {}},
                        capability_tcp_request) != Sent::no_buffer;
}

// Accepts an offered connection: the response travels on the listener's stream, although it is
// this context that receives the connection. False leaves the context reserved when it had no
// listener any more, and stale when no buffer was found, and the caller tells the two apart by the
// state.
bool Rfc1006Method::connect_response_tcp(Rk6Context& context, std::int32_t acceptor) {
    Rk6Context* listener = context.listener_;
    if (listener == nullptr) {
        log("[RK6]: INT ctx#%d: T_CONN_RES aborted, no listener context.", context.number_);
        return false;
    }
    log("[RK6TcpCONN_RES]: Switched context from current #%d to listener #%d.", context.number_, listener->number_);
    // From here on the connection counts as accepted, so a later disconnect goes out on the
    // context's own stream and no longer as a refusal on the listener's.
    context.answer_for(nullptr);
    // Taken out of the context so that a T_DISCON_IND on the listener with this number does not
    // match it any more.
    const std::int32_t sequence = std::exchange(context.sequence_, -1);
    TpiMessage message{false, control_of(tpi::TConnRes{tpi::T_CONN_RES, acceptor, 0, 0, sequence}), {}};
    const Sent sent = listener->stream_.send(std::move(message), !listener->stream_.has_queued());
    switch (sent) {
    case Sent::no_buffer:
        log("[RK6]: ERR ctx#%d: T_CONN_RES failed, no Streams buffer available.", context.number_);
        context.state_ = ContextState::stale;
        // The connection is refused rather than left offered, with its peer waiting.
        disconnect_tcp(*listener, sequence);
        return false;
    default: break;
    }
    // A response that was only queued is entered too, as its place among the responses is fixed
    // already.
    listener->await_acknowledgement(context, sequence);
    context.tcp_connected_ = true;
    if (sent == Sent::passed)
        log_peer_address(context.number_, "Accepting TCP connection (source IP = ", context.peer_address_, 57);
    return true;
}

// Sends `head` and `tail` as one run of octets, cut into T_DATA_REQ messages of at most the TIDU
// size. False means that a slice found no buffer and the context has been marked stale: nothing
// more of this data may be sent.
bool Rfc1006Method::data_tcp(Rk6Context& context, OctetSpan head, const TsduSlice& tail, bool notify, bool traced) {
    trace_entry(context, data_tcp_request, traced);
    // Falls to false when the first slice is queued and stays so, so that the later slices queue
    // behind it in order. Its value at the end tells whether everything went through.
    bool direct = !context.stream_.has_queued();
    if (!direct) trace(traced, "[RK6TcpDATA_REQ]: Queue is not empty.");
    const std::size_t size = head.size() + tail.length;
    const std::size_t slice_limit = context.tidu_size_ < 0 ? size : static_cast<std::size_t>(context.tidu_size_);
    // A slice of the octets of `head` and `tail` taken together, from `from`.
    auto send_slice = [&](std::size_t from, std::size_t length, bool more) {
        // For a head of 7 octets, a tail of 100 and a limit of 60, the first slice takes the 7 and
        // tail octets 0 to 52; the second starts at 60, takes nothing of the head and the tail
        // from 53, 47 octets.
        const std::size_t head_from = std::min(from, head.size());
        const OctetSpan front = head.subspan(head_from, std::min(length, head.size() - head_from));
        const TsduSlice back = tail.part(from > head.size() ? from - head.size() : 0, length - front.size());
        const tpi::TData request{tpi::T_DATA_REQ, more ? 1 : 0};
        switch (context.stream_.send_data(octets_of(request), front, back, direct)) {
        case Sent::passed: return true;
        case Sent::queued: direct = false; return true;
        case Sent::no_buffer: break;
        }
        mark_stale(context, data_tcp_request);
        return false;
    };
    if (size <= slice_limit) {
        trace(traced, "[RK6TcpDATA_REQ]: Last TIDU encountered (size = %d).", size);
        if (!send_slice(0, size, false)) return false;
    } else {
        for (std::size_t from = 0; from < size;) {
            const std::size_t rest = size - from;
            const bool more = rest > slice_limit;
            if (more) {
                trace(traced, "[RK6TcpDATA_REQ]: Current data size (%d) > TIDU size (%d), slicing.", rest, slice_limit);
            } else {
                trace(traced, "[RK6TcpDATA_REQ]: Last TIDU encountered (size = %d).", rest);
            }
            const std::size_t length = std::min(rest, slice_limit);
            if (!send_slice(from, length, more)) return false;
            from += length;
        }
    }
    // The engine may send again at once only if nothing was held back by flow control; otherwise
    // its T-READY waits for `data_drained`. The call runs the engine, which may send its next TSDU
    // from within it, so it comes after the last slice.
    if (direct && notify && context.channel != nullptr) {
        user_.ready_indication(context);
        // The channel's label is made only for a trace that is wanted.
        if (traced) trace_channel("[RK6TcpDATA_REQ]: %s: ETRDYID fired.", context);
    }
    return true;
}

// Closes the context's TCP connection, or refuses it if it is still only offered. `sequence` names
// an indication not yet answered; -1 stands for an established connection.
void Rfc1006Method::disconnect_tcp(Rk6Context& context, std::int32_t sequence) {
    log("[RK6TcpDISCON_REQ]: Entering (CtxNb = %d, State = 0x%x, Flag = 0x%x,", context.number_,
        static_cast<int>(context.state_), context.flags());
    log("%*sSeqNum = %d).", 30, "", sequence);
    Rk6Context* target = &context;
    if (context.listener_ != nullptr) {
        // The connection was never accepted: refuse its indication on the listener instead.
        Rk6Context* listener = context.listener_;
        log("[RK6TcpDISCON_REQ]: Switching context from current #%d to listener #%d.", context.number_,
            listener->number_);
        // This can free the context and clear its `listener_`, which is why the listener was
        // copied first. The context's own stream has no connection to close, at most a bind to
        // undo.
        release(context);
        target = listener;
    }
    // The listener keeps its state and its queue, since responses and refusals for other
    // connections may be waiting there.
    const bool on_listener = target->state_ == ContextState::listener;
    if (!on_listener) target->state_ = ContextState::closing;
    if (on_listener) {
        log_context_event(target->number_, "Don't flush listener queue when disconnecting");
    } else {
        log("[RK6TcpDISCON_REQ]: Flushing ctx#%d queue.", target->number_);
        log_context_event(target->number_, "Flushing queue.");
        // Data not yet sent is given up, so the T_DISCON_REQ does not wait behind it.
        target->stream_.flush();
    }
    TpiMessage request{false, control_of(tpi::TDisconReq{tpi::T_DISCON_REQ, sequence}), {}};
    switch (target->stream_.send(std::move(request), !target->stream_.has_queued())) {
    case Sent::passed:
        log_context_event(target->number_, "Closing TCP connection.");
        log("[%s]: Calling TCP's put procedure.", disconnect_tcp_request.routine);
        break;
    case Sent::queued:
        log_context_event(target->number_, "TCP disconnection blocked by flow control.");
        log("[RK6TcpDISCON_REQ]: Flow control problem on ctx#%d.", target->number_);
        break;
    case Sent::no_buffer: mark_stale(*target, disconnect_tcp_request); break;
    }
}

// A caller sets `awaiting_unbind_` only when this returns true: without a request in TCP no
// acknowledgement would come to clear it.
bool Rfc1006Method::unbind_request(Rk6Context& context) {
    trace_entry(context, unbind_tcp_request);
    return send_control(context, context.stream_, {true, control_of(tpi::TPrimitiveOnly{tpi::T_UNBIND_REQ}), {}},
                        unbind_tcp_request) != Sent::no_buffer;
}

void Rfc1006Method::send_dr(Rk6Context& context, std::uint8_t reason) {
    log_context_event(context.number_, "Closing TP connection.");
    // The last argument withholds the T-READY: the engine is owed one for its own data, not for a
    // TPDU that the method makes. `send_cc` and the CR in `connected` do the same.
    data_tcp(context, dr_tpkt(context.receiver_.peer_reference(), references_.next(), reason), false);
    // A DR that refuses an indicated CR ends the connection: the peer closes TCP, and one that does not is closed
    // in time, so that it cannot keep the stream from callers. One for an unknown TSEL leaves the CR awaited, in the
    // wait that the connection began with.
    if (context.state_ == ContextState::reserved && context.receiver_.phase() == Class0Phase::closed)
        user_.start_cr_wait(context, cr_wait_seconds);
}

void Rfc1006Method::send_cc(Rk6Context& context, Octets user_data) {
    log("[RK6Tp0SendCC]: TpduSize restored from CR 0x%x.", context.receiver_.tpdu_size());
    // Cut before the header is built, because the header carries the length of the user data. A CC
    // is shortened here, whereas a CR with too much user data is refused in `connect_request`.
    user_data.resize(std::min(user_data.size(), connect_data_limit));
    Octets tpkt = cc_header(context.receiver_.peer_reference(), references_.next(), context.receiver_.tpdu_size(),
                            user_data.size());
    append(tpkt, user_data);
    log_context_event(context.number_, {"Accepting TP connection (", context.channel_label(), ")."});
    data_tcp(context, tpkt, false);
}

// Sends one TSDU as a series of DTs, reading the octets where they lie; the caller has to keep
// them until this returns.
void Rfc1006Method::send_dt(Rk6Context& context, const TsduOctets& data, std::uint8_t eot) {
    const bool traced = user_.tracing();
    trace(traced, "[RK6Tp0SendDT]: Initial user data size is %d.", data.size());
    // With a TPDU size of 2048 the limit is 2045 octets of user data, so a TSDU of 5000 goes out
    // as DTs of 2045, 2045 and 910.
    const std::size_t limit = dt_data_limit(context.receiver_.tpdu_size());
    if (data.size() > limit)
        trace(traced, "[RK6Tp0SendDT]: User data size (%d) > TPDU size - 3 (%d), fragmenting.", data.size(), limit);
    // Each DT goes to TCP as its header and its slice of the TSDU, joined only in the message to TCP.
    each_dt_slice(data.size(), context.receiver_.tpdu_size(), eot == end_of_tsdu,
                  [&](const DtHeader& header, std::size_t from, std::size_t length, bool last) {
                      trace(traced,
                            last ? "[RK6Tp0SendDT]: Last TPKT and user data sizes are %d and %d."
                                 : "[RK6Tp0SendDT]: Current TPKT and user data sizes are %d and %d.",
                            header.size() + length, length);
                      // Only the last DT may raise the T-READY, so the engine gets at most one for
                      // the whole TSDU and never while part of it is still to be sent.
                      return data_tcp(context, header, TsduSlice{&data, from, length}, last, traced);
                  });
}

// The down interaction.

bool Rfc1006Method::serving(const Rk6Context& context, kernel::CodeWord event) {
    // The engine can have a request under way when the context has been freed or its stream has
    // lost TCP; such a request is logged and dropped.
    if (context.state_ == ContextState::free) {
        log("[RK6]: WAR chan#%d: Event dropped, OSI currently stopping (0x%x).", context.number_, event);
        return false;
    }
    if (!context.stream_.linked()) {
        log("[RK6]: WAR chan#%d: Event dropped, link lost with TCP (0x%x).", context.number_, event);
        return false;
    }
    return true;
}

// The order of the checks decides what a refusal has to undo. Before `take_context` there is
// nothing; after it the context must be freed again. The channel is given to the context only when
// the CR is built, so until then refusals go to the request's channel directly and `free_context`
// detaches nothing.
void Rfc1006Method::connect_request(ConnectRequest request) {
    const int channel_number = request.channel != nullptr ? request.channel->number() : 0;
    log("[RK6DownInter]: chan#0x%x/sap#%d: ETCONRQ received.", channel_number, request.sap_index);
    const auto refuse = [&](std::uint8_t reason) {
        user_.disconnect_indication(request.channel, reason);
        log("[RK6DownInter]: chan#0x%x/sap#%d: ETDISID fired.", channel_number, request.sap_index);
    };
    const std::uint8_t options = request.class_options;
    // The request passes when bit 0x20 is clear, or when it is set together with 0x80 and without
    // 0x10. So 0x00 and 0xA0 pass, while 0x20 and 0xB0 are refused.
    const bool class_0_possible = (options & 0x20) == 0 || ((options & 0x10) == 0 && (options & 0x80) != 0);
    if (!class_0_possible) {
        log("[RK6]: ERR chan#0x%x/sap#%d: ETCONRQ denied, class not supported.", channel_number, request.sap_index);
        refuse(service::transport_reason::interface_error);
        return;
    }
    Rk6Context* context = take_context();
    if (context == nullptr) {
        log("[RK6]: ERR chan#0x%x/sap#%d: ETCONRQ denied, no context available.", channel_number, request.sap_index);
        refuse(service::transport_reason::local_refusal);
        return;
    }
    log_context_event(
        context->number_,
        {"Context allocated (",
         channel_and_sap(request.channel != nullptr ? request.channel->number() : 0, request.sap_index), ")."});
    // The remote NSAP over TCP is the peer's IPv4 address.
    if (request.remote_nsap.size() != 4) {
        log("[RK6]: ERR chan#0x%x/sap#%d: ETCONRQ denied, wrong IP address length (%d).", channel_number,
            request.sap_index, request.remote_nsap.size());
        free_context(*context);
        refuse(service::transport_reason::interface_error);
        return;
    }
    // A request that names no local TSEL calls with the selector of the SAP it came through.
    const Octets local =
        request.local_tsel.empty() ? user_.sap_selector(request.sap_index) : to_octets(request.local_tsel);
    log("[RK6Tp0BuildCR]: Entering (user data length = %d).", request.user_data.size());
    const bool propose = settings_.class0.strict_cr_size;
    // Building fails, with an empty result, for user data above the limit or when `cr_header`
    // gives none. The header gets the length of the user data, which is appended only when the CR
    // is stored.
    const auto cr = request.user_data.size() <= connect_data_limit
                        ? cr_header({references_.next(), local, request.remote_tsel, propose}, request.user_data.size())
                        : std::nullopt;
    if (!cr) {
        log("[RK6]: ERR chan#0x%x/sap#%d: ETCONRQ denied, CR cannot be built.", channel_number, request.sap_index);
        free_context(*context);
        refuse(service::transport_reason::interface_error);
        return;
    }
    // The length was checked above, so exactly four octets go into the array of four.
    std::copy(request.remote_nsap.begin(), request.remote_nsap.end(), context->peer_address_.begin());
    context->channel = request.channel;
    context->transport_sap_ = request.sap_index;
    // Ties the channel to this context in the engine, and reads `channel` to do so; it therefore
    // follows the two assignments.
    user_.attach(*context);
    // The CR cannot go out before TCP is connected: it waits here through the bind and the
    // T_CONN_REQ until `connected` sends it.
    context->waiting_cr_ = *cr;
    append(context->waiting_cr_, request.user_data);
    // Must precede the bind, whose acknowledgement tells the calling side from the called one by
    // this phase.
    context->receiver_.await_cc(propose ? default_tpdu_size : unstated_tpdu_size);
    bind_request(*context);
}

void Rfc1006Method::connect_response(Rk6Context& context, Octets user_data) {
    if (!serving(context, service::transport_primitive::connect_response)) return;
    trace_channel("[RK6DownInter]: %s: ETCONRS received.", context);
    // The receiver enters data transfer before the CC is sent, so that the peer's first DT finds
    // it prepared.
    context.receiver_.accept();
    send_cc(context, std::move(user_data));
}

void Rfc1006Method::data_request(Rk6Context& context, const TsduOctets& data, std::uint8_t eot) {
    if (!serving(context, service::transport_primitive::data_request)) return;
    trace_channel("[RK6DownInter]: %s: ETDTARQ received.", context);
    send_dt(context, data, eot);
}

void Rfc1006Method::ready_request(Rk6Context& context) {
    if (!serving(context, service::transport_primitive::ready_request)) return;
    trace_channel("[RK6DownInter]: %s: ETRDYRQ received.", context);
    // The spare list is moved out for the pass. A pass nested within `carry_out` then finds an
    // empty list and cannot overwrite the events being walked through here.
    carry_out(context, context.receiver_.ready(context.stream_.data_waiting(), std::exchange(spare_events_, {})));
    // The pass may have delivered another indication and left the receiver not ready. Reading then
    // stays off, as the next message would only be put back, and the next T-READY comes through
    // here again.
    if (context.receiver_.is_ready()) {
        log("[RK6DownInter]: Enabling ctx#%d queue.", context.number_);
        context.stream_.enable_reading();
    }
}

// The channel is detached first, and the engine gets no indication in return, since the ending is
// its own.
void Rfc1006Method::disconnect_request(Rk6Context& context) {
    if (!serving(context, service::transport_primitive::disconnect_request)) return;
    trace_channel("[RK6DownInter]: %s: ETDISRQ received.", context);
    if (context.channel != nullptr) user_.detach(context, std::exchange(context.channel, nullptr));
    if (context.state_ == ContextState::reserved && context.receiver_.phase() == Class0Phase::owing_cc) {
        // The user refuses the indicated CR: the peer hears a DR and closes TCP itself.
        context.receiver_.close();
        send_dr(context, dr_reason::normal);
    } else {
        context.receiver_.close();
        disconnect_tcp(context, context.sequence_);
    }
}

// One timer serves two waits, and the phase tells which has run out: for a CR after the TCP
// connection was offered, or for the peer to close TCP after a DR. In any other situation the
// connection has moved on and the expiry means nothing.
void Rfc1006Method::cr_overdue(Rk6Context& context) {
    if (context.state_ != ContextState::reserved) return;
    if (context.receiver_.phase() == Class0Phase::awaiting_cr) {
        log("[RK6]: ERR ctx#%d: No CR accepted within %d seconds, closing TCP connection.", context.number_,
            cr_wait_seconds);
    } else if (context.receiver_.phase() == Class0Phase::closed && context.channel == nullptr) {
        log("[RK6]: ERR ctx#%d: TCP connection not closed by the peer within %d seconds of the DR, closing it.",
            context.number_, cr_wait_seconds);
    } else {
        return;
    }
    context.receiver_.close();
    disconnect_tcp(context, context.sequence_);
}

// The T-READY that `data_tcp` held back under flow control is given here.
void Rfc1006Method::data_drained(Rk6Context& context) {
    if (context.channel == nullptr) return;
    user_.ready_indication(context);
    trace_channel("[RK6DownService]: %s: ETRDYID fired.", context);
}

// Carries out the events in the order the receiver gave them. The channel is tested anew for each,
// because the engine runs within the indications and may have released the connection since the
// event before.
void Rfc1006Method::carry_out(Rk6Context& context, Class0Events events) {
    for (Class0Event& happening : events) {
        if (const auto* indication = std::get_if<event::ConnectIndication>(&happening)) {
            // The CR has come, so the wait is over whether or not the channel still exists.
            user_.stop_cr_wait(context);
            if (context.channel != nullptr) user_.connect_indication(context, *indication);
        } else if (const auto* confirm = std::get_if<event::ConnectConfirm>(&happening)) {
            if (context.channel != nullptr) user_.connect_confirm(context, *confirm);
        } else if (auto* data = std::get_if<event::DataIndication>(&happening)) {
            if (context.channel != nullptr) user_.data_indication(context, std::move(data->data), data->end_of_tsdu);
        } else if (const auto* disconnect = std::get_if<event::DisconnectIndication>(&happening)) {
            indicate_disconnect(
                context,
                disconnect->refused ? service::transport_reason::protocol_error : service::transport_reason::normal,
                "RK6DecodeData");
        } else if (const auto* dr = std::get_if<event::SendDr>(&happening)) {
            send_dr(context, dr->reason);
        } else if (const auto* close = std::get_if<event::CloseTcp>(&happening)) {
            // `sequence_` makes this the refusal of an indication still unanswered; -1 closes an
            // established connection.
            disconnect_tcp(context, close->refuse_indication ? context.sequence_ : -1);
        }
    }
    // Carrying out one event may have decoded a pass of its own, which took the spare list meanwhile.
    events.clear();
    // The list with more room is kept, so the storage grows to what the passes need and is then
    // used again.
    if (events.capacity() > spare_events_.capacity()) spare_events_ = std::move(events);
}

// What TCP sends up.

ReadResult Rfc1006Method::from_tcp(Rk6Context& context, TpiMessage message) {
    // Acknowledgements are dropped here too, so a context left stale gets no further through TCP's
    // answers and does not become free by them.
    if (context.state_ == ContextState::stale) {
        log("[RK6]: INT ctx#%d: Message ignored (rls), staled state.", context.number_);
        return ReadResult::consumed;
    }
    if (message.control.empty()) return stream_data_from_tcp(context, message.data, true);
    const auto primitive = primitive_of(message);
    if (!primitive) {
        log("[RK6]: WAR ctx#%d: Message ignored (rls), control part too short.", context.number_);
        return ReadResult::consumed;
    }
    // The state on arrival, copied because the handlers change it while the checks and log lines
    // below refer to the old one.
    const ContextState state = context.state_;
    const int shown_state = static_cast<int>(state);
    if (message.priority) {
        log("[RK6UpService]: ctx#%d: M_PCPROTO received, type %d ", context.number_, *primitive);
        switch (*primitive) {
        case tpi::T_BIND_ACK:
            // The second condition lets in the answer for a connection that ended while its bind
            // was under way; `bind_acknowledged` then unbinds the stream.
            if (state == ContextState::reserved || context.bind_outstanding_) {
                bind_acknowledged(context);
            } else {
                log("[RK6]: INT ctx#%d: T_BIND_ACK ignored, invalid state (0x%x).", context.number_, shown_state);
            }
            break;
        case tpi::T_ERROR_ACK:
        case tpi::T_OK_ACK:
            // A free context can still be owed an answer, as `free_context` sends an unbind after
            // the state has become free. Only one that awaits neither bind nor unbind ignores the
            // acknowledgement.
            if (state == ContextState::free && !context.awaiting_unbind_ && !context.bind_outstanding_) {
                log("[RK6]: INT ctx#%d: %s ignored, invalid state (0x%x).", context.number_,
                    *primitive == tpi::T_OK_ACK ? "T_OK_ACK" : "T_ERROR_ACK", shown_state);
            } else if (*primitive == tpi::T_OK_ACK) {
                ok_acknowledged(context, message);
            } else {
                error_acknowledged(context, message);
            }
            break;
        case tpi::T_OPTMGMT_ACK: log("[RK6]: MPC_PROTO : T_OPTMGMT_ACK received ctx#%d", context.number_); break;
        case tpi::T_CAPABILITY_ACK:
            // An acknowledgement TCP may send with priority as well.
            log("[RK6]: M_PCPROTO : T_CAPABILITY_ACK received");
            capability_acknowledged(context, message);
            break;
        default:
            log("[RK6]: WAR ctx#%d: M_PCPROTO message ignored (rls), unexpected primitive (0x%x).", context.number_,
                *primitive);
        }
        return ReadResult::consumed;
    }
    log("[RK6UpService]: ctx#%d: M_PROTO received, type %d", context.number_, *primitive);
    switch (*primitive) {
    case tpi::T_CONN_IND:
        if (state == ContextState::listener) {
            connect_indication_tcp(context, message);
        } else {
            log("[RK6]: INT ctx#%d: T_CONN_IND ignored, invalid state (0x%x).", context.number_, shown_state);
        }
        break;
    case tpi::T_CONN_CON:
        if (state == ContextState::reserved) {
            connected(context);
        } else {
            log("[RK6]: INT ctx#%d: T_CONN_CON ignored, invalid state (0x%x).", context.number_, shown_state);
        }
        break;
    case tpi::T_DISCON_IND:
        // Our own T_DISCON_REQ is under way, and its acknowledgement releases the context, so the
        // peer's disconnect adds nothing.
        if (state == ContextState::closing) {
            log("[RK6]: WAR ctx#%d: T_DISCON_IND ignored, disconnection already initiated.", context.number_);
        } else if (state == ContextState::free) {
            log("[RK6]: INT ctx#%d: T_DISCON_IND ignored, invalid state (0x%x).", context.number_, shown_state);
        } else {
            disconnect_indication_tcp(context, message);
        }
        break;
    case tpi::T_DATA_IND: return data_from_tcp(context, message.data);
    case tpi::T_EXDATA_IND: log("[RK6]: WAR ctx#%d: T_EXDATA_IND ignored, not supported.", context.number_); break;
    case tpi::T_OPTMGMT_ACK: log("[RK6]: M_PROTO : T_OPTMGMT_ACK received ctx#%d", context.number_); break;
    case tpi::T_ORDREL_IND:
        if (state == ContextState::closing) {
            log("[RK6]: WAR ctx#%d: T_ORDREL_IND ignored, disconnection already initiated.", context.number_);
        } else if (state == ContextState::free) {
            log("[RK6]: INT ctx#%d: T_ORDREL_IND ignored, invalid state (0x%x).", context.number_, shown_state);
        } else if (!context.receiver_.is_ready()) {
            // The user has a TSDU to take first; its T-READY lets the queue run again.
            log("[RK6UpService]: Putting back T_ORDREL_IND, to drain pending data.");
            // Closing now would lose the user data that the receiver still holds for the engine.
            return ReadResult::put_back;
        } else {
            orderly_release(context);
        }
        break;
    case tpi::T_CAPABILITY_ACK:
        log("[RK6]: M_PROTO : T_CAPABILITY_ACK received");
        capability_acknowledged(context, message);
        break;
    default:
        log("[RK6]: WAR ctx#%d: M_PROTO message ignored (rls), unexpected primitive (0x%x).", context.number_,
            *primitive);
    }
    return ReadResult::consumed;
}

// Takes data without a `TpiMessage` around it. It tests for a stale context itself because it can
// be entered without passing through `from_tcp`.
ReadResult Rfc1006Method::stream_data_from_tcp(Rk6Context& context, OctetSpan data, bool bare) {
    if (context.state_ == ContextState::stale) {
        log("[RK6]: INT ctx#%d: Message ignored (rls), staled state.", context.number_);
        return ReadResult::consumed;
    }
    if (bare) {
        log("[RK6UpService]: T_DATA_IND primitive without M_PROTO header.");
        log("[RK6DecodeData]: M_DATA not preceeded by a M_PROTO.");
    } else {
        log("[RK6UpService]: ctx#%d: M_PROTO received, type %d", context.number_, tpi::T_DATA_IND);
    }
    return data_from_tcp(context, data);
}

ReadResult Rfc1006Method::data_from_tcp(Rk6Context& context, OctetSpan data) {
    switch (context.state_) {
    case ContextState::closing:
        log("[RK6]: WAR ctx#%d: T_DATA_IND ignored, disconnection already initiated.", context.number_);
        // Drops what the receiver had gathered as well, since the rest of that TSDU will not be
        // delivered.
        context.receiver_.close();
        return ReadResult::consumed;
    case ContextState::free:
    case ContextState::listener:
        log("[RK6]: INT ctx#%d: T_DATA_IND ignored, invalid state (0x%x).", context.number_,
            static_cast<int>(context.state_));
        return ReadResult::consumed;
    default: break;
    }
    auto events = context.receiver_.receive(data, context.stream_.data_waiting(), std::exchange(spare_events_, {}));
    // The receiver took nothing of the message while it waits for a T-READY; `ready_request` turns
    // reading on again and the same octets are then offered once more.
    if (!events) return ReadResult::put_back;
    carry_out(context, std::move(*events));
    return ReadResult::consumed;
}

void Rfc1006Method::connected(Rk6Context& context) {
    context.tcp_connected_ = true;
    context.tcp_confirmed_ = true;
    context.sequence_ = -1;
    log_context_event(context.number_, "TCP connection established, initiating TP connection.");
    // The exchange empties `waiting_cr_`, so the flags no longer count it, while the temporary
    // keeps the octets alive until the call has sent them.
    data_tcp(context, std::exchange(context.waiting_cr_, {}), false);
}

// The stream counts as bound first, whatever follows, since the unbind below and every later
// release go by that flag.
void Rfc1006Method::bind_acknowledged(Rk6Context& context) {
    context.bound_ = true;
    context.bind_outstanding_ = false;
    if (context.unbind_owed_ || context.state_ != ContextState::reserved) {
        // The connection it was bound for is gone already.
        if (!context.awaiting_unbind_ && unbind_request(context)) context.awaiting_unbind_ = true;
        return;
    }
    // Waiting for a CC means that this side calls, so TCP is asked to connect. Otherwise the
    // connection was offered by the listener, and the acceptor id is needed to accept it.
    if (context.receiver_.phase() == Class0Phase::awaiting_cc) {
        connect_tcp(context);
    } else {
        capability_request(context);
    }
}

void Rfc1006Method::capability_acknowledged(Rk6Context& context, const TpiMessage& message) {
    const auto answer = read_record<tpi::TCapabilityAck>(message.control);
    if (!answer || context.state_ != ContextState::reserved) {
        log("[RK6]: INT ctx#%d: T_CAPABILITY_ACK ignored, invalid state (0x%x).", context.number_,
            static_cast<int>(context.state_));
        return;
    }
    // A context still reserved after the failure had no listener left and is given back here.
    // Where no buffer was found it is stale already, and the refusal has gone out on the listener.
    if (!connect_response_tcp(context, answer->ACCEPTOR_id.value()) && context.state_ == ContextState::reserved)
        release(context);
}

void Rfc1006Method::connect_indication_tcp(Rk6Context& listener, const TpiMessage& message) {
    const auto indication = read_record<tpi::TConnInd>(message.control);
    if (!indication) {
        log("[RK6]: INT ctx#%d: T_CONN_IND ignored, too short.", listener.number_);
        return;
    }
    // TCP's name for the offered connection: an acceptance, a refusal and a withdrawal by the peer
    // all refer to it.
    const std::int32_t sequence = indication->SEQ_number.value();
    Rk6Context* context = take_context();
    if (context == nullptr) {
        log("[RK6]: ERR ctx#%d: T_CONN_IND denied, no context available.", listener.number_);
        disconnect_tcp(listener, sequence);
        return;
    }
    log_context_event(context->number_, "Context allocated.");
    log("[RK6TcpCONN_IND]: Switched context from listener #%d to new one #%d.", listener.number_, context->number_);
    // Puts the receiver in the phase that sends `bind_acknowledged` down the accepting side's
    // path, so it must come before the bind.
    context->receiver_.await_cr();
    // The wait starts with the offer, so the bind and the acceptance count towards it, not only
    // the peer's delay in sending its CR.
    user_.start_cr_wait(*context, cr_wait_seconds);
    context->sequence_ = sequence;
    context->answer_for(&listener);
    const std::int32_t offset = indication->SRC_offset.value();
    // The address is read only if the offset is not negative and the stated length covers the
    // record, and `slice` checks the range against the octets present. Otherwise the peer address
    // stays cleared, and the connection goes on without it.
    if (offset >= 0 && indication->SRC_length.value() >= static_cast<std::int32_t>(sizeof(tpi::InetAddress))) {
        if (auto source = slice(message.control, static_cast<std::size_t>(offset), sizeof(tpi::InetAddress))) {
            const auto address = read_padded_record<tpi::InetAddress>(*source);
            std::copy(std::begin(address.address), std::end(address.address), context->peer_address_.begin());
        }
    }
    bind_request(*context);
}

// On the listener this means that the caller has gone before it was accepted, so the context is
// looked up by its sequence number; on any other context it ends that context's own connection.
void Rfc1006Method::disconnect_indication_tcp(Rk6Context& context, const TpiMessage& message) {
    const auto indication = read_padded_record<tpi::TDisconInd>(message.control);
    log_context_event(context.number_, "TCP connection closed.");
    if (context.state_ == ContextState::listener) {
        const std::int32_t sequence = indication.SEQ_number.value();
        // Contexts without an unanswered indication carry -1 themselves, so a search for it would
        // release an unrelated connection.
        if (sequence == -1) {
            log("[RK6]: INT ctx#%d: T_DISCON_IND ignored, wrong SEQ_number.", context.number_);
            return;
        }
        for (Rk6Context& other : contexts_) {
            if (other.state_ == ContextState::reserved && other.sequence_ == sequence) {
                log("[RK6TcpDISCON_IND]: Context found (ctx#%d).", other.number_);
                // No disconnect indication is needed on this path: a CR, which would open the
                // channel, cannot arrive before TCP is accepted.
                other.receiver_.close();
                trace_unbind_on_disconnection(other, "RK6_LIST");
                release(other);
                return;
            }
        }
        log("[RK6]: INT ctx#%d: T_DISCON_IND ignored, no SEQ_number matching.", context.number_);
        return;
    }
    log("[RK6TcpDISCON_IND]: SEQ_number = %d.", indication.SEQ_number.value());
    context.receiver_.close();
    // The engine's reason is one octet, so only the low one is passed on: 0x0102 would arrive as
    // 0x02.
    indicate_disconnect(context, static_cast<std::uint8_t>(indication.DISCON_reason.value() & 0xFF),
                        "RK6TcpDISCON_IND");
    log("[RK6TcpDISCON_IND]: Flushing ctx#%d queue.", context.number_);
    // The queue is emptied before `release`, so the unbind does not have to wait behind data for a
    // connection that no longer exists.
    for (const TpiMessage& discarded : context.stream_.flush()) {
        if (auto type = primitive_of(discarded)) {
            log("[RK6TcpDISCON_IND]: Primitive discarded (type = %d).", *type);
        } else {
            log("[RK6TcpDISCON_IND]: Message discarded (type = %d).", 0);
        }
    }
    trace_unbind_on_disconnection(context, "RK6_RESV");
    release(context);
}

void Rfc1006Method::trace_unbind_on_disconnection(const Rk6Context& context, const char* state) {
    // The same condition under which `release` sends an unbind, so this has to be called before
    // it, while the flags still show the old standing.
    if (!context.bound_ || context.awaiting_unbind_) return;
    log("[RK6TcpDISCON_IND]: case %s, We are BOUND and not waiting for UNBIND response", state);
    log("[RK6TcpDISCON_IND]: Send UNBIND_REQ , and set field waitUnbindResp to 1");
}

// Reached only when the receiver is ready. The peer's orderly release is answered with a full
// disconnect; the method does not go on sending in the other direction.
void Rfc1006Method::orderly_release(Rk6Context& context) {
    log_context_event(context.number_, "TCP connection gracefully closed by remote.");
    context.receiver_.close();
    if (context.channel != nullptr) {
        indicate_disconnect(context, service::transport_reason::normal, "RK6TcpORDREL_IND");
    } else {
        log("[RK6TcpORDREL_IND]: Disconnection already completed (normal).");
    }
    // Whether or not a connection was left, the TCP endpoint is closed and the context released.
    disconnect_tcp(context, -1);
}

void Rfc1006Method::error_acknowledged(Rk6Context& context, const TpiMessage& message) {
    const auto error = read_padded_record<tpi::TErrorAck>(message.control);
    const std::int32_t failed = error.ERROR_prim.value();
    log("[RK6]: ERR ctx#%d: %s failed (Terr = %d, Uerr = %d).", context.number_, request_name(failed),
        error.TLI_error.value(), error.UNIX_error.value());
    const int shown_state = static_cast<int>(context.state_);
    switch (failed) {
    case tpi::T_BIND_REQ:
    case tpi::O_T_BIND_REQ:
        // The bind is answered, though refused, and must no longer keep the context from being
        // taken.
        context.bind_outstanding_ = false;
        if (context.state_ != ContextState::reserved) {
            // Nothing was bound, so the unbind that `free_context` had put down as owed falls
            // away.
            context.unbind_owed_ = false;
            log("[RK6]: INT ctx#%d: T_ERROR_ACK (T_BIND_REQ) ignored, invalid state (0x%x).", context.number_,
                shown_state);
        } else if (context.receiver_.phase() == Class0Phase::awaiting_cc) {
            log("[RK6TcpERROR_ACK]: Initiator's side.");
            indicate_disconnect(context, service::transport_reason::local_refusal, "RK6TcpERROR_ACK");
            // On the calling side TCP has neither a bind nor a connection for this context, so it
            // can be freed at once.
            free_context(context);
        } else {
            log("[RK6TcpERROR_ACK]: Responder's side.");
            // On the called side the peer still waits on the listener: this refuses its connection
            // there and releases the context.
            disconnect_tcp(context, context.sequence_);
        }
        break;
    case tpi::T_CONN_REQ:
        if (context.state_ != ContextState::reserved) {
            log("[RK6]: INT ctx#%d: T_ERROR_ACK (T_CONN_REQ) ignored, invalid state (0x%x).", context.number_,
                shown_state);
            break;
        }
        indicate_disconnect(context, service::transport_reason::local_refusal, "RK6TcpERROR_ACK");
        // The bind had succeeded before the connect was tried, so this normally sends an unbind
        // and the context becomes free with its acknowledgement.
        release(context);
        break;
    case tpi::T_CONN_RES:
    case tpi::O_T_CONN_RES:
        if (context.state_ != ContextState::listener || context.unacknowledged_.empty()) {
            log("[RK6]: INT ctx#%d: T_ERROR_ACK (T_CONN_RES) ignored, invalid state (0x%x).", context.number_,
                shown_state);
            break;
        } else {
            // TCP answers the responses in the order they went: this refusal is for the oldest.
            const auto [accepted, sequence] = context.acknowledge_oldest();
            // The offer is still open in TCP after the refused response, so it is refused on the
            // listener by its sequence number. The listener itself goes on as before.
            disconnect_tcp(context, sequence);
            log("[RK6TcpERROR_ACK]: Switching context from listener #%d to allocated one #%d.", context.number_,
                accepted->number_);
            accepted->receiver_.close();
            indicate_disconnect(*accepted, service::transport_reason::local_refusal, "RK6TcpERROR_ACK");
            release(*accepted);
        }
        break;
    // A refused disconnect is treated like a completed one: a closing context is released either
    // way.
    case tpi::T_DISCON_REQ: disconnect_acknowledged(context, "T_ERROR_ACK"); break;
    case tpi::T_UNBIND_REQ:
        if (context.state_ == ContextState::listener) {
            log("[RK6]: INT ctx#%d: T_ERROR_ACK (T_UNBIND_REQ) ignored, invalid state (0x%x).", context.number_,
                shown_state);
            break;
        }
        // The stream is still bound in TCP, and `bound_` still says so. The stale state keeps
        // `take_context` from giving it to a connection whose bind would fail.
        context.awaiting_unbind_ = false;
        context.state_ = ContextState::stale;
        break;
    default: break;
    }
}

void Rfc1006Method::ok_acknowledged(Rk6Context& context, const TpiMessage& message) {
    const auto ok = read_padded_record<tpi::TOkAck>(message.control);
    const int shown_state = static_cast<int>(context.state_);
    switch (ok.CORRECT_prim.value()) {
    case tpi::T_CONN_REQ:
        log("[RK6TcpOK_ACK]: Acknowledging T_CONN_REQ (CtxNb = %d, State = 0x%x, Flag = 0x%x).", context.number_,
            shown_state, context.flags());
        // An acknowledged T_CONN_REQ changes nothing: the connection goes on with the T_CONN_CON
        // that follows it.
        if (context.state_ != ContextState::reserved)
            log("[RK6]: INT ctx#%d: T_OK_ACK (T_CONN_REQ) ignored, invalid state (0x%x).", context.number_,
                shown_state);
        break;
    case tpi::T_CONN_RES:
    case tpi::O_T_CONN_RES:
        log("[RK6TcpOK_ACK]: Acknowledging T_CONN_RES (CtxNb = %d, State = 0x%x, Flag = 0x%x).", context.number_,
            shown_state, context.flags());
        if (context.state_ != ContextState::listener) {
            log("[RK6]: INT ctx#%d: T_OK_ACK (T_CONN_RES) ignored, invalid state (0x%x).", context.number_,
                shown_state);
        } else if (!context.unacknowledged_.empty()) {
            // Taking the entry off keeps the queue in step with TCP's answers; otherwise a later
            // refusal would be charged to a connection already accepted.
            context.acknowledge_oldest();
        }
        break;
    case tpi::T_DISCON_REQ:
        log("[RK6TcpOK_ACK]: Acknowledging T_DISCON_REQ (CtxNb = %d, State = 0x%x, Flag = 0x%x).", context.number_,
            shown_state, context.flags());
        disconnect_acknowledged(context, "T_OK_ACK");
        break;
    case tpi::T_UNBIND_REQ:
        log("[RK6TcpOK_ACK]: Acknowledging T_UNBIND_REQ (CtxNb = %d, State = 0x%x, Flag = 0x%x).", context.number_,
            shown_state, context.flags());
        if (context.state_ == ContextState::listener) {
            log("[RK6]: INT ctx#%d: T_OK_ACK (T_UNBIND_REQ) ignored, invalid state (0x%x).", context.number_,
                shown_state);
            break;
        }
        // Cleared before `free_context`, which would send a second unbind if it still found the
        // stream bound.
        context.bound_ = false;
        context.awaiting_unbind_ = false;
        context.unbind_owed_ = false;
        free_context(context);
        log("[RK6TcpOK_ACK]: Disconnection completed.");
        break;
    default:
        log("[RK6]: INT ctx#%d: T_OK_ACK dropped, invalid event (0x%x).", context.number_, ok.CORRECT_prim.value());
        free_context(context);
    }
}

void Rfc1006Method::disconnect_acknowledged(Rk6Context& context, const char* acknowledgement) {
    // On the listener the acknowledgement belongs to the refusal of an offered connection, whose
    // context was released when the refusal was sent.
    if (context.state_ == ContextState::listener) return;
    if (context.state_ == ContextState::closing) {
        // With the connection gone the stream can be unbound; the context becomes free when that
        // is acknowledged, or at once if it was not bound.
        release(context);
        return;
    }
    log("[RK6]: INT ctx#%d: %s (T_DISCON_REQ) ignored, invalid state (0x%x).", context.number_, acknowledgement,
        static_cast<int>(context.state_));
}

}  // namespace kesta::rfc1006
