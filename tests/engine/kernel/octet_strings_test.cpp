#include "engine/kernel/octet_strings.h"

#include <gtest/gtest.h>

#include "engine/kernel/stop.h"
#include "support/octets.h"

namespace kesta::kernel {
namespace {

using test::hex;
using test::shown;

TEST(OctetStrings, CopiesAndFillsNothingForCountsBelowOne) {
    auto area = hex("11 22 33 44");
    auto source = hex("AA BB CC");
    Xcopyosi(area.data(), source.data(), 0);
    Xosicopy(source.data(), area.data(), -3);
    Xosipad(0, area.data(), 0);
    EXPECT_EQ(shown(area), "11 22 33 44");

    Xcopyosi(area.data(), source.data(), 2);
    Xosicopy(source.data(), area.data() + 2, 1);
    EXPECT_EQ(shown(area), "AA BB AA 44");
    Xosipad(0x120, area.data() + 1, 3);
    EXPECT_EQ(shown(area), "AA 20 20 20");
}

TEST(OctetStrings, CopiesALengthPrefixedStringWithItsLength) {
    auto source = hex("02 AA BB CC");
    auto area = hex("00 00 00 00");
    Xosiscopy(source.data(), area.data());
    EXPECT_EQ(shown(area), "02 AA BB 00");
}

TEST(OctetStrings, ComparesAreasAndLengthPrefixedStrings) {
    auto empty = hex("00");
    auto one = hex("01 41");
    auto two = hex("02 41 42");
    auto three = hex("03 41 42 43");
    auto two_again = hex("02 41 42");
    struct Case {
        const std::uint8_t* a;
        const std::uint8_t* b;
        bool equal;
    };
    for (auto [a, b, equal] :
         {Case{nullptr, nullptr, true}, Case{nullptr, empty.data(), true}, Case{one.data(), nullptr, false},
          Case{two.data(), three.data(), false}, Case{two.data(), two_again.data(), true}}) {
        EXPECT_EQ(Xosicmp(a, b), equal) << shown({a ? a : empty.data(), 1});
    }

    EXPECT_TRUE(Xoslcmp(nullptr, nullptr, 4));
    EXPECT_FALSE(Xoslcmp(nullptr, two.data(), 0));
    EXPECT_TRUE(Xoslcmp(two.data(), three.data(), 0));
    EXPECT_TRUE(Xoslcmp(two.data() + 1, three.data() + 1, 2));
    EXPECT_FALSE(Xoslcmp(two.data(), three.data(), 3));
}

TEST(EngineStop, NamesItsCodeByTheTable) {
    struct Case {
        StopCode code;
        std::string_view text;
    };
    for (auto [code, text] : {Case{0, "Length error"}, Case{10, "Magic number mismatch"}, Case{15, ""},
                              Case{20, "Inconsistent KESTA-STREAMS configuration"}, Case{21, "See Layer error code"},
                              Case{-1, "See Layer error code"}, Case{998, "See Layer error code"}}) {
        try {
            osiexit(code);
        } catch (const EngineStop& stop) {
            EXPECT_EQ(stop.code(), code);
            EXPECT_EQ(stop.text(), text);
        }
    }
}

}  // namespace
}  // namespace kesta::kernel
