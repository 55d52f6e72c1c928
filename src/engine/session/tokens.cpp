// The tokens of the session connection (ISO 8327-1): their ownership, S-TOKEN-GIVE (GT),
// S-TOKEN-PLEASE (PT) and S-CONTROL-GIVE (GTC, answered by GTA), and the give and take of tokens that travel with
// other SPDUs.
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

bool in_states(int connection_state, std::initializer_list<int> states) {
    return std::find(states.begin(), states.end(), connection_state) != states.end();
}

}  // namespace

// The major token counts in every case; the minor and data tokens count only when their functional
// units are selected. psgcrq requires this before it hands over control.
bool owns_guarding_tokens(const sescb* ctx) {
    if (!ctx->owns(token::major)) return false;
    if (ctx->has(fu::minor_sync) && !ctx->owns(token::minor)) return false;
    if (ctx->has(fu::half_duplex) && !ctx->owns(token::data)) return false;
    return true;
}

// Not the negation of owns_guarding_tokens: a side holding major but lacking a needed minor token
// fails both tests. pgtc uses it to confirm that the peer could really hold what it is giving
// away.
bool owns_no_guarding_token(const sescb* ctx) {
    if (ctx->sctkown & token::major) return false;
    if (ctx->has(fu::minor_sync) && (ctx->sctkown & token::minor)) return false;
    if (ctx->has(fu::half_duplex) && (ctx->sctkown & token::data)) return false;
    return true;
}

// Expects the caller to have put the requested tokens in sctkreq. It returns nothing, so psgkrq
// reads scaborted afterwards to learn whether the give went through.
void spigkr(sescb* ctx) {
    using namespace state;
    if (!in_states(ctx->scstate, {major_sync_sent, major_sync_indicated, resynchronize_indicated, discard_indicated,
                                  data_transfer, exception_received}) ||
        !ctx->owns(ctx->sctkreq)) {
        // Only a token this side owns can be given, the release token too.
        sger(ctx, abort_kind::refused_request);
        return;
    }
    // The exclusive or removes tokens only because the check above found them owned: owned 0x05
    // with requested 0x04 leaves 0x01. A bit that was not owned would be switched on instead.
    ctx->sctkown ^= ctx->sctkreq;
    if (!ctx->owns(token::data) && ctx->scstate == exception_received) ctx->scstate = data_transfer;
}

// Leaves its result in the decoded record: a zero sdtoken tells pgt that there is nothing to
// indicate to the user.
void spigt(sescb* ctx) {
    using namespace state;
    spdurec& record = decoded();
    if (in_states(ctx->scstate, {resynchronizing, discarding, closing})) {
        record.sdtoken = 0;
        return;
    }
    // A token cannot be on both sides, so a peer giving one already held here breaks the protocol.
    // With 0x01 owned and 0x05 given, the overlap 0x01 is enough to reject the whole SPDU.
    if (!in_states(ctx->scstate,
                   {major_sync_sent, major_sync_indicated, data_transfer, exception_sent, exception_received}) ||
        (ctx->sctkown & record.sdtoken & token::all) != 0) {
        sger(ctx, abort_kind::protocol_error);
        return;
    }
    ctx->sctkown |= record.sdtoken & token::all;
    // Receiving the data token ends either exception state, whichever side raised the exception.
    if ((ctx->scstate == exception_sent || ctx->scstate == exception_received) && ctx->owns(token::data)) {
        ctx->scstate = data_transfer;
    }
}

// Asking for tokens moves none, so only the state is checked, and ownership and state stay as they
// are.
void spipkr(sescb* ctx) {
    using namespace state;
    if (in_states(ctx->scstate,
                  {release_indicated, major_sync_indicated, resynchronize_indicated, discard_indicated, data_transfer,
                   control_given, exception_sent, exception_received, capability_indicated})) {
        return;
    }
    // pspkrq moves chain1 into the SPDU only on success, so the user data is released here on the
    // refusal path.
    osirelb(GIP->chain1);
    sger(ctx, abort_kind::refused_request);
}

// Three outcomes: the request stands untouched, it is dropped with sdtoken zeroed, or it is a
// protocol error. The last two also drop the user data, which is why ppt has none to reset
// afterwards.
void spipt(sescb* ctx) {
    using namespace state;
    spdurec& record = decoded();
    if (in_states(ctx->scstate, {releasing, major_sync_sent, data_transfer, control_given, capability_sent})) return;
    record.sdaux.reset();
    if (in_states(ctx->scstate, {resynchronizing, discarding, closing, exception_sent, exception_received})) {
        record.sdtoken = 0;
        return;
    }
    sger(ctx, abort_kind::protocol_error);
}

// Checks an answer against the proposed token positions, two bits per token. A proposed 0 or 1
// must come back unchanged, while a proposal with its high bit set accepts 0 or 1. For proposed
// 0x12, the answer 0x11 passes, 0x01 fails because the third pair changed from 1 to 0, and 0x12
// fails at the mask.
bool svertkp2(std::uint8_t answered, std::uint8_t proposed) {
    // An answer settles every pair: the called user's choice (2) and 3 are no answer.
    constexpr std::uint8_t high_bit_of_each_pair = 0xAA;
    if (answered & high_bit_of_each_pair) return false;
    for (int pair = 0; pair < 4; ++pair) {
        const int shift = 2 * pair;
        const int proposal = (proposed >> shift) & 3;
        if ((proposal & 2) == 0 && ((answered >> shift) & 3) != proposal) return false;
    }
    return true;
}

void psgkrq(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    if (ctx->scver != version::two) osirelb(GIP->chain1);
    // Tokens outside sctkav are silently stripped from the request; it is refused only when none
    // remain.
    ctx->sctkreq = GIP->parameters[0] & ctx->sctkav;
    if (ctx->scstate == state::transport_connecting || ctx->sctkreq == 0) return refuse_request(ctx);
    // Ownership changes before the SPDU is built, so nothing may be sent if spigkr refused.
    spigkr(ctx);
    if (ctx->scaborted != 0) return;
    ssend(ctx, sbl2gt(ctx->sctkreq, std::move(GIP->chain1)), end_of_tsdu);
}

void pspkrq(sescb* ctx) {
    ctx->sctkreq = GIP->parameters[0] & ctx->sctkav;
    // A please is also refused while a segmented send is under way or once scsqcount has reached
    // scsqmax.
    if (ctx->sctkreq == 0 || ctx->scstate == state::transport_connecting || ctx->scsegsend != 0 ||
        ctx->scsqcount() >= ctx->scsqmax) {
        return refuse_request(ctx);
    }
    spipkr(ctx);
    if (ctx->scaborted != 0) return;
    ssend(ctx, sbldpt(ctx->sctkreq, std::move(GIP->chain1)), end_of_tsdu);
}

void psgcrq(sescb* ctx) {
    if (psvrdf(ctx) != 0) return;
    if (ctx->scver != version::two) osirelb(GIP->chain1);
    if (ctx->scstate != state::data_transfer || !ctx->has(fu::activity) || ctx->scvact != 0 ||
        !owns_guarding_tokens(ctx)) {
        return refuse_request(ctx);
    }
    // Every token goes, not just the guarding ones, and the state stays control_given until pgta
    // sees the peer's answer.
    ctx->sctkown = 0;
    ctx->scstate = state::control_given;
    ssend(ctx, sbl2gc(std::move(GIP->chain1)), end_of_tsdu);
}

void psgcrs(sescb* ctx) {
    // scgtcind is set by pgtc and cleared below, so each indication of given control can be
    // answered once.
    if (ctx->scstate != state::data_transfer || ctx->scgtcind == 0 || ctx->scsegsend != 0) {
        return refuse_request(ctx);
    }
    ctx->scgtcind = 0;
    ssend(ctx, sblgta(), end_of_tsdu);
}

void pgt(sescb* ctx) {
    spdurec& gt = decoded();
    // A pending resynchronize prepare overrides the give: its data is dropped and ownership stays
    // unchanged, as spigt has not run yet.
    if (oldest_prepare_is(ctx, prepare::resynchronize)) {
        gt.sdaux.reset();
        return ready_now(ctx);
    }
    if (ctx->scstate == state::idle) return protocol_error(ctx);
    spigt(ctx);
    if (ctx->scaborted != 0) {
        gt.sdaux.reset();
        return;
    }
    if (gt.sdtoken == 0) {
        gt.sdaux.reset();
        return ready_now(ctx);
    }
    kernel::xferb(ctx->scup, std::move(gt.sdaux), {}, gt.sdtoken, si_up::give_tokens);
}

void ppt(sescb* ctx) {
    spdurec& pt = decoded();
    if (oldest_prepare_is(ctx, prepare::resynchronize)) {
        pt.sdaux.reset();
        return ready_now(ctx);
    }
    if (ctx->scstate == state::idle) return protocol_error(ctx);
    spipt(ctx);
    if (ctx->scaborted != 0) return;
    if (pt.sdtoken == 0) return ready_now(ctx);
    kernel::xferb(ctx->scup, std::move(pt.sdaux), {}, pt.sdtoken, si_up::please_tokens);
}

void pgtc(sescb* ctx) {
    spdurec& gtc = decoded();
    if (ctx->scstate != state::data_transfer || !ctx->has(fu::activity) || ctx->scvact != 0 ||
        !owns_no_guarding_token(ctx)) {
        return protocol_error(ctx);
    }
    // The receiver gains all available tokens, mirroring psgcrq, which clears all of its own.
    ctx->sctkown |= ctx->sctkav;
    ctx->scgtcind = 1;
    kernel::xferb(ctx->scup, std::move(gtc.sdaux), {}, 0, si_up::give_control);
}

void pgta(sescb* ctx) {
    if (ctx->scstate != state::control_given) return protocol_error(ctx);
    ctx->scstate = state::data_transfer;
    ready_now(ctx);
}

void lone_token_spdu(sescb* ctx) {
    sunbl(ctx);
}

}  // namespace kesta::session
