// Transport flow control, the expedited flow and what an abort does to what is still queued.
#include "engine/admin/administration.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/session/entity.h"
#include "session_fixture.h"

namespace kesta::session::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;
namespace su = service::session_indication;
namespace sr = service::session_request;
namespace tp = service::transport_primitive;

// Drives session connections from both ends, with requests from the user above and TSDUs or ready
// signals from the transport below, and compares what reaches the other end octet by octet. A test
// sets up a connection through the fixture, injects events and then reads the recorded indications
// and transport requests. Those records grow for as long as the test runs, so tests that reuse a
// record take a count first and check the difference. Calls made straight into the kernel or the
// entity need act_as to choose the acting entity, and run() before the effects of a transfer are
// examined.
TEST_F(SessionTest, TheNextTsduWaitsForTheTReadyOfTheLast) {
    // Has to be set before the connection is made, so that the T-READY signals come only from the
    // explicit transfers below and the test decides when the next TSDU may go.
    transport_answers_ready = false;
    Connection connection = established_duplex();
    const std::uint8_t no_tokens = 0;
    const std::size_t before = tsdus(connection.transport).size();
    act_as(transport_entity);
    // This T-READY opens the flow once. With it the first request goes out at once and the second
    // finds the flow closed again.
    kernel::xfer(connection.transport, 0, tp::ready_indication);
    run();
    request(connection.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("a")));
    request(connection.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("b")));
    // Only "a" has gone out. "b" is counted in scsqcount and stays there until the next T-READY.
    EXPECT_EQ(tsdus(connection.transport).size(), before + 1);
    EXPECT_EQ(context_of(connection.transport)->scsqcount(), 1);
    act_as(transport_entity);
    kernel::xfer(connection.transport, 0, tp::ready_indication);
    run();
    // The queued request leaves with its own four header octets; 62 is "b".
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 01 00 62");
}

/// A send queue limit and an SSDU in more pieces than it.
struct QueueCase {
    // Becomes the test name suffix, so it has to be unique and made of characters GoogleTest
    // accepts in a name.
    const char* name;
    std::uint8_t size_or_mode;  ///< Non-zero: a queue of one; 0: "Max TSDU queue", 5.
    // Number of queued pieces from which S-READY is held back. It does not limit how many pieces
    // are accepted.
    int limit;
    // Must exceed limit + 1, as the first piece goes straight to the transport and the rest have
    // to fill the queue beyond its limit.
    int pieces;
};

class QueueTest : public SessionTest, public ::testing::WithParamInterface<QueueCase> {};

// Each piece wants an S-READY, over a transport that answers only when told: the pieces all wait in the queue, none
// is refused, and the user hears S-READY only while the queue has room, those owed in between following once it has.
TEST_P(QueueTest, AnSsduLongerThanTheQueueWaitsInItAndHoldsTheUserBack) {
    const QueueCase& c = GetParam();
    transport_answers_ready = false;
    service::SessionConnectFields fields = duplex_request();
    fields.size_or_mode = c.size_or_mode;
    Connection connection = established(fields, hex("0E 0C 05 06 13 01 00 16 01 02 14 02 00 02"));
    act_as(transport_entity);
    kernel::xfer(connection.transport, 0, tp::ready_indication);
    run();
    // Both counts are taken after the T-READY, so what setting up the connection produced does not
    // enter the sums below.
    const std::size_t sent_before = tsdus(connection.transport).size();
    const std::size_t readies_before = to_user(su::ready).size();
    const std::uint8_t no_tokens = 0;
    std::string ssdu;
    for (int i = 0; i < c.pieces; ++i) {
        const std::string piece = "piece " + std::to_string(i) + ";";
        ssdu += piece;
        // The pieces form one SSDU: chain_of marks a piece with more to follow, last_piece the
        // end. ready_wanted asks for an S-READY for each of them, which is what makes the withheld
        // ones countable.
        request(connection.user, static_cast<CodeWord>(sr::data | sr::ready_wanted), {&no_tokens, 1}, {},
                i + 1 == c.pieces ? last_piece(as_octets(piece)) : chain_of(as_octets(piece)));
        if (!to_user(su::provider_abort).empty()) break;  // the user's channel is gone with the connection
    }
    ASSERT_TRUE(to_user(su::provider_abort).empty()) << "a piece was refused";
    sescb* ctx = context_of(connection.transport);
    ASSERT_NE(ctx, nullptr);
    // One piece is with the transport and the others wait: 11 of 12 in the first case, 3 of 4 in
    // the second. Only the piece already handed over has earned its S-READY.
    EXPECT_EQ(ctx->scsqcount(), c.pieces - 1);
    EXPECT_EQ(to_user(su::ready).size(), readies_before + 1);
    // Each T-READY hands one piece on; the S-READY indications wait until the queue is below its limit.
    for (int queued = c.pieces - 2; queued >= 0; --queued) {
        act_as(transport_entity);
        kernel::xfer(connection.transport, 0, tp::ready_indication);
        run();
        EXPECT_EQ(ctx->scsqcount(), queued);
        // An S-READY is owed for each piece handed on, pieces - queued in all, but only the first
        // is out while the queue is at its limit or above. With 12 pieces and a limit of 5, the
        // count stays at 1 for 10 down to 5 queued, jumps to 8 at 4 queued, then grows by one per
        // T-READY up to 12.
        const int readies = queued >= c.limit ? 1 : c.pieces - queued;
        EXPECT_EQ(to_user(su::ready).size(), readies_before + static_cast<std::size_t>(readies)) << queued;
    }
    EXPECT_TRUE(to_user(su::provider_abort).empty());
    const auto sent = to_transport(connection.transport, tp::data_request);
    // An assertion rather than an expectation, since the lines below index into the new entries.
    ASSERT_EQ(sent.size(), sent_before + static_cast<std::size_t>(c.pieces));
    EXPECT_EQ(shown(Octets(sent[sent_before].chain1.begin(), sent[sent_before].chain1.begin() + 4)), "01 00 01 00");
    std::string received;
    for (std::size_t i = sent_before; i < sent.size(); ++i) {
        const Octets& tsdu = sent[i].chain1;
        // Only the first TSDU of the SSDU carries the four header octets; the later ones are bare
        // user information. Skipping four octets once and joining the rest must therefore give
        // back the SSDU without loss or reordering.
        received.append(tsdu.begin() + (i == sent_before ? 4 : 0), tsdu.end());
        // The end mark 0x80 belongs on the last piece alone. Set earlier, it would end the TSDU in
        // the middle of the DT.
        EXPECT_EQ(sent[i].parameters[0], i + 1 == sent.size() ? 0x80 : 0) << i;
    }
    EXPECT_EQ(received, ssdu);
}

// The first case takes the default limit of 5 by way of size_or_mode 0, the second sets a queue of
// one. Both send enough pieces to pass through the held-back phase and out of it.
INSTANTIATE_TEST_SUITE_P(Limits, QueueTest,
                         ::testing::Values(QueueCase{"MaxTsduQueue", 0, 5, 12}, QueueCase{"QueueOfOne", 1, 1, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, WithAQueueOfOneEverySpduHandedOverIsConfirmedToTheUser) {
    service::SessionConnectFields fields = duplex_request();
    fields.size_or_mode = 1;
    Connection connection = established(fields, hex("0E 0C 05 06 13 01 00 16 01 02 14 02 00 02"));
    const std::uint8_t no_tokens = 0;
    // The request does not carry ready_wanted, unlike those in the queue test; the S-READY comes
    // from the queue of one alone.
    request(connection.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("a")));
    EXPECT_EQ(to_user(su::ready).size(), 1u);
}

class ExpeditedTest : public SessionTest {
protected:
    // Stops short of the AC: the user has asked for the connection and the transport is confirmed
    // with its expedited option, but the session is not yet accepted. A test delivers ac itself,
    // which lets it place expedited data before or after that point.
    Connection expedited_connection() {
        service::SessionConnectFields fields = duplex_request();
        fields.functional_units[1] = 0x06;
        Connection connection;
        connection.user = connect(fields);
        connection.transport = confirm_transport(service::transport_option::expedited);
        return connection;
    }
    // Its last octet, 06, repeats the functional units requested above, so the expedited flow
    // stays selected once this AC is taken.
    const Octets ac = hex("0E 0C 05 06 13 01 00 16 01 02 14 02 00 06");
};

TEST_F(ExpeditedTest, ExpeditedDataBeforeTheAcIsDeliveredTogetherAfterIt) {
    Connection connection = expedited_connection();
    deliver_expedited(connection.transport, hex("05 00 41"));
    deliver_expedited(connection.transport, hex("05 00 42"));
    EXPECT_TRUE(to_user(su::expedited_data).empty());
    // The transport gets its confirmation for both EX at once, although the user has seen nothing
    // of them. Holding data back for the AC does not hold up the expedited flow.
    EXPECT_EQ(to_transport(connection.transport, tp::expedited_ready_request).size(), 2u);
    deliver(connection.transport, ac);
    ASSERT_EQ(to_user(su::expedited_data).size(), 1u);
    // The two held EX are merged into a single indication, in order of arrival.
    EXPECT_EQ(shown(to_user(su::expedited_data)[0].chain2), "41 42");
    EXPECT_EQ(to_user(su::expedited_data)[0].parameters[0], 0);
}

TEST_F(ExpeditedTest, ExpeditedDataIsMeasuredOverAllItsBuffers) {
    Connection connection = expedited_connection();
    deliver(connection.transport, ac);
    const auto two_buffers = [](const char* first, const char* second) {
        BufferChain data = chain_of(as_octets(first));
        // release() gives up the second buffer's ownership so that it hangs on the first one's raw
        // next pointer. From then on it belongs to the chain and must not be freed separately.
        data->next = chain_of(as_octets(second)).release();
        return data;
    };
    // Fourteen octets in two buffers fill one EX.
    request(connection.user, sr::expedited_data, {}, {}, two_buffers("abcdefg", "hijklmn"));
    // Queries the record anew at each call, so the check after the second request sees the entry
    // added since the first.
    const auto expedited = [&] { return to_transport(connection.transport, tp::expedited_request); };
    ASSERT_EQ(expedited().size(), 1u);
    EXPECT_EQ(shown(expedited()[0].chain1), "05 00 61 62 63 64 65 66 67");
    // Confirms the first EX. Without this it would still be outstanding on the expedited flow when
    // the second request is made.
    act_as(transport_entity);
    kernel::xfer(connection.transport, 0, tp::expedited_ready_indication);
    run();
    // Fifteen octets are one more than an EX carries, however they are split: the request is refused.
    request(connection.user, sr::expedited_data, {}, {}, two_buffers("abcdefgh", "ijklmno"));
    ASSERT_EQ(expedited().size(), 2u);
    // The refusal ends the connection, and its AB is short enough to travel on the expedited flow
    // itself, which is why it appears as the second expedited request.
    EXPECT_EQ(shown(expedited()[1].chain1), "19 03 11 01 09");
}

TEST_F(ExpeditedTest, WhatIsHeldBeforeTheAcIsBounded) {
    Connection connection = expedited_connection();
    Octets ex = hex("05 00");
    append(ex, Octets(300, 0x33));
    deliver_expedited(connection.transport, ex);
    // Brings the user data offered before the AC to 600 octets, more than is held; the connection
    // is then aborted with reason 0xFA instead of growing the store.
    deliver_expedited(connection.transport, ex);
    EXPECT_EQ(to_user(su::provider_abort).at(0).parameters[0], 0xFA);
}

TEST_F(ExpeditedTest, AfterAPrForAbortOnlyTheAbCounts) {
    Connection connection = expedited_connection();
    deliver(connection.transport, ac);
    deliver_expedited(connection.transport, hex("07 03 18 01 04"));
    // One DT in three fragments, ended by the true on the last. All of it arrives after the PR, so
    // none may reach the user.
    deliver(connection.transport, hex("01 00 01 00 61"), false);
    deliver(connection.transport, hex("62"), false);
    deliver(connection.transport, hex("63"), true);
    EXPECT_TRUE(to_user(su::data).empty());
    Octets ab = hex("19 0E 11 01 03 C1 0A");
    append(ab, Octets(10, 0x44));
    // Replaces the length octet written above by the real one: 7 header octets and 10 of data make
    // 17, less the two for type and length gives 15.
    ab[1] = static_cast<std::uint8_t>(ab.size() - 2);
    deliver(connection.transport, ab);
    ASSERT_EQ(to_user(su::user_abort).size(), 1u);
    // The AB is still read in full after the PR, its ten octets of user data included.
    EXPECT_EQ(to_user(su::user_abort)[0].chain2.size(), 10u);
}

// However its first piece ends: with user information, or with the SPDU headers alone.
TEST_F(ExpeditedTest, AfterAPrForAbortADtLongerThanAnyCollectedSpduIsDroppedPieceByPiece) {
    for (const std::size_t first_data : {std::size_t{4000}, std::size_t{0}}) {
        SCOPED_TRACE(first_data);
        // The loop makes a new connection per pass while the record carries on, so the second pass
        // already starts with one user abort.
        const std::size_t aborts = to_user(su::user_abort).size();
        Connection connection = expedited_connection();
        deliver(connection.transport, ac);
        deliver_expedited(connection.transport, hex("07 03 18 01 04"));
        Octets first = hex("01 00 01 00");
        append(first, Octets(first_data, 0x61));
        deliver(connection.transport, first, false);
        // 80000 octets, more than a two-octet length can express. The DT cannot have been gathered
        // whole and dropped at its end; an attempt to do so would show as a provider abort below.
        for (int piece = 0; piece < 20; ++piece) deliver(connection.transport, Octets(4000, 0x62), false);
        deliver(connection.transport, hex("63"), true);
        EXPECT_TRUE(to_user(su::data).empty());
        EXPECT_TRUE(to_user(su::provider_abort).empty());
        // Comes as a TSDU of its own after the one being dropped. It is recognised only if the
        // dropping stopped exactly at the last fragment.
        deliver(connection.transport, hex("19 03 11 01 03"));
        EXPECT_EQ(to_user(su::user_abort).size(), aborts + 1);
    }
}

/// A request with user data of one length on a connection of one version.
struct UserDataCase {
    const char* name;
    std::uint8_t versions;  ///< 0x80 version 2, 0x40 version 1.
    CodeWord code;
    std::size_t length;
    // True if the request must end in an abort instead of being carried out.
    bool refused;
};

class UserDataLimitTest : public SessionTest, public ::testing::WithParamInterface<UserDataCase> {};

// The user data of a SPDU parameter are bounded by the version (512 octets, 10240 with version 2): a request that
// exceeds the bound is refused before anything is sent, and data the version does not carry count for nothing.
TEST_P(UserDataLimitTest, RequestsBeyondTheVersionsUserDataAreRefused) {
    const UserDataCase& c = GetParam();
    // The AC has to accept the version that was proposed, 2 for 0x80 and 1 for 0x40, because the
    // limit depends on the version in force.
    const Octets ac = c.versions == 0x80 ? hex("0E 0C 05 06 13 01 00 16 01 02 14 02 00 02")
                                         : hex("0E 0C 05 06 13 01 00 16 01 01 14 02 00 02");
    Connection connection = established(duplex_request(c.versions), ac);
    const service::SessionAbort no_short_data{};
    // A user abort takes a parameter block, left at its defaults here, while a release has none.
    // The octets under test travel in the data chain in both cases.
    request(connection.user, c.code, c.code == sr::user_abort ? octets_of(no_short_data) : OctetSpan{}, {},
            chain_of(Octets(c.length, 0x55)));
    const auto aborts = to_user(su::provider_abort);
    if (c.refused) {
        EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 09");
        // A user that aborts hears nothing of it; one whose release is refused hears of the abort.
        if (c.code == sr::user_abort) {
            EXPECT_TRUE(aborts.empty());
        } else {
            ASSERT_EQ(aborts.size(), 1u);
            EXPECT_EQ(aborts[0].parameters[0], 0xFF);
        }
    } else {
        EXPECT_TRUE(aborts.empty());
        // Acceptance is shown by the last TSDU being something other than the refusal AB.
        EXPECT_NE(shown(last_tsdu(connection.transport)), "19 03 11 01 09");
    }
}

// The release limits are tried at the last length allowed and one octet beyond, 10240 and 10241,
// 512 and 513. The 600 octets of the version 1 abort exceed 512 yet pass, as they are dropped
// before they could count.
INSTANTIATE_TEST_SUITE_P(Versions, UserDataLimitTest,
                         ::testing::Values(UserDataCase{"Version2Release10240", 0x80, sr::release, 10240, false},
                                           UserDataCase{"Version2Release10241", 0x80, sr::release, 10241, true},
                                           UserDataCase{"Version1Release512", 0x40, sr::release, 512, false},
                                           UserDataCase{"Version1Release513", 0x40, sr::release, 513, true},
                                           UserDataCase{"Version2UserAbort10241", 0x80, sr::user_abort, 10241, true},
                                           UserDataCase{"Version1UserAbortDropsItsData", 0x40, sr::user_abort, 600,
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transport whose TSDU ends in a DT without data, the octets before it having gone up already, hands the end
// over on its own: a T-DATA indication without data.
TEST_F(SessionTest, AnEmptyLastFragmentEndsTheDtItContinues) {
    Connection connection = established_duplex();
    deliver(connection.transport, hex("01 00 01 00 61"), false);
    deliver(connection.transport, hex("62"), false);
    // Carries no octets, only the end mark. If it were ignored, the next TSDU would be taken for
    // more user information of the same DT.
    deliver(connection.transport, {}, true);
    // What follows is a SPDU of its own, not more of the DT.
    deliver(connection.transport, hex("01 00 01 00 63"));
    const auto data = to_user(su::data);
    // One indication per fragment, the empty one included, plus one for the DT that follows.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(shown(data[0].chain2), "61");
    EXPECT_EQ(shown(data[1].chain2), "62");
    EXPECT_TRUE(data[2].chain2.empty());
    EXPECT_EQ(shown(data[3].chain2), "63");
    EXPECT_EQ(data[3].chain2_word, service::end_of_tsdu);
    // A further SPDU still has its type recognised, so the connection is back in step after the
    // empty end.
    deliver(connection.transport, hex("09 00"));
    EXPECT_EQ(to_user(su::release).size(), 1u);
}

// A transport may cut a TSDU anywhere: a DT whose first piece holds only the SPDU headers is still taken piece by
// piece from the first octet of its user information, however long it is.
TEST_F(SessionTest, ADtWhoseFirstPieceHoldsOnlyItsHeadersComesUpPieceByPiece) {
    // The second cutting splits between the two header SPDUs, so the DT header arrives as a
    // fragment by itself.
    const std::vector<std::vector<const char*>> cuttings{{"01 00 01 00"}, {"01 00", "01 00"}};
    for (const auto& headers : cuttings) {
        SCOPED_TRACE(headers.size());
        Connection connection = established_duplex();
        const std::size_t before = to_user(su::data).size();
        for (const char* piece : headers) deliver(connection.transport, hex(piece), false);
        for (int piece = 0; piece < 20; ++piece) deliver(connection.transport, Octets(4000, 0x61), false);
        deliver(connection.transport, hex("62"), true);
        EXPECT_TRUE(to_user(su::provider_abort).empty());
        const auto data = to_user(su::data);
        // 20 fragments of 4000 octets and the final one make 21. The header fragments hold no user
        // information and raise no indication.
        ASSERT_EQ(data.size(), before + 21);
        EXPECT_EQ(data[before].chain2.size(), 4000u);
        EXPECT_EQ(shown(data.back().chain2), "62");
        EXPECT_EQ(data.back().chain2_word, service::end_of_tsdu);
        deliver(connection.transport, hex("01 00 01 00 63"));
        ASSERT_EQ(to_user(su::data).size(), before + 22);
    }
}

TEST_F(ExpeditedTest, AfterAPrForAbortAnEmptyLastFragmentEndsTheDtBeingDropped) {
    Connection connection = expedited_connection();
    deliver(connection.transport, ac);
    deliver_expedited(connection.transport, hex("07 03 18 01 04"));
    deliver(connection.transport, hex("01 00 01 00 61"), false);
    // Must end the dropping even though it brings nothing to drop. Otherwise the AB below would be
    // discarded as part of the DT and the user would never hear of the abort.
    deliver(connection.transport, {}, true);
    deliver(connection.transport, hex("19 03 11 01 03"));
    EXPECT_TRUE(to_user(su::data).empty());
    EXPECT_EQ(to_user(su::user_abort).size(), 1u);
}

TEST_F(ExpeditedTest, ALongUserAbortIsAnnouncedByAPrOnTheExpeditedFlow) {
    Connection connection = expedited_connection();
    deliver(connection.transport, ac);
    request(connection.user, sr::user_abort, octets_of(service::SessionAbort{}), {}, chain_of(Octets(20, 0x55)));
    const auto expedited = to_transport(connection.transport, tp::expedited_request);
    ASSERT_FALSE(expedited.empty());
    // The PR goes ahead on the expedited flow, so the peer can start dropping queued data before
    // the AB reaches it on the normal flow.
    EXPECT_EQ(shown(expedited.back().chain1), "07 03 18 01 04");
    // C1 14 announces the 20 octets of user data; the outer length 19 is 25, made of 3 octets for
    // the first parameter, 2 for the header of the second and those 20.
    EXPECT_EQ(shown(OctetSpan{last_tsdu(connection.transport)}.first(7)), "19 19 11 01 03 C1 14");
}

TEST_F(SessionTest, TheOperatorClearingAConnectionAbortsItsUser) {
    Connection connection = established_duplex();
    act_as(session_entity);
    // serror takes no argument and works on the connection GCCP points to, so this has to be set
    // first.
    kernel::GCCP = context_of(connection.transport);
    serror();
    run();
    ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
    EXPECT_EQ(to_user(su::provider_abort)[0].parameters[0], 0xFD);
    // Clearing works in both directions: the user gets the provider abort and the transport
    // connection is released too.
    EXPECT_EQ(to_transport(connection.transport, tp::disconnect_request).size(), 1u);
}

TEST_F(SessionTest, FindingContextsByUserChannelSkipsThoseWithoutAUser) {
    Connection connection = established_duplex();
    // A transport connection on which no session connect has arrived yet, so its context has no
    // user channel to compare.
    chcb* waiting = indicate_transport();
    const std::int32_t any = 0;
    const std::int32_t user_channel = connection.user->number();
    const std::uint8_t every_address = 0xFF;
    // A zero behind a pointer, or FF as the address, matches anything. Only the user channel can
    // tell the two contexts apart.
    const admin::ContextCriteria criteria{&every_address, &any, &user_channel, &any, &any, nullptr, nullptr};
    act_as(session_entity);
    for (chcb* transport : {connection.transport, waiting}) {
        sescb* ctx = context_of(transport);
        // find_context reports a match by setting this bit, so it is cleared beforehand to keep an
        // earlier mark from passing for a result.
        ctx->entity_word &= static_cast<std::uint16_t>(~admin::context_mark::found);
        kernel::GCCP = ctx;
        // criteria is a const object and the cast only fits it to the parameter type: find_context
        // may read through the pointer but must not write.
        ssspe(kernel::spec_code::find_context, const_cast<admin::ContextCriteria*>(&criteria));
    }
    EXPECT_TRUE(context_of(connection.transport)->entity_word & admin::context_mark::found);
    EXPECT_FALSE(context_of(waiting)->entity_word & admin::context_mark::found);
}

TEST_F(SessionTest, AClosingConnectionIsStillFoundByItsRemoteAddress) {
    Connection connection = established_duplex();
    request(connection.user, sr::user_abort, octets_of(service::SessionAbort{}));
    sescb* ctx = context_of(connection.transport);
    ASSERT_EQ(ctx->scstate, state::closing);
    // Session selector "prs", any transport selector, any NSAP.
    const Octets called = hex("06 03 70 72 73 FF FF");
    const std::int32_t any = 0;
    const admin::ContextCriteria criteria{called.data(), &any, &any, &any, &any, nullptr, nullptr};
    act_as(session_entity);
    ctx->entity_word &= static_cast<std::uint16_t>(~admin::context_mark::found);
    kernel::GCCP = ctx;
    ssspe(kernel::spec_code::find_context, const_cast<admin::ContextCriteria*>(&criteria));
    EXPECT_TRUE(ctx->entity_word & admin::context_mark::found);
    tick(60);
}

TEST_F(SessionTest, CapabilityDataIsAcknowledgedOutsideActivities) {
    service::SessionConnectFields fields = duplex_request();
    fields.functional_units[0] = 0x81;
    fields.functional_units[1] = 0x41;
    Connection connection = established(fields, hex("0E 0F 05 09 13 01 00 16 01 02 1A 01 00 14 02 01 41"));
    const service::SessionCapabilityData parameters{0, 0, {0x12, 0x34}, {}};
    request(connection.user, sr::capability_data, octets_of(parameters), {}, chain_of(as_octets("A")));
    // The length 07 covers 2D 02 12 34, the two octets given in the parameters, and C1 01 41, the
    // user data "A".
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 3D 07 2D 02 12 34 C1 01 41");
    EXPECT_EQ(context_of(connection.transport)->scstate, state::capability_sent);
    // The acknowledgement both raises the confirmation to the user and takes the state back to
    // data transfer; until it comes the connection stays in capability_sent.
    deliver(connection.transport, hex("02 00 3E 00"));
    ASSERT_EQ(to_user(su::capability_data_confirm).size(), 1u);
    EXPECT_EQ(context_of(connection.transport)->scstate, state::data_transfer);
}

TEST_F(SessionTest, TheShowRecordNamesTheConnectionAndItsAddresses) {
    Connection connection = established_duplex();
    // Leaves only what sshow writes, so that exactly one record can be expected.
    reports.clear();
    act_as(session_entity);
    kernel::GCCP = context_of(connection.transport);
    sshow();
    // Hands the report over to where records() reads it; it has to come between sshow and the
    // check.
    kernel::osibflush(0);
    const auto shown_records = records();
    ASSERT_EQ(shown_records.size(), 1u);
    EXPECT_EQ(shown_records[0].code, 1);
    // The selectors carry a length octet in front. A hex escape in a C++ literal runs on over
    // further hex digits, so \x03 may be followed directly by w or p, but a selector starting with
    // a to f would need the literal split.
    EXPECT_EQ(shown_records[0].values(0x8605).at(0), to_octets(as_octets("\x03wsr")));
    EXPECT_EQ(shown_records[0].values(0x8605).at(1), to_octets(as_octets("\x03prs")));
}

}  // namespace
}  // namespace kesta::session::test
