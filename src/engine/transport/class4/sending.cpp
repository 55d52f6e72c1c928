// The sending half of the data phase: T-DATA requests cut into DTs, the send queue, bursts to the network layer,
// and received AKs (ISO 8073 clauses 12.2.3.8 and 12.2.3.9).
#include <algorithm>
#include <utility>

#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/tpdu/segmentation.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::class4 {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;

/// The DTs of one burst, one buffer each, to go to the network layer in one call.
BufferChain batch;
bcb* batch_tail = nullptr;

bool each_dt_alone() {
    return CD_41.flag(0, flag0::send_each_dt);
}

void append_to_batch(BufferChain dt) {
    bcb* buffer = dt.release();
    buffer->next = nullptr;
    if (batch_tail == nullptr)
        batch.reset(buffer);
    else
        batch_tail->next = buffer;
    batch_tail = buffer;
}

/// `t4push`: the burst goes to the network layer.
void t4push(t4xcb* ctx) {
    batch_tail = nullptr;
    if (batch) send_nsdu(ctx, std::move(batch));
}

/// `t4gsend`: transmits one DT of the send queue, new or again, with an owed AK in front of it when it can.
void t4gsend(t4xcb* ctx, BufferChain dt) {
    const std::uint64_t nr = ctx->space.masked(ctx->sndnxt);
    if (nr == ctx->sndnew) {
        if (!ctx->rttstart) {
            ctx->rttstart = GTIME;
            ctx->rttseq = nr;
        }
        ctx->sndnew = ctx->space.next(nr);
    } else {
        count_retransmission(ctx);
    }
    ctx->sndnxt = ctx->space.next(nr);
    if (ctx->tccnbd != 0) t4sndak(ctx, AkKind::piggy_back, &dt);
    if (each_dt_alone())
        send_nsdu(ctx, std::move(dt));
    else
        append_to_batch(std::move(dt));
}

/// Joins `more` behind the last buffer of `chain`.
void join(BufferChain& chain, BufferChain more) {
    if (!chain) {
        chain = std::move(more);
        return;
    }
    bcb* last = chain.get();
    while (last->next != nullptr) last = last->next;
    last->next = more.release();
}

/// Retransmits the oldest DT at once, as the third duplicate AK asks (ISO 8073 clause 12.2.3.8 note).
void fast_retransmit(t4xcb* ctx) {
    BufferChain copy = copy_of(ctx->sndq.front());
    if (!copy) return;
    t4ssend(ctx, std::move(copy));
    count32(ctx, counter::dts_sent);
    count_retransmission(ctx);
    ctx->cwnd = 1;
    ctx->rttstart.reset();
    start_retransmission_timer(ctx);
}

/// Answers a window opened without new acknowledgement with an AK carrying the flow control confirmation.
void confirm_window(t4xcb* ctx, const AkFields& ak) {
    const auto confirmation = t4_cfcc(ctx, ak.nr, ak.subsequence, ak.credit);
    t4sndak(ctx, AkKind::now, nullptr, confirmation);
}

void mask_send_edges(t4xcb* ctx) {
    ctx->sndlwe = ctx->space.masked(ctx->sndlwe);
    ctx->sndnxt = ctx->space.masked(ctx->sndnxt);
    ctx->sndupw = ctx->space.masked(ctx->sndupw);
}

}  // namespace

void send_nsdu(t4xcb* ctx, BufferChain tpdus) {
    send_to_network({static_cast<std::uint32_t>(ctx->netsap),
                     ctx->remaddr.nsap.view(),
                     std::move(tpdus),
                     ctx->ipopt,
                     {},
                     &ctx->rthint});
}

void t4send(t4xcb* ctx, BufferChain tpdu) {
    if (++ctx->tcccount > 1)
        debug("(t4send)retran : %d, remote : %d, local %d\n", ctx->tcccount, ctx->remref, ctx->locref);
    send_nsdu(ctx, std::move(tpdu));
    start_retransmission_timer(ctx);
}

void t4csend(t4xcb* ctx, BufferChain tpdu) {
    send_nsdu(ctx, std::move(tpdu));
    if (ctx->tcccount == 0) {
        ctx->tcccount = 1;
        start_retransmission_timer(ctx);
    }
}

void send_kept(t4xcb* ctx, const BufferChain& kept) {
    if (BufferChain copy = copy_of(kept)) {
        t4csend(ctx, std::move(copy));
        return;
    }
    // No buffer for the copy: the retransmission timer sends the kept TPDU at its expiry, as it would a lost one.
    if (!ctx->rettim.armed()) start_retransmission_timer(ctx);
}

void t4ssend(t4xcb* ctx, BufferChain tpdu) {
    send_nsdu(ctx, std::move(tpdu));
}

void t4sndspur(BufferChain tpdu, std::uint8_t option) {
    const Arrival& from = arrival();
    send_to_network({from.sap_word, from.source.view(), std::move(tpdu), option, {}, nullptr});
}

std::int64_t congestion_room(const t4xcb* ctx) {
    if (CD_41.value(setting::inactivity) != 0) return INT16_MAX;
    const auto outstanding = static_cast<std::int64_t>(ctx->space.ahead(ctx->sndnxt, ctx->sndlwe));
    return static_cast<std::int16_t>(ctx->cwnd - outstanding);
}

int transmit_burst(t4xcb* ctx, std::int64_t room) {
    int burst = 0;
    while (room > 0 && ctx->dts_waiting()) {
        BufferChain copy = copy_of(ctx->sndq[ctx->sndcur()]);
        if (!copy) break;
        t4gsend(ctx, std::move(copy));
        ++burst;
        --room;
    }
    if (!each_dt_alone()) t4push(ctx);
    count32(ctx, counter::dts_sent, burst);
    return burst;
}

bool t4dtasend(t4xcb* ctx, BufferChain data) {
    const std::int32_t most = ctx->dt_data_limit();
    std::uint64_t number = ctx->space.masked(ctx->sndlwe + ctx->sndq.size());
    while (data) {
        DtData piece;
        if (next_dt_data(data, most, piece) != BufferStatus::done ||
            tbld2dt(piece.data, ctx->remref, piece.ends_tsdu ? end_of_tsdu : 0, static_cast<std::uint32_t>(number),
                    ctx->checksummed(), ctx->numbering()) != BufferStatus::done) {
            // No DT can be built without buffers: the connection cannot keep its promise and ends.
            osirelb(piece.data);
            osirelb(data);
            end_connection(ctx, kesta::service::transport_reason::local_refusal, dr_reason::normal);
            return false;
        }
        ctx->sndq.push_back(std::move(piece.data));
        number = ctx->space.next(number);
    }
    std::int64_t room = static_cast<std::int64_t>(ctx->space.unwrapped(ctx->sndupw, ctx->sndnxt) - ctx->sndnxt);
    if (CD_41.value(setting::inactivity) == 0) room = std::min(room, std::max<std::int64_t>(congestion_room(ctx), 0));
    if (room != 0 && !ctx->edcopy && ctx->dts_waiting()) {
        transmit_burst(ctx, room);
        ctx->tcccount = 1;
        start_retransmission_timer(ctx);
    }
    return true;
}

bool send_pending(t4xcb* ctx) {
    if (ctx->pendq.empty() || ctx->dts_waiting() || ctx->sndqn() > CD_41.value(setting::sending_queue)) return true;
    BufferChain data;
    for (BufferChain& tsdu : ctx->pendq) join(data, std::move(tsdu));
    ctx->pendq.clear();
    mask_send_edges(ctx);
    if (!t4dtasend(ctx, std::move(data))) return false;
    if (std::exchange(ctx->busy, false) && ctx->userch != nullptr) xfer(ctx->userch, 0, tp::ready_indication);
    return true;
}

void ptdtarq(t4xcb* ctx) {
    BufferChain data = std::move(GIP->chain1);
    const std::uint8_t value = GIP->parameters[0];
    if (!data || ctx->busy) {
        osirelb(data);
        t4uer(ctx);
        return;
    }
    count32(ctx, counter::octets_sent, chain_length(data));
    mark_tsdu(data, (value & end_of_tsdu) != 0);
    const bool ready_wanted = (value & kesta::service::no_ready_wanted) == 0;
    if (ctx->state == state::open && !ctx->dts_waiting() && ctx->pendq.empty() &&
        ctx->sndqn() <= CD_41.value(setting::sending_queue)) {
        if (!t4dtasend(ctx, std::move(data))) return;
        if (ready_wanted) xfer(ctx->userch, 0, tp::ready_indication);
        return;
    }
    // A user who wants no T-READY may still not grow the pending queue without bound: a second TSDU waiting makes
    // one owed all the same.
    if (ready_wanted || !ctx->pendq.empty()) ctx->busy = true;
    ctx->pendq.push_back(std::move(data));
}

void pak(t4xcb* ctx) {
    const tpdu_dec& record = decoded();
    const AkFields ak{ctx->extended() ? record.ext_nr : record.nr, record.cdt,
                      static_cast<std::uint32_t>(record.ack_time), record.fcc == FlowControlConfirmation::present};
    switch (ctx->state) {
    case state::cc_sent:
        if (ak.nr == 0) {
            ctx->sndupw = ak.credit;
            compcon(ctx);
        }
        return;
    case state::dr_sent: return;
    case state::open: break;
    default:
        debug("t4per cailled by pak (default)\n");
        t4per(ctx);
        return;
    }
    apply_ak(ctx, ak);
}

void apply_ak(t4xcb* ctx, const AkFields& ak) {
    const SequenceSpace space = ctx->space;
    ctx->tccnbw = 0;
    if (ak.nr == ctx->sndlwe && ak.subsequence == ctx->aksubseq && space.masked(ak.nr + ak.credit) == ctx->sndupw) {
        if (ak.confirmation || ctx->edcopy) return;
        if (!ctx->sndq.empty() && ctx->sndlwe != ctx->sndupw) {
            if (++ctx->dupaks == 3) fast_retransmit(ctx);
            return;
        }
        ctx->dupaks = 0;
        confirm_window(ctx, ak);
        return;
    }
    ctx->dupaks = 0;

    const std::uint64_t lwe = ctx->sndlwe;
    const std::uint64_t nr = space.unwrapped(ak.nr, lwe);
    if (nr > space.unwrapped(ctx->sndnew, lwe)) return;
    ctx->sndnxt = space.unwrapped(ctx->sndnxt, lwe);
    ctx->sndupw = space.unwrapped(ctx->sndupw, lwe);
    const std::uint64_t upper = nr + ak.credit;
    const bool accepted =
        nr > lwe || ak.subsequence > ctx->aksubseq || (ak.subsequence == ctx->aksubseq && upper > ctx->sndupw);
    if (accepted) {
        const std::uint64_t acknowledged = nr - lwe;
        if (acknowledged != 0) {
            tr4ocw(ctx, space.masked(nr));
            const auto gone = std::min<std::size_t>(acknowledged, ctx->sndq.size());
            ctx->sndq.erase(ctx->sndq.begin(), ctx->sndq.begin() + static_cast<std::ptrdiff_t>(gone));
            ctx->tcccount = -1;
        } else if (upper > ctx->sndupw) {
            confirm_window(ctx, ak);
        }
        ctx->aksubseq = ak.subsequence;
        ctx->sndupw = upper;
        ctx->sndlwe = nr;
        // A window that shrank under DTs already sent makes them wait; an acknowledgement beyond what was counted
        // as sent, after a rewind, moves the next transmission up to it.
        if (upper < ctx->sndnxt || nr > ctx->sndnxt) ctx->sndnxt = upper < ctx->sndnxt ? upper : nr;
        const std::int64_t room = static_cast<std::int64_t>(ctx->sndupw - ctx->sndnxt);
        const std::int64_t congestion = congestion_room(ctx);
        if (room > 0 && ctx->dts_waiting() && !ctx->edcopy && congestion > 0) {
            if (ctx->tcccount <= 0) {
                start_retransmission_timer(ctx);
                ctx->tcccount = 1;
            }
            transmit_burst(ctx, std::min(room, congestion));
        }
        if (!send_pending(ctx)) return;
    }
    if (space.masked(ctx->sndlwe) == space.masked(ctx->sndnxt) && !ctx->edcopy) {
        rstt(ctx->rettim);
        ctx->tcccount = 0;
    } else if (ctx->tcccount == -1) {
        start_retransmission_timer(ctx);
        ctx->tcccount = 1;
    }
    mask_send_edges(ctx);
}

}  // namespace kesta::transport::class4
