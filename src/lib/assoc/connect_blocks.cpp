// Filling the connect and refusal blocks of the A-ASSOCIATE request and response from the primitive's parameters
// and the endpoint's environment.
#include "lib/assoc/connect_blocks.h"

#include <algorithm>
#include <cstring>

#include "lib/assoc/endpoint.h"
#include "lib/assoc/trace.h"

namespace kesta::assoc {

namespace {

/// The session-options bit that asks for the extended concatenation option.
constexpr std::uint8_t extended_concatenation = 0x20;
// This is the bit's position in AP_SESS_OPT_AVAIL. The options octet has the same option at
// another position, so build_pcon translates the bit instead of copying it.
constexpr long options_extended = 0x02;
// These equal the sizes of presentation_selector and session_address in ConnectBlock.
// called_address copies up to these limits, so they must not exceed the arrays.
constexpr std::size_t max_psl = 9, max_sad = 59;

/// An invocation identifier as the engine takes it: -1 when absent (ISO 8650 leaves it out of the APDU).
std::int32_t invocation(long value) {
    return value == AP_ABSENT ? -1 : static_cast<std::int32_t>(value);
}

// Notes the reason and hands back the trace's failure result. Callers write their detail line
// first and return this value at once; their own callers take anything but 0 as a refusal.
int refuse(const CallTrace& trace, const char* why) {
    note(why);
    return trace.fail(false);
}

/// The token assignment octet of a request, with AP_TOKENS_OWNED: each available token the initiator keeps is
/// owned; the field of an unavailable one is sent as 0.
int request_tokens(const CallTrace& trace, Ecb& ecb, long asked, ConnectBlock& block) {
    auto assignment = static_cast<std::uint8_t>(asked);
    // A field with both bits set is no valid choice. It is looked for in every field, even that of
    // an unavailable token, and before anything is stored, so a refusal here leaves
    // AP_TOKENS_OWNED as it was.
    for (const SessionToken& token : session_tokens)
        if ((asked & token.field) == token.field) {
            detail("fd = %d: sevent = A_ASSOC_REQ; tokens = 0x%X", ecb.fd, asked);
            return refuse(trace, "invalid token assignment");
        }
    // With 0x05 available and 0x14 asked, the first field is 0, so 0x01 is owned; the second is
    // 0x04, so that token is not. The third token is unavailable and its field is cleared. The
    // result is owned 0x01 and an assignment octet of 0x04.
    long owned = 0;
    for (const SessionToken& token : session_tokens) {
        // A token set holds the low bit of each two-bit field, so masking it with the whole field
        // tests that one token.
        if (ecb.env.ap_tokens_avail & token.field) {
            if ((assignment & token.field) == 0) owned |= token.owned;
        } else {
            assignment = static_cast<std::uint8_t>(assignment & ~token.field);
        }
    }
    ecb.env.ap_tokens_owned = owned;
    ecb.env.mark(AP_TOKENS_OWNED);
    block.tokens = assignment;
    return 0;
}

/// The same for an accepting response, whose fields say only initiator's side (0) or responder's side (1).
int response_tokens(const CallTrace& trace, Ecb& ecb, long given, ConnectBlock& block) {
    // 0x55 is the low bit of the four fields. A field value of 2 or 3, or a bit above the octet,
    // is therefore refused: 0x08 leaves 0x08 after the mask.
    if (given & ~0x55L) {
        detail("fd = %d: sevent = A_ASSOC_RSP; tokens = 0x%X", ecb.fd, given);
        return refuse(trace, "invalid token assignment");
    }
    auto assignment = static_cast<std::uint8_t>(given);
    long owned = 0;
    for (const SessionToken& token : session_tokens) {
        if (ecb.env.ap_tokens_avail & token.field) {
            // The sense is the reverse of the request's: the responder owns a token whose field is
            // 1, not 0. With 0x05 available and 0x04 given, it owns 0x04 and leaves 0x01 to the
            // initiator.
            if ((assignment & token.field) == token.owned) owned |= token.owned;
        } else {
            assignment = static_cast<std::uint8_t>(assignment & ~token.field);
        }
    }
    ecb.env.ap_tokens_owned = owned;
    ecb.env.mark(AP_TOKENS_OWNED);
    block.tokens = assignment;
    return 0;
}

/// The called presentation address, from AP_REM_PADDR.
int called_address(const CallTrace& trace, const Ecb& ecb, ConnectBlock& block) {
    const CodedAddress& remote = ecb.env.rem_paddr;
    // A negative length counts as empty. Cast directly to size_t it would become huge and be
    // refused as too long.
    const auto psl = static_cast<std::size_t>(std::max(remote.psl.len, 0L));
    const auto sad = static_cast<std::size_t>(std::max(remote.sad.len, 0L));
    // Lengths of exactly 9 and 59 are accepted and fill their arrays, so neither field can be
    // relied on to end in a zero octet.
    if (!ecb.env.has(AP_REM_PADDR) || psl > max_psl || sad > max_sad) {
        detail("fd = %d: sevent = A_ASSOC_REQ; psl.len = %d; sad.len = %d", ecb.fd, remote.psl.len, remote.sad.len);
        return refuse(trace, "invalid ap_rem_paddr");
    }
    // An empty part is skipped, since its pointer need not be valid; the field then keeps the
    // zeros of the block's initializer.
    if (psl > 0) std::memcpy(block.presentation_selector.data(), remote.psl.buf, psl);
    if (sad > 0) std::memcpy(block.session_address.data(), remote.sad.buf, sad);
    return 0;
}

/// The four invocation identifiers of a request.
int calling_identifiers(const CallTrace& trace, const Ecb& ecb, ConnectBlock& block) {
    // Each row ties an attribute to its member in the environment and its field in the block, so
    // one loop can serve all four. The row order decides which missing attribute is reported
    // first.
    struct Identifier {
        unsigned long attribute;
        long ApEnvironment::*value;
        sbe32 ConnectBlock::*field;
        const char* unset;
    };
    static constexpr Identifier identifiers[] = {
        {AP_CLG_APID, &ApEnvironment::ap_clg_apid, &ConnectBlock::ap_invocation, "ap_clg_apid not set"},
        {AP_CLG_AEID, &ApEnvironment::ap_clg_aeid, &ConnectBlock::ae_invocation, "ap_clg_aeid not set"},
        {AP_CLD_APID, &ApEnvironment::ap_cld_apid, &ConnectBlock::called_ap_invocation, "ap_cld_apid not set"},
        {AP_CLD_AEID, &ApEnvironment::ap_cld_aeid, &ConnectBlock::called_ae_invocation, "ap_cld_aeid not set"},
    };
    for (const Identifier& identifier : identifiers) {
        // An attribute never set is refused, while one set to AP_ABSENT passes and goes out as -1.
        // Leaving an identifier out must therefore be stated explicitly.
        if (!ecb.env.has(identifier.attribute)) {
            detail("fd = %d: sevent = A_ASSOC_REQ", ecb.fd);
            return refuse(trace, identifier.unset);
        }
        block.*identifier.field = invocation(ecb.env.*identifier.value);
    }
    return 0;
}

/// The responding invocation identifiers, into a `pconT` or a `prefT`.
template <typename Block>
int responding_identifiers(const CallTrace& trace, const Ecb& ecb, Block& block, const char* sevent) {
    // Both block types name these two fields alike, which is all the template needs. sevent is
    // text for the trace and has no effect on the result.
    if (!ecb.env.has(AP_RSP_APID)) {
        detail("fd = %d: sevent = %s", ecb.fd, sevent);
        return refuse(trace, "ap_rsp_apid not set");
    }
    block.ap_invocation = invocation(ecb.env.ap_rsp_apid);
    if (!ecb.env.has(AP_RSP_AEID)) {
        detail("fd = %d: sevent = %s", ecb.fd, sevent);
        return refuse(trace, "ap_rsp_aeid not set");
    }
    block.ae_invocation = invocation(ecb.env.ap_rsp_aeid);
    return 0;
}

void dump_block(const char* title, const void* block, std::size_t size) {
    // Returns before any formatting, so the dump costs almost nothing when the internal level is
    // off.
    if (!tracing(AP_TRACE_INTERNAL)) return;
    fmt::fprintf(ap_trace_fp, "%s\n", title);
    hex_dump(static_cast<const unsigned char*>(block), static_cast<int>(size), 4);
}

/// `arfres`, `arfress` and `arfdiag` of a refusal. The provider's diagnostics (101 to 106) have no ACSE form and
/// go as "no reason given" (ISO 8650 clause 7.1.4.3); 104 is no diagnostic at all.
int reject_reason(const CallTrace& trace, const Ecb& ecb, const ap_cdata_t& cdata, RefusalBlock& block) {
    const long diag = cdata.assoc_rsp.diag;
    block.result = static_cast<std::uint8_t>(cdata.assoc_rsp.res);
    block.result_source = 0;
    // Diagnostics 0 to 10 are sent unchanged. Of the others, the five listed below are replaced by
    // 1 with a warning and still succeed; 104, 11 or a negative value is refused.
    if (diag >= 0 && diag <= 10) {
        block.diagnostic = static_cast<std::uint8_t>(diag);
        return 0;
    }
    detail("fd = %d: sevent = 0x%X; res = 0x%X; diag = 0x%X", ecb.fd, ecb.sevent, cdata.assoc_rsp.res, diag);
    if (diag == 101 || diag == 102 || diag == 103 || diag == 105 || diag == 106) {
        block.diagnostic = 1;
        note("diagnostic cannot be mapped; sent as no reason given");
        trace.warn();
        return 0;
    }
    return refuse(trace, "invalid assoc_rsp->diag");
}

}  // namespace

long tokens_available(std::uint8_t fu0, std::uint8_t fu1) {
    CallTrace trace("ai_update_tokens_avail", false);
    trace.on_entry("scnfu[0] = 0x%X", fu0);
    trace.on_entry("scnfu[1] = 0x%X", fu1);
    struct Unit {
        std::uint8_t bit;
        long token;
    };
    // Half-duplex brings the data token, minor synchronize its token, major synchronize and activity management
    // the major/activity token, negotiated release the release token (ISO 8327 clause 7.2).
    static constexpr Unit units[] = {{0x01, 0x01}, {0x08, 0x04}, {0x10, 0x10}, {0x40, 0x10}, {0x80, 0x40}};
    // Two units can bring the same token, so the bits are combined with OR and not added: 0x49
    // gives 0x01, 0x04 and 0x10, that is 0x15, and 0x50 gives just 0x10.
    long available = 0;
    for (const Unit& unit : units)
        if (fu1 & unit.bit) available |= unit.token;
    trace.on_exit("tokens_avail = 0x%X", available);
    return available;
}

// Works on the endpoint in ag_gcb.pecb, whose sevent selects the branch: A_ASSOC_REQ is a request
// and anything else is handled as an accepting response. sbm1 and sbm2 must already describe the
// segments that follow, because they are copied as they stand.
int build_pcon(const ap_cdata_t* cdata, ConnectBlock& block) {
    CallTrace trace("ai_build_pconT", false);
    Ecb& ecb = *ag_gcb.pecb;
    ApEnvironment& env = ecb.env;
    trace.on_entry("fd = %d", ecb.fd);
    trace.on_entry("sevent = 0x%X", ecb.sevent);
    block.sbm1 = ecb.sbm1;
    block.sbm2 = ecb.sbm2;
    // The number is taken before the checks, so a build that is refused further on uses one up
    // too.
    block.connect_number = ecb.assoc_count++;
    if (!env.has(AP_SESS_SEL) || !env.has(AP_SFU_SEL)) {
        detail("fd = %d: sevent = 0x%X; sess_sel = 0x%X; sfu_sel (fu0 = 0x%X, fu1 = 0x%X)", ecb.fd, ecb.sevent,
               env.ap_sess_sel, env.ap_sfu_sel.fu0, env.ap_sfu_sel.fu1);
        return refuse(trace, "ap_sess_sel or ap_sfu_sel not set");
    }
    // Four sources share this octet: version, fu0, extended concatenation and quality. They are
    // joined with OR and without masks, so each attribute must keep to its own bits. The last two
    // are optional and add nothing when unset.
    std::uint8_t options = env.ap_sess_sel | env.ap_sfu_sel.fu0;
    if (env.has(AP_SESS_OPT_AVAIL) && (env.ap_sess_opt_avail & options_extended)) options |= extended_concatenation;
    if (env.has(AP_QOS)) options |= env.ap_qos;
    block.session_options = options;
    block.fu1 = env.ap_sfu_sel.fu1;
    if (!env.has(AP_TOKENS_AVAIL)) {
        detail("fd = %d: sevent = 0x%X", ecb.fd, ecb.sevent);
        return refuse(trace, "ap_tokens_avail not set");
    }
    if (ecb.sevent == A_ASSOC_REQ) {
        // The tokens come first, so AP_TOKENS_OWNED is already updated when the address or an
        // identifier is refused.
        if (request_tokens(trace, ecb, cdata->assoc_req.tokens, block) != 0) return -1;
        if (called_address(trace, ecb, block) != 0) return -1;
        if (calling_identifiers(trace, ecb, block) != 0) return -1;
    } else {
        if (response_tokens(trace, ecb, cdata->assoc_rsp.tokens, block) != 0) return -1;
        if (responding_identifiers(trace, ecb, block, "A_ASSOC_RSP") != 0) return -1;
    }
    dump_block("hex dump of pconT structure", &block, sizeof block);
    return trace.exit(0);
}

// Unlike build_pcon it takes neither tokens nor session options, and it leaves the environment
// unchanged.
int build_pref(const ap_cdata_t* cdata, RefusalBlock& block) {
    CallTrace trace("ai_build_prefT", false);
    Ecb& ecb = *ag_gcb.pecb;
    trace.on_entry("fd = %d", ecb.fd);
    trace.on_entry("sevent = 0x%X", ecb.sevent);
    block.sbm1 = ecb.sbm1;
    block.sbm2 = ecb.sbm2;
    block.default_context_result = default_context_absent;
    if (reject_reason(trace, ecb, *cdata, block) != 0) {
        detail("fd = %d: sevent = 0x%X", ecb.fd, ecb.sevent);
        return refuse(trace, "failed to convert reject reason");
    }
    // The formatted string is a temporary that lives until the end of the full expression, so the
    // pointer is valid throughout the call.
    if (responding_identifiers(trace, ecb, block, fmt::sprintf("0x%X", ecb.sevent).c_str()) != 0) return -1;
    dump_block("hex dump of prefT structure", &block, sizeof block);
    return trace.exit(0);
}

}  // namespace kesta::assoc
