// The orderly release of an association (ISO 8649 clause 9.2): the A-RELEASE request and response, with the
// resolution of a release collision, and their indication and confirmation.
#include "lib/assoc/endpoint.h"
#include "lib/assoc/engine_wait.h"
#include "lib/assoc/primitives.h"
#include "lib/assoc/trace.h"
#include "messages/opi_header.h"

namespace kesta::assoc {

namespace {

// The request goes out under 0x2205. A response goes out under 0x2806 when it ends the association
// and under 0x221C when the association lives on, be it through a refusal or a collision. Of the
// confirmations just 0x1806 is told apart; a_release_cnf takes another event as one that does not
// end the association.
constexpr std::uint16_t request_event = 0x2205;
constexpr std::uint16_t ending_response_event = 0x2806, continuing_response_event = 0x221C;
constexpr std::uint16_t ending_confirmation_event = 0x1806;
constexpr long affirmative = 1;
// Sent in place of a reason. It lies outside 0, 1 and 30, so received_reason() turns it back into
// AP_ABSENT.
constexpr std::uint8_t no_reason = 0xff;

/// The reasons of an RLRQ and an RLRE: normal, urgent or not-finished, user-defined (ISO 8650 clause 8.1).
bool is_release_reason(long rsn) {
    return rsn == 0 || rsn == 1 || rsn == 30;
}

// Maps instead of refusing: 30 becomes 0x1E, while 5 becomes 0xFF. a_release_rsp relies on this
// for an unknown reason, whereas a_release_req has already turned such a value down.
std::uint8_t reason_octet(long rsn) {
    return is_release_reason(rsn) ? static_cast<std::uint8_t>(rsn) : no_reason;
}

// The reason is the first octet after the basic header, the same place where
// send_short_primitive() puts its parameter.
long received_reason(const Ecb& ecb) {
    const std::uint8_t octet = ecb.rcvhdr[opi::basic_header_size];
    return is_release_reason(octet) ? octet : AP_ABSENT;
}

void trace_decoder(const CallTrace& trace, const Ecb& ecb, const void* cdata, const ap_ubuf_t* ubuf,
                   const int* pstatus) {
    trace_decoder_arguments(trace, cdata, ubuf);
    trace.on_entry("prls->rsn = 0x%X", ecb.rcvhdr[opi::basic_header_size]);
    trace.on_entry("*pstatus = 0x%X", *pstatus);
}

// The fatal status is what counts for a sender: proc_snd() looks at the status, and fail_send()
// then reports AP_HANGUP and marks an abort as pending.
int give_up(const CallTrace& trace, int* pstatus, const char* why) {
    *pstatus = status::fatal;
    note(why);
    return trace.fail(false);
}

int finish(const CallTrace& trace, const Ecb& ecb, const int* pstatus) {
    trace.on_exit("snxap_state = 0x%X", ecb.snxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

}  // namespace

// Runs once per ap_snd call, so several times for a primitive sent with AP_MORE. `sstate` is 0 on
// the first call and non-zero while more user data is due.
int a_release_req(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    CallTrace trace("a_release_req", false);
    Ecb& ecb = *ag_gcb.pecb;
    const auto* parameters = static_cast<const ap_cdata_t*>(cdata);
    trace_sender_arguments(trace, cdata, ubuf, flags);
    if (parameters) {
        trace.on_entry("release_req.rsn = 0x%X", parameters->release_req.rsn);
        trace.on_entry("release_req.udata_length = %d", parameters->release_req.udata_length);
    }
    trace_sender_state(trace, ubuf, pstatus);
    // Continuing calls may leave `cdata` null, as the reason travels in the first message; below,
    // `parameters` is read only while `sstate` is 0. The state test holds for them too, because
    // ap_snd leaves `ap_state` alone until the call without AP_MORE.
    if (refuse_request(ecb.env.ap_state == AP_DATA_TRANSFER, ubuf, flags, cdata, ecb.sstate == 0, pstatus))
        return trace.fail(false);
    std::uint8_t reason = no_reason;
    if (ecb.sstate == 0) {
        const long rsn = parameters->release_req.rsn;
        if (rsn != AP_ABSENT && !is_release_reason(rsn)) {
            *pstatus = status::user_error;
            // Has to be set here, since fail_send() passes `ap_errno` on unchanged for a user
            // error.
            ap_errno = library_error(0x12);
            note("AP_RELEASE_REQ with bad reason code");
            return trace.fail(false);
        }
        reason = reason_octet(rsn);
    }
    if (send_short_primitive({request_event, false, reason, "A_RELEASE_REQ"}, ubuf, flags, pstatus) != 0)
        return trace.fail(false);
    // send_short_primitive() has put `sstate` back to 0 if this was the last part. The new state
    // is just noted here; ap_snd commits it to `ap_state`.
    if (ecb.sstate == 0) ecb.snxap_state = AP_WAIT_RELEASE_CNF;
    return finish(trace, ecb, pstatus);
}

int a_release_rsp(void* cdata, ap_ubuf_t* ubuf, int flags, int* pstatus) {
    CallTrace trace("a_release_rsp", false);
    Ecb& ecb = *ag_gcb.pecb;
    const auto* parameters = static_cast<const ap_cdata_t*>(cdata);
    trace_sender_arguments(trace, cdata, ubuf, flags);
    if (parameters) {
        trace.on_entry("release_rsp.res = 0x%X", parameters->release_rsp.res);
        trace.on_entry("release_rsp.rsn = 0x%X", parameters->release_rsp.rsn);
        trace.on_entry("release_rsp.udata_length = %d", parameters->release_rsp.udata_length);
    }
    trace_sender_state(trace, ubuf, pstatus);
    const long state = ecb.env.ap_state;
    // Every call needs the parameters: the result decides the event of each message.
    const bool answering = state == AP_WAIT_RELEASE_RSP || state == AP_RELEASE_COLLISION;
    if (refuse_request(answering, ubuf, flags, cdata, true, pstatus)) return trace.fail(false);
    const bool accepts = parameters->release_rsp.res == affirmative;
    // Tested before anything is put, so the violating response never reaches the stream.
    if (state == AP_RELEASE_COLLISION && !accepts) {
        // In a collision only the affirmative answer resolves it (ISO 8650 clause 7.2.3).
        detail("fd = %d: ap_state = 0x%X; res = 0x%X; rsn = 0x%X", ecb.fd, state, parameters->release_rsp.res,
               parameters->release_rsp.rsn);
        return give_up(trace, pstatus, "unexpected primitive - collision resolution violated");
    }
    // Accepting in AP_WAIT_RELEASE_RSP sends 0x2806 and leads to AP_IDLE. Refusing there sends
    // 0x221C and leads back to AP_DATA_TRANSFER. Accepting in a collision also sends 0x221C, but
    // leads to AP_WAIT_RELEASE_CNF, as the endpoint's own request is still unanswered.
    const bool ends = state == AP_WAIT_RELEASE_RSP && accepts;
    const long next = ends ? AP_IDLE : accepts ? AP_WAIT_RELEASE_CNF : AP_DATA_TRANSFER;
    const ShortPrimitive primitive{ends ? ending_response_event : continuing_response_event, ends,
                                   reason_octet(parameters->release_rsp.rsn), "A_RELEASE_RSP"};
    if (send_short_primitive(primitive, ubuf, flags, pstatus) != 0) return trace.fail(false);
    if (ecb.sstate == 0) {
        ecb.snxap_state = next;
        // The ending response alone carries MSG_ACK, through the `acknowledged` member, so no
        // other response has an acknowledgement to wait for. With AP_MORE the wait is put off
        // until the last part has gone.
        if (ends && wait_ack(pstatus) != 0) {
            detail("ai_wait_ack() failed");
            return trace.fail(false);
        }
    }
    return finish(trace, ecb, pstatus);
}

int a_release_ind(void* cdata, ap_ubuf_t* ubuf, int, int* pstatus) {
    CallTrace trace("a_release_ind", false);
    Ecb& ecb = *ag_gcb.pecb;
    auto& parameters = *static_cast<ap_cdata_t*>(cdata);
    trace_decoder(trace, ecb, cdata, ubuf, pstatus);
    parameters.release_ind.rsn = received_reason(ecb);
    const long state = ecb.env.ap_state;
    // A request from the peer is valid in data transfer, or while the endpoint waits for the
    // answer to its own. The test comes before the delivery, so a refused indication leaves the
    // user buffer unfilled.
    if (state != AP_DATA_TRANSFER && state != AP_WAIT_RELEASE_CNF) {
        detail("fd = %d: ap_state = 0x%X; prls->rsn = 0x%X", ecb.fd, state, ecb.rcvhdr[opi::basic_header_size]);
        return give_up(trace, pstatus, "unexpected primitive under this state");
    }
    deliver_first_segment(ubuf, "A_RELEASE_IND");
    // A request that crosses the endpoint's own makes a collision; otherwise the user now owes a
    // response.
    ecb.rnxap_state = state == AP_DATA_TRANSFER ? AP_WAIT_RELEASE_RSP : AP_RELEASE_COLLISION;
    trace.on_exit("release_ind.rsn = 0x%X", parameters.release_ind.rsn);
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

// The outcome follows from the event and the state together: the event tells whether the
// association ends, and the state tells what any other event means.
int a_release_cnf(void* cdata, ap_ubuf_t* ubuf, int, int* pstatus) {
    CallTrace trace("a_release_cnf", false);
    Ecb& ecb = *ag_gcb.pecb;
    auto& parameters = *static_cast<ap_cdata_t*>(cdata);
    trace_decoder(trace, ecb, cdata, ubuf, pstatus);
    parameters.release_cnf.rsn = received_reason(ecb);
    const long state = ecb.env.ap_state;
    const std::uint8_t reason = ecb.rcvhdr[opi::basic_header_size];
    if (state != AP_WAIT_RELEASE_CNF && state != AP_RELEASE_COLLISION) {
        detail("fd = %d: ap_state = 0x%X; prls->rsn = 0x%X", ecb.fd, state, reason);
        return give_up(trace, pstatus, "unexpected primitive under this state");
    }
    deliver_first_segment(ubuf, "A_RELEASE_CNF");
    const std::uint16_t event = reinterpret_cast<const opi::MessageHeader*>(ecb.rcvhdr)->Event;
    if (event == ending_confirmation_event) {
        // An association cannot end while the peer's own request is still unanswered, so an ending
        // confirmation breaks the collision rules.
        if (state == AP_RELEASE_COLLISION) {
            detail("fd = %d: ap_state = 0x%X; Event = 0x%X; prls->rsn = 0x%X", ecb.fd, state, event, reason);
            return give_up(trace, pstatus, "unexpected primitive - collision resolution violated");
        }
        parameters.release_cnf.res = affirmative;
        ecb.rnxap_state = AP_IDLE;
    } else if (state == AP_WAIT_RELEASE_CNF) {
        // Without a collision, a confirmation that does not end the association is a refusal, and
        // data transfer goes on.
        parameters.release_cnf.res = 0;
        ecb.rnxap_state = AP_DATA_TRANSFER;
    } else {
        // The peer confirms the endpoint's own request and still awaits the answer to its own.
        parameters.release_cnf.res = affirmative;
        ecb.rnxap_state = AP_WAIT_RELEASE_RSP;
    }
    trace.on_exit("release_cnf.res = 0x%X", parameters.release_cnf.res);
    trace.on_exit("release_cnf.rsn = 0x%X", parameters.release_cnf.rsn);
    trace.on_exit("ubuf->len = %d", ubuf->len);
    trace.on_exit("rnxap_state = 0x%X", ecb.rnxap_state);
    trace.on_exit("*pstatus = 0x%X", *pstatus);
    return trace.exit(0);
}

}  // namespace kesta::assoc
