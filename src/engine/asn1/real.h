// REAL values (X.690 clause 8.5) as the ASN.1 engine carries them: IEEE 754 binary64 doubles on our side, the binary
// form with base 2 and scale factor 0, or a special value, on the wire.
//
// The encoder splits a double into a mantissa N and an exponent E with value (-1)^sign x N x 2^E, dropping only
// whole zero octets at the low end of N (N is not made odd). The decoder assembles a double from the parts it has
// read off the wire: the sign, the mantissa octets and the biased binary exponent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/octets.h"

namespace kesta::asn1 {

/// The mantissa of a double, least significant octet first: the six low fraction octets, then 0x10 with the top four
/// fraction bits (the implied leading 1). A subnormal double has no implied 1.
using RealMantissa = std::array<std::uint8_t, 7>;

/// What `get_exponent` finds in the exponent field besides an ordinary number.
enum class RealSpecial : std::uint8_t { none = 0, plus_infinity = 1, minus_infinity = 2, not_a_number = 3 };

/// The first contents octet of the special values (X.690 clause 8.5.9).
namespace special_real {
inline constexpr std::uint8_t plus_infinity = 0x40;
inline constexpr std::uint8_t minus_infinity = 0x41;
inline constexpr std::uint8_t not_a_number = 0x42;
inline constexpr std::uint8_t minus_zero = 0x43;
}  // namespace special_real

/// Fills the mantissa from `value`; `negative` is its sign bit.
void get_mantissa(double value, RealMantissa& mantissa, bool& negative);

/// Infinities and NaN are special; otherwise `exponent` is that of the mantissa once its zero low octets are gone.
RealSpecial get_exponent(double value, int& exponent, const RealMantissa& mantissa);

/// The contents octets of a REAL in wire order: empty for zero, one octet for a special value, else the binary form.
struct RealContents {
    std::array<std::uint8_t, 10> octets{};
    std::size_t size = 0;

    OctetSpan view() const { return {octets.data(), size}; }
};
RealContents real_contents(double value);

/// The value of a one-octet special REAL; nothing for an octet that the standard does not define.
std::optional<double> put_infinity(std::uint8_t first);

/// Sets the sign bit and the 52 fraction bits of `bits` from the significant mantissa octets (the first one non-zero),
/// the bits after the leading 1 going into the fraction. False when more than 52 bits follow the leading 1.
bool put_mantissa(OctetSpan octets, bool negative, std::uint64_t& bits);

/// Puts the biased exponent into `bits`, whose fraction `put_mantissa` has set. A biased exponent of 0 or below gives
/// the subnormal double of the same value; false when the value lies outside what a double holds exactly.
bool put_exponent(std::int64_t biased, std::uint64_t& bits);

}  // namespace kesta::asn1
