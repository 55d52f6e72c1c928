// The A-ASSOCIATE indication and confirmation: the block and the segments that followed it go into the caller's
// parameters, the user buffer and the endpoint's environment.
#include <algorithm>
#include <cstdlib>
#include <cstring>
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

// a_assoc_cnf compares the header's Event with this value alone; a primitive with any other event
// is read as a refusal.
constexpr std::uint16_t accepted_event = 0x1201;
// Three disjoint masks over the one octet session_options; bit 0x20 falls in none of them. An
// octet of 0x4a splits into version 0x40, functional units 0x02 and quality 0x08.
constexpr std::uint8_t version_bits = 0xc0, fu0_bits = 0x07, quality_bits = 0x18;
/// The calling session address occupies this much of its field upward.
constexpr std::uint32_t calling_address_field = 42;
// The limit leaves out the length octet in front of the selector, so the selector takes at most 9
// of the 80 octets in address_room and leaves at least 71 for the session address.
constexpr std::size_t max_p_selector_octets = 8;
constexpr std::size_t address_room = 80;

/// Result sources of an A-ASSOCIATE confirmation (ISO 8649 clause 9.1.2.8, and the layers below it).
constexpr long acse_user = AP_ACSE_SERV_USER, acse_provider = AP_ACSE_SERV_PROV, presentation = AP_PRES_SERV_PROV,
               session = AP_SESS_SERV_PROV;

/// One segment that may follow the block: its bit, and the attribute it goes into (none for the user data);
/// `forget` clears an attribute that a previous caller left when this caller sends none.
struct ReceivedSegment {
    // The bit is looked up in this map, rbm1 or rbm2, so the same bit value can stand for
    // different segments in the two maps.
    std::uint8_t Ecb::*map;
    std::uint8_t bit;
    unsigned long attribute;
    CodedValue ApEnvironment::*value;
    bool forget = false;
};

// The order of the rows is the order of the segments in the receive buffer, since take_segments
// pairs them by position. With only the context_list and context_name bits set, segments[0] goes
// to AP_PCDL and segments[1] to AP_CNTX_NAME; swapping rows would put values into the wrong
// attributes.
constexpr ReceivedSegment indication_segments[] = {
    {&Ecb::rbm1, segment_bit::context_list, AP_PCDL, &ApEnvironment::pcdl},
    {&Ecb::rbm1, segment_bit::connection_id, AP_CLG_CONN_ID, &ApEnvironment::clg_conn_id, true},
    {&Ecb::rbm1, segment_bit::user_data, 0, nullptr},
    {&Ecb::rbm2, segment_bit::context_name, AP_CNTX_NAME, &ApEnvironment::cntx_name},
    {&Ecb::rbm2, segment_bit::own_title, AP_CLG_APT, &ApEnvironment::clg_apt, true},
    {&Ecb::rbm2, segment_bit::own_qualifier, AP_CLG_AEQ, &ApEnvironment::clg_aeq, true},
    {&Ecb::rbm2, segment_bit::called_title, AP_CLD_APT, &ApEnvironment::cld_apt},
    {&Ecb::rbm2, segment_bit::called_qualifier, AP_CLD_AEQ, &ApEnvironment::cld_aeq},
};

// The bits for the sender's own title and qualifier mean the responder here, hence the AP_RSP
// attributes. No row sets `forget`, so an attribute whose segment is absent keeps the value it
// had.
constexpr ReceivedSegment confirmation_segments[] = {
    {&Ecb::rbm1, segment_bit::context_list, AP_PCDRL, &ApEnvironment::pcdrl},
    {&Ecb::rbm1, segment_bit::connection_id, AP_CLG_CONN_ID, &ApEnvironment::clg_conn_id},
    {&Ecb::rbm1, segment_bit::user_data, 0, nullptr},
    {&Ecb::rbm2, segment_bit::context_name, AP_CNTX_NAME, &ApEnvironment::cntx_name},
    {&Ecb::rbm2, segment_bit::own_title, AP_RSP_APT, &ApEnvironment::rsp_apt},
    {&Ecb::rbm2, segment_bit::own_qualifier, AP_RSP_AEQ, &ApEnvironment::rsp_aeq},
};

// Sets the status and closes the trace in one step, so a caller that sees a non-zero result from a
// helper just returns -1 and does not trace the failure again.
int fatal(const CallTrace& trace, int* pstatus) {
    *pstatus = status::fatal;
    return trace.fail(false);
}

// A view into the receive header buffer, not a copy: it holds only as long as rcvhdr keeps this
// primitive. The caller must already know that the message carries a connect block and not a
// refusal, as both start at the same place.
const ConnectBlock& connect_block(const Ecb& ecb) {
    return *reinterpret_cast<const ConnectBlock*>(ecb.rcvhdr + opi::basic_header_size);
}

const RefusalBlock& refusal_block(const Ecb& ecb) {
    return *reinterpret_cast<const RefusalBlock*>(ecb.rcvhdr + opi::basic_header_size);
}

/// The session parameters and token sets the block carries; the token octet, sign-extended, for the caller.
/// The responder owns a token whose field says responder's side; the initiator owns every other available one.
long take_session_parameters(Ecb& ecb, bool responder) {
    ApEnvironment& env = ecb.env;
    const ConnectBlock& block = connect_block(ecb);
    env.ap_sess_sel = block.session_options & version_bits;
    env.ap_sfu_sel = {static_cast<std::uint8_t>(block.session_options & fu0_bits), block.fu1};
    env.ap_qos = block.session_options & quality_bits;
    env.ap_tokens_avail = tokens_available(block.session_options, block.fu1);
    // The loop below only adds bits, so ownership left from an earlier association has to be
    // cleared first.
    env.ap_tokens_owned = 0;
    for (const SessionToken& token : session_tokens) {
        if (!(env.ap_tokens_avail & token.owned)) continue;
        const bool responder_side = (block.tokens & token.field) == token.owned;
        // Equal answers mean ownership: a responder owns a token on the responder's side, and an
        // initiator owns one that is not. Any field value other than the responder's therefore
        // counts for the initiator, and for one token octet exactly one of the two roles owns each
        // available token.
        if (responder_side == responder) env.ap_tokens_owned |= token.owned;
    }
    for (unsigned long attribute : {AP_SESS_SEL, AP_SFU_SEL, AP_QOS, AP_TOKENS_AVAIL, AP_TOKENS_OWNED})
        env.mark(attribute);
    // An octet of 0x80 reaches the caller as -128, not 128.
    return static_cast<signed char>(block.tokens);
}

/// Moves the segments into the environment and the user data into `ubuf`; what does not fit stays in the receive
/// buffer for the calls that follow.
int take_segments(const CallTrace& trace, std::span<const ReceivedSegment> steps, ap_ubuf_t* ubuf, int* pstatus,
                  const char* sytype) {
    Ecb& ecb = *ag_gcb.pecb;
    ReceiveBuffer& buffer = *ecb.rbuf;
    ApEnvironment& env = ecb.env;
    buffer.offset = 0;
    // Counts the segments used up, apart from the table row: a row whose bit is clear takes no
    // segment.
    std::size_t next = 0;
    for (const ReceivedSegment& step : steps) {
        if (!(ecb.*step.map & step.bit)) {
            if (step.forget) {
                release(env.*step.value);
                env.unmark(step.attribute);
            }
            continue;
        }
        // A bit promises a segment; without this check a block with more bits than segments would
        // index past the end of the list.
        if (next >= buffer.segments.size()) {
            detail("fd = %d: rbm1 = 0x%X; rbm2 = 0x%X; segments = %d", ecb.fd, ecb.rbm1, ecb.rbm2,
                   buffer.segments.size());
            note("fewer segments than segment bits");
            return fatal(trace, pstatus);
        }
        ReceiveBuffer::Segment& segment = buffer.segments[next++];
        const unsigned char* octets = buffer.area.data() + segment.start;
        if (!step.value) {
            // User data is appended after what ubuf already holds, so len must be set on entry and
            // must not exceed maxlen. With maxlen 100, len 0 and a segment of 250 octets, n is 100
            // and 150 octets remain.
            const std::uint32_t n = std::min(ubuf->maxlen - ubuf->len, segment.length);
            std::memcpy(ubuf->buf + ubuf->len, octets, n);
            dump_user_data(sytype, ubuf->buf + ubuf->len, n, AP_TRACE_RESULTS);
            ubuf->len += n;
            buffer.rlen -= n;
            // The user data bit is cleared only when the segment went whole. While it stays set it
            // marks data still to be delivered, and offset and length describe the rest: for 100
            // of 250 octets taken, offset is start + 100 and length 150.
            if (n == segment.length) {
                ecb.*step.map = static_cast<std::uint8_t>(ecb.*step.map & ~step.bit);
            } else {
                segment.length -= n;
                buffer.offset = segment.start + n;
            }
            // The rows after the user data are handled even if part of it stayed behind, so the
            // names and titles are in the environment after the first call.
            continue;
        }
        // At least one octet is requested because malloc(0) may return null, which would look like
        // a lack of memory. An empty segment thus still sets its attribute, with length 0.
        auto* copy = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(segment.length, 1)));
        if (!copy) {
            detail("fd = %d: malloc() = 0", ecb.fd);
            return fatal(trace, pstatus);
        }
        std::memcpy(copy, octets, segment.length);
        // The old value goes only once the new copy exists, so a failed allocation leaves the
        // attribute as it was.
        release(env.*step.value);
        env.*step.value = {static_cast<long>(segment.length), copy};
        env.mark(step.attribute);
        ecb.*step.map = static_cast<std::uint8_t>(ecb.*step.map & ~step.bit);
        buffer.rlen -= segment.length;
    }
    // Surplus segments are tolerated if they are empty; one with octets in it has no bit to say
    // where it belongs, so the primitive is refused.
    for (; next < buffer.segments.size(); ++next)
        if (buffer.segments[next].length > 0) {
            detail("fd = %d: rbm1 = 0x%X; rbm2 = 0x%X; segments = %d", ecb.fd, ecb.rbm1, ecb.rbm2,
                   buffer.segments.size());
            note("more segments than segment bits");
            return fatal(trace, pstatus);
        }
    // The event is finished only when no user data is left; otherwise revent stays as it is while
    // the rest waits in the buffer.
    if (!(ecb.rbm1 & segment_bit::user_data)) ecb.revent = 0;
    return 0;
}

/// The calling presentation address of an indication, into AP_REM_PADDR.
int take_calling_address(const CallTrace& trace, Ecb& ecb, int* pstatus) {
    ApEnvironment& env = ecb.env;
    const ConnectBlock& block = connect_block(ecb);
    // Dropped before the checks, so that a failure below leaves AP_REM_PADDR unset instead of
    // naming an earlier caller.
    release(env.rem_paddr);
    env.unmark(AP_REM_PADDR);
    // The first octet of the field is the selector's length, and the selector itself follows; the
    // copy below takes both, hence psl + 1.
    const std::size_t psl = block.presentation_selector[0];
    if (psl > max_p_selector_octets) {
        detail("fd = %d: ap_state = 0x%X; psl.len = %d", ecb.fd, env.ap_state, psl);
        note("calling P-Selector longer than its field");
        return fatal(trace, pstatus);
    }
    SessionAddressLengths lengths;
    if (parse_sad(block.session_address.data(), calling_address_field, &lengths) != 0) {
        detail("fd = %d: ai_parse_sad() = %d\n", ecb.fd, -1);
        return fatal(trace, pstatus);
    }
    if (lengths.otlen != 0) {
        detail("fd = %d: ap_state = 0x%X; otlen = %d", ecb.fd, env.ap_state, lengths.otlen);
        note("unexpected overflow of T-Selector");
        return fatal(trace, pstatus);
    }
    auto* bytes = static_cast<unsigned char*>(std::calloc(address_room, 1));
    if (!bytes) {
        detail("fd = %d: calloc() = 0", ecb.fd);
        return fatal(trace, pstatus);
    }
    // Counts the three parts and three octets more, all copied from the start of the field:
    // lengths of 2, 2 and 6 give 13.
    const std::size_t sad = lengths.slen + lengths.tlen + lengths.nlen + 3;
    std::memcpy(bytes, block.presentation_selector.data(), psl + 1);
    std::memcpy(bytes + psl + 1, block.session_address.data(), sad);
    // Both parts lie in one allocation, and only the first pointer is its start; the second must
    // never be freed by itself. With psl 4 and sad 13 the lengths are 5 and 13, and the session
    // address begins at offset 5.
    env.rem_paddr = {{static_cast<long>(psl + 1), bytes}, {static_cast<long>(sad), bytes + psl + 1}};
    env.mark(AP_REM_PADDR);
    return 0;
}

/// The ACSE result, its source and diagnostic of a refusal, from the AARE when one came back, else from the layer
/// that refused: presentation (ISO 8823 clause 8.3.4, CPR) or session (ISO 8327 clause 8.3.4, RF SPDU).
void take_refusal_reason(Ecb& ecb, ap_cdata_t& cdata) {
    CallTrace trace("ai_asccnf_src_rsn", false);
    const RefusalBlock& block = refusal_block(ecb);
    // The octets are sign-extended, so 0x81 becomes -127 in the caller's long fields; the
    // comparisons with values from 0x80 up convert back to an unsigned octet first.
    const auto res = static_cast<signed char>(block.result);
    const auto source = static_cast<signed char>(block.result_source);
    const auto diag = static_cast<signed char>(block.diagnostic);
    const auto provider = static_cast<signed char>(block.provider_reason);
    const auto srfr = static_cast<signed char>(block.session_reason);
    trace.on_entry("pref->arfres = 0x%X", res);
    trace.on_entry("pref->arfress = 0x%X", source);
    trace.on_entry("pref->arfdiag = 0x%X", diag);
    trace.on_entry("pref->prfprr = 0x%X", provider);
    trace.on_entry("pref->prfses.srfr = 0x%X", srfr);
    if (ecb.env.has(AP_MODE_SEL)) trace.on_entry("ap_mode_sel = 0x%X", ecb.env.ap_mode_sel);
    trace.on_entry("rbm2 = 0x%X", ecb.rbm2);
    auto& out = cdata.assoc_cnf;
    // Only reports an unexpected value. Each branch has already filled in a result, so the
    // confirmation still succeeds.
    auto unusual = [&](const char* text, bool with_result) {
        if (with_result)
            detail("fd = %d: srfr = 0x%X; prfprr = 0x%X; arfdiag = 0x%X; arfres = 0x%X", ecb.fd, srfr, provider, diag,
                   res);
        else
            detail("fd = %d: srfr = 0x%X; prfprr = 0x%X; arfdiag = 0x%X", ecb.fd, srfr, provider, diag);
        note(text);
        if (tracing(AP_TRACE_ERRORS)) trace.warn();
    };
    // The context name bit serves as the sign that an AARE came back. It must be read before
    // take_segments, which clears the bit once the name is stored.
    if (ecb.rbm2 & segment_bit::context_name) {
        switch (source) {
        case 0:
            // The whole structure is assigned, so tokens and udata_length are passed through to
            // keep what the caller had there. A diagnostic outside 1 to 10 is reported in the
            // trace but still handed on.
            out = {res, acse_user, diag, out.tokens, out.udata_length};
            if (diag < 1 || diag > 10) unusual("invalid arfdiag; res_src = AP_ACSE_SERV_USER", true);
            break;
        case 1:
            out = {res, acse_provider, diag, out.tokens, out.udata_length};
            if (diag != 1 && diag != 2) unusual("invalid arfdiag; res_src = AP_ACSE_SERV_PROV", true);
            break;
        case 2: {
            // The caller gets diagnostic 1 whatever the octet was; the octet is only checked
            // against the four expected values.
            out = {res, presentation, 1, out.tokens, out.udata_length};
            const auto octet = static_cast<std::uint8_t>(diag);
            if (octet != 0xf5 && octet != 0xf8 && octet != 0xfb && octet != 0xfe)
                unusual("invalid arfdiag; res_src = AP_PRES_SERV_PROV", true);
            break;
        }
        default:
            out = {1, acse_provider, 1, out.tokens, out.udata_length};
            unusual("invalid arfress; res_src = AP_ACSE_SERV_PROV", false);
            break;
        }
    } else if (srfr == 0 || srfr == 1 || srfr == 2) {
        // The session connection was accepted and presentation refused it (CPR PPDU, ISO 8823 clause 8.3.4).
        if (provider == 0)
            out = {2, source == 2 ? presentation : session, 1, out.tokens, out.udata_length};
        else if (provider == 1)
            out = {2, presentation, 101, out.tokens, out.udata_length};
        else if (provider >= 2 && provider <= 6)
            out = {1, presentation, 100 + provider, out.tokens, out.udata_length};
        else if (provider == 7)
            out = {2, presentation, 107, out.tokens, out.udata_length};
        else {
            // Reached for reasons outside 0 to 7, including octets such as 0xff, which is -1 here.
            // Reasons 2 to 6 were handled above as 100 + reason, so 4 gives diagnostic 104.
            out = {1, presentation, 1, out.tokens, out.udata_length};
            unusual("invalid prfprr; res_src = AP_PRES_SERV_PROV", false);
        }
    } else {
        // Among the known session reasons only 0x83 gives result 2, the others 1. The diagnostic
        // is the sign-extended srfr, so 0x81 is handed on as -127.
        const auto octet = static_cast<std::uint8_t>(srfr);
        if (octet == 0x81 || octet == 0x82 || octet == 0x84)
            out = {1, session, srfr, out.tokens, out.udata_length};
        else if (octet == 0x83)
            out = {2, session, srfr, out.tokens, out.udata_length};
        else {
            out = {1, session, 1, out.tokens, out.udata_length};
            unusual("invalid srfr; res_src = AP_SESS_SERV_PROV", false);
        }
    }
    trace.on_exit("assoc_cnf.res = 0x%X", out.res);
    trace.on_exit("assoc_cnf.res_src = 0x%X", out.res_src);
    trace.on_exit("assoc_cnf.diag = 0x%X", out.diag);
    trace.exit_void();
}

/// The whole primitive must be in the receive buffer, which was sized from its announced length.
int check_complete(const CallTrace& trace, const Ecb& ecb, long wanted_state, int* pstatus) {
    if (ecb.env.ap_state != wanted_state) {
        detail("fd = %d: ap_state = 0x%X", ecb.fd, ecb.env.ap_state);
        note("unexpected primitive under this state");
        return fatal(trace, pstatus);
    }
    // The decoders take every segment in a single pass and never wait for more input, so a
    // primitive without its end is refused here.
    if (!ecb.has(ecb_flag::end_prim)) {
        detail("fd = %d: ap_state = 0x%X; revent = 0x%X; rlen = %d", ecb.fd, ecb.env.ap_state, ecb.revent,
               ecb.rbuf->rlen);
        note("A-ASSOCIATE primitive longer than announced");
        return fatal(trace, pstatus);
    }
    return 0;
}

}  // namespace

int a_assoc_ind(void* cdata, ap_ubuf_t* ubuf, int, int* pstatus) {
    CallTrace trace("a_assoc_ind", false);
    Ecb& ecb = *ag_gcb.pecb;
    ApEnvironment& env = ecb.env;
    auto& parameters = *static_cast<ap_cdata_t*>(cdata);
    trace_decoder_arguments(trace, cdata, ubuf);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    // Comes before anything reads the block, since the block is only meaningful in a complete
    // primitive that this state expects.
    if (check_complete(trace, ecb, AP_IDLE, pstatus) != 0) return -1;
    for (auto [attribute, unset] :
         {std::pair{AP_BIND_PADDR, "AP_BIND_PADDR not set"}, {AP_LIB_SEL, "AP_LIB_SEL not set"}})
        if (!env.has(attribute)) {
            detail("fd = %d: %s", ecb.fd, unset);
            return fatal(trace, pstatus);
        }
    if (!(env.ap_role_allowed & AP_RESPONDER)) {
        detail("fd = %d: ap_state = 0x%X; ap_role_allowed = 0x%X", ecb.fd, env.ap_state, env.ap_role_allowed);
        note("not a Responder");
        return fatal(trace, pstatus);
    }
    const ConnectBlock& block = connect_block(ecb);
    // The maps are copied into the endpoint because take_segments clears bits as it goes; what
    // remains there is what has not been delivered.
    ecb.rbm1 = block.sbm1;
    ecb.rbm2 = block.sbm2;
    trace.on_entry("rbm1 = 0x%X", ecb.rbm1);
    trace.on_entry("rbm2 = 0x%X", ecb.rbm2);
    parameters.assoc_ind.tokens = take_session_parameters(ecb, true);
    if (take_calling_address(trace, ecb, pstatus) != 0) return -1;
    env.ap_clg_apid = block.ap_invocation;
    env.ap_clg_aeid = block.ae_invocation;
    env.ap_cld_apid = block.called_ap_invocation;
    env.ap_cld_aeid = block.called_ae_invocation;
    for (unsigned long attribute : {AP_CLG_APID, AP_CLG_AEID, AP_CLD_APID, AP_CLD_AEID}) env.mark(attribute);
    if (take_segments(trace, indication_segments, ubuf, pstatus, "A_ASSOC_IND") != 0) return -1;
    env.ap_role_current = AP_RESPONDER;
    env.mark(AP_ROLE_CURRENT);
    // Set only after every step has succeeded, so an earlier failure leaves the next state alone.
    // It is set even when user data remains, which the bit in rbm1 then shows.
    ecb.rnxap_state = AP_WAIT_ASSOC_RSP;
    // a_assoc_rsp sends AP_PCDRL whenever it is set, so a result list from an earlier association
    // must not survive into the answer to this one.
    release(env.pcdrl);
    env.unmark(AP_PCDRL);
    trace.on_exit("assoc_ind.tokens = 0x%X", parameters.assoc_ind.tokens);
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("setflags.pcdrl = %d", 0);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

int a_assoc_cnf(void* cdata, ap_ubuf_t* ubuf, int, int* pstatus) {
    CallTrace trace("a_assoc_cnf", false);
    Ecb& ecb = *ag_gcb.pecb;
    ApEnvironment& env = ecb.env;
    auto& parameters = *static_cast<ap_cdata_t*>(cdata);
    trace_decoder_arguments(trace, cdata, ubuf);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
    if (check_complete(trace, ecb, AP_WAIT_ASSOC_CNF, pstatus) != 0) return -1;
    // A refusal is also a successful return of this function: the caller learns the outcome from
    // assoc_cnf.res, not from the return value.
    const bool accepted = reinterpret_cast<const opi::MessageHeader*>(ecb.rcvhdr)->Event == accepted_event;
    if (accepted) {
        const ConnectBlock& block = connect_block(ecb);
        ecb.rbm1 = block.sbm1;
        ecb.rbm2 = block.sbm2;
        parameters.assoc_cnf.tokens = take_session_parameters(ecb, false);
        parameters.assoc_cnf.res = 0;
        parameters.assoc_cnf.res_src = acse_user;
        parameters.assoc_cnf.diag = 0;
        // The same block field that names the caller in an indication names the responder here, so
        // it goes into the AP_RSP attributes.
        env.ap_rsp_apid = block.ap_invocation;
        env.ap_rsp_aeid = block.ae_invocation;
    } else {
        const RefusalBlock& block = refusal_block(ecb);
        ecb.rbm1 = block.sbm1;
        // Must be set before take_refusal_reason, which looks in rbm2 to tell which layer's reason
        // applies.
        ecb.rbm2 = block.sbm2;
        take_refusal_reason(ecb, parameters);
        env.ap_rsp_apid = block.ap_invocation;
        env.ap_rsp_aeid = block.ae_invocation;
    }
    trace.on_entry("rbm1 = 0x%X", ecb.rbm1);
    trace.on_entry("rbm2 = 0x%X", ecb.rbm2);
    env.mark(AP_RSP_APID);
    env.mark(AP_RSP_AEID);
    if (take_segments(trace, confirmation_segments, ubuf, pstatus, "A_ASSOC_CNF") != 0) return -1;
    // A refusal leads back to AP_IDLE, the state a_assoc_req demands for a new request.
    ecb.rnxap_state = accepted ? AP_DATA_TRANSFER : AP_IDLE;
    trace.on_exit("assoc_cnf.res = 0x%X", parameters.assoc_cnf.res);
    trace.on_exit("assoc_cnf.res_src = 0x%X", parameters.assoc_cnf.res_src);
    trace.on_exit("assoc_cnf.diag = 0x%X", parameters.assoc_cnf.diag);
    trace.on_exit("assoc_cnf.tokens = 0x%X", parameters.assoc_cnf.tokens);
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

}  // namespace kesta::assoc
