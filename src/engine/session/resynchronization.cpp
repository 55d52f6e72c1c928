// Resynchronisation (ISO 8327-1): RS and RA, the rule that settles two crossing resynchronisations,
// and the PR SPDUs that announce an MAA, RS or RA on the transport expedited flow.
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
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

/// Resynchronisation types.
namespace resync {
inline constexpr std::uint8_t restart = 0;
inline constexpr std::uint8_t abandon = 1;
inline constexpr std::uint8_t set = 2;
inline constexpr std::uint8_t response = 3;
}  // namespace resync

// Capacity of the ring of announced SPDUs, where `scpri` is the oldest entry and `scprn` the
// number waiting.
constexpr std::size_t prepare_ring = 6;

/// The resynchronisation type of a type octet, without the mark that tells it from an activity resume.
constexpr std::uint8_t type_of(std::uint8_t marked) {
    return static_cast<std::uint8_t>(marked & ~service::resynchronize_mark);
}
constexpr std::uint8_t confirm_type = service::resynchronize_mark | resync::response;
constexpr std::uint8_t tokens_wanted = 0x80;

/// `spmwin`: whether the resynchronisation in progress prevails over a challenger of type `challenger` to serial
/// number `serial`; `tie` settles between equals. Abandon beats everything, set beats restart, a restart to a lower
/// serial number beats one to a higher.
bool spmwin(const sescb* ctx, std::uint8_t challenger, std::int64_t serial, bool tie) {
    // The pending side is the one already recorded in the context. A pending restart to 40
    // prevails over a challenger to 50, but loses to one to 30. With equal types and no such
    // difference, `tie` true lets the challenger win.
    const std::uint8_t pending = type_of(ctx->scrstype);
    if (pending == challenger) {
        if (pending == resync::restart && ctx->scrssn != serial) return ctx->scrssn < serial;
        return !tie;
    }
    if (pending == resync::abandon) return true;
    if (challenger == resync::abandon) return false;
    return pending == resync::set;
}

bool prepare_pending(const sescb* ctx) {
    return ctx->scprn > 0;
}

void add_prepare(sescb* ctx, std::uint8_t type) {
    // The free slot lies `scprn` places after the oldest: with `scpri` 4 and `scprn` 3 it is 7 % 6
    // = 1. Callers make sure there is room first, because a seventh entry would overwrite the
    // oldest.
    ctx->scprring[(ctx->scpri + ctx->scprn) % prepare_ring] = type;
    ++ctx->scprn;
}

/// `svprrs`: whether an RS may come now; with an indication unreleased, the user is asked to hurry.
bool svprrs(sescb* ctx) {
    switch (ctx->scstate) {
    case state::connecting: return ctx->has(fu::resynchronize);
    case state::releasing:
    case state::major_sync_sent:
    case state::resynchronizing:
    case state::major_sync_indicated:
    case state::data_transfer:
    case state::exception_sent:
    case state::exception_received:
        if (!ctx->has(fu::resynchronize)) return false;
        // This prompt makes the check more than a query: each call that gets here with an
        // indication outstanding sends the user another one.
        if (ctx->sctrdy != 0 && ctx->scup != nullptr) {
            kernel::xferb(ctx->scup, {}, {}, tokens_wanted, si_up::please_tokens);
        }
        return true;
    default: return false;
    }
}

bool svprra(const sescb* ctx) {
    return ctx->scstate == state::resynchronizing;
}

/// A PR is consumed at once; with activity management PR SPDUs announce nothing the session tracks.
bool consume_prepare(sescb* ctx) {
    expedited_ready_now(ctx);
    return !ctx->has(fu::activity);
}

}  // namespace

bool oldest_prepare_is(const sescb* ctx, std::uint8_t prepare_type) {
    // The count is tested first because a slot keeps its old type after the entry has been taken
    // out.
    return ctx->scprn > 0 && ctx->scprring[ctx->scpri] == prepare_type;
}

// Pairs an SPDU from the normal flow with the PR that announced it, then checks the next
// announcement against the present state. Callers therefore set `scstate` to its new value before
// calling. Without transport expedited data there is nothing to pair, and the answer is true. On
// false the protocol error has already been raised, so the caller just returns.
bool smatch(sescb* ctx, std::uint8_t prepare_type) {
    if (ctx->scexpok == 0) return true;
    // Type 0 takes nothing out of the ring and just checks the entry at its head.
    if (prepare_type != 0) {
        if (!oldest_prepare_is(ctx, prepare_type)) {
            protocol_error(ctx);
            return false;
        }
        --ctx->scprn;
        ctx->scpri = static_cast<std::uint8_t>((ctx->scpri + 1) % prepare_ring);
    }
    bool valid = true;
    // An RS or RA announced behind another entry had no state check on arrival, so it gets one now
    // that it is the oldest.
    if (oldest_prepare_is(ctx, prepare::resynchronize)) valid = svprrs(ctx);
    if (oldest_prepare_is(ctx, prepare::resynchronize_ack)) valid = svprra(ctx);
    if (!valid) {
        protocol_error(ctx);
        return false;
    }
    return true;
}

// Serves both the user's request and, with type `response`, the answer to an indication. The
// answer completes the exchange and returns to data transfer; a request starts a new one or
// replaces a weaker one from the peer.
void resynchronize_request(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    const auto parameters = service::parameters_of<service::SessionActivity>(*GIP);
    const std::uint8_t type = type_of(parameters.type);
    const std::uint8_t mask = token_setting_mask(ctx->scful);
    // The token setting arrives in `document_type`. Pairs of tokens that the functional units do
    // not provide are cleared: with minor sync alone the mask is 0x0C.
    const std::uint8_t setting = parameters.document_type & mask;
    const std::int64_t serial = parameters.serial;
    if (type == resync::response) {
        // A set leaves the serial number to the answering user; a restart and an abandon have fixed it.
        const bool answers_set = type_of(ctx->scrstype) == resync::set;
        // An abandon may have taken V(M) past the six digits that the RA would carry.
        if (!svertkp2(setting, ctx->sctkpos) || (!answers_set && serial != ctx->scrssn) || !serial_in_range(serial) ||
            ctx->scstate != state::resynchronize_indicated) {
            return refuse_request(ctx);
        }
        ctx->scrssn = serial;
        // Read before `scrstype` is cleared below, since it decides whether V(R) survives. A
        // restart keeps V(R) as the floor for later restarts; a set or an abandon puts it back to
        // 0.
        const bool restart = type_of(ctx->scrstype) == resync::restart;
        ctx->scva = serial;
        ctx->scvm = serial;
        ctx->scstate = state::data_transfer;
        if (!restart) ctx->scvr = 0;
        ctx->scrstype = 0;
        ctx->sctkown = setting;  // A pair at 1, the accepting side, is the token bit of that pair.
        // The PR goes out ahead of the SPDU it announces, because a receiver working like `smatch`
        // takes an RA without a queued PR as a protocol error.
        ssendp(ctx, prepare::resynchronize_ack);
        ssend(ctx, sbldra(parameters.tokens, std::move(GIP->chain1), setting, ctx->scvm, std::move(GIP->chain2)),
              end_of_tsdu);
        return;
    }
    if (type > resync::response) return refuse_request(ctx);
    bool refused = false;
    if (type == resync::restart) {
        // A restart may go back no further than V(R) and no higher than V(M): with 10 and 15,
        // serials 10 to 15 pass and 9 or 16 are refused.
        refused = serial > ctx->scvm || serial < ctx->scvr || ctx->scstate == state::major_sync_sent;
    }
    if (type == resync::restart || type == resync::set) {
        refused = refused || !(ctx->has(fu::minor_sync) || ctx->has(fu::major_sync)) || !serial_in_range(serial);
    }
    // An abandon carries V(M), which a point numbered 999999 has taken past what an RS can carry.
    if (type == resync::abandon) refused = ctx->scvm > serial_maximum;
    if (refused || !ctx->has(fu::resynchronize) || !token_setting_valid(setting)) return refuse_request(ctx);
    osirelb(GIP->chain1);
    switch (ctx->scstate) {
    case state::major_sync_sent:
    case state::release_indicated:
    case state::major_sync_indicated:
    case state::data_transfer:
    case state::exception_received: break;
    case state::resynchronize_indicated:
        // The peer's RS is waiting for an answer and the user now asks for one of its own. If the
        // peer's prevails, the request is dropped with its data and the indication still stands to
        // be answered. On a tie the initiator's request wins, the same outcome that `prrs` reaches
        // at the other end.
        if (spmwin(ctx, type, serial, ctx->scaccept == 0)) {
            osirelb(GIP->chain2);
            srdyid(ctx, 0);
            return;
        }
        break;
    default: return refuse_request(ctx);
    }
    ctx->scstate = state::resynchronizing;
    ctx->scrstype = type | service::resynchronize_mark;
    // The serial, type and setting kept here are what `prra` later checks the answer against. They
    // also overwrite those of a peer's RS that has just lost.
    ctx->scrssn = type == resync::abandon ? ctx->scvm : serial;
    ctx->sctkpos = setting;
    ssendp(ctx, prepare::resynchronize);
    ssend(ctx, sbldrs(setting, type, ctx->scrssn, std::move(GIP->chain2)), end_of_tsdu);
}

void prrs(sescb* ctx) {
    spdurec& rs = decoded();
    const std::uint8_t setting = rs.sdtkset & token_setting_mask(ctx->scful);
    const bool state_ok = ctx->scstate == state::releasing || ctx->scstate == state::major_sync_sent ||
                          ctx->scstate == state::resynchronizing || ctx->scstate == state::major_sync_indicated ||
                          ctx->scstate == state::data_transfer || ctx->scstate == state::exception_sent ||
                          ctx->scstate == state::exception_received;
    // The floor V(R) applies to a restart alone; a set or an abandon may name a serial below it.
    const bool restart_ok =
        rs.sdflag != resync::restart || (rs.sdsn >= ctx->scvr && ctx->scstate != state::major_sync_indicated);
    if (!state_ok || !ctx->has(fu::resynchronize) || rs.sdsn < 0 || !token_setting_valid(setting) || !restart_ok) {
        return protocol_error(ctx);
    }
    // Both sides have sent an RS. On a tie the initiator's own stands and the acceptor gives way.
    // A losing RS from the peer is discarded, but its PR still has to leave the ring, or the next
    // SPDU would be paired with the wrong entry.
    if (ctx->scstate == state::resynchronizing && spmwin(ctx, rs.sdflag, rs.sdsn, ctx->scaccept != 0)) {
        if (smatch(ctx, prepare::resynchronize)) {
            rs.sdudata.reset();
            ready_now(ctx);
        }
        return;
    }
    // Set before `smatch`, which judges the next announcement by it: a further RS announced
    // directly behind this one is a protocol error in this state.
    ctx->scstate = state::resynchronize_indicated;
    if (!smatch(ctx, prepare::resynchronize)) return;
    ctx->scrstype = rs.sdflag | service::resynchronize_mark;
    std::int64_t serial = rs.sdsn;
    if (rs.sdflag == resync::abandon) {
        // Both sides may have counted differently, so the higher value holds: V(M) 20 with an RS
        // at 17 stays 20, and with 25 becomes 25. The user is given this number and has to return
        // it in the response.
        ctx->scvm = std::max(ctx->scvm, rs.sdsn);
        serial = ctx->scvm;
    }
    ctx->scrssn = serial;
    ctx->sctkpos = setting;
    service::xsacr(ctx->scup, {0, ctx->scrstype, setting, {}, {}, static_cast<std::uint32_t>(serial)}, {},
                   std::move(rs.sdudata), si_up::activity_resume_or_resynchronize);
}

void prra(sescb* ctx) {
    spdurec& ra = decoded();
    const std::uint8_t mask = token_setting_mask(ctx->scful);
    const std::uint8_t setting = ra.sdtkset & mask;
    const std::uint8_t pending = type_of(ctx->scrstype);
    // A restart must be answered with the very serial it asked for and an abandon with V(M) or
    // higher, while a set leaves the choice to the peer.
    const bool serial_ok = (pending == resync::restart && ra.sdsn == ctx->scrssn) ||
                           (pending == resync::abandon && ra.sdsn >= ctx->scvm) || pending == resync::set;
    if (!ctx->has(fu::resynchronize) || ra.sdsn < 0 || ctx->scstate != state::resynchronizing ||
        !svertkp2(setting, ctx->sctkpos) || !serial_ok) {
        return protocol_error(ctx);
    }
    // The new state comes first because `smatch` checks the next queued PR against it.
    ctx->scstate = state::data_transfer;
    if (!smatch(ctx, prepare::resynchronize_ack)) return;
    ctx->scva = ra.sdsn;
    ctx->scvm = ra.sdsn;
    if (pending != resync::restart) ctx->scvr = 0;
    ctx->scrstype = 0;
    // Requests are confirmed on either side, yet the tokens are worked out for the initiator: with
    // mask 0x0C, setting 0x00 yields the minor token 0x04 and setting 0x04 yields none.
    ctx->sctkown = initiator_tokens(setting, mask);
    service::xsacr(ctx->scup, {ra.sdtoken, confirm_type, setting, {}, {}, static_cast<std::uint32_t>(ra.sdsn)},
                   std::move(ra.sdaux), std::move(ra.sdudata), si_up::activity_resume_or_resynchronize);
}

void sprmaa(sescb* ctx) {
    if (!consume_prepare(ctx)) return;
    if (!ctx->has(fu::major_sync) || prepare_pending(ctx) ||
        (ctx->scstate != state::major_sync_sent && ctx->scstate != state::resynchronizing)) {
        return protocol_error(ctx);
    }
    add_prepare(ctx, prepare::major_sync_ack);
}

void sprrs(sescb* ctx) {
    if (!consume_prepare(ctx)) return;
    if (ctx->scprn == prepare_ring) return protocol_error(ctx);
    if (!prepare_pending(ctx) && !svprrs(ctx)) return protocol_error(ctx);
    add_prepare(ctx, prepare::resynchronize);
}

void sprra(sescb* ctx) {
    if (!consume_prepare(ctx)) return;
    if (!ctx->has(fu::resynchronize) || ctx->scprn == prepare_ring ||
        (!prepare_pending(ctx) && ctx->scstate != state::resynchronizing)) {
        return protocol_error(ctx);
    }
    add_prepare(ctx, prepare::resynchronize_ack);
}

}  // namespace kesta::session
