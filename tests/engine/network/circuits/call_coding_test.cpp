/*
 * Checks how an X.25 call is coded: the user data that carries a circuit number, the facilities
 * derived from a profile, and the order of two DTE addresses. Octets are written as hex text so
 * that the cases read like the coded fields.
 */
#include "engine/network/circuits/call_coding.h"

#include <gtest/gtest.h>

#include "support/octets.h"

namespace kesta::network::circuits {
namespace {

using kesta::test::hex;
using kesta::test::shown;

TEST(CallCoding, UserDataCarriesTheProtocolAndTheCircuitNumber) {
    EXPECT_EQ(shown(call_user_data(0)), "81 04 02 00 00");
    EXPECT_EQ(shown(call_user_data(0x0102)), "81 04 02 01 02");
    EXPECT_EQ(circuit_number_of(hex("81 04 02 01 02")), 0x0102);
    // The number is read from the fourth and fifth octets, high octet first, and whatever follows
    // is ignored.
    EXPECT_EQ(circuit_number_of(hex("81 04 02 00 07 FF")), 7);
    EXPECT_EQ(circuit_number_of(hex("81 04 02 05")), 0) << "four octets name no circuit";
    EXPECT_EQ(circuit_number_of({}), 0);
}

TEST(CallCoding, ProfileGivesTheFacilitiesOfTheCall) {
    struct Case {
        const char* profile;
        const char* facilities;
        std::uint8_t option;
    };
    // A bit set in the first profile octet holds back a facility: 0F with zeros behind it gives
    // none, 0D lets 02 04 through and 0E lets 12 34 through. The second octet then chooses between
    // 41 and 47. The last profile has seven octets instead of eight and yields nothing at all.
    const Case cases[] = {
        {"00 88 00 05 77 02 03 09", "01 81 42 07 07 43 03 02 02 09 03 05", 1},
        {"0F 00 00 00 00 00 00 00", "", 0},
        {"0F 80 00 00 00 00 00 00", "01 01", 0},
        {"0B 00 00 00 00 00 00 00", "01 80", 0},
        {"0E 0A 12 34 00 00 00 00", "41 12 34", 1},
        {"0E 09 12 34 00 00 00 00", "47 12 34", 1},
        {"0D 00 00 00 00 00 00 04", "02 04", 0},
        {"00 88 00 05 77 02 03", "", 0},
    };
    for (const Case& c : cases) {
        const CallFacilities call = facilities_of(hex(c.profile));
        EXPECT_EQ(shown(call.field), c.facilities) << c.profile;
        EXPECT_EQ(call.option, c.option) << c.profile;
    }
}

TEST(CallCoding, AddressesCompareFromTheirLastDigits) {
    struct Case {
        const char* ours;
        const char* theirs;
        AddressOrder order;
    };
    // The first semi-octet is the digit count and the digits follow. 51 23 45 holds 1 2 3 4 5 and
    // 56 78 90 holds 6 7 8 9 0, so 5 against 0 gives higher.
    const Case cases[] = {
        {"51 23 45", "56 78 90", AddressOrder::higher},
        {"51 23 45", "59 99 99", AddressOrder::lower},
        {"51 23 45", "51 23 45", AddressOrder::equal},
        {"51 23 49", "59 23 45", AddressOrder::higher},  // the last digit decides before the first
        {"31 23", "51 23 45", AddressOrder::lower},      // 1 2 3 against 1 2 3 4 5: 3 < 5
        {"41 23 40", "41 23 4F", AddressOrder::equal},   // the filler of an even count is read as F
        {"00", "00", AddressOrder::equal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compare_addresses(hex(c.ours), hex(c.theirs)), c.order) << c.ours << " / " << c.theirs;
}

}  // namespace
}  // namespace kesta::network::circuits
