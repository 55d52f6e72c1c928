#include "engine/asn1/real.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "support/octets.h"

namespace kesta::asn1 {
namespace {

using test::hex;
using test::shown;

struct RealCase {
    double value;
    const char* contents;
};

TEST(RealValues, CodeAsTheBinaryFormWithBaseTwo) {
    const RealCase cases[] = {
        {1.0, "80 FC 10"},
        {0.5, "80 FB 10"},
        {-2.5, "C0 FD 14"},
        {123.0, "80 FA 1E C0"},
        {0.1, "80 C8 19 99 99 99 99 99 9A"},
        {1e300, "81 03 B0 17 E4 3C 88 00 75 9C"},
        {0.0, ""},
        {-0.0, ""},
        {std::numeric_limits<double>::infinity(), "40"},
        {-std::numeric_limits<double>::infinity(), "41"},
        {std::numeric_limits<double>::quiet_NaN(), "42"},
        {std::numeric_limits<double>::denorm_min(), "81 FB CE 01"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(real_contents(c.value).view()), shown(hex(c.contents))) << c.value;
}

/// The decoder's path: the mantissa octets and the biased exponent it computes from the wire.
std::optional<double> assembled(OctetSpan mantissa, std::int64_t biased, bool negative = false) {
    std::uint64_t bits = 0;
    if (!put_mantissa(mantissa, negative, bits) || !put_exponent(biased, bits)) return std::nullopt;
    return std::bit_cast<double>(bits);
}

TEST(RealValues, AssembleDoublesFromMantissaAndExponent) {
    EXPECT_EQ(assembled(hex("10"), 1023), 1.0);
    EXPECT_EQ(assembled(hex("14"), 1024, true), -2.5);
    EXPECT_EQ(assembled(hex("19 99 99 99 99 99 9A"), 1019), 0.1);
    // Below the normal range: a true subnormal, or a refusal when bits would be lost.
    EXPECT_EQ(assembled(hex("01"), -51), std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(assembled(hex("03"), -51), std::nullopt);
    EXPECT_EQ(assembled(hex("10"), 2047), std::nullopt);
    // More than 52 bits after the leading 1.
    EXPECT_EQ(assembled(hex("01 FF FF FF FF FF FF FF"), 1023), std::nullopt);
}

TEST(RealValues, SpecialValuesHaveTheirOwnOctet) {
    EXPECT_EQ(put_infinity(0x40), std::numeric_limits<double>::infinity());
    EXPECT_EQ(put_infinity(0x41), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(*put_infinity(0x42)));
    EXPECT_TRUE(std::signbit(*put_infinity(0x43)));
    EXPECT_EQ(put_infinity(0x44), std::nullopt);
}

}  // namespace
}  // namespace kesta::asn1
