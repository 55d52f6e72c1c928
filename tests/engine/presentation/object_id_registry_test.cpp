/*
 * Checks the table of object identifiers that presentation connections draw on, where a name goes
 * in as an image: a length octet, then the contents. Inserting a name, or using it on a
 * connection, raises the usage count of its row; removal and release lower it, and an inserted row
 * empties at zero. Preloaded rows carry a permanent mark in place of a count. Each test starts
 * from a fresh registry, so row numbers such as 14 follow from the preloaded table and the order
 * of insertion.
 */
#include "engine/presentation/object_id_registry.h"

#include <gtest/gtest.h>

#include "support/octets.h"

namespace kesta::presentation {
namespace {

using kesta::test::hex;
using kesta::test::shown;
using enum RegistryDiag;

/// A new transfer-syntax image 1.3.9999.9.n, not in the preloaded table.
Octets new_syntax(int n) {
    // The first octet counts the five that follow. 2B is 1 * 40 + 3, and CE 0F is 78 * 128 + 15 =
    // 9999. n must stay below 128 to fit its single octet as a whole arc.
    return {0x05, 0x2B, 0xCE, 0x0F, 0x09, static_cast<std::uint8_t>(n)};
}

TEST(ObjectIdRegistry, CommandsAnswerAsTheTableStands) {
    struct Case {
        const char* image;
        int row;
        RegistryDiag diag;
    };
    // The top bit of the length octet marks an abstract syntax and the low seven bits hold the
    // length, so 84 announces 4 octets of an abstract name. A refused insertion answers row 0.
    const Case inserts[] = {
        {"02 51 01", basic_encoding_row, done},  // known: the row itself, left permanent
        {"82 51 01", 0, other_kind},             // known as a transfer syntax
        {"84 52 01 00 01", acse_abstract_row, done},
        {"03 51 01", 0, malformed},     // its length octet claims more than it holds
        {"02 51 01 00", 0, malformed},  // or less
        {"00", 0, malformed},
        {"", 0, malformed},
    };
    ObjectIdRegistry registry;
    for (const Case& c : inserts) {
        const RegistryAnswer answer = registry.insert(hex(c.image));
        EXPECT_EQ(answer.row, c.row) << c.image;
        EXPECT_EQ(answer.diag, c.diag) << c.image;
    }
    // The length octet 32 agrees with the 32 octets after it, so only the length itself can be the
    // ground for refusal.
    Octets too_long(33, 0x01);
    too_long[0] = 32;
    EXPECT_EQ(registry.insert(too_long).diag, malformed);
    EXPECT_EQ(registry.usage_count(basic_encoding_row), ObjectIdRegistry::permanent_count);
    EXPECT_TRUE(registry.is_transfer_syntax(basic_encoding_row));

    Octets image;
    // Rows 14 and 0 lie within the table but hold nothing, which read tells apart from 50 and -1
    // outside it. remove answers no_such_row for both sorts.
    EXPECT_EQ(registry.read(14, image), empty_row);
    EXPECT_EQ(registry.read(0, image), empty_row);
    EXPECT_EQ(registry.read(50, image), no_such_row);
    EXPECT_EQ(registry.read(-1, image), no_such_row);
    ASSERT_EQ(registry.read(3, image), done);
    EXPECT_EQ(shown(image), "84 52 01 00 01");

    // A preloaded row stays when deleted.
    EXPECT_EQ(registry.remove(1), done);
    EXPECT_EQ(registry.read(1, image), done);
    EXPECT_EQ(registry.remove(14), no_such_row);
    EXPECT_EQ(registry.remove(0), no_such_row);
    EXPECT_EQ(registry.remove(50), no_such_row);
}

TEST(ObjectIdRegistry, InsertedRowsFillTheFreeRowsAndGoWithTheirLastCount) {
    ObjectIdRegistry registry;
    std::vector<int> rows;
    for (int n = 1; n <= 17; ++n) {
        const RegistryAnswer answer = registry.insert(new_syntax(n));
        ASSERT_EQ(answer.diag, done) << n;
        rows.push_back(answer.row);
    }
    // Seventeen rows are free. The fifth insertion lands in row 37 and the last in 49, and the
    // eighteenth name finds no room.
    EXPECT_EQ(rows.front(), 14);
    EXPECT_EQ(rows[4], 37);
    EXPECT_EQ(rows.back(), 49);
    EXPECT_EQ(registry.insert(new_syntax(18)).diag, full);

    // Inserted twice, the row needs two deletions.
    EXPECT_EQ(registry.insert(new_syntax(1)).row, 14);
    EXPECT_EQ(registry.remove(14), done);
    EXPECT_FALSE(registry.is_empty(14));
    EXPECT_EQ(registry.remove(14), done);
    EXPECT_TRUE(registry.is_empty(14));
    EXPECT_EQ(registry.insert(new_syntax(18)).row, 14);
}

TEST(ObjectIdRegistry, ACountThatWouldReachThePermanentMarkIsRefused) {
    ObjectIdRegistry registry;
    const int row = registry.insert(new_syntax(1)).row;
    // The insertion above made the count 1, so the loop brings it to permanent_count - 1. One more
    // would turn the row into a permanent one, so it is refused and the count stays.
    for (int count = 2; count < ObjectIdRegistry::permanent_count; ++count)
        ASSERT_EQ(registry.insert(new_syntax(1)).diag, done);
    EXPECT_EQ(registry.insert(new_syntax(1)).diag, count_full);
    EXPECT_EQ(registry.usage_count(row), ObjectIdRegistry::permanent_count - 1);
}

TEST(ObjectIdRegistry, AConnectionGivesBackEveryCountItRaised) {
    ObjectIdRegistry registry;
    const int shared = registry.insert(new_syntax(50)).row;
    // Many more connections than a count holds each use the inserted row and a learnt one, and end.
    for (int connection = 0; connection < 600; ++connection) {
        // ConnectionRows notes what the connection raised, so release lowers just those counts:
        // the shared row falls back to the 1 of its insertion, the learnt row to 0.
        ConnectionRows rows;
        ASSERT_EQ(registry.use(new_syntax(50), rows, false).row, shared);
        const RegistryAnswer learnt = registry.use(new_syntax(51), rows, true);
        ASSERT_EQ(learnt.diag, done) << connection;
        registry.release(rows);
        ASSERT_TRUE(registry.is_empty(learnt.row));
    }
    EXPECT_EQ(registry.usage_count(shared), 1);

    ConnectionRows rows;
    std::vector<int> learnt;
    for (int n = 1; n <= ConnectionRows::most_added; ++n) {
        const RegistryAnswer answer = registry.use(new_syntax(n), rows, true);
        ASSERT_EQ(answer.diag, done) << n;
        learnt.push_back(answer.row);
    }
    // Apart from these rows only the shared one is taken, so the limit met here is the
    // connection's own and not the table's.
    EXPECT_EQ(registry.use(new_syntax(11), rows, true).diag, full);
    // Another's insertion keeps a learnt row alive past the connection.
    const int kept = registry.insert(new_syntax(3)).row;
    // Name 3 now has a count of 2, one from the connection and one from the insertion, and release
    // leaves 1.
    registry.release(rows);
    for (int row : learnt) EXPECT_EQ(registry.is_empty(row), row != kept) << row;
}

TEST(ObjectIdRegistry, AConnectionCannotAddAnOverlongOrUnlearntName) {
    ObjectIdRegistry registry;
    ConnectionRows rows;
    Octets long_name(128, 0x01);
    // 7F states 127 octets and 127 follow, so the image is refused for its length alone.
    long_name[0] = 0x7F;
    EXPECT_EQ(registry.use(long_name, rows, true).diag, malformed);
    EXPECT_EQ(registry.use(hex("05 2B CE"), rows, true).diag, malformed);
    EXPECT_EQ(registry.use(new_syntax(1), rows, false).diag, learning_off);
    // Turning learning off bars new names only. find takes the contents without the length octet,
    // and its flag chooses between abstract names and transfer syntaxes.
    EXPECT_EQ(registry.use(hex("84 52 01 00 01"), rows, false).row, acse_abstract_row);
    EXPECT_EQ(registry.find(true, hex("52 01 00 01")), acse_abstract_row);
    EXPECT_EQ(registry.find(false, hex("52 01 00 01")), 0);
    // The BER and ACSE rows are intact.
    EXPECT_EQ(shown(registry.contents(basic_encoding_row)), "51 01");
    EXPECT_EQ(shown(registry.contents(acse_abstract_row)), "52 01 00 01");
}

}  // namespace
}  // namespace kesta::presentation
