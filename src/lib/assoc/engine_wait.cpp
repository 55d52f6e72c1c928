/*
 * Waits for the engine's answer to a response on the current endpoint, and measures the parts of a
 * session address. wait_ack takes its endpoint from ag_gcb.pecb, so a lookup or an open must have
 * set that before. An acknowledgement gives 0; an abort is stored in the endpoint's receive fields
 * for a later reader, and it and the other answers give -1 with a status. parse_sad touches no
 * endpoint and works on the octets alone.
 */
#include "lib/assoc/engine_wait.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/octet_reader.h"
#include "lib/assoc/connection.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/system_calls.h"
#include "lib/assoc/trace.h"
#include "lib/assoc/trace_values.h"

namespace kesta::assoc {

namespace {

constexpr std::uint16_t opi_ack = 0x8223;
constexpr std::uint16_t abort_indication = 0x1403;
constexpr std::uint16_t provider_abort_indication = 0x1407;
constexpr std::uint16_t opi_err = 0x8422;
constexpr std::uint16_t registration_capped = 0x8441;  ///< RG_CAP

constexpr std::uint32_t max_session_selector = 16, max_transport_selector = 32, kept_transport_selector = 16;
constexpr std::uint32_t max_nsap = 20, selector_room = 39;

struct Header {
    std::uint16_t type = 0, event = 0, bln1 = 0, bln2 = 0, pi1 = 0, pi2 = 0;
};

// Fields that a short control part does not reach read as 0, so a part of 6 octets fills type,
// event and bln1. An event of 0 then lands in the default case of wait_ack.
Header read_header(const unsigned char* control, int length) {
    OctetReader in({control, static_cast<std::size_t>(std::max(length, 0))});
    Header header;
    header.type = in.u16().value_or(0);
    header.event = in.u16().value_or(0);
    header.bln1 = in.u16().value_or(0);
    header.bln2 = in.u16().value_or(0);
    header.pi1 = in.u16().value_or(0);
    header.pi2 = in.u16().value_or(0);
    return header;
}

int give_up(const CallTrace& trace, int* status) {
    *status = association_dropped;
    ap_errno = AP_HANGUP;
    return trace.fail();
}

}  // namespace

int wait_ack(int* status) {
    CallTrace trace("ai_wait_ack", false);
    Ecb& ecb = *ag_gcb.pecb;
    trace.on_entry("fd = %d", ecb.fd);
    trace.on_entry("sevent = 0x%X", ecb.sevent);
    trace.on_entry("ap_state = 0x%X", ecb.env.ap_state);
    trace.on_entry("*pstatus = 0x%X", *status);
    // A blocking read waits in the host until the answer comes, so a blocking stream reads at once: waiting for
    // the socket first would cost the host's notice and another exchange. A stream that does not block waits for
    // its socket, and so does one that a read finds non-blocking though the library was not told.
    bool waited = false;
    // Records that a wait took place, so that the read loop below treats EAGAIN after it as a
    // failure and does not wait again. The timeout of -1 means no limit, and a signal merely
    // restarts the poll.
    auto wait_readable = [&] {
        waited = true;
        for (;;) {
            pollfd entry{ecb.fd, POLLIN | POLLPRI, 0};
            int ready = system_calls.poll(&entry, 1, -1);
            if (ready == 1) return true;
            if (ready < 0 && errno != EINTR) {
                detail("fd = %d: sevent = 0x%X; poll() = %d; errno = %d", ecb.fd, ecb.sevent, ready, errno);
                note("poll() failed; pabort up & down");
                return false;
            }
        }
    };
    if ((ecb.env.ap_stream_flags & AP_NONBLOCK) && !wait_readable()) return give_up(trace, status);
    // As large as rcvhdr, so an abort that fits here also fits when it is copied to the endpoint.
    unsigned char control[sizeof ecb.rcvhdr] = {};
    strbuf part{static_cast<int>(sizeof control), 0, reinterpret_cast<char*>(control)};
    int got = 0;
    for (;;) {
        int flags = 0;
        part.len = 0;
        // No data buffer is passed, so a data part stays on the stream and shows up as MOREDATA in
        // the result. The length is reset before each try because getmsg writes to it.
        got = system_calls.getmsg(ecb.fd, &part, nullptr, &flags);
        if (got >= 0 || (errno != EINTR && (errno != EAGAIN || waited))) break;
        if (errno == EAGAIN && !wait_readable()) return give_up(trace, status);
    }
    if (got < 0) {
        detail("fd = %d: sevent = 0x%X; getmsg() = %d; errno = %d", ecb.fd, ecb.sevent, got, errno);
        note("getmsg() failed; pabort up & down");
        return give_up(trace, status);
    }
    // MORECTL means that the control part is longer than the buffer, and a length of 0 or -1 that
    // there is none; neither can be read as a primitive header.
    if ((got & MORECTL) || part.len <= 0) {
        detail("fd = %d: sevent = 0x%X; getmsg() = 0x%X; ctlbuf.len = %d", ecb.fd, ecb.sevent, got, part.len);
        note("unexpected ctl part from getmsg(); pabort up & down");
        return give_up(trace, status);
    }
    Header header = read_header(control, part.len);
    trace.on_exit("Event = 0x%X", header.event);
    switch (header.event) {
    case opi_ack: trace.on_exit("*pstatus = 0x%X", *status); return trace.exit(0);
    case abort_indication:
    case provider_abort_indication: {
        init_rvar();
        // Clears what a longer, earlier primitive may have left behind the octets copied next.
        std::memset(ecb.rcvhdr, 0, sizeof ecb.rcvhdr);
        std::memcpy(ecb.rcvhdr, control, static_cast<std::size_t>(part.len));
        ecb.rcvlen = part.len;
        bool peer = header.event == abort_indication;
        ecb.revent = peer ? A_ABORT_IND : A_PABORT_IND;
        // With data still on the stream, intlen gets the sum of both length fields as the amount
        // to come. Without it the primitive is complete, and the flags say so at once.
        if (got & MOREDATA)
            ecb.intlen = header.bln1 + header.bln2;
        else
            ecb.flags |= ecb_flag::got_pci | ecb_flag::end_prim;
        *status = abort_held;
        detail("fd = %d: getmsg() = 0x%X; sevent = 0x%X; revent = %s; intlen = %d", ecb.fd, got, ecb.sevent,
               peer ? "A_ABORT_IND" : "A_PABORT_IND", header.bln1 + header.bln2);
        break;
    }
    case opi_err:
        *status = association_dropped;
        detail("fd = %d: sevent = 0x%X; Event = OPI_ERR; Errcode = 0x%X", ecb.fd, ecb.sevent, header.pi1);
        break;
    case registration_capped:
        *status = registration_cancelled;
        detail("fd = %d: sevent = 0x%X; Event = RG_CAP; Errcode = 0x%X", ecb.fd, ecb.sevent, header.pi1);
        break;
    default:
        *status = association_dropped;
        detail("fd = %d: sevent = 0x%X; Event = 0x%X; Errcode = 0x%X", ecb.fd, ecb.sevent, header.event, header.pi1);
        break;
    }
    trace.on_exit("*pstatus = 0x%X", *status);
    if (tracing(AP_TRACE_INTERNAL)) {
        std::fputs("primitive header and parms area\n", ap_trace_fp);
        print_primitive_header(control);
    }
    return trace.fail(false);
}

// The address is three runs, each led by its length octet: session selector, transport selector,
// network address. The octets 2 a b 1 c 3 x y z have sadlen 9 and give slen 2, tlen 1, nlen 3 and
// otlen 0. An empty address succeeds with all lengths 0, and a refused one leaves them 0 as well.
int parse_sad(const unsigned char* psad, std::uint32_t sadlen, SessionAddressLengths* lengths) {
    CallTrace trace("ai_parse_sad", false);
    trace.on_entry("psad = 0x%X", reinterpret_cast<std::uintptr_t>(psad));
    trace.on_entry("sadlen = %d", sadlen);
    trace.on_entry("slen = 0x%X", reinterpret_cast<std::uintptr_t>(&lengths->slen));
    trace.on_entry("tlen = 0x%X", reinterpret_cast<std::uintptr_t>(&lengths->tlen));
    trace.on_entry("nlen = 0x%X", reinterpret_cast<std::uintptr_t>(&lengths->nlen));
    trace.on_entry("otlen = 0x%X", reinterpret_cast<std::uintptr_t>(&lengths->otlen));
    *lengths = {};
    if (sadlen == 0) return trace.exit(0);
    std::uint32_t slen = psad[0];
    // An index is compared with sadlen before it is used, so a truncated address reads as zeros
    // here and is refused below.
    std::uint32_t c = slen + 1 < sadlen ? psad[slen + 1] : 0;
    std::uint32_t nlen = slen + c + 2 < sadlen ? psad[slen + c + 2] : 0;
    bool inside = slen + c + 2 < sadlen;
    // The kept part of the transport selector is bounded by 16 and by what the other two parts
    // leave of 39. With slen 16, nlen 20 and a selector of 8 octets, room is 3, so tlen is 3 and
    // otlen 5. The comparison keeps the unsigned subtraction from wrapping.
    std::uint32_t room = selector_room >= slen + nlen ? selector_room - slen - nlen : 0;
    std::uint32_t tlen = std::min({c, kept_transport_selector, room});
    std::uint32_t otlen = c - tlen;
    // The 3 in the last test counts the three length octets. Octets left over after the network
    // address are accepted.
    if (!inside || slen > max_session_selector || tlen > kept_transport_selector || nlen > max_nsap ||
        c > max_transport_selector || slen + c + nlen + 3 > sadlen) {
        detail("sadlen = %d; slen = %d; tlen = %d; otlen = %d; nlen = %d\n", sadlen, slen, tlen, otlen, nlen);
        note("invalid Session address");
        return trace.fail(false);
    }
    *lengths = {slen, tlen, nlen, otlen};
    trace.on_exit("*slen = %d", slen);
    trace.on_exit("*tlen = %d", tlen);
    trace.on_exit("*nlen = %d", nlen);
    trace.on_exit("*otlen = %d", otlen);
    return trace.exit(0);
}

}  // namespace kesta::assoc
