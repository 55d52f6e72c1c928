// ap_rcv: delivers the events the library holds, reads the messages of the next interaction from the stream into
// the receive buffer, hands the primitive to its decoder and the rest of its user data to the caller, and commits
// the state it leads to. Faults of the stream or the protocol end the association with a provider abort.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "lib/assoc/connection.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/event_maps.h"
#include "lib/assoc/primitives.h"
#include "lib/assoc/system_calls.h"
#include "lib/assoc/trace.h"
#include "lib/assoc/trace_values.h"
#include "messages/opi_header.h"

namespace kesta::assoc {

namespace {

namespace type = opi::message_type;

constexpr std::uint16_t opi_err = 0x8422;
constexpr std::uint16_t registration_capped = 0x8441;  ///< RG_CAP
/// `Pi1` of the last message of a P-DATA indication: the data unit ends.
constexpr std::uint16_t unit_end_marks = 0x20 | 0x40;
/// The least the data area is outside the association's set-up.
constexpr std::uint32_t data_room = 2048;
/// The most that one read of the stream takes.
constexpr std::uint32_t largest_read = STR_MAX_DATA;

const opi::MessageHeader& header_in(const unsigned char* octets) {
    return *reinterpret_cast<const opi::MessageHeader*>(octets);
}

bool is_abort(unsigned long sptype) {
    return sptype == A_ABORT_IND || sptype == A_PABORT_IND;
}

bool interaction_done(const Ecb& ecb) {
    return ecb.has(ecb_flag::end_prim) && (!ecb.rbuf || ecb.rbuf->rlen == 0);
}

/// The data area for an interaction that starts while the caller has `caller_room` octets left in its buffer.
/// Past the association it is as large as that room, up to what one read takes, so that the start of a value
/// which the caller can take whole is read in one exchange with the host, not its first `data_room` octets and
/// then the rest.
std::uint32_t wanted_room(const Ecb& ecb, std::uint32_t caller_room) {
    const long state = ecb.env.ap_state;
    if (state == AP_IDLE || state == AP_WAIT_ASSOC_CNF) return association_room;
    return std::clamp(caller_room, data_room, largest_read);
}

/// The receive buffer for the start of an interaction, of the size `wanted_room` gives unless it holds data.
ReceiveBuffer& receive_buffer(Ecb& ecb, std::uint32_t caller_room) {
    const std::uint32_t wanted = wanted_room(ecb, caller_room);
    if (ecb.rbuf && ecb.rbuf->size != wanted && ecb.rbuf->rlen == 0 && ecb.rbuf->offset == 0) {
        delete ecb.rbuf;
        ecb.rbuf = nullptr;
    }
    if (!ecb.rbuf) ecb.rbuf = new ReceiveBuffer(wanted);
    return *ecb.rbuf;
}

/// The decoder of `sptype`; null when the library has none.
PrimitiveFunction decoder_of(unsigned long sptype) {
    switch (sptype) {
    case P_DATA_IND: return p_data_ind;
    case P_TOKENGIVE_IND: return p_tokengive_ind;
    case P_TOKENPLEASE_IND: return p_tokenplease_ind;
    case A_ASSOC_IND: return a_assoc_ind;
    case A_ASSOC_CNF: return a_assoc_cnf;
    case A_RELEASE_IND: return a_release_ind;
    case A_RELEASE_CNF: return a_release_cnf;
    case A_ABORT_IND:
    case A_PABORT_IND: return ag_gcb.pecb->revent == A_ABORT_IND ? a_abort_ind : a_pabort_ind;
    default: return nullptr;
    }
}

int proc_rcv(unsigned long* sptype, void* cdata, ap_ubuf_t* ubuf, int* flags, int* pstatus) {
    CallTrace trace("ai_proc_rcv", false);
    Ecb& ecb = *ag_gcb.pecb;
    trace.on_entry("fd = %d", ecb.fd);
    trace.on_entry("*sptype = 0x%X", *sptype);
    trace.on_entry("flags = 0x%X", *flags);
    trace.on_entry("cdata = 0x%X", reinterpret_cast<std::uintptr_t>(cdata));
    trace.on_entry("ubuf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf));
    trace.on_entry("ubuf->maxlen = %d", ubuf->maxlen);
    trace.on_entry("ubuf->len = %d", ubuf->len);
    trace.on_entry("ubuf->buf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf->buf));
    trace.on_entry("ap_state = 0x%X", ecb.env.ap_state);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    PrimitiveFunction decoder = decoder_of(*sptype);
    if (!decoder) {
        *pstatus = status::unknown_receive;
        detail("fd = %d: *sptype = 0x%X; ap_state = 0x%X; *pstatus = AD_RCV_REJ_PRIM", ecb.fd, *sptype,
               ecb.env.ap_state);
        note("primitive not supported");
        return trace.fail(false);
    }
    int result = 0;
    decoder(cdata, ubuf, *flags, &result);
    trace.on_exit("*sptype = 0x%X", *sptype);
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("*pstatus = 0x%X", result);
    if (result == 0) return trace.exit(0);
    *pstatus = result;
    return trace.fail(false);
}

/// Writes `len` into the `udata_length` member of the record of `sptype`.
void set_udata_length(unsigned long sptype, ap_cdata_t* cdata, std::uint32_t len) {
    CallTrace trace("ai_set_udata_length", false);
    trace.on_entry("sptype = 0x%X", sptype);
    trace.on_entry("cdata = 0x%X", reinterpret_cast<std::uintptr_t>(cdata));
    trace.on_entry("len = %d", len);
    const long length = static_cast<long>(len);
    switch (sptype) {
    case A_ASSOC_IND: cdata->assoc_ind.udata_length = length; break;
    case A_RELEASE_IND: cdata->release_ind.udata_length = length; break;
    case A_ABORT_IND: cdata->abort_ind.udata_length = length; break;
    case P_TOKENGIVE_IND: cdata->tokengive_ind.udata_length = length; break;
    case P_TOKENPLEASE_IND: cdata->tokenplease_ind.udata_length = length; break;
    case A_RELEASE_CNF: cdata->release_cnf.udata_length = length; break;
    case A_ASSOC_CNF: cdata->assoc_cnf.udata_length = length; break;
    case A_PABORT_IND: break;
    default:
        detail("fd = %d: sptype = 0x%X, ap_state = 0x%X; cdata = 0x%X, len = %u", ag_gcb.pecb->fd, sptype,
               ag_gcb.pecb->env.ap_state, reinterpret_cast<std::uintptr_t>(cdata), len);
        note("primitive not supported");
        break;
    }
    trace.exit_void();
}

/// A fault of the protocol in a message read: the error with the offending header, status `fatal`.
int protocol_fault(const CallTrace& trace, const unsigned char* control, int* pstatus) {
    *pstatus = status::fatal;
    if (tracing(AP_TRACE_ERRORS) && control) {
        std::fputs("primitive header and parms area\n", ap_trace_fp);
        print_primitive_header(control);
    }
    return trace.fail(false);
}

/// An event that names no primitive: an answer of the engine.
int engine_answer(const CallTrace& trace, const unsigned char* control, int* pstatus) {
    Ecb& ecb = *ag_gcb.pecb;
    const opi::MessageHeader& header = header_in(control);
    const std::uint16_t event = header.Event, code = header.Pi1;
    if (event == registration_capped) {
        detail("fd = %d: ap_state = 0x%X; Event = RG_CAP; Errcode = 0x%X", ecb.fd, ecb.env.ap_state, code);
        note(nullptr);
        *pstatus = status::reg_cancelled;
        return trace.fail(false);
    }
    if (event == opi_err)
        detail("fd = %d: ap_state = 0x%X; Event = OPI_ERR; Errcode = 0x%X", ecb.fd, ecb.env.ap_state, code);
    else
        detail("fd = %d: ap_state = 0x%X; Event = 0x%X; Errcode = 0x%X", ecb.fd, ecb.env.ap_state, event, code);
    note(nullptr);
    return protocol_fault(trace, control, pstatus);
}

bool bad_type(std::uint16_t bits, bool needs_event) {
    if (!(bits & type::MSG_OSIPI) || (bits & (type::MSG_PKT | type::MSG_NAK))) return true;
    return needs_event && !(bits & type::MSG_EVENT);
}

/// Stores `n` octets of an abort's data at the start of the data area, which grows to hold them.
void keep_abort_data(ReceiveBuffer& buffer, const unsigned char* data, std::uint32_t n) {
    if (n > buffer.area.size()) {
        ReceivedOctets larger(n);
        std::memcpy(larger.data(), data, n);
        buffer.area.swap(larger);
        buffer.size = n;
    } else {
        std::memmove(buffer.area.data(), data, n);
    }
}

/// Makes room in the data area for all of an interaction whose decoder needs each of its parts whole (the
/// parameters of an A-ASSOCIATE primitive, the context list before an abort's user data): the length its first
/// header announces, and one octet more, so that the reading goes on to a last message that carries nothing.
void hold_whole_interaction(const Ecb& ecb, ReceiveBuffer& buffer) {
    const opi::MessageHeader& first = header_in(ecb.rcvhdr);
    const std::uint32_t announced = first.Bln1 + first.Bln2;
    if (announced < buffer.size) return;
    buffer.area.resize(announced + 1);
    buffer.size = announced + 1;
}

/// A message read with the one before it, for the read of the interaction that comes next.
struct ReadAhead {
    int fd = -1;  ///< Its endpoint's; -1 when none is held.
    std::vector<char> control;
    std::vector<char> data;
    int control_length = -1;  ///< -1 for an absent part.
    int data_length = -1;
    std::size_t data_start = 0;  ///< Where the data not yet delivered begins.
};

ReadAhead& read_ahead() {
    static ReadAhead ahead;
    return ahead;
}

/// Copies what fits of `length` octets at `octets` (-1: an absent part) into `part`; whether some did not fit.
bool deliver_part(const char* octets, int length, strbuf* part) {
    part->len = length < 0 ? -1 : std::min(length, std::max(part->maxlen, 0));
    if (part->len > 0) std::memcpy(part->buf, octets, static_cast<std::size_t>(part->len));
    return part->len < length;
}

/// Gives `control` and `data` the message read ahead, as the stream would have given it: what does not fit stays for
/// the read after.
int deliver_read_ahead(ReadAhead& ahead, strbuf* control, strbuf* data, int* priority) {
    *priority = 0;
    int more = deliver_part(ahead.control.data(), ahead.control_length, control) ? MORECTL : 0;
    const int data_left = ahead.data_length - static_cast<int>(ahead.data_start);
    if (deliver_part(ahead.data.data() + ahead.data_start, ahead.data_length < 0 ? -1 : data_left, data))
        more |= MOREDATA;
    if (!more) {
        ahead.fd = -1;
        return 0;
    }
    if (more & MOREDATA) ahead.data_start += static_cast<std::size_t>(std::max(data->len, 0));
    if (!(more & MORECTL)) ahead.control_length = -1;
    return more;
}

/// Reads the next message of the endpoint's stream, or takes the one read ahead. With `ahead` the read may take
/// the message after it too, when the first says that more of the interaction follows: the caller reads again at
/// once, with at least the room the first leaves.
int read_stream(strbuf* control, strbuf* data, int* priority, bool ahead) {
    const int fd = ag_gcb.pecb->fd;
    ReadAhead& held = read_ahead();
    if (held.fd == fd) return deliver_read_ahead(held, control, data, priority);
    held.fd = -1;
    if (!ahead || !system_calls.getmsg_and_next || data->maxlen <= 0)
        return system_calls.getmsg(fd, control, data, priority);
    held.control.resize(std::max(held.control.size(), sizeof ag_gcb.pecb->rcvhdr));
    held.data.resize(std::max(held.data.size(), static_cast<std::size_t>(data->maxlen)));
    // MSG_MORE is the low octet's bit of the big-endian Type word.
    str_next_read next{1,
                       type::MSG_MORE,
                       {static_cast<int>(sizeof ag_gcb.pecb->rcvhdr), -1, held.control.data()},
                       {data->maxlen, -1, held.data.data()},
                       0};
    const int got = system_calls.getmsg_and_next(fd, control, data, priority, &next);
    if (got == 0 && next.read) {
        held.control_length = next.control.len;
        held.data_length = next.data.len;
        held.data_start = 0;
        held.fd = fd;
    }
    return got;
}

/// One read of the stream into `control` and `data`, with the bookkeeping of the interaction. With `ahead`, the
/// caller reads again right after a part that says more follows, and the read may take that next one with it.
int getmsg(strbuf* control, strbuf* data, int* pstatus, bool ahead = false) {
    CallTrace trace("ai_getmsg", false);
    Ecb& ecb = *ag_gcb.pecb;
    ReceiveBuffer& buffer = *ecb.rbuf;
    auto show_parts = [&](auto line) {
        line("ctlptr->maxlen = %d", control->maxlen);
        line("ctlptr->len = %d", control->len);
        line("ctlptr->buf = 0x%X", reinterpret_cast<std::uintptr_t>(control->buf));
        line("dataptr->maxlen = %d", data->maxlen);
        line("dataptr->len = %d", data->len);
        line("dataptr->buf = 0x%X", reinterpret_cast<std::uintptr_t>(data->buf));
    };
    trace.on_entry("fd = %d", ecb.fd);
    trace.on_entry("ctlptr = 0x%X", reinterpret_cast<std::uintptr_t>(control));
    trace.on_entry("dataptr = 0x%X", reinterpret_cast<std::uintptr_t>(data));
    show_parts([&](const char* format, auto value) { trace.on_entry(format, value); });
    trace.on_entry("revent = 0x%X", ecb.revent);
    trace.on_entry("ap_state = 0x%X", ecb.env.ap_state);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    control->len = 0;
    data->len = 0;
    int priority = 0;
    const int got = read_stream(control, data, &priority, ahead);
    if (got < 0) {
        const int error = errno;
        note(nullptr);
        if (error == EAGAIN || error == EINTR) {
            *pstatus = error == EAGAIN ? status::again : status::interrupted;
            detail("fd = %d: ap_state = 0x%X; getmsg() = %d; errno = %s", ecb.fd, ecb.env.ap_state, got,
                   error == EAGAIN ? "EAGAIN" : "EINTR");
            trace.warn();
            return trace.fail(false);
        }
        *pstatus = status::fatal;
        detail("fd = %d: ap_state = 0x%X; getmsg() = %d; errno = 0x%X", ecb.fd, ecb.env.ap_state, got, error);
        return trace.fail(false);
    }
    if (got & MORECTL) {
        detail("fd = %d: ap_state = 0x%X; getmsg() = 0x%X (MORECTL)", ecb.fd, ecb.env.ap_state, got);
        note(nullptr);
        *pstatus = status::fatal;
        return trace.fail(false);
    }
    const bool has_control = control->len > 0;
    const auto n = static_cast<std::uint32_t>(std::max(data->len, 0));
    show_parts([&](const char* format, auto value) { trace.on_exit(format, value); });
    if (has_control && control->len >= static_cast<int>(opi::basic_header_size) && tracing(AP_TRACE_INTERNAL))
        print_primitive_header(reinterpret_cast<const unsigned char*>(control->buf));
    if (n > 0 && tracing(AP_TRACE_INTERNAL)) {
        const int shown = std::min(static_cast<int>(n), ap_trace_max_udata);
        trace.on_exit("dataptr->buf = (%d/%d)", shown, n);
        hex_dump(reinterpret_cast<const unsigned char*>(data->buf), shown, 4);
    }
    if (!has_control && n == 0) {
        // A hung-up stream reads as empty parts: nothing more of the interaction will come.
        detail("fd = %d: ap_state = 0x%X; getmsg() = %d; ctlptr->len = %d; dataptr->len = %d", ecb.fd, ecb.env.ap_state,
               got, control->len, data->len);
        note("empty message: stream hung up");
        return protocol_fault(trace, nullptr, pstatus);
    }
    const auto* octets = reinterpret_cast<const unsigned char*>(control->buf);
    const bool starts = ecb.revent == 0;
    if ((starts && !has_control) || (has_control && control->len < static_cast<int>(opi::basic_header_size))) {
        detail("fd %d: ap_state = 0x%X; ctlptr->len = %d", ecb.fd, ecb.env.ap_state, control->len);
        note("missing primitive header");
        return protocol_fault(trace, nullptr, pstatus);
    }
    if (has_control) {
        const opi::MessageHeader& header = header_in(octets);
        const unsigned long code = event_ota(header.Event);
        if (code == 0) return engine_answer(trace, octets, pstatus);
        if (bad_type(header.Type, starts)) {
            detail("fd = %d: ap_state = 0x%X; Event = 0x%X; Type = 0x%X", ecb.fd, ecb.env.ap_state,
                   header.Event.value(), header.Type.value());
            note("unexpected message Type");
            return protocol_fault(trace, octets, pstatus);
        }
        if (starts) {
            ecb.revent = code;
            ecb.intlen = header.Bln1 + header.Bln2;
        } else if (header.Type & type::MSG_EVENT) {
            if (is_abort(code)) {
                // The abort replaces the interaction in hand, whose data is dropped.
                const auto* abort_data = reinterpret_cast<const unsigned char*>(data->buf);
                init_rvar();
                std::memset(ecb.rcvhdr, 0, sizeof ecb.rcvhdr);
                std::memcpy(ecb.rcvhdr, octets, std::min<std::size_t>(control->len, sizeof ecb.rcvhdr));
                ecb.rcvlen = control->len;
                keep_abort_data(buffer, abort_data, n);
                ecb.revent = code;
                ecb.intlen = header.Bln1 + header.Bln2;
                *pstatus = status::abort_arrived;
            } else if (code == P_DATA_IND && ecb.revent == P_DATA_IND && ecb.has(ecb_flag::got_pci)) {
                std::memcpy(ecb.rcvhdr, octets, opi::basic_header_size);
                ecb.intlen = header.Bln1 + header.Bln2;
            } else if (code == P_DATA_IND) {
                detail("fd = %d: ap_state = 0x%X; revent = 0x%X; got_pci = %d", ecb.fd, ecb.env.ap_state, ecb.revent,
                       ecb.has(ecb_flag::got_pci) ? 1 : 0);
                note("unexpected P_DATA_IND");
                return protocol_fault(trace, octets, pstatus);
            } else {
                detail("fd = %d: ap_state = 0x%X; rcv_event = 0x%X; revent = 0x%X", ecb.fd, ecb.env.ap_state, code,
                       ecb.revent);
                note("unexpected new event (rcv_event)");
                return protocol_fault(trace, octets, pstatus);
            }
        }
        std::memcpy(buffer.header.data(), octets, buffer.header.size());
    }

    ecb.intlen -= static_cast<int>(n);
    if (!ecb.has(ecb_flag::got_pci)) {
        buffer.rlen += n;
        buffer.offset += n;
        buffer.segments[buffer.count].length += n;
    }
    if (!(got & MOREDATA)) {
        const opi::MessageHeader& last = header_in(buffer.header.data());
        if (last.Type & type::MSG_MORE) {
            if (!ecb.has(ecb_flag::got_pci)) {
                buffer.segments.push_back({0, buffer.offset});
                buffer.count = static_cast<std::uint32_t>(buffer.segments.size() - 1);
            }
        } else {
            if (ecb.intlen != 0) {
                const opi::MessageHeader& first = header_in(ecb.rcvhdr);
                detail("fd = %d: exp_len = %d; rcv_len = %d; sptype = 0x%X", ecb.fd, first.Bln1 + first.Bln2,
                       first.Bln1 + first.Bln2 - ecb.intlen, ecb.revent);
                note("incorrect interaction length");
                return protocol_fault(trace, ecb.rcvhdr, pstatus);
            }
            if (ecb.revent != P_DATA_IND || (last.Pi1 & unit_end_marks)) ecb.flags |= ecb_flag::end_prim;
        }
    }
    trace.on_exit("revent = 0x%X", ecb.revent);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

/// Whether the start of an interaction may be read straight into the caller's buffer, where a value is handed over:
/// past the association's set-up, with nothing of an earlier interaction in hand, and all that the data area takes
/// fitting the caller's room. The data moves to the area should the interaction prove not to be a value.
bool reads_in_place(const Ecb& ecb, const ReceiveBuffer& buffer, std::uint32_t caller_room) {
    const long state = ecb.env.ap_state;
    return ecb.revent == 0 && buffer.offset == 0 && buffer.rlen == 0 && caller_room >= buffer.size &&
           state != AP_IDLE && state != AP_WAIT_ASSOC_CNF;
}

/// Reads the start of an interaction into the receive buffer, as much of it as the data area holds; the area is
/// sized for a caller with `caller_room` octets of room at `caller_place`. The start of a value is read there
/// itself when it may be (`reads_in_place`), which spares the copy of its octets out of the area.
int getpci(std::uint32_t caller_room, unsigned char* caller_place, int* pstatus) {
    CallTrace trace("ai_getpci", false);
    Ecb& ecb = *ag_gcb.pecb;
    trace.on_entry("fd = %d", ecb.fd);
    trace.on_entry("revent = 0x%X", ecb.revent);
    trace.on_entry("ap_state = 0x%X", ecb.env.ap_state);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    ReceiveBuffer& buffer = receive_buffer(ecb, caller_room);
    if (reads_in_place(ecb, buffer, caller_room)) buffer.in_place = caller_place;
    // An abort held by the acknowledgement wait continues under its own header.
    if (ecb.revent != 0 && header_in(buffer.header.data()).Type == 0)
        std::memcpy(buffer.header.data(), ecb.rcvhdr, buffer.header.size());
    unsigned char scratch[sizeof ecb.rcvhdr];
    unsigned char* control_area = ecb.revent == 0 ? ecb.rcvhdr : scratch;
    for (std::uint32_t room = buffer.size - buffer.offset; room > 0;) {
        if (control_area == ecb.rcvhdr) std::memset(ecb.rcvhdr, 0, sizeof ecb.rcvhdr);
        strbuf control{static_cast<int>(sizeof ecb.rcvhdr), 0, reinterpret_cast<char*>(control_area)};
        strbuf data{static_cast<int>(room), 0, reinterpret_cast<char*>(buffer.octets() + buffer.offset)};
        const int got = getmsg(&control, &data, pstatus, true);
        if (buffer.in_place) buffer.placed = buffer.offset;
        // Only a value's decoder takes its data from the caller's buffer; a later call may have another one.
        if (got != 0 || ecb.revent != P_DATA_IND) buffer.leave_place();
        if (got != 0) {
            // A read ahead belongs to the interaction that has failed.
            read_ahead().fd = -1;
            if (*pstatus == status::again || *pstatus == status::interrupted) {
                detail("fd = %d: %s; ap_state = 0x%X; event = 0x%X", ecb.fd,
                       *pstatus == status::again ? "AD_AGAIN" : "AD_INTR", ecb.env.ap_state, ecb.revent);
                note(nullptr);
                trace.warn();
            } else {
                detail("fd = %d: ap_state = 0x%X; revent = 0x%X; status = 0x%X", ecb.fd, ecb.env.ap_state, ecb.revent,
                       *pstatus);
                note("ai_getmsg() failed");
            }
            return trace.fail(false);
        }
        if (*pstatus == status::abort_arrived) *pstatus = 0;
        if (control_area == ecb.rcvhdr) ecb.rcvlen = control.len;
        if (ecb.revent == A_ASSOC_IND || ecb.revent == A_ASSOC_CNF || ecb.revent == A_ABORT_IND)
            hold_whole_interaction(ecb, buffer);
        control_area = scratch;
        room = buffer.size - buffer.offset;
        // The last message ends the start only once it is read whole: the rest of a long one, announced and
        // awaited, is read into the room its interaction was given.
        if (!(header_in(buffer.header.data()).Type & type::MSG_MORE) && ecb.intlen <= 0) break;
    }
    ecb.flags |= ecb_flag::got_pci;
    trace.on_exit("got_pci = %d", 1);
    trace.on_exit("revent = 0x%X", ecb.revent);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

/// The state a delivered primitive leaves the endpoint in. A request sent while the primitive was being read may
/// have moved the state since its decoder chose the next one: data and tokens leave the state as it is now, and a
/// release indication meets the endpoint's own release request as a collision (ISO 8650 clause 7.2.3).
long committed_state(unsigned long sptype, const Ecb& ecb) {
    switch (sptype) {
    case P_DATA_IND:
    case P_TOKENGIVE_IND:
    case P_TOKENPLEASE_IND: return ecb.env.ap_state;
    case A_RELEASE_IND: return ecb.env.ap_state == AP_WAIT_RELEASE_CNF ? AP_RELEASE_COLLISION : ecb.rnxap_state;
    default: return ecb.rnxap_state;
    }
}

/// The read loop of ap_rcv: the interaction's start, its decoder, and as much of its user data as `ubuf` holds.
int read_interaction(unsigned long* sptype, ap_cdata_t* cdata, ap_ubuf_t* ubuf, int* flags) {
    Ecb& ecb = *ag_gcb.pecb;
    const std::uint32_t start_len = ubuf->len;
    // An interaction in hand keeps the buffer it was read into; one that an acknowledgement wait held has none yet.
    if (ecb.has(ecb_flag::got_pci) && !ecb.rbuf) ecb.rbuf = new ReceiveBuffer(wanted_room(ecb, 0));
    bool progress = false;
    int result = 0;
    for (;;) {
        auto full = [&] { return ubuf->len >= ubuf->maxlen; };
        if (!ecb.has(ecb_flag::got_pci)) {
            if (getpci(ubuf->maxlen - ubuf->len, ubuf->buf + ubuf->len, &result) != 0) break;
            *sptype = ecb.revent;
            ecb.flags |= ecb_flag::got_pci;
            if (proc_rcv(sptype, cdata, ubuf, flags, &result) != 0 || full() || interaction_done(ecb)) break;
            progress = true;
            continue;
        }
        if (ecb.has(ecb_flag::end_prim) && ecb.rbuf->rlen == 0 && ecb.intlen == 0) {
            *sptype = ecb.revent;
            detail("fd = %d: *sptype = 0x%X, got_pci = %d, end_prim = %d, rlen = %d, intlen = %d", ecb.fd, *sptype, 1,
                   1, 0, 0);
            note("abort/pabort_ind received while waiting for Ack");
            proc_rcv(sptype, cdata, ubuf, flags, &result);
            break;
        }
        ReceiveBuffer& buffer = *ecb.rbuf;
        const std::uint32_t moved = std::min(buffer.rlen, ubuf->maxlen - ubuf->len);
        // What was read in place lies where it is handed over already.
        const unsigned char* from = buffer.octets() + buffer.offset;
        if (from != ubuf->buf + ubuf->len) std::memmove(ubuf->buf + ubuf->len, from, moved);
        ubuf->len += moved;
        buffer.offset += moved;
        buffer.rlen -= moved;
        if (buffer.rlen == 0) buffer.forget_place();
        if (!full() && !ecb.has(ecb_flag::end_prim)) {
            unsigned char scratch[sizeof ecb.rcvhdr];
            strbuf control{static_cast<int>(sizeof scratch), 0, reinterpret_cast<char*>(scratch)};
            strbuf data{static_cast<int>(ubuf->maxlen - ubuf->len), 0, reinterpret_cast<char*>(ubuf->buf + ubuf->len)};
            if (getmsg(&control, &data, &result) == 0 && ecb.has(ecb_flag::got_pci))
                ubuf->len += static_cast<std::uint32_t>(std::max(data.len, 0));
        }
        *sptype = ecb.revent;
        if (result == 0) {
            if (interaction_done(ecb) || full()) break;
            progress = true;
            continue;
        }
        if (result == status::abort_arrived) {
            ubuf->len = start_len;
            progress = false;
            result = 0;
            if (ecb.has(ecb_flag::end_prim)) {
                ecb.flags |= ecb_flag::got_pci;
                proc_rcv(sptype, cdata, ubuf, flags, &result);
                break;
            }
            continue;
        }
        // A call that delivered data returns it, and the rest comes with the next.
        if ((result == status::again || result == status::interrupted) && (progress || ubuf->len > start_len))
            result = 0;
        break;
    }
    // What was read in place and not handed over stays with the endpoint, not in this call's buffer.
    if (ecb.rbuf) ecb.rbuf->leave_place();
    return result;
}

/// `read_interaction`, where memory that runs short for the interaction gives the association up.
int read_interaction_or_fail(unsigned long* sptype, ap_cdata_t* cdata, ap_ubuf_t* ubuf, int* flags) {
    try {
        return read_interaction(sptype, cdata, ubuf, flags);
    } catch (const std::bad_alloc&) {
        Ecb& ecb = *ag_gcb.pecb;
        read_ahead().fd = -1;
        if (ecb.rbuf) ecb.rbuf->forget_place();
        detail("fd = %d: ap_state = 0x%X; revent = 0x%X", ecb.fd, ecb.env.ap_state, ecb.revent);
        note("malloc() failed");
        return status::fatal;
    }
}

}  // namespace

void trace_decoder_arguments(const CallTrace& trace, const void* cdata, const ap_ubuf_t* ubuf) {
    trace.on_entry("fd = %d", ag_gcb.pecb->fd);
    trace.on_entry("cdata = 0x%X", reinterpret_cast<std::uintptr_t>(cdata));
    trace.on_entry("ubuf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf));
    trace.on_entry("ubuf->maxlen = %d", ubuf->maxlen);
    trace.on_entry("ubuf->len = %d", ubuf->len);
    trace.on_entry("ubuf->buf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf->buf));
    trace.on_entry("ap_state = 0x%X", ag_gcb.pecb->env.ap_state);
}

}  // namespace kesta::assoc

using namespace kesta::assoc;

extern "C" KESTA_ASSOC_EXPORT int ap_rcv(int fd, unsigned long* sptype, void* cdata, ap_ubuf_t* ubuf, int* flags) {
    if (flags) *flags = 0;
    CallTrace trace("ap_rcv", true);
    trace.argument("fd = %d", fd);
    trace.argument("sptype = 0x%X", reinterpret_cast<std::uintptr_t>(sptype));
    trace.argument("flags = 0x%X", reinterpret_cast<std::uintptr_t>(flags));
    trace.argument("cdata = 0x%X", reinterpret_cast<std::uintptr_t>(cdata));
    trace.argument("ubuf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf));
    if (ubuf) {
        trace.argument("ubuf->maxlen = %d", ubuf->maxlen);
        trace.argument("ubuf->len = %d", ubuf->len);
        trace.argument("ubuf->buf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf->buf));
    }
    Ecb* found = exchanging_endpoint(fd, nullptr);
    if (!found) return trace.fail();
    Ecb& ecb = *found;
    trace.argument("ap_mstate = 0x%X", ecb.env.ap_mstate);
    trace.argument("ap_state = 0x%X", ecb.env.ap_state);
    if (!sptype || !cdata || !ubuf || !flags) {
        errno = EFAULT;
        ap_errno = EFAULT;
        detail("fd = %d: sptype = 0x%X; cdata = 0x%X; ubuf = 0x%X; flags = 0x%X", fd,
               reinterpret_cast<std::uintptr_t>(sptype), reinterpret_cast<std::uintptr_t>(cdata),
               reinterpret_cast<std::uintptr_t>(ubuf), reinterpret_cast<std::uintptr_t>(flags));
        note("unexpected NULL sptype, cdata, ubuf or flags");
        return trace.fail();
    }
    if (ubuf->len > ubuf->maxlen) {
        ap_errno = library_error(2);
        detail("fd = %d: ubuf->maxlen = %d; ubuf->len = %d", fd, ubuf->maxlen, ubuf->len);
        note("invalid ubuf length fields");
        return trace.fail();
    }
    // A primitive handed over whole: the lines of its results, and 0.
    auto delivered = [&] {
        if (tracing(AP_TRACE_RESULTS)) {
            trace.result("*sptype = 0x%X", *sptype);
            trace.result("*flags = 0x%X", *flags);
            trace.result("ubuf->len = %d", ubuf->len);
            trace.result("ap_mstate = 0x%X", ecb.env.ap_mstate);
            trace.result("ap_state = 0x%X", ecb.env.ap_state);
        }
        return trace.exit(0);
    };
    auto* record = static_cast<ap_cdata_t*>(cdata);
    if (ecb.has(ecb_flag::abort_pending)) {
        pabort_up(sptype, record, ubuf, flags);
        clean_conn();
        return delivered();
    }
    if (ecb.has(ecb_flag::event_pending)) {
        pdtokengive_ind(sptype, record, ubuf, flags);
        return delivered();
    }

    const int result = read_interaction_or_fail(sptype, record, ubuf, flags);
    switch (result) {
    case 0: {
        if (*sptype != P_DATA_IND) set_udata_length(*sptype, record, ubuf->len);
        const bool done = interaction_done(ecb);
        if (*sptype == P_DATA_IND && done && ecb.rcvhdr[kesta::opi::basic_header_size] != 0) {
            ecb.pend_tokens = ecb.rcvhdr[kesta::opi::basic_header_size];
            set_pending(ecb_flag::event_pending);
        }
        if (!done) {
            *flags |= AP_MORE;
            ecb.env.ap_mstate |= receive_more_open;
            return trace.exit(0);
        }
        if (is_abort(*sptype) && system_calls.flush(fd, FLUSHW) != 0) {
            detail("fd = %d: *sptype = 0x%X; ioctl(FLUSHW) < 0; errno = %d", fd, *sptype, errno);
            note(nullptr);
            trace.error();
        }
        *flags &= ~AP_MORE;
        ecb.env.ap_mstate &= ~receive_more_open;
        ecb.env.ap_state = committed_state(*sptype, ecb);
        break;
    }
    case status::again:
        ap_errno = AP_AGAIN;
        detail("fd = %d: *sptype = 0x%X; ap_errno = AP_AGAIN", fd, *sptype);
        note(nullptr);
        trace.warn();
        return trace.fail();
    case status::interrupted:
        ap_errno = EINTR;
        detail("fd = %d: *sptype = 0x%X; ap_errno = EINTR", fd, *sptype);
        note(nullptr);
        trace.warn();
        return trace.fail();
    case status::reg_cancelled:
        ap_errno = AP_BADF;
        detail("fd = %d: revent = 0x%X; ap_state = 0x%X; ap_errno = AP_BADF", fd, ecb.revent, ecb.env.ap_state);
        note("fd closed because of registration cancel");
        close_cancelled(fd);
        return trace.fail();
    default:
        detail("fd = %d: revent = 0x%X; ap_state = 0x%X; status = 0x%X", fd, ecb.revent, ecb.env.ap_state, result);
        note("connection aborted by library");
        trace.error();
        pabort_down();
        pabort_up(sptype, record, ubuf, flags);
        break;
    }
    if (ecb.env.ap_state == AP_IDLE)
        clean_conn();
    else
        init_rvar();
    return delivered();
}
