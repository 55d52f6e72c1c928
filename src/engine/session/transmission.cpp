// SPDU transmission and transport flow control: the normal flow, paced by T-READY; the expedited flow, paced by
// T-EXPEDITED-READY, which holds the normal flow back while a PR waits; the receive-side debts; and the entry of
// T-DATA and T-EXPEDITED-DATA indications.
#include <optional>
#include <span>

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

using namespace kernel;
namespace tp = kesta::service::transport_primitive;
using kesta::service::end_of_tsdu;

/// The octets the fast path looks at: a GT of at most one token item, then a DT header.
constexpr std::size_t fast_path_octets = 7;
/// Collected pieces of one non-DT TSDU are bounded by the largest SPDU with version 2 user data and its header.
constexpr std::int64_t longest_collected_tsdu = 65539;
/// EX user data held before the AC (ISO 8327-1: at most 14 octets each).
constexpr std::int64_t longest_held_expedited = 512;
/// A connection lost for want of buffers ends as a refusal: S-P-ABORT 0xFF, reported with reason word 0xFF00.
constexpr std::uint8_t reason_no_buffers = 0xFF;
constexpr std::int32_t report_no_buffers = 0xFF00;

/// Sends a T-DATA request.
void hand_over(sescb* ctx, BufferChain tsdu, std::uint8_t end) {
    ctx->sctbusy = 1;
    xferb(ctx->scdown, std::move(tsdu), {}, end, tp::data_request);
}

/// Ends a connection whose SPDU could not be built for want of buffers: the user hears of a provider abort, the
/// transport connection is disconnected. The handler that was sending goes on with the context when this returns,
/// so the context stays, cut off from both channels and sending nothing, until its closing timer releases it.
void lost_for_shortage(sescb* ctx) {
    if (ctx->scstate != state::idle && ctx->scstate != state::closing && ctx->scup != nullptr) {
        sreprt(ctx, 1, report_no_buffers);
        chcb* up = detach_user(ctx);
        if (!survives(ctx, [&] { xfer(up, reason_no_buffers, kesta::service::session_indication::provider_abort); }))
            return;
    }
    spurge(ctx, true);
    if (chcb* down = std::exchange(ctx->scdown, nullptr); down != nullptr) {
        down->user.context = GLP->configuration;
        xfer(down, 0, tp::disconnect_request);
    }
    // Whatever the handler still sends waits in the queues, which go with the context.
    ctx->sctbusy = 1;
    ctx->scxbusy = 1;
    ctx->sctrdy = 0;
    ctx->scxrdy = 0;
    ctx->scaborted = 1;
    ctx->scstate = state::closing;
    start_timer(ctx, setting::closing_time);
}

/// The fast path: GT and DT without parameters, the data behind them.
bool fast_data(sescb* ctx, BufferChain& fragment) {
    if (fragment->length < static_cast<std::int32_t>(fast_path_octets)) return false;
    std::array<std::uint8_t, fast_path_octets> head{};
    osigwkb(*fragment, static_cast<std::int32_t>(head.size()), Xosicopy, head.data());
    fragment->cursor_fragment = fragment->first_fragment;
    fragment->cursor = fragment->first_fragment->b_rptr;
    spdurec& record = decoded();
    std::copy(head.begin(), head.end(), record.sdhdr.begin());
    record.sdhdrlen = static_cast<std::uint8_t>(head.size());
    std::size_t header = 0;
    std::uint8_t tokens = 0;
    std::size_t next = 0;
    if (head[0] != si::give_tokens) return false;
    if (head[1] == 0) {
        header = 4;
        next = 2;
    } else if (head[1] == 2) {
        header = 6;
        next = 4;
    } else if (head[1] == 3 && head[2] == pi::token_item && head[3] == 1) {
        tokens = head[4] & ctx->sctkav;
        if (tokens == 0) return false;
        header = 7;
        next = 5;
    } else {
        return false;
    }
    if (head[next] != si::data || head[next + 1] != 0 || static_cast<std::int32_t>(header) >= fragment->length) {
        return false;
    }
    osiremb(fragment, static_cast<std::int32_t>(header));
    record.sdtoken = tokens;
    record.sdudata = std::move(fragment);
    record.sdaux.reset();
    pdta(ctx);
    return true;
}

/// Releases, once an event is handled, what its handler left of the decoded SPDU: a handler that stops because the
/// connection was aborted under it leaves its chains, which would otherwise wait in the record for the next SPDU,
/// or outlive the engine.
struct ReleaseDecodedAfterwards {
    ReleaseDecodedAfterwards() = default;
    ReleaseDecodedAfterwards(const ReleaseDecodedAfterwards&) = delete;
    ReleaseDecodedAfterwards& operator=(const ReleaseDecodedAfterwards&) = delete;
    ~ReleaseDecodedAfterwards() { release_decoded(); }
};

using SpduHandler = void (*)(sescb* ctx);

/// `tabproc`: the handlers of the SPDUs on the normal flow, by kind.
constexpr std::array<SpduHandler, spdu_kind_count> tabproc{perrdc,
                                                           pdta,
                                                           pcn,
                                                           pac,
                                                           prf,
                                                           pfn,
                                                           pdn,
                                                           pgt,
                                                           ppt,
                                                           pcd,
                                                           pcda,
                                                           pered,
                                                           pered,
                                                           pab,
                                                           paa,
                                                           ptd,
                                                           pgtc,
                                                           pgta,
                                                           pmip,
                                                           pmia,
                                                           pasar,
                                                           pasar,
                                                           paiad,
                                                           paida,
                                                           paiad,
                                                           paida,
                                                           pae,
                                                           paea,
                                                           lone_token_spdu,
                                                           perrdc,
                                                           prrs,
                                                           prra,
                                                           pae,
                                                           perrdc,
                                                           perrdc,
                                                           perrdc,
                                                           perrdc,
                                                           pnf};

void decode_and_dispatch(sescb* ctx, BufferChain tsdu) {
    spdurec& record = decoded();
    record.sdtkmask = ctx->sctkav;
    record.sdver = ctx->scver;
    const SpduKind kind = sdecode(record, std::move(tsdu));
    tabproc[static_cast<std::size_t>(kind)](ctx);
}

/// Up to `into.size()` octets of a buffer from `offset` on; its cursor is left at its start.
std::size_t peek(bcb& buffer, std::size_t offset, std::span<std::uint8_t> into) {
    const auto length = static_cast<std::size_t>(std::max(buffer.length, 0));
    if (offset >= length) return 0;
    const std::size_t count = std::min(into.size(), length - offset);
    const auto to_start = [&] {
        buffer.cursor_fragment = buffer.first_fragment;
        buffer.cursor = buffer.first_fragment->b_rptr;
    };
    to_start();
    osigwkb(buffer, static_cast<std::int32_t>(offset));
    osigwkb(buffer, static_cast<std::int32_t>(count), Xosicopy, into.data());
    to_start();
    return count;
}

/// The SPDU whose header starts at `offset` of a piece: its identifier and where its parameter field ends; none when
/// the piece does not hold the header.
struct SpduExtent {
    std::uint8_t si = 0;
    std::size_t end = 0;
};

std::optional<SpduExtent> spdu_at(bcb& fragment, std::size_t offset) {
    constexpr std::uint8_t long_length = 0xFF;
    std::array<std::uint8_t, 4> header{};
    const std::size_t held = peek(fragment, offset, header);
    if (held < 2) return std::nullopt;
    if (header[1] != long_length) return SpduExtent{header[0], offset + 2 + header[1]};
    if (held < 4) return std::nullopt;
    return SpduExtent{header[0], offset + 4 + (std::size_t{header[2]} << 8 | header[3])};
}

/// Whether a TSDU holds user information that may arrive in pieces: a TD, a GT followed by DT, or a GT followed by
/// a MIP or MIA with the DT of extended data behind it. The SPDUs in front of the user information are decoded from
/// this first piece, so the piece must hold them whole and some of the user information; else the TSDU is collected
/// until it does.
bool continues_in_pieces(bcb& fragment) {
    const auto holds_user_information = [&](const SpduExtent& spdu) {
        return spdu.end < static_cast<std::size_t>(fragment.length);
    };
    const auto first = spdu_at(fragment, 0);
    if (!first) return false;
    if (first->si == si::typed_data) return holds_user_information(*first);
    if (first->si != si::give_tokens) return false;
    const auto second = spdu_at(fragment, first->end);
    if (!second) return false;
    if (second->si == si::data) return holds_user_information(*second);
    if (second->si != si::minor_sync && second->si != si::minor_sync_ack) return false;
    const auto extended = spdu_at(fragment, second->end);
    return extended && extended->si == si::data && holds_user_information(*extended);
}

/// Collects the pieces of a TSDU until its end, paying a T-READY for each; true when the TSDU is whole, or when the
/// pieces so far begin a DT or TD that is taken piece by piece from here (its user information has begun).
bool collected(sescb* ctx, BufferChain& fragment, bool ends) {
    if (!ctx->partial_tsdu && ends) return true;
    ctx->partial_tsdu = kernel::single_buffer(osiasmb(std::move(ctx->partial_tsdu), std::move(fragment)));
    if (kernel::chain_length(ctx->partial_tsdu) > longest_collected_tsdu) {
        ctx->partial_tsdu.reset();
        ready_now(ctx);
        decoded() = spdurec{};
        perrdc(ctx);
        return false;
    }
    if (!ends && !(ctx->partial_tsdu && continues_in_pieces(*ctx->partial_tsdu))) {
        ready_now(ctx);
        return false;
    }
    fragment = std::move(ctx->partial_tsdu);
    return true;
}

}  // namespace

bool send_direct(sescb* ctx, BufferChain spdu) {
    if (!spdu) {
        lost_for_shortage(ctx);
        return false;
    }
    hand_over(ctx, std::move(spdu), end_of_tsdu);
    return true;
}

void ssend(sescb* ctx, BufferChain spdu, std::uint8_t end) {
    if (!spdu) {
        lost_for_shortage(ctx);
        return;
    }
    if (ctx->sctbusy == 0 && ctx->scxq.empty()) {
        hand_over(ctx, std::move(spdu), end);
        srdyid(ctx, ctx->scrdyask);
        return;
    }
    ctx->send_queue.push_back({std::move(spdu), end, ctx->scrdyask});
}

void ssend1(sescb* ctx) {
    if (ctx->sctbusy != 0 || ctx->send_queue.empty() || !ctx->scxq.empty()) return;
    QueuedTsdu next = std::move(ctx->send_queue.front());
    ctx->send_queue.pop_front();
    hand_over(ctx, std::move(next.chain), next.end_of_tsdu);
    srdyid(ctx, next.ready_wanted);
}

void ptrdid(sescb* ctx) {
    ctx->sctbusy = 0;
    ctx->scrdyask = 0;
    ssend1(ctx);
}

void ssendp(sescb* ctx, std::uint8_t prepare_type) {
    if (ctx->scexpok == 0) return;
    BufferChain pr = sbldpr(prepare_type);
    if (!pr) {
        lost_for_shortage(ctx);
        return;
    }
    if (ctx->scxbusy != 0) {
        ctx->scxq.push_back(std::move(pr));
        return;
    }
    ctx->scxbusy = 1;
    xferb(ctx->scdown, std::move(pr), {}, 0, tp::expedited_request);
}

void ssenda(sescb* ctx, BufferChain spdu) {
    if (ctx->scexpok == 0) {
        ssend(ctx, std::move(spdu), end_of_tsdu);
        return;
    }
    if (!spdu) {
        lost_for_shortage(ctx);
        return;
    }
    if (ctx->scxbusy != 0) {
        // What goes ahead replaces the PR SPDUs still waiting: an abort overrides them.
        ctx->scxq.clear();
        ctx->scxq.push_back(std::move(spdu));
        return;
    }
    ctx->scxbusy = 1;
    xferb(ctx->scdown, std::move(spdu), {}, 0, tp::expedited_request);
}

void ptxrid(sescb* ctx) {
    ctx->scxbusy = 0;
    if (ctx->has(fu::expedited) && ctx->scstate != state::idle && ctx->scstate != state::closing &&
        ctx->scup != nullptr) {
        if (!survives(ctx, [&] { xfer(ctx->scup, 0, kesta::service::session_indication::expedited_ready); })) return;
    }
    if (ctx->scxq.empty()) return;
    BufferChain next = std::move(ctx->scxq.front());
    ctx->scxq.pop_front();
    ctx->scxbusy = 1;
    xferb(ctx->scdown, std::move(next), {}, 0, tp::expedited_request);
    if (ctx->scxq.empty()) ssend1(ctx);
}

void ready_now(sescb* ctx) {
    ctx->sctrdy = 0;
    if (ctx->scdown != nullptr) xfer(ctx->scdown, 0, tp::ready_request);
}

void expedited_ready_now(sescb* ctx) {
    ctx->scxrdy = 0;
    if (ctx->scdown != nullptr) xfer(ctx->scdown, 0, tp::expedited_ready_request);
}

void sunbl(sescb* ctx) {
    if (ctx->sctrdy != 0) ready_now(ctx);
    if (ctx->scxrdy != 0) expedited_ready_now(ctx);
}

void psryrq(sescb* ctx) {
    if (ctx->sctrdy != 0) {
        ready_now(ctx);
        return;
    }
    if (ctx->scrxseg & receive_continuation::discard) return;
    sger(ctx, abort_kind::refused_request);
}

void psxrrq(sescb* ctx) {
    if (ctx->scfnsent != 0 || ctx->scxrdy == 0) {
        sger(ctx, abort_kind::refused_request);
        return;
    }
    expedited_ready_now(ctx);
}

void spurge(sescb* ctx, bool everything) {
    if (everything) {
        ctx->send_queue.clear();
    } else {
        // A TSDU partly handed over is completed before what the abort sends behind it.
        auto end = std::find_if(ctx->send_queue.begin(), ctx->send_queue.end(),
                                [](const QueuedTsdu& queued) { return queued.end_of_tsdu != 0; });
        if (end != ctx->send_queue.end()) ctx->send_queue.erase(end + 1, ctx->send_queue.end());
    }
    ctx->scxq.clear();
    ctx->scxhold.reset();
}

void sptdtid(sescb* ctx) {
    const ReleaseDecodedAfterwards release_afterwards;
    spdurec& record = decoded();
    record.sdhdrlen = 0;
    ctx->scrdyask = 0;
    ctx->sctrdy = 1;
    BufferChain fragment = std::move(GIP->chain1);
    const bool ends = GIP->parameters[0] != 0;
    set_fragment_ends_tsdu(ends);
    constexpr std::uint8_t continuing = receive_continuation::data | receive_continuation::typed;
    // A T-DATA without data holds no SPDU of its own; one that ends the TSDU still ends what came before it: a TSDU
    // being collected, or the user information of a DT or TD taken piece by piece, whose last octets came earlier.
    if (!fragment && !(ends && (ctx->partial_tsdu || (ctx->scrxseg & continuing) != 0))) {
        ready_now(ctx);
        return;
    }
    if (ctx->scrxseg & receive_continuation::discard) {
        if (ctx->scrxseg & continuing) {
            fragment.reset();
            ready_now(ctx);
            if (ends) ctx->scrxseg = receive_continuation::discard;
            return;
        }
        if (!ends && !ctx->partial_tsdu && fragment && continues_in_pieces(*fragment)) {
            // A DT or TD is dropped piece by piece, however long its user information.
            fragment.reset();
            ready_now(ctx);
            ctx->scrxseg = receive_continuation::discard | receive_continuation::data;
            return;
        }
        if (!collected(ctx, fragment, ends)) return;
        record.sdtkmask = ctx->sctkav;
        record.sdver = ctx->scver;
        const SpduKind kind = sdecode(record, std::move(fragment));
        if (kind == SpduKind::refused) {
            perrdc(ctx);
        } else if (kind == SpduKind::abort) {
            pab(ctx);
        } else {
            record.sdaux.reset();
            record.sdudata.reset();
            ready_now(ctx);
            // A DT or TD whose user information began in the pieces collected is dropped piece by piece from here.
            if (!ends) ctx->scrxseg = receive_continuation::discard | receive_continuation::data;
        }
        return;
    }
    if (ctx->scrxseg & continuing) {
        record.sdtoken = 0;
        record.sdudata = std::move(fragment);
        record.sdaux.reset();
        if (ctx->scrxseg & receive_continuation::data) {
            pdta(ctx);
        } else {
            ptd(ctx);
        }
        return;
    }
    if (!ctx->partial_tsdu && fragment && fast_data(ctx, fragment)) return;
    // A DT or TD that continues in the next fragments is taken piece by piece; any other SPDU is collected whole.
    if (!ends && !ctx->partial_tsdu && fragment && continues_in_pieces(*fragment)) {
        decode_and_dispatch(ctx, std::move(fragment));
        return;
    }
    if (!collected(ctx, fragment, ends)) return;
    decode_and_dispatch(ctx, std::move(fragment));
}

void ptxpid(sescb* ctx) {
    const ReleaseDecodedAfterwards release_afterwards;
    ctx->scxrdy = 1;
    ctx->scrdyask = 0;
    spdurec& record = decoded();
    record.sdtkmask = ctx->sctkav;
    record.sdver = ctx->scver;
    const SpduKind kind = sdecode(record, std::move(GIP->chain1));
    switch (kind) {
    case SpduKind::abort: pab(ctx); return;
    case SpduKind::abort_accept: paa(ctx); return;
    case SpduKind::expedited:
        if (ctx->scstate == state::connecting) {
            if (kernel::chain_length(ctx->scxhold) + kernel::chain_length(record.sdudata) > longest_held_expedited) {
                perrdc(ctx);
                return;
            }
            ctx->scxhold = kernel::single_buffer(osiasmb(std::move(ctx->scxhold), std::move(record.sdudata)));
            expedited_ready_now(ctx);
            return;
        }
        spsex(ctx, 1);
        return;
    case SpduKind::prepare_resynchronize_ack: sprra(ctx); return;
    case SpduKind::prepare_resynchronize: sprrs(ctx); return;
    case SpduKind::prepare_major_sync_ack: sprmaa(ctx); return;
    case SpduKind::prepare_abort:
        if (ctx->scrxseg & receive_continuation::discard) {
            sger(ctx, abort_kind::protocol_error);
            return;
        }
        ctx->scrxseg |= receive_continuation::discard;
        expedited_ready_now(ctx);
        if (ctx->sctrdy != 0) ready_now(ctx);
        return;
    default: perrdc(ctx); return;
    }
}

}  // namespace kesta::session
