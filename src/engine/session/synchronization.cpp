// Synchronisation points (ISO 8327-1): the serial numbers V(A), V(M) and V(R), the minor
// point (MIP, answered by MIA) and the major point, which also ends an activity (MAP or AE, answered by MAA or AEA).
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
using kesta::service::end_of_tsdu;

constexpr std::uint8_t extended_form = 0x80;  ///< Of "Tk": sync type, extended MIA, or S-SYNC-MAJOR.

/// Whether the activity rule allows a synchronisation point: with activity management, only inside an activity.
bool activity_allows(const sescb* ctx) {
    return !ctx->has(fu::activity) || ctx->scvact != 0;
}

/// Whether the peer could send a minor point: this side owns neither the minor token nor, in half-duplex, the data
/// token.
bool peer_may_sync_minor(const sescb* ctx) {
    return ctx->has(fu::minor_sync) && !(ctx->sctkown & token::minor) &&
           !(ctx->has(fu::half_duplex) && (ctx->sctkown & token::data)) && activity_allows(ctx);
}

/// Appends a DT with the extended data behind the SPDUs and sends them; a DT that continues makes the SSDU
/// segmented (ISO 8327-1, extended concatenation).
void send_with_extended_data(sescb* ctx, BufferChain spdus, BufferChain extended) {
    if (!extended) {
        ssend(ctx, std::move(spdus), end_of_tsdu);
        return;
    }
    // Read before anything is put in front, since that may change which buffer is first. A zero
    // `pri1` means more of the data follows in a later request.
    const bool continues = extended->pri1 == 0;
    const std::uint8_t dt[] = {si::data, 0};
    if (!spdus || !prepend(extended, dt)) {
        // `ssend` still gets the empty chain that stands for a shortage. Both inputs are released
        // on return, so no SPDU leaves without its extended data.
        ssend(ctx, {}, end_of_tsdu);
        return;
    }
    BufferChain joined = kernel::osiasmb(std::move(spdus), kernel::single_buffer(std::move(extended)));
    // Set before sending, so that the connection already counts as being inside a segmented SSDU.
    // The send then goes without the end mark.
    if (continues) ctx->scsegsend = segmented_send::data;
    ssend(ctx, std::move(joined), continues ? 0 : end_of_tsdu);
}

/// Marks the extended data of a received MIP or MIA; the DT it came in may continue in the next T-DATA.
void mark_extended(sescb* ctx, BufferChain& extended) {
    if (!extended) return;
    // Gives `pri1` the same meaning as on the sending side: nonzero for the last part and 0 when
    // more follows. In the second case the next T-DATA is taken as more data, not as a new SPDU.
    extended->pri1 = fragment_ends_tsdu() ? end_of_tsdu : 0;
    if (!fragment_ends_tsdu()) ctx->scrxseg = receive_continuation::data;
}

}  // namespace

// Ends a request without sending anything and without refusing it: both chains are released and
// the user is told the connection is ready.
void drop_request(sescb* ctx, std::uint8_t ready_wanted) {
    osirelb(GIP->chain1);
    osirelb(GIP->chain2);
    srdyid(ctx, ready_wanted);
}

// Checks a minor point request, moves the serial numbers on and sends the MIP with a GT in front
// and any extended data behind. The numbers change only after all checks, so a refused request
// leaves them as they were.
void psmnrq(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    // The peer's resynchronization or discard has overtaken the request, so it is dropped instead
    // of being treated as the user's error.
    if (ctx->scstate == state::resynchronize_indicated || ctx->scstate == state::discard_indicated) {
        return drop_request(ctx, ctx->scrdyask);
    }
    const auto parameters = service::parameters_of<service::SessionSync>(*GIP);
    const std::int64_t serial = parameters.serial;
    const bool allowed = (ctx->scstate == state::data_transfer || ctx->scstate == state::exception_received) &&
                         ctx->has(fu::minor_sync) && ctx->owns(token::minor) && activity_allows(ctx) &&
                         (!ctx->has(fu::half_duplex) || ctx->owns(token::data)) && serial == ctx->scvm &&
                         serial_in_range(serial) && (!GIP->chain1 || ctx->extended_concatenation != 0);
    if (!allowed) return refuse_request(ctx);
    // On the first point sent after points were received, V(A) jumps to the new serial. With V(A)
    // 3 and V(M) 7 the request for 7 leaves V(A) 7 and V(M) 8, so the peer can confirm 7 but
    // nothing older.
    if (ctx->scvsc != 0) ctx->scva = ctx->scvm;
    ctx->scvsc = 0;
    ++ctx->scvm;
    // Bits for tokens that are not available on this connection are dropped, as is the form bit,
    // which is read from `parameters.tokens` separately.
    ctx->sctkreq = parameters.tokens & ctx->sctkav;
    if (ctx->sctkreq != 0) {
        spigkr(ctx);
        // Giving the tokens away can end in an abort, after which nothing more may be sent.
        if (ctx->scaborted != 0) return;
    }
    const std::uint8_t sync_type = ctx->scsrv40 != 0 ? (parameters.tokens & extended_form) : 0;
    // Sync type and tokens share one octet here; `sblmip` takes them apart again.
    BufferChain mip = sblmip(static_cast<std::uint8_t>(ctx->sctkreq | sync_type), serial, std::move(GIP->chain2));
    send_with_extended_data(ctx, std::move(mip), std::move(GIP->chain1));
}

void psmnrs(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    if (ctx->scstate == state::resynchronize_indicated || ctx->scstate == state::discard_indicated) {
        return drop_request(ctx, ctx->scrdyask);
    }
    const auto parameters = service::parameters_of<service::SessionSync>(*GIP);
    const std::int64_t serial = parameters.serial;
    const bool state_ok = ctx->scstate == state::release_indicated || ctx->scstate == state::major_sync_indicated ||
                          ctx->scstate == state::data_transfer || ctx->scstate == state::exception_received;
    // The serial must lie from V(A) up to but not including V(M), with the received points still
    // open (`scvsc` not 0). While a major point waits for its answer, V(M) - 1 is that point: with
    // V(M) 8, serial 7 belongs to `psaers` and 6 is the highest allowed here.
    if (!state_ok || serial < ctx->scva || serial >= ctx->scvm || !ctx->has(fu::minor_sync) || ctx->scvsc == 0 ||
        !activity_allows(ctx) || (ctx->scstate == state::major_sync_indicated && serial == ctx->scvm - 1)) {
        return refuse_request(ctx);
    }
    const bool extended = (parameters.tokens & extended_form) != 0;
    // The extended form needs extended concatenation, and in half-duplex its data may go out only
    // with the data token in hand.
    if (extended &&
        (ctx->extended_concatenation == 0 || (ctx->has(fu::half_duplex) && GIP->chain1 && !ctx->owns(token::data)))) {
        return refuse_request(ctx);
    }
    // One response confirms every point up to its serial: answering 5 with V(A) at 3 sets V(A) to
    // 6, and a later answer to 3, 4 or 5 is refused.
    ctx->scva = serial + 1;
    ctx->sctkreq = parameters.tokens & ctx->sctkav;
    if (!extended) {
        // In the plain form the tokens are asked for with a PT, and `chain1` is the data of that
        // PT. When none are asked for, it is not sent.
        if (ctx->sctkreq == 0) osirelb(GIP->chain1);
        ssend(ctx, sblmia(ctx->sctkreq, std::move(GIP->chain1), serial, std::move(GIP->chain2)), end_of_tsdu);
        return;
    }
    // In the extended form the tokens are given with a GT, so they must be handed over first, as
    // for a minor point request.
    if (ctx->sctkreq != 0) {
        spigkr(ctx);
        if (ctx->scaborted != 0) return;
    }
    BufferChain extended_data = std::move(GIP->chain1);
    // Read before the chain is moved into the encoder.
    const bool continues = extended_data && extended_data->pri1 == 0;
    BufferChain spdus = sblmic(ctx->sctkreq, std::move(extended_data), serial, std::move(GIP->chain2));
    if (continues) ctx->scsegsend = segmented_send::data;
    ssend(ctx, std::move(spdus), continues ? 0 : end_of_tsdu);
}

void psaerq(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    const auto parameters = service::parameters_of<service::SessionSync>(*GIP);
    const std::int64_t serial = parameters.serial;
    const bool major = (parameters.tokens & extended_form) != 0;
    // The form bit tells the two requests apart: a major point needs that functional unit, and an
    // activity end needs an activity in progress.
    const bool kind_ok = major ? ctx->has(fu::major_sync) : (ctx->has(fu::activity) && ctx->scvact != 0);
    if ((ctx->scstate != state::data_transfer && ctx->scstate != state::exception_received) || serial != ctx->scvm ||
        !serial_in_range(serial) || !kind_ok || !owns_guarding_tokens(ctx)) {
        return refuse_request(ctx);
    }
    if (ctx->scvsc != 0) ctx->scva = ctx->scvm;
    ctx->scvsc = 0;
    ++ctx->scvm;
    // In the exception state the state stays as it is; `paea` accepts the confirmation there as
    // well.
    if (ctx->scstate == state::data_transfer) ctx->scstate = state::major_sync_sent;
    ctx->sctkreq = parameters.tokens & ctx->sctkav;
    if (ctx->sctkreq != 0) {
        spigkr(ctx);
        if (ctx->scaborted != 0) return;
    }
    // The SPDU follows the connection's units: with major synchronise an activity also ends with a MAP.
    BufferChain spdu = ctx->has(fu::major_sync) ? sblmap(ctx->sctkreq, serial, std::move(GIP->chain2))
                                                : sbldae(ctx->sctkreq, serial, std::move(GIP->chain2));
    ssend(ctx, std::move(spdu), end_of_tsdu);
}

void psaers(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    if (ctx->scstate == state::resynchronize_indicated || ctx->scstate == state::discard_indicated) {
        return drop_request(ctx, 0);
    }
    const auto parameters = service::parameters_of<service::SessionSync>(*GIP);
    const std::int64_t serial = parameters.serial;
    // Only the latest point can be answered here: with V(M) 8 the serial must be 7.
    if ((ctx->scstate != state::major_sync_indicated && ctx->scstate != state::exception_received) ||
        ctx->scvm != serial + 1) {
        return refuse_request(ctx);
    }
    // The answer closes everything before it: with V(M) 8, V(A) and V(R) also become 8, so no
    // earlier minor point can still be confirmed.
    ctx->scva = ctx->scvm;
    ctx->scvr = ctx->scvm;
    if (ctx->scstate == state::major_sync_indicated) {
        ctx->scstate = state::data_transfer;
        ctx->scvact = 0;
    }
    ctx->sctkreq = parameters.tokens & ctx->sctkav;
    if (ctx->sctkreq == 0) osirelb(GIP->chain1);
    // The prepare goes ahead of the answer itself, so this call must come before `ssend`. The
    // peer's `paea` pairs the two.
    ssendp(ctx, prepare::major_sync_ack);
    ssend(ctx, sblaea(ctx->sctkreq, std::move(GIP->chain1), serial, std::move(GIP->chain2)), end_of_tsdu);
}

void pmip(sescb* ctx) {
    spdurec& mip = decoded();
    // A resynchronization is already announced and will make this point void, so it is dropped
    // without touching the serial numbers.
    if (oldest_prepare_is(ctx, prepare::resynchronize)) {
        release_decoded();
        return ready_now(ctx);
    }
    switch (ctx->scstate) {
    case state::resynchronizing:
    case state::discarding:
        // Even a point that is about to be thrown away must be one the peer was entitled to send;
        // otherwise it is a protocol error.
        if (!peer_may_sync_minor(ctx)) return protocol_error(ctx);
        [[fallthrough]];
    case state::closing: release_decoded(); return ready_now(ctx);
    case state::data_transfer:
    case state::exception_sent:
    case state::exception_received: break;
    default: return protocol_error(ctx);
    }
    if (mip.sdsn != ctx->scvm || !peer_may_sync_minor(ctx) || (mip.sdaux && ctx->extended_concatenation == 0)) {
        return protocol_error(ctx);
    }
    // The mirror of `psmnrq`: the first point received after points were sent starts a new range.
    // With V(M) 6, a MIP for 6 leaves V(A) 6, `scvsc` 1 and V(M) 7, and `psmnrs` then accepts
    // serial 6.
    if (ctx->scvsc == 0) ctx->scva = ctx->scvm;
    ctx->scvsc = 1;
    ++ctx->scvm;
    if (mip.sdtoken != 0) {
        spigt(ctx);
        // After an abort there is no user to tell, so the decoded chains are released here.
        if (ctx->scaborted != 0) return release_decoded();
    }
    mark_extended(ctx, mip.sdaux);
    const std::uint8_t tokens = static_cast<std::uint8_t>(mip.sdtoken | (ctx->scsrv40 != 0 ? mip.sdflag : 0));
    service::xsmin(ctx->scup, tokens, static_cast<std::uint32_t>(mip.sdsn), std::move(mip.sdaux),
                   std::move(mip.sdudata), si_up::sync_minor);
}

void pmia(sescb* ctx) {
    spdurec& mia = decoded();
    if (oldest_prepare_is(ctx, prepare::resynchronize) || ctx->scstate == state::resynchronizing ||
        ctx->scstate == state::discarding) {
        release_decoded();
        return ready_now(ctx);
    }
    const bool state_ok = ctx->scstate == state::releasing || ctx->scstate == state::major_sync_sent ||
                          ctx->scstate == state::data_transfer || ctx->scstate == state::exception_sent ||
                          ctx->scstate == state::exception_received;
    // The same window as in `psmnrs`, seen from the side that sent the points, hence `scvsc` must
    // be 0. While this side waits for a major point's answer, V(M) - 1 must be confirmed by a MAA,
    // not a MIA.
    if (!state_ok || (ctx->scstate == state::major_sync_sent && mia.sdsn == ctx->scvm - 1) || mia.sdsn >= ctx->scvm ||
        mia.sdsn < ctx->scva || !ctx->has(fu::minor_sync) || ctx->scvsc != 0 || !activity_allows(ctx)) {
        return protocol_error(ctx);
    }
    ctx->scva = mia.sdsn + 1;
    if (mia.sdtoken & extended_form) {
        // If this side holds the data token in half-duplex, the peer had no right to send data
        // with the MIA.
        if (ctx->extended_concatenation == 0 || (ctx->has(fu::half_duplex) && ctx->owns(token::data) && mia.sdaux)) {
            return protocol_error(ctx);
        }
        // The form bit is not a token, so it is taken out before the tokens are received and put
        // back below for the user's confirmation.
        mia.sdtoken &= static_cast<std::uint8_t>(~extended_form);
        if (mia.sdtoken != 0) {
            spigt(ctx);
            if (ctx->scaborted != 0) return release_decoded();
        }
        mark_extended(ctx, mia.sdaux);
        mia.sdtoken |= extended_form;
    }
    service::xsmin(ctx->scup, mia.sdtoken, static_cast<std::uint32_t>(mia.sdsn), std::move(mia.sdaux),
                   std::move(mia.sdudata), si_up::sync_minor_confirm);
}

void pae(sescb* ctx) {
    spdurec& ae = decoded();
    if (oldest_prepare_is(ctx, prepare::resynchronize) ||
        (ctx->has(fu::major_sync) && ctx->scstate == state::resynchronizing)) {
        release_decoded();
        return ready_now(ctx);
    }
    const bool state_ok = ctx->scstate == state::data_transfer || ctx->scstate == state::exception_sent ||
                          ctx->scstate == state::exception_received;
    const bool kind_ok = ctx->has(fu::major_sync) || (ctx->has(fu::activity) && ctx->scvact != 0);
    // The peer must hold the guarding tokens, so this side may own none of them, and the serial
    // must be exactly the next one expected.
    if (!state_ok || !kind_ok || !owns_no_guarding_token(ctx) || ae.sdsn != ctx->scvm) return protocol_error(ctx);
    if (ctx->scvsc == 0) ctx->scva = ctx->scvm;
    ++ctx->scvm;
    // An exception state is kept, so that only normal data transfer moves on to waiting for the
    // user's answer.
    if (ctx->scstate == state::data_transfer) ctx->scstate = state::major_sync_indicated;
    if (ae.sdtoken != 0) {
        spigt(ctx);
        if (ctx->scaborted != 0) return release_decoded();
    }
    // Tells the user whether this is a major point or an activity end, with the same bit that
    // `psaerq` reads from a request.
    const std::uint8_t tokens = static_cast<std::uint8_t>(ae.sdtoken | (ctx->has(fu::major_sync) ? extended_form : 0));
    service::xsmin(ctx->scup, tokens, static_cast<std::uint32_t>(ae.sdsn), {}, std::move(ae.sdudata),
                   si_up::sync_major);
}

void paea(sescb* ctx) {
    spdurec& maa = decoded();
    const bool major = ctx->has(fu::major_sync);
    // Valid only for the latest point: with V(M) 8 the answer must carry serial 7.
    if ((ctx->scstate == state::major_sync_sent || ctx->scstate == state::exception_received) &&
        ctx->scvm == maa.sdsn + 1) {
        ctx->scva = ctx->scvm;
        ctx->scvr = ctx->scvm;
        if (ctx->scstate == state::major_sync_sent) {
            ctx->scstate = state::data_transfer;
            ctx->scvact = 0;
        }
        // With major synchronize the answer has to pair with the prepare that was sent ahead of
        // it; if it does not, the user is not told here.
        if (major && !smatch(ctx, prepare::major_sync_ack)) return;
        const std::uint8_t tokens = static_cast<std::uint8_t>(maa.sdtoken | (major ? extended_form : 0));
        service::xsmin(ctx->scup, tokens, static_cast<std::uint32_t>(maa.sdsn), std::move(maa.sdaux),
                       std::move(maa.sdudata), si_up::sync_major_confirm);
        return;
    }
    if (ctx->scstate == state::resynchronizing || ctx->scstate == state::discarding || ctx->scstate == state::closing) {
        release_decoded();
        ready_now(ctx);
        // The answer came too late and is dropped, but its prepare must still be paired off, or it
        // would stay behind as the oldest one.
        if (major) smatch(ctx, prepare::major_sync_ack);
        return;
    }
    protocol_error(ctx);
}

}  // namespace kesta::session
