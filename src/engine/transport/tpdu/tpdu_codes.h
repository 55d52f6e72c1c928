// The octets of ISO 8073 TPDUs (clause 13): type codes, parameter codes, the class and option octet as this system
// keeps it, and the TPDU size codes.
#pragma once

#include <array>
#include <cstdint>

namespace kesta::transport {

/// TPDU codes: the high nibble of the octet after LI (ISO 8073 clause 13.1, table 8).
namespace tpdu_code {
inline constexpr std::uint8_t cr = 0xE0;
inline constexpr std::uint8_t cc = 0xD0;
inline constexpr std::uint8_t dr = 0x80;
inline constexpr std::uint8_t dc = 0xC0;
inline constexpr std::uint8_t dt = 0xF0;
inline constexpr std::uint8_t ed = 0x10;
inline constexpr std::uint8_t ak = 0x60;
inline constexpr std::uint8_t ea = 0x20;
inline constexpr std::uint8_t rj = 0x50;
inline constexpr std::uint8_t er = 0x70;
inline constexpr std::uint8_t type_mask = 0xF0;
inline constexpr std::uint8_t credit_mask = 0x0F;
}  // namespace tpdu_code

/// Codes of the variable part (ISO 8073 clause 13.2.3).
namespace parameter {
inline constexpr std::uint8_t acknowledgement_time = 0x85;
inline constexpr std::uint8_t residual_error_rate = 0x86;
inline constexpr std::uint8_t priority = 0x87;
inline constexpr std::uint8_t transit_delay = 0x88;
inline constexpr std::uint8_t throughput = 0x89;
/// Reassignment time in CR and CC; subsequence number in an AK.
inline constexpr std::uint8_t reassignment_time = 0x8A;
inline constexpr std::uint8_t subsequence_number = 0x8A;
/// Reassignment time as some peers code it in CR and CC; the flow control confirmation of the alternative
/// numbering in an AK.
inline constexpr std::uint8_t reassignment_time_alternative = 0x8B;
inline constexpr std::uint8_t alternative_flow_control_confirmation = 0x8B;
inline constexpr std::uint8_t flow_control_confirmation = 0x8C;
inline constexpr std::uint8_t tpdu_size = 0xC0;
inline constexpr std::uint8_t calling_tsap = 0xC1;
inline constexpr std::uint8_t called_tsap = 0xC2;
/// The invalid TPDU parameter of an ER shares its code with the calling TSAP-ID.
inline constexpr std::uint8_t invalid_tpdu = 0xC1;
inline constexpr std::uint8_t checksum = 0xC3;
inline constexpr std::uint8_t version = 0xC4;
inline constexpr std::uint8_t protection = 0xC5;
inline constexpr std::uint8_t additional_options = 0xC6;
inline constexpr std::uint8_t alternative_classes = 0xC7;
inline constexpr std::uint8_t additional_information = 0xE0;
}  // namespace parameter

/// The class and option octet of a connection, as the coder takes it and the decoder gives it for CR and CC.
namespace class_option {
inline constexpr std::uint8_t expedited = 0x01;
inline constexpr std::uint8_t extended_formats = 0x02;
inline constexpr std::uint8_t checksum = 0x04;
inline constexpr std::uint8_t no_explicit_flow_control = 0x08;
inline constexpr std::uint8_t class_mask = 0x70;
inline constexpr std::uint8_t class2 = 0x20;
inline constexpr std::uint8_t class3 = 0x30;
/// Class 4 as the connection keeps it; a CR or CC carries 0x40.
inline constexpr std::uint8_t class4 = 0x60;
/// Class 4 with class 3 offered as alternative.
inline constexpr std::uint8_t class4_or_3 = 0x70;
inline constexpr std::uint8_t class0_alternative = 0x80;
/// Bit of the connection's option octet that the decoder reads as "class 4".
inline constexpr std::uint8_t class4_marker = 0x40;
}  // namespace class_option

/// Bits of the class and option octet of a CR or CC as it travels (ISO 8073 clause 13.3.3).
namespace wire_class_option {
inline constexpr std::uint8_t extended_formats = 0x02;
inline constexpr std::uint8_t no_explicit_flow_control = 0x01;
inline constexpr std::uint8_t reserved = 0x0C;
}  // namespace wire_class_option

/// Bits of the additional option selection parameter (ISO 8073 clause 13.3.4 k).
namespace additional_option {
inline constexpr std::uint8_t expedited = 0x01;
inline constexpr std::uint8_t no_checksum = 0x02;
}  // namespace additional_option

/// The end of TSDU mark of a DT and the mark every ED carries, in the octet before the number.
inline constexpr std::uint8_t end_of_tsdu = 0x80;
inline constexpr std::uint8_t normal_number_mask = 0x7F;
inline constexpr std::uint32_t extended_number_mask = 0x7FFFFFFF;
/// The EOT or ED mark of an extended number: its top bit.
inline constexpr std::uint32_t extended_mark = 0x80000000;

/// TPDU size codes (ISO 8073 clause 13.3.4 b): code c stands for 2 to the power c octets.
inline constexpr std::uint8_t smallest_size_code = 7;
inline constexpr std::uint8_t largest_size_code = 13;
/// The largest size code class 0 accepts (2048 octets).
inline constexpr std::uint8_t largest_class0_size_code = 11;
inline constexpr std::int32_t default_tpdu_size = 128;
inline constexpr std::int32_t largest_class0_tpdu_size = 2048;

/// Size codes by the size in units of 128 octets, for sizes up to 2048; a size between two powers of two gets the
/// code of the smaller one.
inline constexpr std::array<std::uint8_t, 17> size_codes{0, 7, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 10, 10, 10, 10, 11};

/// The size code of a TPDU size of at least 128 octets; sizes above 8192 get 13.
constexpr std::uint8_t size_code(std::int32_t size) {
    std::int32_t units = size / 128;
    if (units > 64) units = 64;
    if (units < 1) units = 1;
    return units > 16 ? static_cast<std::uint8_t>(size_codes[static_cast<std::size_t>(units / 16)] + 4)
                      : size_codes[static_cast<std::size_t>(units)];
}

/// The size in octets of a size code from `smallest_size_code` to `largest_size_code`.
constexpr std::int32_t size_of_code(std::uint8_t code) {
    return std::int32_t{1} << code;
}

/// Most user data a CR or CC carries (ISO 8073 clause 13.3.5), and a DR (clause 13.5.5).
inline constexpr std::int32_t connect_data_limit = 32;
inline constexpr std::int32_t disconnect_data_limit = 64;
/// Most user data an ED carries (ISO 8073 clause 13.9.5).
inline constexpr std::int32_t expedited_data_limit = 16;
/// The longest TSAP-ID a CR or CC may carry.
inline constexpr std::uint8_t tsap_id_limit = 32;
/// The largest LI accepted (ISO 8073 clause 13.2.1 allows 254; no TPDU of any class needs more than this).
inline constexpr std::uint8_t largest_li = 120;

}  // namespace kesta::transport
