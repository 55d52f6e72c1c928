/*
 * Decodes the TPKT stream of one TCP connection into class 0 transport events. receive() takes a
 * message and ready() resumes after a data indication; both run decode(), which reads a header and
 * passes the TPDU to the decoder for its code, and that appends events or gives up through
 * refuse(). phase_ decides which TPDUs are accepted, held_ gathers user data that has not gone up
 * yet, and undecoded octets lie either in the caller's message or in pending_. A data indication
 * stops decoding until ready() or reset() is called. A CR or CC is accepted only after await_cr()
 * or await_cc().
 */
#include "modules/stackmux/access/rfc1006/class0_receiver.h"

#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <utility>

#include "base/octet_reader.h"
#include "modules/stackmux/access/rfc1006/tpkt.h"

namespace kesta::rfc1006 {

/// The first octets of a TPKT: enough to know its length and kind.
struct Class0Receiver::Header {
    // All fields come from the first seven octets: the TPKT header (version at 0, length at 2 and
    // 3), then LI, the TPDU code and the octet after it. They can be read before the rest of the
    // TPKT has come.
    std::uint8_t version;
    std::size_t length;  ///< Of the whole TPKT.
    std::uint8_t li;
    std::uint8_t code;
    std::uint8_t after_code;  ///< The EOT octet of a DT.

    /// The TPDU's header, LI + 5 octets with the TPKT header.
    std::size_t header_size() const { return std::size_t{li} + 5; }
    // For a DT of length 107 with LI 2, header_size() is 7, the TPDU has 103 octets and the user
    // data 100.
    std::size_t tpdu_length() const { return length - tpkt_header_size; }
    std::size_t user_data_length() const { return length - header_size(); }
};

namespace {

/// The parameters of a CR or CC that the method uses.
struct ConnectParameters {
    std::optional<std::uint8_t> size_code;
    // Both TSAPs are views of the undecoded octets, good only until those are consumed or dropped.
    // An unset one is treated by decode_cr() like an empty value.
    std::optional<OctetSpan> calling;
    std::optional<OctetSpan> called;
};

/// What is wrong with the variable part, if anything.
enum class ParameterFault { none, truncated, size_length, option_length, calling_length, called_length };
// The first fault that read_parameters() met, or none. With a truncated part, length stays 0 if
// the octets ended before the parameter's length could be read.
struct ParameterCheck {
    ParameterFault fault = ParameterFault::none;
    std::size_t length = 0;  ///< Of the parameter at fault.
};

// Offset of the variable part in the TPKT: 4 octets of TPKT header, the LI octet and 6 octets of
// fixed part. An LI of 6 gives a header_size() of 11 and so an empty variable part.
constexpr std::size_t cr_parameters_at = 11;

/// The refusal text for a fault of a CR's or CC's parameters.
const char* parameter_refusal(ParameterFault fault, std::string_view tpdu) {
    // Each text takes the context number first and the length second, the order in which error()
    // passes them.
    const bool cr = tpdu == "CR";
    switch (fault) {
    case ParameterFault::size_length:
        return cr ? "[RK6]: ERR ctx#%d: CR denied, TpduSize length (%d) != 1."
                  : "[RK6]: ERR ctx#%d: CC denied, TpduSize length (%d) != 1.";
    case ParameterFault::option_length:
        return cr ? "[RK6]: ERR ctx#%d: CR denied, Add. Option Sel. length (%d) != 1."
                  : "[RK6]: ERR ctx#%d: CC denied, Add. Option Sel. length (%d) != 1.";
    case ParameterFault::calling_length: return "[RK6]: ERR ctx#%d: CR denied, Calling TSEL length (%d) != 1.";
    case ParameterFault::called_length: return "[RK6]: ERR cxt#%d: CR denied, Called TSEL length (%d) != 1.";
    default:
        return cr ? "[RK6]: ERR ctx#%d: CR denied, parameter cut short (length %d)."
                  : "[RK6]: ERR ctx#%d: CC denied, parameter cut short (length %d).";
    }
}

}  // namespace

Class0Receiver::Class0Receiver(const Class0Settings& settings, Class0Host& host) : settings_(settings), host_(host) {}

void Class0Receiver::await_cr() {
    phase_ = Class0Phase::awaiting_cr;
}

// The size given here is the ceiling for the answer: decode_cc() refuses a larger TPDU or size
// parameter, and keeps this value when the CC states none.
void Class0Receiver::await_cc(std::uint32_t tpdu_size) {
    phase_ = Class0Phase::awaiting_cc;
    tpdu_size_ = tpdu_size;
}

// Has an effect only while a CC is owed, so a late call cannot reopen a receiver that a refusal
// has closed. Until it is called, a DT is refused as unexpected.
void Class0Receiver::accept() {
    if (phase_ == Class0Phase::owing_cc) phase_ = Class0Phase::data_transfer;
}

// While closed, receive() drops the octets it is given and ready() decodes nothing. ready_ is left
// alone, so an outstanding data indication still makes receive() return nullopt.
void Class0Receiver::close() {
    drop_pending();
    phase_ = Class0Phase::closed;
}

// Worked out from the state on each call, so the bits cannot drift from it. At most one of the
// three phase bits is set; the idle, data transfer and closed phases set none.
std::uint8_t Class0Receiver::flags() const {
    std::uint8_t flags = 0;
    if (phase_ == Class0Phase::awaiting_cr) flags |= context_flag::awaiting_cr;
    if (phase_ == Class0Phase::awaiting_cc) flags |= context_flag::awaiting_cc;
    if (phase_ == Class0Phase::owing_cc) flags |= context_flag::owing_cc;
    if (!held_.empty()) flags |= context_flag::held;
    if (eot_) flags |= context_flag::end_of_tsdu;
    return flags;
}

// Unlike close(), this also ends a wait for ready() and forgets the negotiated size and the peer's
// reference.
void Class0Receiver::reset() {
    drop_pending();
    phase_ = Class0Phase::idle;
    ready_ = true;
    tpdu_size_ = default_tpdu_size;
    peer_reference_ = 0;
}

std::string context_event_line(int number, std::initializer_list<std::string_view> what) {
    constexpr std::string_view lead = "[RK6]: LOG ctx#";
    // For a 32-bit int digits10 is 9, so there are 11 characters, enough for -2147483648. The
    // conversion cannot run out of room, which is why its error code is not looked at.
    std::array<char, std::numeric_limits<int>::digits10 + 2> digits{};
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    // An upper bound, with 2 for the colon and the space, so that the line need not grow while it
    // is put together.
    std::size_t length = lead.size() + digits.size() + 2;
    for (std::string_view piece : what) length += piece.size();
    std::string line;
    line.reserve(length);
    line.append(lead).append(digits.data(), written).append(": ");
    for (std::string_view piece : what) line.append(piece);
    return line;
}

template <class... Arguments>
void Class0Receiver::error(const char* format, Arguments... arguments) {
    // The context number goes in first, so a format must begin its fields with it, and callers
    // pass only the values after it.
    host_.log_made(fmt::sprintf(format, host_.context_number(), arguments...));
}

// The message may hold a piece of a TPKT or several of them. nullopt means that a data indication
// is still outstanding and nothing of the data was taken; an empty list means that it was taken
// with nothing to report. The contents of room are discarded, as it only lends its storage to the
// result.
std::optional<Class0Events> Class0Receiver::receive(OctetSpan data, bool more_in_hand, Class0Events room) {
    tracing_ = host_.tracing();
    trace("[RK6DecodeData]: Called by service procedure (CtxNb = %d, State = 0x%x, Flag = 0x%x).",
          host_.context_number(), host_.context_state(), host_.context_flags());
    if (!ready_) {
        trace_line("[RK6DecodeData]: Not ready, exits.");
        return std::nullopt;
    }
    Class0Events events = std::move(room);
    events.clear();
    if (phase_ == Class0Phase::closed) return events;
    trace("[RK6DecodeData]: Length of incoming data is %d.", data.size());
    if (!held_.empty()) trace("[RK6DecodeData]: Decoded data is pending (%d bytes).", held_.size());
    if (!undecoded().empty()) trace("[RK6DecodeData]: Next TPKT is pending (%d bytes).", undecoded().size());
    // With nothing pending, the message's octets are decoded where they lie, and only what is left of them kept.
    if (undecoded().empty()) {
        // From here on the undecoded octets are a view of the caller's message, so
        // keep_in_place_rest() must run before the return, or the view could outlive them.
        in_place_ = data;
    } else {
        append_undecoded(data);
    }
    trace("[RK6DecodeData]: Length of data to be processed is %d.", undecoded().size());
    decode(events, more_in_hand);
    keep_in_place_rest();
    return events;
}

// Decoding may produce the next data indication at once, which sets ready_ back to false; one call
// yields at most one of them.
Class0Events Class0Receiver::ready(bool more_in_hand, Class0Events room) {
    tracing_ = host_.tracing();
    ready_ = true;
    Class0Events events = std::move(room);
    events.clear();
    if (phase_ == Class0Phase::closed) return events;
    trace("[RK6DecodeData]: Called by Kesta (CtxNb = %d, State = 0x%x, Flag = 0x%x).", host_.context_number(),
          host_.context_state(), host_.context_flags());
    if (undecoded().empty()) {
        // Data held past the high water mark for octets that were in hand, and have not come, goes up now.
        if (held_.size() >= high_water_mark && !more_in_hand) {
            keep(events);
            return events;
        }
        trace_line("[RK6DecodeData]: No next TPKT concatenated, exits.");
        return events;
    }
    decode(events, more_in_hand);
    keep_in_place_rest();
    return events;
}

// Moves past octets without shifting those behind them: either the view is shortened or start_
// advances. A used-up pending_ is emptied, so that it does not grow for as long as the connection
// lasts.
void Class0Receiver::consume(std::size_t count) {
    if (in_place_) {
        *in_place_ = in_place_->subspan(count);
        return;
    }
    start_ += count;
    if (start_ == pending_.size()) {
        pending_.clear();
        start_ = 0;
    }
}

// The used front is cut off only when it makes up at least half of pending_, so a cut never moves
// more octets than it removes. With 1000 octets and start_ at 600, 400 are moved; with start_ at
// 400 the data is simply appended.
void Class0Receiver::append_undecoded(OctetSpan data) {
    if (start_ > 0 && start_ >= pending_.size() / 2) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    append(pending_, data);
}

// Ends the use of the caller's message. The view survives the call only if octets are left, a data
// indication is outstanding and the host agrees to keep the message; ready() then goes on from it.
// input_kept_ is tested first, so the host is not asked again for a message it already keeps.
void Class0Receiver::keep_in_place_rest() {
    if (!in_place_) return;
    if (!in_place_->empty() && !ready_ && (input_kept_ || host_.keep_input())) {
        input_kept_ = true;
        return;
    }
    // The rest must be copied before release_input(), since it still points into the kept message.
    const OctetSpan rest = *in_place_;
    in_place_.reset();
    append_undecoded(rest);
    if (std::exchange(input_kept_, false)) host_.release_input();
}

// Tells how many octets of the current TSDU could be gathered without new input, and changes
// nothing. With 100 octets left of a DT without EOT, followed by a whole DT of length 107 that has
// it, the result is 100 + 107 - 7 = 200.
std::size_t Class0Receiver::tsdu_in_hand() const {
    OctetSpan rest = undecoded();
    std::size_t count = std::min(rest.size(), dt_remain_);
    if (count < dt_remain_ || eot_) return count;
    rest = rest.subspan(count);
    // Only the lengths of the DTs ahead are read, to size the room: each is checked when its turn comes.
    while (rest.size() >= dt_header_size && rest[5] == tpdu_code::dt && count < longest_indication) {
        const std::size_t length = std::size_t{rest[2]} << 8 | rest[3];
        // A shorter length would wrap the subtraction below, and a length of 0 would never move
        // the loop on.
        if (length < dt_header_size) break;
        count += std::min(length, rest.size()) - dt_header_size;
        if (length > rest.size() || (rest[6] & end_of_tsdu) != 0) break;
        rest = rest.subspan(length);
    }
    return std::min(count, longest_indication);
}

// Leaves phase_ and ready_ to the caller. A view that the host does not keep is only emptied, and
// keep_in_place_rest() resets it when the call ends. A kept message is released here, because
// close() and reset() can come between calls, with no later step to do it.
void Class0Receiver::drop_pending() {
    if (in_place_) in_place_ = OctetSpan{};
    if (std::exchange(input_kept_, false)) {
        in_place_.reset();
        host_.release_input();
    }
    pending_.clear();
    start_ = 0;
    held_.clear();
    dt_remain_ = 0;
    eot_ = false;
}

// dt_remain_ is tested first because, while it is above zero, the next octets are user data and
// not a header. keep() is reached only when the octets run out; a decoder that returns stop has
// already settled what happens to the rest.
void Class0Receiver::decode(Class0Events& events, bool more_in_hand) {
    while (!undecoded().empty()) {
        if (dt_remain_ > 0) {
            if (take_dt_data(events) == Flow::stop) return;
            continue;
        }
        if (undecoded().size() < least_header) {
            trace("[RK6DecodeData]: Not enough stuff to decode (got %d bytes).", undecoded().size());
            break;
        }
        const OctetSpan first = undecoded();
        const Header header{first[0], std::size_t{first[2]} << 8 | first[3], first[4], first[5], first[6]};
        if (header.version != tpkt_version) {
            error("[RK6]: ERR ctx#%d: TPDU denied, protocol version not supported (0x%x).", header.version);
            refuse(events);
            return;
        }
        // LI comes from the peer and may point past the end of the TPKT. With LI 2 a length of 7
        // passes as an empty DT, while 6 is refused, as user_data_length() would wrap to a huge
        // count.
        if (header.length < header.header_size()) {
            error("[RK6]: ERR ctx#%d: TPDU denied, TPKT size (%d) < TPDU LI field + 1 (%d).", header.length,
                  header.header_size());
            refuse(events);
            return;
        }
        Flow flow = Flow::stop;
        switch (header.code) {
        case tpdu_code::cr: flow = decode_cr(events, header); break;
        case tpdu_code::cc: flow = decode_cc(events, header); break;
        case tpdu_code::dt: flow = decode_dt(events, header); break;
        case tpdu_code::dr: flow = decode_dr(events, header); break;
        default: error("[RK6]: ERR ctx#%d: TPDU denied, unknown type (0x%x).", header.code); refuse(events);
        }
        if (flow == Flow::stop) return;
    }
    keep(events, more_in_hand);
}

// The DT need not be complete: what is in hand moves to held_, and dt_remain_ carries the missing
// count over to the next message.
Class0Receiver::Flow Class0Receiver::take_dt_data(Class0Events& events) {
    trace_line("[RK6DecodeData]: Processing contents of DT TPKT.");
    const OctetSpan available = undecoded();
    if (available.size() > dt_remain_) {
        trace("[RK6DecodeData]: Isolated current TPKT (%d bytes) from next one (%d bytes).", dt_remain_,
              available.size() - dt_remain_);
    }
    // held_ is shorter than longest_indication on entry, because reaching that size leads to a
    // delivery at once. The subtraction therefore cannot wrap.
    const OctetSpan data = available.first(std::min({available.size(), dt_remain_, longest_indication - held_.size()}));
    // Room for the TSDU's octets in hand is made at once, not DT by DT, and no more than they need: the room goes
    // up with them. Octets that come a few at a time still find the room at least doubled, so that no octet is
    // moved more than a few times.
    if (held_.capacity() < held_.size() + data.size())
        held_.reserve(std::min(longest_indication, std::max(held_.size() + tsdu_in_hand(), 2 * held_.capacity())));
    append(held_, data);
    dt_remain_ -= data.size();
    consume(data.size());
    // Tested before the size limit, so that a TSDU ending exactly at longest_indication goes up as
    // finished and not as a part.
    if (dt_remain_ == 0 && eot_) {
        if (!host_.has_channel()) return refuse(events);
        deliver(events, true, "last TPDU");
        return Flow::stop;
    }
    if (held_.size() == longest_indication) {
        if (!host_.has_channel()) return refuse(events);
        deliver_part(events, "longest indication");
        return Flow::stop;
    }
    trace("[RK6DecodeData]: Cannot ship data, got %d bytes, remaining %d, EOT = %d.", held_.size(), dt_remain_,
          eot_ ? 1 : 0);
    return Flow::next;
}

namespace {

/// Walks the variable part of a CR or CC (ISO 8073 clause 13.3.4); a parameter given twice takes the later value.
/// Parameters the method does not use are logged through `ignored`: in a CC, the TSAPs among them.
template <class Ignored>
ParameterCheck read_parameters(OctetSpan variable_part, bool names_tsaps, ConnectParameters& found, Ignored ignored) {
    // Each parameter is a code octet, a length octet and that many octets of value. A length of 3
    // with two octets left gives truncated with length 3. The walk ends at the first fault, when
    // found may already hold earlier parameters, so found counts only if the result is none.
    OctetReader in{variable_part};
    while (!in.empty()) {
        const auto code = in.u8();
        const auto length = in.u8();
        if (!code || !length) return {ParameterFault::truncated, 0};
        const auto value = in.take(*length);
        if (!value) return {ParameterFault::truncated, *length};
        switch (*code) {
        case parameter::tpdu_size:
            if (value->size() != 1) return {ParameterFault::size_length, value->size()};
            found.size_code = (*value)[0];
            break;
        case parameter::additional_options:
            if (value->size() != 1) return {ParameterFault::option_length, value->size()};
            ignored(*code, *value);
            break;
        case parameter::calling_tsap:
            // Without names_tsaps the value is just reported, and its length is not held to
            // connect_data_limit.
            if (!names_tsaps) {
                ignored(*code, *value);
                break;
            }
            if (value->size() > connect_data_limit) return {ParameterFault::calling_length, value->size()};
            found.calling = *value;
            break;
        case parameter::called_tsap:
            if (!names_tsaps) {
                ignored(*code, *value);
                break;
            }
            if (value->size() > connect_data_limit) return {ParameterFault::called_length, value->size()};
            found.called = *value;
            break;
        default: ignored(*code, *value);
        }
    }
    return {};
}

}  // namespace

// Gives the size to work with, or nullopt for a refusal. A code in range but above
// default_size_code is refused under refuse_large_sizes, cut to default_tpdu_size under
// strict_cr_size, and taken as proposed when neither is set. With both set, the refusal wins.
std::optional<std::uint32_t> Class0Receiver::cr_size(std::uint8_t code) {
    const bool large = code > default_size_code;
    if (code > largest_size_code || code < smallest_size_code || (settings_.refuse_large_sizes && large)) {
        error("[RK6]: ERR ctx#%d: CR denied, max TPDU size (0x%x) out of range.", code);
        return std::nullopt;
    }
    if (settings_.strict_cr_size && large) {
        log(fmt::sprintf("[RK6]:ctx#%d: CR default TpduSize to (%d).", host_.context_number(), default_tpdu_size));
        return default_tpdu_size;
    }
    log(fmt::sprintf("[RK6]: ctx#%d: CR accept proposed TpduSize (%d).", host_.context_number(), size_of_code(code)));
    return size_of_code(code);
}

// Length, LI and phase are judged from the header alone, so a bad CR is refused without waiting
// for its rest. The channel is opened after all other checks, so that none of their refusals
// leaves a newly opened one behind.
Class0Receiver::Flow Class0Receiver::decode_cr(Class0Events& events, const Header& header) {
    trace("[RK6DecodeData]: Decoding a CR TPKT (length = %d).", header.length);
    if (header.tpdu_length() > cr_limit) {
        error("[RK6]: ERR ctx#%d: CR denied, TPDU size (%d) > 128.", header.tpdu_length());
        return refuse(events);
    }
    if (header.li < fixed_part_length) {
        error("[RK6]: ERR ctx#%d: CR denied, LI field (%d) < fixed part length (%d).", header.li, fixed_part_length);
        return refuse(events);
    }
    // The peer has to wait for the answer to its CR, so octets behind it are an error here,
    // whereas decode_cc() accepts them.
    if (undecoded().size() > header.length) {
        error("[RK6]: ERR ctx#%d: CR denied, no TPDU can be concatenated.");
        return refuse(events);
    }
    if (phase_ != Class0Phase::awaiting_cr) {
        error("[RK6]: ERR ctx#%d: CR denied, unexpected.");
        return refuse(events);
    }
    // Nothing has been consumed, so the CR is decoded again from its header when more octets
    // arrive.
    if (undecoded().size() < header.length) {
        trace("[RK6DecodeData]: Not enough stuff to decode (got %d bytes).", undecoded().size());
        keep(events);
        return Flow::stop;
    }

    const OctetSpan tpdu = undecoded().first(header.length);
    // The peer's source reference, at octets 8 and 9. It is read before the parameters are
    // checked, so it is already known when an unknown address is answered with a DR.
    peer_reference_ = static_cast<std::uint16_t>(tpdu[8] << 8 | tpdu[9]);
    ConnectParameters found;
    const ParameterCheck check = read_parameters(
        tpdu.subspan(cr_parameters_at, header.header_size() - cr_parameters_at), true, found,
        [&](std::uint8_t code, OctetSpan value) {
            if (code == parameter::additional_options) {
                trace("[RK6DecodeData]: CR Additional Option Selection ignored (0x%x).", value[0]);
            } else {
                error("[RK6]: WAR ctx#%d: CR parameter ignored (code = 0x%x, length = %d).", code, value.size());
            }
        });
    if (check.fault != ParameterFault::none) {
        error(parameter_refusal(check.fault, "CR"), check.length);
        return refuse(events);
    }

    std::uint32_t size = settings_.strict_cr_size ? default_tpdu_size : unstated_tpdu_size;
    if (found.size_code) {
        const auto proposed = cr_size(*found.size_code);
        if (!proposed) return refuse(events);
        size = *proposed;
        trace("[RK6DecodeData]: Got TpduSize (%d).", size);
    } else {
        trace("[RK6DecodeData]: CR TpduSize missing, assuming default of %d.", size);
    }
    if (found.calling) trace("[RK6DecodeData]: Got Calling TSAP (length = %d).", found.calling->size());
    if (found.called) {
        trace("[RK6DecodeData]: Got Called TSAP (length = %d).", found.called->size());
    } else {
        trace_line("[RK6DecodeData]: Called TSAP missing, assuming empty value.");
    }

    const OctetSpan called = found.called.value_or(OctetSpan{});
    const auto sap = host_.find_called(called);
    if (!sap) {
        error("[RK6]: ERR ctx#%d: CR denied, unknown T-ADDR.");
        // The peer learns the reason from a DR, where refuse() in this phase would only close the
        // TCP connection.
        events.push_back(event::SendDr{dr_reason::unknown_address});
        drop_pending();
        return Flow::stop;
    }
    const OctetSpan user_data = tpdu.subspan(header.header_size());
    trace("[RK6DecodeData]: Length of user data is %d.", user_data.size());
    if (user_data.size() > connect_data_limit) {
        error("[RK6]: ERR ctx#%d: CR denied, user data length (%d) > 32.", user_data.size());
        return refuse(events);
    }
    if (!host_.open_channel(*sap)) {
        error("[RK6]: ERR ctx#%d: CR denied, no channel available.");
        return refuse(events);
    }
    // Size and phase change only now that no check is left to fail. The indication states the room
    // for user data: a DT spends 3 octets on LI, code and EOT, so a size of 1024 leaves 1021.
    tpdu_size_ = size;
    phase_ = Class0Phase::owing_cc;
    if (!found.calling) trace_line("[RK6DecodeData]: Calling TSAP missing, assuming empty value.");
    events.push_back(event::ConnectIndication{*sap, to_octets(found.calling.value_or(OctetSpan{})), to_octets(called),
                                              to_octets(user_data), tpdu_size_ - 3});
    if (tracing_) trace("[RK6DecodeData]: %s: ETCONID fired.", host_.channel_label());
    // The spans used for the indication point into the octets dropped here, so this has to follow
    // the building of the event.
    drop_pending();
    return Flow::stop;
}

// The size can only go down from what await_cc() set: after a request for 2048, a CC stating 1024
// lowers tpdu_size_ to 1024, and one stating 4096 is refused. DTs may follow in the same message,
// so just the CC's own length is consumed and decoding goes on.
Class0Receiver::Flow Class0Receiver::decode_cc(Class0Events& events, const Header& header) {
    trace("[RK6DecodeData]: Decoding a CC TPKT (length = %d).", header.length);
    if (header.tpdu_length() > tpdu_size_) {
        error("[RK6]: ERR ctx#%d: CC denied, TPDU size (%d) > negotiated size (%d).", header.tpdu_length(), tpdu_size_);
        return refuse(events);
    }
    if (header.li < fixed_part_length) {
        error("[RK6]: ERR ctx#%d: CC denied, LI field (%d) < fixed part length (%d).", header.li, fixed_part_length);
        return refuse(events);
    }
    if (phase_ != Class0Phase::awaiting_cc) {
        error("[RK6]: ERR ctx#%d: CC denied, unexpected.");
        return refuse(events);
    }
    if (undecoded().size() < header.length) {
        trace("[RK6DecodeData]: Not enough stuff to decode (got %d bytes).", undecoded().size());
        keep(events);
        return Flow::stop;
    }
    if (undecoded().size() > header.length) {
        trace("[RK6DecodeData]: Isolated CC TPKT (%d bytes) from next one (%d bytes),", header.length,
              undecoded().size() - header.length);
    }

    const OctetSpan tpdu = undecoded().first(header.length);
    ConnectParameters found;
    const ParameterCheck check = read_parameters(
        tpdu.subspan(cr_parameters_at, header.header_size() - cr_parameters_at), false, found,
        [&](std::uint8_t code, OctetSpan value) {
            if (code == parameter::additional_options) {
                trace("[RK6DecodeData]: CC Additional Option Selection ignored (0x%x).", value[0]);
            } else {
                error("[RK6]: WAR ctx#%d: CC parameter ignored (code = 0x%x, length = %d).", code, value.size());
            }
        });
    if (check.fault != ParameterFault::none) {
        error(parameter_refusal(check.fault, "CC"), check.length);
        return refuse(events);
    }

    if (found.size_code) {
        const std::uint8_t code = *found.size_code;
        if (code > largest_size_code || code < smallest_size_code ||
            (settings_.refuse_large_sizes && code > default_size_code)) {
            error("[RK6]: ERR ctx#%d: CC denied, max TPDU size (0x%x) out of range.", code);
            return refuse(events);
        }
        trace("[RK6DecodeData]: Got TpduSize (%d).", size_of_code(code));
        if (size_of_code(code) > tpdu_size_) {
            error("[RK6]: ERR ctx#%d: CC denied, TpduSize (%d) > requested size (%d).", size_of_code(code), tpdu_size_);
            return refuse(events);
        }
        tpdu_size_ = size_of_code(code);
    }
    const OctetSpan user_data = tpdu.subspan(header.header_size());
    trace("[RK6DecodeData]: Length of user data is %d.", user_data.size());
    if (user_data.size() > connect_data_limit) {
        error("[RK6]: ERR ctx#%d: CC denied, user data length (%d) > 32.", user_data.size());
        return refuse(events);
    }
    phase_ = Class0Phase::data_transfer;
    events.push_back(event::ConnectConfirm{to_octets(user_data), tpdu_size_ - 3});
    consume(header.length);
    if (tracing_) trace("[RK6DecodeData]: %s: ETCONCF fired.", host_.channel_label());
    log_event("TP connection established.");
    return Flow::next;
}

// Only the header is consumed here. The user data is left to take_dt_data() by way of dt_remain_,
// so it can be gathered before the whole DT has come.
Class0Receiver::Flow Class0Receiver::decode_dt(Class0Events& events, const Header& header) {
    trace("[RK6DecodeData]: Decoding a DT TPKT (length = %d).", header.length);
    if (header.tpdu_length() > tpdu_size_) {
        error("[RK6]: ERR ctx#%d: DT denied, TPDU size (%d) > negotiated size (%d).", header.tpdu_length(), tpdu_size_);
        return refuse(events);
    }
    // The header is consumed below with a fixed size, so another LI would put the start of the
    // user data in the wrong place.
    if (header.li != 2) {
        error("[RK6]: ERR ctx#%d: DT denied, LI field (%d) != 2.", header.li);
        return refuse(events);
    }
    if (phase_ == Class0Phase::awaiting_cr || phase_ == Class0Phase::awaiting_cc || phase_ == Class0Phase::owing_cc) {
        error("[RK6]: ERR ctx#%d: DT denied, unexpected.");
        return refuse(events);
    }
    consume(dt_header_size);
    // Remembered until the end of the TSDU is delivered, since the data of this DT may be spread
    // over several messages or indications.
    if (header.after_code == end_of_tsdu) {
        eot_ = true;
        trace_line("[RK6DecodeData]: Got EOT, last TPDU.");
    }
    dt_remain_ = header.user_data_length();
    if (dt_remain_ > 0) return Flow::next;

    // An empty DT without EOT carries nothing; real equipment sends them between its TSDUs. One with EOT ends a TSDU
    // begun earlier, of which an octet at least is still held (`deliver_part`) to go up with the end.
    if ((header.after_code & end_of_tsdu) == 0) {
        trace_line("[RK6DecodeData]: Empty DT without EOT skipped.");
        return Flow::next;
    }
    // deliver_part() leaves one octet behind at the end of a DT, so an empty held_ means that no
    // TSDU has been begun that this DT could end.
    if (held_.empty()) {
        error("[RK6]: ERR ctx#%d: DT denied, empty.");
        return refuse(events);
    }
    if (!host_.has_channel()) return refuse(events);
    deliver(events, true, "empty TPDU");
    return Flow::stop;
}

// Octets gathered for an unfinished TSDU are dropped, not delivered. The user is told only if
// there is a channel. Both events carry false, where refuse() gives true.
Class0Receiver::Flow Class0Receiver::decode_dr(Class0Events& events, const Header& header) {
    trace("[RK6DecodeData]: Decoding a DR TPKT (length = %d).", header.length);
    drop_pending();
    log_event("TP connection closed.");
    phase_ = Class0Phase::closed;
    if (host_.has_channel()) {
        events.push_back(event::DisconnectIndication{false});
        if (tracing_) trace("[RK6DecodeData]: %s: ETDISID fired.", host_.channel_label());
    }
    events.push_back(event::CloseTcp{false});
    return Flow::stop;
}

// Clears ready_, so callers must stop decoding afterwards. After a part eot_ is kept, because the
// DT being read may bear the EOT and still have octets to come.
void Class0Receiver::deliver(Class0Events& events, bool end_of_tsdu, std::string_view why) {
    const std::size_t length = held_.size();
    events.push_back(event::DataIndication{std::move(held_), end_of_tsdu});
    held_.clear();
    ready_ = false;
    if (end_of_tsdu) eot_ = false;
    if (tracing_) trace("[RK6DecodeData]: %s: ETDTAID fired (%d bytes), %s.", host_.channel_label(), length, why);
}

// held_ must not be empty. While octets of the current DT are still due, everything goes up. At
// the end of a DT the last octet stays back: of 5000 octets 4999 go up, and an empty DT with EOT
// then delivers the remaining one with the end mark.
void Class0Receiver::deliver_part(Class0Events& events, std::string_view why) {
    if (dt_remain_ > 0) return deliver(events, false, why);
    // At the end of a DT without EOT the TSDU may still end in an empty DT.
    const std::uint8_t last = held_.back();
    held_.pop_back();
    deliver(events, false, why);
    held_.push_back(last);
}

// Settles what becomes of gathered data when the input has run out. Below the high water mark it
// waits; from there on it goes up as a part, unless more_in_hand announces further octets. In that
// case the next receive() or ready() decides again.
void Class0Receiver::keep(Class0Events& events, bool more_in_hand) {
    if (held_.size() >= high_water_mark && !more_in_hand) {
        if (!host_.has_channel()) {
            refuse(events);
            return;
        }
        deliver_part(events, "high water mark");
        if (!undecoded().empty())
            trace("[RK6DecodeData]: Leaving next TPKT(s) pending (%d bytes).", undecoded().size());
        return;
    }
    if (!held_.empty()) trace("[RK6DecodeData]: Leaving decoded data pending (%d bytes).", held_.size());
    if (!undecoded().empty()) trace("[RK6DecodeData]: Leaving next TPKT pending (%d bytes).", undecoded().size());
}

// Common way out for a TPDU that cannot be accepted; it returns stop so that a decoder can return
// its result directly. A peer still owed a CC gets a DR, while in other phases the TCP connection
// is closed. phase_ must therefore be read before it is set to closed.
Class0Receiver::Flow Class0Receiver::refuse(Class0Events& events) {
    drop_pending();
    if (host_.has_channel()) {
        events.push_back(event::DisconnectIndication{true});
        if (tracing_) trace("[RK6DecodeData]: %s: ETDISID fired.", host_.channel_label());
    }
    if (phase_ == Class0Phase::owing_cc) {
        events.push_back(event::SendDr{dr_reason::normal});
    } else {
        events.push_back(event::CloseTcp{true});
    }
    phase_ = Class0Phase::closed;
    return Flow::stop;
}

}  // namespace kesta::rfc1006
