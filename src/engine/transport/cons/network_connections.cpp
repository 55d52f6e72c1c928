// The NCs that carry the TCs: finding or opening one for a new TC and multiplexing TCs on it, accepting NCs the peer
// opens, the DT senders that take turns on an NC, holding and closing an unused NC, and what becomes of each TC when
// its NC is lost or reset, with the class 3 reassignment and resynchronisation under TWR and TTR (ISO 8073 clauses
// 6.12 to 6.14).
#include <algorithm>
#include <vector>

#include "engine/admin/kernel_tree.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/octet_strings.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/network_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/cons/handlers.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::cons {
namespace {

using namespace kernel;
namespace np = kesta::service::network_primitive;
namespace tp = kesta::service::transport_primitive;
namespace reason = kesta::service::transport_reason;

/// The protocol identifier of a teletex NC (one octet of N-CONNECT user data).
constexpr std::array<std::uint8_t, 1> ttxudt{0x02};
/// The delay before a lost NC is opened again, in tenths of a second.
constexpr std::int64_t reopen_delay = 100;
/// The header octets of a DT of classes 2 to 4.
constexpr std::int32_t dt_header = 5;
/// N-CONNECT user data shorter than this takes the first octets of a chain behind it.
constexpr std::size_t user_data_continues_below = 12;
constexpr std::int32_t user_data_continuation = 4;
/// The longest remote NSAP a context keeps.
constexpr std::size_t nsap_limit = 20;
/// The N-DISCONNECT reasons of an NC refused by this entity as its user: connection rejection, transient condition,
/// and unrecognizable protocol identifier in the user data (the diagnostics 0xF4 and 0xF9 of ISO 8878 table 7).
constexpr std::uint8_t rejection_transient = 0x14;
constexpr std::uint8_t rejection_unknown_protocol = 0x19;
/// The one reason an NS user resets with (ISO 8348): user resynchronization, diagnostic 0xFA.
constexpr std::uint8_t user_resynchronization = 0x1A;

std::int32_t next_number(std::int32_t number) {
    return (number + 1) & normal_number_mask;
}

OctetSpan cell_octets(const admin::UserDataCell& cell) {
    return OctetSpan{cell}.subspan(1, std::min<std::size_t>(cell[0], cell.size() - 1));
}

/// Whether the N-CONNECT user data names a protocol this entity serves.
bool known_protocol(OctetSpan user_data) {
    if (user_data.empty() || same_octets(user_data, ttxudt)) return true;
    for (const admin::UserDataCell* cell :
         {&admin::osiudt, &admin::osiudt1, &admin::osiudt2, &admin::osiudt3, &admin::osiudt4})
        if (same_octets(user_data, cell_octets(*cell))) return true;
    return false;
}

/// The TCs of an NC, as they stand before a walk that may change the list.
std::vector<trxcb*> tcs_of(const trxcb* nc) {
    std::vector<trxcb*> tcs;
    for (trxcb* tc = nc->nc().first; tc != nullptr; tc = tc->tc().next) tcs.push_back(tc);
    return tcs;
}

/// Whether a context taken from a list before a walk is still the one it was.
bool still_live(const trxcb* ctx, std::int16_t number) {
    return osilxcb(number) == ctx;
}

void append_tc(trxcb* nc, trxcb* tc) {
    NetworkRole& network = nc->nc();
    TransportRole& role = tc->tc();
    role.prev = network.last;
    role.next = nullptr;
    (network.last != nullptr ? network.last->tc().next : network.first) = tc;
    network.last = tc;
}

/// Re-inserts a TC that has sent behind the others of its priority.
void take_turn(trxcb* tc, trxcb* nc) {
    if (noenq || nc->nc().nbtc < 2) return;
    unlink_tc(nc, tc);
    enqpr(nc, tc);
}

/// `tstaddn`: whether an NC this side opened may take another TC of this side's.
bool tstaddn(const trxcb* nc, const trxcb* tc) {
    const NetworkRole& network = nc->nc();
    return network.nbtc < CD_40.value(setting::maxmux_out) && nc->initiator == 1 && nc->state != nc_state::resetting &&
           nc->clopt != 0 && same_octets(network.remaddr.view(), tc->tc().remaddr.nsap.view());
}

/// Closes an unused NC that this side opened for multiplexing, to make room for a new context.
bool close_unused_nc() {
    for (xcb* context = GLP->first_context; context != nullptr; context = context->next) {
        auto* ctx = static_cast<trxcb*>(context);
        if (ctx->is_tc() || ctx->nc().nbtc != 0 || ctx->initiator != 1 || ctx->nc().maxmux <= 1) continue;
        tkill2(ctx, false);
        return true;
    }
    return false;
}

/// TWR expired: the peer did not reassign the TC in time.
void ttotwr() {
    auto* tc = static_cast<trxcb*>(GCCP);
    tcause = 0;
    tc->reason = reason::protocol_error;
    tdeq(tc);
}

/// The class 3 TC waits for the peer to reassign it (TWR).
void wait_for_reassignment(trxcb* tc) {
    TransportRole& role = tc->tc();
    role.clmode |= clmode_bit::twr;
    sett2(tc->timer, ttotwr, std::max(role.retry, 10), tc);
}

/// The TC reassigns itself (TTR), unless it does already.
void start_ttr(trxcb* tc) {
    TransportRole& role = tc->tc();
    if ((role.clmode & (clmode_bit::class4 | clmode_bit::ttr)) != 0) return;
    role.clmode |= clmode_bit::ttr;
    sett2(tc->timer, ttottr, role.retry != 0 ? role.retry : CD_40.tens_of_seconds(setting::ttr_time_out), tc);
}

/// Takes a TC that the peer must reassign off its NC.
void leave_for_reassignment(trxcb* nc, trxcb* tc) {
    unlink_tc(nc, tc);
    tc->tc().nc = nullptr;
    --nc->nc().nbtc;
}

/// `pndscm`: the NC is lost, after an N-DISCONNECT indication or after this side closed it.
void pndscm(trxcb* nc, std::uint8_t cause) {
    NetworkRole& network = nc->nc();
    nc->reason = cause;
    if (cause == 0 && (nc->clopt & class_option::class_mask) != 0) nc->reason = user_reason::lost;
    if (network.netch != nullptr) network.netch->user.context = GLP->configuration;
    network.netch = nullptr;
    for (trxcb* tc : tcs_of(nc)) {
        TransportRole& role = tc->tc();
        if ((role.clmode & clmode_bit::classes) == 0) {
            tc->reason = nc->reason;
            tdeq(tc);
            continue;
        }
        if (role.class3()) role.sndupw = role.sndunack;
        if (role.class4()) role.sndnxt = role.sndunack;
        if (nc->initiator == 0) {
            if (role.class3() && (role.clmode & (clmode_bit::class4 | clmode_bit::twr)) == 0) wait_for_reassignment(tc);
            if (role.class4() && tc->state == tc_state::cr_indicated) sett2(tc->timer, tto, tr_ctim(), tc);
            leave_for_reassignment(nc, tc);
            continue;
        }
        if ((role.clmode & clmode_bit::ttr_extended) != 0) {
            tc->reason = nc->reason;
            tdeq(tc);
            continue;
        }
        switch (tc->state) {
        case tc_state::interrupted: break;
        case tc_state::open: tc->state = tc_state::interrupted; break;
        case tc_state::awaiting_cc:
            if (network.first == tc) tc->state = tc_state::awaiting_nc;
            break;
        case tc_state::awaiting_nc:
        case tc_state::cr_sent: tc->state = tc_state::awaiting_nc; break;
        default:
            tc->reason = nc->reason;
            tdeq(tc);
            continue;
        }
        start_ttr(tc);
    }
    if (network.nbtc > 0 && xtstsap(0, SapSide::user, nc->sap) == 0 &&
        ++network.retry <= CD_40.value(setting::maximum_retransmissions)) {
        nc->state = nc_state::connecting;
        tkill2(nc, true);
        network.busy = true;
        sett2(nc->timer, tto, reopen_delay, nc);
        return;
    }
    tkillall(nc);
}

/// `pnrscm`: the NC was reset, by the peer or by this side.
void pnrscm(trxcb* nc) {
    if (!CD_40.flag(0, flag0::network_reset)) {
        // The reset ends the NC: its TCs, class 0 ones too, are lost, not released normally.
        nc->reason = user_reason::lost;
        ptndsm(nc);
        return;
    }
    tkill2(nc, true);
    for (trxcb* tc : tcs_of(nc)) {
        TransportRole& role = tc->tc();
        if (role.class4()) {
            role.sndnxt = role.sndunack;
            continue;
        }
        if (!role.class3()) {
            tc->reason = user_reason::lost;
            tdeq(tc);
            continue;
        }
        role.sndupw = role.sndunack;
        if (nc->initiator == 0) {
            if ((role.clmode & clmode_bit::twr) == 0) wait_for_reassignment(tc);
            continue;
        }
        if ((role.clmode & clmode_bit::ttr_extended) != 0) {
            tc->reason = user_reason::lost;
            tdeq(tc);
            continue;
        }
        switch (tc->state) {
        case tc_state::cr_sent:
        case tc_state::dr_sent:
        case tc_state::closing: t3sct(tc); break;
        case tc_state::open: t3sedrj(tc); break;
        case tc_state::awaiting_cc: break;
        default:
            tc->reason = user_reason::lost;
            tdeq(tc);
            continue;
        }
        start_ttr(tc);
    }
}

/// A TC waiting for its NC resumes on the N-CONNECT confirm; true when it was resumed rather than sent a new CR.
bool resume(trxcb* tc) {
    TransportRole& role = tc->tc();
    if (tc->state == tc_state::interrupted) {
        tc->state = tc_state::open;
        if (role.class3()) t3sedrj(tc);
        if (role.class4()) {
            if (role.retry > 1) --role.retry;
            if (role.idle > 1) --role.idle;
            rstt(tc->timer);
            GCCP = tc;
            ttot4();
        }
        return true;
    }
    if (tc->state != tc_state::awaiting_nc) return false;
    tc->state = tc_state::cr_sent;
    if (!role.crcopy) {
        tsendcr(tc);
        return false;
    }
    t3sct(tc);
    return true;
}

void count_reassignment(trxcb* tc) {
    if (tc->counters != nullptr && tc->counters->count16 > counter::reassignments)
        ++tc->counters->counters16[counter::reassignments];
}

/// Fails the cutting of a TSDU for a shortage: the TC ends with its NC.
void fail_for_shortage(trxcb* tc) {
    osirelb(tc->tc().pending);
    tc->reason = reason::local_refusal;
    tkillall(tc);
}

/// The TSDU is wholly cut into DTs: the user may give the next.
void tsdu_taken(trxcb* tc) {
    TransportRole& role = tc->tc();
    if (role.pending) return;
    role.busy = false;
    if (role.userch != nullptr) xfer(role.userch, 0, tp::ready_indication);
}

}  // namespace

trxcb* tfindnet(int sap, trxcb* tc) {
    TransportRole& role = tc->tc();
    const std::uint8_t mux = tr_mux(tc->qos);
    trxcb* nc = nullptr;
    if (tc->clopt != 0) {
        for (xcb* context = GLP->first_context; context != nullptr && nc == nullptr; context = context->next) {
            auto* candidate = static_cast<trxcb*>(context);
            if (candidate->is_tc() || !tstaddn(candidate, tc) || candidate->sap != sap) continue;
            const NetworkRole& network = candidate->nc();
            if (network.nbtc < mux && network.nbtc < network.maxmux && network.netch != nullptr) nc = candidate;
        }
        if (nc != nullptr) rstt(nc->timer);
    }
    if (nc == nullptr) nc = tgetnet(sap, tc, mux, 0);
    if (nc == nullptr) return nullptr;
    NetworkRole& network = nc->nc();
    if (network.nbtc > 0) {
        // A joining TC keeps its own expedited and checksum options.
        tc->clopt = static_cast<std::uint8_t>(nc->clopt | (tc->clopt & (clopt_bit::expedited | clopt_bit::checksum)));
    } else {
        nc->clopt = tc->clopt & (clopt_bit::class0_alternative | clopt_bit::references);
        network.maxmux = mux;
    }
    ++network.nbtc;
    role.nc = nc;
    append_tc(nc, tc);
    if ((nc->clopt & clopt_bit::class0_alternative) != 0 && network.nbtc > 1)
        tc->state = tc_state::awaiting_cc;
    else if (nc->state == nc_state::connecting)
        tc->state = tc_state::awaiting_nc;
    else
        tc->state = tc_state::cr_sent;
    return nc;
}

trxcb* tgetnet(int sap, trxcb* tc, std::uint8_t maxmux, std::uint8_t qos) {
    if (xtstsap(0, SapSide::user, sap) != 0) return nullptr;
    if (ositxcb() != 0) {
        // Room is made by closing an unused NC; the context it frees must then really be free.
        if (!CD_40.flag(0, flag0::disconnect_unused_nc) || !close_unused_nc()) return nullptr;
        if (ositxcb() != 0 || xtstsap(0, SapSide::user, sap) != 0) return nullptr;
    }
    auto* nc = static_cast<trxcb*>(osigxcb());
    nc->become_nc();
    NetworkRole& network = nc->nc();
    nc->sap = sap;
    nc->state = nc_state::connecting;
    nc->initiator = 1;
    nc->ttx = tc->ttx;
    nc->clopt = tc->clopt & (clopt_bit::class0_alternative | clopt_bit::references);
    nc->qos = qos;
    network.maxmux = maxmux;
    (void)network.remaddr.assign(tc->tc().remaddr.nsap.view());
    request_network_connection(nc);
    return nc;
}

void request_network_connection(trxcb* nc) {
    NetworkRole& network = nc->nc();
    network.netch = getchcb(SapSide::user, nc->sap);
    network.netch->user.context = nc;
    OctetSpan user_data = cell_octets(admin::osiudt);
    if (nc->ttx != 0)
        user_data = ttxudt;
    else if (CD_40.flag(0, flag0::no_protocol_identifier))
        user_data = {};
    kesta::service::xncon(network.netch, static_cast<std::uint32_t>(nc->sap), network.remaddr.view(), user_data,
                          np::connect_request, nc->qos, {}, {});
}

void tdeq(trxcb* tc) {
    if (trxcb* nc = tc->tc().nc; nc != nullptr) {
        NetworkRole& network = nc->nc();
        unlink_tc(nc, tc);
        tc->tc().nc = nullptr;
        if (--network.nbtc == 0) {
            sett2(nc->timer, tto, tr_tim(nc->initiator != 0, network.maxmux), nc);
            nc->clopt = nc->ttx != 0 ? 0 : clopt_bit::references;
        }
    }
    tkill2(tc, false);
}

void tendmpx(trxcb* tc) {
    trxcb* nc = tc->tc().nc;
    NetworkRole& network = nc->nc();
    std::vector<trxcb*> others;
    for (trxcb* each : tcs_of(nc))
        if (each != tc) others.push_back(each);
    if (!others.empty()) {
        trxcb* fresh = tgetnet(nc->sap, others.front(), network.maxmux, nc->qos);
        for (trxcb* other : others) {
            unlink_tc(nc, other);
            --network.nbtc;
            other->tc().nc = nullptr;
            if (fresh == nullptr) {
                other->reason = reason::local_refusal;
                tkill2(other, false);
                continue;
            }
            ++fresh->nc().nbtc;
            other->tc().nc = fresh;
            append_tc(fresh, other);
        }
        // The first of them sends its CR once the new NC is confirmed; the others wait for its answer again.
        if (fresh != nullptr) others.front()->state = tc_state::awaiting_nc;
    }
    network.nbtc = 1;
    nc->clopt = 0;
}

void pnconid(trxcb*) {
    const auto indication = kesta::service::parameters_of<kesta::service::NetworkConnect>(*GIP);
    Octets user_data = to_octets(indication.user_data.view());
    if (GIP->chain1 && user_data.size() < user_data_continues_below) {
        std::array<std::uint8_t, user_data_continuation> more{};
        const std::int32_t taken = std::min(GIP->chain1->length, user_data_continuation);
        osigwkb(*GIP->chain1, taken, Xosicopy, more.data());
        append(user_data, OctetSpan{more}.first(static_cast<std::size_t>(taken)));
    }
    osirelb(GIP->chain1);
    const bool known = known_protocol(user_data);
    if (!known || ositxcb() != 0) {
        kesta::service::xndis(GCP, known ? rejection_transient : rejection_unknown_protocol, {}, {},
                              np::disconnect_request);
        return;
    }
    auto* nc = static_cast<trxcb*>(osigxcb());
    nc->become_nc();
    NetworkRole& network = nc->nc();
    GCP->user.context = nc;
    network.netch = GCP;
    nc->state = nc_state::open;
    const OctetSpan calling = indication.remote.view();
    (void)network.remaddr.assign(calling.first(std::min(calling.size(), nsap_limit)));
    nc->sap = GSAP;
    if (user_data.size() == 1)
        nc->ttx = 1;
    else
        nc->clopt = clopt_bit::references;
    xfer(GCP, 0, np::connect_response);
    sett2(nc->timer, tto, tr_tim(false, 0), nc);
}

void pnconcf(trxcb* nc) {
    NetworkRole& network = nc->nc();
    osirelb(GIP->chain1);
    network.busy = false;
    network.retry = 0;
    if (nc->state != nc_state::connecting) {
        // A confirm the NC never asked for ends that NC alone.
        nc->reason = reason::local_refusal;
        tkillall(nc);
        return;
    }
    nc->state = nc_state::open;
    if (network.nbtc == 0) {
        sett2(nc->timer, tto, tr_tim(true, network.maxmux), nc);
        return;
    }
    bool any_resumed = false;
    for (trxcb* tc : tcs_of(nc)) {
        const std::int16_t number = tc->number;
        if (!still_live(tc, number) || !resume(tc) || !still_live(tc, number)) continue;
        any_resumed = true;
        count_reassignment(tc);
        report_established(tc, 11);
    }
    if (any_resumed) count_entity16(counter::resuming_confirms);
}

void pndsid(trxcb* nc) {
    const auto indication = kesta::service::parameters_of<kesta::service::NetworkDisconnect>(*GIP);
    osirelb(GIP->chain1);
    if (decoded().nc_ctx == nc) decoded().nc_ctx = nullptr;
    pndscm(nc, indication.reason);
}

void ptndsm(trxcb* nc) {
    if (decoded().nc_ctx == nc) decoded().nc_ctx = nullptr;
    if (chcb* channel = nc->nc().netch; channel != nullptr)
        kesta::service::xndis(channel, 0, {}, {}, np::disconnect_request);
    // The TCs learn the NC's own reason: a protocol error that closes the NC has set it.
    pndscm(nc, nc->reason);
}

void ptnrsm(trxcb* nc) {
    if (decoded().nc_ctx == nc) decoded().nc_ctx = nullptr;
    if (chcb* channel = nc->nc().netch; channel != nullptr) xfer(channel, user_resynchronization, np::reset_request);
    nc->nc().busy = true;
    nc->state = nc_state::resetting;
    pnrscm(nc);
}

void pnrsid(trxcb* nc) {
    osirelb(GIP->chain1);
    if (nc->state == nc_state::resetting) {
        pnrscf(nc);
        return;
    }
    pnrscm(nc);
}

void pnrscf(trxcb* nc) {
    nc->state = nc_state::open;
    pnrdyid(nc);
}

void ttottr() {
    auto* tc = static_cast<trxcb*>(GCCP);
    TransportRole& role = tc->tc();
    tcause = 0;
    tc->reason = reason::protocol_error;
    if (tc->state == tc_state::interrupted || tc->state == tc_state::awaiting_nc ||
        (role.clmode & clmode_bit::ttr_extended) != 0) {
        tdeq(tc);
        return;
    }
    role.clmode |= clmode_bit::ttr_extended;
    sett2(tc->timer, ttottr, role.retry != 0 ? role.retry : CD_40.tens_of_seconds(setting::ttr_time_out), tc);
}

bool t3check(trxcb* tc) {
    TransportRole& role = tc->tc();
    if ((role.clmode & clmode_bit::ttr) != 0) {
        role.clmode &= static_cast<std::uint8_t>(~(clmode_bit::ttr | clmode_bit::ttr_extended));
        rstt(tc->timer);
    }
    if ((role.clmode & clmode_bit::twr) != 0) {
        role.clmode &= static_cast<std::uint8_t>(~clmode_bit::twr);
        rstt(tc->timer);
        tper(tc);
        return false;
    }
    return true;
}

void td3sn(trxcb* tc, trxcb* nc) {
    TransportRole& role = tc->tc();
    if (!role.pending) return;
    std::int32_t number = role.sndnxt;
    const int window = role.nofc != 0 ? -1 : (role.sndupw - number) & normal_number_mask;
    if (window == 0) return;
    std::deque<BufferChain> dts;
    const bool cut = cut_dts(role.pending, role.tpdusz - dt_header, window, dts, [&](BufferChain& piece, bool ends) {
        const BufferStatus built =
            tbld2dt(piece, role.remref, ends ? end_of_tsdu : 0, static_cast<std::uint32_t>(number));
        number = next_number(number);
        return built;
    });
    if (!cut) {
        fail_for_shortage(tc);
        return;
    }
    role.sndnxt = number;
    tsdu_taken(tc);
    count32(tc, counter::dts_sent, static_cast<std::int64_t>(dts.size()));
    send_all(nc, std::move(dts));
    take_turn(tc, nc);
}

void td3hq(trxcb* tc) {
    TransportRole& role = tc->tc();
    if (!role.pending) return;
    std::int32_t number = role.holdq.empty() ? role.sndnxt : next_number(role.holdq.back().number);
    const int window = (role.sndupw - number) & normal_number_mask;
    if (window == 0) return;
    const std::int32_t first = number;
    const bool checksum = (tc->clopt & clopt_bit::checksum) != 0;
    std::deque<BufferChain> dts;
    const bool cut = cut_dts(role.pending, role.tpdusz - dt_header, window, dts, [&](BufferChain& piece, bool ends) {
        const BufferStatus built =
            tbld2dt(piece, role.remref, ends ? end_of_tsdu : 0, static_cast<std::uint32_t>(number), checksum);
        number = next_number(number);
        return built;
    });
    if (!cut) {
        fail_for_shortage(tc);
        return;
    }
    number = first;
    for (BufferChain& dt : dts) {
        role.holdq.push_back({static_cast<std::uint8_t>(number), std::move(dt)});
        number = next_number(number);
    }
    tsdu_taken(tc);
}

void td3hn(trxcb* tc, trxcb* nc) {
    TransportRole& role = tc->tc();
    if (role.class4() && (role.crcopy || role.edcopy)) return;
    const auto first = static_cast<std::size_t>((role.sndnxt - role.sndunack) & normal_number_mask);
    const auto window = static_cast<std::size_t>((role.sndupw - role.sndunack) & normal_number_mask);
    const std::size_t end = std::min(role.holdq.size(), window);
    std::deque<BufferChain> copies;
    for (std::size_t index = first; index < end; ++index) {
        BufferChain copy = copy_of(role.holdq[index].tpdu);
        if (!copy) break;
        copies.push_back(std::move(copy));
        role.sndnxt = next_number(role.sndnxt);
    }
    if (copies.empty()) return;
    count32(tc, counter::dts_sent, static_cast<std::int64_t>(copies.size()));
    send_all(nc, std::move(copies));
    take_turn(tc, nc);
}

}  // namespace kesta::transport::cons
