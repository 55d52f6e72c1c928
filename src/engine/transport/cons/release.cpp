// The release phase and the errors: the T-DISCONNECT request, the DR and DC exchange, TPDUs for references no TC
// has, protocol errors of the peer, interface errors of the user, and the routines that tell the user of the end
// and free contexts (ISO 8073 clauses 6.7, 6.8 and 6.22).
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/network_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/cons/handlers.h"
#include "engine/transport/tpdu/references.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::cons {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;
namespace np = kesta::service::network_primitive;
namespace reason = kesta::service::transport_reason;

/// Record codes of the entity's errors.
constexpr int protocol_error_code = 3;
constexpr int interface_error_code = 4;

/// Lets go of the user's channel: the user has been told, or asked for the end itself.
void detach_user(trxcb* tc) {
    // Clearing userch first marks the user as already told: tsmdis, pdr and tkill2 test it before
    // they send a T-DISCONNECT indication, so a later step of the same ending stays silent.
    chcb* channel = std::exchange(tc->tc().userch, nullptr);
    if (channel != nullptr) channel->provider.context = GLP->configuration;
}

/// Queues a TPDU answering received traffic on the NC.
void answer_on(trxcb* nc, BufferChain tpdu) {
    if (nc != nullptr)
        tenqps(std::move(tpdu), nc, true);
    else
        osirelb(tpdu);
}

/// The first octets of the TPDU being handled, as the reports and the ER carry them.
OctetSpan received_header() {
    const tpdu_dec& record = decoded();
    return OctetSpan{record.hdr}.first(record.hdr_len);
}

/// The DR of a TC, with the disconnect data; empty on a shortage.
BufferChain build_dr(trxcb* tc, std::uint16_t source, std::uint8_t dr, BufferChain data) {
    if (tblddr(data, tc->tc().remref, source, dr, with_checksum(tc)) != BufferStatus::done) osirelb(data);
    return data;
}

}  // namespace

// The user asked for the end, so no indication goes back. The channel is detached before ptkillc
// because in class 0 that leads through tkillall to tkill2, which would otherwise tell the user of
// a disconnection.
void ptdisrq(trxcb* tc) {
    BufferChain data = std::move(GIP->chain1);
    tcause = dr_reason::normal;
    trepdcnx(tc, true);
    detach_user(tc);
    ptkillc(dr_reason::normal, tc, std::move(data));
}

// Ends the TC in the way its state calls for. On each path the data is released, built into a DR
// or kept in role.pending, so the caller gives up ownership in every case.
void ptkillc(std::uint8_t dr, trxcb* tc, BufferChain data) {
    TransportRole& role = tc->tc();
    // A DR is one TPDU, however many buffers its user data came in.
    data = single_buffer(std::move(data));
    // Data that is too long, or that class 0 cannot carry, is dropped without failing the request;
    // the DR then goes without it.
    if (tc->clopt == 0 || chain_length(data) > disconnect_data_limit) osirelb(data);
    switch (tc->state) {
    case tc_state::cr_indicated: {
        // A refused CR is answered with source reference 0, as no connection was set up here.
        // Class 4 sends the DR once and forgets the TC. While clmode has twr set, the DR waits in
        // crcopy and the TC stays in dr_sent, until ped or prj sends it with t3sct.
        BufferChain refusal = build_dr(tc, 0, dr, std::move(data));
        if (role.class4()) {
            t34ssend(tc, std::move(refusal), true);
            tdeq(tc);
        } else if ((role.clmode & clmode_bit::twr) != 0) {
            role.crcopy = std::move(refusal);
            tc->state = tc_state::dr_sent;
        } else {
            answer_on(role.nc, std::move(refusal));
            tdeq(tc);
        }
        return;
    }
    case tc_state::awaiting_cc:
    case tc_state::dr_sent:
        osirelb(data);
        tdeq(tc);
        return;
    default: break;
    }
    if (tc->state == tc_state::interrupted && role.class3()) {
        osirelb(data);
        tdeq(tc);
        return;
    }
    // Class 0 has no DR for an established connection: its release is the end of the NC, so
    // tkillall takes the NC and its TCs together.
    if (tc->clopt == 0) {
        tkillall(tc);
        return;
    }
    switch (tc->state) {
    case tc_state::interrupted:
    case tc_state::open: {
        // From here arriving traffic meets dr_sent: pdt, pak and pea drop what they get, and pdc
        // or a DR from the peer frees the TC.
        tc->state = tc_state::dr_sent;
        BufferChain release = build_dr(tc, role.locref, dr, std::move(data));
        // The data phase's supervision ends with it; the retransmission of the DR goes on.
        role.clmode &= static_cast<std::uint8_t>(~(clmode_bit::inactivity | clmode_bit::periodic_ak));
        osirelb(role.crcopy);
        if (!role.class4() && (role.clmode & clmode_bit::twr) != 0) {
            // The peer reassigns the TC first; the DR goes with the reassignment.
            role.crcopy = std::move(release);
            return;
        }
        // Outside class 4 the timer tto guards the wait for the DC, unless ttr is set. Class 4
        // needs no timer here, since send_kept_tpdu starts its retransmission timer through
        // t34send.
        if (!role.class4() && (role.clmode & clmode_bit::ttr) == 0) sett2(tc->timer, tto, tr_ctim(), tc);
        send_kept_tpdu(tc, std::move(release));
        return;
    }
    case tc_state::awaiting_nc: {
        osirelb(data);
        // The NC is read out of role before tdeq, and tc is not touched afterwards. If the NC
        // offers the class 0 alternative, the TC now first in its list takes over the wait for it.
        trxcb* nc = role.nc;
        tdeq(tc);
        if (nc != nullptr && nc->nc().first != nullptr && (nc->clopt & clopt_bit::class0_alternative) != 0)
            nc->nc().first->state = tc_state::awaiting_nc;
        return;
    }
    // The peer's reference is not known until it answers the CR, so no DR can be addressed yet.
    // The TC stays in closing with the disconnect data in pending.
    case tc_state::cr_sent:
        tc->state = tc_state::closing;
        role.pending = std::move(data);
        return;
    default: osirelb(data); return;
    }
}

void tsmdis(std::uint8_t user_reason, std::uint8_t dr, trxcb* tc) {
    TransportRole& role = tc->tc();
    if (role.userch != nullptr) {
        // The DR reason takes the low octet and the user's reason the next one: dr 0x80 with
        // user_reason 2 adds 0x280. The value is ORed in, so tuer and reach_limit set tcause to 0
        // before they call.
        tcause |= dr | (static_cast<std::uint64_t>(user_reason) << 8);
        xfer(role.userch, user_reason, tp::disconnect_indication);
        trepdcnx(tc, true);
        detach_user(tc);
    }
    ptkillc(dr, tc);
}

void pdr(trxcb* tc) {
    TransportRole& role = tc->tc();
    tpdu_dec& record = decoded();
    tc->reason = user_reason_of(record.reason);
    std::int32_t state = tc->state;
    // With twr still set, our own DR was parked in crcopy and never sent. The peer's DR therefore
    // does not answer it, and is handled as in the open state, with a DC.
    if (state == tc_state::dr_sent && (role.clmode & clmode_bit::twr) != 0) state = tc_state::open;
    // The range test relies on the numeric order of the tc_state values from cr_sent to closing.
    if (state < tc_state::cr_sent || state > tc_state::closing) {
        tper(tc);
        return;
    }
    // The two DRs crossed, so the peer's serves as the confirmation of ours and gets no DC.
    if (state == tc_state::dr_sent) {
        osirelb(record.udata);
        tdeq(tc);
        return;
    }
    if (tc->clopt == 0) {
        osirelb(record.udata);
        tkillall(tc);
        return;
    }
    if (role.userch != nullptr) {
        tcause = record.reason | from_network | (static_cast<std::uint64_t>(tc->reason) << 8);
        xferb(role.userch, std::move(record.udata), {}, tc->reason, tp::disconnect_indication);
        trepdcnx(tc, true);
        detach_user(tc);
    }
    // The TC linked behind this one may have held back its CR; it is sent now, while role.next can
    // still be read, before tdeq.
    if (trxcb* next = role.next; next != nullptr && next->state == tc_state::awaiting_cc) {
        next->state = tc_state::cr_sent;
        tsendcr(next);
    }
    // A DR that refuses a CR needs no DC; one that ends an open connection does.
    if (state == tc_state::open) {
        BufferChain dc;
        if (tblddc(dc, role.remref, record.dst_ref, with_checksum(tc)) == BufferStatus::done)
            answer_on(role.nc, std::move(dc));
    }
    tdeq(tc);
}

void pdc(trxcb* tc) {
    if (tc->state != tc_state::dr_sent) {
        tper(tc);
        return;
    }
    tdeq(tc);
}

void pspcc(trxcb* nc) {
    const tpdu_dec& record = decoded();
    // Octet 6 of the CC, after the length, the code and two references of two octets, holds the
    // class. A header of 6 octets or fewer has none and is taken as class 0.
    const std::uint8_t class_octet = record.hdr_len > 6 ? record.hdr[6] : 0;
    BufferChain dr;
    if (tblddr(dr, record.src_ref, 0, class_octet != 0 ? dr_reason::protocol_error : dr_reason::unspecified) ==
        BufferStatus::done)
        answer_on(nc, std::move(dr));
}

void pspdr(trxcb* nc) {
    const tpdu_dec& record = decoded();
    // Without a source reference there is nothing to address the DC to.
    if (record.src_ref == 0) return;
    BufferChain dc;
    if (tblddc(dc, record.src_ref, record.dst_ref) == BufferStatus::done) answer_on(nc, std::move(dc));
}

void tper(trxcb* ctx) {
    tpdu_dec& record = decoded();
    auto* nc = static_cast<trxcb*>(record.nc_ctx);
    // The NC comes from the TPDU being handled, else from the TC itself.
    if (nc == nullptr && ctx != nullptr && ctx->is_tc()) nc = ctx->tc().nc;
    report_event(ctx, 2, protocol_error_code, 0, received_header());
    const bool was_er = record.hdr_len > 1 && (record.hdr[1] & tpdu_code::type_mask) == tpdu_code::er;
    osirelb(record.udata);
    osirelb(record.rest);
    GBP = nullptr;
    if (nc != nullptr) nc->reason = reason::protocol_error;
    // An NC that carries a single TC and has clopt 0 passes the error on to that TC.
    if (ctx != nullptr && !ctx->is_tc() && ctx->nc().nbtc == 1 && ctx->clopt == 0) ctx = ctx->nc().first;
    // An ER or DR needs the peer's reference, so a TC with remref 0 is handled through its NC.
    const bool on_tc = ctx != nullptr && ctx->is_tc() && CD_40.flag(0, flag0::answer_errors) && ctx->tc().remref != 0;
    if (!on_tc) {
        record.nc_ctx = nullptr;
        if (nc == nullptr) {
            if (ctx != nullptr && ctx->is_tc()) tsmdis(reason::protocol_error, dr_reason::protocol_error, ctx);
            return;
        }
        if (CD_40.flag(0, flag0::network_reset))
            ptnrsm(nc);
        else
            ptndsm(nc);
        return;
    }
    // An ER is never answered with another ER, which could go back and forth without end; the TC
    // is released instead.
    if (CD_40.flag(0, flag0::dr_on_error) || was_er) {
        tsmdis(reason::protocol_error, dr_reason::protocol_error, ctx);
        return;
    }
    // The ER carries cause 0: the reason is not specified (ISO 8073 clause 13.12.3 d).
    BufferChain er;
    if (tblder(er, ctx->tc().remref, 0, received_header(), with_checksum(ctx)) == BufferStatus::done)
        answer_on(ctx->tc().nc, std::move(er));
    ctx->reason = reason::protocol_error;
    tdeq(ctx);
}

// The fault lies with the local user, so the peer sees a normal release while the user is given
// the interface error. GIP may be null here, and the report then carries code 0.
void tuer(trxcb* tc) {
    report_event(tc, 2, interface_error_code, GIP != nullptr ? GIP->code_word() : 0);
    tcause = 0;
    tsmdis(reason::interface_error, dr_reason::normal, tc);
}

// With flush set, it empties the queues and keeps the context; without it, the context is also
// detached from its user, its channel and its neighbours, and then freed.
void tkill2(trxcb* ctx, bool flush) {
    if (ctx->is_tc()) {
        TransportRole& role = ctx->tc();
        osirelb(role.pending);
        osirelb(role.edcopy);
        osirelb(role.crcopy);
        role.holdq.clear();
        role.rcvseg.clear();
        role.rcvq.clear();
    } else {
        NetworkRole& network = ctx->nc();
        network.sendq.clear();
        network.sendqn = 0;
        if (flush) {
            network.rdypend = false;
            // An NC already in resetting gets no reset response here and keeps its busy mark.
            if (ctx->state != nc_state::resetting) {
                network.busy = false;
                if (network.netch != nullptr) xfer(network.netch, 0, np::reset_response);
            }
            return;
        }
    }
    if (flush) return;
    rstt(ctx->timer);
    if (ctx->is_tc()) {
        TransportRole& role = ctx->tc();
        if (role.userch != nullptr) {
            tcause |= static_cast<std::uint64_t>(ctx->reason) << 8;
            xfer(role.userch, ctx->reason, tp::disconnect_indication);
            trepdcnx(ctx, true);
            detach_user(ctx);
        }
        if (trxcb* nc = role.nc; nc != nullptr) {
            // Unlinking is what lets the loop in tkillall end, and nbtc must follow the list
            // because tper compares it with 1.
            unlink_tc(nc, ctx);
            --nc->nc().nbtc;
        }
    } else {
        NetworkRole& network = ctx->nc();
        // TCs can outlive their NC; a null nc tells the senders to keep or drop their TPDUs
        // instead of queueing them.
        for (trxcb* tc = network.first; tc != nullptr; tc = tc->tc().next) tc->tc().nc = nullptr;
        if (network.netch != nullptr) {
            network.netch->user.context = GLP->configuration;
            kesta::service::xndis(network.netch, 0, {}, {}, np::disconnect_request);
        }
    }
    // The shared pointers must not go on naming a context that is about to be freed.
    if (decoded().nc_ctx == ctx) decoded().nc_ctx = nullptr;
    if (GCCP == ctx) GCCP = nullptr;
    osirxcb(ctx);
}

void tkillall(trxcb* ctx) {
    // The cause is copied first because ctx may be one of the TCs freed in the loop.
    const std::uint8_t cause = ctx->reason;
    trxcb* nc = ctx->is_tc() ? ctx->tc().nc : ctx;
    if (nc == nullptr) {
        tkill2(ctx, false);
        return;
    }
    while (trxcb* tc = nc->nc().first) {
        tc->reason = cause;
        tkill2(tc, false);
    }
    nc->reason = cause;
    decoded().nc_ctx = nullptr;
    tkill2(nc, false);
}

}  // namespace kesta::transport::cons
