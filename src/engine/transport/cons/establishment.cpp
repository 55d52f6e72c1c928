// The connection phase: the user's T-CONNECT request and response, the CR and CC with class negotiation (classes 0,
// 2, 3 and 4; expedited data, checksum and explicit flow control; never the extended formats), repeated CRs, and
// the completion of a class 4 connection by the first TPDU after its CC (ISO 8073 clauses 6.5, 6.6 and 12.2.3.2).
#include <algorithm>
#include <vector>

#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/octet_strings.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/interaction_builder.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/cons/handlers.h"
#include "engine/transport/primitives/long_selectors.h"
#include "engine/transport/tpdu/references.h"
#include "engine/transport/tpdu/report_items.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::cons {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;
namespace topt = kesta::service::transport_option;
namespace reason = kesta::service::transport_reason;

/// SAP option octet 2: 1 suppresses expedited data.
constexpr std::size_t expedited_option = 2;
/// The longest TSEL a SAP without the long-selector option takes.
constexpr std::size_t longest_tsel_on_short_sap = 16;
/// The room the remote TSEL and NSAP of a TC have together, length octets included.
constexpr std::size_t remote_address_room = 54;
/// The octets the checksum parameter takes from every TPDU.
constexpr std::int32_t checksum_octets = 4;
/// Of a decoded CR's class and option octet: the marks of class 3, class 4 and the checksum, taken apart; what
/// stays, in which classes 2 to 4 read 0x20; and the bits that tell class 0 from classes 2 to 4.
constexpr std::uint8_t proposal_marks = clmode_bit::classes | clopt_bit::checksum;
constexpr std::uint8_t cr_options = clopt_bit::class0_alternative | clopt_bit::references |
                                    class_option::no_explicit_flow_control | class_option::extended_formats |
                                    clopt_bit::expedited;
// Under this mask 0x20 means classes 2 to 4 with no way back to class 0, a value with 0x80 set
// offers class 0 as the alternative, and 0 is plain class 0.
constexpr std::uint8_t class_choice = clopt_bit::class0_alternative | clopt_bit::references;
/// The options a CC may keep or drop: expedited data and the extended formats.
constexpr std::uint8_t negotiable_options = class_option::expedited | class_option::extended_formats;
/// The bounds of the class 3 wait for reassignment, in tenths of a second.
constexpr std::int32_t shortest_reassignment_wait = 300;
constexpr std::int32_t longest_reassignment_wait = 1200;

/// The user data of a connect request or response in one buffer, measured whole: a CR or CC is one TPDU, however many
/// buffers the user gave its data in.
std::int64_t join_user_data(BufferChain& data) {
    // The data must have lost its selector prefix before this call, or the prefix would count
    // against the limit for user data.
    data = single_buffer(std::move(data));
    return chain_length(data);
}

std::int32_t default_idu_size() {
    // A setting of 0 gives 1100 octets; the highest, 61, gives 31232 + 1100 = 32332.
    return 512 * CD_40.value(setting::idu_size) + 1100;
}

bool expedited_suppressed(int transport_sap) {
    const SapEntry* sap = sap_at(transport_sap);
    // Either the entity's flag or the SAP's option is enough to suppress expedited data. A SAP
    // without an entry leaves the decision to the flag.
    return CD_40.flag(0, flag0::suppress_expedited) || (sap != nullptr && sap->options[expedited_option] == 1);
}

/// The class the TC runs, as the status word gives it in bits 20 to 23.
std::uint64_t class_in_status(const trxcb* tc) {
    constexpr int class_shift = 20;
    std::uint64_t number = 0;
    // Class 4 is asked first because a proposal may carry the marks of both classes, and it then
    // counts as class 4. The result is 0x400000 for class 4, 0x300000 for class 3 and 0 for class
    // 0.
    if ((tc->clopt & clopt_bit::references) != 0) number = tc->tc().class4() ? 4 : tc->tc().class3() ? 3 : 2;
    return number << class_shift;
}

/// The TC is established: its status, the counter and the report.
void established(trxcb* tc) {
    TransportRole& role = tc->tc();
    // Old option bits are removed first, as negotiation may have dropped some of those proposed.
    // The caller must have set the state to open already, because the report below reads it.
    role.status =
        (role.status & ~status_options) | established_bit | established_options_of(tc->clopt) | class_in_status(tc);
    count_entity16(counter::established);
    report_established(tc, 7);
}

/// A refused T-CONNECT request is reported as a failed establishment, with its class and options.
constexpr RefusalReport refusal_report{194, status_options_of(clopt_bit::for_user), counter::refused};

/// The class and options of the requesting side, as the request and the entity's settings make them.
void choose_proposal(trxcb* tc, const ConnectRequest& request) {
    TransportRole& role = tc->tc();
    const std::uint8_t asked = request.parameters.class_options;
    tc->clopt = asked & clopt_bit::for_user;
    // This has to precede the choice of flow control below, which depends on whether expedited
    // data is still wanted.
    if (expedited_suppressed(GSAP)) tc->clopt &= static_cast<std::uint8_t>(~clopt_bit::expedited);
    tc->qos = request.quality;
    role.prio = request.priority;
    tc->ttx = request.parameters.qos & 0x01;
    // Class 0 results from a teletex connection, from a user who did not ask for classes 2 to 4,
    // or from the entity's flag. Returning here leaves credit, class marks and `nofc` at zero.
    if (tc->ttx != 0 || (tc->clopt & clopt_bit::references) == 0 || CD_40.flag(0, flag0::class0_only)) {
        tc->clopt = 0;
        role.tpdusz = std::min(role.tpdusz, largest_class0_tpdu_size);
        return;
    }
    role.rcvcdt = tr_crd(tc);
    // Working without explicit flow control excludes expedited data, so it is considered only when
    // that is off. A user who asks for it gets plain class 2, without the class 0 alternative;
    // otherwise the quality of service decides.
    if ((tc->clopt & clopt_bit::expedited) == 0) {
        if ((asked & topt::no_explicit_flow_control) != 0) {
            tc->clopt = clopt_bit::references;
            role.nofc = class_option::no_explicit_flow_control;
        } else {
            role.nofc = tr_nfc(tc->qos);
        }
    }
    // Classes 3 and 4 need explicit flow control, so without it the proposal stays at class 2 and
    // carries no class marks.
    if (role.nofc != 0) return;
    role.clmode = t_dec43();
    if (role.class4() && CD_40.flag(1, flag1::class4_checksum)) tc->clopt |= clopt_bit::checksum;
}

/// The refusal of a received CR: a DR, the counter and the report.
void refuse_cr(trxcb* nc, std::uint8_t refusal, int transport_sap, std::uint8_t marks, bool send_dr) {
    tpdu_dec& record = decoded();
    osirelb(record.udata);
    if (send_dr) {
        BufferChain dr;
        // The DR goes to the CR's source reference and gives 0 as its own, because no TC was kept
        // for this CR. If it cannot be built, the refusal is still counted and reported.
        if (tblddr(dr, record.src_ref, 0, refusal) == BufferStatus::done) tenqps(std::move(dr), nc, true);
    }
    count_entity16(counter::refused);
    tstatus = tr_iqs() | accepting_side |
              status_options_of(static_cast<std::uint8_t>((record.class_opt & cr_options) | marks));
    tcause = refusal;
    osibhdr(GLP->kind, GLP->entity_number, 194, 8);
    const NetworkRole& network = nc->nc();
    // There is no TC to describe, so the report takes its addresses from the CR and the NC. A SAP
    // of -1, meaning none was found, is shown as 0.
    tmbid({0, 0, transport_sap > 0 ? transport_sap : 0, record.called_tsel.view(), record.calling_tsel.view(), nc->sap,
           selector_of(nc->sap), network.remaddr.view(), nc->number,
           network.netch != nullptr ? network.netch->number() : 0});
    tmbpi(record.tpdu_size, 0, record.src_ref);
    tmbdi(0);
    osibflush(0);
}

/// Whether a CR breaks the protocol on this NC.
bool cr_malformed(const trxcb* nc, std::uint8_t class_opt) {
    const tpdu_dec& record = decoded();
    // Each address is counted with its length octet: a 32-octet TSEL and a 20-octet NSAP take 33 +
    // 21 = 54 and just fit.
    if (record.calling_tsel.size() + 1 + nc->nc().remaddr.size() + 1 > remote_address_room) return true;
    // A CR that insists on classes 2 to 4 needs an NC whose TCs use references, and an entity not
    // held to class 0.
    if ((class_opt & class_choice) == clopt_bit::references &&
        (CD_40.flag(0, flag0::class0_only) || nc->clopt != clopt_bit::references))
        return true;
    // Class 0 cannot share its NC. A CR that asks for it, or may fall back to it, must therefore
    // be the first on the NC.
    if ((class_opt == 0 || (class_opt & clopt_bit::class0_alternative) != 0) && nc->nc().nbtc > 0) return true;
    // CRs are accepted only on an NC the peer opened. A CR must also leave the destination
    // reference 0 and name a source, without which it could not be answered.
    if (nc->initiator != 0 || record.dst_ref != 0 || record.src_ref == 0) return true;
    return (class_opt & class_option::no_explicit_flow_control) != 0 && (class_opt & clopt_bit::expedited) != 0;
}

/// The transport SAP a CR calls, or the DR reason that refuses it.
std::optional<std::uint8_t> cr_refusal(const trxcb* nc, std::int32_t size, int& transport_sap) {
    const tpdu_dec& record = decoded();
    // The limit counts the TCs the NC already has: with a setting of 10, the tenth CR is accepted
    // and the eleventh refused.
    if (nc->nc().nbtc >= CD_40.value(setting::maxmux_in)) return dr_reason::reference_overflow;
    if (size == 0) return dr_reason::congestion;
    std::array<std::uint8_t, 1 + tsap_id_limit> called{};
    called[0] = static_cast<std::uint8_t>(record.called_tsel.size());
    std::copy_n(record.called_tsel.octets, record.called_tsel.size(), called.begin() + 1);
    // The SAP goes back through the parameter even when a later test refuses the CR, so that the
    // report can name it. An earlier refusal leaves the caller's -1 in place.
    transport_sap = osibuild(nc->sap, called.data());
    if (transport_sap == -1) return dr_reason::unknown_address;
    // Asked before `accept_cr` takes a context with `osigxcb`, so that a shortage ends in a
    // refusal with nothing to undo.
    if (ositxcb() != 0) return dr_reason::congestion;
    switch (xtstsap(0, SapSide::provider, transport_sap)) {
    case 0: break;
    case channel_refusal::not_usable: return dr_reason::not_attached;
    case channel_refusal::bad_sap: return dr_reason::unknown_address;
    default: return dr_reason::congestion;
    }
    const SapEntry* sap = sap_at(transport_sap);
    if (!has_long_selectors(*sap) && (record.called_tsel.size() > longest_tsel_on_short_sap ||
                                      record.calling_tsel.size() > longest_tsel_on_short_sap))
        return dr_reason::unknown_address;
    return std::nullopt;
}

/// A CR that breaks the protocol: answered on the TC when the options allow, otherwise the NC is reset or closed.
void cr_protocol_error(trxcb* nc, std::uint8_t marks) {
    tpdu_dec& record = decoded();
    osirelb(record.udata);
    // An answer needs the CR's source reference as its destination. With one, the peer gets a DR,
    // or an ER that returns the header received, and the NC stays up for its other connections.
    if (CD_40.flag(0, flag0::answer_errors) && record.src_ref != 0) {
        BufferChain answer;
        const BufferStatus built = CD_40.flag(0, flag0::dr_on_error)
                                       ? tblddr(answer, record.src_ref, 0, dr_reason::protocol_error)
                                       : tblder(answer, record.src_ref, 0, OctetSpan{record.hdr}.first(record.hdr_len));
        if (built == BufferStatus::done) tenqps(std::move(answer), nc, true);
        // The answer is already queued, so no DR is requested; this call only counts and reports.
        refuse_cr(nc, dr_reason::protocol_error, 0, marks, false);
        return;
    }
    refuse_cr(nc, dr_reason::protocol_error, 0, marks, false);
    // Resetting or closing may end the NC, and `t34ass` and `report_event` would still reach it
    // through this pointer.
    decoded().nc_ctx = nullptr;
    if (CD_40.flag(0, flag0::network_reset))
        ptnrsm(nc);
    else
        ptndsm(nc);
}

/// The accepting side's TC as the CR makes it, up to the T-CONNECT indication.
void accept_cr(trxcb* nc, std::int32_t size, int transport_sap, std::uint8_t class_opt, std::uint8_t marks) {
    tpdu_dec& record = decoded();
    auto* tc = static_cast<trxcb*>(osigxcb());
    if (!trscnum(tc)) {
        // A TPDU names its TC by a reference that cannot carry this context's number.
        osirxcb(tc);
        refuse_cr(nc, dr_reason::congestion, transport_sap, marks, true);
        return;
    }
    GCCP = tc;
    TransportRole& role = tc->tc();
    NetworkRole& network = nc->nc();
    role.nc = nc;
    ++network.nbtc;
    rstt(nc->timer);
    // The priority must be set before the TC is linked, since `enqpr` uses it to find the place in
    // the list.
    role.prio = tr_iqs();
    enqpr(nc, tc);
    if (expedited_suppressed(transport_sap)) class_opt &= static_cast<std::uint8_t>(cr_options & ~negotiable_options);
    if (!CD_40.flag(0, flag0::class0_only)) {
        tc->clopt = class_opt & clopt_bit::for_user;
        role.nofc = class_opt & class_option::no_explicit_flow_control;
    } else {
        // An entity held to class 0 leaves `clopt` and `nofc` at zero and must forget the class
        // and checksum marks too, or the TC would still pass for class 3 or 4 below.
        marks = 0;
    }
    tc->ttx = nc->ttx;
    // The 0x80 bit is kept until the user answers, because the choice between class 0 and the
    // higher classes is still open. `ptcnrs` then writes the final value.
    nc->clopt = tc->clopt & (clopt_bit::class0_alternative | clopt_bit::references);
    tc->state = tc_state::cr_indicated;
    role.tpdusz = size;
    (void)role.remaddr.tsel.assign(record.calling_tsel.view());
    (void)role.remaddr.nsap.assign(network.remaddr.view());
    role.remref = record.src_ref;
    tc->sap = transport_sap;
    // DT numbers start at 0, so the credit in the CR is already the upper edge of the send window.
    role.sndupw = static_cast<std::int32_t>(record.cdt);
    role.netsap = nc->sap;
    role.clmode = marks & clmode_bit::classes;
    // The checksum is used when a class 4 CR asks for it, or always in class 4 when the entity says so.
    if ((marks & clopt_bit::checksum) != 0 || (role.class4() && CD_40.flag(1, flag1::always_checksum))) {
        tc->clopt |= clopt_bit::checksum;
        // Data TPDUs have to leave room for the checksum parameter, so an agreed 1024 octets
        // become 1020 usable ones.
        role.tpdusz -= checksum_octets;
    }
    if (role.class3()) {
        // TPDU numbers run from 0 to 127, so 0x80 equals none of them and the first ED cannot be
        // mistaken for a repeat of the last one delivered.
        role.ednum = 0x80;
        // The CR's time is in seconds and everything here in tenths. With 20 seconds and an
        // increment setting of 2, the wait is 200 + 200 = 400, or 40 seconds; with 0 seconds the
        // sum of 200 is raised to 300.
        role.retry = std::clamp(static_cast<std::int32_t>(record.nr) * 10 +
                                    static_cast<std::int32_t>(CD_40.tens_of_seconds(setting::twr_increment)),
                                shortest_reassignment_wait, longest_reassignment_wait);
    }
    role.status = role.prio | accepting_side | (static_cast<std::uint64_t>(tc->clopt & clopt_bit::for_user) << 16);
    const SapEntry* sap = sap_at(transport_sap);
    std::optional<kesta::service::TransportAddressField> local;
    // A wildcard SAP answers for many selectors, so the one actually called is recorded and passed
    // on to the user. Any other SAP has its own fixed selector.
    if (sap->has(selector_flag::wildcard)) {
        (void)role.ltsel.assign(record.called_tsel.view());
        local = kesta::service::local_transport_address(record.called_tsel.view());
    } else {
        (void)role.ltsel.assign(selector_of(transport_sap));
    }
    role.userch = getchcb(SapSide::provider, transport_sap);
    // The channel must lead to the TC before the indication goes out, because the user's response
    // finds its connection through it.
    role.userch->provider.context = tc;
    const auto remote = kesta::service::transport_address(role.remaddr.tsel.view(), role.remaddr.nsap.view());
    BufferChain data = std::move(record.udata);
    const auto addresses =
        add_selector_prefix(remote.value_or(kesta::service::TransportAddressField{}), local ? &*local : nullptr,
                            has_long_selectors(*sap), whole_parameters(record.kept_parameters()), data);
    const kesta::service::TransportAddressField empty{};
    kesta::service::xtcon(role.userch, static_cast<std::uint32_t>(transport_sap),
                          static_cast<std::uint32_t>(role.tpdusz), tc->clopt & clopt_bit::for_user,
                          indication_qos(tc->ttx, role.prio), addresses ? addresses->remote : empty, std::move(data),
                          addresses ? &addresses->local : nullptr, tp::connect_indication);
    note_channels_in_use(counter::peak_channels);
}

/// `tcrdup`: a CR whose reference belongs to a TC already: 0 a new CR, 1 handled, 2 a protocol error.
int tcrdup(trxcb* nc) {
    tpdu_dec& record = decoded();
    trxcb* tc = t34ass();
    // A CR is known by its source reference, network SAP and remote NSAP. Finding no TC for them
    // makes it a new CR, whose user data must stay untouched for `accept_cr`; for a known TC the
    // data is released.
    if (tc == nullptr) return 0;
    osirelb(record.udata);
    TransportRole& role = tc->tc();
    // The TC had lost its NC, and the peer repeats the CR on a new one: this is a reassignment, so
    // the TC joins that NC.
    if (role.nc == nullptr && nc->initiator == 0) {
        ++nc->nc().nbtc;
        nc->clopt = clopt_bit::references;
        role.nc = nc;
        enqpr(nc, tc);
    }
    // The TC still belongs to another NC, so here the reference is a duplicate. The DR refuses
    // this CR and leaves the existing connection alone.
    if (role.nc != nc) {
        BufferChain dr;
        if (tblddr(dr, record.src_ref, 0, dr_reason::duplicate_reference) == BufferStatus::done)
            tenqps(std::move(dr), nc, true);
        return 1;
    }
    switch (tc->state) {
    case tc_state::cr_indicated:
        // The peer is back while the user has yet to respond. Clearing the mark lets `ptcnrs` send
        // its CC at once instead of holding it.
        if ((role.clmode & clmode_bit::twr) != 0) {
            role.clmode &= static_cast<std::uint8_t>(~clmode_bit::twr);
            rstt(tc->timer);
            return 1;
        }
        if (role.class4()) {
            rstt(tc->timer);
            return 1;
        }
        return 2;
    case tc_state::open:
        // A kept copy means the CC has not been confirmed, so the peer may have missed it and gets
        // it again. Class 3 also takes the new credit and ends its wait for the peer; class 2 has
        // no repetition, which makes the CR an error.
        if (role.crcopy) {
            t3sct(tc);
            if (role.class4()) return 1;
            if (!role.class3()) return 2;
            role.sndupw = static_cast<std::int32_t>(record.cdt);
            t3seddt(tc);
            role.clmode &= static_cast<std::uint8_t>(~clmode_bit::twr);
            rstt(tc->timer);
            return 1;
        }
        // The CC was confirmed long ago, so this is a late copy of the CR. It counts as a sign of
        // life and nothing more.
        if (role.class4()) {
            role.idle = 0;
            return 1;
        }
        return 2;
    case tc_state::dr_sent: {
        if (role.class4()) return 1;
        if (!role.crcopy) return 2;
        // The DR again, now without a source reference.
        const Octets kept = kesta::service::buffer_octets(*role.crcopy);
        // In a DR the reason follows the length, the code and two references of two octets each: 1
        // + 1 + 2 + 2 puts it at index 6. A shorter copy yields the normal reason.
        const std::uint8_t dr = kept.size() > 6 ? kept[6] : dr_reason::normal;
        BufferChain again;
        if (tblddr(again, role.remref, 0, dr, with_checksum(tc)) == BufferStatus::done)
            tenqps(std::move(again), nc, true);
        tdeq(tc);
        return 1;
    }
    default: return 2;
    }
}

/// Checks the class the CC selects against the proposal; false for a protocol error. Sets `checksum` to the
/// checksum octets of a class 4 CC.
bool cc_class_acceptable(trxcb* tc, std::uint8_t class_opt, std::int32_t& checksum) {
    TransportRole& role = tc->tc();
    switch (class_opt & class_option::class_mask) {
    case 0x00:
        // Class 0 is a valid answer if it was proposed outright or as the alternative.
        if (tc->clopt != 0 && (tc->clopt & clopt_bit::class0_alternative) == 0) return false;
        role.clmode = 0;
        return true;
    case class_option::class2:
        // Class 2 may answer any proposal of classes 2 to 4, but not a class 0 one, and it may
        // give up explicit flow control only if the CR offered that.
        if (tc->clopt == 0) return false;
        if ((class_opt & class_option::no_explicit_flow_control) != 0 && role.nofc == 0) return false;
        role.clmode = 0;
        role.nofc = class_opt & class_option::no_explicit_flow_control;
        return true;
    case class_option::class3:
        if (!role.class3()) return false;
        // A CR may carry the marks of both classes. Dropping the one not chosen keeps `class3()`
        // and `class4()` from both being true in the data phase.
        role.clmode &= static_cast<std::uint8_t>(~clmode_bit::class4);
        return true;
    case 0x40:
        if (!role.class4()) return false;
        // The peer may add the checksum on its own account but may not refuse one that was
        // proposed.
        if ((tc->clopt & clopt_bit::checksum) != 0 && (class_opt & clopt_bit::checksum) == 0) return false;
        role.clmode &= static_cast<std::uint8_t>(~clmode_bit::class3);
        checksum = (class_opt & clopt_bit::checksum) != 0 ? checksum_octets : 0;
        return true;
    default: return false;
    }
}

/// Lets the TCs that wait for the first CR's answer on the NC go on in classes 2 to 4.
void release_waiting(trxcb* tc) {
    // The TCs are collected before any CR is sent, because `tsendcr` ends a TC whose CR cannot be
    // built, which would break a walk along the list.
    std::vector<trxcb*> waiting;
    for (trxcb* next = tc->tc().next; next != nullptr; next = next->tc().next)
        if (next->state == tc_state::awaiting_cc) waiting.push_back(next);
    for (trxcb* next : waiting) {
        next->clopt &= static_cast<std::uint8_t>(~clopt_bit::class0_alternative);
        next->state = tc_state::cr_sent;
        tsendcr(next);
    }
}

/// The user disconnected while the CR was outstanding: the CC is answered by a DR carrying the disconnect data.
void answer_cc_with_dr(trxcb* tc) {
    TransportRole& role = tc->tc();
    osirelb(decoded().udata);
    // Class 0 has no release exchange of its own and ends with its network connection, so no DR is
    // sent and the disconnect data goes unused.
    if (tc->clopt == 0) {
        tkillall(tc);
        return;
    }
    BufferChain dr = std::move(role.pending);
    if (tblddr(dr, role.remref, role.locref, dr_reason::normal, with_checksum(tc)) != BufferStatus::done) {
        osirelb(dr);
        tdeq(tc);
        return;
    }
    tc->state = tc_state::dr_sent;
    // From here `retry` holds the class 3 reassignment wait, 600 tenths for a setting of 6, in
    // case the NC is lost before the DR is answered.
    if (role.class3()) role.retry = static_cast<std::int32_t>(CD_40.tens_of_seconds(setting::ttr_time_out));
    if (!role.class4()) sett2(tc->timer, tto, tr_ctim(), tc);
    send_kept_tpdu(tc, std::move(dr));
}

/// The AK that answers a CC (or a repeated one) in the data phase.
void acknowledge_cc(trxcb* tc) {
    TransportRole& role = tc->tc();
    BufferChain ak;
    // `rcvcdt` serves as the upper edge, so the credit is its distance from the next DT modulo
    // 128. Edge 5 and next 0 give 5, and so do edge 3 and next 126, where the numbers have
    // wrapped.
    const auto credit = static_cast<std::uint16_t>((role.rcvcdt - role.rcvnxt) & normal_number_mask);
    if (tbldak(ak, role.remref, credit, static_cast<std::uint32_t>(role.rcvnxt), with_checksum(tc)) ==
            BufferStatus::done &&
        role.nc != nullptr)
        tenqps(std::move(ak), role.nc, true);
    else
        osirelb(ak);
}

/// A CC in states 5 and 6: a repeated one, or the end of a class 4 establishment.
void repeated_cc(trxcb* tc) {
    osirelb(decoded().udata);
    if (!tc->tc().class4()) {
        tper(tc);
        return;
    }
    // The peer repeats its CC when the acknowledgement did not reach it, so that is sent again.
    // `pcc` also calls this for the first CC, to send the first AK. After a DR was sent the CC is
    // ignored.
    if (tc->state == tc_state::open) {
        acknowledge_cc(tc);
        tc->tc().idle = 0;
    }
}

}  // namespace

// `proctr` calls this only when the channel has no connection, so the argument is null and the TC
// is created here.
void ptcnrq(trxcb*) {
    BufferChain data = std::move(GIP->chain1);
    const ConnectRequest request =
        read_connect_request(data, static_cast<std::uint8_t>(CD_40.value(setting::default_qos)), tr_pdus());
    const std::int64_t user_data = join_user_data(data);
    // All of this is tested before a context is taken, so that a refusal has nothing to give back.
    if (ositxcb() != 0 || user_data > connect_data_limit || request.size == 0 || !request.well_formed) {
        refuse_connect_request(std::move(data), request.refusal_reason(user_data, connect_data_limit), request,
                               refusal_report);
        return;
    }
    auto* tc = static_cast<trxcb*>(osigxcb());
    if (!trscnum(tc)) {
        // A TPDU names its TC by a reference that cannot carry this context's number.
        osirxcb(tc);
        refuse_connect_request(std::move(data), reason::local_refusal, request, refusal_report);
        return;
    }
    GCCP = tc;
    TransportRole& role = tc->tc();
    tc->sap = GSAP;
    (void)role.remaddr.tsel.assign(request.slots.slot[0].view());
    (void)role.remaddr.nsap.assign(request.remote->nsap);
    (void)role.ltsel.assign(request.local_tsel);
    GCP->provider.context = tc;
    role.userch = GCP;
    role.tpdusz = request.size;
    role.tidusz = request.parameters.size.value() != 0 ? static_cast<std::int32_t>(request.parameters.size.value())
                                                       : default_idu_size();
    choose_proposal(tc, request);
    // A class 0 CR cannot carry user data, so the data is dropped here and the request goes on
    // without it.
    if (tc->clopt == 0) osirelb(data);
    tc->initiator = 1;
    role.netsap = request.network_sap;
    (void)role.cr_parameters.assign(request.slots.slot[3].view());
    if (tfindnet(role.netsap, tc) == nullptr) {
        // No NC can be had. The channel was already tied to the TC, so it gets the entity's
        // configuration back as its context before the TC is released; otherwise it would point at
        // a freed context.
        GCP->provider.context = GLP->configuration;
        osirxcb(tc);
        GCCP = nullptr;
        refuse_connect_request(std::move(data), reason::local_refusal, request, refusal_report);
        return;
    }
    // The data is parked first because `tsendcr` takes it from here, either just below or later,
    // once the NC opens or the first CR on it is answered.
    role.pending = std::move(data);
    // The priority fills the low bits, the quality of service starts at bit 12 and the class marks
    // and options at bit 16: quality 1 adds 0x1000, and option 0x20 adds 0x200000.
    role.status = role.prio | (static_cast<std::uint64_t>(role.clmode | (tc->clopt & clopt_bit::for_user)) << 16) |
                  (static_cast<std::uint64_t>(tc->qos) << 12);
    // Another state means the TC must wait for its NC to open or for the outcome of the NC's first
    // CR, which might be class 0. In both cases the CR stays unsent.
    if (tc->state == tc_state::cr_sent) tsendcr(tc);
    note_channels_in_use(counter::peak_channels);
}

void tsendcr(trxcb* tc) {
    TransportRole& role = tc->tc();
    BufferChain data = std::move(role.pending);
    // The extra parameters are collected outside the TC, so those of a previous CR or CC must be
    // cleared before this one adds its own.
    clear_extra_parameters();
    if (send_priority && tc->clopt != 0) tr_qos(tc);
    const auto options = static_cast<std::uint8_t>(role.nofc | tc->clopt | (role.clmode & clmode_bit::classes));
    if ((options & clmode_bit::class3) != 0) add_reassignment_time();
    // A class 4 CR carries a checksum itself even if none is proposed for the connection; that
    // proposal is the separate bit in `options`.
    const bool checksum = role.class4();
    const ConnectFields cr{tpdu_code::cr, 0,           role.locref,       static_cast<std::uint8_t>(role.rcvcdt),
                           options,       role.tpdusz, role.ltsel.view(), role.remaddr.tsel.view()};
    if (tbldcrcc(data, cr, {checksum, extra_parameters()}) != BufferStatus::done) {
        osirelb(data);
        tc->reason = reason::local_refusal;
        tdeq(tc);
        return;
    }
    if (!role.class4()) sett2(tc->timer, tto, tr_ctim(), tc);
    send_kept_tpdu(tc, std::move(data));
}

void pcr(trxcb* nc) {
    tpdu_dec& record = decoded();
    const std::int32_t size = std::min(record.tpdu_size, tr_pdus());
    const auto marks = static_cast<std::uint8_t>(record.class_opt & proposal_marks);
    const auto class_opt = static_cast<std::uint8_t>(record.class_opt & cr_options);
    // Repeats must be sorted out before the format test: the TC of a repeated CR already counts in
    // `nbtc`, so a CR with the class 0 alternative would otherwise look like a second one on a
    // busy NC.
    const int duplicate = tcrdup(nc);
    if (duplicate == 1) return;
    if (duplicate == 2 || cr_malformed(nc, class_opt)) {
        cr_protocol_error(nc, marks);
        return;
    }
    int transport_sap = -1;
    if (std::optional<std::uint8_t> refusal = cr_refusal(nc, size, transport_sap)) {
        refuse_cr(nc, *refusal, transport_sap, marks, true);
        return;
    }
    accept_cr(nc, size, transport_sap, class_opt, marks);
}

trxcb* t34ass() {
    const tpdu_dec& record = decoded();
    const auto* nc = static_cast<const trxcb*>(record.nc_ctx);
    // Reference 0 names no connection: it is what a TC has before it learns the peer's.
    if (nc == nullptr || nc->clopt == 0 || record.src_ref == 0) return nullptr;
    // All of the entity's contexts are searched, not just the NC's list, since the TC may have
    // lost its NC or still sit on another. `tcrdup` tells these cases apart.
    for (xcb* context = GLP->first_context; context != nullptr; context = context->next) {
        auto* tc = static_cast<trxcb*>(context);
        if (!tc->is_tc()) continue;
        const TransportRole& role = tc->tc();
        if (role.netsap == nc->sap && role.remref == record.src_ref &&
            same_octets(role.remaddr.nsap.view(), nc->nc().remaddr.view()))
            return tc;
    }
    return nullptr;
}

void ptcnrs(trxcb* tc) {
    TransportRole& role = tc->tc();
    const auto response = kesta::service::parameters_of<kesta::service::TransportAccept>(*GIP);
    BufferChain data = std::move(GIP->chain1);
    const SapEntry* sap = sap_at(tc->sap);
    // A response in any other state leaves `slots` empty, just as a bad prefix does, and both end
    // as an interface error below.
    const std::optional<SelectorSlots> slots =
        tc->state == tc_state::cr_indicated
            ? take_selector_prefix(prefix_items::response, sap != nullptr && has_long_selectors(*sap), {}, {}, data)
            : std::nullopt;
    if (!slots) {
        osirelb(data);
        tuer(tc);
        return;
    }
    const std::uint8_t answered = response.class_options;
    const std::uint8_t proposed = tc->clopt;
    // Options can only be given up here. Proposal 0xA1 answered with 0x21 becomes 0x21, and
    // answered with 0 it becomes class 0. Proposal 0x21 answered with 0 becomes 0x20 instead: the
    // CR offered no class 0, so the lower classes stay out of reach and just expedited data is
    // lost.
    if ((answered & clopt_bit::references) != 0 || (proposed & class_choice) != clopt_bit::references)
        tc->clopt &= answered & (clopt_bit::references | clopt_bit::expedited);
    else
        tc->clopt = clopt_bit::references;
    std::uint8_t marks = 0;
    if ((tc->clopt & clopt_bit::references) != 0) {
        // The masking above removed the checksum bit. It was settled when the CR arrived and is
        // not the user's to change, so it is put back.
        tc->clopt |= proposed & clopt_bit::checksum;
        role.rcvcdt = role.lastcdt = tr_crd(tc);
        marks = role.clmode & clmode_bit::classes;
    } else {
        role.tpdusz = std::min(role.tpdusz, largest_class0_tpdu_size);
        tc->clopt = 0;
        role.nofc = 0;
        // Class 0 cannot be reassigned to another NC. If the first one is gone, the connection
        // cannot be completed and is ended.
        if ((role.clmode & clmode_bit::twr) != 0 || role.nc == nullptr) {
            osirelb(data);
            tc->reason = reason::local_refusal;
            tdeq(tc);
            return;
        }
        role.clmode = 0;
        rstt(tc->timer);
        role.tpdusz = offered_tpdu_size(role.tpdusz);
    }
    const std::int64_t user_data = join_user_data(data);
    // A class 0 CC has no room for user data, so giving any is treated as an interface error, like
    // exceeding the limit.
    if ((tc->clopt == 0 && user_data != 0) || user_data > connect_data_limit) {
        osirelb(data);
        tuer(tc);
        return;
    }
    clear_extra_parameters();
    if (tc->clopt != 0) tr_xqos(slots->slot[2].view());
    const bool tsap_ids = CD_40.flag(0, flag0::tsap_ids_in_cc);
    // The selectors keep the caller's point of view: the remote one is the calling TSEL and the
    // local one the called TSEL, as in the CR.
    const ConnectFields cc{tpdu_code::cc,
                           role.remref,
                           role.locref,
                           static_cast<std::uint8_t>(role.rcvcdt),
                           static_cast<std::uint8_t>(tc->clopt | marks | role.nofc),
                           offered_tpdu_size(role.tpdusz),
                           tsap_ids ? role.remaddr.tsel.view() : OctetSpan{},
                           tsap_ids ? role.ltsel.view() : OctetSpan{}};
    if (tbldcrcc(data, cc, with_checksum(tc, extra_parameters())) != BufferStatus::done) {
        osirelb(data);
        tc->reason = reason::local_refusal;
        tdeq(tc);
        return;
    }
    tc->state = tc_state::open;
    role.tidusz = response.size.value() != 0 ? static_cast<std::int32_t>(response.size.value()) : default_idu_size();
    // A TC that awaits reassignment has no NC to update.
    if (role.nc != nullptr) role.nc->clopt = tc->clopt & clopt_bit::references;
    established(tc);
    // The peer has lost its NC and has yet to return. The CC is only kept here, and `tcrdup` sends
    // it when the peer repeats its CR.
    if ((role.clmode & clmode_bit::twr) != 0) {
        role.crcopy = std::move(data);
        return;
    }
    send_kept_tpdu(tc, std::move(data));
}

void pcc(trxcb* tc) {
    TransportRole& role = tc->tc();
    tpdu_dec& record = decoded();
    if (tc->state == tc_state::open || tc->state == tc_state::dr_sent) {
        repeated_cc(tc);
        return;
    }
    if (tc->state != tc_state::cr_sent && tc->state != tc_state::closing) {
        tper(tc);
        return;
    }
    // The CC answers the CR, so the copy kept for repeating it goes, along with the timer marks,
    // the count and the timer that ran for it.
    osirelb(role.crcopy);
    role.clmode &= clmode_bit::classes;
    role.retry = 0;
    rstt(tc->timer);
    const std::uint8_t class_opt = record.class_opt;
    std::int32_t checksum = 0;
    // A CC may drop expedited data but not add it, and extended formats are never proposed. With
    // 0x01 in `clopt` just the extended formats count as excess; without it both bits do.
    const bool options_above = (class_opt & negotiable_options & ~(tc->clopt & clopt_bit::expedited)) != 0;
    if (!cc_class_acceptable(tc, class_opt, checksum) || options_above || record.tpdu_size > role.tpdusz ||
        record.src_ref == 0 || record.dst_ref != role.locref) {
        tper(tc);
        return;
    }
    const bool classes_2_to_4 = (class_opt & class_option::class_mask) != 0;
    // With a checksum in use, 1024 octets in the CC leave 1020. The comparison with the proposed
    // size above needs the value before this is taken off.
    role.tpdusz = record.tpdu_size - checksum;
    role.lastcdt = tr_crd(tc);
    role.remref = record.src_ref;
    const auto chosen =
        static_cast<std::uint8_t>((class_opt & negotiable_options) | (classes_2_to_4 ? clopt_bit::references : 0) |
                                  (checksum != 0 ? clopt_bit::checksum : 0));
    trxcb* nc = role.nc;
    // Without the alternative the kind of NC was settled earlier. With it, this CC decides for the
    // whole NC: classes 2 to 4 let the waiting TCs send their CRs, while class 0 claims the NC for
    // this TC alone.
    if ((tc->clopt & clopt_bit::class0_alternative) == 0) {
        tc->clopt = chosen;
    } else if (classes_2_to_4) {
        nc->clopt = clopt_bit::references;
        tc->clopt = chosen;
        release_waiting(tc);
    } else {
        nc->clopt = 0;
        tc->clopt = 0;
        tendmpx(tc);
    }
    // Tested only now because the DR needs the peer's reference and the class that the steps above
    // have settled.
    if (tc->state == tc_state::closing) {
        answer_cc_with_dr(tc);
        return;
    }
    tc->state = tc_state::open;
    BufferChain data = std::move(record.udata);
    if (const SapEntry* sap = sap_at(tc->sap); sap != nullptr && has_long_selectors(*sap))
        (void)add_confirmation_prefix(whole_parameters(record.kept_parameters()), data);
    kesta::service::xtacc(role.userch, tc->clopt, static_cast<std::uint32_t>(role.tpdusz), std::move(data),
                          tp::connect_confirm);
    established(tc);
    role.sndupw = static_cast<std::int32_t>(record.cdt);
    // Unlinking and linking again places the TC behind the others of its priority. It stays on the
    // same NC, so `nbtc` does not change.
    if (nc->clopt != 0 && nc->nc().nbtc > 1) {
        unlink_tc(nc, tc);
        enqpr(nc, tc);
    }
    if (role.class3()) {
        // A class 3 TC must be ready to lose its NC from now on, so its wait is set before the AK
        // that tells the peer its CC arrived.
        role.retry = static_cast<std::int32_t>(CD_40.tens_of_seconds(setting::ttr_time_out));
        role.ednum = 0x80;
        acknowledge_cc(tc);
    } else if (role.class4()) {
        role.clmode |= clmode_bit::periodic_ak | clmode_bit::inactivity;
        start_class4_timer(tc);
        // The TC is open by now, so this acknowledges the CC. Its user data has already been moved
        // out, which leaves nothing for the call to release.
        repeated_cc(tc);
    }
}

void t34comp(bool flag, trxcb* tc) {
    TransportRole& role = tc->tc();
    if (tc->state != tc_state::open) return;
    role.idle = 0;
    // The copy of the CC marks an establishment not yet confirmed. Once it is gone, later calls do
    // no more than reset the idle count.
    if (!role.crcopy) return;
    osirelb(role.crcopy);
    // Assigning the whole value also clears the retransmission mark that belonged to the CC, and
    // the count restarts with it.
    role.clmode = clmode_bit::periodic_ak | clmode_bit::class4 | clmode_bit::inactivity;
    role.retry = 0;
    start_class4_timer(tc);
    // An ED that was waiting goes first and alone, under the timer as its first sending. DTs stay
    // held so that they do not overtake it.
    if (role.edcopy) {
        t34tsend(tc, role.edcopy);
        role.clmode |= clmode_bit::retransmission;
        role.retry = 1;
        return;
    }
    // With `flag` false the establishment is completed, but held and pending data is left where it
    // is.
    if (!flag) return;
    send_held_and_pending(tc);
    t4dotim(tc);
}

}  // namespace kesta::transport::cons
