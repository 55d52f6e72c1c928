// The sending half of the data phase: T-DATA requests and the class 0 sender, expedited data in both directions
// (each ED confirmed end to end by its EA), the routines that send or repeat the TPDUs a TC keeps, and the class 4
// timer with its retransmission, inactivity and periodic acknowledgement duties (ISO 8073 clauses 12.2.3.8,
// 12.2.3.9 and 12.2.3.10).
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/cons/handlers.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::cons {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;
namespace reason = kesta::service::transport_reason;

/// The header octets of a class 0 DT.
constexpr std::int32_t class0_dt_header = 3;
/// Record codes of the class 4 limits.
constexpr int retransmission_limit = 5;
constexpr int inactivity_limit = 6;

// An interrupted TC still takes requests from its user; what it cannot send yet is kept.
bool in_data_phase(const trxcb* tc) {
    return tc->state == tc_state::open || tc->state == tc_state::interrupted;
}

/// Queues a TPDU on the TC's NC, if it has one.
void queue_on_nc(trxcb* tc, BufferChain tpdu, bool counted = false) {
    if (trxcb* nc = tc->tc().nc; nc != nullptr)
        tenqps(std::move(tpdu), nc, counted);
    else
        osirelb(tpdu);
}

/// An EA with the number given, queued on the NC.
void send_ea(trxcb* tc, std::uint8_t number) {
    BufferChain ea;
    if (tbldea(ea, tc->tc().remref, number, with_checksum(tc)) == BufferStatus::done) queue_on_nc(tc, std::move(ea));
}

/// The class 4 limits end the TC: the report, then the user is told and the peer gets a DR.
void reach_limit(trxcb* tc, int code) {
    report_event(tc, 2, code, 0);
    tcause = 0;
    // A CR that was never answered ends in the same way as when the timer tto runs out, instead of
    // through tsmdis.
    if (code == retransmission_limit && (tc->state == tc_state::cr_sent || tc->state == tc_state::closing)) {
        tto();
        return;
    }
    tsmdis(reason::protocol_error, dr_reason::protocol_error, tc);
}

/// Repeats what the class 4 TC awaits an acknowledgement for: its CR, CC or DR, else its ED, else its held DTs.
void retransmit(trxcb* tc) {
    // The order matters: while a CR, CC or DR is unanswered nothing else is repeated, and an
    // unconfirmed ED goes before the DTs.
    TransportRole& role = tc->tc();
    if (role.crcopy) {
        t34tsend(tc, role.crcopy);
        return;
    }
    if (role.edcopy) {
        t34tsend(tc, role.edcopy);
        return;
    }
    // The difference is taken modulo 128: with sndnxt 2 and sndunack 126, four DTs (126, 127, 0
    // and 1) count as repeated.
    count_retransmissions(tc, (role.sndnxt - role.sndunack) & normal_number_mask);
    // The next number falls back to the oldest unacknowledged DT even if the NC is not usable now,
    // so that sending later starts from there.
    role.sndnxt = role.sndunack;
    // Held DTs go again only over an open NC; a TC waiting for its NC just counts the retry.
    trxcb* nc = role.nc;
    if (nc == nullptr || nc->state != nc_state::open || nc->nc().busy) return;
    // noenq is shared state that must cover this one call alone, so no return may come between
    // setting and clearing it.
    noenq = true;
    td3hn(tc, nc);
    noenq = false;
}

}  // namespace

// Takes one request at a time: role.busy stays set until the data in pending has been dealt with,
// and a request made before then is an interface error that ends the TC.
void ptdtarq(trxcb* tc) {
    TransportRole& role = tc->tc();
    BufferChain data = std::move(GIP->chain1);
    const std::uint8_t eot = GIP->parameters[0] & end_of_tsdu;
    if (!in_data_phase(tc) || !data || role.busy) {
        osirelb(data);
        tuer(tc);
        return;
    }
    mark_tsdu(data, eot != 0);
    count32(tc, counter::octets_sent, chain_length(data));
    role.pending = std::move(data);
    role.busy = true;
    trxcb* nc = role.nc;
    // Without a free NC the data simply waits in pending, with busy still holding the user back.
    if (nc == nullptr || nc->nc().busy) return;
    if (tc->clopt == 0) {
        tdt0send(tc, nc);
    } else if ((role.clmode & clmode_bit::classes) != 0) {
        // td3hq runs before the test of holdq, and t4dotim comes last because it decides from
        // holdq and pending whether the retransmission timer is needed.
        td3hq(tc);
        if (!role.holdq.empty()) td3hn(tc, nc);
        if (role.class4()) t4dotim(tc);
    } else {
        td3sn(tc, nc);
    }
}

void tdt0send(trxcb* tc, trxcb* nc) {
    TransportRole& role = tc->tc();
    std::deque<BufferChain> dts;
    // Each DT carries at most tpdusz less 3 octets: with a tpdusz of 128, 300 octets go as 125,
    // 125 and 50. The end mark goes on a piece for which the cutter reports the end of the unit.
    const bool cut = cut_dts(role.pending, role.tpdusz - class0_dt_header, -1, dts,
                             [](BufferChain& piece, bool ends) { return tbld0dt(piece, ends ? end_of_tsdu : 0); });
    if (!cut) {
        osirelb(role.pending);
        // Class 0 cannot recover from a gap in its data, so a shortage ends the connection. The
        // reason is set first because tkillall copies it to the TCs it ends.
        tc->reason = reason::local_refusal;
        tkillall(tc);
        return;
    }
    role.busy = false;
    if (role.userch != nullptr) xfer(role.userch, 0, tp::ready_indication);
    // The DTs are counted before send_all takes the queue over.
    count32(tc, counter::dts_sent, static_cast<std::int64_t>(dts.size()));
    send_all(nc, std::move(dts));
}

void ptexprq(trxcb* tc) {
    TransportRole& role = tc->tc();
    BufferChain data = std::move(GIP->chain1);
    const std::int64_t length = chain_length(data);
    // One ED may be outstanding at a time: edout is set below and cleared by pea when the EA
    // arrives. An empty or overlong request, or one without the expedited option, is an interface
    // error.
    if (!in_data_phase(tc) || length == 0 || length > expedited_data_limit || (tc->clopt & clopt_bit::expedited) == 0 ||
        role.edout) {
        osirelb(data);
        tuer(tc);
        return;
    }
    role.edout = true;
    const bool numbered = (role.clmode & clmode_bit::classes) != 0;
    // Where clmode has no class bits, the ED goes out with number 0. Otherwise it takes ednum_snd,
    // which pea advances once the EA has matched it.
    if (tblded(data, role.remref, numbered ? role.ednum_snd : 0, with_checksum(tc)) != BufferStatus::done) {
        tuer(tc);
        return;
    }
    if (!numbered) {
        queue_on_nc(tc, std::move(data));
        return;
    }
    // The ED is only stored while it cannot go out: in class 4 when a CR or CC is still unanswered
    // or the NC is gone, otherwise while twr is set, and in both when the TC is interrupted.
    // retransmit, t3sedrj and t3seddt later send it from edcopy.
    const bool only_kept = role.class4() ? role.crcopy || tc->state == tc_state::interrupted || role.nc == nullptr
                                         : (role.clmode & clmode_bit::twr) != 0 || tc->state == tc_state::interrupted;
    if (!only_kept) queue_on_nc(tc, copy_of(data));
    role.edcopy = std::move(data);
    if (role.class4()) t4dotim(tc);
}

// The EA is sent when the user has taken the data, not when the ED arrives, so the peer cannot
// send a second ED to a user who is not ready.
void ptexrrq(trxcb* tc) {
    TransportRole& role = tc->tc();
    if (!role.edin) {
        tuer(tc);
        return;
    }
    role.edin = false;
    if ((role.clmode & clmode_bit::classes) == 0) {
        send_ea(tc, 0);
        return;
    }
    // The number is saved before ednum moves. In class 4 ednum becomes the next number expected:
    // after ED 5 the EA carries 5 and ednum is 6. In class 3 it stays at the last one received, as
    // the duplicate test in ped needs.
    const std::uint8_t delivered = role.ednum;
    if (role.class4()) role.ednum = static_cast<std::uint8_t>((role.ednum + 1) & normal_number_mask);
    // If the EA cannot go now, the peer repeats its ED, and ped answers that duplicate.
    if ((role.clmode & clmode_bit::twr) != 0 || tc->state == tc_state::interrupted || role.nc == nullptr) return;
    send_ea(tc, delivered);
}

void ped(trxcb* tc) {
    TransportRole& role = tc->tc();
    tpdu_dec& record = decoded();
    if ((role.clmode & clmode_bit::ttr) != 0) {
        role.clmode &= static_cast<std::uint8_t>(~(clmode_bit::ttr | clmode_bit::ttr_extended));
        rstt(tc->timer);
    }
    const auto number = static_cast<std::uint8_t>(record.nr);
    // In class 4 a duplicate is a number other than the one expected; in class 3 it is the number
    // last received. Class 2 has no duplicates, so a second ED there is judged by edin alone.
    const bool duplicate = role.class4() ? number != role.ednum : role.class3() && number == role.ednum;
    if ((tc->clopt & clopt_bit::expedited) == 0) {
        tper(tc);
        return;
    }
    if (tc->state == tc_state::open) {
        if (role.class3()) osirelb(role.crcopy);
        if (role.class4()) t34comp(false, tc);
        // Traffic from the peer ends the wait for reassignment, so the timer stops and the kept ED
        // and an RJ go out.
        if ((role.clmode & clmode_bit::twr) != 0) {
            role.clmode &= static_cast<std::uint8_t>(~clmode_bit::twr);
            rstt(tc->timer);
            t3sedrj(tc);
        }
        if (duplicate) {
            // A repeat is confirmed again only if the user has taken the first copy; otherwise
            // ptexrrq will send the EA.
            if (!role.edin) send_ea(tc, number);
            return;
        }
        if (role.edin) {
            // The peer repeats an ED in class 4; elsewhere a second one before the EA breaks the protocol.
            if (!role.class4()) tper(tc);
            return;
        }
        role.edin = true;
        role.ednum = number;
        if (role.userch != nullptr) xferb(role.userch, std::move(record.udata), {}, 0, tp::expedited_indication);
        return;
    }
    if (tc->state == tc_state::dr_sent) {
        osirelb(record.udata);
        // The DR parked by ptkillc can go now, and the wait for its DC is timed from here.
        if ((role.clmode & clmode_bit::twr) != 0) {
            role.clmode &= static_cast<std::uint8_t>(~clmode_bit::twr);
            t3sct(tc);
            sett2(tc->timer, tto, tr_ctim(), tc);
        }
        return;
    }
    tper(tc);
}

void pea(trxcb* tc) {
    TransportRole& role = tc->tc();
    const auto number = static_cast<std::uint8_t>(decoded().nr);
    if (tc->state == tc_state::dr_sent) return;
    if (tc->state != tc_state::open) {
        tper(tc);
        return;
    }
    if (role.clmode != 0 && !t3check(tc)) return;
    if (role.class3()) {
        osirelb(role.crcopy);
        osirelb(role.edcopy);
        if (number != role.ednum_snd) {
            tper(tc);
            return;
        }
    } else if (role.class4()) {
        if (role.crcopy) {
            tper(tc);
            return;
        }
        // Even an EA with an old number shows that the peer is alive, so the idle count restarts
        // before the number is checked.
        role.idle = 0;
        // An ED that was repeated may be confirmed twice. The second EA no longer matches
        // ednum_snd and is ignored.
        if (number != role.ednum_snd) return;
        osirelb(role.edcopy);
        // A retry that is not positive lets t4dotim below start a fresh count and timer for
        // whatever is still to be acknowledged.
        role.retry = -1;
        send_held_and_pending(tc);
        t4dotim(tc);
    }
    role.ednum_snd = static_cast<std::uint8_t>((role.ednum_snd + 1) & normal_number_mask);
    if (!role.edout) {
        tper(tc);
        return;
    }
    role.edout = false;
    if (role.userch != nullptr) xfer(role.userch, 0, tp::expedited_ready_indication);
}

// Class 4 keeps the TPDU itself and sends copies of it, class 3 keeps a copy in case the TC is
// reassigned, and class 2 keeps nothing.
void send_kept_tpdu(trxcb* tc, BufferChain tpdu) {
    TransportRole& role = tc->tc();
    if (role.class4()) {
        role.crcopy = std::move(tpdu);
        t34send(tc);
        return;
    }
    if (role.class3()) role.crcopy = copy_of(tpdu);
    queue_on_nc(tc, std::move(tpdu));
}

void t34send(trxcb* tc) {
    TransportRole& role = tc->tc();
    role.retry = 1;
    role.clmode |= clmode_bit::retransmission;
    // The timer starts even if the NC is not open; the TPDU then goes out when ttot4 repeats it.
    start_class4_timer(tc);
    if (nc_open(tc)) queue_on_nc(tc, copy_of(role.crcopy));
}

void t34ssend(trxcb* tc, BufferChain tpdu, bool counted) {
    if (nc_open(tc))
        queue_on_nc(tc, std::move(tpdu), counted);
    else
        osirelb(tpdu);
}

void t34tsend(trxcb* tc, const BufferChain& tpdu) {
    if (nc_open(tc)) queue_on_nc(tc, copy_of(tpdu));
}

void t3sct(trxcb* tc) {
    if (tc->tc().crcopy) queue_on_nc(tc, copy_of(tc->tc().crcopy));
}

void t3sedrj(trxcb* tc) {
    TransportRole& role = tc->tc();
    if (role.edcopy) queue_on_nc(tc, copy_of(role.edcopy));
    BufferChain rj;
    // The RJ restates the credit already granted, modulo 128: with rcvcdt 3 and rcvnxt 125 it is
    // 6. It asks the peer to resume from rcvnxt.
    const auto credit = static_cast<std::uint8_t>((role.rcvcdt - role.rcvnxt) & normal_number_mask);
    if (tbldrj(rj, role.remref, credit, static_cast<std::uint32_t>(role.rcvnxt)) != BufferStatus::done) return;
    if (role.nc != nullptr)
        tenqpfs(std::move(rj), role.nc);
    else
        osirelb(rj);
}

void t3seddt(trxcb* tc) {
    TransportRole& role = tc->tc();
    if (role.edcopy) queue_on_nc(tc, copy_of(role.edcopy));
    // Copies are sent, as the held DTs must stay in holdq until an AK or RJ removes them in takrj.
    for (const HeldDt& held : role.holdq) queue_on_nc(tc, copy_of(held.tpdu));
}

void start_class4_timer(trxcb* tc) {
    sett2(tc->timer, ttot4, CD_40.value(setting::retransmission_timer) * 10, tc);
}

void t4dotim(trxcb* tc) {
    TransportRole& role = tc->tc();
    const bool nothing_to_send = !role.pending && role.holdq.empty();
    // While the CR, CC or DR awaits its answer, its retransmission stays on.
    if (!role.edcopy && !role.crcopy && (nothing_to_send || role.sndunack == role.sndupw)) {
        role.retry = 0;
        role.clmode &= static_cast<std::uint8_t>(~clmode_bit::retransmission);
        return;
    }
    // A count under way is left alone; restarting it at each request would keep putting off the
    // retransmission.
    if (role.retry > 0) return;
    role.retry = 1;
    role.clmode |= clmode_bit::retransmission;
    start_class4_timer(tc);
}

// One timer serves three duties in turn, and a limit reached in either of the first two ends the
// run at once, since the TC may then be gone.
void ttot4() {
    auto* tc = static_cast<trxcb*>(GCCP);
    TransportRole& role = tc->tc();
    const int limit = CD_40.value(setting::maximum_retransmissions);
    if ((role.clmode & clmode_bit::retransmission) != 0) {
        // The count starts at 1 for the first sending: with a limit of 3, the first two expiries
        // repeat the TPDU and the third ends the TC.
        if (++role.retry > limit) {
            reach_limit(tc, retransmission_limit);
            return;
        }
        retransmit(tc);
    }
    if ((role.clmode & clmode_bit::inactivity) != 0 && ++role.idle > limit) {
        reach_limit(tc, inactivity_limit);
        return;
    }
    if ((role.clmode & clmode_bit::periodic_ak) != 0) {
        BufferChain ak;
        // The periodic AK repeats the window edge already granted and leaves rcvcdt unchanged,
        // unlike build_ak, which grants new credit.
        const auto credit = static_cast<std::uint16_t>((role.rcvcdt - role.rcvnxt) & normal_number_mask);
        if (tbldak(ak, role.remref, credit, static_cast<std::uint32_t>(role.rcvnxt), with_checksum(tc)) ==
            BufferStatus::done)
            t34ssend(tc, std::move(ak));
    }
    // A timer left with no duty stops.
    if ((role.clmode & (clmode_bit::retransmission | clmode_bit::periodic_ak)) == 0) return;
    start_class4_timer(tc);
}

// Does nothing without a free NC. Pending data is moved on by td3hq before td3hn sends, so that
// both go in the same pass.
void send_held_and_pending(trxcb* tc) {
    trxcb* nc = tc->tc().nc;
    if (nc == nullptr || nc->nc().busy) return;
    td3hq(tc);
    td3hn(tc, nc);
}

}  // namespace kesta::transport::cons
