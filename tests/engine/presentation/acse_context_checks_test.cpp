#include "engine/presentation/acse_context_checks.h"

#include <gtest/gtest.h>

#include "support/octets.h"

namespace kesta::presentation {
namespace {

using kesta::test::hex;
using kesta::test::shown;

constexpr const char* acse_by_row = "05 03 00 01 00 01";
constexpr const char* acse_in_full = "0D 00 00 03 80 04 52 01 00 01 00 02 51 01";
constexpr const char* other = "0E 00 00 05 80 05 28 CA 22 02 01 00 02 51 01";

TEST(AcseContextChecks, TheAcseContextIsProposedOnceWithTheBasicEncodingRulesAlone) {
    struct Case {
        Octets list;
        std::optional<int> identifier;
        int position;
    };
    const Case cases[] = {
        {hex(acse_by_row), 1, 0},
        {hex(other) + hex(acse_in_full), 3, 1},
        {hex("05 00 00 00 00 01") + hex(acse_by_row), 1, 0},  // a default context ahead does not count
        {hex("04 00 00 07 21") + hex(acse_by_row), 1, 1},     // a context the entity rejected does
        {hex("0F 00 00 03 80 04 52 01 00 01 00 02 51 01 00 00"), std::nullopt, 0},  // another transfer syntax
        {hex("06 03 00 01 00 01 02"), std::nullopt, 0},
        {hex("05 03 00 00 00 01"), std::nullopt, 0},  // identifier 0
        {hex(acse_by_row) + hex("05 03 00 03 00 01"), std::nullopt, 0},
        {hex(acse_by_row) + hex(acse_in_full), std::nullopt, 0},
        {hex(acse_by_row) + hex("09"), std::nullopt, 0},
        {hex(other), std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const auto acse = acsCDLCk(c.list);
        ASSERT_EQ(acse.has_value(), c.identifier.has_value()) << shown(c.list);
        if (!acse) continue;
        EXPECT_EQ(acse->identifier, *c.identifier) << shown(c.list);
        EXPECT_EQ(acse->position, c.position) << shown(c.list);
    }
}

TEST(AcseContextChecks, AResultListMustAcceptTheAcseContextWithTheBasicEncodingRules) {
    ObjectIdRegistry registry;
    const AcseContext second{3, 1};
    struct Case {
        const char* results;
        bool accepted;
    };
    const Case cases[] = {
        {"05 00 00 01 00 01 05 00 00 03 00 01", true},
        {"05 00 00 01 00 01 09 00 00 03 80 00 00 02 51 01", true},
        {"05 00 00 01 00 01 05 00 00 00 00 01", true},   // the identifier is not carried back
        {"05 00 00 01 00 01 05 00 00 03 00 02", false},  // accepted in another transfer syntax
        {"05 00 00 01 00 01 05 00 00 03 10 00", false},
        {"05 00 00 03 00 01", false},  // in the wrong place
        {"05 00 00 01 00 01 09 00 00 03 80 00 00 02 51 02", false},
        {"05 00 00 01 00 01 09 00 00 03 80 05 00 02 51 01", false},  // a name that leaves the item
        {"05 00 00 01 00 01 05 00 00 03 00", false},
    };
    for (const Case& c : cases) EXPECT_EQ(acsCxidCk(hex(c.results), second, registry), c.accepted) << c.results;
    EXPECT_EQ(valctx(hex("05 00 00 01 00 01 05 00 00 03 10 00 09 00 00 05 80 00 00 02 51 01")), 2);
    EXPECT_EQ(valctx(hex("05 00 00 01 00 01 05 00 00 03 00")), 0);
}

TEST(AcseContextChecks, AResponderAcceptsTheAcseContextAlone) {
    const Octets definitions = hex("04 00 00 07 21") + hex(other) + hex(acse_by_row);
    const auto acse = acsCDLCk(definitions);
    ASSERT_TRUE(acse);
    EXPECT_EQ(shown(buonecdrl(definitions, acse->position)), "05 00 00 07 10 00 05 00 00 05 10 00 05 03 00 01 00 01");
}

}  // namespace
}  // namespace kesta::presentation
