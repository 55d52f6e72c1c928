// Context alteration through the real presentation entity on an association with the context management
// functional unit: the AC and ACA that go down as typed data, what the user sees of the peer's, and the ACs and
// ACAs that end the association.
#include <gtest/gtest.h>

#include "association_fixture.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/chain_editing.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using kesta::test::hex;
using kesta::test::shown;
using namespace test;

/// An ACA: context 3 deleted, context 300 kept by its user.
const Octets deletion_results_aca = hex("a1 08 a1 06 02 01 00 02 01 01");

// Each test starts on a standing association. `deliveries` collects what the session entity
// receives and `left` what the user receives; both are emptied once the set-up succeeds, so the
// counts in a test begin at zero.
class Alteration : public AssociationEngine {
protected:
    // AlterationsThatDoNotFitEndTheAssociation calls this again between its cases, so it assembles
    // anew and replaces both `up` and `session_down`.
    void SetUp() override {
        assemble();
        up = associated_with_context_management();
        ASSERT_NE(up, nullptr);
    }

    void request(kernel::CodeWord code, const Octets& parameters, kernel::BufferChain lists = {}) {
        act_as(user);
        kernel::osixfer(interaction_of(code, parameters, std::move(lists)), up);
        run();
    }

    /// Hands typed data up from the session; `last` when it ends the session data unit.
    void indicate_typed(const Octets& data, bool last = true) {
        kernel::BufferChain chain = chain_of(data);
        // `pri1` of the first buffer marks the end of the session data unit; 0 says that further
        // parts are to follow.
        chain->pri1 = last ? 1 : 0;
        act_as(session_entity);
        kernel::xferb(session_down, {}, std::move(chain), 0, 0x1219);
        run();
    }

    /// Parameters with the list flags at octet 4 and the count of contexts at 0.
    static Octets alteration_parameters(std::uint8_t flags, std::uint8_t contexts = 0) {
        Octets parameters(8, 0);
        // A count of 2 gives 00 00 00 02 in octets 0 to 3, the form of a 32-bit number with its
        // high octet first.
        parameters[3] = contexts;
        parameters[4] = flags;
        return parameters;
    }

    kernel::chcb* up = nullptr;
};

TEST_F(Alteration, DeletionsGoAsAnAcAndTheirResultsComeBackBeforeReadyAlter) {
    // The list 00 03 01 2c holds two identifiers of two octets, 3 and 300. In the AC they become
    // INTEGERs of their shortest length, 02 01 03 and 02 02 01 2c.
    request(0x221d, alteration_parameters(0x01), segments({hex("00 03 01 2c")}));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x220d);
    EXPECT_EQ(shown(deliveries[0].chain2), shown(hex("a0 09 a1 07 02 01 03 02 02 01 2c")));

    indicate_typed(deletion_results_aca);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x121f);
    // The ACA gives its results by position alone, 0 and 1, so the entity has to remember the
    // requested list to pair them up: 00 03 with 00, then 01 2c with 01.
    EXPECT_EQ(shown(left[0].chain1), shown(hex("00 03 00 01 2c 01")));

    deliveries.clear();
    left.clear();
    request(0x221f, alteration_parameters(0, 2));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2218);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1220);

    // Ready-alter is given once for each ACA.
    left.clear();
    request(0x221f, alteration_parameters(0, 2));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_TRUE(nothing_held());
}

TEST_F(Alteration, PeersAcReachesTheUserAndItsAnswerGoesAsAnAca) {
    indicate_typed(hex("a0 09 a1 07 02 01 03 02 02 01 2c"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x121e);
    EXPECT_EQ(shown(left[0].chain1), shown(hex("00 03 01 2c")));

    request(0x221e, alteration_parameters(0, 1), segments({hex("00 03 00 01 2c 01")}));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x220d);
    EXPECT_EQ(shown(deliveries[0].chain2), shown(deletion_results_aca));
}

TEST_F(Alteration, CrossingAlterationsAreEachAnsweredAndConfirmed) {
    request(0x221d, alteration_parameters(0x01), segments({hex("00 03 01 2c")}));
    // The peer's AC comes in while the ACA to the user's own request is still due. It must neither
    // be taken for that answer nor disturb the wait for it.
    indicate_typed(hex("a0 05 a1 03 02 01 05"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x121e);
    request(0x221e, alteration_parameters(0, 2), segments({hex("00 05 00")}));
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(shown(deliveries[1].chain2), shown(hex("a1 05 a1 03 02 01 00")));

    indicate_typed(deletion_results_aca);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].code, 0x121f);
    request(0x221f, alteration_parameters(0, 1));
    ASSERT_EQ(left.size(), 3u);
    EXPECT_EQ(left[2].code, 0x1220);
    EXPECT_EQ(deliveries.back().code, 0x2218);
}

TEST_F(Alteration, AlterationsThatDoNotFitEndTheAssociation) {
    struct Case {
        const char* what;
        std::vector<std::pair<Octets, bool>> parts;
        Octets arp;
    };
    // Each part stays below 4096 octets, and together they make 4200. Neither is marked as the
    // last, so the bound has to act while the AC is still being gathered.
    Octets first(2100, 0x00);
    first[0] = 0xa0;
    first[1] = 0x80;
    const std::vector<Case> cases{
        {"an AC in parts over 4096 octets",
         {{first, false}, {Octets(2100, 0x00), false}},
         hex("30 06 80 01 00 81 01 08")},
        {"an ACA nobody asked for", {{deletion_results_aca, true}}, hex("30 06 80 01 02 81 01 06")},
        {"typed data that is neither", {{hex("30 00"), true}}, hex("30 06 80 01 02 81 01 08")},
        {"a deletion list of another type", {{hex("a0 05 a1 03 04 01 03"), true}}, hex("30 06 80 01 06 81 01 05")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both pointers come from the same vector, so comparing addresses tells the first case
        // apart. Later cases need a new association because the previous one was ended, and `left`
        // must be emptied first: the set-up helper returns null unless the confirmation is the one
        // entry there.
        if (c.what != cases.front().what) {
            left.clear();
            SetUp();
        }
        for (const auto& [part, last] : c.parts) indicate_typed(part, last);
        ASSERT_FALSE(left.empty());
        EXPECT_EQ(left.back().code, 0x1407);
        ASSERT_FALSE(deliveries.empty());
        EXPECT_EQ(deliveries.back().code, 0x2403);
        EXPECT_EQ(shown(deliveries.back().chain2), shown(c.arp));
        EXPECT_TRUE(nothing_held());
    }
}

TEST_F(Alteration, RequestsThatCannotBeCodedAreFaults) {
    // A deletion list of three octets.
    request(0x221d, alteration_parameters(0x01), segments({hex("00 03 01")}));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_TRUE(nothing_held());
}

}  // namespace
}  // namespace kesta::presentation
