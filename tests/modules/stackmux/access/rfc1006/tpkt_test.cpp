/*
 * Checks the octets built for CR, DT and DR packets, TPDU size codes and the reference counter
 * against literal wire images and lengths.
 */
#include "modules/stackmux/access/rfc1006/tpkt.h"

#include <gtest/gtest.h>

#include "support/octets.h"

namespace kesta::rfc1006 {
namespace {

using kesta::test::hex;
using kesta::test::pattern;

TEST(TpktTest, ACrFromAToBProposesTheDefaultSize) {
    const auto cr = cr_header({1, as_octets("a"), as_octets("b"), true}, 0);
    ASSERT_TRUE(cr);
    EXPECT_EQ(*cr, hex("03 00 00 17 12 E0 00 00 00 01 00 C0 01 0B C6 01 00 C1 01 61 C2 01 62"));
    const auto plain = cr_header({2, as_octets("a"), as_octets("b"), false}, 5);
    ASSERT_TRUE(plain);
    // The packet has 17 octets, but its length says 0x16 = 22 because 5 octets of user data
    // follow.
    EXPECT_EQ(*plain, hex("03 00 00 16 0C E0 00 00 00 02 00 C1 01 61 C2 01 62")) << "length counts the user data";
    EXPECT_FALSE(cr_header({1, pattern(33), {}, true}, 0));
    // Without its 4-octet TPKT header the CR takes 7 + 6 + 2 * 34 = 81 octets, and 48 more make
    // 129.
    EXPECT_FALSE(cr_header({1, pattern(32), pattern(32), true}, 48)) << "a CR passes 128 octets";
}

// The 3-octet DT header counts towards 2048, so 5000 splits into 2045, 2045 and 910.
TEST(TpktTest, ALongTsduLeavesInFullDtsWithEotOnTheLastOnly) {
    const std::vector<Octets> packets = dt_packets(pattern(5000), 2048, true);
    ASSERT_EQ(packets.size(), 3u);
    const std::size_t lengths[] = {2052, 2052, 917};
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].size(), lengths[i]);
        EXPECT_EQ(packets[i][2] << 8 | packets[i][3], static_cast<int>(lengths[i]));
        EXPECT_EQ(packets[i][6], i == 2 ? 0x80 : 0x00);
    }
    const std::vector<Octets> empty = dt_packets({}, 2048, true);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0], hex("03 00 00 07 02 F0 80"));
    const std::vector<Octets> largest = dt_packets(pattern(70000), 65536, false);
    ASSERT_EQ(largest.size(), 2u);
    // The length field has 16 bits, so a DT carries at most 65528 octets and 4472 are left.
    EXPECT_EQ(largest[0].size(), 65535u) << "the TPKT length cannot wrap";
    EXPECT_EQ(largest[1][6], 0x00);
}

TEST(TpktTest, SizesReferencesAndTheDrAreCodedAsTheyGoOnTheWire) {
    EXPECT_EQ(size_code(2048), 0x0B);
    // The code is the exponent of two: 2^7 = 128 and 2^11 = 2048.
    EXPECT_EQ(size_code(128), 0x07);
    EXPECT_EQ(size_code(65536), 0x10);
    EXPECT_EQ(size_of_code(0x0C), 4096u);
    ReferenceCounter references;
    EXPECT_EQ(references.next(), 1);
    references.set_last(0xFFFF);
    EXPECT_EQ(references.next(), 1) << "0 is never a reference";
    EXPECT_EQ(dr_tpkt(7, 0x1234, dr_reason::unknown_address), hex("03 00 00 0B 06 80 00 07 12 34 03"));
}

}  // namespace
}  // namespace kesta::rfc1006
