// The receiving half of the data phase: DTs through the decoder, the early DTs, the receive queue paced by the
// user's T-READY, AKs at once, delayed, piggy-backed or repeated by the window timer, and the end of a silent
// connection (ISO 8073 clauses 12.2.3.5 to 12.2.3.9).
#include <algorithm>
#include <utility>

#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::class4 {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;

/// The time left before the window timer expires, in delay units.
std::int64_t window_time_left(const t4xcb* ctx) {
    const timcb& timer = ctx->wintim;
    if (!timer.armed()) return 0;
    const int slots = (timer.slot - wheel.timnext + wheel_slots) % wheel_slots;
    return (static_cast<std::int64_t>(timer.rounds) + slots) * GCB.tick_length;
}

/// Builds an AK of the connection in front of `chain` (a fresh buffer when it is empty); the window it grants
/// counts from then on, and the window timer starts again.
BufferStatus build_ak(t4xcb* ctx, BufferChain& chain, OctetSpan confirmation) {
    const std::uint16_t credit = current_credit(ctx);
    if (tbldak(chain, ctx->remref, credit, static_cast<std::uint32_t>(ctx->space.masked(ctx->rcvnxt)),
               with_checksum(ctx, confirmation), ctx->numbering()) != BufferStatus::done)
        return BufferStatus::shortage;
    ctx->tccnbd = 0;
    ctx->rcvupw = ctx->space.masked(ctx->rcvnxt + credit);
    sett2(ctx->wintim, ttowin, ctx->winto, ctx);
    return BufferStatus::done;
}

/// An empty DT with EOT stands in the receive queue as a placeholder of one octet.
BufferChain placeholder() {
    BufferChain chain;
    if (nosigetb(chain, 1, Placement::room_in_front) != BufferStatus::done) chain.reset();
    return chain;
}

DtEnd end_of(std::uint8_t eot, bool has_data) {
    if (!has_data) return DtEnd::empty_end;
    return (eot & end_of_tsdu) != 0 ? DtEnd::end_of_tsdu : DtEnd::more;
}

/// The DTs held early that the one just accepted has brought into sequence; false when one of them ended the
/// connection.
bool drain_early(t4xcb* ctx) {
    while (auto held = ctx->rcvseg.take(ctx->space.masked(ctx->rcvnxt))) {
        ctx->rcvnxt = ctx->space.next(ctx->rcvnxt);
        if (!accept_dt(ctx, std::move(held->data), held->end, false)) return false;
    }
    t4give(ctx);
    return true;
}

}  // namespace

std::uint16_t current_credit(const t4xcb* ctx) {
    const int held = ctx->rcvq.ready_pending() ? ctx->rcvq.held() : 0;
    return static_cast<std::uint16_t>(std::max(ctx->rcvwin - held, 0));
}

void pdt(t4xcb* ctx) {
    tpdu_dec& record = decoded();
    const std::uint64_t number = ctx->extended() ? record.ext_nr : record.nr;
    switch (ctx->state) {
    case state::cc_sent:
        compcon(ctx);
        if (GCCP == nullptr) return;
        break;
    case state::open: break;
    case state::dr_sent: return;
    default:
        debug("t4per cailled by pdt (default)\n");
        t4per(ctx);
        return;
    }
    ctx->tccnbw = 0;
    BufferChain dt = std::move(record.udata);
    const bool has_data = dt && dt->length > 0;
    if (!has_data) {
        if ((record.eot & end_of_tsdu) == 0) {
            debug("t4per cailled by pdt (topen)\n");
            t4per(ctx);
            return;
        }
        osirelb(dt);
        dt = placeholder();
        if (!dt) return;
    }
    const DtEnd end = end_of(record.eot, has_data);
    const SequenceSpace space = ctx->space;
    const std::uint64_t offset = space.ahead(number, ctx->rcvnxt);
    const std::uint64_t window = space.ahead(ctx->rcvupw, ctx->rcvnxt);
    if (offset >= window) {
        // Outside the window, which takes in every repeat of a DT already accepted.
        osirelb(dt);
        t4sndak(ctx, AkKind::now);
        return;
    }
    if (dt->length > ctx->dt_data_limit()) {
        // The DT is checked before `rcvnxt` moves past it or it is held, so that no AK acknowledges data thrown
        // away.
        record.udata = std::move(dt);
        ctx->rcvseg.clear();
        debug("t4per cailled by t4receive (1)\n");
        t4per(ctx);
        return;
    }
    if (offset == 0 && ctx->rcvseg.empty()) {
        ctx->rcvnxt = space.next(ctx->rcvnxt);
        if (accept_dt(ctx, std::move(dt), end, true)) {
            t4give(ctx);
            t4sndak(ctx, AkKind::after_dt);
        }
        return;
    }
    if (ctx->rcvseg.hold(number, std::move(dt), end, ctx->rcvnxt, space) && !drain_early(ctx)) return;
    t4sndak(ctx, AkKind::now);
}

bool accept_dt(t4xcb* ctx, BufferChain dt, DtEnd end, bool acknowledge) {
    count32(ctx, counter::dts_received);
    if (dt->length > ctx->dt_data_limit() || (end == DtEnd::empty_end && !ctx->rcvq.assembling())) {
        decoded().udata = std::move(dt);
        ctx->rcvseg.clear();
        debug("t4per cailled by t4receive (1)\n");
        t4per(ctx);
        return false;
    }
    const bool deliver_now = ctx->rcvq.accept(std::move(dt), end, ctx->tidusz);
    if (deliver_now || !acknowledge) return true;
    t4sndak(ctx, AkKind::after_dt);
    return false;
}

void t4give(t4xcb* ctx) {
    auto entry = ctx->rcvq.take_deliverable();
    if (!entry) return;
    if (entry->data) count32(ctx, counter::octets_received, entry->data->length);
    if (ctx->userch != nullptr) xferb(ctx->userch, std::move(entry->data), {}, *entry->flags, tp::data_indication);
}

void ptrdyrq(t4xcb* ctx) {
    if (ctx->state != state::open || !ctx->rcvq.answer_ready()) {
        t4uer(ctx);
        return;
    }
    ctx->rcvupw = ctx->space.unwrapped(ctx->rcvupw, ctx->rcvnxt);
    t4give(ctx);
    t4sndak(ctx, AkKind::after_ready);
}

void t4sndak(t4xcb* ctx, AkKind kind, BufferChain* dt, OctetSpan confirmation) {
    const SequenceSpace space = ctx->space;
    const std::int64_t half_window = (ctx->rcvwin + 1) / 2;
    switch (kind) {
    case AkKind::after_ready: {
        const std::int64_t open =
            static_cast<std::int64_t>(ctx->rcvupw - ctx->rcvnxt) + (ctx->rcvq.ready_pending() ? ctx->rcvq.held() : 0);
        if (open >= half_window) {
            ctx->rcvupw = space.masked(ctx->rcvupw);
            return;
        }
        break;
    }
    case AkKind::after_dt:
        if ((ctx->conflags & flag0::ak_every_dt) != 0) break;
        if ((ctx->conflags & flag0::delay_every_ak) != 0 || ctx->tccnbd + 1 < half_window) {
            ctx->rcvnxt = space.masked(ctx->rcvnxt);
            ctx->rcvupw = space.masked(ctx->rcvupw);
            if (++ctx->tccnbd == 1 && window_time_left(ctx) > ctx->akto) sett2(ctx->wintim, ttowin, ctx->akto, ctx);
            return;
        }
        break;
    case AkKind::now: break;
    case AkKind::piggy_back: {
        // The AK rides in front of the DT, in the same NSDU; on a shortage it stays owed.
        ctx->rcvnxt = space.masked(ctx->rcvnxt);
        (void)build_ak(ctx, *dt, confirmation);
        return;
    }
    }
    ctx->rcvnxt = space.masked(ctx->rcvnxt);
    BufferChain ak;
    // On a shortage the AK stays owed; the window timer asks again.
    if (build_ak(ctx, ak, confirmation) == BufferStatus::done) send_nsdu(ctx, std::move(ak));
}

void ttowin() {
    t4xcb* ctx = current_connection<t4xcb>();
    if (ctx == nullptr) return;
    const AtWork at_work;
    tcause = 0;
    if (ctx->tccnbd == 0) {
        const int setting = CD_41.value(setting::inactivity);
        const int limit = setting != 0 ? setting : 4 * CD_41.value(setting::retransmission_bound);
        if (++ctx->tccnbw >= limit) {
            debug("inactivity GCCP->tccnbw %d ttoinact %d GCCP->tccnbd %d GDCP->parm[8] %d\n", ctx->tccnbw, limit,
                  ctx->tccnbd, setting);
            locreas = kesta::service::transport_reason::protocol_error;
            report_event(ctx, 2, 6);
            t4bye(ctx, dr_reason::protocol_error);
            GCCP = nullptr;
            return;
        }
    }
    ctx->rcvupw = ctx->space.unwrapped(ctx->rcvupw, ctx->rcvnxt);
    t4sndak(ctx, AkKind::now);
}

void t4piggy(t4xcb* ctx) {
    const int checksum = ctx->clopt & clopt_bit::checksum;
    ctx->aklen = static_cast<std::uint16_t>((ctx->extended() ? 10 : 5) + checksum);
}

std::uint8_t t4compfl(t4xcb* ctx, std::uint8_t flags, bool initiating) {
    const tpdu_dec& record = decoded();
    if (initiating || record.xparm_len == 0) return flags;
    const std::uint8_t first = record.xparm[0];
    if (first < 0xCD || first > 0xCF) return flags;
    ctx->altfmt = true;
    return static_cast<std::uint8_t>((flags | flag0::propose_extended) & ~flag0::propose_checksum);
}

}  // namespace kesta::transport::class4
