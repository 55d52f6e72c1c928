#include "engine/presentation/context_alteration.h"

#include <gtest/gtest.h>

#include "../asn1/asn1_fixture.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using asn1::test::chain_of;
using asn1::test::octets_of;
using kesta::test::hex;
using kesta::test::shown;

TEST(ContextAlteration, DeletionListsAreCodedAsIntegers) {
    EXPECT_EQ(shown(*code_deletion_list(hex("00 03 01 2C"))), "02 01 03 02 02 01 2C");
    EXPECT_EQ(shown(*code_deletion_list(hex("00 81 80 00"))), "02 02 00 81 02 03 00 80 00");
    EXPECT_FALSE(code_deletion_list(hex("00 03 01")));
    EXPECT_EQ(shown(*code_deletion_results(hex("00 03 00 01 2C 01"))), "02 01 00 02 01 01");
    EXPECT_FALSE(code_deletion_results(hex("00 03 00 01")));
    EXPECT_FALSE(code_deletion_results(hex("00 03 02")));
}

TEST(ContextAlteration, ReceivedDeletionListsAreReadAsOneSequence) {
    struct Case {
        const char* contents;
        const char* list;  ///< Null: refused.
    };
    const Case cases[] = {
        {"02 01 03 02 02 01 2C", "00 03 01 2C"},
        {"02 03 00 80 00", "80 00"},
        {"", ""},
        {"02 00 02 01 03", nullptr},  // an empty INTEGER
        {"02 05 01 02", nullptr},     // a length past the data
        {"02 01 FF", nullptr},        // negative
        {"02 03 01 00 00", nullptr},  // beyond 16 bits
        {"04 01 03", nullptr},
    };
    for (const Case& c : cases) {
        const DecodedDeletions decoded = decode_deletion_list(hex(c.contents));
        ASSERT_EQ(decoded.list.has_value(), c.list != nullptr) << c.contents;
        if (decoded.list) {
            EXPECT_EQ(shown(*decoded.list), shown(hex(c.list)));
        } else {
            EXPECT_EQ(decoded.reason, AbortReason::invalid_ppdu_parameter_value);
        }
    }
    EXPECT_EQ(shown(*decode_deletion_results(hex("02 01 00 02 01 01"), hex("00 03 01 2C"))), "00 03 00 01 2C 01");
    EXPECT_EQ(shown(*decode_deletion_results(hex("02 01 00 02 01 01 02 01 00"), hex("00 03 01 2C"))),
              "00 03 00 01 2C 01");
    EXPECT_FALSE(decode_deletion_results(hex("02 01 00"), hex("00 03 01 2C")));
    EXPECT_FALSE(decode_deletion_results(hex("02 01 02 02 01 00"), hex("00 03 01 2C")));
}

class AlterationAssemblyTest : public asn1::test::Asn1Test {};

TEST_F(AlterationAssemblyTest, PartsAreGatheredUpToTheBound) {
    AlterationAssembly assembly;
    constexpr std::size_t bound = 4096;
    BufferChain whole;
    EXPECT_EQ(assembly.take(chain_of(hex("A0 80 A0")), false, bound, whole), AlterationAssembly::Outcome::more);
    EXPECT_EQ(assembly.pending(), TypedData::alter_context);
    EXPECT_EQ(assembly.take(chain_of(hex("00 00 00")), true, bound, whole), AlterationAssembly::Outcome::complete);
    EXPECT_EQ(shown(octets_of(whole)), "A0 80 A0 00 00 00");
    EXPECT_FALSE(assembly.pending());

    Octets part(2100, 0x00);
    part[0] = 0xA0;
    EXPECT_EQ(assembly.take(chain_of(part), false, bound, whole), AlterationAssembly::Outcome::more);
    EXPECT_EQ(assembly.take(chain_of(Octets(2100, 0x00)), false, bound, whole), AlterationAssembly::Outcome::too_long);
    EXPECT_FALSE(assembly.pending());
    EXPECT_EQ(assembly.take(chain_of(hex("61 00")), true, bound, whole), AlterationAssembly::Outcome::not_one);
}

}  // namespace
}  // namespace kesta::presentation
