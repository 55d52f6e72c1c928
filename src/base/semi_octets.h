// Strings of semi-octets (four-bit halves, such as the decimal digits of an X.121 number or of an NSAP's IDI,
// ISO 8348 annex A): semi-octet 0 is the high half of the first octet, semi-octet 1 its low half, and so on. A
// counted digit string carries its number of digits as semi-octet 0, the digits behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/octets.h"

namespace kesta {

/// The value of the low half of an octet.
inline constexpr std::uint8_t low_semi_octet = 0x0F;
/// The value of the high half of an octet.
inline constexpr std::uint8_t high_semi_octet = 0xF0;
/// The filler of a digit string that ends in the high half of its last octet (ISO 8348 annex A).
inline constexpr std::uint8_t filler_semi_octet = 0xF;

constexpr std::uint8_t high_half(std::uint8_t octet) {
    return static_cast<std::uint8_t>(octet >> 4);
}

constexpr std::uint8_t low_half(std::uint8_t octet) {
    return octet & low_semi_octet;
}

/// Semi-octet `index` of `octets`; the caller sees that it lies inside them.
constexpr std::uint8_t semi_octet(OctetSpan octets, std::size_t index) {
    const std::uint8_t octet = octets[index / 2];
    return index % 2 == 0 ? high_half(octet) : low_half(octet);
}

/// Sets semi-octet `index` of `octets` to the low half of `value`, leaving the other half as it was.
constexpr void set_semi_octet(MutableOctetSpan octets, std::size_t index, std::uint8_t value) {
    std::uint8_t& octet = octets[index / 2];
    value &= low_semi_octet;
    octet = index % 2 == 0 ? static_cast<std::uint8_t>((octet & low_semi_octet) | value << 4)
                           : static_cast<std::uint8_t>((octet & high_semi_octet) | value);
}

/// The number of semi-octets in `octets`.
constexpr std::size_t semi_octet_count(OctetSpan octets) {
    return octets.size() * 2;
}

/// Semi-octets `first` to `first + count` of `octets`, one to an element; empty when they do not all lie inside.
std::optional<Octets> semi_octets(OctetSpan octets, std::size_t first, std::size_t count);

/// Puts `values` (their low halves) behind `to`, two to an octet; an odd number leaves `filler` in the last low half.
void append_semi_octets(Octets& to, std::span<const std::uint8_t> values, std::uint8_t filler);

/// The octets of `values` packed two to an octet, an odd number ending in `filler`.
Octets packed_semi_octets(std::span<const std::uint8_t> values, std::uint8_t filler);

/// The octets a counted digit string of `count` digits takes: the count and the digits, and a padding half when
/// they are an even number.
constexpr std::size_t counted_digits_size(std::size_t count) {
    return count / 2 + 1;
}

/// A counted digit string of `digits` (at most 15), padded with 0.
Octets counted_digits(std::span<const std::uint8_t> digits);

/// The digits of the counted digit string at the front of `octets`; empty when they are too few for its count.
std::optional<Octets> digits_of_counted(OctetSpan octets);

}  // namespace kesta
