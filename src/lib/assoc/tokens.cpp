// The session tokens on an established association (ISO 8327 clause 7.3): asked for with P-TOKEN-PLEASE, handed
// over with P-TOKEN-GIVE, and those the peer gave together with data, which reach the user as a P-TOKEN-GIVE
// indication of their own.
#include "lib/assoc/connect_blocks.h"
#include "lib/assoc/endpoint.h"
#include "lib/assoc/primitives.h"
#include "lib/assoc/trace.h"
#include "messages/opi_header.h"

namespace kesta::assoc {

namespace {

constexpr std::uint16_t please_event = 0x2208, give_event = 0x2207;
/// AP_SESS_SEL as stored for session version 1, under which a GT SPDU carries no user data (ISO 8327 clause 8.3.13).
constexpr std::uint8_t session_version_1 = 0x00;

// The token octet directly follows the basic header in the received header. Bits outside
// all_tokens are dropped, so they reach neither the user nor ap_tokens_owned.
long received_tokens(const Ecb& ecb) {
    return ecb.rcvhdr[opi::basic_header_size] & all_tokens;
}

// Traces the octet as it came, before received_tokens masks it, so a trace can show bits the user
// does not get. `parameter` is the whole format string, since each indication labels the octet
// differently. *pstatus is read here, so it must hold a value before the decoder is called.
void trace_decoder(const CallTrace& trace, const Ecb& ecb, const void* cdata, const ap_ubuf_t* ubuf,
                   const char* parameter, const int* pstatus) {
    trace_decoder_arguments(trace, cdata, ubuf);
    trace.on_entry(parameter, ecb.rcvhdr[opi::basic_header_size]);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
}

// Tokens are added with OR, so gaining one already owned changes nothing: owning 0x05 and gaining
// 0x04 leaves 0x05.
void gain_tokens(Ecb& ecb, long tokens) {
    ecb.env.ap_tokens_owned |= tokens;
    ecb.env.mark(AP_TOKENS_OWNED);
}

}  // namespace

// Asks the peer for tokens and leaves ap_tokens_owned alone; ownership grows only when a give
// comes in. The tokens to send are taken from cdata only while sstate is zero; otherwise the value
// passed on is 0.
int p_tokenplease_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    CallTrace trace("p_tokenplease_req", false);
    Ecb& ecb = *ag_gcb.pecb;
    const auto* parameters = static_cast<const ap_cdata_t*>(cdata);
    trace_sender_arguments(trace, cdata, ubuf, flags);
    if (parameters) {
        trace.on_entry("tokenplease_req.tokens = 0x%X", parameters->tokenplease_req.tokens);
        trace.on_entry("tokenplease_req.udata_length = %d", parameters->tokenplease_req.udata_length);
    }
    trace_sender_state(trace, ubuf, pstatus);
    const long state = ecb.env.ap_state;
    // These states mirror the ones p_tokenplease_ind accepts: the side that owes a release
    // response may still ask, and the side waiting for the release confirmation may still be
    // asked.
    const bool allowed = state == AP_DATA_TRANSFER || state == AP_WAIT_RELEASE_RSP;
    if (refuse_request(allowed, ubuf, flags, cdata, ecb.sstate == 0, pstatus)) return trace.fail(false);
    std::uint8_t tokens = 0;
    if (ecb.sstate == 0) {
        tokens = static_cast<std::uint8_t>(parameters->tokenplease_req.tokens & all_tokens);
    }
    if (send_short_primitive({please_event, false, tokens, "P_TOKENPLEASE_REQ"}, ubuf, flags, pstatus) != 0)
        return trace.fail(false);
    // sstate is tested afresh after the send, not reused from above. The next state recorded is
    // the one read at the start, because asking for tokens does not move the association to
    // another state.
    if (ecb.sstate == 0) ecb.snxap_state = state;
    trace.on_exit("snxap_state = 0x%X", ecb.snxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

// Hands tokens to the peer and takes them out of ap_tokens_owned. The tests run in order: state,
// session version, then the common ones in refuse_request. The first that fails decides which
// status and error the user sees.
int p_tokengive_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    CallTrace trace("p_tokengive_req", false);
    Ecb& ecb = *ag_gcb.pecb;
    ApEnvironment& env = ecb.env;
    const auto* parameters = static_cast<const ap_cdata_t*>(cdata);
    trace_sender_arguments(trace, cdata, ubuf, flags);
    if (parameters) {
        trace.on_entry("tokengive_req.tokens = 0x%X", parameters->tokengive_req.tokens);
        trace.on_entry("tokengive_req.udata_length = %d", parameters->tokengive_req.udata_length);
    }
    trace_sender_state(trace, ubuf, pstatus);
    if (env.ap_state != AP_DATA_TRANSFER) {
        refuse_in_state(pstatus);
        return trace.fail(false);
    }
    // session_version_1 is zero, so the value alone could not tell a selected version 1 from an
    // attribute that was not set; hence has() is asked first.
    if (env.has(AP_SESS_SEL) && env.ap_sess_sel == session_version_1 && has_user_data(ubuf)) {
        *pstatus = status::user_error;
        ap_errno = library_error(2);
        // The detail and note must be in place before trace.fail, which prints whatever texts are
        // current.
        detail("fd = %d: ap_state = 0x%X; flags = 0x%X", ecb.fd, env.ap_state, flags);
        note("no udata allowed for Sess Ver 1");
        return trace.fail(false);
    }
    // The state was settled above, so the first argument is simply true.
    if (refuse_request(true, ubuf, flags, cdata, ecb.sstate == 0, pstatus)) return trace.fail(false);
    std::uint8_t tokens = 0;
    if (ecb.sstate == 0) {
        tokens = static_cast<std::uint8_t>(parameters->tokengive_req.tokens & all_tokens);
        // Clears just the given bits: owning 0x15 and giving 0x05 leaves 0x10.
        env.ap_tokens_owned &= ~static_cast<long>(tokens);
        env.mark(AP_TOKENS_OWNED);
    }
    if (send_short_primitive({give_event, false, tokens, "P_TOKENGIVE_REQ"}, ubuf, flags, pstatus) != 0)
        return trace.fail(false);
    if (ecb.sstate == 0) ecb.snxap_state = env.ap_state;
    trace.on_exit("snxap_state = 0x%X", ecb.snxap_state);
    trace.on_exit("ap_tokens_owned = 0x%X", env.ap_tokens_owned);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

// Reports the peer's request for tokens. The tokens are stored in cdata before the state is
// tested, so they are there even when the call fails; the user data is delivered only once the
// state is accepted.
int p_tokenplease_ind(void* cdata, ap_ubuf_t* ubuf, int, int* pstatus) {
    CallTrace trace("p_tokenplease_ind", false);
    Ecb& ecb = *ag_gcb.pecb;
    auto& parameters = *static_cast<ap_cdata_t*>(cdata);
    trace_decoder(trace, ecb, cdata, ubuf, "ptkp->ptk.spttk = 0x%X", pstatus);
    parameters.tokenplease_ind.tokens = received_tokens(ecb);
    const long state = ecb.env.ap_state;
    if (state != AP_DATA_TRANSFER && state != AP_WAIT_RELEASE_CNF) {
        *pstatus = status::fatal;
        detail("fd = %d: ap_state = 0x%X; ptkp->ptk.spttk = 0x%X", ecb.fd, state, ecb.rcvhdr[opi::basic_header_size]);
        note("unexpected primitive under this state");
        return trace.fail(false);
    }
    deliver_first_segment(ubuf, "P_TOKENPLEASE_IND");
    ecb.rnxap_state = state;
    trace.on_exit("tokenplease_ind.tokens = 0x%X", parameters.tokenplease_ind.tokens);
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

// Reports tokens the peer handed over and adds them to those owned. Only the data transfer state
// will do, and the gain comes after that test, so a refused primitive leaves ownership as it was.
int p_tokengive_ind(void* cdata, ap_ubuf_t* ubuf, int, int* pstatus) {
    CallTrace trace("p_tokengive_ind", false);
    Ecb& ecb = *ag_gcb.pecb;
    auto& parameters = *static_cast<ap_cdata_t*>(cdata);
    trace_decoder(trace, ecb, cdata, ubuf, "ptkg->gtk.sgttk = 0x%X", pstatus);
    const long tokens = received_tokens(ecb);
    parameters.tokengive_ind.tokens = tokens;
    if (ecb.env.ap_state != AP_DATA_TRANSFER) {
        *pstatus = status::fatal;
        detail("fd = %d: ap_state = 0x%X; ptkg->gtk.sgttk = 0x%X", ecb.fd, ecb.env.ap_state,
               ecb.rcvhdr[opi::basic_header_size]);
        note("unexpected primitive under this state");
        return trace.fail(false);
    }
    deliver_first_segment(ubuf, "P_TOKENGIVE_IND");
    gain_tokens(ecb, tokens);
    ecb.rnxap_state = ecb.env.ap_state;
    trace.on_exit("tokengive_ind.tokens = 0x%X", tokens);
    trace.on_exit("ap_tokens_owned = 0x%X", ecb.env.ap_tokens_owned);
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

// Builds a P_TOKENGIVE_IND from the tokens kept in pend_tokens instead of from a received header.
// It sets the primitive type itself, tests no state and returns no result. ubuf must not be null,
// as its length is written.
void pdtokengive_ind(unsigned long* sptype, ap_cdata_t* cdata, ap_ubuf_t* ubuf, int* flags) {
    CallTrace trace("ai_pdtokengive_ind", false);
    Ecb& ecb = *ag_gcb.pecb;
    trace.on_entry("fd = %d", ecb.fd);
    trace.on_entry("cdata = 0x%X", reinterpret_cast<std::uintptr_t>(cdata));
    trace.on_entry("ubuf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf));
    trace.on_entry("ubuf->maxlen = %d", ubuf->maxlen);
    trace.on_entry("ubuf->len = %d", ubuf->len);
    trace.on_entry("ubuf->buf = 0x%X", reinterpret_cast<std::uintptr_t>(ubuf->buf));
    trace.on_entry("ap_state = 0x%X", ecb.env.ap_state);
    trace.on_entry("pecb->token_give = 0x%X", ecb.pend_tokens);
    const long tokens = ecb.pend_tokens & all_tokens;
    *sptype = P_TOKENGIVE_IND;
    cdata->tokengive_ind.tokens = tokens;
    // The event carries no user data: both lengths are zero and AP_MORE is cleared, so the user
    // expects no further segment. Other bits of *flags stay as they were.
    cdata->tokengive_ind.udata_length = 0;
    ubuf->len = 0;
    *flags &= ~AP_MORE;
    gain_tokens(ecb, tokens);
    // The value was copied to `tokens` beforehand. Clearing it together with event_pending keeps
    // the same tokens from being reported twice.
    ecb.pend_tokens = 0;
    clear_pending(ecb_flag::event_pending);
    trace.on_exit("tokengive_ind.tokens = 0x%X", tokens);
    trace.on_exit("ap_tokens_owned = 0x%X", ecb.env.ap_tokens_owned);
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.exit_void();
}

}  // namespace kesta::assoc
