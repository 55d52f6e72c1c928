#include "platform/host/session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "messages/stream_ioctls.h"
#include "platform/client/host_link.h"
#include "platform/streams/kernel_log.h"

namespace kesta::host {

using host_link::Call;
using host_link::FrameHeader;
using host_link::FrameView;
using host_link::PacketKind;

using namespace streams;

namespace {

/// One request of a client a turn of the loop: the STREAMS layer's deferred work runs between two requests, so
/// that a call sees all that the one before it caused, and no client delays another.
constexpr int requests_a_turn = 1;

/// The most octets of requests that a session reads behind a put that waits for room, and keeps: more than a
/// program that keeps to its credit sends in puts of a few octets each. Past it, the requests wait in the socket
/// until the put has gone.
constexpr std::size_t read_ahead_limit = std::size_t{1} << 20;

/// The most blocking getmsgs that wait at once on one stream: far more than the threads of any program that share
/// it. A client that sends more breaks the protocol, and loses its stream rather than the host's memory.
constexpr std::size_t most_waiting_gets = 4096;
/// The most processes sharing one stream that may each have asked for SIGPOLL on it, each with a channel that the
/// host holds: a further one is refused with EAGAIN, as when no room is left to keep the request.
constexpr std::size_t most_signalled_processes = 16;

/// Room for the packet of one request, which the host's one thread reads into.
thread_local Octets request_room(host_link::max_frame + 1);

/// The events that make a client's socket readable: a message waits, or the stream has failed or hung up.
constexpr std::uint32_t input_events = POLLIN | POLLPRI | POLLERR | POLLHUP;
/// An ordinary message waits.
constexpr std::uint32_t ordinary_input = POLLIN | POLLRDNORM;

/// The most octets of storage that the host keeps for the next request of a kind: for each part that a read
/// copies, and for a putmsgs request's table of lengths.
constexpr std::size_t kept_storage = 1024;

/// The storage of the parts that a read copies, the first message's and the one read with it.
struct ReadStorage {
    Octets control;
    Octets data;

    /// Takes back the storage of the parts that `read` copied. Only small storage is kept: the allocation it spares
    /// is what counts for a small part.
    void keep(ReceivedMessage& read) {
        auto take_back = [](Octets& storage, std::optional<Octets>& part) {
            if (part && part->capacity() <= kept_storage) storage = std::move(*part);
        };
        take_back(control, read.control);
        take_back(data, read.data);
    }
};

/// Storage kept from one request to the next, so that the requests of a busy stream do not allocate. A read takes
/// it and gives it back within the call that replies, so the host's one thread keeps one of each for every
/// session, and an idle stream holds none; a putmsgs request that waits for room holds its table meanwhile, and
/// the requests of other sessions then make their own.
struct KeptStorage {
    ReadStorage reads[2];
    std::vector<host_link::PieceLengths> lengths;
};
thread_local KeptStorage kept;

/// Whether a request puts ordinary or high-priority messages and asks for nothing more than the put's own answer.
bool is_put(const FrameHeader& request) {
    if (request.options & to_underlying(host_link::CallOption::then_read)) return false;
    return request.call == Call::putmsg || request.call == Call::putmsgs;
}

/// Whether a request read behind a put on credit that waits for room is served at once, past that put and the
/// puts on credit read behind it. Those puts are output that the program has written, as a message in the
/// stream's write queue is: reads and their cancels, polls, and the head's own settings and questions of the
/// read side do not depend on it, and a high-priority message goes past flow control as it would at the head.
/// Whatever must see that output (an ordinary put without credit, a chain, an ioctl that reaches the stream's
/// modules or flushes it, a close) keeps its turn.
bool passes_waiting_output(const FrameHeader& request) {
    switch (request.call) {
    case Call::getmsg:
    case Call::cancel:
    case Call::poll: return true;
    case Call::putmsg:
    case Call::putmsgs:
        return request.first == RS_HIPRI && !(request.options & to_underlying(host_link::CallOption::on_credit));
    case Call::ioctl: {
        const std::int32_t code = request.first.value();
        return code == I_FIND || code == I_SRDOPT || code == I_SETSIG;
    }
    default: return false;
    }
}

/// What a program may ask before it has a stream.
bool is_question(Call call) {
    return call == Call::stat || call == Call::modules || call == Call::unload;
}

std::string_view text_of(const std::optional<OctetSpan>& part) {
    return part ? as_text(*part) : std::string_view{};
}

/// The messages of a putmsgs request, their parts' lengths checked against the packet, in `lengths` (whose storage
/// is used again); false when they do not add up to its data, or a message is empty or larger than one putmsg may
/// be.
bool read_piece_lengths(const FrameView& request, std::vector<host_link::PieceLengths>& lengths) {
    if (!request.control || !request.data) return false;
    const OctetSpan table = *request.control;
    const std::size_t count = table.size() / sizeof(host_link::PieceLengths);
    if (count == 0 || count > host_link::max_pieces || table.size() % sizeof(host_link::PieceLengths) != 0)
        return false;
    lengths.resize(count);
    std::memcpy(lengths.data(), table.data(), table.size());
    std::size_t total = 0;
    for (const auto& piece : lengths) {
        const std::int32_t control = piece.control, data = piece.data;
        if (control < -1 || data < -1 || (control == -1 && data == -1)) return false;
        if (control > static_cast<std::int32_t>(host_link::max_control) ||
            data > static_cast<std::int32_t>(host_link::max_data))
            return false;
        total += static_cast<std::size_t>(std::max(control, 0)) + static_cast<std::size_t>(std::max(data, 0));
    }
    return total == request.data->size();
}

/// The same, in a vector of its own; empty when they do not add up.
std::optional<std::vector<host_link::PieceLengths>> piece_lengths(const FrameView& request) {
    std::vector<host_link::PieceLengths> lengths;
    if (!read_piece_lengths(request, lengths)) return std::nullopt;
    return lengths;
}

/// The parts of the next message of a putmsgs or putchain request, whose parts start at `offset` in `parts`;
/// `offset` moves past them.
std::pair<std::optional<OctetSpan>, std::optional<OctetSpan>> next_parts(OctetSpan parts, std::size_t& offset,
                                                                         const host_link::PieceLengths& lengths) {
    auto part = [&](std::int32_t length) -> std::optional<OctetSpan> {
        if (length < 0) return std::nullopt;
        OctetSpan octets = parts.subspan(offset, static_cast<std::size_t>(length));
        offset += octets.size();
        return octets;
    };
    auto control = part(lengths.control);
    return {control, part(lengths.data)};
}

/// The octets of credit that a put on credit spends: a putmsg's two parts, a putmsgs request's messages.
std::uint32_t credit_octets(const FrameView& request) {
    const std::size_t data = request.data ? request.data->size() : 0;
    if (request.header.call == Call::putmsgs) return static_cast<std::uint32_t>(data);
    return static_cast<std::uint32_t>((request.control ? request.control->size() : 0) + data);
}

/// The room a getmsg asks for in one part, at most what a reply's part of that kind carries: none when it leaves
/// the part at the head. A driver or module may bring up a part longer than a frame's; the rest stays at the head.
std::optional<std::size_t> room_of(std::int32_t wanted, std::size_t largest) {
    if (wanted < 0) return std::nullopt;
    return std::min(static_cast<std::size_t>(wanted), largest);
}
std::optional<std::size_t> control_room_of(std::int32_t wanted) {
    return room_of(wanted, host_link::max_control);
}
std::optional<std::size_t> data_room_of(std::int32_t wanted) {
    return room_of(wanted, host_link::max_data);
}

/// The process that a signal channel raises SIGPOLL in, as the host sees it; 0 for one that has ended, or that
/// lives in a namespace that the host does not see.
pid_t owner_of(int channel) {
    return std::max(fcntl(channel, F_GETOWN), 0);
}

/// Whether a process that the host saw as `owner_of` a channel has ended: its number is gone, or names nobody now.
bool ended(pid_t owner) {
    return owner == 0 || (kill(owner, 0) != 0 && errno == ESRCH);
}

/// Whether `channel` is a datagram socket connected to its own address, as a program's channel for SIGPOLL is:
/// one that only its holder can send to, so that the host's sends reach the program and nobody else.
bool is_signal_channel(int channel) {
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(channel, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) return false;
    sockaddr_un own{}, peer{};
    socklen_t own_length = sizeof own, peer_length = sizeof peer;
    if (getsockname(channel, reinterpret_cast<sockaddr*>(&own), &own_length) != 0 ||
        getpeername(channel, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0)
        return false;
    return own.sun_family == AF_UNIX && own_length > sizeof own.sun_family && own_length == peer_length &&
           std::memcmp(&own, &peer, own_length) == 0;
}

}  // namespace

Session::Session(asio::io_context& loop, FileDescriptor socket, Caller caller, std::string name, SessionTable& table)
    : loop_(loop), socket_(loop, socket.release()), caller_(caller), name_(std::move(name)), table_(table) {}

Session::~Session() {
    *alive_ = false;
}

void Session::start() {
    wait_for_requests();
}

void Session::wait_for_requests() {
    if (held_ && !ended_) {
        if (reads_ahead()) return wait_to_read_ahead();
        watch_for_hangup();
    }
    if (waiting_ || held_ || ended_ || !unsent_.empty()) return;
    // Requests read behind a put that waited for room come first.
    if (has_read_ahead()) return look_for_requests(true);
    when_readable(&Session::waiting_, [](Session& session) { session.read_requests(); });
}

template <class Then>
void Session::when_readable(bool Session::*asked, Then then) {
    this->*asked = true;
    socket_.async_wait(asio::posix::stream_descriptor::wait_read,
                       [self = shared_from_this(), asked, then](const std::error_code& error) {
                           Session& session = *self;
                           session.*asked = false;
                           if (session.ended_) return;
                           if (error) return session.end();
                           then(session);
                       });
}

namespace {

/// Whether `error`, of a send to the client, says that its end of the socket has gone.
bool client_has_gone(int error) {
    return error == EPIPE || error == ECONNRESET;
}

/// Reads the client's next packet from `socket` into `room`, without waiting. A client that went with packets of
/// ours unread leaves that error on its socket, told by one read alone: what it sent before it went is still there
/// to be read, and carried out.
std::optional<host_link::Packet> receive_request(int socket, Octets& room) {
    auto packet = host_link::receive_packet(socket, room);
    if (!packet && errno == ECONNRESET) packet = host_link::receive_packet(socket, room);
    return packet;
}

/// Whether the client's end of `socket` has gone: every descriptor of it closed, its process killed.
bool hung_up(int socket) {
    pollfd entry{socket, 0, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR));
}

}  // namespace

void Session::watch_for_hangup() {
    if (watching_ || closing_ || client_gone_) return;
    // The hangup may have come before the watch: it stays on the socket, and is looked at first.
    if (hung_up(socket_.native_handle())) return client_gone();
    watching_ = true;
    socket_.async_wait(asio::posix::stream_descriptor::wait_error,
                       [self = shared_from_this()](const std::error_code& error) {
                           self->watching_ = false;
                           if (self->ended_ || error || self->closing_) return;
                           // Requests the program sent before it went are still read once no call holds them.
                           if (!self->held_) return;
                           if (hung_up(self->socket_.native_handle())) return self->client_gone();
                           self->watch_for_hangup();
                       });
}

void Session::client_gone() {
    // What the program sent before it went is carried out all the same, as the data it had written would be in a
    // stream it left: past flow control, so that no room that never comes holds the stream. The end of its socket,
    // read after those requests, then closes the stream as its close would, waiting a bounded time for the output.
    // A link that waits for its answer instead is bounded by its own time; an ioctl, which may wait for ever, has
    // nobody to answer: its wait ends, and what the program sent behind it goes.
    client_gone_ = true;
    if (awaited_answer_ != 0 && awaited_interruptible_) {
        awaited_answer_ = 0;
        held_ = false;
        return wait_for_requests();
    }
    if (!waiting_for_room_) return;
    waiting_for_room_ = false;
    auto alive = alive_;
    put_pieces();
    if (*alive) wait_for_requests();
}

bool Session::reads_ahead() const {
    // A request that keeps its turn is read on past, for the reads, cancels and polls of other threads behind it:
    // a signal's cancel of a read must not wait for room that may never come. Only one that holds a descriptor
    // ends the reading, so that the host holds no more than one of them for the session.
    return held_ && waiting_for_room_ && !client_gone_ && !closing_ && !ended_ && unsent_.empty() &&
           (!has_read_ahead() || (read_ahead_->octets < read_ahead_limit && !read_ahead_->requests.back().passed));
}

bool Session::holds_only_puts_on_credit() const {
    return !has_read_ahead() ||
           std::ranges::all_of(std::span{read_ahead_->requests}.subspan(read_ahead_->next), &ReadAhead::put_on_credit);
}

void Session::wait_to_read_ahead() {
    if (reading_ahead_) return;
    when_readable(&Session::reading_ahead_, [](Session& session) {
        if (session.reads_ahead()) return session.read_ahead();
        session.wait_for_requests();
    });
}

void Session::read_ahead() {
    Octets& room = request_room;
    while (reads_ahead()) {
        auto packet = receive_request(socket_.native_handle(), room);
        if (!packet && errno == EAGAIN) return wait_to_read_ahead();
        if (!packet) return end();
        // The program has gone: the end of its socket, read again once the requests before it are done, ends the
        // session.
        if (packet->size == 0) return client_gone();
        const OctetSpan octets = OctetSpan{room}.first(packet->size);
        auto frame = packet->truncated ? std::nullopt : host_link::parse_frame(octets);
        if (!frame || frame->header.kind != PacketKind::request) return end();
        // A close behind nothing but puts goes now, with them; behind a request that keeps its turn, it waits too.
        if (frame->header.call == Call::close && holds_only_puts_on_credit())
            return close_behind_held_puts(frame->header);
        if (passes_waiting_output(frame->header)) return serve_past_waiting_output(*frame, std::move(packet->passed));
        const bool on_credit = frame->header.options & to_underlying(host_link::CallOption::on_credit);
        if (!read_ahead_) read_ahead_ = std::make_unique<ReadAheadQueue>();
        read_ahead_->octets += octets.size();
        read_ahead_->requests.push_back(
            {to_octets(octets), std::move(packet->passed), on_credit && is_put(frame->header)});
    }
    wait_for_requests();
}

void Session::serve_past_waiting_output(const FrameView& request, FileDescriptor passed) {
    auto alive = alive_;
    if (request.header.call != Call::putmsgs)
        handle(request, std::move(passed));
    else if (!answer_with_put_failure(request))
        put_high_priority_now(request);
    if (*alive) serve_waiting_gets();
    if (*alive) update_notices();
    // The next request is read in a later turn, after the deferred work that this one set off.
    if (*alive && !ended_) wait_for_requests();
}

void Session::put_high_priority_now(const FrameView& request) {
    std::vector<host_link::PieceLengths> lengths;
    if (!read_piece_lengths(request, lengths)) return reply(request.header, {.error = EINVAL});
    auto alive = alive_;
    std::size_t offset = 0, done = 0;
    int error = 0;
    for (const auto& piece : lengths) {
        const auto [control, data] = next_parts(*request.data, offset, piece);
        error = stream_->put_message({control, data, true, client_gone_});
        if (!*alive || ended_) return;
        if (error != 0) break;
        ++done;
    }
    reply(request.header, {.error = error, .result = static_cast<int>(done)});
}

streams::WrittenMessages Session::take_held_puts() {
    streams::WrittenMessages held;
    auto keep = [&held](const std::pair<std::optional<OctetSpan>, std::optional<OctetSpan>>& parts) {
        auto copy = [](const std::optional<OctetSpan>& part) {
            return part ? std::optional<Octets>{to_octets(*part)} : std::nullopt;
        };
        held.push_back({copy(parts.first), copy(parts.second)});
    };
    if (batch_) {
        PutBatch& batch = *batch_;
        for (; batch.done < batch.lengths.size(); ++batch.done)
            keep(next_parts(batch.parts, batch.offset, batch.lengths[batch.done]));
        batch_.reset();
    }
    waiting_for_room_ = false;
    held_ = false;
    std::vector<host_link::PieceLengths> lengths;
    const auto read_behind =
        has_read_ahead() ? std::span{read_ahead_->requests}.subspan(read_ahead_->next) : std::span<const ReadAhead>{};
    for (const ReadAhead& request : read_behind) {
        // Each was checked as it was read.
        const FrameView frame = *host_link::parse_frame(request.packet);
        taken_ += credit_octets(frame);
        if (put_failure_ != 0) continue;
        if (frame.header.call == Call::putmsg) {
            keep({frame.control, frame.data});
            continue;
        }
        if (!read_piece_lengths(frame, lengths)) {
            put_failure_ = EINVAL;
            continue;
        }
        std::size_t offset = 0;
        for (const auto& piece : lengths) keep(next_parts(*frame.data, offset, piece));
    }
    read_ahead_.reset();
    return held;
}

void Session::close_behind_held_puts(const FrameHeader& close) {
    handle_close(close, take_held_puts());
}

void Session::look_for_requests(bool expected) {
    if (waiting_ || held_ || ended_ || !unsent_.empty()) return;
    waiting_ = true;
    looking_ = true;
    request_expected_ = expected;
    table_.look_after_deferred_work(loop_, shared_from_this());
}

void Session::read_looked_for() {
    waiting_ = false;
    looking_ = false;
    if (ended_) return;
    if (std::exchange(request_expected_, false) || request_found_ || notice_held_) return read_requests();
    wait_for_requests();
}

void Session::read_requests() {
    Octets& room = request_room;
    auto alive = alive_;
    // A notice held for this look goes once the request is read, unless its answer tells of the input; one held in
    // this turn waits for the next look, unless the notice owed goes now, which tells of all the input there is.
    const bool notice_owed = std::exchange(notice_held_, false);
    bool found_none = false;
    bool goes_on = false;  // the last request was a put, after which the program goes on at once
    bool read_on = false;  // the last request was a read that took a message, after which it goes on too
    for (int turn = 0; turn < requests_a_turn && *alive && !ended_ && !held_ && unsent_.empty(); ++turn) {
        request_found_ = false;
        ReadAhead request;
        OctetSpan octets;
        if (has_read_ahead()) {
            // Read and checked already, behind a put that waited for room.
            request = std::move(read_ahead_->requests[read_ahead_->next++]);
            read_ahead_->octets -= request.packet.size();
            if (!has_read_ahead()) read_ahead_.reset();
            octets = request.packet;
        } else {
            auto packet = receive_request(socket_.native_handle(), room);
            if (!packet) {
                found_none = errno == EAGAIN;
                if (found_none) break;
                return end();
            }
            if (packet->size == 0 || packet->truncated) return end();
            octets = OctetSpan{room}.first(packet->size);
            request.passed = std::move(packet->passed);
        }
        auto frame = host_link::parse_frame(octets);
        if (!frame || frame->header.kind != PacketKind::request) return end();
        goes_on = is_put(frame->header);
        message_given_ = false;
        handle(*frame, std::move(request.passed));
        read_on = message_given_;
        // A request may have brought a message to the head, or an error: a getmsg that waits has it first. The
        // notice held back for this request, if it is still due, goes now, but for one of new input that a put
        // brought up: the look for the next request follows the turn's deferred work, and the notice waits for it.
        if (*alive) serve_waiting_gets();
        if (*alive) {
            after_put_ = goes_on;
            update_notices();
            if (*alive) after_put_ = false;
        }
    }
    // The wait begins now, and its event is taken only in the loop's next turn, after the STREAMS layer's deferred
    // work: a turn of its own for the wait would cost the loop one more look at its events. A program goes on at
    // once after a put on credit, and after the answer to one that waited, while the deferred work that the put set
    // off runs here; so its next request is most often there by then, and is read once that work is done. After a
    // read that took a message the program goes on at once as well, while the deferred work brings the next message
    // up: the notice of that input is held for the look (`update_notices`), which reads the next request so that its
    // answer tells of the input, and sends the notice itself only when none is there. When no input came, the look
    // arms the wait as it would have been armed at once. The notice of input that a put brings to the head at once
    // (the acknowledgement of a response, ahead of the program's read of it) is held for the look as well, so that
    // what the put set off, the TPDU that the peer waits for, goes out in the deferred work before the program is
    // woken, and the program's read, there by then most often, is answered with the input. A read by the look spares
    // the wait's arming of the socket and the loop's look at its events to be told of the request; the look comes
    // before that look, which would otherwise tell of the request's arrival again, to the wait armed after it was read.
    if (!*alive || ended_) return;
    const bool looks = (goes_on || read_on) && !found_none && !held_ && !waiting_ && unsent_.empty();
    // A notice held for the look goes unless what was read has told of the input already, and any held in this turn
    // goes with it; one held in this turn goes now as well if no look follows.
    if ((notice_owed || (notice_held_ && !looks)) && stream_) {
        notice_held_ = false;
        if (auto notice = due_notice(events())) {
            const OutgoingPacket packet{*notice};
            send(std::span{&packet, 1});
            if (!*alive || ended_) return;
        }
    }
    if (looks) return look_for_requests(goes_on);
    wait_for_requests();
}

void Session::handle(const FrameView& request, FileDescriptor passed) {
    const FrameHeader& header = request.header;
    if (header.call == Call::cancel) return cancel_get(header.sequence);
    if (!stream_) {
        if (header.call == Call::open) return handle_open(request);
        if (is_question(header.call)) return handle_question(request);
        return reply(header, {.error = EBADF});
    }
    if (answer_with_put_failure(request)) return;
    switch (header.call) {
    case Call::putmsg: return handle_putmsg(request);
    case Call::putmsgs: return handle_putmsgs(request);
    case Call::putchain: return handle_putchain(request);
    case Call::getmsg: {
        GetRequest get{header};
        if (header.options & to_underlying(host_link::CallOption::and_next)) {
            get.next = request.control ? read_record<host_link::NextRead>(*request.control) : std::nullopt;
            if (!get.next) return reply(header, {.error = EINVAL});
        }
        return handle_getmsg(get);
    }
    case Call::ioctl: return handle_ioctl(request, std::move(passed));
    case Call::poll:
        // Ordinary input is told by the notice that makes the socket readable. A client that has taken that notice
        // and waits for something else is told once that comes: high priority, output, an error or the hangup.
        armed_ |= (static_cast<std::uint32_t>(header.first.value()) | POLLERR | POLLHUP) & ~ordinary_input;
        return reply(header, {});
    case Call::close: return handle_close(header, {});
    default: return reply(header, {.error = EINVAL});
    }
}

void Session::handle_close(const FrameHeader& request, streams::WrittenMessages unwritten) {
    const bool nonblocking = request.options & to_underlying(host_link::CallOption::nonblocking);
    // A getmsg still waiting sees the end of the stream when the session ends.
    waiting_gets_.clear();
    held_ = true;
    closing_ = true;
    stream_->close(
        nonblocking, caller_,
        [this, alive = alive_, request] {
            if (!*alive) return;
            held_ = false;
            reply(request, {.error = std::exchange(put_failure_, 0)});
            closed_ = true;
            end();
        },
        std::move(unwritten));
}

void Session::handle_open(const FrameView& request) {
    using host_link::CallOption;
    using host_link::OpenStep;
    const FrameHeader& header = request.header;
    auto step = [](OpenStep failed) { return static_cast<int>(failed); };
    if (header.options & to_underlying(CallOption::node_required)) {
        // The node's status and the open in one request: the program opens only the node it requires.
        auto facts = table_.service().stat(text_of(request.control));
        if (!facts) return reply(header, {.error = ENOENT, .third = step(OpenStep::status)});
        const bool clone = header.options & to_underlying(CallOption::clone_required);
        if (facts->major != static_cast<std::uint32_t>(header.second.value()) ||
            facts->minor != static_cast<std::uint32_t>(header.third.value()) || facts->clone != clone) {
            const host_link::NodeStatus status{facts->major, facts->minor, facts->clone, facts->privileged};
            return reply(header, {.error = EINVAL, .third = step(OpenStep::wrong_node), .data = octets_of(status)});
        }
    }
    Opened opened = table_.service().open(text_of(request.control), header.first, caller_);
    if (opened.error != 0) return reply(header, {.error = opened.error});
    stream_ = std::move(opened.stream);
    // The push that an open may bring fails the open's call; the stream stays open until the program closes it.
    if (request.data)
        if (int error = stream_->push(text_of(request.data), caller_); error != 0)
            return reply(header, {.error = error, .third = step(OpenStep::push)});
    stream_->set_observer([this, alive = alive_] {
        if (!*alive) return;
        // A put on credit that met flow control goes on once the stream can take it, or fails once it never will.
        if (waiting_for_room_ && (stream_->poll_events() & (POLLOUT | POLLERR | POLLHUP))) {
            waiting_for_room_ = false;
            put_pieces();
            if (!*alive) return;
            wait_for_requests();
        }
        serve_waiting_gets();
        update_notices();
        raise_signals();
    });
    reply(request.header, {.result = static_cast<int>(opened.minor)});
}

void Session::handle_question(const FrameView& request) {
    const FrameHeader& header = request.header;
    StreamService& service = table_.service();
    switch (header.call) {
    case Call::stat: {
        auto facts = service.stat(text_of(request.control));
        if (!facts) return reply(header, {.error = ENOENT});
        host_link::NodeStatus status{facts->major, facts->minor, facts->clone, facts->privileged};
        return reply(header, {.data = octets_of(status)});
    }
    case Call::modules: {
        Octets entries;
        for (const auto& module : service.modules()) {
            host_link::ModuleEntry entry{static_cast<std::uint32_t>(module.id),
                                         static_cast<std::uint32_t>(module.open_streams)};
            std::copy_n(module.name.begin(), std::min(module.name.size(), sizeof entry.name - 1), entry.name);
            append(entries, octets_of(entry));
        }
        entries.resize(std::min(entries.size(),
                                host_link::max_data / sizeof(host_link::ModuleEntry) * sizeof(host_link::ModuleEntry)));
        return reply(header, {.data = entries});
    }
    default: return reply(header, {.error = service.unload(text_of(request.control), caller_)});
    }
}

bool Session::answer_with_put_failure(const FrameView& request) {
    if (put_failure_ == 0) return false;
    const FrameHeader& header = request.header;
    // Puts on credit that the program sent before it could know of the failure are not carried out; the program
    // spent credit on them all the same, so they count as taken, or the stream would lose that much of its credit.
    if (header.options & to_underlying(host_link::CallOption::on_credit)) {
        taken_ += credit_octets(request);
        return true;
    }
    // A poll tells of the failure by POLLERR; a close is carried out all the same, and answers the error.
    if (header.call == Call::poll || header.call == Call::close) return false;
    // A put that would have been answered by a read is not carried out either, and says so.
    const bool put_then_read = header.options & to_underlying(host_link::CallOption::then_read);
    int third = put_then_read ? 1 : 0;
    if (header.call == Call::putchain) third = host_link::chain_end::put_failed;
    reply(header, {.error = std::exchange(put_failure_, 0), .third = third});
    return true;
}

void Session::handle_putmsg(const FrameView& request) {
    const FrameHeader& header = request.header;
    const int error = stream_->put_message({request.control, request.data, header.first == RS_HIPRI, client_gone_});
    if (header.options & to_underlying(host_link::CallOption::then_read)) {
        if (error != 0) return reply(header, {.error = error, .third = 1});
        // The answer is that of a blocking read of an ordinary message, made as the put is done.
        FrameHeader read = header;
        read.first = 0;
        read.options = 0;
        return handle_getmsg({read});
    }
    if (!(header.options & to_underlying(host_link::CallOption::on_credit))) return reply(header, {.error = error});
    taken_ += credit_octets(request);
    if (error == EAGAIN) {
        // The credit went further than the stream could take after all: the put waits for room as a program's
        // blocking put would, and the requests behind it with it.
        auto length_of = [](const std::optional<OctetSpan>& part) {
            return part ? static_cast<std::int32_t>(part->size()) : -1;
        };
        Octets parts = to_octets(request.control.value_or(OctetSpan{}));
        append(parts, request.data.value_or(OctetSpan{}));
        batch_ = PutBatch{header, true, {{length_of(request.control), length_of(request.data)}}, {}, std::move(parts)};
        batch_->parts = batch_->kept;
        held_ = true;
        waiting_for_room_ = true;
        return;
    }
    if (error != 0) {
        put_failure_ = error;
        update_notices();
    }
}

void Session::handle_putmsgs(const FrameView& request) {
    const bool on_credit = request.header.options & to_underlying(host_link::CallOption::on_credit);
    if (on_credit) taken_ += credit_octets(request);
    // The table of lengths is read into storage kept from one request to the next.
    std::vector<host_link::PieceLengths> lengths = std::move(kept.lengths);
    if (!read_piece_lengths(request, lengths)) {
        kept.lengths = std::move(lengths);
        if (!on_credit) return reply(request.header, {.error = EINVAL});
        put_failure_ = EINVAL;
        return update_notices();
    }
    batch_ = PutBatch{request.header, on_credit, std::move(lengths), *request.data};
    held_ = true;
    put_pieces();
}

void Session::handle_putchain(const FrameView& request) {
    using host_link::AnswerTest;
    const FrameHeader& header = request.header;
    auto refuse = [&] { reply(header, {.error = EINVAL, .third = host_link::chain_end::put_failed}); };
    if (chain_ || !request.control || request.control->size() < sizeof(AnswerTest)) return refuse();
    auto test = read_record<AnswerTest>(*request.control);
    FrameView pieces = request;
    pieces.control = request.control->subspan(sizeof(AnswerTest));
    auto lengths = piece_lengths(pieces);
    if (!test || !lengths || test->length.value() > sizeof test->octets ||
        lengths->size() > static_cast<std::size_t>(host_link::chain_end::index_mask))
        return refuse();
    chain_ = std::make_unique<PutChain>(PutChain{header, *test, std::move(*lengths), to_octets(*request.data)});
    put_next_link();
}

template <typename InHand>
void Session::step_in_later_turn(InHand Session::*in_hand, void (Session::*step)(), void (Session::*then)()) {
    asio::post(socket_.get_executor(), [self = shared_from_this(), in_hand, step, then] {
        Session& session = *self;
        if (session.ended_ || !(session.*in_hand)) return;
        auto alive = session.alive_;
        (session.*step)();
        if (!*alive) return;
        session.serve_waiting_gets();
        (session.*then)();
    });
}

void Session::put_next_link() {
    PutChain& chain = *chain_;
    const auto [control, data] = next_parts(chain.parts, chain.offset, chain.lengths[chain.put]);
    if (const int error = stream_->put_message({control, data, false}); error != 0) {
        const PutChain ended = std::move(*chain_);
        chain_.reset();
        return reply(ended.request,
                     {.error = error, .third = static_cast<int>(ended.put) | host_link::chain_end::put_failed});
    }
    // The answer is read as a blocking getmsg made as the put is done would read it, in its turn among the others.
    FrameHeader read = chain.request;
    read.options = 0;
    handle_getmsg({read});
}

bool Session::try_chain_answer(const FrameHeader& read) {
    ReceivedMessage message = stream_->get_message({control_room_of(read.second), data_room_of(read.third), false});
    if (message.error == EAGAIN) return false;
    PutChain& chain = *chain_;
    const host_link::AnswerTest& test = chain.test;
    auto holds_test = [&] {
        const std::size_t offset = test.offset.value(), length = test.length.value();
        if (!message.control || message.control->size() < offset + length) return false;
        return std::equal(test.octets, test.octets + length, message.control->begin() + static_cast<long>(offset));
    };
    const bool last = chain.put + 1 == chain.lengths.size();
    if (message.error != 0 || message.more != 0 || last || holds_test()) {
        const PutChain ended = std::move(*chain_);
        chain_.reset();
        int third = static_cast<int>(ended.put);
        if (message.high_priority) third |= host_link::chain_end::high_priority;
        reply(read, {.error = message.error,
                     .result = message.more,
                     .third = third,
                     .control = message.control ? std::optional<OctetSpan>{*message.control} : std::nullopt,
                     .data = message.data_part()});
        return true;
    }
    // The next message goes in a turn of its own, so that the deferred work of the stream runs between the two.
    ++chain.put;
    step_in_later_turn(&Session::chain_, &Session::put_next_link, &Session::update_notices);
    return true;
}

void Session::put_pieces() {
    auto alive = alive_;
    while (*alive && !ended_ && batch_) {
        PutBatch& batch = *batch_;
        const std::size_t start = batch.offset;
        const auto [control, data] = next_parts(batch.parts, batch.offset, batch.lengths[batch.done]);
        const int error = stream_->put_message({control, data, batch.request.first == RS_HIPRI, client_gone_});
        if (error == EAGAIN && batch.on_credit) {
            // The packet's room is read into again: the messages that wait are kept.
            if (batch.parts.data() != batch.kept.data()) {
                batch.kept = to_octets(batch.parts);
                batch.parts = batch.kept;
            }
            batch.offset = start;
            waiting_for_room_ = true;
            return;
        }
        if (error == 0) ++batch.done;
        if (error != 0 || batch.done == batch.lengths.size()) return finish_batch(error);
    }
}

void Session::finish_batch(int error) {
    PutBatch batch = std::move(*batch_);
    batch_.reset();
    if (batch.lengths.capacity() * sizeof(host_link::PieceLengths) <= kept_storage)
        kept.lengths = std::move(batch.lengths);
    held_ = false;
    if (!batch.on_credit) return reply(batch.request, {.error = error, .result = static_cast<int>(batch.done)});
    if (error != 0) {
        put_failure_ = error;
        update_notices();
    }
}

std::uint32_t Session::credit() {
    return stream_ ? taken_ + static_cast<std::uint32_t>(stream_->write_room()) : 0;
}

std::uint32_t Session::events() {
    auto events = static_cast<std::uint32_t>(static_cast<std::uint16_t>(stream_->poll_events()));
    return put_failure_ != 0 ? events | POLLERR : events;
}

void Session::handle_getmsg(const GetRequest& request) {
    const bool nonblocking = request.header.options & to_underlying(host_link::CallOption::nonblocking);
    if (!nonblocking && waiting_gets_.size() >= most_waiting_gets) return end();
    // Blocking getmsgs are answered in the order they came, so a new one waits behind those already waiting.
    if (!waiting_gets_.empty() && !nonblocking) {
        waiting_gets_.push_back(request);
        return serve_waiting_gets();
    }
    if (!try_getmsg(request) && !nonblocking) waiting_gets_.push_back(request);
}

bool Session::try_getmsg(const GetRequest& get) {
    const FrameHeader& request = get.header;
    const bool nonblocking = request.options & to_underlying(host_link::CallOption::nonblocking);
    if (put_failure_ != 0) {
        if (request.call == Call::putchain) chain_.reset();
        reply(request, {.error = std::exchange(put_failure_, 0)});
        return true;
    }
    if (request.call == Call::putchain) return try_chain_answer(request);
    // The reply is gathered from the message's block, which the socket copies: the data part is lent, not copied.
    ReceivedMessage message = stream_->get_message({.control_room = control_room_of(request.second),
                                                    .data_room = data_room_of(request.third),
                                                    .high_priority_only = request.first == RS_HIPRI,
                                                    .lend_data = true,
                                                    .control_storage = &kept.reads[0].control,
                                                    .data_storage = &kept.reads[0].data});
    if (message.error == EAGAIN && !nonblocking) return false;
    if (message.error != 0) {
        reply(request, {.error = message.error});
        return true;
    }
    if (get.next) {
        reply_with_next(get, message);
    } else {
        reply(request, {.result = message.more,
                        .third = message.high_priority ? RS_HIPRI : 0,
                        .control = message.control ? std::optional<OctetSpan>{*message.control} : std::nullopt,
                        .data = message.data_part()});
    }
    kept.reads[0].keep(message);
    message_given_ = true;
    return true;
}

void Session::reply_with_next(const GetRequest& get, const ReceivedMessage& message) {
    const FrameHeader& request = get.header;
    using host_link::PieceLengths;
    // Both messages travel as the reply's data part, each message's parts after the other's, gathered from where
    // they lie; the reply's control part is the table of their lengths.
    std::array<PieceLengths, 2> lengths;
    std::size_t count = 0;
    OutgoingPacket packet;
    packet.data.add({});
    auto add = [&](const ReceivedMessage& read) {
        PieceLengths& piece = lengths[count++];
        if (read.control) {
            piece.control = static_cast<std::int32_t>(read.control->size());
            packet.data.add(*read.control);
        }
        if (auto data = read.data_part()) {
            piece.data = static_cast<std::int32_t>(data->size());
            packet.data.add(*data);
        }
    };
    add(message);
    const host_link::NextRead& next = *get.next;
    const std::size_t offset = next.offset.value();
    const bool more_follows =
        message.control && message.control->size() > offset && ((*message.control)[offset] & next.mask) != 0;
    const std::size_t data_used = message.data_part() ? message.data_part()->size() : 0;
    const std::int32_t data_room = request.third;
    // The reply's data part has a limit of its own.
    const std::size_t reply_room = host_link::max_data - packet.data.size();
    ReceivedMessage second;
    if (more_follows && message.more == 0 && !message.high_priority && data_room > 0 &&
        static_cast<std::size_t>(data_room) > data_used && reply_room > next.control_room.value()) {
        const std::size_t left =
            std::min({static_cast<std::size_t>(data_room) - data_used, std::size_t{next.data_room.value()},
                      reply_room - next.control_room.value()});
        second = stream_->get_message({.control_room = next.control_room.value(),
                                       .data_room = left,
                                       .whole_ordinary_only = true,
                                       .lend_data = true,
                                       .control_storage = &kept.reads[1].control,
                                       .data_storage = &kept.reads[1].data});
        if (second.error == 0) add(second);
    }
    packet.control.add({reinterpret_cast<const std::uint8_t*>(lengths.data()), count * sizeof(PieceLengths)});
    packet.header.first = message.more;
    packet.header.third = message.high_priority ? RS_HIPRI : 0;
    send_reply(request, packet);
    kept.reads[1].keep(second);
}

void Session::serve_waiting_gets() {
    // A reply never changes the list at once: a session that fails to send ends from the loop. A read of any
    // message that must wait finds nothing at the head, so every read behind it must wait too.
    for (auto get = waiting_gets_.begin(); get != waiting_gets_.end() && !ended_;) {
        if (try_getmsg(*get))
            get = waiting_gets_.erase(get);
        else if (get->header.first == RS_HIPRI)
            ++get;
        else
            break;
    }
}

void Session::cancel_get(std::uint32_t sequence) {
    auto get = std::ranges::find_if(waiting_gets_,
                                    [&](const GetRequest& waiting) { return waiting.header.sequence == sequence; });
    // A getmsg answered already has its reply on the way; the cancel of it is nothing.
    if (get == waiting_gets_.end()) return;
    FrameHeader request = get->header;
    waiting_gets_.erase(get);
    // A chain cancelled while it waits for an answer says which message that answer was for.
    int third = 0;
    if (request.call == Call::putchain && chain_) {
        third = static_cast<int>(chain_->put);
        chain_.reset();
    }
    reply(request, {.error = EINTR, .third = third});
}

int Session::set_signals(std::uint32_t events, pid_t asking, FileDescriptor channel) {
    // The host raises SIGPOLL by sending to the program's own channel, which the program made raise it: no right to
    // signal the program is needed, and only the events asked for reach it, not the answers to its calls. The
    // process that asks names itself, as processes that share the stream since a fork share its credentials; the
    // name only keeps their requests apart, as the channel alone decides who is signalled.
    const pid_t pid = asking > 0 ? asking : caller_.pid;
    auto known = std::ranges::find(signal_channels_, pid, &SignalChannel::process);
    if (events == 0) {
        if (known == signal_channels_.end()) return 0;
        signal_channels_.erase(known);
        return stream_->set_signals(pid, 0);
    }
    if (!channel || !is_signal_channel(channel.get())) return EINVAL;
    if (known == signal_channels_.end() && signal_channels_.size() == most_signalled_processes) {
        // The requests of processes that have ended since go first.
        std::erase_if(signal_channels_, [this](const SignalChannel& asked) {
            if (!asked.owner_seen || !ended(owner_of(asked.channel.get()))) return false;
            stream_->set_signals(asked.process, 0);
            return true;
        });
        if (signal_channels_.size() == most_signalled_processes) return EAGAIN;
        known = signal_channels_.end();
    }
    if (int error = stream_->set_signals(pid, events); error != 0) return error;
    const bool owner_seen = owner_of(channel.get()) != 0;
    if (known != signal_channels_.end())
        *known = {pid, std::move(channel), owner_seen};
    else
        signal_channels_.push_back({pid, std::move(channel), owner_seen});
    return 0;
}

void Session::raise_signals() {
    if (!stream_) return;
    for (const streams::PendingSignal& pending : stream_->take_signals()) {
        // The channel raises SIGPOLL alone: a driver's signal of another number has no way to the program.
        if (pending.signal != SIGPOLL) continue;
        auto channel = std::ranges::find(signal_channels_, pending.pid, &SignalChannel::process);
        if (channel == signal_channels_.end()) continue;
        // The signal is raised as the packet comes; taken back at once, it leaves the channel empty for the next.
        std::uint8_t poke = 0;
        const int descriptor = channel->channel.get();
        if (::send(descriptor, &poke, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1)
            (void)::recv(descriptor, &poke, 1, MSG_DONTWAIT);
    }
}

void Session::handle_ioctl(const FrameView& request, FileDescriptor passed) {
    const FrameHeader& header = request.header;
    int argument = header.second;
    switch (header.first.value()) {
    case I_PUSH: return reply(header, {.error = stream_->push(text_of(request.control), caller_)});
    case I_POP: return reply(header, {.error = stream_->pop(caller_)});
    case I_FIND: {
        int found = stream_->find(text_of(request.control));
        return reply(header, {.error = found < 0 ? -found : 0, .result = std::max(found, 0)});
    }
    case I_FLUSH: return reply(header, {.error = stream_->flush(argument)});
    case I_SRDOPT: return reply(header, {.error = stream_->set_read_option(static_cast<std::uint32_t>(argument))});
    case I_SETSIG:
        return reply(header, {.error = set_signals(static_cast<std::uint32_t>(argument), header.third.value(),
                                                   std::move(passed))});
    case I_STR: {
        StreamIoctl ioctl{static_cast<std::uint32_t>(argument), to_octets(request.data.value_or(OctetSpan{})),
                          header.third};
        return answer_later(
            header, [&](auto done) { stream_->ioctl(ioctl, caller_, std::move(done)); }, true);
    }
    case I_LINK: {
        auto lower_name = passed ? host_link::stream_name(passed.get(), true) : std::nullopt;
        Session* lower = lower_name ? table_.find(*lower_name) : nullptr;
        if (!lower || !lower->stream() || lower == this) return reply(header, {.error = EINVAL});
        return answer_later(header, [&](auto done) { stream_->link(*lower->stream(), caller_, std::move(done)); });
    }
    case I_UNLINK: return answer_later(header, [&](auto done) { stream_->unlink(argument, caller_, std::move(done)); });
    default: return reply(header, {.error = EINVAL});
    }
}

void Session::answer_later(const FrameHeader& request,
                           const std::function<void(std::function<void(IoctlResult)>)>& start, bool interruptible) {
    held_ = true;
    if (++last_answer_ == 0) ++last_answer_;  // 0 stands for none
    const std::uint32_t call = awaited_answer_ = last_answer_;
    awaited_interruptible_ = interruptible;
    start([this, alive = alive_, request, call](IoctlResult result) {
        if (!*alive || awaited_answer_ != call) return;
        awaited_answer_ = 0;
        held_ = false;
        // An answer longer than a reply carries is cut to that length: no caller has room for more.
        const OctetSpan data = OctetSpan{result.data}.first(std::min(result.data.size(), host_link::max_data));
        reply(request, {.error = result.error, .result = result.value, .data = data});
        wait_for_requests();
    });
    // A program that has gone waits for no answer.
    if (interruptible && client_gone_ && awaited_answer_ == call) {
        awaited_answer_ = 0;
        held_ = false;
    }
}

void Session::reply(const FrameHeader& request, const Answer& answer) {
    OutgoingPacket packet{.control = answer.control, .data = answer.data};
    packet.header.first = answer.result;
    packet.header.second = answer.error;
    packet.header.third = answer.third;
    send_reply(request, packet);
}

void Session::send_reply(const FrameHeader& request, OutgoingPacket& reply) {
    FrameHeader& header = reply.header;
    header.kind = PacketKind::reply;
    header.call = request.call;
    header.sequence = request.sequence;
    const std::uint32_t events = stream_ ? this->events() : 0;
    header.events = events;
    header.credit = credit();
    // The client reads every packet before the reply, notices too; if input still waits, it is told again, in
    // the same write as the reply.
    notified_ = false;
    std::array<OutgoingPacket, 2> packets{reply};
    std::size_t count = 1;
    if (auto notice = due_notice(events)) packets[count++].header = *notice;
    send(std::span{packets}.first(count));
}

void Session::update_notices() {
    if (!stream_ || ended_) return;
    // A request that the client has sent already is read in the loop's next turn, and answered with the stream's
    // events and the notice then due: a notice of new input now would only wake the client before that answer. Input
    // gone, a failure, a hangup and an awaited event are told at once.
    const std::uint32_t events = this->events();
    if (reads_next_turn() && tells_only_new_input(events)) {
        // A look for the next request follows this turn's deferred work: it reads the request, whose answer then
        // tells of the input, or tells of it itself when none is there, without asking the socket now. After a put
        // the look is sure to follow, and what that put set off (a TPDU that a peer waits for, most often) has
        // gone out by then: the program is woken after it, not ahead of it on the same processors.
        if (looking_ || after_put_) {
            notice_held_ = true;
            return;
        }
        if (request_waits()) return;
    }
    if (auto notice = due_notice(events)) {
        const OutgoingPacket packet{*notice};
        send(std::span{&packet, 1});
    }
}

bool Session::tells_input(std::uint32_t events) const {
    const std::uint32_t input = events & input_events;
    return notified_ ? input != told_input_ : input != 0;
}

std::uint32_t Session::awaited_of(std::uint32_t events) const {
    return events & armed_;
}

bool Session::tells_only_new_input(std::uint32_t events) const {
    const std::uint32_t input = events & input_events;
    const std::uint32_t told = notified_ ? told_input_ : 0;
    return (input & ~told) != 0 && (told & ~input) == 0 && !(input & (POLLERR | POLLHUP)) && awaited_of(events) == 0;
}

bool Session::reads_next_turn() const {
    return !held_ && unsent_.empty() && !ended_;
}

bool Session::request_waits() {
    // What the client has sent stays in the socket until the session reads it, so a request found there once is
    // there still, without asking again, until the next read.
    if (request_found_ || has_read_ahead()) return true;
    int queued = 0;
    request_found_ = ioctl(socket_.native_handle(), FIONREAD, &queued) == 0 && queued > 0;
    return request_found_;
}

std::optional<FrameHeader> Session::due_notice(std::uint32_t events) {
    if (!stream_ || ended_) return std::nullopt;
    const std::uint32_t input = events & input_events;
    const bool tell_input = tells_input(events);
    const std::uint32_t awaited = awaited_of(events);
    if (!tell_input && !awaited) return std::nullopt;
    if (tell_input) {
        notified_ = true;
        told_input_ = input;
    }
    armed_ &= ~awaited;
    FrameHeader notice{.kind = PacketKind::notice};
    notice.events = events;
    notice.credit = credit();
    return notice;
}

void Session::send(std::span<const OutgoingPacket> packets) {
    if (ended_) return;
    // A program that reads its answer and then the host's log finds there what the host logged before answering.
    streams::flush_log();
    if (unsent_.empty()) {
        int sent = send_packets_now(socket_.native_handle(), packets);
        // Nothing reaches a client that has gone; what it sent before it went is still read, up to the end of its
        // socket, which ends the session.
        if (sent < 0 && client_has_gone(errno)) return;
        if (sent < 0 && errno != EAGAIN)
            return asio::post(socket_.get_executor(), [self = shared_from_this()] { self->end(); });
        packets = packets.subspan(static_cast<std::size_t>(std::max(sent, 0)));
        if (packets.empty()) return;
    }
    // A client that does not read its answers is not read either, until it does.
    for (const auto& packet : packets) unsent_.push_back(encode_packet(packet));
    if (unsent_.size() == packets.size()) wait_for_room();
}

void Session::wait_for_room() {
    socket_.async_wait(
        asio::posix::stream_descriptor::wait_write, [self = shared_from_this()](const std::error_code& error) {
            if (self->ended_) return;
            if (error) return self->end();
            while (!self->unsent_.empty()) {
                const Octets& packet = self->unsent_.front();
                ssize_t sent =
                    ::send(self->socket_.native_handle(), packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
                if (sent < 0 && errno == EAGAIN) return self->wait_for_room();
                if (sent < 0 && client_has_gone(errno)) {
                    self->unsent_.clear();
                    break;
                }
                if (sent < 0) return self->end();
                self->unsent_.pop_front();
            }
            self->wait_for_requests();
        });
}

void Session::end() {
    if (ended_) return;
    ended_ = true;
    std::error_code ignored;
    socket_.cancel(ignored);
    // The session goes from the loop, never from inside a call of its own stream.
    auto finish = [this, self = shared_from_this()] {
        asio::post(socket_.get_executor(), [self] {
            std::error_code ignored;
            self->socket_.close(ignored);
            self->table_.remove(self->name_);
        });
    };
    if (!stream_ || closed_) return finish();
    // A client that has gone has closed its stream.
    stream_->close(false, caller_, finish, {});
}

void Session::dismantle() {
    ended_ = true;
    std::error_code ignored;
    socket_.cancel(ignored);
    socket_.close(ignored);
    stream_.reset();
}

void SessionTable::after_deferred_work(asio::io_context& loop, std::function<void()> work) {
    if (after_deferred_work_)
        after_deferred_work_(std::move(work));
    else
        asio::post(loop, std::move(work));
}

void SessionTable::look_after_deferred_work(asio::io_context& loop, std::shared_ptr<Session> session) {
    // The work names only the table, so that it needs no allocation of its own; each piece of work takes the
    // session that looked first, so the looks keep their order and their turns among the other work.
    looking_.push_back(std::move(session));
    after_deferred_work(loop, [this] {
        if (looking_.empty()) return;
        std::shared_ptr<Session> session = std::move(looking_.front());
        looking_.pop_front();
        session->read_looked_for();
    });
}

void SessionTable::add(std::shared_ptr<Session> session) {
    auto& place = sessions_[session->name()];
    place = std::move(session);
    place->start();
}

void SessionTable::remove(const std::string& name) {
    sessions_.erase(name);
}

Session* SessionTable::find(const std::string& name) const {
    auto place = sessions_.find(name);
    return place == sessions_.end() ? nullptr : place->second.get();
}

void SessionTable::dismantle() {
    for (auto& [name, session] : sessions_) session->dismantle();
    sessions_.clear();
    looking_.clear();
}

}  // namespace kesta::host
