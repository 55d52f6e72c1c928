// Forwarding as an intermediate system (ISO 8473 clauses 6.4 to 6.8) and the error reports of clause 6.10. Routes
// for both are resolved in relay mode, which knows no default route.
#include "engine/kernel/engine.h"
#include "engine/network/clnp/checksum.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/service/buffer_octets.h"

namespace kesta::network::clnp {
namespace {

using namespace kernel;

constexpr std::uint8_t reason_option_length = 2;

/// The header as received, in a work copy whose segmentation part (if any) can be rewritten.
HeaderImage image_of(const ReceivedPdu& pdu) {
    HeaderImage header;
    const Octets octets = kesta::service::buffer_octets(*pdu.header_chain, header.octets.size());
    header.put(octets);
    if (pdu.header.segmented)
        header.segmentation_at =
            octet::destination_length + 2 + pdu.header.destination.size() + pdu.header.source.size();
    return header;
}

std::optional<Verdict> unreachable(const ReceivedPdu& pdu, std::uint8_t reason) {
    return Verdict{pdu.header.reports_allowed ? Action::report : Action::discard, static_cast<Reason>(reason),
                   Refusal::none};
}

}  // namespace

std::optional<Verdict> forward(ReceivedPdu& pdu, EchoErrorFate about) {
    // An echo, and an error report about one, is relayed without redirecting its sender.
    const bool echo = is_echo(pdu.header) || about != EchoErrorFate::not_about_echo;
    const bool short_term = is_short_term_echo(pdu.header) || about == EchoErrorFate::relay_short_term;
    const Route route = echo ? route_echo({pdu.sap_word, pdu.header.destination.view(), true}, short_term)
                             : routing().resolve({pdu.sap_word, pdu.header.destination.view(), true, nullptr,
                                                  pdu.header.source.view(), pdu.snpa.view()});
    if (route.outcome != Route::Outcome::subnetwork)
        return unreachable(pdu, route.outcome == Route::Outcome::none ? route.reason : 0x80);
    const NextHop& hop = route.hop;
    HeaderImage header = image_of(pdu);
    const bool checksum = header.octets[octet::checksum] != 0 || header.octets[octet::checksum + 1] != 0;
    header.octets[octet::lifetime] = pdu.header.lifetime;
    const std::int32_t data_length = pdu.data ? pdu.data->length : 0;
    const std::uint32_t length = header.length + static_cast<std::uint32_t>(data_length);
    // A PDU that may not be segmented and does not fit goes no further (ISO 8473 clause 6.8).
    if (pdu.header.type != PduType::er && length > hop.largest_pdu && !pdu.header.segmented)
        return unreachable(pdu, static_cast<std::uint8_t>(Reason::segmentation_not_permitted));
    // A forwarded error report counts among neither the PDUs nor the octets sent.
    const bool report = pdu.header.type == PduType::er;
    if (!report) count(hop.sap_word, Counter::octets_sent, static_cast<std::uint32_t>(data_length));
    osirelb(pdu.header_chain);
    Emission out{hop, pdu.header.priority.value_or(0),
                 report ? Emission::Counting::uncounted : Emission::Counting::counted};
    const std::uint8_t type_octet = header.octets[octet::flags_and_type];
    if (report && length > hop.largest_pdu) {
        // An error report is cut, never segmented.
        if (hop.largest_pdu <= header.length ||
            osistlb(pdu.data, static_cast<std::int32_t>(hop.largest_pdu - header.length)) != BufferStatus::done) {
            osirelb(pdu.data);
            return std::nullopt;
        }
    } else if (length > hop.largest_pdu) {
        (void)send_segments(std::move(pdu.data), header,
                            {hop.largest_pdu, checksum, pdu.header.segment_offset, type_octet}, out);
        return std::nullopt;
    }
    const auto segment_length = static_cast<std::uint32_t>(header.length + (pdu.data ? pdu.data->length : 0));
    header.put16(octet::segment_length, segment_length);
    header.put16(octet::checksum, 0);
    if (checksum) write_checksum(header.view());
    BufferChain whole = std::move(pdu.data);
    put_in_front(whole, header.view());
    if (whole) out.add(std::move(whole), pdu_mark::first | pdu_mark::last);
    return std::nullopt;
}

void send_error_report(std::uint32_t sap_word, OctetSpan destination, BufferChain content, std::uint8_t priority,
                       Reason reason) {
    const Route route = routing().resolve({sap_word, destination, true, nullptr});
    const OctetSpan title = entity_title();
    if (route.outcome != Route::Outcome::subnetwork || destination.size() > longest_nsap) {
        osirelb(content);
        return;
    }
    HeaderImage header = build_header(
        {static_cast<std::uint8_t>(PduType::er), default_lifetime(), destination, title.subspan(1), false, priority});
    const std::array<std::uint8_t, 4> reason_option{option::reason_for_discard, reason_option_length,
                                                    static_cast<std::uint8_t>(reason), 0};
    header.put(reason_option);
    header.octets[octet::length_indicator] = static_cast<std::uint8_t>(header.length);
    const NextHop& hop = route.hop;
    if (content && header.length + static_cast<std::uint32_t>(content->length) > hop.largest_pdu) {
        if (hop.largest_pdu <= header.length ||
            osistlb(content, static_cast<std::int32_t>(hop.largest_pdu - header.length)) != BufferStatus::done) {
            osirelb(content);
            return;
        }
    }
    // Octets 7 and 8 stay zero: an error report goes without a header checksum, whatever the subnetwork's flags.
    header.put16(octet::segment_length, header.length + static_cast<std::uint32_t>(content ? content->length : 0));
    put_in_front(content, header.view());
    if (!content) return;
    Emission out{hop, priority, Emission::Counting::uncounted};
    out.add(std::move(content), pdu_mark::first | pdu_mark::last);
}

}  // namespace kesta::network::clnp
