// The X.25 facilities (ITU-T X.25 clause 7 and annex G) as the facility field of the SN-CONNECT primitives carries
// them: one length octet, then each facility as a code octet and its parameter, coded as in a call packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kesta::service::x25_facility {

/// The marker (clause 7.1): with the parameter `dte_marker` the CCITT-specified DTE facilities follow.
inline constexpr std::uint8_t marker = 0x00;
inline constexpr std::uint8_t dte_marker = 0x0F;
/// The code that extends the code space; nothing of it is read here.
inline constexpr std::uint8_t extended = 0xFF;

inline constexpr std::uint8_t reverse_charging = 0x01;  ///< And fast select: the bits below.
inline constexpr std::uint8_t throughput = 0x02;
inline constexpr std::uint8_t closed_group = 0x03;
inline constexpr std::uint8_t charging_information = 0x04;
inline constexpr std::uint8_t called_modified = 0x08;
inline constexpr std::uint8_t closed_group_outgoing = 0x09;
inline constexpr std::uint8_t bilateral_group = 0x41;
inline constexpr std::uint8_t packet_size = 0x42;
inline constexpr std::uint8_t window_size = 0x43;
inline constexpr std::uint8_t rpoa_basic = 0x44;
inline constexpr std::uint8_t closed_group_extended = 0x47;
inline constexpr std::uint8_t closed_group_outgoing_extended = 0x48;
inline constexpr std::uint8_t transit_delay = 0x49;
inline constexpr std::uint8_t call_duration = 0xC1;
inline constexpr std::uint8_t segment_count = 0xC2;
inline constexpr std::uint8_t redirection = 0xC3;
inline constexpr std::uint8_t rpoa_extended = 0xC4;
inline constexpr std::uint8_t monetary_unit = 0xC5;
inline constexpr std::uint8_t network_user = 0xC6;

/// CCITT-specified DTE facilities (annex G), after the marker.
inline constexpr std::uint8_t minimum_throughput = 0x0A;
inline constexpr std::uint8_t expedited = 0x0B;
inline constexpr std::uint8_t called_extension = 0xC9;
inline constexpr std::uint8_t end_to_end_delay = 0xCA;
inline constexpr std::uint8_t calling_extension = 0xCB;
inline constexpr std::uint8_t priority = 0xD2;
inline constexpr std::uint8_t protection = 0xD3;

/// The parameter of `reverse_charging`.
inline constexpr std::uint8_t reverse_charging_bit = 0x01;
inline constexpr std::uint8_t restricted_response_bit = 0x40;
inline constexpr std::uint8_t fast_select_bit = 0x80;

/// How many parameter octets follow a code, which its top two bits tell (clause 7.1); none for the variable class,
/// whose parameter has a length octet of its own.
constexpr std::optional<std::size_t> fixed_parameter_length(std::uint8_t code) {
    switch (code >> 6) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return std::nullopt;
    }
}

}  // namespace kesta::service::x25_facility
