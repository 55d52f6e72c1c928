// The round-trip estimate, the retransmission time-out with its back-off, the congestion window with slow start and
// congestion avoidance, and the retransmission timer (ISO 8073 clause 12.2.1.1.4 and annex E).
#include <algorithm>
#include <cstdlib>

#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/class4/handlers.h"

namespace kesta::transport::class4 {
namespace {

using namespace kernel;

constexpr std::uint16_t largest_rto = 0x7FFF;
constexpr std::uint16_t largest_window = 0x7FFF;
constexpr std::int64_t least_rto_ticks = 2;

std::int64_t tick_length() {
    return std::max<std::int64_t>(GCB.tick_length, 1);
}

void open_window(t4xcb* ctx) {
    if (ctx->cwnd <= ctx->ssthresh) {
        if (ctx->cwnd < largest_window) ++ctx->cwnd;
        return;
    }
    if (++ctx->cwndcnt >= ctx->cwnd) {
        if (ctx->cwnd < largest_window) ++ctx->cwnd;
        ctx->cwndcnt = 0;
    }
}

/// The retransmission bound is reached: the connection ends with a DR.
void give_up(t4xcb* ctx) {
    locreas = kesta::service::transport_reason::protocol_error;
    report_event(ctx, 2, 5);
    tcause = 0;
    debug("PROT DR  D %d = 0x%04x L %d = 0x%04x\n", ctx->remref, ctx->remref, ctx->locref, ctx->locref);
    debug("%s %d tcccount %d tN %d timer %d (1/10s)\n", __FILE__, __LINE__, ctx->tcccount,
          CD_41.value(setting::retransmission_bound), CD_41.tenths(setting::retransmission_seconds));
    t4bye(ctx, dr_reason::protocol_error);
}

}  // namespace

void start_retransmission_timer(t4xcb* ctx) {
    sett2(ctx->rettim, ttoret, std::max<std::int64_t>(ctx->rto, tick_length()), ctx);
}

void tr4icw(t4xcb* ctx) {
    ctx->cwnd = 1;
    ctx->ssthresh = 0xFFFF;
    ctx->rttvar = ctx->rto * 2 / tick_length();
}

void tr4ocw(t4xcb* ctx, std::uint64_t acknowledged) {
    open_window(ctx);
    if (!ctx->rttstart) return;
    // The timed DT is acknowledged once the acknowledged number lies beyond it.
    if (!ctx->space.behind(ctx->rttseq, acknowledged)) return;
    const auto sample = static_cast<std::int64_t>(GTIME - *ctx->rttstart);
    if (ctx->srtt == 0) {
        ctx->srtt = sample * 8;
        ctx->rttvar = sample * 2;
    } else {
        const std::int64_t error = sample - (ctx->srtt >> 3);
        ctx->srtt += error;
        if (ctx->srtt < 0) ctx->srtt = 1;
        const std::int64_t variance = ctx->rttvar + (std::abs(error) - (ctx->rttvar >> 2));
        ctx->rttvar = variance < 0 ? 1 : variance;
    }
    ctx->rttstart.reset();
    const std::int64_t ticks = std::max(((ctx->srtt >> 2) + ctx->rttvar) >> 1, least_rto_ticks);
    if (CD_41.flag(1, flag1::static_retransmission))
        ctx->rto = CD_41.tenths(setting::retransmission_seconds);
    else
        ctx->rto = static_cast<std::uint16_t>(std::min<std::int64_t>(ticks * tick_length(), largest_rto));
}

void tr4rto(t4xcb* ctx, bool go_back) {
    ctx->rto = ctx->rto <= 0x3FFF ? static_cast<std::uint16_t>(ctx->rto * 2) : largest_rto;
    ctx->cwndcnt = 0;
    ctx->cwnd = 1;
    if (!go_back) return;
    ctx->rttstart.reset();
    const std::uint64_t outstanding = ctx->space.ahead(ctx->sndnxt, ctx->sndlwe);
    ctx->ssthresh = outstanding > 2 ? static_cast<std::uint16_t>(outstanding / 2) : 1;
    // The oldest DT goes again now; the rest follow as the windows allow.
    ctx->sndnxt = ctx->space.next(ctx->sndlwe);
}

void ttoret() {
    t4xcb* ctx = current_connection<t4xcb>();
    if (ctx == nullptr) return;
    const AtWork at_work;
    if (ctx->tcccount >= CD_41.value(setting::retransmission_bound)) {
        give_up(ctx);
        GCCP = nullptr;
        return;
    }
    BufferChain copy;
    if (ctx->crcopy) {
        copy = copy_of(ctx->crcopy);
        tr4rto(ctx, false);
    } else if (ctx->edcopy) {
        copy = copy_of(ctx->edcopy);
        tr4rto(ctx, false);
    } else if (!ctx->sndq.empty()) {
        copy = copy_of(ctx->sndq.front());
        if (copy) {
            count32(ctx, counter::dts_sent);
            count_retransmission(ctx);
            tr4rto(ctx, true);
            // A DT whose first copy found no buffer leaves now for the first time: from here on it counts as sent,
            // so that its AK is taken.
            if (ctx->sndnew == ctx->space.masked(ctx->sndlwe)) ctx->sndnew = ctx->space.next(ctx->sndlwe);
        }
    } else if (ctx->state == state::cr_indicated) {
        if (++ctx->tcccount > 1)
            debug("(ttoret)retran : %d, remote : %04x, local %04x\n", ctx->tcccount, ctx->remref, ctx->locref);
        start_retransmission_timer(ctx);
        return;
    } else {
        // The timer runs only while something is outstanding; should it fire with nothing, only this connection
        // is at fault.
        debug("(ttoret) nothing to retransmit, remote : %04x, local %04x\n", ctx->remref, ctx->locref);
        end_connection(ctx, kesta::service::transport_reason::protocol_error, dr_reason::protocol_error);
        GCCP = nullptr;
        return;
    }
    if (!copy) {
        // No buffer for the copy: try again at the next expiry.
        start_retransmission_timer(ctx);
        return;
    }
    t4send(ctx, std::move(copy));
}

}  // namespace kesta::transport::class4
