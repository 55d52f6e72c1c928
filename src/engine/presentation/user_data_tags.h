// The identifier and length octets of presentation user data as it travels in the session user data (ISO 8823
// clause 8.4.2, User-data and PDV-list; X.690 clauses 8.1.2 and 8.1.3), which the data encoder writes and the data
// decoder reads themselves.
#pragma once

#include <cstdint>

namespace kesta::presentation::ber {

namespace tag {
inline constexpr std::uint8_t end_of_contents = 0x00;
inline constexpr std::uint8_t integer = 0x02;
inline constexpr std::uint8_t bit_string = 0x03;
inline constexpr std::uint8_t octet_string = 0x04;
inline constexpr std::uint8_t object_identifier = 0x06;
inline constexpr std::uint8_t sequence = 0x30;
inline constexpr std::uint8_t fully_encoded_data = 0x61;  ///< [APPLICATION 1] IMPLICIT SEQUENCE OF PDV-list
inline constexpr std::uint8_t single_asn1_type = 0xA0;    ///< [0] ABSTRACT-SYNTAX.&Type
inline constexpr std::uint8_t octet_aligned = 0x81;       ///< [1] IMPLICIT OCTET STRING, primitive
inline constexpr std::uint8_t arbitrary = 0x82;           ///< [2] IMPLICIT BIT STRING, primitive
inline constexpr std::uint8_t constructed = 0x20;
inline constexpr std::uint8_t number_mask = 0x1F;  ///< All ones: the tag number follows in further octets.
inline constexpr std::uint8_t more_number = 0x80;
}  // namespace tag

inline constexpr std::uint8_t indefinite_length = 0x80;
inline constexpr std::uint8_t long_length_count = 0x7F;  ///< Of the first length octet of the long form.
/// A BIT STRING segment begins with its count of unused bits, at most 7 (X.690 clause 8.6.2.2).
inline constexpr std::uint8_t most_unused_bits = 7;

}  // namespace kesta::presentation::ber
