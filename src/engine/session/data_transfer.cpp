// The data services: S-DATA (GT and DT), S-TYPED-DATA (TD), S-EXPEDITED-DATA (EX on the transport expedited flow)
// and S-CAPABILITY-DATA (CD and CDA). An SSDU may come down and go up in pieces; only its first piece carries the
// SPDU header and only its last ends the TSDU.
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
namespace tp = kesta::service::transport_primitive;
using kesta::service::end_of_tsdu;

// The transport carries at most 16 octets of expedited data, and the header of an EX takes two of
// them.
constexpr std::int64_t longest_expedited_data = 14;

/// The states in which this side may send data.
bool may_send_data(const sescb* ctx) {
    // Sending and receiving have separate lists. After a major synchronisation request this side
    // still receives but may not send, while the side that got the indication may send but treats
    // arriving data as an error.
    switch (ctx->scstate) {
    case state::release_indicated:
    case state::major_sync_indicated:
    case state::resynchronize_indicated:
    case state::discard_indicated:
    case state::data_transfer:
    case state::control_given:
    case state::exception_received:
    case state::capability_indicated: return true;
    default: return false;
    }
}

/// The states in which received data go to the user.
bool delivers_data(int connection_state) {
    return connection_state == state::releasing || connection_state == state::major_sync_sent ||
           connection_state == state::data_transfer || connection_state == state::control_given ||
           connection_state == state::capability_sent;
}

// In these states this side has already cut the exchange short, but data the peer sent earlier may
// still be arriving. They are discarded and are not in themselves a protocol error.
bool drops_data(int connection_state) {
    return connection_state == state::resynchronizing || connection_state == state::discarding ||
           connection_state == state::closing;
}

/// Counts the octets of every piece and the SSDU once, on its first piece.
void count_piece(sescb* ctx, int octets_counter, int ssdus_counter, std::int64_t octets, bool first_piece) {
    // An SSDU in pieces of 100, 100 and 50 octets adds 250 to the octet counter and 1 to the SSDU
    // counter.
    count_data(ctx, octets_counter, octets);
    if (first_piece) count_data(ctx, ssdus_counter, 1);
}

// The mark is read from the first buffer of the chain, so callers must ask before an encoder takes
// the chain and adds the SPDU header.
bool last_piece(const BufferChain& data) {
    return data && data->pri1 != 0;
}

/// Marks a received fragment as the end of its TSDU or not, as the user reads it.
void mark_end(BufferChain& data) {
    // An empty chain has no buffer to hold the mark and is left alone.
    if (data) data->pri1 = fragment_ends_tsdu() ? end_of_tsdu : 0;
}

/// The capability checks of CD and its request: state 13, no activity, and the tokens owned (`own`) or not.
bool capability_allowed(const sescb* ctx, bool own) {
    if (ctx->scstate != state::data_transfer || ctx->scvact != 0 || !ctx->has_high(fu_high::capability_data)) {
        return false;
    }
    // With `own` set every token asked about must be here; without it none may be. The minor and
    // data tokens count only where their functional unit is in use, so half duplex without minor
    // synchronisation tests the major and data tokens.
    const auto owned = [&](std::uint8_t tokens) { return own ? ctx->owns(tokens) : (ctx->sctkown & tokens) == 0; };
    if (!owned(token::major)) return false;
    if (ctx->has(fu::minor_sync) && !owned(token::minor)) return false;
    if (ctx->has(fu::half_duplex) && !owned(token::data)) return false;
    return true;
}

}  // namespace

// A full send queue refuses no data: every piece is queued, never lost, and the user is held back instead by the
// S-READY indication, which waits until the queue has room again (`srdyid`).
void psdtrq(sescb* ctx) {
    // The local chain takes the data over before the checks, so a refused request does not leave
    // them in GIP.
    BufferChain data = std::move(GIP->chain2);
    // Pieces of S-DATA and S-TYPED-DATA must not mix in one TSDU, so S-DATA is refused while a
    // typed SSDU is unfinished. It is also refused once this side's FN is out.
    if (ctx->scsegsend == segmented_send::typed || !data || ctx->scfnsent != 0 || !may_send_data(ctx)) {
        return refuse_request(ctx);
    }
    const bool first = ctx->scsegsend == 0;
    // The data token is checked once an SSDU, on its first piece.
    if (first && !ctx->has(fu::duplex) && !ctx->owns(token::data)) return refuse_request(ctx);
    count_piece(ctx, counter::octets_sent, counter::ssdus_sent, kernel::chain_length(data), first);
    // Has to be read before sbldta puts the SPDU header on the chain.
    const bool last = last_piece(data);
    if (first) {
        // Tokens can be given with the first piece only, because they are coded together with the
        // header; on later pieces the parameter is not looked at.
        ctx->sctkreq = GIP->parameters[0] & ctx->sctkav;
        if (ctx->sctkreq != 0) {
            spigkr(ctx);
            if (ctx->scaborted != 0) return;
        }
        data = sbldta(ctx->sctkreq, std::move(data));
    }
    // For pieces A, B and C the marker is set by A, kept by B and cleared by C, and C alone is
    // sent with end_of_tsdu. Until then psvrdf refuses the requests that rely on it.
    ctx->scsegsend = last ? 0 : segmented_send::data;
    ssend(ctx, std::move(data), last ? end_of_tsdu : 0);
}

void pstdrq(sescb* ctx) {
    BufferChain data = std::move(GIP->chain2);
    // Typed data need their functional unit but no token: unlike psdtrq, no data token is asked
    // for, so the side without it may send too.
    if (ctx->scsegsend == segmented_send::data || !data || ctx->scfnsent != 0 || !may_send_data(ctx) ||
        !ctx->has_high(fu_high::typed_data)) {
        return refuse_request(ctx);
    }
    const bool first = ctx->scsegsend == 0;
    count_piece(ctx, counter::octets_sent, counter::ssdus_sent, kernel::chain_length(data), first);
    const bool last = last_piece(data);
    if (first) data = sbltdt(std::move(data));
    ctx->scsegsend = last ? 0 : segmented_send::typed;
    ssend(ctx, std::move(data), last ? end_of_tsdu : 0);
}

void psxprq(sescb* ctx) {
    BufferChain data = std::move(GIP->chain2);
    const std::int64_t length = kernel::chain_length(data);
    // One EX may be outstanding at a time. The length must be 1 to 14 octets, so an empty request
    // is refused just as one of 15 is.
    if (ctx->scxbusy != 0 || length < 1 || length > longest_expedited_data || !ctx->has(fu::expedited) ||
        ctx->scfnsent != 0 || !may_send_data(ctx)) {
        return refuse_request(ctx);
    }
    BufferChain ex = sbldex(std::move(data));
    // A failed build must leave before scxbusy is set: with no transfer made, no ready indication
    // would follow to clear it.
    if (!ex) return refuse_request(ctx);
    ctx->scxbusy = 1;
    // Expedited data go straight to the transport channel and do not wait behind the TSDUs in the
    // send queue.
    kernel::xferb(ctx->scdown, std::move(ex), {}, 0, tp::expedited_request);
}

void pscdrq(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    const auto parameters = service::parameters_of<service::SessionCapabilityData>(*GIP);
    // The requester must hold the tokens that pcd expects the receiving side not to hold.
    if (!capability_allowed(ctx, true) || !parameters.capability.valid()) return refuse_request(ctx);
    // From here until the CDA arrives, psdtrq and pstdrq refuse data, since this state is not
    // among those that may send.
    ctx->scstate = state::capability_sent;
    ssend(ctx,
          sbldcd({parameters.memory_capacity[0], parameters.memory_capacity[1]}, parameters.capability.view(),
                 std::move(GIP->chain2)),
          end_of_tsdu);
}

void pscdrs(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    const auto parameters = service::parameters_of<service::SessionCapabilityData>(*GIP);
    if (ctx->scstate != state::capability_indicated || !parameters.capability.valid()) return refuse_request(ctx);
    ctx->sctkreq = parameters.tokens & ctx->sctkav;
    // Chain 1 belongs to the token request in the CDA; with no available token asked for it has no
    // place there.
    if (ctx->sctkreq == 0) osirelb(GIP->chain1);
    ctx->scstate = state::data_transfer;
    ssend(ctx,
          sblcda(ctx->sctkreq, std::move(GIP->chain1), parameters.accept,
                 {parameters.memory_capacity[0], parameters.memory_capacity[1]}, parameters.capability.view(),
                 std::move(GIP->chain2)),
          end_of_tsdu);
}

void pdta(sescb* ctx) {
    spdurec& dt = decoded();
    // The old marker tells whether this is the first fragment. The new one is stored before any
    // return, so the count of SSDUs stays right even when fragments are dropped.
    const std::uint8_t previous = ctx->scrxseg;
    ctx->scrxseg = fragment_ends_tsdu() ? 0 : receive_continuation::data;
    count_piece(ctx, counter::octets_received, counter::ssdus_received, dt.sdudata ? dt.sdudata->length : 0,
                previous == 0);
    // A prepare has announced a resynchronisation whose SPDU is still to come. Data arriving
    // before it are void, whatever the state, and are discarded.
    if (oldest_prepare_is(ctx, prepare::resynchronize)) {
        dt.sdudata.reset();
        return ready_now(ctx);
    }
    if (delivers_data(ctx->scstate)) {
        // The peer may not send while this side owns the data token, except in duplex. As in
        // psdtrq, the test is made once an SSDU, on its first fragment.
        if (ctx->owns(token::data) && !ctx->has(fu::duplex) && previous == 0) return protocol_error(ctx);
        mark_end(dt.sdudata);
        // Token ownership is brought up to date before the delivery, so a request the user makes
        // in answer is checked against the new owner.
        if (dt.sdtoken != 0) {
            spigt(ctx);
            if (ctx->scaborted != 0) return;
        }
        kernel::xferb(ctx->scup, {}, std::move(dt.sdudata), dt.sdtoken, si_up::data);
        return;
    }
    if (drops_data(ctx->scstate)) {
        if (fragment_ends_tsdu() && ctx->has(fu::half_duplex) && ctx->owns(token::data)) return protocol_error(ctx);
        dt.sdudata.reset();
        return ready_now(ctx);
    }
    if (ctx->scstate == state::exception_sent || ctx->scstate == state::exception_received) {
        dt.sdudata.reset();
        // During an exception the data are lost but a token given with them must not be. It is
        // taken over and reported in an indication of its own, without data.
        if (dt.sdtoken == 0) return ready_now(ctx);
        spigt(ctx);
        if (ctx->scaborted != 0) return;
        kernel::xferb(ctx->scup, {}, {}, dt.sdtoken, si_up::give_tokens);
        return;
    }
    protocol_error(ctx);
}

void ptd(sescb* ctx) {
    spdurec& td = decoded();
    const std::uint8_t previous = ctx->scrxseg;
    ctx->scrxseg = fragment_ends_tsdu() ? 0 : receive_continuation::typed;
    count_piece(ctx, counter::octets_received, counter::ssdus_received, td.sdudata ? td.sdudata->length : 0,
                previous == 0);
    if (oldest_prepare_is(ctx, prepare::resynchronize)) {
        td.sdudata.reset();
        return ready_now(ctx);
    }
    if (delivers_data(ctx->scstate)) {
        // No token is tested here, since pstdrq lets either side send typed data.
        if (!ctx->has_high(fu_high::typed_data)) return protocol_error(ctx);
        mark_end(td.sdudata);
        kernel::xferb(ctx->scup, {}, std::move(td.sdudata), 0, si_up::typed_data);
        return;
    }
    // No token travels with a TD, so during an exception reported by this side the fragment can
    // simply be dropped.
    if (drops_data(ctx->scstate) || ctx->scstate == state::exception_sent) {
        td.sdudata.reset();
        return ready_now(ctx);
    }
    protocol_error(ctx);
}

// A nonzero `direct` means that the transport still waits for its expedited ready. It is passed up
// with the indication, or answered here when the data are dropped; with zero, dropped data need no
// answer.
void spsex(sescb* ctx, std::uint8_t direct) {
    spdurec& ex = decoded();
    if (delivers_data(ctx->scstate)) {
        if (!ctx->has(fu::expedited)) return protocol_error(ctx);
        kernel::xferb(ctx->scup, {}, std::move(ex.sdudata), direct, si_up::expedited_data);
        return;
    }
    if (drops_data(ctx->scstate) || ctx->scstate == state::exception_sent) {
        ex.sdudata.reset();
        if (direct != 0) expedited_ready_now(ctx);
        return;
    }
    protocol_error(ctx);
}

void pcd(sescb* ctx) {
    spdurec& cd = decoded();
    if (!capability_allowed(ctx, false)) return protocol_error(ctx);
    ctx->scstate = state::capability_indicated;
    const std::uint8_t capacity[2] = {cd.sdcapa[0], cd.sdcapa[1]};
    // The two zeros are the token and acceptance arguments, which have a meaning only in the
    // confirm that pcda delivers.
    service::xscdt(ctx->scup, 0, 0, capacity, cd.sdext.view(), {}, std::move(cd.sdudata), si_up::capability_data);
}

void pcda(sescb* ctx) {
    spdurec& cda = decoded();
    if (ctx->scstate != state::capability_sent) return protocol_error(ctx);
    // The state is set before the indication goes up, because the user's hook may run at once and
    // make a new request, or even end the connection, before the call returns.
    ctx->scstate = state::data_transfer;
    const std::uint8_t capacity[2] = {cda.sdcapa[0], cda.sdcapa[1]};
    service::xscdt(ctx->scup, cda.sdtoken, cda.sdpopt, capacity, cda.sdext.view(), std::move(cda.sdaux),
                   std::move(cda.sdudata), si_up::capability_data_confirm);
}

}  // namespace kesta::session
