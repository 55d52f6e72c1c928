// The network echo of RFC 1139, long-term form: an echo request for a local NSAP is answered with an echo reply
// whose data is the whole request as received; an echo reply, or an error report about a request, for a local NSAP
// is reported to the operator. The operator's "Ping" sends echo requests; its records carry the probe's sequence
// number, by which the operator's tool matches the answers.
#include <algorithm>

#include "engine/admin/text_commands.h"
#include "engine/kernel/configured_entities.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/service/buffer_octets.h"

namespace kesta::network::clnp {
namespace {

using namespace kernel;
using admin::ParameterFlag;
using admin::ParameterType;

/// The last octets of the NSAPs of the short-term form (RFC 1139): a request goes to 30 from 31, a reply to 31.
constexpr std::uint8_t short_term_request = 30;
constexpr std::uint8_t short_term_reply = 31;

/// The first data octets of an echo request: the sequence number of the probe that sent it.
constexpr std::size_t sequence_size_octets = 8;

/// The LAN subnetwork SAP that "Ping" uses when none is given.
constexpr int default_master_sap = 100;
constexpr std::int16_t shortest_probe = 8;

/// Counted cells: the length octet (0xFF: not given), the value, the NUL of a text.
std::array<std::uint8_t, 44> destination_cell{};
std::array<std::uint8_t, 3> mode_cell{};
std::int16_t master_sap = 0;
std::int16_t probe_length = 0;
std::int64_t ping_unique = 0;
bool ping_registered = false;
bool short_term_echo = true;

constexpr Flags<ParameterFlag> optional = ParameterFlag::optional;
const admin::Parameter destination_parameter{
    ParameterType::hex, {}, 0, 1, 42, "Destination Nsap", admin::ValueCell{destination_cell}};
const admin::Parameter master_sap_parameter{
    ParameterType::int16, optional,   static_cast<std::uint8_t>(admin::NumberDefault::below_minimum), 0, 1023,
    "Master Sap #",       &master_sap};
const admin::Parameter length_parameter{
    ParameterType::int16, optional,     static_cast<std::uint8_t>(admin::NumberDefault::below_minimum), 4, 8192,
    "Data length",        &probe_length};
const admin::Parameter mode_parameter{ParameterType::text,        optional, 0, 0, 1, "LongTerm(L)/ShortTerm(S)",
                                      admin::ValueCell{mode_cell}};
const std::array<const admin::Parameter*, 4> ping_parameters{&destination_parameter, &master_sap_parameter,
                                                             &length_parameter, &mode_parameter};

void ping_echo_rq(const admin::Command&);
const std::array<admin::Command, 1> ping_commands{{{"Ping", ping_echo_rq, ping_parameters}}};

OctetSpan counted(std::span<const std::uint8_t> cell) {
    if (cell.empty() || cell[0] == 0xFF || cell[0] >= cell.size()) return {};
    return cell.subspan(1, cell[0]);
}

/// Whether a selector of a network SAP names the NSAP: over the NSAP's length, or over the shorter of the two for
/// a wildcard SAP; without the last octet of either when `ignore_last`.
bool names(const SapEntry& sap, const Selector* selector, OctetSpan nsap, bool ignore_last) {
    OctetSpan own = selector != nullptr ? selector->octets() : OctetSpan{};
    if (ignore_last) {
        if (own.empty() || nsap.empty()) return false;
        own = own.first(own.size() - 1);
        nsap = nsap.first(nsap.size() - 1);
    }
    const std::size_t compared = sap.has(selector_flag::wildcard) ? std::min(own.size(), nsap.size()) : nsap.size();
    return own.size() == compared && std::equal(own.begin(), own.end(), nsap.begin());
}

void report_sent(std::int64_t sequence) {
    osibhdr(GLP->kind, GLP->entity_number, report::done_class, report::echo);
    osiblong(report::item::echo_sent, sequence);
    osibflush(0);
}

void report_answer(std::int64_t sequence, OctetSpan responder) {
    osibhdr(GLP->kind, GLP->entity_number, report::done_class, report::echo);
    osiblong(report::item::echo_answered, sequence);
    osibbstr(report::item::nsap, responder);
    osibflush(0);
}

/// The NSAP with another last octet.
Nsap with_last(const Nsap& nsap, std::uint8_t last) {
    Nsap changed = nsap;
    if (!changed.empty()) changed.octets[changed.size() - 1] = last;
    return changed;
}

/// `ip_ping_send`: an echo request to `destination` from below the subnetwork SAP, as an echo request PDU or, in
/// the short-term form, as a DT PDU to the NSAP ending in 30 from ours ending in 31; false without a route.
bool send_probe(int sap, OctetSpan destination, BufferChain data, bool short_term) {
    const int network_sap = sap_at(sap) != nullptr ? sap_at(sap)->first_child : -1;
    Nsap target;
    if (!target.assign(destination) || target.empty()) {
        osirelb(data);
        return false;
    }
    const Route route = route_echo({static_cast<std::uint32_t>(network_sap), target.view(), false}, short_term);
    if (route.outcome != Route::Outcome::subnetwork || route.hop.subset == subset::inactive) {
        osirelb(data);
        return false;
    }
    Nsap source;
    (void)source.assign(has_own_title() && !short_term ? entity_title().subspan(1)
                                                       : cmp_nsap(network_sap, route.hop.subnetwork));
    if (short_term) {
        target = with_last(target, short_term_request);
        source = with_last(source, short_term_reply);
    }
    const auto type = static_cast<std::uint8_t>(short_term ? PduType::dt : PduType::echo_request);
    HeaderImage header = build_header({static_cast<std::uint8_t>(flag::error_report | type), default_lifetime(),
                                       target.view(), source.view(), route.hop.subset >= subset::full, 0});
    Emission out{route.hop, 0};
    (void)send_pdus(std::move(data), header, route.hop, out, type);
    return true;
}

/// "Ping": an echo request to the NSAP, reported on the operator channel.
void ping_echo_rq(const admin::Command&) {
    const int sap = master_sap < 0 ? default_master_sap : master_sap;
    const SapEntry* entry = sap_at(sap);
    if (entry == nullptr || entry->service != kernel::service::lan_subnetwork || entry->first_child < 0) {
        osibhdr(report::kernel_reporter, report::kernel_reporter, report::failure_class, report::bad_master_sap);
        osibint(report::item::number, sap);
        osibflush(0);
        return;
    }
    lecb* entity = find_entity(entity_number::clnp);
    if (entity == nullptr) return;
    GLP = entity;
    GDCP = entity->configuration;
    const OctetSpan destination = counted(destination_cell);
    const OctetSpan mode = counted(mode_cell);
    const bool short_term = !mode.empty() && (mode[0] == 'S' || mode[0] == 's');
    const std::int64_t sequence = ++ping_unique;
    if (echo_sap(sap, destination, short_term) >= 0) {
        report_sent(sequence);
        report_answer(sequence, destination);
        return;
    }
    const std::int32_t length = std::max(probe_length, shortest_probe);
    // The sequence number, then zeros.
    Octets probe(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < sequence_size_octets; ++i)
        probe[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(sequence) >> (8 * (7 - i)));
    BufferChain data = kesta::service::buffer_of(probe);
    if (!data) return;
    if (send_probe(sap, destination, std::move(data), short_term)) {
        report_sent(sequence);
        return;
    }
    osibhdr(GLP->kind, GLP->entity_number, report::failure_class, report::echo);
    osibbstr(report::item::unreachable, destination);
    osibflush(0);
}

/// An echo reply carrying the whole request: in the long-term form an echo reply PDU, in the short-term form a DT
/// PDU between the two NSAPs with their last octets turned round.
void reply(ReceivedPdu& request, BufferChain nsdu, int sap) {
    BufferChain data =
        nsdu ? osiasmb(std::move(request.header_chain), std::move(nsdu)) : std::move(request.header_chain);
    const bool short_term = request.header.type == PduType::dt;
    const Nsap destination = short_term ? with_last(request.header.source, short_term_reply) : request.header.source;
    const Nsap source =
        short_term ? with_last(request.header.destination, short_term_request) : request.header.destination;
    const bool between_selectors = !short_term && !source.empty() && source.view().back() == short_term_request &&
                                   !destination.empty() && destination.view().back() == short_term_reply;
    const Route route =
        route_echo({static_cast<std::uint32_t>(sap), destination.view(), false}, short_term, between_selectors);
    if (route.outcome != Route::Outcome::subnetwork || route.hop.subset == subset::inactive) {
        osirelb(data);
        return;
    }
    const auto type = static_cast<std::uint8_t>(short_term ? PduType::dt : PduType::echo_reply);
    HeaderImage header = build_header(
        {type, default_lifetime(), destination.view(), source.view(), route.hop.subset >= subset::full, 0});
    Emission out{route.hop, 0};
    (void)send_pdus(std::move(data), header, route.hop, out, type);
}

/// The sequence number that a reply carries after the request header it returns; 0 when it holds none.
std::int64_t sequence_of(const Octets& data) {
    if (data.size() <= 2) return 0;
    const std::size_t header_length = data[octet::length_indicator];
    if (data.size() < header_length + sequence_size_octets) return 0;
    std::int64_t sequence = 0;
    for (std::size_t i = 0; i < sequence_size_octets; ++i) sequence = sequence << 8 | data[header_length + i];
    return sequence;
}

void report_reply(ReceivedPdu& pdu, BufferChain nsdu) {
    const Octets data = nsdu ? kesta::service::buffer_octets(*nsdu) : Octets{};
    osirelb(nsdu);
    osirelb(pdu.header_chain);
    // The short-term form's responder is known by its NSAP without the echo selector.
    const Nsap responder = pdu.header.type == PduType::dt ? with_last(pdu.header.source, 0) : pdu.header.source;
    report_answer(sequence_of(data), responder.view());
}

/// The echo that an error report returns: a request or a reply, long-term or short-term, and the NSAP it went to.
struct ReturnedEcho {
    bool request = false;
    bool short_term = false;
    OctetSpan probed;
};

/// An address of a returned header at `at`, or none when the header is cut short there.
std::optional<OctetSpan> returned_address(OctetSpan returned, std::size_t at) {
    if (returned.size() <= at || returned.size() <= at + returned[at]) return std::nullopt;
    return returned.subspan(at + 1, returned[at]);
}

std::optional<ReturnedEcho> returned_echo(OctetSpan returned) {
    if (returned.size() <= octet::flags_and_type) return std::nullopt;
    const auto type = static_cast<PduType>(returned[octet::flags_and_type] & flag::type_mask);
    const std::optional<OctetSpan> to = returned_address(returned, octet::destination_length);
    if (type == PduType::echo_request || type == PduType::echo_reply)
        return ReturnedEcho{type == PduType::echo_request, false, to.value_or(OctetSpan{})};
    if (type != PduType::dt || !short_term_echo || !to || to->empty()) return std::nullopt;
    const std::optional<OctetSpan> from = returned_address(returned, octet::destination_length + 1 + to->size());
    if (to->back() == short_term_reply) return ReturnedEcho{false, true, *to};
    if (to->back() == short_term_request && from && !from->empty() && from->back() == short_term_reply)
        return ReturnedEcho{true, true, *to};
    return std::nullopt;
}

}  // namespace

void register_ping() {
    // Each run of the engine numbers its probes from 1.
    ping_unique = 0;
    if (ping_registered) return;
    ping_registered = true;
    admin::osiadcom(ping_commands);
}

EchoErrorFate take_echo_error(const ReceivedPdu& report, OctetSpan returned, int subnetwork_sap) {
    const std::optional<ReturnedEcho> echo = returned_echo(returned);
    if (!echo) return EchoErrorFate::not_about_echo;
    // An echo reply, or anything sent to an echo request selector, is never answered (RFC 1139).
    const OctetSpan to = report.header.destination.view();
    if (!echo->request || to.empty() || to.back() == short_term_request) return EchoErrorFate::taken;
    if (echo_sap(subnetwork_sap, to, echo->short_term) < 0)
        return report.cast != 0   ? EchoErrorFate::taken
               : echo->short_term ? EchoErrorFate::relay_short_term
                                  : EchoErrorFate::relay;
    const auto reason = report.header.discard_reason.value_or(std::array<std::uint8_t, 2>{});
    osibhdr(GLP->kind, GLP->entity_number, report::done_class, report::echo);
    osibbstr(report::item::probed, echo->probed);
    osibbstr(report::item::reporter, report.header.source.view());
    osiblong(report::item::discard_reason, reason[1] << 8 | reason[0]);
    osibflush(0);
    return EchoErrorFate::taken;
}

Route route_echo(RouteQuery query, bool short_term, bool selector_free) {
    if (!short_term && !selector_free) return routing().resolve(query);
    Nsap routed;
    if (!routed.assign(query.destination)) return {};
    Route route;
    const int last_tried = short_term ? 0xFF : 0;
    for (int last = 0; last <= last_tried && route.outcome != Route::Outcome::subnetwork; ++last) {
        routed = with_last(routed, static_cast<std::uint8_t>(last));
        query.destination = routed.view();
        route = routing().resolve(query);
    }
    return route;
}

bool is_echo(const ClnpHeader& header) {
    return header.type == PduType::echo_request || header.type == PduType::echo_reply || is_short_term_echo(header);
}

void use_short_term_echo(bool enabled) {
    short_term_echo = enabled;
}

bool is_short_term_echo(const ClnpHeader& header) {
    if (!short_term_echo || header.type != PduType::dt || header.destination.empty() || header.source.empty())
        return false;
    const std::uint8_t to = header.destination.view().back();
    const std::uint8_t from = header.source.view().back();
    return (to == short_term_request && from == short_term_reply) || to == short_term_reply;
}

bool ignores_echo_selector(const ClnpHeader& header) {
    if (is_short_term_echo(header)) return true;
    if (header.type == PduType::dt || header.destination.empty() || header.source.empty()) return false;
    return header.source.view().back() == short_term_reply && header.destination.view().back() == short_term_request;
}

int echo_sap(int subnetwork_sap, OctetSpan nsap, bool ignore_last) {
    const SapEntry* subnetwork = sap_at(subnetwork_sap);
    if (subnetwork == nullptr) return -1;
    if (!subnetwork->is_marked()) {
        for (int child = subnetwork->first_child; child >= 0;) {
            const SapEntry* entry = sap_at(child);
            if (entry == nullptr) break;
            if (!entry->is_marked()) {
                if (names(*entry, entry->selector, nsap, ignore_last)) return child;
                for (const SapAlias* alias = entry->aliases; alias != nullptr; alias = alias->next)
                    if (names(*entry, alias->selector, nsap, ignore_last)) return child;
            }
            child = entry->next_sibling;
        }
    }
    if (!ignore_last && has_own_title() && same_octets(entity_title().subspan(1), nsap)) return subnetwork->first_child;
    return -1;
}

void answer_echo(ReceivedPdu& pdu, BufferChain nsdu, int sap) {
    const bool request = pdu.header.type == PduType::echo_request ||
                         (pdu.header.type == PduType::dt && pdu.header.destination.view().back() == short_term_request);
    if (request)
        reply(pdu, std::move(nsdu), sap);
    else
        report_reply(pdu, std::move(nsdu));
}

}  // namespace kesta::network::clnp
