/*
 * Checks the module's plain conversions against tables of worked values: a throughput to its class
 * code, a clear's originator and reason to NPI values, and an NPI reason back to a diagnostic. No
 * stream or driver takes part, and a failed row prints its input.
 */
#include <gtest/gtest.h>

#include "modules/nlmap/mapping.h"

namespace kesta::test {
namespace {

using namespace nlmap;

TEST(NpiMapping, ThroughputsBecomeTheSmallestClassThatCarriesThem) {
    struct Case {
        std::int32_t throughput;
        std::uint8_t code;
    };
    // Neighbouring values stand on both sides of a step: 75 still gives 3 and 76 gives 4, 9600
    // gives 10 and 9601 gives 11, so a rate between two classes is rounded up.
    constexpr Case cases[]{{-1, 0}, {0, 3}, {75, 3}, {76, 4}, {9600, 10}, {9601, 11}, {19200, 11}, {20000, 12}};
    for (const Case& c : cases) EXPECT_EQ(map_to_thclass(c.throughput), c.code) << c.throughput;
}

TEST(NpiMapping, ClearingReasonsBecomeNpiReasonsByTheirOriginatorAndBack) {
    EXPECT_EQ(map_origin(2), N_PROVIDER);
    EXPECT_EQ(map_origin(1), N_USER);
    EXPECT_EQ(map_origin(0), N_UNDEFINED);
    struct Case {
        std::uint8_t reason;
        std::uint8_t originator;
        std::int32_t npi;
    };
    // One reason can mean different things by who cleared: 241 is 0x400 from originator 1, but
    // 0x200 from 2 or 0.
    constexpr Case cases[]{
        {224, 2, 0x200}, {227, 2, 0x307}, {228, 2, 0x307}, {231, 2, 0x304}, {235, 2, 0x302},
        {10, 2, 0x700},  {12, 2, 0x702},  {13, 2, 0x200},  {241, 1, 0x400}, {245, 1, 0x402},
        {250, 1, 0x600}, {231, 1, 0x200}, {241, 2, 0x200}, {241, 0, 0x200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map_to_npi(c.reason, c.originator), c.npi) << int{c.reason} << " from " << int{c.originator};

    // Only the low 16 bits of a reason choose the diagnostic; what has none is 240.
    struct Back {
        std::int32_t npi;
        std::uint8_t diagnostic;
    };
    constexpr Back back[]{{0x400, 241}, {0x00F10400, 241}, {0x403, 244}, {0x404, 240},
                          {0x305, 247}, {0x307, 240},      {0x600, 250}, {0x200, 240}};
    for (const Back& b : back) EXPECT_EQ(map_to_nli(b.npi), b.diagnostic) << std::hex << b.npi;
}

}  // namespace
}  // namespace kesta::test
