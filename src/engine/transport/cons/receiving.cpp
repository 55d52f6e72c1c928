// The receiving half of the data phase: DTs with their sequence and window checks (class 4 keeps those that arrive
// ahead of their turn inside the window), their data joined into units for the user and delivered one T-DATA
// indication at a time, the credit offered in AKs, and the AK and RJ that slide the send window (ISO 8073 clauses
// 12.2.3.5 to 12.2.3.9). Sequence numbers are 7 bits: no window exceeds 15.
#include <vector>

#include "engine/kernel/engine.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/cons/handlers.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::cons {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;

/// The header octets of a DT of classes 2 to 4.
constexpr std::int32_t dt_header = 5;
/// The widest window of the normal format.
constexpr int widest_window = 15;

/// d(a, b): how far `a` lies ahead of `b`, modulo 128.
int ahead(std::int32_t a, std::int32_t b) {
    return (a - b) & normal_number_mask;
}

std::int32_t next_number(std::int32_t number) {
    return (number + 1) & normal_number_mask;
}

/// The credit the TC can grant now: its window less the DTs its user has not taken while it is not ready.
int credit_of(const trxcb* tc) {
    const TransportRole& role = tc->tc();
    const int credit = role.lastcdt - (role.rcvq.ready_pending() ? role.rcvq.held() : 0);
    return credit > 0 ? credit : 0;
}

int open_credit(const trxcb* tc) {
    return ahead(tc->tc().rcvcdt, tc->tc().rcvnxt);
}

bool worth_an_ak(const trxcb* tc) {
    return credit_of(tc) - open_credit(tc) >= (tc->tc().lastcdt + 1) / 2;
}

/// Builds an AK of the TC in front of `chain`; the credit granted counts from then on.
BufferStatus build_ak(trxcb* tc, BufferChain& chain, OctetSpan confirmation = {}) {
    TransportRole& role = tc->tc();
    const int credit = credit_of(tc);
    if (tbldak(chain, role.remref, static_cast<std::uint16_t>(credit), static_cast<std::uint32_t>(role.rcvnxt),
               with_checksum(tc, confirmation)) != BufferStatus::done)
        return BufferStatus::shortage;
    role.rcvcdt = (role.rcvnxt + credit) & normal_number_mask;
    return BufferStatus::done;
}

/// `tgive`: the head of the receive queue to a ready user.
void deliver(trxcb* tc) {
    TransportRole& role = tc->tc();
    std::optional<ReceiveQueue::Entry> entry = role.rcvq.take_deliverable();
    if (!entry) return;
    if (entry->data) count32(tc, counter::octets_received, entry->data->length);
    if (role.userch == nullptr) {
        osirelb(entry->data);
        return;
    }
    xferb(role.userch, std::move(entry->data), {}, entry->flags.value_or(0), tp::data_indication);
}

/// Stores the data of an in-sequence DT; false when it broke the protocol.
bool store(trxcb* tc, BufferChain data, bool eot) {
    TransportRole& role = tc->tc();
    if (!data) {
        if (!role.rcvq.assembling()) return false;
        (void)role.rcvq.accept({}, DtEnd::empty_end, role.tidusz);
    } else {
        (void)role.rcvq.accept(std::move(data), eot ? DtEnd::end_of_tsdu : DtEnd::more, role.tidusz);
    }
    deliver(tc);
    return true;
}

/// `tverif`: class 2 without explicit flow control; a peer that fills more than the receiver holds has overrun it.
bool overrun(const trxcb* tc) {
    return tc->tc().rcvq.octets() > std::int64_t{CD_40.value(setting::no_flow_control_size)} * 1024;
}

/// `treceive`: a DT of a TC in data transfer.
void treceive(trxcb* tc) {
    TransportRole& role = tc->tc();
    tpdu_dec& record = decoded();
    const std::int32_t length = record.udata ? record.udata->length : 0;
    const auto number = static_cast<std::int32_t>(record.nr);
    count32(tc, counter::dts_received);
    if (tc->clopt == 0) {
        if (length > role.tpdusz - 3) {
            tper(tc);
            return;
        }
    } else if (role.nofc != 0) {
        if (length > role.tpdusz - dt_header) {
            tper(tc);
            return;
        }
    } else {
        if (role.class4()) {
            if (ahead(number, role.rcvnxt) > widest_window || ahead(number, role.rcvcdt) <= widest_window) {
                tsendak(true, tc);
                return;
            }
            if (number != role.rcvnxt) {
                if (length > role.tpdusz - dt_header) {
                    tper(tc);
                    return;
                }
                if (length != 0)
                    role.rcvseg.hold(static_cast<std::uint64_t>(number), std::move(record.udata),
                                     record.eot != 0 ? DtEnd::end_of_tsdu : DtEnd::more,
                                     static_cast<std::uint64_t>(role.rcvnxt), SequenceSpace::normal());
                tsendak(true, tc);
                return;
            }
        }
        if (length > role.tpdusz - dt_header || number != role.rcvnxt || number == role.rcvcdt) {
            tper(tc);
            return;
        }
        role.rcvnxt = next_number(role.rcvnxt);
    }
    if (!store(tc, std::move(record.udata), record.eot != 0)) {
        tper(tc);
        return;
    }
    while (std::optional<EarlyDts::Held> held = role.rcvseg.take(static_cast<std::uint64_t>(role.rcvnxt))) {
        role.rcvnxt = next_number(role.rcvnxt);
        (void)store(tc, std::move(held->data), held->end == DtEnd::end_of_tsdu);
    }
    tsendak(true, tc);
}

/// `takrj`: applies the YR-TU-NR and the new upper window edge of an AK or RJ to the send side. 0 accepted, 1 a
/// protocol error, 2 to be ignored.
int takrj(trxcb* tc, std::int32_t uwe, bool rj) {
    TransportRole& role = tc->tc();
    const tpdu_dec& record = decoded();
    const auto acknowledged = static_cast<std::int32_t>(record.nr);
    if (!role.class3() && !role.class4()) {
        if (ahead(uwe, role.sndupw) > widest_window) return 1;
        role.sndupw = uwe;
        return 0;
    }
    if (role.class4() && record.fcc != FlowControlConfirmation::present) {
        // A closed window, or an AK that repeats the state, is answered with the flow control confirmation
        // (ISO 8073 clause 12.2.3.8); an AK that carries one is never answered, so two closed ends stay quiet.
        const bool repeats = acknowledged == role.sndunack && uwe == role.sndupw;
        if (role.sndunack == role.sndupw || repeats) {
            std::array<std::uint8_t, 10> confirmation{parameter::flow_control_confirmation,   8, 0, 0, 0,
                                                      static_cast<std::uint8_t>(acknowledged)};
            confirmation[6] = static_cast<std::uint8_t>(record.ack_time >> 8);
            confirmation[7] = static_cast<std::uint8_t>(record.ack_time);
            confirmation[8] = static_cast<std::uint8_t>(record.cdt >> 8);
            confirmation[9] = static_cast<std::uint8_t>(record.cdt);
            tsendak(true, tc, confirmation);
        }
    }
    const int newly = ahead(acknowledged, role.sndunack);
    if (newly > 0) {
        if (static_cast<int>(role.holdq.size()) < newly) return role.class3() ? 1 : 2;
        role.sndunack = acknowledged;
        role.holdq.erase(role.holdq.begin(), role.holdq.begin() + newly);
        if (role.class4()) role.retry = -1;
    }
    if (rj) {
        const int again = ahead(role.sndnxt, acknowledged);
        role.sndnxt = acknowledged;
        if (again > 0 && again < widest_window) count_retransmissions(tc, again);
    } else {
        if (role.class3() && ahead(uwe, role.sndupw) > widest_window) return 1;
        if (ahead(role.sndnxt, acknowledged) > widest_window) role.sndnxt = acknowledged;
        if (ahead(uwe, role.sndnxt) > widest_window) {
            count_retransmissions(tc, ahead(role.sndnxt, uwe));
            role.sndnxt = uwe;
        }
    }
    role.sndupw = uwe;
    return 0;
}

/// AKs for every TC of the NC whose credit has grown enough, concatenated in one NSDU (ISO 8073 clause 6.4).
void acknowledge_on_nc(trxcb* tc) {
    trxcb* nc = tc->tc().nc;
    if (nc == nullptr) return;
    BufferChain aks;
    bool built = false;
    const auto add = [&](trxcb* each) {
        if (build_ak(each, aks) == BufferStatus::done) built = true;
    };
    if (tc->tc().class4()) {
        // A class 4 AK travels alone.
        add(tc);
    } else {
        for (trxcb* each = nc->nc().first; each != nullptr; each = each->tc().next) {
            const TransportRole& role = each->tc();
            if (each->state != tc_state::open || role.nofc != 0 || role.class4() || each->clopt == 0) continue;
            if (credit_of(each) > open_credit(each)) add(each);
        }
    }
    if (built)
        tenqpfs(std::move(aks), nc);
    else
        osirelb(aks);
}

bool reassigning(const trxcb* tc) {
    return (tc->tc().clmode & clmode_bit::reassigning) != 0;
}

/// After an AK or RJ the TC sends what the new window allows, unless its NC is busy.
void send_after_acknowledgement(trxcb* tc) {
    TransportRole& role = tc->tc();
    trxcb* nc = role.nc;
    if (nc != nullptr && !nc->nc().busy) {
        if ((role.clmode & clmode_bit::classes) != 0) {
            td3hq(tc);
            td3hn(tc, nc);
        } else {
            td3sn(tc, nc);
        }
    }
    if (role.class4()) t4dotim(tc);
}

}  // namespace

void pdt(trxcb* tc) {
    TransportRole& role = tc->tc();
    switch (tc->state) {
    case tc_state::cr_sent:
    case tc_state::dr_sent: return;
    case tc_state::open: break;
    default: tper(tc); return;
    }
    if (role.clmode != 0 && !t3check(tc)) return;
    if (role.class3()) osirelb(role.crcopy);
    if (role.class4()) t34comp(true, tc);
    treceive(tc);
}

void ptrdyrq(trxcb* tc) {
    if (!tc->tc().rcvq.answer_ready()) {
        tuer(tc);
        return;
    }
    deliver(tc);
    tsendak(false, tc);
}

void tsendak(bool force, trxcb* tc, OctetSpan confirmation) {
    TransportRole& role = tc->tc();
    trxcb* nc = role.nc;
    if (tc->clopt == 0) {
        if (nc != nullptr) tublnt(nc);
        return;
    }
    if (role.nofc != 0) {
        if (force && overrun(tc)) tper(tc);
        return;
    }
    if (!force) {
        if (!worth_an_ak(tc) || nc == nullptr || nc->state != nc_state::open || reassigning(tc)) return;
        acknowledge_on_nc(tc);
        return;
    }
    if (role.class4()) {
        BufferChain ak;
        if (build_ak(tc, ak, confirmation) != BufferStatus::done) return;
        if (nc != nullptr)
            tenqpfs(std::move(ak), nc);
        else
            osirelb(ak);
        return;
    }
    if (worth_an_ak(tc)) acknowledge_on_nc(tc);
}

void pak(trxcb* tc) {
    TransportRole& role = tc->tc();
    const tpdu_dec& record = decoded();
    if (role.nofc != 0 || (tc->state != tc_state::open && tc->state != tc_state::dr_sent)) {
        tper(tc);
        return;
    }
    if (tc->state == tc_state::dr_sent) return;
    if (role.clmode != 0 && !t3check(tc)) return;
    if (role.class3()) osirelb(role.crcopy);
    if (role.class4()) t34comp(false, tc);
    const auto acknowledged = static_cast<std::int32_t>(record.nr);
    if (!role.class3() && !role.class4() && ahead(role.sndnxt, acknowledged) > widest_window) {
        tper(tc);
        return;
    }
    switch (takrj(tc, (acknowledged + static_cast<std::int32_t>(record.cdt)) & normal_number_mask, false)) {
    case 1: tper(tc); return;
    case 2: return;
    default: break;
    }
    send_after_acknowledgement(tc);
}

void prj(trxcb* tc) {
    TransportRole& role = tc->tc();
    const tpdu_dec& record = decoded();
    if (!role.class3()) {
        tper(tc);
        return;
    }
    if ((role.clmode & clmode_bit::ttr) != 0) {
        role.clmode &= static_cast<std::uint8_t>(~(clmode_bit::ttr | clmode_bit::ttr_extended));
        rstt(tc->timer);
    }
    const bool twr = (role.clmode & clmode_bit::twr) != 0;
    if (tc->state == tc_state::open) {
        osirelb(role.crcopy);
        if (twr) {
            role.clmode &= static_cast<std::uint8_t>(~clmode_bit::twr);
            rstt(tc->timer);
            t3sedrj(tc);
        }
        const auto acknowledged = static_cast<std::int32_t>(record.nr);
        switch (takrj(tc, (acknowledged + static_cast<std::int32_t>(record.cdt)) & normal_number_mask, true)) {
        case 1: tper(tc); return;
        case 2: return;
        default: break;
        }
        send_after_acknowledgement(tc);
        return;
    }
    if (tc->state == tc_state::dr_sent) {
        if (twr) {
            role.clmode &= static_cast<std::uint8_t>(~clmode_bit::twr);
            t3sct(tc);
            sett2(tc->timer, tto, tr_ctim(), tc);
        }
        return;
    }
    tper(tc);
}

}  // namespace kesta::transport::cons
