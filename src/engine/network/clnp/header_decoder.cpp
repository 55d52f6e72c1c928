#include "engine/network/clnp/header_decoder.h"

#include <bitset>

#include "base/octet_reader.h"
#include "engine/network/clnp/checksum.h"

namespace kesta::network::clnp {
namespace {

/// The lifetime that one hop takes off, in units of 500 ms (`ip_lf`).
constexpr std::uint8_t hop_lifetime = 1;

Verdict discard(Refusal counted = Refusal::header_error) {
    return {Action::discard, Reason::not_specified, counted};
}

/// A report when the PDU allows one, else a discard that keeps the reason.
Verdict refuse(const ClnpHeader& header, Reason reason, Refusal counted = Refusal::header_error) {
    return {header.reports_allowed ? Action::report : Action::discard, reason, counted, header.priority.value_or(0)};
}

bool asks_for_reports(std::uint8_t flags_and_type) {
    // An ER (type 1) and an echo reply (type 0x1F) have the low type bit set: no report is ever made of them.
    return (flags_and_type & flag::error_report) != 0 && (flags_and_type & 0x01) == 0;
}

/// The big-endian number of two octets at `at`, which the caller has found within `octets`.
std::uint16_t u16_at(OctetSpan octets, std::size_t at) {
    return static_cast<std::uint16_t>(octets[at] << 8 | octets[at + 1]);
}

/// Reads the address whose length octet is at `at` into `nsap` and moves `at` past it; false when it runs past the
/// header or is longer than this system takes.
bool read_address(OctetSpan header, std::size_t& at, Nsap& nsap) {
    if (at >= header.size()) return false;
    const std::size_t length = header[at];
    if (length >= header.size() - at || !nsap.assign(header.subspan(at + 1, length))) return false;
    at += 1 + length;
    return true;
}

/// The options part (clause 7.5): each code at most once, the lengths those codes have, no octet left over.
std::optional<Verdict> read_options(OctetSpan options, ClnpHeader& header) {
    std::bitset<256> seen;
    OctetReader in{options};
    while (!in.empty()) {
        if (in.remaining() < 3) return refuse(header, Reason::header_syntax);
        const std::uint8_t code = *in.u8();
        const std::uint8_t length = *in.u8();
        auto value = in.take(length);
        if (!value || length == 0) return refuse(header, Reason::header_syntax);
        if (seen.test(code)) return refuse(header, Reason::duplicate_option);
        seen.set(code);
        switch (code) {
        case option::reason_for_discard:
            if (length != 2) return refuse(header, Reason::header_syntax);
            header.discard_reason = std::array<std::uint8_t, 2>{(*value)[0], (*value)[1]};
            break;
        case option::priority:
            if (length != 1) return refuse(header, Reason::header_syntax);
            header.priority = static_cast<std::uint8_t>((*value)[0] & 0x7F);
            break;
        case option::security: return discard(Refusal::unsupported);
        case option::padding:
        case option::source_routing:
        case option::recording_of_route:
        case option::qos_maintenance: break;
        default: return refuse(header, Reason::header_syntax);
        }
    }
    return std::nullopt;
}

bool known_type(std::uint8_t type) {
    switch (static_cast<PduType>(type)) {
    case PduType::dt:
    case PduType::er:
    case PduType::echo_request:
    case PduType::echo_reply: return true;
    }
    return false;
}

}  // namespace

HeaderDecoding decode_header(OctetSpan octets, std::size_t pdu_length) {
    if (octets.empty() || octets[0] != nlpid::clnp || pdu_length < shortest_pdu || octets.size() < shortest_pdu)
        return discard();
    const std::uint8_t length_indicator = octets[octet::length_indicator];
    // A header that is no longer than the fixed part, or not shorter than the PDU, goes no further: it is not even
    // read, and so no report can name its source.
    if (length_indicator == reserved_length_indicator || length_indicator <= fixed_part_size ||
        length_indicator >= pdu_length || length_indicator > octets.size())
        return discard();

    // Every PDU that arrives passes here, so its fields are read where they lie; the fixed part is within the
    // header, which is longer than it.
    const OctetSpan fixed_and_rest = octets.first(length_indicator);
    const std::uint8_t version = fixed_and_rest[octet::version];
    const std::uint8_t lifetime = fixed_and_rest[octet::lifetime];
    const std::uint8_t flags_and_type = fixed_and_rest[octet::flags_and_type];
    const std::uint16_t segment_length = u16_at(fixed_and_rest, octet::segment_length);
    const std::uint16_t checksum = u16_at(fixed_and_rest, octet::checksum);

    ClnpHeader header;
    header.header_length = length_indicator;
    header.flags = flags_and_type & ~flag::type_mask;
    header.segment_length = segment_length;
    std::size_t at = octet::destination_length;
    if (!read_address(fixed_and_rest, at, header.destination) || at == fixed_and_rest.size()) return discard();
    if (!read_address(fixed_and_rest, at, header.source)) return discard();
    header.reports_allowed = asks_for_reports(flags_and_type);

    header.segmented = (flags_and_type & flag::segmentation_permitted) != 0;
    if (header.segmented) {
        if (fixed_and_rest.size() - at < segmentation_part_size) return discard();
        header.data_unit_identifier = u16_at(fixed_and_rest, at);
        header.segment_offset = u16_at(fixed_and_rest, at + 2);
        header.total_length = u16_at(fixed_and_rest, at + 4);
        header.last = (flags_and_type & flag::more_segments) == 0;
        at += segmentation_part_size;
    } else {
        header.total_length = segment_length;
    }

    if (version != protocol_version) return refuse(header, Reason::unsupported_version, Refusal::unsupported);
    if (auto refused = read_options(fixed_and_rest.subspan(at), header)) return *refused;
    if (lifetime <= hop_lifetime) return refuse(header, Reason::lifetime_expired_in_transit, Refusal::lifetime);
    header.lifetime = static_cast<std::uint8_t>(lifetime - hop_lifetime);
    if (checksum != 0 && !checksum_verifies(fixed_and_rest)) return refuse(header, Reason::incorrect_checksum);
    if (segment_length != pdu_length || segment_length > header.total_length)
        return refuse(header, Reason::header_syntax);
    if (!known_type(flags_and_type & flag::type_mask)) return refuse(header, Reason::header_syntax);
    header.type = static_cast<PduType>(flags_and_type & flag::type_mask);
    return header;
}

std::optional<OctetSpan> returned_header(OctetSpan data) {
    if (data.size() < 2) return std::nullopt;
    const std::uint8_t length_indicator = data[octet::length_indicator];
    if (length_indicator <= data.size() && length_indicator >= 2) return data.first(length_indicator);
    return data.first(2);
}

}  // namespace kesta::network::clnp
