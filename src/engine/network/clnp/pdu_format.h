// The ISO 8473 PDU as this system sends and receives it (full protocol, clause 7): the fixed part, the address
// part, the segmentation part and the options, and the reasons for discard of clause 7.9.5.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesta::network::clnp {

/// Network layer protocol identifiers (ISO/TR 9577).
namespace nlpid {
inline constexpr std::uint8_t inactive_subset = 0x00;  ///< A one-octet header, then the data.
inline constexpr std::uint8_t clnp = 0x81;
inline constexpr std::uint8_t esis = 0x82;  ///< ISO 9542.
}  // namespace nlpid

inline constexpr std::uint8_t protocol_version = 1;

/// Octet positions in the fixed part.
namespace octet {
inline constexpr std::size_t length_indicator = 1;
inline constexpr std::size_t version = 2;
inline constexpr std::size_t lifetime = 3;
inline constexpr std::size_t flags_and_type = 4;
inline constexpr std::size_t segment_length = 5;
inline constexpr std::size_t checksum = 7;
inline constexpr std::size_t destination_length = 9;
}  // namespace octet
inline constexpr std::size_t fixed_part_size = 9;
/// The shortest PDU that can be a CLNP PDU at all: the fixed part and two empty addresses.
inline constexpr std::size_t shortest_pdu = 11;
/// The segmentation part: data unit identifier, segment offset, total length.
inline constexpr std::size_t segmentation_part_size = 6;
/// The longest NSAP this system accepts in a received PDU.
inline constexpr std::size_t longest_nsap = 28;
/// A length indicator of 255 is reserved (clause 7.2.2).
inline constexpr std::uint8_t reserved_length_indicator = 255;

/// The flags of octet 4 and its type field (clause 7.2.5, 7.2.6).
namespace flag {
inline constexpr std::uint8_t segmentation_permitted = 0x80;
inline constexpr std::uint8_t more_segments = 0x40;
inline constexpr std::uint8_t error_report = 0x20;
inline constexpr std::uint8_t type_mask = 0x1F;
}  // namespace flag

enum class PduType : std::uint8_t { er = 0x01, dt = 0x1C, echo_request = 0x1E, echo_reply = 0x1F };

/// Option codes (clause 7.5).
namespace option {
inline constexpr std::uint8_t reason_for_discard = 0xC1;
inline constexpr std::uint8_t padding = 0xC3;
inline constexpr std::uint8_t security = 0xC5;
inline constexpr std::uint8_t source_routing = 0xC8;
inline constexpr std::uint8_t recording_of_route = 0xCB;
inline constexpr std::uint8_t qos_maintenance = 0xCC;
inline constexpr std::uint8_t priority = 0xCD;
}  // namespace option

/// Reasons for discard (clause 7.9.5) that this system gives.
enum class Reason : std::uint8_t {
    not_specified = 0x00,
    incorrect_checksum = 0x02,
    congestion = 0x03,
    header_syntax = 0x04,
    segmentation_not_permitted = 0x05,
    duplicate_option = 0x07,
    destination_unreachable = 0x80,
    destination_unknown = 0x81,
    lifetime_expired_in_transit = 0xA0,
    lifetime_expired_in_reassembly = 0xA1,
    unsupported_version = 0xB1,
    reassembly_interference = 0xC0,
};

}  // namespace kesta::network::clnp
