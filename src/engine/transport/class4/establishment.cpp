// Connection establishment and release of class 4 over the connectionless network service (ISO 8073 clauses
// 12.2.3.1 to 12.2.3.4): the three-way exchange of CR, CC and AK under the retransmission timer, the DR and DC, the
// answers to TPDUs of no connection, and the routines that end a connection or report an error.
#include <utility>

#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/timer_wheel.h"
#include "engine/kernel/transfer.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/interaction_builder.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/primitives/connect_request.h"
#include "engine/transport/primitives/long_selectors.h"
#include "engine/transport/tpdu/references.h"
#include "engine/transport/tpdu/report_items.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::class4 {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;
namespace reason = kesta::service::transport_reason;

/// The cause word's mark of an end that came from the network or the peer.
constexpr std::uint64_t from_the_peer = 0x10000;
/// The user reason of a CR that a network error report returned.
constexpr std::uint8_t unreachable = 0xF3;
/// The longest TSEL a SAP without the long-selector option takes.
constexpr std::size_t longest_tsel_on_short_sap = 16;

/// The user data of a connect or disconnect primitive in one buffer, measured whole: a CR, CC or DR is one TPDU,
/// however many buffers the user gave its data in.
std::int64_t join_user_data(BufferChain& data) {
    data = single_buffer(std::move(data));
    return chain_length(data);
}

std::int32_t default_idu_size() {
    return 512 * CD_41.value(setting::idu_size) + 1100;
}

void set_timeouts(t4xcb* ctx) {
    ctx->akto = CD_41.tenths(setting::ack_seconds);
    ctx->rto = CD_41.tenths(setting::retransmission_seconds);
    ctx->winto = CD_41.tenths(setting::window_seconds);
}

void start_window_timer(t4xcb* ctx) {
    sett2(ctx->wintim, ttowin, std::max<std::int64_t>(ctx->winto, GCB.tick_length), ctx);
}

/// Lets go of the user's channel: the user has been told, or asked for the end itself.
void detach_user(t4xcb* ctx) {
    chcb* channel = std::exchange(ctx->userch, nullptr);
    if (channel != nullptr) channel->provider.context = GLP->configuration;
}

/// Sends a TPDU built for no connection back to where the NSDU came from.
void answer_spurious(BufferChain tpdu) {
    t4sndspur(std::move(tpdu), arrival().option);
}

HeaderAdditions spurious_additions() {
    return {CD_41.flag(0, flag0::checksum_spurious), {}};
}

/// A request refused before a context was taken.
void refuse_rejected(BufferChain data, std::uint8_t user_reason, const ConnectRequest& request) {
    refuse_connect_request(std::move(data), user_reason, request,
                           {2, status_options_of(clopt_bit::for_user), counter::refused});
}

/// The requesting side's connection as the request and the entity's settings make it.
void set_up_requesting(t4xcb* ctx, const ConnectRequest& request) {
    const auto& parameters = request.parameters;
    ctx->tpdusz = request.size;
    ctx->tidusz =
        parameters.size.value() != 0 ? static_cast<std::int32_t>(parameters.size.value()) : default_idu_size();
    ctx->userch = GCP;
    GCP->provider.context = ctx;
    ctx->netsap = request.network_sap;
    ctx->sap = GSAP;
    (void)ctx->remaddr.tsel.assign(request.slots.slot[0].view());
    (void)ctx->remaddr.nsap.assign(request.remote->nsap);
    (void)ctx->ltsel.assign(request.local_tsel);
    set_timeouts(ctx);
    ctx->conflags = t4compfl(ctx, CD_41.flags[0], true);
    // Expedited data as the user asks, extended formats and the checksum as the entity proposes.
    ctx->clopt =
        static_cast<std::uint8_t>((parameters.class_options & clopt_bit::expedited) +
                                  (ctx->conflags & (clopt_bit::extended | clopt_bit::checksum)) + clopt_bit::class4);
    ctx->prio = request.priority;
    ctx->qos = request.quality;
    ctx->rcvupw = t4_crd(ctx, 15);
    ctx->ipopt = 0;
    ctx->busy = true;
    ctx->state = state::cr_sent;
}

/// Refuses a received CR with a DR of the reason given.
void refuse_cr(std::uint8_t refusal, int transport_sap) {
    tpdu_dec& record = decoded();
    osirelb(record.udata);
    BufferChain dr;
    if (tblddr(dr, record.src_ref, 0, refusal, {true, {}}) == BufferStatus::done) t4sndspur(std::move(dr), 0);
    count_entity16(counter::refused);
    tstatus = t4_iqs() | accepting_side | status_options_of(record.class_opt);
    tcause = refusal;
    osibhdr(GLP->kind, GLP->entity_number, 2, 8);
    const int arrival_sap = static_cast<int>(arrival().sap_word & 0xFF);
    tmbid({0, 0, transport_sap > 0 ? transport_sap : 0, record.called_tsel.view(), record.calling_tsel.view(),
           arrival_sap, selector_of(arrival_sap), arrival().source.view(), 0, 0});
    tmbpi(record.tpdu_size, 0, record.src_ref);
    tmbdi(0);
    osibflush(0);
}

/// `dupcr`: a CR repeated by a peer whose connection exists already is consumed here.
bool dupcr() {
    t4xcb* ctx = t4ass();
    if (ctx == nullptr) return false;
    if (ctx->state == state::cc_sent) {
        if (BufferChain copy = copy_of(ctx->crcopy)) t4sndspur(std::move(copy), ctx->ipopt);
    } else if (ctx->state == state::open) {
        ctx->tccnbw = 0;
    }
    osirelb(decoded().udata);
    return true;
}

/// The refusal reason of a CR by what the SAP test says; 0 when it may be accepted.
std::optional<std::uint8_t> sap_refusal(int transport_sap) {
    // With no context left every CR is refused for congestion, whatever it calls.
    if (ositxcb() != 0) return dr_reason::congestion;
    if (transport_sap == -1) return dr_reason::unknown_address;
    switch (xtstsap(0, SapSide::provider, transport_sap)) {
    case 0: return std::nullopt;
    case channel_refusal::bad_sap: return dr_reason::unknown_address;
    case channel_refusal::not_usable: return dr_reason::not_attached;
    case channel_refusal::no_resources: return dr_reason::congestion;
    default: return dr_reason::unspecified;
    }
}

/// The transport SAP above the arrival SAP that the called TSEL names; -1 when none does.
int transport_sap_for_cr(int arrival_sap, OctetSpan called) {
    std::array<std::uint8_t, 1 + tsap_id_limit> prefixed{};
    prefixed[0] = static_cast<std::uint8_t>(called.size());
    std::copy(called.begin(), called.end(), prefixed.begin() + 1);
    return osibuild(arrival_sap, prefixed.data());
}

/// SAP option octet 2: 1 suppresses expedited data.
constexpr std::size_t expedited_option = 2;

/// The transport SAP a CR is for, and the addresses of its indication.
struct CrTarget {
    int sap = -1;
    const SapEntry* entry = nullptr;
    bool wildcard = false;
    IndicationAddresses addresses;
};

/// Finds the SAP the received CR calls and prepares its indication's addresses and prefix; the DR reason when the
/// CR is to be refused.
std::optional<std::uint8_t> find_cr_target(const kesta::service::TransportAddressField& remote, CrTarget& target) {
    tpdu_dec& record = decoded();
    const OctetSpan called = record.called_tsel.view();
    target.sap = transport_sap_for_cr(static_cast<int>(arrival().sap_word & 0xFF), called);
    if (std::optional<std::uint8_t> refusal = sap_refusal(target.sap)) return refusal;
    target.entry = sap_at(target.sap);
    const bool long_selectors = has_long_selectors(*target.entry);
    if (!long_selectors &&
        (called.size() > longest_tsel_on_short_sap || record.calling_tsel.size() > longest_tsel_on_short_sap))
        return dr_reason::unknown_address;
    target.wildcard = target.entry->has(selector_flag::wildcard);
    std::optional<kesta::service::TransportAddressField> local;
    if (target.wildcard) {
        local = kesta::service::local_transport_address(called);
        if (!local) return dr_reason::protocol_error;
    }
    const auto addresses = add_selector_prefix(remote, local ? &*local : nullptr, long_selectors,
                                               whole_parameters(record.kept_parameters()), record.udata);
    if (!addresses) return dr_reason::congestion;
    target.addresses = *addresses;
    return std::nullopt;
}

/// The accepting side's connection as the CR and the entity's settings make it.
void set_up_accepting(t4xcb* ctx, const CrTarget& target) {
    const tpdu_dec& record = decoded();
    const Arrival& from = arrival();
    ctx->clopt = record.class_opt & clopt_bit::kept;
    ctx->state = state::cr_indicated;
    ctx->busy = true;
    (void)ctx->remaddr.tsel.assign(record.calling_tsel.view());
    (void)ctx->remaddr.nsap.assign(from.source.view());
    ctx->remref = record.src_ref;
    ctx->sap = target.sap;
    ctx->netsap = static_cast<std::int32_t>(from.sap_word);
    (void)ctx->ltsel.assign(target.wildcard ? record.called_tsel.view() : selector_of(target.sap));
    ctx->userch = getchcb(SapSide::provider, target.sap);
    ctx->userch->provider.context = ctx;
    set_timeouts(ctx);
    ctx->conflags = t4compfl(ctx, CD_41.flags[0], false);
    // Extended formats only when the entity proposes them too; the checksum whenever the entity proposes it.
    ctx->clopt = static_cast<std::uint8_t>((ctx->clopt & (ctx->conflags | ~clopt_bit::extended)) |
                                           (ctx->conflags & clopt_bit::checksum));
    ctx->sndupw = record.cdt;
    // The room left in the size offered after the checksum parameter and the longer numbers.
    ctx->tpdusz = std::min(record.tpdu_size, t4_pdus()) - (ctx->clopt & clopt_bit::checksum) -
                  (ctx->extended() ? extended_numbers_extra : 0);
    ctx->qos = 0;
    ctx->prio = t4_iqs();
    ctx->ipopt = 0;
    t4piggy(ctx);
    ctx->status = ctx->prio | accepting_side | status_options_of(ctx->clopt & clopt_bit::for_user);
}

/// The AK that answers a CC of an open connection.
void acknowledge_cc(t4xcb* ctx) {
    BufferChain ak;
    if (tbldak(ak, ctx->remref, current_credit(ctx), static_cast<std::uint32_t>(ctx->space.masked(ctx->rcvnxt)),
               with_checksum(ctx), ctx->numbering()) == BufferStatus::done)
        t4sndspur(std::move(ak), ctx->ipopt);
}

void accept_cc(t4xcb* ctx) {
    tpdu_dec& record = decoded();
    ctx->clopt = record.class_opt & clopt_bit::kept;
    ctx->remref = record.src_ref;
    rstt(ctx->rettim);
    osirelb(ctx->crcopy);
    ctx->tcccount = 0;
    start_window_timer(ctx);
    ctx->state = state::open;
    ctx->busy = false;
    ctx->sndupw = record.cdt;
    std::int32_t size = record.tpdu_size;
    ctx->rcvwin = t4_crd(ctx, ctx->extended() ? 127 : 15);
    if (ctx->extended()) size -= extended_numbers_extra;
    size -= ctx->clopt & clopt_bit::checksum;
    ctx->tpdusz = size;
    t4piggy(ctx);
    BufferChain data = std::move(record.udata);
    if (const SapEntry* sap = sap_at(ctx->sap); sap != nullptr && has_long_selectors(*sap))
        (void)add_confirmation_prefix(whole_parameters(record.kept_parameters()), data);
    kesta::service::xtacc(ctx->userch, ctx->clopt & clopt_bit::for_user, static_cast<std::uint32_t>(ctx->tpdusz),
                          std::move(data), tp::connect_confirm);
    ctx->space = SequenceSpace::of(ctx->extended());
    report_established(ctx);
    ctx->ipopt &= static_cast<std::uint8_t>(~nsdu_option::error_report);
}

}  // namespace

void ptcnrq(t4xcb*) {
    BufferChain data = std::move(GIP->chain1);
    const ConnectRequest request =
        read_connect_request(data, static_cast<std::uint8_t>(CD_41.value(setting::default_qos)), t4_pdus());
    const std::int64_t user_data = join_user_data(data);
    const int network_test = xtstsap(0, SapSide::user, request.network_sap);
    if (ositxcb() != 0 || user_data > connect_data_limit || !request.well_formed ||
        network_test == channel_refusal::bad_sap || network_test == channel_refusal::not_usable) {
        refuse_rejected(std::move(data), request.refusal_reason(user_data, connect_data_limit), request);
        return;
    }
    auto* ctx = static_cast<t4xcb*>(osigxcb());
    osigxxcb(ctx);
    GCCP = ctx;
    if (!tr4cnum(ctx)) {
        osirxcb(ctx);
        GCCP = nullptr;
        refuse_rejected(std::move(data), reason::local_refusal, request);
        return;
    }
    set_up_requesting(ctx, request);
    ctx->crcopy = std::move(data);
    const bool checksum = stage_cr_parameters(ctx, request.slots.slot[3].view());
    ctx->status =
        (static_cast<std::uint64_t>(request.quality) << 12) | status_options_of(ctx->clopt) | request.priority;
    const ConnectFields cr{tpdu_code::cr, 0,           ctx->locref,       static_cast<std::uint8_t>(ctx->rcvupw),
                           ctx->clopt,    ctx->tpdusz, ctx->ltsel.view(), ctx->remaddr.tsel.view()};
    if (tbldcrcc(ctx->crcopy, cr, {checksum, extra_parameters()}) != BufferStatus::done) {
        tcause = 0;
        locreas = reason::local_refusal;
        t4kill(ctx);
        return;
    }
    note_channels_in_use(counter::peak_channels);
    // While the CR is unanswered the network is asked for error reports, so that an unreachable peer is told.
    ctx->ipopt |= nsdu_option::error_report;
    if (BufferChain copy = copy_of(ctx->crcopy))
        t4send(ctx, std::move(copy));
    else
        start_retransmission_timer(ctx);
    tr4icw(ctx);
}

void ptconrs(t4xcb* ctx) {
    const auto response = kesta::service::parameters_of<kesta::service::TransportAccept>(*GIP);
    BufferChain data = std::move(GIP->chain1);
    const SapEntry* sap = sap_at(ctx->sap);
    const std::optional<SelectorSlots> slots =
        ctx->state == state::cr_indicated
            ? take_selector_prefix(prefix_items::response, sap != nullptr && has_long_selectors(*sap), {}, {}, data)
            : std::nullopt;
    if (!slots || join_user_data(data) > connect_data_limit) {
        osirelb(data);
        t4uer(ctx);
        return;
    }
    // The user can only withdraw expedited data.
    ctx->clopt &= static_cast<std::uint8_t>(response.class_options | ~clopt_bit::expedited);
    // The CC offers the size rounded up again; the credits count TPDUs of the connection's own, smaller size.
    const std::int32_t offered = offered_tpdu_size(ctx->tpdusz);
    ctx->rcvupw = t4_crd(ctx, 15);
    ctx->rcvwin = ctx->extended() ? t4_crd(ctx, 127) : static_cast<std::uint16_t>(ctx->rcvupw);
    if (!tr4cnum(ctx)) {
        osirelb(data);
        t4uer(ctx);
        return;
    }
    ctx->crcopy = std::move(data);
    stage_cc_parameters(slots->slot[2].view());
    const ConnectFields cc{tpdu_code::cc,
                           ctx->remref,
                           ctx->locref,
                           static_cast<std::uint8_t>(ctx->rcvupw),
                           ctx->clopt,
                           offered,
                           ctx->remaddr.tsel.view(),
                           ctx->ltsel.view()};
    if (tbldcrcc(ctx->crcopy, cc, {ctx->checksummed(), extra_parameters()}) != BufferStatus::done) {
        end_connection(ctx, reason::local_refusal, dr_reason::normal);
        return;
    }
    ctx->tcccount = 0;
    if (BufferChain copy = copy_of(ctx->crcopy)) t4send(ctx, std::move(copy));
    ctx->state = state::cc_sent;
    ctx->tidusz = response.size.value() != 0 ? static_cast<std::int32_t>(response.size.value()) : default_idu_size();
    ctx->busy = false;
    ctx->space = SequenceSpace::of(ctx->extended());
    report_established(ctx);
}

void ptdisrq(t4xcb* ctx) {
    BufferChain data = std::move(GIP->chain1);
    if (join_user_data(data) > disconnect_data_limit) osirelb(data);
    tcause = dr_reason::normal;
    t4rpcd(ctx, true);
    detach_user(ctx);
    t4bye(ctx, dr_reason::normal, std::move(data));
}

void pcr(t4xcb*) {
    tpdu_dec& record = decoded();
    const Arrival& from = arrival();
    const auto remote = kesta::service::transport_address(record.calling_tsel.view(), from.source.view());
    if (!from.source_fits || !remote || (record.class_opt & clopt_bit::class4) == 0 || record.dst_ref != 0 ||
        record.src_ref == 0) {
        refuse_cr(dr_reason::protocol_error, 0);
        return;
    }
    if (dupcr()) return;
    CrTarget target;
    if (const std::optional<std::uint8_t> refusal = find_cr_target(*remote, target)) {
        refuse_cr(*refusal, target.sap);
        return;
    }
    if (target.entry->options[expedited_option] == 1)
        record.class_opt &= static_cast<std::uint8_t>(~clopt_bit::expedited);
    auto* ctx = static_cast<t4xcb*>(osigxcb());
    osigxxcb(ctx);
    GCCP = ctx;
    set_up_accepting(ctx, target);
    kesta::service::xtcon(ctx->userch, static_cast<std::uint32_t>(target.sap), static_cast<std::uint32_t>(ctx->tpdusz),
                          ctx->clopt & clopt_bit::for_user, indication_qos(0, ctx->prio), target.addresses.remote,
                          std::move(record.udata), &target.addresses.local, tp::connect_indication);
    // The user has "Retrans bound" + 1 periods to answer.
    start_retransmission_timer(ctx);
    note_channels_in_use(counter::peak_channels);
    tr4icw(ctx);
}

void pcc(t4xcb* ctx) {
    tpdu_dec& record = decoded();
    switch (ctx->state) {
    case state::cr_sent: {
        const std::uint8_t selected = record.class_opt;
        // Expedited data and the extended formats may be dropped, never added; the rest may not be lowered.
        constexpr std::uint8_t negotiable = clopt_bit::expedited | clopt_bit::extended;
        constexpr auto fixed = static_cast<std::uint8_t>(~negotiable);
        if ((selected & negotiable) > (ctx->clopt & negotiable) || (selected & fixed) < (ctx->clopt & fixed) ||
            record.tpdu_size > ctx->tpdusz || record.src_ref == 0) {
            debug("t4per cailled by pcc (twfcc)\n");
            t4per(ctx);
            return;
        }
        accept_cc(ctx);
        acknowledge_cc(ctx);
        return;
    }
    case state::open:
        osirelb(record.udata);
        ctx->tccnbw = 0;
        acknowledge_cc(ctx);
        return;
    case state::dr_sent: osirelb(record.udata); return;
    default:
        debug("t4per cailled by pcc (default)\n");
        t4per(ctx);
        return;
    }
}

void compcon(t4xcb* ctx) {
    ctx->state = state::open;
    osirelb(ctx->crcopy);
    rstt(ctx->rettim);
    start_window_timer(ctx);
    ctx->tcccount = 0;
    if (ctx->edcopy) send_kept(ctx, ctx->edcopy);
    if (!ctx->pendq.empty()) (void)send_pending(ctx);
}

void pdr(t4xcb* ctx) {
    tpdu_dec& record = decoded();
    const std::uint8_t user_reason = user_reason_of(record.reason);
    if (ctx->userch != nullptr) {
        xferb(ctx->userch, std::move(record.udata), {}, user_reason, tp::disconnect_indication);
        tcause = record.reason | from_the_peer | (static_cast<std::uint64_t>(user_reason) << 8);
        t4rpcd(ctx, true);
        detach_user(ctx);
    } else {
        osirelb(record.udata);
    }
    if (ctx->state != state::dr_sent && ctx->state != state::cr_sent) {
        BufferChain dc;
        if (tblddc(dc, ctx->remref, record.dst_ref, with_checksum(ctx)) == BufferStatus::done)
            t4sndspur(std::move(dc), ctx->ipopt);
    }
    t4kill(ctx);
}

void pdc(t4xcb* ctx) {
    if (ctx->state == state::dr_sent) {
        t4kill(ctx);
        return;
    }
    debug("t4per cailled by pdc\n");
    t4per(ctx);
}

void t4crer(t4xcb* ctx, bool tpdu_alone) {
    if (ctx->userch != nullptr) xfer(ctx->userch, unreachable, tp::disconnect_indication);
    tcause = (tpdu_alone ? 3 : from_the_peer | 3) | static_cast<std::uint64_t>(unreachable) << 8;
    t4rpcd(ctx, true);
    detach_user(ctx);
    t4kill(ctx);
}

t4xcb* t4ass() {
    const tpdu_dec& record = decoded();
    // Reference 0 is no reference: a peer that has none yet cannot be told apart from any other.
    if (record.src_ref == 0) return nullptr;
    for (xcb* context = GLP->first_context; context != nullptr; context = context->next) {
        auto* ctx = static_cast<t4xcb*>(context);
        if (static_cast<std::uint32_t>(ctx->netsap) == arrival().sap_word && ctx->remref == record.src_ref &&
            from_peer(ctx, arrival().source.view()))
            return ctx;
    }
    return nullptr;
}

void pspcc(t4xcb*) {
    debug("pspcc ...\n");
    BufferChain dr;
    if (tblddr(dr, decoded().src_ref, 0, dr_reason::protocol_error, spurious_additions()) == BufferStatus::done)
        answer_spurious(std::move(dr));
    GCCP = nullptr;
}

void pspxcc(t4xcb*) {
    const tpdu_dec& record = decoded();
    BufferChain dr;
    if (tblddr(dr, record.src_ref, record.dst_ref, dr_reason::protocol_error, spurious_additions()) ==
        BufferStatus::done)
        answer_spurious(std::move(dr));
    GCCP = nullptr;
}

void pspdr(t4xcb*) {
    const tpdu_dec& record = decoded();
    GCCP = nullptr;
    if (record.src_ref == 0) return;
    BufferChain dc;
    if (tblddc(dc, record.src_ref, record.dst_ref, spurious_additions()) == BufferStatus::done)
        answer_spurious(std::move(dc));
}

void pdrop(t4xcb*) {
    GCCP = nullptr;
}

void pdrop2(t4xcb*) {
    tpdu_dec& record = decoded();
    osirelb(record.rest);
    osirelb(record.udata);
    GCCP = nullptr;
    const bool is_cr = record.hdr_len >= 2 && (record.hdr[1] & tpdu_code::type_mask) == tpdu_code::cr;
    if (!is_cr || record.hdr[0] < 6) return;
    BufferChain er;
    if (tblder(er, record.src_ref, 0, OctetSpan{record.hdr}.first(record.hdr_len), spurious_additions()) ==
        BufferStatus::done)
        answer_spurious(std::move(er));
}

void ptinvck(t4xcb*) {
    osirelb(decoded().rest);
    count32(nullptr, counter::bad_checksums);
    GCCP = nullptr;
}

void protocol_error(t4xcb* ctx) {
    if (ctx == nullptr) {
        osirelb(decoded().rest);
        return;
    }
    t4per(ctx);
}

void t4per(t4xcb* ctx) {
    tpdu_dec& record = decoded();
    report_event(ctx, 2, 3, OctetSpan{record.hdr}.first(record.hdr_len));
    osirelb(record.rest);
    osirelb(record.udata);
    locreas = reason::protocol_error;
    if ((ctx->conflags & flag0::disconnect_on_error) != 0)
        end_connection(ctx, reason::protocol_error, dr_reason::protocol_error);
}

void t4uer(t4xcb* ctx) {
    report_interface_error(ctx);
    end_connection(ctx, reason::interface_error, dr_reason::normal);
}

void end_connection(t4xcb* ctx, std::uint8_t user_reason, std::uint8_t reason) {
    tcause = 0;
    locreas = user_reason;
    t4bye(ctx, reason);
}

void t4bye(t4xcb* ctx, std::uint8_t dr, BufferChain data) {
    tcause |= dr;
    if (ctx->state == state::dr_sent) {
        osirelb(data);
        t4kill(ctx);
        return;
    }
    if (tblddr(data, ctx->remref, ctx->locref, dr, with_checksum(ctx)) != BufferStatus::done) {
        osirelb(data);
        t4kill(ctx);
        return;
    }
    if (ctx->state == state::cr_indicated) {
        send_nsdu(ctx, std::move(data));
        t4kill(ctx);
        return;
    }
    t4clear(ctx);
    ctx->crcopy = std::move(data);
    ctx->state = state::dr_sent;
    if (BufferChain copy = copy_of(ctx->crcopy))
        t4send(ctx, std::move(copy));
    else
        start_retransmission_timer(ctx);
}

void t4clear(t4xcb* ctx) {
    osirelb(ctx->crcopy);
    osirelb(ctx->edcopy);
    ctx->sndq.clear();
    ctx->pendq.clear();
    ctx->rcvseg.clear();
    rstt(ctx->rettim);
    rstt(ctx->wintim);
    ctx->rcvq.clear();
    ctx->tcccount = 0;
    if (ctx->userch == nullptr) return;
    xfer(ctx->userch, locreas, tp::disconnect_indication);
    tcause |= static_cast<std::uint64_t>(locreas) << 8;
    t4rpcd(ctx, true);
    detach_user(ctx);
}

void t4kill(t4xcb* ctx) {
    t4clear(ctx);
    osirxcb(ctx);
    GCCP = nullptr;
}

}  // namespace kesta::transport::class4
