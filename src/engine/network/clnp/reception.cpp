// Reception (ISO 8473 clauses 6.2 to 6.10): every N-UNITDATA indication that reaches the class 4 entity from a
// subnetwork SAP is decoded here, and its PDU delivered, reassembled, forwarded, answered or discarded.
#include <algorithm>
#include <array>

#include "engine/kernel/debug_ring.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_words.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/clnp/circuit_seam.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_unitdata.h"
#include "engine/transport/class4/network_seam.h"

namespace kesta::network::clnp {
namespace {

using namespace kernel;
namespace seam = transport::class4;
namespace clns = kesta::service::clns_primitive;

CircuitCarrier circuit_carrier;

/// The data octets an error report returns after the discarded PDU's header.
constexpr std::int32_t returned_data = 64;
/// The longest header there can be, which is all a decoding reads.
constexpr std::size_t longest_header = 255;

/// What one indication gives the decoder.
struct Indication {
    std::uint32_t sap_word = 0;
    CountedOctets<20> snpa;
    std::uint8_t cast = 0;  ///< The option's group bits: it came to a group address.
    std::uint8_t option = 0;
};

Counter counter_of(Refusal refusal) {
    switch (refusal) {
    case Refusal::lifetime: return Counter::lifetime_expired;
    case Refusal::unsupported: return Counter::unsupported;
    case Refusal::header_error:
    case Refusal::none: break;
    }
    return Counter::header_errors;
}

/// The source NSAP of a PDU whose addresses the decoder has read.
OctetSpan source_of(OctetSpan header) {
    const std::size_t source_at = octet::destination_length + 1 + header[octet::destination_length];
    return header.subspan(source_at + 1, header[source_at]);
}

/// The discarded PDU's header with at most 64 octets of its data, as an error report carries it.
BufferChain report_content(BufferChain pdu, std::int32_t header_length) {
    if (pdu) {
        BufferChain rest{std::exchange(pdu->next, nullptr)};
        osirelb(rest);
        if (pdu->length > header_length + returned_data &&
            osistlb(pdu, header_length + returned_data) != BufferStatus::done)
            osirelb(pdu);
    }
    return pdu;
}

/// Releases a PDU discarded without a report, which the class 4 entity's dispatcher of PDUs from below notes.
void discard(BufferChain pdu) {
    debug_text("prctr42 : case 1, release \n");
    osirelb(pdu);
}

void discard(ReceivedPdu& pdu) {
    osirelb(pdu.header_chain);
    discard(std::move(pdu.data));
}

/// A PDU refused before it was split: reported when the verdict says so, released either way.
/// `header` may lie in the PDU's own storage: it is read before the PDU is cut down for the report.
void refuse_whole(BufferChain pdu, const Verdict& verdict, const Indication& from, OctetSpan header) {
    if (verdict.counted != Refusal::none) count(from.sap_word, counter_of(verdict.counted));
    if (verdict.action != Action::report) {
        discard(std::move(pdu));
        return;
    }
    const Nsap source = [&] {
        Nsap nsap;
        (void)nsap.assign(source_of(header));
        return nsap;
    }();
    const std::int32_t header_length = header[octet::length_indicator];
    send_error_report(from.sap_word, source.view(), report_content(std::move(pdu), header_length), verdict.priority,
                      verdict.reason);
}

/// A PDU refused after it was split from its header.
void refuse_split(ReceivedPdu& pdu, const Verdict& verdict) {
    if (verdict.counted != Refusal::none) count(pdu.sap_word, counter_of(verdict.counted));
    if (verdict.action != Action::report || !pdu.header.reports_allowed) {
        discard(pdu);
        return;
    }
    if (pdu.data && pdu.data->length > returned_data && osistlb(pdu.data, returned_data) != BufferStatus::done)
        osirelb(pdu.data);
    BufferChain content =
        pdu.data ? osiasmb(std::move(pdu.header_chain), std::move(pdu.data)) : std::move(pdu.header_chain);
    send_error_report(pdu.sap_word, pdu.header.source.view(), std::move(content), pdu.header.priority.value_or(0),
                      verdict.reason);
}

/// The local network SAP below the subnetwork SAP whose address is `nsap`, or -1.
int local_sap(int subnetwork_sap, const Nsap& nsap) {
    return osibuild(subnetwork_sap, &nsap.length);
}

void learn(const ReceivedPdu& pdu) {
    if (routing().delivered == nullptr) return;
    routing().delivered(
        {pdu.sap_word, pdu.header.source.view(), pdu.header.destination.view(), pdu.snpa.view(), pdu.cast});
}

/// A DT PDU or an echo PDU for a local NSAP: whole, or the segment that completes it.
void take_local(ReceivedPdu& pdu, int sap) {
    learn(pdu);
    Reassembled whole = reassemble(pdu, sap);
    if (whole.verdict) {
        if (whole.verdict->action == Action::handled) return;
        refuse_split(pdu, *whole.verdict);
        return;
    }
    if (pdu.header.type == PduType::dt && !is_short_term_echo(pdu.header)) {
        osirelb(pdu.header_chain);
        deliver_locally(sap, pdu.sap_word, whole.source.view(), pdu.header.destination.view(), std::move(whole.data),
                        pdu.header.priority.value_or(0));
        return;
    }
    answer_echo(pdu, std::move(whole.data), sap);
}

/// An error report for a local NSAP goes to that SAP's user, with the returned header and data. Its arrival
/// teaches the ES-IS tables as data's does.
void take_error_report(ReceivedPdu& pdu, int sap) {
    learn(pdu);
    osirelb(pdu.header_chain);
    const auto reason = pdu.header.discard_reason.value_or(std::array<std::uint8_t, 2>{});
    if (pdu.data) pdu.data->pri1 = reason[0] << 8 | reason[1];
    deliver_locally(sap, pdu.sap_word, pdu.header.source.view(), pdu.header.destination.view(), std::move(pdu.data),
                    seam::nsdu_option::error_report, reason[0]);
}

/// The network SAP that takes a PDU for a local NSAP, or -1. An echo may also be for an NSAP of ours but for its
/// echo selector, or for the entity's own title, from which it sends its echo requests.
int receiving_sap(const ReceivedPdu& pdu, int subnetwork_sap) {
    const ClnpHeader& header = pdu.header;
    if (is_echo(header)) return echo_sap(subnetwork_sap, header.destination.view(), ignores_echo_selector(header));
    return local_sap(subnetwork_sap, header.destination);
}

void dispatch(ReceivedPdu& pdu) {
    const int subnetwork_sap = static_cast<int>(pdu.sap_word & 0xFF);
    const int sap = receiving_sap(pdu, subnetwork_sap);
    const std::int32_t data_length = pdu.data ? pdu.data->length : 0;
    if (pdu.header.type == PduType::dt) {
        count(pdu.sap_word, Counter::pdus_received);
        count(pdu.sap_word, Counter::octets_received, static_cast<std::uint32_t>(data_length));
    }
    if (pdu.header.type == PduType::er) count(pdu.sap_word, Counter::error_reports_received);
    const EchoErrorFate about_echo =
        pdu.header.type == PduType::er && pdu.data
            ? take_echo_error(pdu, kesta::service::buffer_octets(*pdu.data, 2 * longest_header), subnetwork_sap)
            : EchoErrorFate::not_about_echo;
    if (about_echo == EchoErrorFate::taken) {
        osirelb(pdu.header_chain);
        osirelb(pdu.data);
        return;
    }
    if (sap >= 0) {
        if (pdu.header.type == PduType::er)
            take_error_report(pdu, sap);
        else
            take_local(pdu, sap);
        return;
    }
    // A PDU that came to a group address is never forwarded (ISO 8473 clause 6.4).
    if (pdu.cast != 0) {
        discard(pdu);
        return;
    }
    if (auto verdict = forward(pdu, about_echo)) {
        // An error report that cannot go on is dropped as one forwarded, and never reported on.
        if (pdu.header.type == PduType::er) {
            if (verdict->counted != Refusal::none) count(pdu.sap_word, counter_of(verdict->counted));
            osirelb(pdu.header_chain);
            osirelb(pdu.data);
            return;
        }
        // An echo that cannot be relayed is the echo's own failure; only data counts as neither deliverable nor
        // forwardable.
        if (!is_echo(pdu.header)) count(pdu.sap_word, Counter::undeliverable);
        refuse_split(pdu, *verdict);
    }
}

/// Inactive-subset data goes, without its octet, to the first network SAP below the subnetwork SAP.
void take_inactive(BufferChain pdu, const Indication& from) {
    const SapEntry* subnetwork = sap_at(static_cast<int>(from.sap_word & 0xFF));
    count(from.sap_word, Counter::pdus_received);
    count(from.sap_word, Counter::octets_received, static_cast<std::uint32_t>(pdu->length - 1));
    const std::uint8_t subset =
        routing().subset_of != nullptr ? routing().subset_of(from.sap_word) : network::subset::full;
    const int child = subnetwork != nullptr ? subnetwork->first_child : -1;
    if (child < 0 || subset == network::subset::full_no_inactive) {
        count(from.sap_word, Counter::undeliverable);
        discard(std::move(pdu));
        return;
    }
    osiremb(pdu, 1);
    deliver_locally(child, from.sap_word, from.snpa.view(), own_address(child), std::move(pdu), from.option & 0x7F);
}

void decode(BufferChain pdu, const Indication& from) {
    std::array<std::uint8_t, longest_header> room;
    const OctetSpan head = kesta::service::leading_octets(*pdu, room);
    const auto length = static_cast<std::size_t>(pdu->length);
    const HeaderDecoding decoding = decode_header(head, length);
    if (const auto* verdict = std::get_if<Verdict>(&decoding)) {
        refuse_whole(std::move(pdu), *verdict, from, head);
        return;
    }
    ReceivedPdu received{std::get<ClnpHeader>(decoding), {}, {}, from.sap_word, from.snpa, from.cast};
    if (osifrgb(received.header_chain, received.data, pdu, received.header.header_length) != BufferStatus::done) {
        osirelb(pdu);
        return;
    }
    dispatch(received);
}

/// `ip_dec` and the dispatch of its result: one PDU from a subnetwork.
void take_pdu(BufferChain pdu, const Indication& from) {
    BufferChain rest{std::exchange(pdu->next, nullptr)};
    osirelb(rest);
    if (pdu->length < 2) {
        discard(std::move(pdu));
        return;
    }
    std::array<std::uint8_t, 1> first;
    switch (kesta::service::leading_octets(*pdu, first).front()) {
    case nlpid::inactive_subset: take_inactive(std::move(pdu), from); return;
    case nlpid::esis:
        if (routing().esis_received != nullptr)
            routing().esis_received(std::move(pdu), from.sap_word, from.snpa.view(), from.cast);
        else
            osirelb(pdu);
        return;
    case nlpid::clnp: decode(std::move(pdu), from); return;
    default: break;
    }
    count(from.sap_word, Counter::header_errors);
    discard(std::move(pdu));
}

/// An SN- indication on an X.25 subnetwork SAP belongs to the circuits' carrier.
void take_circuit_indication() {
    if (circuit_carrier.from_below != nullptr) {
        circuit_carrier.from_below();
        return;
    }
    osirelb(GIP->chain1);
    osirelb(GIP->chain2);
}

/// One interaction from below: an N-UNITDATA indication, or an SN- indication of a circuit.
void receive() {
    if (const SapEntry* arrival = sap_at(GSAP);
        arrival != nullptr && arrival->service == kernel::service::x25_subnetwork) {
        take_circuit_indication();
        return;
    }
    intcb& interaction = *GIP;
    BufferChain pdu = std::move(interaction.chain1);
    osirelb(interaction.chain2);
    if (interaction.code_word() != clns::unitdata_indication || !pdu) {
        osirelb(pdu);
        return;
    }
    const auto parameters = kesta::service::parameters_of<kesta::service::NetworkUnitdata>(interaction);
    Indication from{
        parameters.local_sap.value(), {}, static_cast<std::uint8_t>(parameters.option & 0xC0), parameters.option};
    (void)from.snpa.assign(parameters.remote.view().first(std::min<std::size_t>(parameters.remote.size(), 20)));
    const SapEntry* sap = sap_at(static_cast<int>(from.sap_word & 0xFF));
    if (sap == nullptr) {
        osirelb(pdu);
        return;
    }
    if (sap->service == kernel::service::connectionless_network) {
        seam::deliver_nsdu({from.sap_word, from.snpa.view(), {}, parameters.option, 0, std::move(pdu)});
        return;
    }
    take_pdu(std::move(pdu), from);
}

void boot() {
    clear_reassembly();
    routing().boot();
}

void start() {
    reset_sending();
    start_timer();
    routing().start(*GLP);
    register_ping();
}

}  // namespace

void attach_clnp(ClnpSettings settings) {
    use_short_term_echo(settings.short_term_echo);
    seam::attach_network_layer({send_nsdus, receive, boot, start});
}

void attach_circuits(const CircuitCarrier& carrier) {
    circuit_carrier = carrier;
}

const CircuitCarrier& carrier() {
    return circuit_carrier;
}

void receive_from_circuit(BufferChain pdu, std::uint32_t sap_word, OctetSpan snpa) {
    if (!pdu) return;
    Indication from{sap_word, {}, 0, 0};
    if (!from.snpa.assign(snpa)) {
        osirelb(pdu);
        return;
    }
    take_pdu(std::move(pdu), from);
}

}  // namespace kesta::network::clnp
