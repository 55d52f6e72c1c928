// Activities (ISO 8327-1): start (AS), resume (AR), interrupt (AI, AIA) and discard (AD, ADA); and the
// exception reports: S-U-EXCEPTION-REPORT (ED) and the provider's (ER).
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/service/session_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/session/handlers.h"
#include "engine/session/spdu.h"
#include "engine/session/spdu_encoder.h"

namespace kesta::session {
namespace {

using kernel::GIP;
namespace si_up = kesta::service::session_indication;
namespace sr = kesta::service::session_request;
using kesta::service::end_of_tsdu;

constexpr std::uint8_t no_reason = 0xFF;

/// Whether the linking information of a resume, with the serial number item the AR adds to it, fits PGI 33.
bool linking_fits(const BufferChain& linking, std::int64_t serial) {
    // The serial number item takes two octets on top of its text, so a serial number whose text
    // has four characters uses six octets of the limit, and the user's linking chain must fit in
    // the rest.
    const auto serial_item = static_cast<std::int64_t>(2 + serial_text(serial).size());
    return kernel::chain_length(linking) + serial_item <= static_cast<std::int64_t>(longest_linking_information);
}

// Shared by start and resume. All checks come before the first change, so a refused request leaves
// the activity flag, the tokens and the serial counters as they were. Chain 2 is carried by both
// SPDUs, chain 1 by the resume alone.
void activity_start_or_resume(sescb* ctx, const service::SessionActivity& parameters, bool resume) {
    const std::int64_t serial = parameters.serial;
    // The serial number and the linking information are tested for a resume only: a start ignores
    // both and counts from 1. The range test stands first, so a serial number above the maximum is
    // refused before its text is built.
    if (ctx->scstate != state::data_transfer || ctx->scvact != 0 || !ctx->has(fu::activity) ||
        !owns_guarding_tokens(ctx) || !parameters.activity_id.valid() || !parameters.capability.valid() ||
        (resume && (serial > serial_maximum || !linking_fits(GIP->chain1, serial)))) {
        return refuse_request(ctx);
    }
    ctx->scvact = 1;
    // Token bits that are not available on this connection are silently masked out: a request for
    // 0x05 where only 0x01 is available goes on with 0x01.
    ctx->sctkreq = parameters.tokens & ctx->sctkav;
    if (ctx->sctkreq != 0) {
        spigkr(ctx);
        // Handling the tokens can abort the connection. Nothing may be built or sent for it after
        // that.
        if (ctx->scaborted != 0) return;
    }
    ActivitySpdu spdu{ctx->sctkreq,
                      {},
                      serial,
                      parameters.type,
                      parameters.activity_id.view(),
                      parameters.document_type,
                      parameters.capability.view(),
                      std::move(GIP->chain2)};
    BufferChain built;
    if (resume) {
        // A resume at serial number 7 makes 8 the next one. V(A) follows to 8 below, so no earlier
        // point awaits confirmation, and V(R) becomes 1.
        ctx->scvm = serial + 1;
        spdu.linking = std::move(GIP->chain1);
        built = sbldar(std::move(spdu));
    } else {
        ctx->scvm = 1;
        // A start has no linking information, so chain 1 has no place in the AS and is released
        // here.
        osirelb(GIP->chain1);
        built = sbldas(std::move(spdu));
    }
    ctx->scva = ctx->scvm;
    ctx->scvr = 1;
    ssend(ctx, std::move(built), end_of_tsdu);
}

/// The interrupt and discard responses: this side gives up every token.
void pcidxx(sescb* ctx, int expected_state, std::uint8_t si_answer) {
    // A nonzero result means that psvrdf has already refused the request, so it must not be
    // refused a second time here.
    if (psvrdf(ctx) != 0) return;
    if (ctx->scstate != expected_state) {
        osirelb(GIP->chain1);
        return refuse_request(ctx);
    }
    ctx->scvact = 0;
    ctx->sctkreq = GIP->parameters[0] & ctx->sctkav;
    // The receiver of this answer does the reverse in paida and adds every available token to its
    // own, so the two sides do not both claim one.
    ctx->sctkown = 0;
    BufferChain token_data;
    BufferChain answer_data;
    // Chain 1 has one of three fates. With version 2 it is the user data of the answer; with
    // version 1 it can travel only beside a token request; with version 1 and no token asked for
    // it is released.
    if (ctx->scver == version::two) {
        answer_data = std::move(GIP->chain1);
    } else if (ctx->sctkreq != 0) {
        token_data = std::move(GIP->chain1);
    } else {
        osirelb(GIP->chain1);
    }
    // The prepare is sent ahead of the answer, which goes through ssend behind any TSDUs still
    // waiting there.
    ssendp(ctx, prepare::resynchronize_ack);
    ctx->scstate = state::data_transfer;
    ssend(ctx,
          sbl2aa(si::please_tokens, ctx->sctkreq, std::move(token_data), si_answer, no_reason, std::move(answer_data)),
          end_of_tsdu);
}

}  // namespace

// Two rows of the user table lead here, and each of them also carries resynchronisation, told
// apart by the mark in the type. That case leaves before psvrdf, so this handler makes no queue
// check for it.
void pssrqr(sescb* ctx) {
    const auto parameters = service::parameters_of<service::SessionActivity>(*GIP);
    if (parameters.type & service::resynchronize_mark) return resynchronize_request(ctx);
    if (psvrdf(ctx) != 0) return;
    // The code word holds more than the primitive number, such as the bit that asks for an S-READY
    // indication, so both sides are masked before they are compared.
    const bool resume = (GIP->code_word() & kernel::code::primitive_mask) ==
                        (sr::activity_resume_or_resynchronize & kernel::code::primitive_mask);
    activity_start_or_resume(ctx, parameters, resume);
}

void psaidr(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    // With version 1 the AI and AD carry no user data, so the chain is released and the SPDU goes
    // without it.
    if (ctx->scver != version::two) osirelb(GIP->chain1);
    const bool interrupt =
        (GIP->code_word() & kernel::code::primitive_mask) == (sr::activity_interrupt & kernel::code::primitive_mask);
    const bool state_ok = ctx->scstate == state::major_sync_sent || ctx->scstate == state::data_transfer ||
                          ctx->scstate == state::exception_received;
    // The side that ends an activity must own the major token, and paiad demands that the
    // receiving side does not.
    if (!state_ok || !ctx->has(fu::activity) || !ctx->owns(token::major)) {
        osirelb(GIP->chain1);
        return refuse_request(ctx);
    }
    ssendp(ctx, prepare::resynchronize);
    // The two states keep the answers apart: paida accepts an answer only in the state its record
    // names. The activity flag stays set until that answer arrives.
    ctx->scstate = interrupt ? state::resynchronizing : state::discarding;
    ssend(ctx,
          sbl2aa(si::give_tokens, 0, {}, interrupt ? si::activity_interrupt : si::activity_discard, GIP->parameters[1],
                 std::move(GIP->chain1)),
          end_of_tsdu);
}

void psairs(sescb* ctx) {
    pcidxx(ctx, state::resynchronize_indicated, si::activity_interrupt_ack);
}

void psadrs(sescb* ctx) {
    pcidxx(ctx, state::discard_indicated, si::activity_discard_ack);
}

void psuerq(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    // A report has three outcomes. It is dropped without refusal when an interrupt, a discard or
    // the peer's own report has already been indicated, it is sent when the check below passes,
    // and it is refused otherwise.
    switch (ctx->scstate) {
    case state::resynchronize_indicated:
    case state::discard_indicated:
    case state::exception_received: return drop_request(ctx, 0);
    case state::release_indicated:
    case state::major_sync_indicated:
    case state::data_transfer:
        // Where the activity unit is in use, a report needs an activity in progress; without that
        // unit the exceptions unit is enough.
        if (ctx->has_high(fu_high::exceptions) && (!ctx->has(fu::activity) || ctx->scvact != 0)) break;
        [[fallthrough]];
    default: return refuse_request(ctx);
    }
    const auto parameters = service::parameters_of<service::SessionTokenReason>(*GIP);
    // A side without the data token waits in exception_sent, where pdta discards arriving data but
    // still passes on a token. The owner of the token has no such data to wait out and goes to
    // data transfer.
    ctx->scstate = ctx->owns(token::data) ? state::data_transfer : state::exception_sent;
    ctx->sctkreq = parameters.tokens & ctx->sctkav;
    if (ctx->sctkreq == 0) osirelb(GIP->chain1);
    ssend(ctx, sblded(ctx->sctkreq, std::move(GIP->chain1), parameters.reason, std::move(GIP->chain2)), end_of_tsdu);
}

void pasar(sescb* ctx) {
    spdurec& as = decoded();
    if (ctx->scstate != state::data_transfer || ctx->scvact != 0 || !ctx->has(fu::activity) ||
        !owns_no_guarding_token(ctx)) {
        return protocol_error(ctx);
    }
    ctx->scvact = 1;
    // Both sides must count alike: an AR with serial number 7 gives 8 here, as it did at the
    // sender, and an AS gives 1.
    ctx->scvm = as.sdprim == si_up::activity_resume_or_resynchronize ? as.sdsn + 1 : 1;
    ctx->scvr = 1;
    ctx->scva = ctx->scvm;
    if (as.sdtoken != 0) {
        spigt(ctx);
        // No indication will take over the decoded buffers after an abort, so they are freed here.
        if (ctx->scaborted != 0) return release_decoded();
    }
    service::SessionActivityFields fields{as.sdtoken,        as.sdflag,       as.sdpi48,
                                          as.sdactid.view(), as.sdext.view(), static_cast<std::uint32_t>(as.sdsn)};
    service::xsacr(ctx->scup, fields, std::move(as.sdaux), std::move(as.sdudata),
                   static_cast<kernel::CodeWord>(as.sdprim));
}

void paiad(sescb* ctx) {
    spdurec& ai = decoded();
    const bool state_ok = ctx->scstate == state::major_sync_indicated || ctx->scstate == state::data_transfer ||
                          ctx->scstate == state::exception_sent || ctx->scstate == state::exception_received;
    if (!state_ok || !ctx->has(fu::activity) || ctx->owns(token::major)) return protocol_error(ctx);
    // The record names the state to enter, which lets one handler serve both AI and AD. The user's
    // response is later checked against that state in pcidxx.
    ctx->scstate = ai.sdstate;
    service::xsacd(ctx->scup, 0, ai.sdreason, std::move(ai.sdaux), static_cast<kernel::CodeWord>(ai.sdprim));
}

void paida(sescb* ctx) {
    spdurec& aia = decoded();
    // Here the record's state is the one the connection must already be in, not the next one as in
    // paiad.
    if (ctx->scstate != aia.sdstate) return protocol_error(ctx);
    ctx->scstate = state::data_transfer;
    ctx->sctkown |= ctx->sctkav;
    ctx->scvact = 0;
    service::xsacd(ctx->scup, aia.sdtoken, 0, std::move(aia.sdaux), static_cast<kernel::CodeWord>(aia.sdprim));
}

void pered(sescb* ctx) {
    spdurec& ed = decoded();
    switch (ctx->scstate) {
    case state::releasing:
    case state::major_sync_sent:
    case state::data_transfer:
    case state::exception_sent:
    case state::capability_sent: break;
    // This side has already interrupted or discarded, so the report is obsolete. Nothing goes up
    // to the user, and ready_now is called in place of a delivery.
    case state::resynchronizing:
    case state::discarding: release_decoded(); return ready_now(ctx);
    default: return protocol_error(ctx);
    }
    if (oldest_prepare_is(ctx, prepare::major_sync_ack)) {
        release_decoded();
        return ready_now(ctx);
    }
    const bool report = ed.sdprim == si_up::provider_exception;
    // The provider's report is exempt from the need for an activity in progress; the user's report
    // is not.
    if (!ctx->has_high(fu_high::exceptions) || (ctx->has(fu::activity) && !report && ctx->scvact == 0)) {
        return protocol_error(ctx);
    }
    // A report that crosses one sent by this side leaves exception_sent in force. Otherwise the
    // owner of the data token enters exception_received, the counterpart of the sender's
    // exception_sent.
    if (ctx->scstate != state::exception_sent) {
        ctx->scstate = ctx->owns(token::data) ? state::exception_received : state::data_transfer;
    }
    service::xsuer(ctx->scup, ed.sdtoken, ed.sdreason, std::move(ed.sdaux), std::move(ed.sdudata),
                   static_cast<kernel::CodeWord>(ed.sdprim));
}

}  // namespace kesta::session
