// Associations through the real presentation entity, between a scripted session entity and a scripted ACSE user:
// the CP, CPA and CPR on the session's S-CONNECT, the A-ASSOCIATE primitives the user sees, release and abort, and
// what hostile peers and users get.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "association_fixture.h"
#include "ber_elements.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/presentation/chain_editing.h"
#include "engine/presentation/connection_setup.h"
#include "engine/presentation/entity.h"
#include "engine/presentation/pdv_descriptor.h"
#include "engine/presentation/upward_builders.h"
#include "engine/service/session_primitives.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::presentation {
namespace {

using kernel::test::Delivery;
using kesta::test::hex;
using kesta::test::shown;
using namespace test;

// The engine is assembled here but no association is set up: each test opens its own channels. A
// test that closes with `nothing_held()` must first bring its associations to an end, by release,
// refusal or abort.
class Association : public AssociationEngine {
protected:
    void SetUp() override { assemble(); }
};

TEST_F(Association, RequestPutsTheCpOnTheSessionAndTheConfirmationComesUp) {
    kernel::chcb* up = associate();
    ASSERT_EQ(deliveries.size(), 1u);
    const Delivery& connect = deliveries[0];
    EXPECT_EQ(connect.code, 0x2100);
    EXPECT_EQ(shown(connect.chain2), shown(cp_head + aarq));
    // Octets 15 and 16 of the S-CONNECT parameters are the session functional units, passed on as
    // the user asked for them in `version2_units`.
    EXPECT_EQ(Octets(connect.parameters.begin() + 15, connect.parameters.begin() + 17), hex("80 02"));
    EXPECT_EQ(connect.parameters[13], 0x40) << "presentation is the session's user";

    act_as(session_entity);
    // The peer's answer has to go up the channel on which the CP came down; that channel is what
    // ties the CPA to the waiting request.
    kernel::osixfer(interaction_of(0x1201, session_connect_parameters(version2_units), {}, chain_of(cpa_head + aare)),
                    connect.channel);
    run();
    ASSERT_EQ(left.size(), 1u);
    const Delivery& confirmation = left[0];
    EXPECT_EQ(confirmation.code, 0x1201);
    EXPECT_EQ(confirmation.channel, up);
    const auto block = read_padded_record<AssociationBlock>(confirmation.parameters);
    EXPECT_EQ(block.chain1_map, 0x01) << "the result list, without user information";
    EXPECT_EQ(block.chain2_map, 0x01) << "the application context name alone";
    EXPECT_EQ(block.ap_invocation.value(), absent_invocation);
    // A selector field starts with its length: 01 and then 73, the called selector from the
    // request.
    EXPECT_EQ(block.remote_selector[0], 1);
    EXPECT_EQ(block.remote_selector[1], 0x73);
    EXPECT_EQ(confirmation.chain2, context_name);
    // Each item has nine octets after its length. The transfer syntax comes back as the inline
    // name 51 01 and not as a registry row, because the proposal gave it inline.
    EXPECT_EQ(confirmation.chain1, hex("09 00 00 01 80 00 00 02 51 01 09 00 00 03 80 00 00 02 51 01"))
        << "both contexts accepted, named as proposed";
    // The entity's own record of the connection hangs on the provider side of the user's channel.
    // Looking into it shows state that no primitive reports, such as which context was taken for
    // the ACSE.
    auto* connection = static_cast<PstConnection*>(static_cast<kernel::xcb*>(up->provider.context));
    EXPECT_EQ(connection->context_count, 2);
    EXPECT_EQ(connection->acse_context, 1);
    EXPECT_EQ(connection->abort_flag, 0x80);
    EXPECT_EQ(connection->state, connection_state::data_transfer);
}

TEST_F(Association, ACpaAcceptingOneContextMayAnswerInFullEncoding) {
    // The peer rejects the second context and answers with the AARE as Fully-encoded-data, which a single context
    // without context management allows as well as Simply-encoded-data.
    associate();
    // A rejected result takes 8 octets where an accepted one takes 9, so three lengths are one
    // less than in `cpa_head`: 49 for 4a, 42 for 43 and 11 for 12.
    const Octets cpa =
        hex("31 49 a0 03 80 01 01 a2 42 80 02 07 80 83 01 73 a5 11 30 07 80 01 00 81 02 51 01 30 06 80 01 02 82 01 01 "
            "88 02 06 00 61 22 30 20 02 01 01 a0 1b");
    act_as(session_entity);
    kernel::osixfer(interaction_of(0x1201, session_connect_parameters(version2_units), {}, chain_of(cpa + aare)),
                    deliveries[0].channel);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1201);
    // The rejected context keeps its place in the user's list, as a short item with identifier 3
    // and no transfer syntax behind it. The user can therefore still match results with proposals
    // by position.
    EXPECT_EQ(left[0].chain1, hex("09 00 00 01 80 00 00 02 51 01 05 00 00 03 A1 00"));
    EXPECT_EQ(left[0].chain2, context_name);
}

TEST_F(Association, TheCpasUserSessionRequirementsReachTheCallerInSessionOrder) {
    // ISO 8823 puts functional unit 0 first; bits past the string's end are not the peer's to set.
    struct Case {
        const char* requirements;
        std::array<std::uint8_t, 2> units;
    };
    for (const Case& c :
         {Case{"89 03 05 81 FF", {0x07, 0x81}}, Case{"89 02 07 FF", {0x00, 0x01}}, Case{"89 01 00", {0x00, 0x00}}}) {
        // The loop reads index 0 of both lists, so the entries of the round before must be gone
        // before the next request is sent.
        deliveries.clear();
        left.clear();
        associate();
        const Octets requirements = hex(c.requirements);
        Octets cpa = cpa_head + aare;
        const Octets presentation_requirements = hex("88 02 06 00");
        // The new element goes straight behind the presentation requirements, ahead of the user
        // data, as the order of elements in the CPA asks.
        const auto at =
            std::search(cpa.begin(), cpa.end(), presentation_requirements.begin(), presentation_requirements.end()) +
            static_cast<std::ptrdiff_t>(presentation_requirements.size());
        cpa.insert(at, requirements.begin(), requirements.end());
        // Octets 1 and 8 are the lengths of the two elements that enclose the insertion. The
        // longest case adds 5, which makes 4a into 4f, so the short form of one octet still holds
        // the value.
        cpa[1] = static_cast<std::uint8_t>(cpa[1] + requirements.size());
        cpa[8] = static_cast<std::uint8_t>(cpa[8] + requirements.size());
        act_as(session_entity);
        kernel::osixfer(interaction_of(0x1201, session_connect_parameters(version2_units), {}, chain_of(cpa)),
                        deliveries[0].channel);
        run();
        ASSERT_EQ(left.size(), 1u) << c.requirements;
        EXPECT_EQ(left[0].code, 0x1201) << c.requirements;
        const auto block = read_padded_record<AssociationBlock>(left[0].parameters);
        // The session parameters of the confirmation say 80 02 in each round. The expected values
        // differ from that, which shows that the units come from the CPA.
        EXPECT_EQ(block.functional_units, c.units) << c.requirements;
    }
}

TEST_F(Association, RawPeerCpReachesTheUserAndItsAnswerGoesBackAsCpa) {
    kernel::chcb* down = indicate(cp_head + aarq);
    ASSERT_EQ(left.size(), 1u) << (deliveries.empty() ? "" : shown(deliveries.back().chain2));
    const Delivery& indication = left[0];
    EXPECT_EQ(indication.code, 0x1100);
    const auto block = read_padded_record<AssociationBlock>(indication.parameters);
    // The SAP is found from the called selector 73 in the CP; the channel was opened on the
    // session SAP, which several SAPs share.
    EXPECT_EQ(block.sap.value(), static_cast<std::uint32_t>(called_sap));
    EXPECT_EQ(block.remote_selector[0], 1);
    EXPECT_EQ(block.remote_selector[1], 0x63) << "the calling selector";
    EXPECT_EQ(block.chain1_map, 0x01);
    EXPECT_EQ(block.chain2_map, 0x01);
    // The ACSE syntax is known to the registry, so context 1 shrinks to 05 03 00 01 00 01:
    // abstract syntax row 3, identifier 1, transfer syntax row 1. The name of context 3 has no row
    // and is passed inline.
    EXPECT_EQ(indication.chain1, hex("05 03 00 01 00 01 0E 00 00 03 80 05 28 CA 22 02 01 00 02 51 01"))
        << "the proposal as the user's coded list, by registry rows where the registry knows the syntax";
    EXPECT_EQ(indication.chain2, context_name);

    accept(indication.channel);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2201);
    EXPECT_EQ(deliveries[0].channel, down);
    // The answer is the same octet string that other tests feed in as the peer's CPA, so the
    // encoder and the decoder are held to one form.
    EXPECT_EQ(shown(deliveries[0].chain2), shown(cpa_head + aare));
    act_as(user);
    // The association stands at this point and still holds its records, so the user aborts it
    // before the check that nothing is held.
    kernel::xfer(indication.channel, 0, 0x2403);
    run();
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, ReleaseAndAbortCarryTheirApdus) {
    kernel::chcb* up = associated();
    act_as(user);
    // The user hands over no data at all. The entity makes the RLRQ, 62 03 80 01 00, and wraps it
    // as a value of context 1.
    kernel::xferb(up, {}, {}, 0, 0x2205);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2205);
    EXPECT_EQ(deliveries[0].chain2, hex("61 0c 30 0a 02 01 01 a0 05 62 03 80 01 00"));

    act_as(session_entity);
    kernel::xferb(session_down, {}, chain_of(hex("61 0c 30 0a 02 01 01 a0 05 63 03 80 01 00")), 0, 0x1806);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1806);
    EXPECT_EQ(left[0].parameters.front(), 0) << "the RLRE's reason";
    EXPECT_TRUE(nothing_held());

    // What differs is where the abort data goes. Under session version 2 the full ARU of 36 octets
    // travels as user data. Session version 1 has room for nine octets in an abort, so an empty
    // ARU goes into the parameters, behind its length: 02 a0 00.
    for (const auto& [units, sent] : {std::pair{version2_units, true}, std::pair{version1_units, false}}) {
        up = associated(units);
        act_as(user);
        // The list names context 3 alone, with its transfer syntax inline. The ARU that results
        // names context 1 as well, in front, because the ABRT in it is a value of the ACSE
        // context.
        kernel::xferb(up, segments({hex("06 00 03 00 02 51 01")}), {}, 0, 0x2403);
        run();
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].code, 0x2403);
        if (sent) {
            EXPECT_EQ(shown(deliveries[0].chain2),
                      shown(hex("a0 22 a0 12 30 07 02 01 01 06 02 51 01 30 07 02 01 03 06 02 51 01 61 0c 30 0a 02 01 "
                                "01 a0 05 64 03 80 01 00")));
        } else {
            EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 3), hex("02 a0 00"));
        }
        EXPECT_TRUE(left.empty());
        EXPECT_TRUE(nothing_held());
    }
}

TEST_F(Association, PeerReleaseAndAbortReachTheUser) {
    kernel::chcb* up = associated();
    act_as(session_entity);
    kernel::xferb(session_down, {}, chain_of(hex("61 0c 30 0a 02 01 01 a0 05 62 03 80 01 01")), 0, 0x1205);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1205);
    // The reason is lifted out of the RLRQ, where it is the last octet of 62 03 80 01 01, into the
    // first octet of the parameters.
    EXPECT_EQ(left[0].parameters.front(), 1) << "urgent";
    act_as(user);
    // The release ends with the user's answer. The RLRE goes down as the last thing on the
    // association, and nothing is held after it.
    kernel::xferb(up, {}, {}, 0, 0x2806);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2806);
    EXPECT_EQ(deliveries[0].chain2, hex("61 0c 30 0a 02 01 01 a0 05 63 03 80 01 00"));
    EXPECT_TRUE(nothing_held());

    up = associated();
    act_as(session_entity);
    kernel::xferb(session_down, {},
                  chain_of(hex("a0 22 a0 12 30 07 02 01 01 06 02 51 01 30 07 02 01 03 06 02 51 01 61 0c 30 0a 02 01 "
                               "01 a0 05 64 03 80 01 00")),
                  0, 0x1403);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1403);
    EXPECT_EQ(left[0].parameters.front(), 0) << "abort source service user";
    EXPECT_TRUE(nothing_held());

    // A release without its RLRQ aborts both ways with an ARU of the ACSE provider.
    up = associated();
    act_as(session_entity);
    // Both chains are empty, so the session's release indication comes without the APDU that the
    // ACSE needs.
    kernel::xferb(session_down, {}, {}, 0, 0x1205);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_EQ(left[0].parameters, hex("FB FF"));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2403);
    // The ARU names the ACSE context alone this time, and the ABRT ends in 01 where the abort of a
    // user ends in 00: the source is the provider.
    EXPECT_EQ(shown(deliveries[0].chain2),
              shown(hex("a0 19 a0 09 30 07 02 01 01 06 02 51 01 61 0c 30 0a 02 01 01 a0 05 64 03 80 01 01")));
    EXPECT_TRUE(nothing_held());
    (void)up;
}

TEST_F(Association, PeerAbortWithoutItsAbrtIsAProtocolErrorCountedOnce) {
    kernel::chcb* up = associated();
    const kernel::cntcb& counters = *up->provider.entity->counters;
    // The count is copied before the abort, while `counters` refers to the entity's live counters.
    // The comparison at the end is therefore with the value after the abort, whatever the set-up
    // had counted.
    const int aborts = counters.counters16[counter::aborted];
    reports.clear();
    deliveries.clear();
    act_as(session_entity);
    // This ARU holds its context list, a0 09, and then stops where the user data with the ABRT
    // would be.
    kernel::xferb(session_down, {}, chain_of(hex("a0 0b a0 09 30 07 02 01 01 06 02 51 01")), 0, 0x1403);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1407);
    EXPECT_EQ(left[0].parameters, hex("FB FF"));
    EXPECT_TRUE(deliveries.empty()) << "the session connection has ended";
    std::vector<int> faults;
    // Records of other classes are skipped, but the order of the rest is part of the expectation.
    // Code 10 is recorded twice here, and still the counter of aborts may rise by one alone.
    for (const auto& record : records())
        if (record.record_class == 194) faults.push_back(record.code);
    EXPECT_EQ(faults, (std::vector<int>{10, 3, 10})) << "the abort as it came, then the error found in it";
    EXPECT_EQ(counters.counters16[counter::aborted], aborts + 1);
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, RefusalsReachTheCallerWithTheirReasons) {
    // A called selector no SAP answers to.
    Octets unknown = cp_head + aarq;
    // Octet 18 of `cp_head` is the value of the called selector, behind 82 01. Changing 73 to 78
    // leaves every length right, so the CP decodes and fails on the address alone.
    unknown[18] = 0x78;
    indicate(unknown);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2804);
    EXPECT_EQ(deliveries[0].parameters[1], 2) << "rejected by the session user";
    // Both contexts appear as rejected by the provider, 80 01 02 82 01 00, although the list was
    // not at fault. The provider reason closes the CPR: 8a 01 07, the 7 that the caller is
    // expected to read below.
    const Octets cpr = hex("30 19 80 02 07 80 a5 10 30 06 80 01 02 82 01 00 30 06 80 01 02 82 01 00 8a 01 07");
    EXPECT_EQ(shown(deliveries[0].chain2), shown(cpr));
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(nothing_held());

    struct Case {
        std::uint8_t session_reason;
        Octets cpr;
        std::uint8_t provider_reason;
    };
    // The first case feeds back the CPR that the entity itself has just produced. The second is a
    // refusal by the session without user data, so there is no PPDU to take a reason from and the
    // provider reason must be 0.
    for (const Case& c : {Case{2, cpr, 7}, Case{0x81, {}, 0}}) {
        deliveries.clear();
        left.clear();
        associate();
        act_as(session_entity);
        // The session reason is the second octet of the parameters, the same place where the
        // refusal sent down above carries its 2.
        kernel::osixfer(
            interaction_of(0x1804, Octets{0, c.session_reason}, {}, c.cpr.empty() ? BufferChain{} : chain_of(c.cpr)),
            deliveries[0].channel);
        run();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(left[0].code, 0x1804);
        const auto block = read_padded_record<RefusalBlock>(left[0].parameters);
        EXPECT_EQ(block.session_reason, c.session_reason);
        EXPECT_EQ(block.provider_reason, c.provider_reason);
        EXPECT_EQ(block.chain2_map, 0) << "no AARE";
        EXPECT_EQ(block.acse_result, 0);
        EXPECT_EQ(block.acse_source, 2) << "refused at the presentation level";
        EXPECT_EQ(block.ap_invocation.value(), absent_invocation);
        EXPECT_TRUE(nothing_held());
    }
}

TEST_F(Association, UndecodableCpIsAbortedWithAnArp) {
    // The outer length promises five octets and four follow, so decoding stops inside the mode
    // value. With session version 1 the ARP has to fit in the abort parameters: its eight octets
    // follow the length 08.
    indicate(hex("31 05 a0 03 80 01"), version1_units);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2403);
    EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 9),
              hex("08 30 06 80 01 01 81 01 00"));
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(nothing_held());
}

using kesta::test::cp_with;
using kesta::test::tlv;

/// The proposal of `cp_head` as the CP codes it: the ACSE as context 1 and 1.0.9506.2.1 as context 3.
const Octets coded_proposal = hex("a4 23 30 0f 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01 "
                                  "30 10 02 01 03 06 05 28 ca 22 02 01 30 04 06 02 51 01");

/// The last `size` octets of a PPDU, where its user data ends; all of it when it is shorter.
std::string shown_tail(const Octets& ppdu, std::size_t size) {
    return shown(Octets(ppdu.end() - static_cast<std::ptrdiff_t>(std::min(size, ppdu.size())), ppdu.end()));
}

TEST_F(Association, HostileSetUpsEndInRefusalOrAbortAndLeaveNothingHeld) {
    struct Case {
        const char* what;
        Octets cp;
        kernel::CodeWord answer;
    };
    // The AARQ's user information names its transfer syntax by a direct reference of 127 octets, in a context whose
    // names the registry is to hold.
    const Octets external = tlv(0x28, tlv(0x06, Octets(127, 0x2A)) + hex("02 01 01") + tlv(0x81, hex("00")));
    const Octets long_reference_aarq = tlv(0x60, hex("80 02 07 80 A1 07 06 05 28 CA 22 02 03") + tlv(0xBE, external));
    const Octets long_reference =
        cp_with(coded_proposal, tlv(0x61, tlv(0x30, hex("02 01 01") + tlv(0xA0, long_reference_aarq))));

    // One context with thirty transfer syntaxes of ten octets: more than an item of the user's list can hold.
    Octets syntaxes;
    // Each name ends in a different octet, so no two are duplicates. Thirty names of 12 coded
    // octets make 360, and the length of an item is a single octet, which cannot count past 255.
    for (int n = 0; n < 30; ++n)
        syntaxes = syntaxes + tlv(0x06, hex("2A 03 04 05 06 07 08 09 0A") + Octets{std::uint8_t(n)});
    const Octets many_syntaxes =
        cp_with(tlv(0xA4, tlv(0x30, hex("02 01 01 06 03 2A 03 04") + tlv(0x30, syntaxes))), {});

    Octets endless;
    // A hundred SEQUENCEs of indefinite length open one inside the other and none is closed, so a
    // decoder that followed them without a bound would go as deep as the input asks.
    for (int n = 0; n < 100; ++n) endless = endless + hex("30 80");

    // The answers differ with how far reading got. The CP with thirty syntaxes is well formed and
    // gets a refusal, 0x2804, while the other two end in an abort, 0x2403.
    for (const Case& c : {Case{"long direct reference", long_reference, 0x2403},
                          Case{"thirty syntaxes", many_syntaxes, 0x2804}, Case{"endless nesting", endless, 0x2403}}) {
        deliveries.clear();
        left.clear();
        indicate(c.cp);
        ASSERT_EQ(deliveries.size(), 1u) << c.what;
        EXPECT_EQ(deliveries[0].code, c.answer) << c.what;
        EXPECT_TRUE(left.empty()) << c.what;
        EXPECT_TRUE(nothing_held()) << c.what;
    }

    // Endless nesting in the data phase is a protocol error, not a stop.
    deliveries.clear();
    // This clears both lists and sets `session_down`, on which the nested data then goes up.
    associated();
    act_as(session_entity);
    BufferChain nested = chain_of(hex("61 80") + endless);
    // The buffer is marked as the end of its data unit, so the entity decodes it now and does not
    // wait for more.
    nested->pri1 = 1;
    kernel::xferb(session_down, {}, std::move(nested), 0, 0x1202);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2403);
    EXPECT_EQ(left.back().code, 0x1407);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(nothing_held());

    // A result item of 200 octets from the user fails the response and aborts both ways.
    deliveries.clear();
    left.clear();
    indicate(cp_head + aarq);
    ASSERT_EQ(left.size(), 1u);
    // The braces make 200 the first element and not the size of the string. It is the item's
    // length octet, and the resize to 201 supplies exactly the 200 octets it promises, so the item
    // is consistent and just too large.
    Octets item{200, 0x00, 0x00, 0x01, 0x80, 100};
    item.resize(201, 0x2A);
    AssociationBlock block;
    block.functional_units = version2_units;
    block.chain1_map = 0x01;
    block.chain2_map = 0x01;
    act_as(user);
    kernel::osixfer(interaction_of(0x2201, octets_of(block), segments({item}), segments({context_name})),
                    left[0].channel);
    run();
    ASSERT_FALSE(deliveries.empty());
    EXPECT_EQ(deliveries.back().code, 0x2403);
    EXPECT_EQ(left.back().code, 0x1407);
    EXPECT_TRUE(nothing_held());

    // And the next association works.
    deliveries.clear();
    left.clear();
    // The same engine goes through an ordinary set-up after all the failures above. Anything they
    // had left behind in the entity's tables would show here.
    indicate(cp_head + aarq);
    ASSERT_EQ(left.size(), 1u);
    accept(left[0].channel);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(shown(deliveries[0].chain2), shown(cpa_head + aare));
    act_as(user);
    kernel::xfer(left[0].channel, 0, 0x2403);
    run();
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, UsersRefusalGoesAsAnAareInTheCprAndReachesTheCaller) {
    indicate(cp_head + aarq);
    ASSERT_EQ(left.size(), 1u);
    RefusalBlock refusal;
    // Both bits are set because the refusal carries a result list and an application context name,
    // which the AARE has to repeat.
    refusal.chain1_map = 0x01;
    refusal.chain2_map = 0x01;
    refusal.acse_result = 1;
    refusal.acse_diagnostic = 1;
    refusal.default_context_result = absent_context_result;
    // A reason of 255 stands for none: the CPR expected below has no 8a element.
    refusal.provider_reason = 255;
    act_as(user);
    // The first item accepts context 1 and the second rejects context 3 with 10. In the CPR they
    // become 80 01 00 with the transfer syntax 51 01, and 80 01 01 with nothing behind it.
    kernel::osixfer(interaction_of(0x2804, octets_of(refusal), segments({hex("05 00 00 01 00 01 05 00 00 03 10 00")}),
                                   segments({context_name})),
                    left[0].channel);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2804);
    EXPECT_EQ(deliveries[0].parameters[1], 2);
    // This has to be a copy, since `deliveries` is emptied before the CPR is played back to a
    // calling association further down.
    const Octets cpr = deliveries[0].chain2;
    // The AARE travels as simply encoded data, one context being accepted without context management.
    const Octets refusing_aare =
        hex("61 19 80 02 07 80 A1 07 06 05 28 CA 22 02 03 A2 03 02 01 01 A3 05 A1 03 02 01 01");
    EXPECT_EQ(
        shown(cpr),
        shown(hex("30 34 80 02 07 80 83 01 73 a5 0e 30 07 80 01 00 81 02 51 01 30 03 80 01 01 40 1b") + refusing_aare));
    EXPECT_TRUE(nothing_held());

    deliveries.clear();
    left.clear();
    associate();
    act_as(session_entity);
    kernel::osixfer(interaction_of(0x1804, Octets{0, 2}, {}, chain_of(cpr)), deliveries[0].channel);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1804);
    const auto block = read_padded_record<RefusalBlock>(left[0].parameters);
    EXPECT_EQ(block.chain2_map, 0x01) << "the AARE's application context name";
    EXPECT_EQ(block.acse_result, 1);
    // The source follows from the tag inside A3: A1 is a diagnostic of the service user, A2 one of
    // the provider. The AARE here holds A1 03 02 01 01, which gives source 0 and diagnostic 1.
    EXPECT_EQ(block.acse_source, 0) << "the ACSE service user";
    EXPECT_EQ(block.acse_diagnostic, 1);
    EXPECT_EQ(left[0].chain2, context_name);
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, AarqWithoutACommonVersionIsRefusedWithAnAare) {
    // The version string 07 00 has its one bit cleared where `aarq` has 07 80. The AARQ keeps its
    // 15 octets, so the lengths in `cp_head` still fit.
    Octets cp = cp_head + hex("60 0D 80 02 07 00 A1 07 06 05 28 CA 22 02 03");
    indicate(cp);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2804);
    const Octets provider_refusal = hex("61 15 A1 07 06 05 28 CA 22 02 03 A2 03 02 01 01 A3 05 A2 03 02 01 02");
    EXPECT_EQ(shown_tail(deliveries[0].chain2, provider_refusal.size()), shown(provider_refusal))
        << "rejected-permanent, acse-service-provider no-common-acse-version";
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, AnAarqBeyondASizeBoundIsRefusedWhereItsContextNameCanBeEchoed) {
    // Implementation information in segments nested forty deep, past the decoder's bound of 32.
    Octets nested;
    for (int n = 0; n < 40; ++n) nested = nested + hex("24 80");
    // One octet string of one octet sits in the innermost segment, and forty end markers close
    // what was opened. The coding is complete, so the depth is the one thing to object to.
    nested = nested + hex("04 01 00");
    for (int n = 0; n < 40; ++n) nested = nested + hex("00 00");
    struct Case {
        const char* what;
        Octets aarq;
        kernel::CodeWord answer;
        const char* apdu;  ///< What the answer ends with.
    };
    // What decides is whether the application context name has been read when the bound is passed.
    // In the first case the name comes before the nested element bd, so an AARE can repeat it. In
    // the second there is no name yet, and the answer is an abort whose ABRT has the provider as
    // its source.
    const Case cases[] = {
        {"bound passed after the name",
         tlv(0x60, hex("80 02 07 80 a1 07 06 05 28 ca 22 02 03 bd 80") + nested + hex("00 00")), 0x2804,
         "61 15 A1 07 06 05 28 CA 22 02 03 A2 03 02 01 01 A3 05 A2 03 02 01 01"},
        // A protocol version of three octets passes its bound before the name is read: an AARE must name one.
        {"bound passed before the name", hex("60 0f 80 04 07 80 00 00 a1 07 06 05 28 ca 22 02 03"), 0x2403,
         "64 03 80 01 01"},
    };
    for (const Case& c : cases) {
        deliveries.clear();
        left.clear();
        indicate(cp_with(coded_proposal, tlv(0x61, tlv(0x30, hex("02 01 01") + tlv(0xA0, c.aarq)))));
        ASSERT_EQ(deliveries.size(), 1u) << c.what;
        EXPECT_EQ(deliveries[0].code, c.answer) << c.what;
        const Octets apdu = hex(c.apdu);
        EXPECT_EQ(shown_tail(deliveries[0].chain2, apdu.size()), shown(apdu)) << c.what;
        EXPECT_TRUE(left.empty()) << c.what;
        EXPECT_TRUE(nothing_held()) << c.what;
    }
}

TEST_F(Association, AnAarqInAnotherContextIsRefusedAsUnreadable) {
    // The AARQ itself is the usual one. It is the identifier 3 in front of it that is wrong, as
    // the ACSE was proposed as context 1.
    indicate(cp_with(coded_proposal, tlv(0x61, tlv(0x30, hex("02 01 03") + tlv(0xA0, aarq)))));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2804);
    // Both contexts rejected by the provider, with the reason user-data-not-readable.
    const Octets refusal_tail = hex("a5 10 30 06 80 01 02 82 01 00 30 06 80 01 02 82 01 00 8a 01 06");
    // No AARE follows the reason, so the CPR ends in 8a 01 06. For a selector that no SAP answers
    // to the same element ends in 07.
    EXPECT_EQ(shown_tail(deliveries[0].chain2, refusal_tail.size()), shown(refusal_tail));
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, AnAnswerWithoutContextManagementSendsItsAareSimplyEncoded) {
    // The caller offers context management; the answer accepts the ACSE context alone and declines it.
    const Octets list = hex("a4 11 30 0f 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01");
    const Octets cp =
        tlv(0x31, hex("a0 03 80 01 01") + tlv(0xA2, hex("80 02 07 80 81 01 63 82 01 73") + list + hex("88 02 06 80") +
                                                        tlv(0x61, tlv(0x30, hex("02 01 01") + tlv(0xA0, aarq)))));
    // The two rounds differ in the answering user's requirements alone, while the caller offers
    // context management in both. What the answer settles on decides the coding, and not the
    // offer.
    for (const std::uint8_t requirements : {std::uint8_t{0x00}, presentation_requirement::context_management}) {
        deliveries.clear();
        left.clear();
        indicate(cp);
        ASSERT_EQ(left.size(), 1u);
        AssociationBlock block;
        block.functional_units = version2_units;
        block.requirements = requirements;
        block.chain1_map = 0x01;
        block.chain2_map = 0x01;
        act_as(user);
        kernel::osixfer(
            interaction_of(0x2201, octets_of(block), segments({hex("05 03 00 01 00 01")}), segments({context_name})),
            left[0].channel);
        run();
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].code, 0x2201);
        const Octets user_data =
            requirements == 0 ? tlv(0x40, aare) : tlv(0x61, tlv(0x30, hex("02 01 01") + tlv(0xA0, aare)));
        EXPECT_EQ(shown_tail(deliveries[0].chain2, user_data.size()), shown(user_data));
        act_as(user);
        kernel::xfer(left[0].channel, 0, 0x2403);
        run();
        EXPECT_TRUE(nothing_held());
    }
}

TEST_F(Association, AnAareNamedInlineMustStillBeInTheAcseContext) {
    // Full names on the calling SAP: a value's transfer-syntax name reaches the ACSE inline, ahead of the AARE.
    kernel::sap_at(calling_sap)->options[0] |= sap_flag::full_names;
    struct Case {
        std::uint8_t context;
        kernel::CodeWord up;
    };
    // The value is coded alike in both cases except for its identifier. With context 1 the
    // association is confirmed; with context 3 it is aborted, though the AARE behind the name can
    // be read just as well.
    for (const Case& c : {Case{1, 0x1201}, Case{3, 0x1407}}) {
        deliveries.clear();
        left.clear();
        associate();
        ASSERT_EQ(deliveries.size(), 1u);
        Octets cpa = cpa_head + aare;
        // The transfer syntax name 06 02 51 01 stands in front of the identifier, an optional
        // element that the usual CPA leaves out.
        const Octets pdv = tlv(0x30, hex("06 02 51 01 02 01") + Octets{c.context} + tlv(0xA0, aare));
        // The last 9 octets of `cpa_head` are the wrapping of the user data, 61 22 30 20 02 01 01
        // a0 1b, and they are replaced as a whole.
        cpa.resize(cpa_head.size() - 9);  // up to the user data
        cpa = cpa + tlv(0x61, pdv);
        // The CPA is now 80 octets long. Octet 1 counts what follows it, 78, and octet 8 what
        // follows that one, 71; both stay below 128 and so fit the short form.
        cpa[1] = static_cast<std::uint8_t>(cpa.size() - 2);
        cpa[8] = static_cast<std::uint8_t>(cpa.size() - 9);
        act_as(session_entity);
        kernel::osixfer(interaction_of(0x1201, session_connect_parameters(version2_units), {}, chain_of(cpa)),
                        deliveries[0].channel);
        run();
        ASSERT_FALSE(left.empty()) << int{c.context};
        EXPECT_EQ(left.back().code, c.up) << int{c.context};
        if (c.up == 0x1407) {
            EXPECT_EQ(deliveries.back().code, 0x2403) << "the peer hears of the abort";
        } else {
            // An accepted association is still standing, and the user ends it so that the check
            // below holds for both cases.
            act_as(user);
            kernel::xfer(left.back().channel, 0, 0x2403);
            run();
        }
        EXPECT_TRUE(nothing_held()) << int{c.context};
    }
}

TEST_F(Association, UsersProviderAbortSendsItsArpOnly) {
    kernel::chcb* up = associated();
    act_as(user);
    // The two octets go into the ARP as they are: 05 behind 80 01 and 07 behind 81 01. No ARU or
    // ABRT is made, although the association belongs to an ACSE user.
    kernel::osixfer(interaction_of(0x2420, hex("05 07")), up);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2403);
    EXPECT_EQ(deliveries[0].chain2, hex("30 06 80 01 05 81 01 07"));
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, PlainPresentationConnectsWithItsUserData) {
    const Octets list = hex("a4 12 30 10 02 01 01 06 05 28 ca 22 02 01 30 04 06 02 51 01");
    const Octets user_data = hex("61 0a 30 08 02 01 01 81 03 41 42 43");
    const Octets cp = tlv(0x31, hex("a0 03 80 01 01") + tlv(0xA2, hex("80 02 07 80 81 01 63 82 02 70 6c") + list +
                                                                      hex("88 02 06 00") + user_data));
    indicate(cp);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1100);
    const auto indication = read_padded_record<AssociationBlock>(left[0].parameters);
    EXPECT_EQ(indication.sap.value(), static_cast<std::uint32_t>(plain_sap));
    EXPECT_EQ(indication.chain1_map, setup_segment::context_list);
    // The map is 0 although the second chain is not empty: it describes set-up segments such as a
    // context name, and what comes here is the value of the PDV, 41 42 43, without its wrapping.
    EXPECT_EQ(indication.chain2_map, 0);
    EXPECT_EQ(left[0].chain2, hex("41 42 43"));

    AssociationBlock accept_block;
    accept_block.functional_units = version2_units;
    accept_block.chain1_map = setup_segment::context_list;
    BufferChain answer = segments({hex("44")});
    // The first buffer says how its value is to be coded. The octet-aligned choice shows in the
    // CPA as tag 81, the same that the CP used for its own value.
    answer->pri1 = static_cast<std::uint8_t>(PdvChoice::octet_aligned);
    answer->pri2 = 1;
    act_as(user);
    kernel::osixfer(
        interaction_of(0x2201, octets_of(accept_block), segments({hex("05 00 00 01 00 01")}), std::move(answer)),
        left[0].channel);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2201);
    EXPECT_EQ(shown(deliveries[0].chain2),
              shown(hex("31 28 a0 03 80 01 01 a2 21 80 02 07 80 83 02 70 6c a5 09 30 07 80 01 00 81 02 51 01 88 02 "
                        "06 00 61 08 30 06 02 01 01 81 01 44")));
    act_as(user);
    kernel::xfer(left[0].channel, 0, 0x2403);
    run();
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, APeersDefaultContextReachesTheUserByRowOrInline) {
    const Octets list = hex("a4 12 30 10 02 01 01 06 05 28 ca 22 02 01 30 04 06 02 51 01");
    const auto cp = [&](const char* default_context) {
        return tlv(0x31, hex("a0 03 80 01 01") + tlv(0xA2, hex("80 02 07 80 81 01 63 82 02 70 6c") + list +
                                                               hex(default_context) + hex("88 02 06 00")));
    };
    indicate(cp(""));
    ASSERT_EQ(left.size(), 1u);
    // The proposal as the user receives it is kept as a copy, because the cases below empty `left`
    // and then compare their lists with it.
    const Octets proposed = left[0].chain1;
    struct Case {
        const char* default_context;
        std::uint8_t abstract_row;
        std::uint8_t transfer_row;
        Octets list;  ///< In front of the proposal as the user receives it.
    };
    // When the registry knows both names the rows alone report the default context, 3 and 1, and
    // the list is unchanged. When one is unknown both rows are 0, even though 51 01 has a row, and
    // the whole context leads the list as an item of 12 octets.
    const Case cases[] = {
        {"a6 0a 80 04 52 01 00 01 81 02 51 01", 3, 1, {}},
        // Unknown to the registry, with inline names allowed: an item of identifier 0 leads the list.
        {"a6 09 80 03 2a 03 04 81 02 51 01", 0, 0, hex("0c 00 00 00 80 03 2a 03 04 00 02 51 01")},
    };
    for (const Case& c : cases) {
        left.clear();
        indicate(cp(c.default_context));
        ASSERT_EQ(left.size(), 1u) << c.default_context;
        EXPECT_EQ(left[0].code, 0x1100);
        const auto block = read_padded_record<AssociationBlock>(left[0].parameters);
        EXPECT_EQ(block.default_abstract_syntax, c.abstract_row) << c.default_context;
        EXPECT_EQ(block.default_transfer_syntax, c.transfer_row) << c.default_context;
        EXPECT_EQ(shown(left[0].chain1), shown(c.list + proposed)) << c.default_context;
    }

    // A known abstract syntax with an unknown transfer syntax is refused: default context not supported.
    deliveries.clear();
    left.clear();
    // The abstract syntax 52 01 00 01 has a row and the transfer syntax 51 07 has none. The
    // refusal gives its answer twice: 87 01 02 as the result for the default context, and 8a 01 05
    // as the provider reason.
    indicate(cp("a6 0a 80 04 52 01 00 01 81 02 51 07"));
    EXPECT_TRUE(left.empty());
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2804);
    const Octets cpr = deliveries[0].chain2;
    const Octets result = hex("87 01 02");
    EXPECT_NE(std::search(cpr.begin(), cpr.end(), result.begin(), result.end()), cpr.end()) << shown(cpr);
    EXPECT_EQ(Octets(cpr.end() - 3, cpr.end()), hex("8a 01 05")) << shown(cpr);
}

// The user's list begins with the peer's default context (identifier 0), which the CP did not propose in its list:
// the result lists that go back are positional over the proposed contexts alone (ISO 8823 clause 8.2.2).
TEST_F(Association, ResultListsAnswerTheProposedContextsAloneWhenTheDefaultContextLeadsTheUsersList) {
    // The default context goes behind the context list as an element of its own, so the CP
    // proposes two contexts while the user is shown three items.
    const Octets with_default = coded_proposal + hex("a6 09 80 03 2a 03 04 81 02 51 01");
    const Octets default_item = hex("0c 00 00 00 80 03 2a 03 04 00 02 51 01");
    const auto user_data = [](const Octets& apdu, const char* context) {
        return tlv(0x61, tlv(0x30, hex(context) + tlv(0xA0, apdu)));
    };

    // The user answers the default context too, as the list it was given leads it to.
    kernel::chcb* down = indicate(cp_with(with_default, user_data(aarq, "02 01 01")));
    ASSERT_EQ(left.size(), 1u) << (deliveries.empty() ? "" : shown(deliveries.back().chain2));
    // The item takes 13 octets: its length 0c and the 12 that it counts.
    ASSERT_EQ(Octets(left[0].chain1.begin(), left[0].chain1.begin() + 13), default_item);
    AssociationBlock block;
    block.functional_units = version2_units;
    block.chain1_map = 0x01;
    block.chain2_map = 0x01;
    act_as(user);
    kernel::osixfer(interaction_of(0x2201, octets_of(block),
                                   segments({hex("05 00 00 00 00 01 05 00 00 01 00 01 05 00 00 03 00 01")}),
                                   segments({context_name})),
                    left[0].channel);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2201);
    EXPECT_EQ(deliveries[0].channel, down);
    EXPECT_EQ(shown(deliveries[0].chain2), shown(cpa_head + aare)) << "two results for the two proposed contexts";
    act_as(user);
    kernel::xfer(left[0].channel, 0, 0x2403);
    run();

    // The entity's own refusals: the AARQ refused with an AARE, and an AARQ outside the ACSE context.
    struct Case {
        const char* what;
        Octets user_data;
        const char* results;
    };
    // Here the entity makes the result list itself, with no answer of the user to go by. Two
    // results are expected in either case, which shows that its own list skips identifier 0 as
    // well.
    const Case cases[] = {
        {"no common ACSE version", user_data(hex("60 0D 80 02 07 00 A1 07 06 05 28 CA 22 02 03"), "02 01 01"),
         "a5 0e 30 07 80 01 00 81 02 51 01 30 03 80 01 01"},
        {"another context", user_data(aarq, "02 01 03"),
         "a5 10 30 06 80 01 02 82 01 00 30 06 80 01 02 82 01 00 8a 01 06"},
    };
    for (const Case& c : cases) {
        deliveries.clear();
        left.clear();
        indicate(cp_with(with_default, c.user_data));
        ASSERT_EQ(deliveries.size(), 1u) << c.what;
        EXPECT_EQ(deliveries[0].code, 0x2804) << c.what;
        const Octets cpr = deliveries[0].chain2;
        const Octets results = hex(c.results);
        // The results stand in the middle of the CPR in the first case, with the AARE behind them,
        // so they are searched for and not compared at a fixed place.
        EXPECT_NE(std::search(cpr.begin(), cpr.end(), results.begin(), results.end()), cpr.end())
            << c.what << ": " << shown(cpr);
        EXPECT_TRUE(left.empty()) << c.what;
    }
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, ARequestsDefaultContextComesFromItsRowsOrTheListsFirstItem) {
    const Octets context = hex("0e 00 00 01 80 05 28 ca 22 02 01 00 02 51 01");
    const Octets by_name = hex("0c 00 00 00 80 03 2a 03 04 00 02 51 01");
    // The length 29 is 41: three octets up to the identifier, 34 for the name with its 80 20, and
    // four for the transfer syntax.
    Octets long_name = hex("29 00 00 00 80 20") + Octets(32, 0x2a) + hex("00 02 51 01");
    struct Case {
        Octets list;
        std::uint8_t abstract_row;
        std::uint8_t transfer_row;
        const char* default_context;  ///< In the CP; null when the request is refused.
    };
    // A default context can be given in one of two ways, by its two rows or by a leading item of
    // identifier 0 with both rows at 0. Rows 3 and 1 become the names 52 01 00 01 and 51 01 in the
    // CP. Giving both ways at once is refused, as is a row that holds the wrong kind of name.
    const Case cases[] = {
        {by_name + context, 0, 0, "a6 09 80 03 2a 03 04 81 02 51 01"},
        // The transfer syntax of the item by its row.
        {hex("09 00 00 00 80 03 2a 03 04 01") + context, 0, 0, "a6 09 80 03 2a 03 04 81 02 51 01"},
        {context, 3, 1, "a6 0a 80 04 52 01 00 01 81 02 51 01"},
        {long_name + context, 0, 0, nullptr},  // longer than a row holds
        {context, 1, 1, nullptr},              // a transfer syntax as abstract syntax
        {context, 3, 3, nullptr},              // an abstract syntax as transfer syntax
        {by_name + context, 3, 1, nullptr},    // the item of identifier 0 left in the list
    };
    for (const Case& c : cases) {
        deliveries.clear();
        left.clear();
        AssociationBlock block = request_block(version2_units);
        block.remote_selector = string_field<selector_field_size>(hex("70 6c"));
        block.chain1_map = setup_segment::context_list;
        // A plain presentation user has no application context name to send, so the bit is cleared
        // and the second chain stays empty.
        block.chain2_map = 0;
        block.default_abstract_syntax = c.abstract_row;
        block.default_transfer_syntax = c.transfer_row;
        act_as(user);
        kernel::chcb* channel = open_channel(plain_sap, user, kernel::SapSide::user);
        kernel::osixfer(interaction_of(0x2100, octets_of(block), segments({c.list}), {}), channel);
        run();
        const std::string shown_list = shown(c.list);
        // These requests fail before anything goes to the session: the user gets 0x1407 on its
        // channel, and no CP is seen.
        if (c.default_context == nullptr) {
            EXPECT_TRUE(deliveries.empty()) << shown_list;
            ASSERT_EQ(left.size(), 1u) << shown_list;
            EXPECT_EQ(left[0].code, 0x1407) << shown_list;
            continue;
        }
        ASSERT_EQ(deliveries.size(), 1u) << shown_list;
        const Octets sent = deliveries[0].chain2;
        // The presentation requirements are appended to the pattern, so the search also fixes
        // where the default context stands: directly in front of them.
        const Octets expected = hex(c.default_context) + hex("88 02 06 00");
        EXPECT_NE(std::search(sent.begin(), sent.end(), expected.begin(), expected.end()), sent.end()) << shown(sent);
        const Octets elements = hex("a4 12 30 10 02 01 01 06 05 28 ca 22 02 01 30 04 06 02 51 01");
        EXPECT_NE(std::search(sent.begin(), sent.end(), elements.begin(), elements.end()), sent.end())
            << "the list without the default context: " << shown(sent);
        act_as(user);
        // The channel is still waiting for the peer's answer. The user aborts it, so that nothing
        // is left over for the next case or for the check at the end.
        kernel::xfer(channel, 0, 0x2403);
        run();
    }
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, X410ModeConnectionsAreRelayedToTheirSap) {
    const Octets cp = hex("31 0a a0 03 80 01 00 a1 03 30 01 00");
    indicate(cp);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1140);
    // The parameters begin with the number of the SAP, and AD is 173, `x410_sap`. The CP names no
    // selector, so it is the mode that leads there.
    EXPECT_EQ(Octets(left[0].parameters.begin(), left[0].parameters.begin() + 4), hex("00 00 00 AD"));
    EXPECT_EQ(left[0].chain2, cp) << "the session user data as it came";

    // Mode value 1 is normal mode, whatever else the CP holds.
    deliveries.clear();
    left.clear();
    indicate(hex("31 0a a0 03 80 01 01 a1 03 30 01 00"));
    ASSERT_EQ(deliveries.size(), 1u);
    // Bit 0x40 of the code marks the primitives of a relayed connection: 0x1140 is 0x1100 with
    // that bit, and a connection in normal mode must not carry it.
    EXPECT_NE(deliveries[0].code & 0x40, 0x40);
}

TEST_F(Association, X410ModeIsReadFromTheModeSelectorWithinTheUserData) {
    struct Case {
        const char* cp;
        bool relayed;
    };
    // The mode lies at a fixed place in the commonest form of the CP alone. These cases move it
    // with longer lengths and leading elements, or cut the data off short of it, and a reader that
    // went by position would take the wrong octet or run past the end.
    const Case cases[] = {
        {"31 81 0a a0 03 80 01 00 a1 03 30 01 00", true},        // the outer length in the long form
        {"31 0d 99 01 00 a0 03 80 01 00 a1 03 30 01 00", true},  // an element before the mode selector
        {"31 0b a0 04 80 81 01 00 a1 03 30 01 00", true},        // the mode value's length in the long form
        {"31 04 a0 02 80 01", false},                            // fewer than seven octets
        {"31 06 99 01 00 a0 03 80", false},                      // the user data ends inside the mode selector
        {"31 07 99 02 00 00 a0 03 80 01", false},                // and before the mode value
        {"31 09 99 07 00 00 00 00 00 00 00", false},             // no mode selector
    };
    for (const Case& c : cases) {
        // `deliveries` may grow from case to case, as the loop reads nothing but `left`.
        left.clear();
        indicate(hex(c.cp));
        const bool relayed = left.size() == 1 && left[0].code == 0x1140;
        EXPECT_EQ(relayed, c.relayed) << c.cp;
        if (relayed) {
            act_as(user);
            // The user's abort carries the 0x40 bit too, 0x2443 for 0x2403, because the connection
            // is a relayed one.
            kernel::xfer(left[0].channel, 0, 0x2443);
            run();
        }
    }
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, X410ModeConnectionsSpeakTheSessionServiceBothWays) {
    act_as(user);
    kernel::chcb* up = open_channel(plain_sap, user, kernel::SapSide::user);
    const Octets user_data = hex("31 0a a0 03 80 01 00 a1 03 30 01 00");
    // The user gives an ordinary request block but finished user data. The entity neither adds a
    // CP of its own nor looks for a context list in the first chain.
    kernel::osixfer(interaction_of(0x2140, octets_of(request_block(version2_units)), {}, segments({user_data})), up);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2100) << "the S-CONNECT request itself";
    // 96 is 150: the SAP number sent down is that of the session SAP, and not that of the SAP on
    // which the user opened its channel.
    EXPECT_EQ(Octets(deliveries[0].parameters.begin(), deliveries[0].parameters.begin() + 4), hex("00 00 00 96"));
    EXPECT_EQ(deliveries[0].chain2, user_data);

    kernel::chcb* down = deliveries[0].channel;
    act_as(session_entity);
    kernel::osixfer(interaction_of(0x1201, session_connect_parameters(version2_units), {}, {}), down);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1241) << "the confirmation relayed in the same mode";

    // The peer's abort comes up as the session's indication, its data as it came.
    left.clear();
    act_as(session_entity);
    // The octets 01 02 are not a PPDU. They still reach the user unchanged, since in this mode
    // abort data is passed on without being decoded.
    kernel::xferb(down, {}, chain_of(hex("01 02")), 0, 0x1403);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1443);
    EXPECT_EQ(left[0].chain2, hex("01 02"));
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, UnderSimpleEncodingTheReleaseApdusTravelBare) {
    // The ACSE context alone, and so simple encoding once the association stands.
    const Octets list = hex("a4 11 30 0f 02 01 01 06 04 52 01 00 01 30 04 06 02 51 01");
    // The called selector 73 65 leads to `simple_sap`, the SAP with the simple encoding option.
    // The AARQ still comes fully encoded under tag 61, as the simple form applies once the
    // association is up.
    const Octets cp = tlv(
        0x31, hex("a0 03 80 01 01") + tlv(0xA2, hex("80 02 07 80 81 01 63 82 02 73 65") + list + hex("88 02 06 00") +
                                                    tlv(0x61, tlv(0x30, hex("02 01 01") + tlv(0xA0, aarq)))));
    // The session's channel is kept in a local variable, because `session_down` is set by the
    // helpers that call and not by an incoming connection.
    kernel::chcb* down = indicate(cp);
    ASSERT_EQ(left.size(), 1u);
    kernel::chcb* up = left[0].channel;
    AssociationBlock block;
    block.functional_units = version2_units;
    block.chain1_map = 0x01;
    block.chain2_map = 0x01;
    act_as(user);
    kernel::osixfer(
        interaction_of(0x2201, octets_of(block), segments({hex("05 03 00 01 00 01")}), segments({context_name})), up);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x2201);
    deliveries.clear();
    left.clear();

    act_as(user);
    kernel::xferb(up, {}, {}, 0, 0x2205);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    // Without simple encoding the same RLRQ has nine octets in front, 61 0c 30 0a 02 01 01 a0 05,
    // that name its context.
    EXPECT_EQ(deliveries[0].chain2, hex("62 03 80 01 00"));
    act_as(session_entity);
    kernel::xferb(down, {}, chain_of(hex("63 03 80 01 00")), 0, 0x1806);
    run();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1806) << "the bare RLRE is taken as it came";
    EXPECT_TRUE(nothing_held());
}

TEST_F(Association, RequestsTheEntityCannotTakeAreRefusedUpward) {
    // The session SAP does not take channels: no context is kept, and the caller learns why.
    kernel::sap_at(session_sap)->state = kernel::sap_state::root;
    associate();
    // The SAP is opened again at once. The request has already been run to its end inside
    // `associate`, and the later parts of the test need a SAP that takes channels, or they would
    // be refused for this reason and not for their own.
    kernel::sap_at(session_sap)->state = kernel::sap_state::open;
    EXPECT_TRUE(deliveries.empty());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1804);
    const auto block = read_padded_record<RefusalBlock>(left[0].parameters);
    EXPECT_EQ(block.acse_diagnostic, 254);
    EXPECT_TRUE(nothing_held());

    // A proposal without the ACSE context is refused with the application context name handed back.
    left.clear();
    // The list holds context 3 alone, so there is no context that could carry the AARQ. The
    // request is turned back before anything goes to the session.
    associate(version2_units, hex("0E 00 00 03 80 05 28 CA 22 02 01 00 02 51 01"));
    EXPECT_TRUE(deliveries.empty());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1804);
    const auto refused = read_padded_record<RefusalBlock>(left[0].parameters);
    EXPECT_EQ(refused.acse_result, 1);
    EXPECT_EQ(refused.acse_source, 2);
    EXPECT_EQ(refused.acse_diagnostic, 251);
    // The map announces the application context name in the second chain of the refusal, which is
    // the buffer that the user sent along with the request.
    EXPECT_EQ(refused.chain2_map, 0x01);
    EXPECT_EQ(left[0].chain2, context_name);
    EXPECT_TRUE(nothing_held());

    // A map that announces the context list without its buffer fails the request; nothing is sent down.
    left.clear();
    act_as(user);
    kernel::chcb* channel = open_channel(calling_sap, user, kernel::SapSide::user);
    // The block still has its `chain1_map` bit set while the first chain is empty. The entity has
    // to notice that before it reads the list; the name in the second chain is in order, and its
    // buffer must be given up as well.
    kernel::osixfer(interaction_of(0x2100, octets_of(request_block(version2_units)), {}, segments({context_name})),
                    channel);
    run();
    EXPECT_TRUE(deliveries.empty());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].code, 0x1804);
    EXPECT_TRUE(nothing_held());
}

}  // namespace
}  // namespace kesta::presentation
