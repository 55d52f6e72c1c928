#include "engine/asn1/real.h"

#include <bit>
#include <cmath>

namespace kesta::asn1 {
namespace {

constexpr int fraction_bits = 52;
constexpr std::uint64_t fraction_mask = (std::uint64_t{1} << fraction_bits) - 1;
constexpr std::uint64_t implied_one = std::uint64_t{1} << fraction_bits;
constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr int exponent_all_ones = 2047;
/// Biased exponent minus this is the exponent of the 53-bit significand taken as an integer.
constexpr int integer_bias = 1075;

constexpr std::uint8_t binary_form = 0x80;
constexpr std::uint8_t negative_sign = 0x40;
constexpr std::uint8_t longer_exponent = 0x03;

int biased_exponent_of(std::uint64_t bits) {
    return static_cast<int>(bits >> fraction_bits & 0x7FF);
}

int zero_low_octets(const RealMantissa& mantissa) {
    int count = 0;
    while (count < static_cast<int>(mantissa.size()) && mantissa[count] == 0) ++count;
    return count;
}

/// The octets of the shortest two's complement form of `value`, most significant first.
std::size_t write_exponent(int value, std::uint8_t* out) {
    std::array<std::uint8_t, 4> octets{};
    std::size_t count = 0;
    for (;;) {
        octets[count++] = static_cast<std::uint8_t>(value & 0xFF);
        int rest = value >> 8;
        bool sign_shown = ((octets[count - 1] & 0x80) != 0) == (value < 0);
        if ((rest == 0 || rest == -1) && sign_shown) break;
        value = rest;
    }
    for (std::size_t i = 0; i < count; ++i) out[i] = octets[count - 1 - i];
    return count;
}

}  // namespace

void get_mantissa(double value, RealMantissa& mantissa, bool& negative) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    negative = (bits & sign_bit) != 0;
    std::uint64_t significand = bits & fraction_mask;
    if (biased_exponent_of(bits) != 0) significand |= implied_one;
    for (auto& octet : mantissa) {
        octet = static_cast<std::uint8_t>(significand & 0xFF);
        significand >>= 8;
    }
}

RealSpecial get_exponent(double value, int& exponent, const RealMantissa& mantissa) {
    auto bits = std::bit_cast<std::uint64_t>(value);
    int biased = biased_exponent_of(bits);
    if (biased == exponent_all_ones) {
        if ((bits & fraction_mask) != 0) return RealSpecial::not_a_number;
        return (bits & sign_bit) != 0 ? RealSpecial::minus_infinity : RealSpecial::plus_infinity;
    }
    // A subnormal has the exponent of the smallest normal one, without the implied 1.
    exponent = std::max(biased, 1) - integer_bias + 8 * zero_low_octets(mantissa);
    return RealSpecial::none;
}

RealContents real_contents(double value) {
    RealContents contents;
    if (value == 0) return contents;
    RealMantissa mantissa;
    bool negative = false;
    int exponent = 0;
    get_mantissa(value, mantissa, negative);
    switch (get_exponent(value, exponent, mantissa)) {
    case RealSpecial::plus_infinity: contents.octets[contents.size++] = special_real::plus_infinity; return contents;
    case RealSpecial::minus_infinity: contents.octets[contents.size++] = special_real::minus_infinity; return contents;
    case RealSpecial::not_a_number: contents.octets[contents.size++] = special_real::not_a_number; return contents;
    case RealSpecial::none: break;
    }
    std::array<std::uint8_t, 4> exponent_octets{};
    std::size_t exponent_size = write_exponent(exponent, exponent_octets.data());
    // A double's exponent takes at most two octets, so the format is one of the short ones.
    contents.octets[contents.size++] = static_cast<std::uint8_t>(binary_form | (negative ? negative_sign : 0) |
                                                                 ((exponent_size - 1) & longer_exponent));
    for (std::size_t i = 0; i < exponent_size; ++i) contents.octets[contents.size++] = exponent_octets[i];
    int top = static_cast<int>(mantissa.size()) - 1;
    while (top > 0 && mantissa[top] == 0) --top;  // a subnormal's high octets are zero
    for (int i = top; i >= zero_low_octets(mantissa); --i) contents.octets[contents.size++] = mantissa[i];
    return contents;
}

std::optional<double> put_infinity(std::uint8_t first) {
    switch (first) {
    case special_real::plus_infinity: return std::numeric_limits<double>::infinity();
    case special_real::minus_infinity: return -std::numeric_limits<double>::infinity();
    case special_real::not_a_number: return std::numeric_limits<double>::quiet_NaN();
    case special_real::minus_zero: return -0.0;
    default: return std::nullopt;
    }
}

bool put_mantissa(OctetSpan octets, bool negative, std::uint64_t& bits) {
    bits = negative ? sign_bit : 0;
    if (octets.empty() || octets[0] == 0) return false;
    int leading = std::countl_zero(octets[0]);  // zero bits above the leading 1 in the first octet
    auto following = static_cast<int>(8 * octets.size()) - leading - 1;
    if (following > fraction_bits) return false;
    std::uint64_t significand = 0;
    for (auto octet : octets) significand = significand << 8 | octet;
    bits |= (significand << (fraction_bits - following)) & fraction_mask;
    return true;
}

bool put_exponent(std::int64_t biased, std::uint64_t& bits) {
    if (biased >= exponent_all_ones) return false;
    if (biased >= 1) {
        bits |= static_cast<std::uint64_t>(biased) << fraction_bits;
        return true;
    }
    // Below the normal range the significand, implied 1 included, moves right; it must lose no set bit.
    std::int64_t shift = 1 - biased;
    if (shift > fraction_bits) return false;
    std::uint64_t significand = (bits & fraction_mask) | implied_one;
    if ((significand & ((std::uint64_t{1} << shift) - 1)) != 0) return false;
    bits = (bits & sign_bit) | significand >> shift;
    return true;
}

}  // namespace kesta::asn1
