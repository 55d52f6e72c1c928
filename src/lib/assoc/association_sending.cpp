// The A-ASSOCIATE request and response: a first message that carries the connect or refusal block, then one
// segment a parameter present, the user data possibly over several calls; the segments of one call go to the host
// in one exchange. A call that stops is resumed at the segment it stopped at.
#include <array>
#include <cstring>
#include <iterator>
#include <span>

#include "lib/assoc/connect_blocks.h"
#include "lib/assoc/converters.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/engine_wait.h"
#include "lib/assoc/primitives.h"
#include "lib/assoc/trace.h"
#include "messages/opi_header.h"

namespace kesta::assoc {

namespace {

namespace type = opi::message_type;

constexpr std::uint16_t request_event = 0x2100, accept_event = 0x2201, refuse_event = 0x2804;
/// The step of the user data, the last of the first data part.
constexpr int user_data_step = 3;

/// One segment of the primitive: its bit, and the attribute it carries (none for the user data).
struct SegmentStep {
    std::uint8_t Ecb::*map;
    std::uint8_t bit;
    unsigned long attribute;
    CodedValue ApEnvironment::*value;
};

constexpr SegmentStep request_steps[] = {
    {&Ecb::sbm1, segment_bit::context_list, AP_PCDL, &ApEnvironment::pcdl},
    {&Ecb::sbm1, segment_bit::connection_id, AP_CLG_CONN_ID, &ApEnvironment::clg_conn_id},
    {&Ecb::sbm1, segment_bit::user_data, 0, nullptr},
    {&Ecb::sbm2, segment_bit::context_name, AP_CNTX_NAME, &ApEnvironment::cntx_name},
    {&Ecb::sbm2, segment_bit::own_title, AP_CLG_APT, &ApEnvironment::clg_apt},
    {&Ecb::sbm2, segment_bit::own_qualifier, AP_CLG_AEQ, &ApEnvironment::clg_aeq},
    {&Ecb::sbm2, segment_bit::called_title, AP_CLD_APT, &ApEnvironment::cld_apt},
    {&Ecb::sbm2, segment_bit::called_qualifier, AP_CLD_AEQ, &ApEnvironment::cld_aeq},
};

constexpr SegmentStep response_steps[] = {
    {&Ecb::sbm1, segment_bit::context_list, AP_PCDRL, &ApEnvironment::pcdrl},
    {&Ecb::sbm1, segment_bit::connection_id, AP_CLG_CONN_ID, &ApEnvironment::clg_conn_id},
    {&Ecb::sbm1, segment_bit::user_data, 0, nullptr},
    {&Ecb::sbm2, segment_bit::context_name, AP_CNTX_NAME, &ApEnvironment::cntx_name},
    {&Ecb::sbm2, segment_bit::own_title, AP_RSP_APT, &ApEnvironment::rsp_apt},
    {&Ecb::sbm2, segment_bit::own_qualifier, AP_RSP_AEQ, &ApEnvironment::rsp_aeq},
};

/// The segment bits of the parameters present; a value of no octets is not sent.
void compute_segment_bits(Ecb& ecb, std::span<const SegmentStep> steps, const ap_ubuf_t* ubuf) {
    ecb.sbm1 = ecb.sbm2 = 0;
    for (const SegmentStep& step : steps) {
        const bool present =
            step.value ? ecb.env.has(step.attribute) && (ecb.env.*step.value).len > 0 : has_user_data(ubuf);
        if (present) ecb.*step.map |= step.bit;
    }
}

bool segments_after(const Ecb& ecb, std::span<const SegmentStep> steps, std::size_t index) {
    for (std::size_t i = index + 1; i < steps.size(); ++i)
        if (ecb.*steps[i].map & steps[i].bit) return true;
    return false;
}

/// The first message of the primitive and its control part: header, then the block once step 0 has built it.
struct FirstMessage {
    unsigned char control[140] = {};
    strbuf part{sizeof control, static_cast<int>(opi::basic_header_size), reinterpret_cast<char*>(control)};

    opi::MessageHeader& header() { return *reinterpret_cast<opi::MessageHeader*>(control); }
    unsigned char* block() { return control + opi::basic_header_size; }
    bool block_pending() { return header().Type & type::MSG_EVENT; }
};

/// Where the putting of the segments stands: the step, the first message's type bits and control length, whether
/// a segmented send is under way (`snd_cont`) and whether the second data part has begun (`udata_begun`).
struct SegmentCursor {
    std::size_t index = 0;
    std::uint16_t type = 0;
    int control_length = 0;
    bool continued = false;
    bool second_part = false;
};

/// The cursor at the step in the endpoint's `sstate` (steps count from 1; 0 is the block's own).
SegmentCursor resume_segments(const Ecb& ecb, FirstMessage& first) {
    return {static_cast<std::size_t>(ecb.sstate > 0 ? ecb.sstate - 1 : 0), first.header().Type, first.part.len,
            ecb.has(ecb_flag::snd_cont), ecb.has(ecb_flag::udata_begun)};
}

/// Moves the cursor to the next step whose parameter is present; absent user data passed over begins the second
/// data part. False when no step is left.
bool find_segment(const Ecb& ecb, std::span<const SegmentStep> steps, SegmentCursor& cursor) {
    for (; cursor.index < steps.size(); ++cursor.index) {
        const SegmentStep& step = steps[cursor.index];
        if (ecb.*step.map & step.bit) return true;
        if (step.value == nullptr) cursor.second_part = true;
    }
    return false;
}

/// The type bits of the segment at the cursor; `continues` when it is user data that a later call goes on with.
std::uint16_t segment_type(const Ecb& ecb, std::span<const SegmentStep> steps, const SegmentCursor& cursor,
                           bool continues) {
    std::uint16_t bits = cursor.type;
    if (cursor.continued) bits |= type::MSG_FRAG;
    if (cursor.second_part) bits |= type::MSG_BUF2;
    if (continues || segments_after(ecb, steps, cursor.index))
        bits |= type::MSG_MORE;
    else
        bits &= ~type::MSG_MORE;
    return bits;
}

/// The cursor past a segment of `bits` that went whole: the block and the first message's marks stay behind.
void pass_segment(SegmentCursor& cursor, bool user_data, std::uint16_t bits) {
    cursor.continued = false;
    cursor.type =
        static_cast<std::uint16_t>(bits & ~(type::MSG_EVENT | type::MSG_ACK | type::MSG_FRAG | type::MSG_BUF2));
    cursor.control_length = static_cast<int>(opi::basic_header_size);
    const int step_number = static_cast<int>(cursor.index) + 1;
    if (user_data)
        cursor.second_part = true;
    else if (step_number > user_data_step)
        cursor.second_part = false;
    ++cursor.index;
}

/// The data part of the segment of `step`: the user data, or the parameter's coded value.
strbuf segment_data(const Ecb& ecb, const SegmentStep& step, const ap_ubuf_t* ubuf) {
    if (step.value == nullptr) return {0, static_cast<int>(ubuf->len), reinterpret_cast<char*>(ubuf->buf)};
    const CodedValue& stored = ecb.env.*step.value;
    return {0, static_cast<int>(stored.len), reinterpret_cast<char*>(stored.buf)};
}

/// The messages that `send_segments` is about to put, built as it builds them, for them to go to the host in one
/// exchange: up to the user data a later call goes on with, or to user data that is missing, where it stops.
class PlannedSegments {
public:
    PlannedSegments(const Ecb& ecb, std::span<const SegmentStep> steps, FirstMessage& first, const ap_ubuf_t* ubuf,
                    int flags) {
        for (SegmentCursor cursor = resume_segments(ecb, first); find_segment(ecb, steps, cursor);) {
            const SegmentStep& step = steps[cursor.index];
            const bool user_data = step.value == nullptr;
            if (user_data && !has_user_data(ubuf)) break;
            const bool continues = user_data && (flags & AP_MORE);
            const std::uint16_t bits = segment_type(ecb, steps, cursor, continues);
            auto& control = controls_[count_];
            std::memcpy(control.data(), first.control, static_cast<std::size_t>(cursor.control_length));
            reinterpret_cast<opi::MessageHeader*>(control.data())->Type = bits;
            parts_[count_] = {cursor.control_length, cursor.control_length, reinterpret_cast<char*>(control.data())};
            data_[count_] = segment_data(ecb, step, ubuf);
            puts_[count_] = {&parts_[count_], &data_[count_]};
            ++count_;
            if (continues) break;
            pass_segment(cursor, user_data, bits);
        }
    }

    std::span<const PendingPut> puts() const { return std::span{puts_}.first(count_); }

private:
    /// A primitive has at most this many segments: one for each step of the request.
    static constexpr std::size_t most = std::size(request_steps);
    static_assert(std::size(response_steps) <= most);

    std::array<std::array<unsigned char, sizeof FirstMessage::control>, most> controls_;
    std::array<strbuf, most> parts_;
    std::array<strbuf, most> data_;
    std::array<PendingPut, most> puts_;
    std::size_t count_ = 0;
};

/// Puts the segments from the step in the endpoint's `sstate` on, all of them in one exchange with the host; 0
/// when all went or the user data continues with AP_MORE.
int send_segments(std::span<const SegmentStep> steps, FirstMessage& first, ap_ubuf_t* ubuf, int flags, int* pstatus,
                  const char* sytype) {
    Ecb& ecb = *ag_gcb.pecb;
    opi::MessageHeader& header = first.header();
    const PlannedSegments planned{ecb, steps, first, ubuf, flags};
    PutAhead ahead{planned.puts()};
    SegmentCursor cursor = resume_segments(ecb, first);
    while (find_segment(ecb, steps, cursor)) {
        const SegmentStep& step = steps[cursor.index];
        const bool user_data = step.value == nullptr;
        if (cursor.second_part) ecb.flags |= ecb_flag::udata_begun;
        if (user_data && !has_user_data(ubuf)) {
            *pstatus = status::fatal;
            detail("fd = %d: ap_state = 0x%X; flags = 0x%X", ecb.fd, ecb.env.ap_state, flags);
            note("missing user data; ubuf = NULL or ubuf->len = 0");
            return -1;
        }
        const bool continues = user_data && (flags & AP_MORE);
        header.Type = segment_type(ecb, steps, cursor, continues);
        strbuf data = segment_data(ecb, step, ubuf);
        if (putmsg(&first.part, &data, pstatus) != 0) {
            // Until the block has gone, the next call starts over with it.
            if (!first.block_pending()) ecb.sstate = static_cast<int>(cursor.index) + 1;
            if (*pstatus != status::again && *pstatus != status::interrupted) detail("ai_putmsg() failed");
            return -1;
        }
        if (user_data) dump_user_data(sytype, ubuf->buf, ubuf->len, AP_TRACE_ARGS);
        if (continues) {
            ecb.sstate = user_data_step;
            return 0;
        }
        ecb.flags &= ~ecb_flag::snd_cont;
        ecb.*step.map = static_cast<std::uint8_t>(ecb.*step.map & ~step.bit);
        pass_segment(cursor, user_data, header.Type);
        header.Type = cursor.type;
        first.part.len = cursor.control_length;
        ecb.sstate = static_cast<int>(cursor.index) + 1;
        if (!cursor.second_part) ecb.flags &= ~ecb_flag::udata_begun;
    }
    if (cursor.second_part) ecb.flags |= ecb_flag::udata_begun;
    ecb.sstate = 0;
    return 0;
}

/// The first message's header bits, and the segment bits of what the call carries.
void start_primitive(Ecb& ecb, FirstMessage& first, std::span<const SegmentStep> steps, const ap_ubuf_t* ubuf,
                     const CallTrace& trace) {
    first.header().Type = static_cast<std::uint16_t>(first.header().Type | type::MSG_EVENT);
    compute_segment_bits(ecb, steps, ubuf);
    trace.on_entry("sbm1 = 0x%X", ecb.sbm1);
    trace.on_entry("sbm2 = 0x%X", ecb.sbm2);
    ecb.flags &= ~(ecb_flag::snd_cont | ecb_flag::udata_begun);
}

int block_failed(const CallTrace& trace, const char* builder, int* pstatus) {
    Ecb& ecb = *ag_gcb.pecb;
    *pstatus = status::fatal;
    detail("fd = %d: ap_state = 0x%X", ecb.fd, ecb.env.ap_state);
    note(builder);
    return trace.fail(false);
}

}  // namespace

int a_assoc_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    CallTrace trace("a_assoc_req", false);
    Ecb& ecb = *ag_gcb.pecb;
    ApEnvironment& env = ecb.env;
    const auto* parameters = static_cast<const ap_cdata_t*>(cdata);
    trace_sender_arguments(trace, cdata, ubuf, flags);
    if (parameters) {
        trace.on_entry("assoc_req.tokens = 0x%X", parameters->assoc_req.tokens);
        trace.on_entry("assoc_req.udata_length = %d", parameters->assoc_req.udata_length);
    }
    trace_sender_state(trace, ubuf, pstatus);
    if (env.ap_state != AP_IDLE) {
        refuse_in_state(pstatus);
        return trace.fail(false);
    }
    if (!(env.ap_role_allowed & AP_INITIATOR)) {
        *pstatus = status::user_error;
        ap_errno = library_error(0x1e);
        detail("fd = %d: ap_state = 0x%X; ap_role_allowed = 0x%X", ecb.fd, env.ap_state, env.ap_role_allowed);
        note("not an Initiator");
        return trace.fail(false);
    }
    if ((flags & AP_MORE) && !has_user_data(ubuf)) {
        refuse_more_without_data(flags, pstatus);
        return trace.fail(false);
    }

    FirstMessage first;
    first.header().Type = type::MSG_OSIPI | type::MSG_MORE;
    first.header().Event = request_event;
    if (ecb.sstate == 0) {
        struct Mandatory {
            unsigned long attribute;
            const char* unset;
        };
        static constexpr Mandatory mandatory[] = {
            {AP_BIND_PADDR, "AP_BIND_PADDR not set"}, {AP_CNTX_NAME, "AP_CNTX_NAME not set"},
            {AP_LCL_PADDR, "AP_LCL_PADDR not set"},   {AP_REM_PADDR, "AP_REM_PADDR not set"},
            {AP_LIB_SEL, "AP_LIB_SEL not set"},
        };
        for (const Mandatory& attribute : mandatory)
            if (!env.has(attribute.attribute)) {
                *pstatus = status::user_error;
                ap_errno = library_error(0x1d);
                detail("fd = %d: %s", ecb.fd, attribute.unset);
                return trace.fail(false);
            }
        if (!parameters) {
            refuse_null_cdata(pstatus);
            return trace.fail(false);
        }
        start_primitive(ecb, first, request_steps, ubuf, trace);
        first.part.len = static_cast<int>(opi::basic_header_size + sizeof(ConnectBlock));
        ConnectBlock block;
        if (build_pcon(parameters, block) != 0) return block_failed(trace, "ai_build_pconT() failed", pstatus);
        std::memcpy(first.block(), &block, sizeof block);
    }
    if (send_segments(request_steps, first, ubuf, flags, pstatus, "A_ASSOC_REQ") != 0) return trace.fail(false);
    if (ecb.sstate == 0) {
        release(env.pcdrl);
        env.unmark(AP_PCDRL);
        env.ap_role_current = AP_INITIATOR;
        env.mark(AP_ROLE_CURRENT);
        ecb.snxap_state = AP_WAIT_ASSOC_CNF;
    }
    trace.on_exit("setflags.pcdrl = %d", env.has(AP_PCDRL) ? 1 : 0);
    trace.on_exit("snxap_state = 0x%X", ecb.snxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

int a_assoc_rsp(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    CallTrace trace("a_assoc_rsp", false);
    Ecb& ecb = *ag_gcb.pecb;
    const auto* parameters = static_cast<const ap_cdata_t*>(cdata);
    trace_sender_arguments(trace, cdata, ubuf, flags);
    if (parameters) {
        trace.on_entry("assoc_rsp.res = 0x%X", parameters->assoc_rsp.res);
        trace.on_entry("assoc_rsp.diag = 0x%X", parameters->assoc_rsp.diag);
        trace.on_entry("assoc_rsp.tokens = 0x%X", parameters->assoc_rsp.tokens);
        trace.on_entry("assoc_rsp.udata_length = %d", parameters->assoc_rsp.udata_length);
    }
    trace_sender_state(trace, ubuf, pstatus);
    if (refuse_request(ecb.env.ap_state == AP_WAIT_ASSOC_RSP, ubuf, flags, cdata, true, pstatus))
        return trace.fail(false);

    const bool accepts = parameters->assoc_rsp.res == 0;
    FirstMessage first;
    first.header().Type = type::MSG_OSIPI | type::MSG_MORE;
    first.header().Event = accepts ? accept_event : refuse_event;
    if (ecb.sstate == 0) {
        start_primitive(ecb, first, response_steps, ubuf, trace);
        if (accepts) {
            first.part.len = static_cast<int>(opi::basic_header_size + sizeof(ConnectBlock));
            ConnectBlock block;
            if (build_pcon(parameters, block) != 0) return block_failed(trace, "ai_build_pconT() failed", pstatus);
            std::memcpy(first.block(), &block, sizeof block);
        } else {
            first.part.len = static_cast<int>(opi::basic_header_size + sizeof(RefusalBlock));
            first.header().Type = static_cast<std::uint16_t>(first.header().Type | type::MSG_ACK);
            RefusalBlock block;
            if (build_pref(parameters, block) != 0) return block_failed(trace, "ai_build_prefT() failed", pstatus);
            std::memcpy(first.block(), &block, sizeof block);
        }
        if (ecb.sbm1 == 0 && ecb.sbm2 == 0) {
            // Nothing but the block: one message of its own, without the more bit.
            first.header().Type = static_cast<std::uint16_t>(first.header().Type & ~type::MSG_MORE);
            if (putmsg(&first.part, nullptr, pstatus) != 0) {
                if (*pstatus != status::again && *pstatus != status::interrupted) detail("ai_putmsg() failed");
                return trace.fail(false);
            }
            ecb.flags &= ~ecb_flag::snd_cont;
        }
    }
    if (send_segments(response_steps, first, ubuf, flags, pstatus, "A_ASSOC_RSP") != 0) return trace.fail(false);
    if (ecb.sstate == 0) {
        if (accepts) {
            ecb.snxap_state = AP_DATA_TRANSFER;
        } else {
            if (wait_ack(pstatus) != 0) {
                detail("ai_wait_ack() failed");
                return trace.fail(false);
            }
            ecb.snxap_state = AP_IDLE;
        }
    }
    trace.on_exit("snxap_state = 0x%X", ecb.snxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

}  // namespace kesta::assoc
