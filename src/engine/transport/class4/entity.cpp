#include "engine/transport/class4/entity.h"

#include <array>
#include <deque>
#include <exception>

#include "engine/admin/administration.h"
#include "engine/kernel/configured_entities.h"
#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/octet_strings.h"
#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/sap_table.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_unitdata.h"
#include "engine/service/subnetwork_primitives.h"
#include "engine/service/transport_primitives.h"
#include "engine/transport/class4/handlers.h"
#include "engine/transport/primitives/address_criteria.h"
#include "engine/transport/primitives/transport_trace.h"
#include "engine/transport/tpdu/references.h"
#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport::class4 {
namespace {

using namespace kernel;
namespace tp = kesta::service::transport_primitive;
namespace sn = kesta::service::subnetwork_primitive;

using Handler = void (*)(t4xcb* ctx);

/// The entity's title, which CLNP and ES-IS take as the node's network entity title; the operator sets it.
TitleStorage<clnp_title_maximum> network_title;

/// The requests of a connection's user, by primitive number.
constexpr std::array<Handler, 7> tabinter{ptcnrq, ptconrs, ptdtarq, ptdisrq, ptrdyrq, ptexprq, ptexrrq};

/// The TPDU handlers, by what the decoder found.
constexpr std::array<Handler, tabpdu_kind_count> tabpdu{
    protocol_error, pcc,   pdr, pdc, pdt, pak, ped, pea, pcr, pdrop, pspcc, pspdr, pdrop2, ptinvck,
    protocol_error, pspxcc};

/// The debug texts of the decoder's results, by kind; empty for the kinds that leave none.
constexpr std::array<std::string_view, tabpdu_kind_count> kind_texts{
    "OSI TP error - PDU decoding error",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "OSI TP error - unassociated TPDU: dropped",
    "OSI TP error - spurious CC received",
    "OSI TP error - spurious DR received",
    "OSI TP error - unrecognized TPDU received",
    "OSI TP error - bad checksum or bad CR",
    "OSI TP error - reject received in TP4: error",
    "OSI TP error - bad class in CC TPDU",
};

/// The rows of the subnetwork table that have a handler of the network layer's (SN-CONNECT indication and confirm,
/// SN-DATA and SN-READY indications, SN-RESET and SN-DISCONNECT indications).
constexpr std::array<bool, 12> subnetwork_rows{true, true, true, true, false, false, true, false, true};

tpdu_dec decoded_record;
Arrival arrival_record;
NetworkLayer network;

/// An NSDU delivered while the entity was at work, its addresses copied.
struct HeldNsdu {
    std::uint32_t sap_word;
    Octets source;
    Octets destination;
    std::uint8_t option;
    std::uint8_t report_reason;
    BufferChain data;
};
std::deque<HeldNsdu> held_nsdus;
/// How many `AtWork` scopes are open.
int work_depth = 0;

/// The codes of TPDUs that are answered by their reference: CC, DR and DC.
bool names_its_sender(std::uint8_t code) {
    const std::uint8_t type = code & tpdu_code::type_mask;
    return type == tpdu_code::cc || type == tpdu_code::dr || type == tpdu_code::dc;
}

void release_chains(intcb& interaction) {
    osirelb(interaction.chain1);
    osirelb(interaction.chain2);
}

/// The spec hook's lookup: the connection of a received TPDU, by its DST-REF and the NSAP it came from; a DR for
/// no such reference may still be the answer to a CR of ours, found by the peer's reference.
void find_connection(specpar& request) {
    request.sp_ctx = nullptr;
    const std::uint8_t code = request.decoded->hdr[1];
    t4xcb* ctx = tr4fnd(request.dst_ref);
    if (ctx != nullptr && !from_peer(ctx, arrival_record.source.view())) ctx = nullptr;
    bool keep = ctx != nullptr;
    if (ctx != nullptr && names_its_sender(code) && ctx->remref != 0 && ctx->remref != request.decoded->src_ref)
        keep = false;
    if (ctx == nullptr && code == tpdu_code::dr) {
        ctx = t4ass();
        keep = ctx != nullptr;
    }
    if (ctx == nullptr) return;
    std::uint8_t options = ctx->clopt | class_option::class4_marker;
    if ((ctx->conflags & flag0::ignore_checksum) != 0) options &= static_cast<std::uint8_t>(~clopt_bit::checksum);
    request.sp_options = options;
    request.sp_altfmt = ctx->altfmt;
    if (keep) request.sp_ctx = ctx;
}

void find_context(t4xcb* ctx, const admin::ContextCriteria& criteria) {
    ctx->entity_word &= static_cast<std::uint16_t>(~admin::context_mark::searching);
    if (!matches_transport_address(criteria.remote_address, ctx->remaddr.tsel.view(), ctx->remaddr.nsap.view())) return;
    if (criteria.local_sap != nullptr && *criteria.local_sap >= 1 && *criteria.local_sap != ctx->sap &&
        *criteria.local_sap != ctx->netsap)
        return;
    if (criteria.high_channel != nullptr && *criteria.high_channel >= 1 &&
        (ctx->userch == nullptr || ctx->userch->number() != *criteria.high_channel))
        return;
    // The sixth criterion is the local transport address; the seventh, references, is not this entity's.
    if (criteria.option1 != nullptr) {
        const std::uint8_t* nsap = sap_at(ctx->netsap & 0xFF) != nullptr ? osismap(ctx->netsap & 0xFF) : nullptr;
        const OctetSpan local_nsap = nsap != nullptr ? OctetSpan{nsap + 1, nsap[0]} : OctetSpan{};
        if (!matches_transport_address(criteria.option1, ctx->ltsel.view(), local_nsap)) return;
    }
    ctx->entity_word |= admin::context_mark::found;
}

/// An N-UNITDATA request of a connectionless-network user goes to the network layer as it stands.
void network_unitdata_request() {
    const auto request = kesta::service::parameters_of<kesta::service::NetworkUnitdata>(*GIP);
    if (network.send == nullptr) {
        osirelb(GIP->chain1);
        return;
    }
    network.send({request.local_sap.value(), request.remote.view(), std::move(GIP->chain1), request.option,
                  request.local.view(), nullptr});
}

/// An error report returned one of our TPDUs: a CR refused by the network makes its connection fail at once.
void take_error_report(ReceivedNsdu& nsdu) {
    constexpr std::size_t tpdu_octets = 7;
    constexpr std::size_t fixed_clnp_header = 10;
    const Octets returned = nsdu.data ? kesta::service::buffer_octets(*nsdu.data) : Octets{};
    OctetSpan tpdu;
    CountedOctets<20> remote;
    const bool tpdu_alone = (nsdu.option & nsdu_option::data_only) != 0;
    if (tpdu_alone) {
        if (returned.size() < tpdu_octets) return;
        tpdu = OctetSpan{returned}.first(tpdu_octets);
        (void)remote.assign(arrival_record.source.view());
    } else {
        if (returned.size() < fixed_clnp_header) return;
        const std::size_t header_length = returned[1];
        const std::size_t destination_length = returned[9];
        if (returned.size() < header_length + tpdu_octets || fixed_clnp_header + destination_length > header_length)
            return;
        if (!remote.assign(OctetSpan{returned}.subspan(fixed_clnp_header, destination_length))) return;
        tpdu = OctetSpan{returned}.subspan(header_length, tpdu_octets);
    }
    const bool is_cr = (tpdu[1] & tpdu_code::type_mask) == tpdu_code::cr;
    const auto dst_ref = static_cast<std::uint16_t>(tpdu[2] << 8 | tpdu[3]);
    if (!is_cr || dst_ref != 0) return;
    t4xcb* ctx = tr4fnd(static_cast<std::uint16_t>(tpdu[4] << 8 | tpdu[5]));
    if (ctx == nullptr || !from_peer(ctx, remote.view()) || ctx->state != state::cr_sent) return;
    // Only the address errors, "destination address unreachable" and "unknown" (ISO 8473 clause 7.9.5), make the
    // connection fail.
    constexpr std::uint8_t reason_class_mask = 0xF0;
    constexpr std::uint8_t address_errors = 0x80;
    if ((nsdu.report_reason & reason_class_mask) != address_errors) return;
    t4crer(ctx, tpdu_alone);
}

void process_tpdus() {
    tpdu_dec& record = decoded_record;
    while (record.rest) {
        GCCP = nullptr;
        GBP = record.rest.get();
        if (tr4hpr(record.rest)) continue;
        const tabpdu_kind kind = tdecode(record.rest, class_option::class4_marker, record);
        const auto row = static_cast<std::size_t>(kind);
        if (!kind_texts[row].empty()) debug("%s\n", kind_texts[row]);
        tabpdu[row](current_connection<t4xcb>());
        osirelb(record.udata);
    }
    GCCP = nullptr;
    GBP = nullptr;
}

}  // namespace

std::uint8_t locreas = 0;

tpdu_dec& decoded() {
    return decoded_record;
}

Arrival& arrival() {
    return arrival_record;
}

void attach_network_layer(const NetworkLayer& layer) {
    network = layer;
}

void send_to_network(NsduRequest request) {
    if (network.send == nullptr) {
        osirelb(request.data);
        return;
    }
    network.send(std::move(request));
}

namespace {

void take_nsdu(ReceivedNsdu nsdu) {
    arrival_record.sap_word = nsdu.sap_word;
    arrival_record.source_fits = arrival_record.source.assign(nsdu.source);
    if (!arrival_record.source_fits) arrival_record.source.clear();
    arrival_record.option = nsdu.option;
    if ((nsdu.option & nsdu_option::error_report) != 0) {
        take_error_report(nsdu);
        GCCP = nullptr;
        return;
    }
    decoded_record.rest = std::move(nsdu.data);
    process_tpdus();
}

}  // namespace

void deliver_nsdu(ReceivedNsdu nsdu) {
    if (work_depth == 0) {
        // Taking it is work as well: what it sends to this node comes back after it.
        const AtWork at_work;
        return take_nsdu(std::move(nsdu));
    }
    held_nsdus.push_back({nsdu.sap_word, to_octets(nsdu.source), to_octets(nsdu.destination), nsdu.option,
                          nsdu.report_reason, std::move(nsdu.data)});
}

AtWork::AtWork() {
    ++work_depth;
}

AtWork::~AtWork() {
    if (work_depth > 1) {
        --work_depth;
        return;
    }
    if (std::uncaught_exceptions() > 0) {
        // The engine is stopping: what was held goes with the engine's blocks when it is unloaded.
        for (HeldNsdu& held : held_nsdus) (void)held.data.release();
        held_nsdus.clear();
        work_depth = 0;
        return;
    }
    // Still at work: what these NSDUs cause waits its turn behind them.
    while (!held_nsdus.empty()) {
        HeldNsdu held = std::move(held_nsdus.front());
        held_nsdus.pop_front();
        take_nsdu(
            {held.sap_word, held.source, held.destination, held.option, held.report_reason, std::move(held.data)});
    }
    work_depth = 0;
}

void proct4() {
    const CodeWord code = GIP->code_word();
    if ((code & code::up) != 0) {
        const SapEntry* sap = sap_at(GSAP);
        const int row = code & 0xFF;
        const bool subnetwork = sap != nullptr && sap->service == kernel::service::x25_subnetwork;
        if (network.from_below == nullptr || (subnetwork && (row >= static_cast<int>(subnetwork_rows.size()) ||
                                                             !subnetwork_rows[static_cast<std::size_t>(row)]))) {
            release_chains(*GIP);
        } else {
            network.from_below();
            GCCP = nullptr;
        }
        // Of a circuit's indications only SN-DATA carries a PDU on to the dispatcher; the others end here.
        if (subnetwork && code != sn::data_indication) debug("prctr42 : not ENDTAID, released by dispatcher\n");
        return;
    }
    const AtWork at_work;
    if (code == tp::unitdata_request) {
        GCCP = nullptr;
        const SapEntry* sap = sap_at(GSAP);
        if (sap != nullptr && sap->service == kernel::service::transport)
            trclrq();
        else
            network_unitdata_request();
        return;
    }
    const auto row = static_cast<std::size_t>(code & 0xFF);
    t4xcb* ctx = current_connection<t4xcb>();
    if (row >= tabinter.size() || (ctx == nullptr && code != tp::connect_request)) {
        // A request for a connection that has already ended finds none, and is dropped with its data.
        release_chains(*GIP);
        return;
    }
    if (ctx != nullptr && code == tp::connect_request) {
        // A channel carries one connection: asking for another on it is an interface error, which ends the one it
        // has, so that no connection is left holding a channel another was given.
        release_chains(*GIP);
        t4uer(ctx);
        GCCP = nullptr;
        return;
    }
    tabinter[row](ctx);
}

void t4error() {
    t4xcb* ctx = current_connection<t4xcb>();
    if (ctx == nullptr) return;
    const AtWork at_work;
    end_connection(ctx, kesta::service::transport_reason::local_refusal, dr_reason::normal);
    GCCP = nullptr;
}

int t4spec(int code, void* argument) {
    switch (code) {
    case spec_code::boot:
        if (network.boot != nullptr) network.boot();
        break;
    case spec_code::start:
        if (network.start != nullptr) network.start();
        break;
    case spec_find_connection:
        if (argument != nullptr) find_connection(*static_cast<specpar*>(argument));
        break;
    case spec_code::find_context:
        if (t4xcb* ctx = current_connection<t4xcb>(); ctx != nullptr && argument != nullptr)
            find_context(ctx, *static_cast<const admin::ContextCriteria*>(argument));
        break;
    default: break;
    }
    return code;
}

EntityConfiguration class4_entity_configuration() {
    EntityConfiguration configuration = configured_entities[3];
    configuration.context_kind = context_kind<t4xcb>();
    // Every context holds a connection, which its peer names by a reference: a context above those a reference
    // can name would refuse every connection given it, and, first on the free list again, the next one too.
    configuration.most_contexts = highest_referenced_context;
    return configuration;
}

void attach_class4_entity(lecb& entity) {
    entity.configuration = &CD_41;
    network_title.reset(clnp_title_placeholder);
    entity.title = network_title.title();
    entity.event = proct4;
    entity.show = t4show;
    entity.error = t4error;
    entity.spec = t4spec;
    entity.entity_counters = {counter::entity16, counter::entity32};
    entity.context_counters = {counter::context16, counter::context32};
    entity.contexts_keep_counters = 1;
    tabitf[kernel::service::transport] = titf;
}

void count_retransmission(t4xcb* ctx) {
    count32(nullptr, counter::dts_retransmitted);
    if (ctx->counters != nullptr && ctx->counters->count16 > 0) ++ctx->counters->counters16[0];
}

}  // namespace kesta::transport::class4
