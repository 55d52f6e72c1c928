// P-DATA: normal user data of an established association, sent in messages of at most 8192 octets that carry the
// marks of the data unit, and handed over from the receive buffer when it arrives.
#include <algorithm>
#include <cstring>
#include <span>

#include "lib/assoc/endpoint.h"
#include "lib/assoc/few_or_many.h"
#include "lib/assoc/primitives.h"
#include "lib/assoc/trace.h"
#include "messages/opi_header.h"

namespace kesta::assoc {

namespace {

namespace type = opi::message_type;

constexpr std::uint16_t data_request_event = 0x2202;
constexpr std::uint32_t message_room = 8192;
/// The blocks of a value whose lists need no room of the heap.
constexpr std::size_t few_blocks = 4;
constexpr std::size_t request_control_size = 14;
/// `Pi1`: the message begins, or ends, the data unit (ISO 8823 P-DATA maps onto one session data unit).
constexpr std::uint16_t unit_begins = 0x10;
constexpr std::uint16_t unit_ends = 0x20;
/// The tokens that may be given with data: data, synchronize-minor, major/activity, release (ISO 8327).
constexpr long given_tokens = 0x01 | 0x04 | 0x10 | 0x40;
/// `sstate` while a data unit is under way.
constexpr int unit_under_way = 3;

}  // namespace

int p_data_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    CallTrace trace("p_data_req", false);
    Ecb& ecb = *ag_gcb.pecb;
    trace_sender_arguments(trace, cdata, ubuf, flags);
    trace_sender_state(trace, ubuf, pstatus);
    if (ecb.env.ap_state != AP_DATA_TRANSFER && ecb.env.ap_state != AP_WAIT_RELEASE_RSP) {
        refuse_in_state(pstatus);
        return trace.fail(false);
    }
    if (!ubuf || ubuf->len == 0) {
        *pstatus = status::user_error;
        ap_errno = library_error(2);
        detail("fd = %d: ap_state = 0x%X; flags = 0x%X", ecb.fd, ecb.env.ap_state, flags);
        note("missing user data; ubuf = NULL or ubuf->len = 0");
        return trace.fail(false);
    }

    unsigned char control[request_control_size] = {};
    auto& header = *reinterpret_cast<opi::MessageHeader*>(control);
    header.Type = static_cast<std::uint16_t>(type::MSG_OSIPI | type::MSG_EVENT | type::MSG_BUF2);
    header.Event = data_request_event;
    if (cdata) {
        long tokens = *static_cast<const long*>(cdata) & given_tokens;
        control[opi::basic_header_size] = static_cast<unsigned char>(tokens);
        ecb.env.ap_tokens_owned &= ~tokens;
        ecb.env.mark(AP_TOKENS_OWNED);
    }
    std::uint16_t marks = 0;
    if (ecb.sstate == 0) {
        ecb.pdoff = 0;
        marks = unit_begins;
        ecb.flags &= ~ecb_flag::snd_cont;
    }
    const auto sent = static_cast<std::uint32_t>(ecb.pdoff);
    if (ubuf->len < sent) {
        // A repeated call must carry the data of the first; a shorter buffer would send what lies beyond it.
        *pstatus = status::user_error;
        ap_errno = library_error(2);
        detail("fd = %d: ap_state = 0x%X; ubuf->len = %d; sent = %d", ecb.fd, ecb.env.ap_state, ubuf->len, sent);
        note("ubuf->len below the octets already sent");
        return trace.fail(false);
    }
    // The value goes down in blocks of at most `message_room` octets, each a message under a header of its own
    // that carries the marks of its place in the data unit; all of them in one exchange with the host.
    struct Block {
        unsigned char control[request_control_size];
        strbuf control_part;
        strbuf data_part;
    };
    // Counted in the width of a size: a value near 4 GiB would wrap 32 bits with the rounding.
    const std::size_t count = (std::size_t{ubuf->len - sent} + message_room - 1) / message_room;
    const FewOrMany<Block, few_blocks> block_list{count};
    const FewOrMany<PendingPut, few_blocks> put_list{count};
    const std::span<Block> blocks = block_list.elements();
    const std::span<PendingPut> puts = put_list.elements();
    std::size_t made = 0;
    for (std::uint32_t offset = sent, remaining = ubuf->len - sent; remaining > 0;) {
        const std::uint32_t piece = std::min(remaining, message_room);
        if (!(flags & AP_MORE) && piece == remaining) marks |= unit_ends;
        header.Pi1 = marks;
        Block& block = blocks[made++];
        std::memcpy(block.control, control, sizeof control);
        block.data_part = {static_cast<int>(piece), static_cast<int>(piece),
                           reinterpret_cast<char*>(ubuf->buf) + offset};
        marks &= static_cast<std::uint16_t>(~unit_begins);
        remaining -= piece;
        offset += piece;
    }
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        Block& block = blocks[k];
        block.control_part = {static_cast<int>(sizeof block.control), static_cast<int>(sizeof block.control),
                              reinterpret_cast<char*>(block.control)};
        puts[k] = {&block.control_part, &block.data_part};
    }
    PutAhead ahead{puts};
    for (Block& block : blocks) {
        if (putmsg(&block.control_part, &block.data_part, pstatus) != 0) {
            if (*pstatus != status::again && *pstatus != status::interrupted) detail("ai_putmsg() failed");
            return trace.fail(false);
        }
        ecb.flags &= ~ecb_flag::snd_cont;
        ecb.sstate = unit_under_way;
        ecb.pdoff += block.data_part.len;
    }
    ecb.pdoff = 0;
    if (!(flags & AP_MORE)) ecb.sstate = 0;
    dump_user_data("P_DATA_REQ", ubuf->buf, ubuf->len, AP_TRACE_ARGS);
    ecb.snxap_state = ecb.env.ap_state;
    trace.on_exit("snxap_state = 0x%X", ecb.snxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

void deliver_first_segment(ap_ubuf_t* ubuf, const char* sytype) {
    Ecb& ecb = *ag_gcb.pecb;
    ReceiveBuffer& buffer = *ecb.rbuf;
    if (buffer.rlen > 0) {
        ReceiveBuffer::Segment& first = buffer.segments.front();
        std::uint32_t count = std::min(ubuf->maxlen - ubuf->len, first.length);
        // A value read in place lies where it is handed over already.
        if (buffer.octets() != ubuf->buf + ubuf->len) std::memmove(ubuf->buf + ubuf->len, buffer.octets(), count);
        dump_user_data(sytype, ubuf->buf + ubuf->len, count, AP_TRACE_RESULTS);
        ubuf->len += count;
        buffer.rlen -= count;
        first.length -= count;
        buffer.offset = count;
        if (buffer.rlen == 0) buffer.forget_place();
    }
    if (ecb.has(ecb_flag::end_prim) && buffer.rlen == 0) ecb.revent = 0;
}

int p_data_ind(void* cdata, ap_ubuf_t* ubuf, int, int* pstatus) {
    CallTrace trace("p_data_ind", false);
    Ecb& ecb = *ag_gcb.pecb;
    trace_decoder_arguments(trace, cdata, ubuf);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    if (ecb.env.ap_state != AP_DATA_TRANSFER && ecb.env.ap_state != AP_WAIT_RELEASE_CNF) {
        *pstatus = status::fatal;
        detail("fd = %d: ap_state = 0x%X", ecb.fd, ecb.env.ap_state);
        note("unexpected primitive under this state");
        return trace.fail(false);
    }
    deliver_first_segment(ubuf, "P_DATA_IND");
    ecb.rnxap_state = ecb.env.ap_state;
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

}  // namespace kesta::assoc
