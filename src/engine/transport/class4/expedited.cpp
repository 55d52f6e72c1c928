// Expedited data (ISO 8073 clause 12.2.3.10): one ED outstanding in each direction, at most 16 octets, kept and
// retransmitted until its EA. While ours awaits its EA no DT is transmitted, so normal data never overtakes it.
#include <utility>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::class4 {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;

/// Sends an EA for `number` on a fresh buffer, without a timer: the peer repeats its ED if the EA is lost.
void send_ea(t4xcb* ctx, std::uint64_t number) {
    BufferChain ea;
    if (tbldea(ea, ctx->remref, static_cast<std::uint32_t>(ctx->space.masked(number)), with_checksum(ctx),
               ctx->numbering()) != BufferStatus::done)
        return;
    t4ssend(ctx, std::move(ea));
}

/// The DTs held back while the ED was outstanding go now, as the windows allow.
void resume_dts(t4xcb* ctx) {
    const std::int64_t congestion = congestion_room(ctx);
    if (ctx->sndnxt == ctx->sndupw || !ctx->dts_waiting() || congestion <= 0) return;
    ctx->tcccount = 1;
    const auto room = static_cast<std::int64_t>(ctx->space.unwrapped(ctx->sndupw, ctx->sndnxt) - ctx->sndnxt);
    transmit_burst(ctx, std::min(room, congestion));
}

}  // namespace

void ptexprq(t4xcb* ctx) {
    // An ED is one TPDU, however many buffers the user gave its data in.
    BufferChain data = single_buffer(std::move(GIP->chain1));
    const std::int32_t length = data ? data->length : 0;
    const bool state_allows = ctx->state == state::open || ctx->state == state::cc_sent;
    if (!state_allows || length < 1 || length > expedited_data_limit || ctx->edout || !ctx->expedited()) {
        osirelb(data);
        t4uer(ctx);
        return;
    }
    if (tblded(data, ctx->remref, static_cast<std::uint32_t>(ctx->edsndnr), with_checksum(ctx), ctx->numbering()) !=
        BufferStatus::done) {
        osirelb(data);
        end_connection(ctx, kesta::service::transport_reason::local_refusal, dr_reason::normal);
        return;
    }
    ctx->edout = true;
    ctx->edcopy = std::move(data);
    if (ctx->state == state::open) send_kept(ctx, ctx->edcopy);
}

void ptexrrq(t4xcb* ctx) {
    if (!ctx->edin) {
        t4uer(ctx);
        return;
    }
    ctx->edin = false;
    send_ea(ctx, ctx->edrcvnr);
    ctx->edrcvnr = ctx->space.next(ctx->edrcvnr);
}

void ped(t4xcb* ctx) {
    tpdu_dec& record = decoded();
    const std::uint64_t number = ctx->extended() ? record.ext_nr : record.nr;
    if (!ctx->expedited()) {
        debug("t4per cailled by ped (end)\n");
        t4per(ctx);
        return;
    }
    switch (ctx->state) {
    case state::cc_sent:
        compcon(ctx);
        if (GCCP == nullptr) return;
        break;
    case state::open: break;
    case state::dr_sent: return;
    default:
        debug("t4per cailled by ped (default)\n");
        t4per(ctx);
        return;
    }
    ctx->tccnbw = 0;
    if (!ctx->edin && number == ctx->edrcvnr) {
        ctx->edin = true;
        if (ctx->userch != nullptr) xferb(ctx->userch, std::move(record.udata), {}, 0, tp::expedited_indication);
        return;
    }
    osirelb(record.udata);
    // A repeat of an ED already answered: its EA was lost.
    if (!ctx->edin) send_ea(ctx, number);
}

void pea(t4xcb* ctx) {
    const tpdu_dec& record = decoded();
    const std::uint64_t number = ctx->extended() ? record.ext_nr : record.nr;
    switch (ctx->state) {
    case state::open: break;
    case state::dr_sent: return;
    default:
        debug("t4per cailled by pea (default)\n");
        t4per(ctx);
        return;
    }
    ctx->tccnbw = 0;
    if (!ctx->expedited() || !ctx->edout || number != ctx->edsndnr) return;
    ctx->edout = false;
    ctx->tcccount = 0;
    ctx->edsndnr = ctx->space.next(ctx->edsndnr);
    osirelb(ctx->edcopy);
    if (ctx->userch != nullptr) xfer(ctx->userch, 0, tp::expedited_ready_indication);
    resume_dts(ctx);
    if (ctx->space.masked(ctx->sndlwe) == ctx->space.masked(ctx->sndnxt))
        rstt(ctx->rettim);
    else
        start_retransmission_timer(ctx);
}

}  // namespace kesta::transport::class4
