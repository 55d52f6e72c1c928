// Data, release and abort on an established connection, and the reuse of its transport connection.
#include "engine/admin/text_commands.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "session_fixture.h"

namespace kesta::session::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;
namespace su = service::session_indication;
namespace sr = service::session_request;
namespace tp = service::transport_primitive;

// The two selectors at the end are 77 73 72 ("wsr") and 70 72 73 ("prs"), those of the fixture's
// calling and called SAPs. The second octet, 16, counts the 22 octets behind it and must follow a
// change in length. Tests use the value in both directions: as a CN delivered to the called side
// and as the CN expected from the calling side.
const Octets duplex_v2_cn = hex("0D 16 05 06 13 01 00 16 01 02 14 02 00 02 33 03 77 73 72 34 03 70 72 73");

// Going down, the GT and the DT put two octets each in front of the user's data, an identifier and
// a zero length, so "hi" (68 69) starts at the fifth octet. Coming up, the same four octets are
// taken off again. The user's data sits in chain2 on its own side and in chain1 on the transport
// side.
TEST_F(SessionTest, DataGoesAsGtAndDtAndComesUpWithoutTheHeaders) {
    Connection connection = established_duplex();
    const std::uint8_t no_tokens = 0;
    request(connection.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("hi")));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 01 00 68 69");
    deliver(connection.transport, hex("01 00 01 00 6F 6B"));
    ASSERT_EQ(to_user(su::data).size(), 1u);
    EXPECT_EQ(shown(to_user(su::data)[0].chain2), "6F 6B");
}

// The end mark decides where the TSDU ends: chain_of leaves it off, last_piece sets it. The header
// therefore goes out with "ab" alone, and "cd" follows bare. On the transport side the mark shows
// as the first parameter, 0 for a piece with more to come and 0x80 for the last.
TEST_F(SessionTest, AnSsduInPiecesIsOneTsduWithOneHeader) {
    Connection connection = established_duplex();
    const std::uint8_t no_tokens = 0;
    request(connection.user, sr::data, {&no_tokens, 1}, {}, chain_of(as_octets("ab")));
    request(connection.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("cd")));
    const auto sent = to_transport(connection.transport, tp::data_request);
    // The CN and the two pieces make at least three T-DATA requests, which also keeps the index
    // size() - 2 within the vector.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(shown(sent[sent.size() - 2].chain1), "01 00 01 00 61 62");
    EXPECT_EQ(sent[sent.size() - 2].parameters[0], 0);
    EXPECT_EQ(shown(sent.back().chain1), "63 64");
    EXPECT_EQ(sent.back().parameters[0], 0x80);

    deliver(connection.transport, hex("01 00 01 00 31 32"), false);
    deliver(connection.transport, hex("33 34"), true);
    const auto pieces = to_user(su::data);
    ASSERT_EQ(pieces.size(), 2u);
    // The second piece brings no header, so nothing may be stripped from it: 33 34 has to reach
    // the user whole.
    EXPECT_EQ(shown(pieces[1].chain2), "33 34");
}

// Without the reuse options the FN has no parameter, hence the zero length in 09 00; compare 09 03
// 11 01 00 in the reuse tests. The DN then does two things at once: it confirms the release to the
// user and makes the session disconnect the transport connection. Code 9 is the record of the
// release and has to be the last one written.
TEST_F(SessionTest, ReleaseSendsFnAndTheDnConfirmsIt) {
    Connection connection = established_duplex();
    request(connection.user, sr::release);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "09 00");
    deliver(connection.transport, hex("0A 00"));
    EXPECT_EQ(to_user(su::release_confirm).size(), 1u);
    EXPECT_EQ(to_transport(connection.transport, tp::disconnect_request).size(), 1u);
    const auto ends = records();
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back().code, 9);
}

// Requests the user sent before it was given the end of its connection, by a release confirm or a refusal, wait
// behind that end and then find no connection: they are dropped with their data, and nothing reaches the transport.
TEST_F(SessionTest, RequestsQueuedBehindAnOrderlyEndFindNoConnection) {
    // The first pass ends an established connection by the DN to its FN, the second ends one still
    // waiting for the answer to its CN. Deliveries pile up over both passes, so the test compares
    // counts taken before the end with counts taken after it.
    for (const bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "refused");
        const CodeWord end = released ? su::release_confirm : su::connect_refused;
        const std::size_t ends = to_user(end).size();
        chcb* user = connect(duplex_request());
        chcb* transport = confirm_transport();
        if (released) {
            deliver(transport, hex("0E 0C 05 06 13 01 00 16 01 02 14 02 00 02"));
            request(user, sr::release);
        }
        const std::size_t sent = tsdus(transport).size();
        const std::size_t disconnects = to_transport(transport, tp::disconnect_request).size();
        // The TSDU that ends the connection, and behind it the user's requests, before the engine runs.
        act_as(transport_entity);
        // The transfers are made directly because deliver() and request() run the engine before
        // they return: the session would then have dealt with the end before the user's requests
        // were queued. This indication also escapes the count kept by deliver(), which does no
        // harm as the destructor passes over a channel the session has disconnected.
        kernel::xferb(transport, chain_of(hex(released ? "0A 00" : "0C 03 32 01 01")), {}, service::end_of_tsdu,
                      tp::data_indication);
        act_as(user_entity);
        const std::uint8_t no_tokens = 0;
        kernel::osixfer(interaction_of(sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("late"))), user);
        kernel::osixfer(interaction_of(sr::release, {}, {}, chain_of(as_octets("bye"))), user);
        run();
        EXPECT_EQ(to_user(end).size(), ends + 1);
        // The end has to be the last thing the user hears, so neither of the late requests may
        // draw an indication in return.
        EXPECT_EQ(user_codes().back(), end);
        EXPECT_EQ(tsdus(transport).size(), sent);
        EXPECT_EQ(to_transport(transport, tp::disconnect_request).size(), disconnects + 1);
    }
    EXPECT_TRUE(to_user(su::provider_abort).empty());
    EXPECT_EQ(stops, 0);
}

// Two passes over the same entity: the records are cleared before each, while the 16-bit counters
// run on. After the second pass the list of codes must be empty although both counters have gone
// from 1 to 2, which shows that counting does not depend on a report being written.
TEST_F(SessionTest, AConnectionsReportsThatNoOperatorTakesAreLeftUnwrittenAndStillCounted) {
    const kernel::cntcb& counters = *entity(session_entity).entity.counters;
    int connections = 0;
    for (const bool taken : {true, false}) {
        SCOPED_TRACE(taken ? "taken" : "not taken");
        kernel::bmr.reports_taken = taken;
        reports.clear();
        Connection connection = established_duplex();
        request(connection.user, sr::release);
        deliver(connection.transport, hex("0A 00"));
        ++connections;
        EXPECT_EQ(to_user(su::release_confirm).size(), static_cast<std::size_t>(connections));
        std::vector<int> codes;
        // Records of other entities are left out, so the comparison with 7 and 9, in that order,
        // concerns the session alone.
        for (const auto& record : records())
            if (record.number == session_entity) codes.push_back(record.code);
        const std::vector<int> established_and_released{7, 9};
        EXPECT_EQ(codes, taken ? established_and_released : std::vector<int>{});
        EXPECT_EQ(counters.counters16[counter::established], connections);
        EXPECT_EQ(counters.counters16[counter::released], connections);
    }
}

// The response ends in the closing state and not in a disconnect request: the called side leaves
// it to the peer to take down the transport connection, which the last step of each pass plays.
TEST_F(SessionTest, AnFnIsIndicatedAndTheResponseSendsTheDn) {
    // Alone, or crossing the called side's own FN with "Srv" 0x40 on both sides: then the peer's DN confirms that
    // FN first, and the user answers the peer's FN after it.
    for (const bool crossing : {false, true}) {
        SCOPED_TRACE(crossing ? "crossing" : "alone");
        service::SessionConnectFields fields = duplex_request();
        if (crossing) fields.srv = 0x40;
        // Taken before the connection is made, since the second pass still sees the release
        // indication of the first.
        const std::size_t releases = to_user(su::release).size();
        Connection connection = accepted(duplex_v2_cn, fields);
        if (crossing) request(connection.user, sr::release);
        deliver(connection.transport, hex("09 00"));
        ASSERT_EQ(to_user(su::release).size(), releases + 1);
        // The order matters here: this DN has to arrive before the user's response. If the called
        // side answers while its own FN is still unconfirmed, the session aborts, as the second
        // collision test shows. The user learns of the DN through release_refused, and one such
        // indication is expected because the first pass gives none.
        if (crossing) {
            deliver(connection.transport, hex("0A 00"));
            EXPECT_EQ(to_user(su::release_refused).size(), 1u);
        }
        request(connection.user, sr::release_response);
        EXPECT_EQ(shown(last_tsdu(connection.transport)), "0A 00");
        EXPECT_EQ(context_of(connection.transport)->scstate, state::closing);
        disconnect_transport(connection.transport);
    }
    EXPECT_TRUE(to_user(su::provider_abort).empty());
}

class ShortageTest : public SessionTest {
protected:
    /// Hands the session a request while it runs through a shortage of buffers without access to the reserve.
    void request_without_buffers(chcb* user, CodeWord code) {
        // These fields and the shortage bits must be set before request(), which runs the engine
        // itself. Clearing the bits and running once more lets the engine go on with what the
        // shortage held up. The two entity fields keep their values afterwards; only the shortage
        // is lifted.
        session_->shortage_exemption = 1;
        session_->reserve_access = 1;
        kernel::GCBM.shortage.set(kernel::Shortage::buffer_blocks);
        kernel::GCBM.shortage.set(kernel::Shortage::frames);
        request(user, code);
        kernel::GCBM.shortage = {};
        run();
    }

    /// The connection has ended: its transport connection is disconnected with nothing more sent, and once the
    /// closing timer has run no context is left.
    void expect_ended(chcb* transport, std::size_t sent) {
        // The caller counts the T-DATA requests just before its own request and passes the number
        // as sent. An equal count afterwards means that neither the FN or DN nor an AB in its
        // place has gone out.
        EXPECT_EQ(to_transport(transport, tp::disconnect_request).size(), 1u);
        EXPECT_EQ(to_transport(transport, tp::data_request).size(), sent);
        tick(200);
        EXPECT_EQ(session_->first_context, nullptr);
        EXPECT_EQ(stops, 0);
    }

    // The base class constructor runs before this initializer, so the session entity has already
    // been added when it is looked up.
    kernel::lecb* session_ = kernel::find_entity(session_entity);
};

// The peer's FN comes first, so that the response is a valid one and the missing buffers are the
// one thing that stops the DN. The count is taken after the set-up, which leaves the failed DN as
// the only change it could show.
TEST_F(ShortageTest, ADnThatCannotBeBuiltEndsTheConnection) {
    Connection connection = accepted(duplex_v2_cn, duplex_request());
    deliver(connection.transport, hex("09 00"));
    ASSERT_EQ(to_user(su::release).size(), 1u);
    const std::size_t sent = to_transport(connection.transport, tp::data_request).size();
    request_without_buffers(connection.user, sr::release_response);
    // The user let the connection go with its response and hears nothing more.
    EXPECT_TRUE(to_user(su::provider_abort).empty());
    expect_ended(connection.transport, sent);
}

// Here the user still waits for a confirm, unlike after a release response, so it has to be told:
// the failed FN comes back to it as a provider abort with 0xFF.
TEST_F(ShortageTest, AnFnThatCannotBeBuiltEndsTheConnectionWithAProviderAbort) {
    Connection connection = established_duplex();
    const std::size_t sent = to_transport(connection.transport, tp::data_request).size();
    request_without_buffers(connection.user, sr::release);
    ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
    EXPECT_EQ(to_user(su::provider_abort)[0].parameters[0], 0xFF);
    expect_ended(connection.transport, sent);
}

// The last octet of the AB carries the cause: 03 for the user's abort here, 05 after a protocol
// error, 09 for a refused request. Its lowest bit is set because the transport connection is to
// end; the reuse tests expect 02 for the same request.
TEST_F(SessionTest, AUserAbortSendsAbAndTheUserHearsNothingMore) {
    Connection connection = established_duplex();
    request(connection.user, sr::user_abort, octets_of(service::SessionAbort{}));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 03");
    EXPECT_TRUE(to_user(su::provider_abort).empty());
    // No AA is delivered. The session must not wait for it without end, and by this time has to
    // have disconnected the transport connection itself.
    tick(60);
    EXPECT_EQ(to_transport(connection.transport, tp::disconnect_request).size(), 1u);
}

// A DT's user information runs to the end of its TSDU (ISO 8327-1): a TSDU ended early would reach
// the peer as a whole SSDU, cut short. Without an expedited flow that tells the peer to discard it, an abort in the
// middle of an SSDU in pieces cuts the transport connection instead.
TEST_F(SessionTest, AnAbortInTheMiddleOfAnSsduInPiecesCutsTheTransportConnection) {
    Connection connection = established_duplex();
    const std::uint8_t no_tokens = 0;
    request(connection.user, sr::data, {&no_tokens, 1}, {}, chain_of(as_octets("ab")));
    // Counted after "ab" has left, so an equal count after the abort shows that neither an empty
    // end of the TSDU nor an AB was sent on top of the open SSDU.
    const std::size_t before = to_transport(connection.transport, tp::data_request).size();
    request(connection.user, sr::user_abort, octets_of(service::SessionAbort{}));
    EXPECT_EQ(to_transport(connection.transport, tp::data_request).size(), before);
    EXPECT_EQ(to_transport(connection.transport, tp::disconnect_request).size(), 1u);
    EXPECT_TRUE(to_user(su::provider_abort).empty());
    EXPECT_TRUE(nothing_held());

    // Once the SSDU has ended, the abort goes as an AB again.
    Connection next = established_duplex();
    request(next.user, sr::data, {&no_tokens, 1}, {}, chain_of(as_octets("ab")));
    request(next.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("cd")));
    request(next.user, sr::user_abort, octets_of(service::SessionAbort{}));
    EXPECT_EQ(shown(last_tsdu(next.transport)), "19 03 11 01 03");

    // While the pieces of the SSDU still wait behind a whole TSDU, none of it has left: they are dropped, and the AB
    // follows what went before.
    transport_answers_ready = false;
    Connection held = established_duplex();
    // The request made inside established_duplex() left the engine acting for another entity at
    // times, so the transport is selected before a primitive is sent in its name.
    act_as(transport_entity);
    kernel::xfer(held.transport, 0, tp::ready_indication);
    run();
    request(held.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("a")));
    request(held.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("b")));
    request(held.user, sr::data, {&no_tokens, 1}, {}, chain_of(as_octets("cd")));
    const std::size_t sent = tsdus(held.transport).size();
    request(held.user, sr::user_abort, octets_of(service::SessionAbort{}));
    // Three T-READY are more than the two TSDUs expected, so a piece of "cd" wrongly kept would
    // get its turn and show up in the list. "a" is missing from that list because it had left
    // before sent was taken.
    for (int i = 0; i < 3; ++i) {
        act_as(transport_entity);
        kernel::xfer(held.transport, 0, tp::ready_indication);
        run();
    }
    std::vector<std::string> after;
    for (std::size_t i = sent; i < tsdus(held.transport).size(); ++i) after.push_back(shown(tsdus(held.transport)[i]));
    EXPECT_EQ(after, (std::vector<std::string>{"01 00 01 00 62", "19 03 11 01 03"}));
}

// A length of 10 is more than the field takes, so the request is not carried out as a user abort:
// the AB ends in 09, the cause of a refused request, and not in 03.
TEST_F(SessionTest, AbortUserDataLongerThanItsFieldIsRefused) {
    Connection connection = established_duplex();
    service::SessionAbort parameters;
    parameters.user_data.length = 10;
    request(connection.user, sr::user_abort, octets_of(parameters));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 09");
}

TEST_F(SessionTest, GarbageInTheDataPhaseIsAProtocolError) {
    Connection connection = established_duplex();
    deliver(connection.transport, hex("77 00"));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 05");
    ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
    EXPECT_EQ(to_user(su::provider_abort)[0].parameters[0], 0xFA);
    // The peer's AA ends the wait at once: the disconnect request is there without a tick, unlike
    // in the user abort test, where no AA comes.
    deliver(connection.transport, hex("1A 00"));
    EXPECT_EQ(to_transport(connection.transport, tp::disconnect_request).size(), 1u);
}

// The AC agrees to the half-duplex unit alone and leaves the token with the called side.
TEST_F(SessionTest, DataWithoutTheDataTokenIsRefused) {
    service::SessionConnectFields fields = duplex_request();
    fields.functional_units[1] = 0x01;  // Half-duplex.
    fields.token_setting = 0x01;        // The data token on the called side.
    Connection connection = established(fields, hex("0E 0F 05 09 13 01 00 16 01 02 1A 01 01 14 02 00 01"));
    ASSERT_EQ(context_of(connection.transport)->scstate, state::data_transfer);
    // Together with the state checked above, this pins down the cause: the connection is in data
    // transfer and the calling side simply owns no token, so the abort that follows cannot come
    // from a connection that is not ready.
    EXPECT_EQ(context_of(connection.transport)->sctkown, 0);
    const std::uint8_t no_tokens = 0;
    request(connection.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("hi")));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 09");
    ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
    EXPECT_EQ(to_user(su::provider_abort)[0].parameters[0], 0xFF);
}

TEST_F(SessionTest, ATransportDisconnectGivesAProviderAbortWithItsReason) {
    struct Case {
        std::uint8_t transport_reason;
        std::uint8_t abort_reason;
    };
    // A transport reason of 0 says nothing and is replaced by 0xF7, while the 3 is handed to the
    // user as it came.
    for (const Case c : {Case{0, 0xF7}, Case{3, 3}}) {
        // Clearing lets the test expect exactly one abort in each pass. It also discards the
        // T-READY requests which the destructor counts; that works because both connections are
        // disconnected through disconnect_transport(), which exempts their channels from the
        // count.
        deliveries.clear();
        Connection connection = established_duplex();
        disconnect_transport(connection.transport, c.transport_reason);
        ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
        EXPECT_EQ(to_user(su::provider_abort)[0].parameters[0], c.abort_reason);
    }
    EXPECT_TRUE(nothing_held());
}

// Without "Srv" 0x40 the peer's FN serves as the answer to this side's own: no release indication
// is needed, and the user gets its confirm at once, with the data of that FN ("bye!", 62 79 65 21)
// in chain2. The session sends the DN unasked. The peer's DN arrives after that, in the closing
// state.
TEST_F(SessionTest, CrossingFinishesWithoutTokensConfirmAtOnceOnBothSides) {
    Connection connection = established_duplex();
    request(connection.user, sr::release);
    deliver(connection.transport, hex("09 06 C1 04 62 79 65 21"));
    ASSERT_EQ(to_user(su::release_confirm).size(), 1u);
    EXPECT_EQ(shown(to_user(su::release_confirm)[0].chain2), "62 79 65 21");
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "0A 00");
    EXPECT_EQ(context_of(connection.transport)->scstate, state::closing);
    deliver(connection.transport, hex("0A 00"));
    disconnect_transport(connection.transport);
}

/// "Srv" 0x40 on both sides of a release collision: each side indicates the peer's FN and answers it in turn, the
/// calling side first.
class CollisionTest : public SessionTest {
protected:
    static service::SessionConnectFields answering_collisions() {
        service::SessionConnectFields fields = duplex_request();
        fields.srv = 0x40;
        return fields;
    }
};

// The calling side's user answers with release_refuse, which still goes out as a DN. The state
// shows the two halves of the collision: release_indicated while the peer's FN is unanswered, then
// back to releasing until the DN for its own FN brings the confirm and the disconnect.
TEST_F(CollisionTest, InACollisionTheCallingSideAnswersThePeersFnFirst) {
    Connection calling = established(answering_collisions(), hex("0E 0C 05 06 13 01 00 16 01 02 14 02 00 02"));
    request(calling.user, sr::release);
    deliver(calling.transport, hex("09 00"));
    ASSERT_EQ(to_user(su::release).size(), 1u);
    EXPECT_EQ(context_of(calling.transport)->scstate, state::release_indicated);
    // It answers the peer's FN with a DN and goes on waiting for the DN of its own.
    request(calling.user, sr::release_refuse);
    EXPECT_EQ(shown(last_tsdu(calling.transport)), "0A 00");
    EXPECT_EQ(context_of(calling.transport)->scstate, state::releasing);
    deliver(calling.transport, hex("0A 00"));
    EXPECT_EQ(to_user(su::release_confirm).size(), 1u);
    EXPECT_EQ(to_transport(calling.transport, tp::disconnect_request).size(), 1u);
    EXPECT_TRUE(to_user(su::provider_abort).empty());
}

// These are the steps of the crossing pass in AnFnIsIndicatedAndTheResponseSendsTheDn without the
// DN between the FN and the response. That one omission turns the DN into an AB ending in 09.
TEST_F(CollisionTest, InACollisionTheCalledSidesAnswerBeforeItsOwnFnIsConfirmedAborts) {
    Connection called = accepted(duplex_v2_cn, answering_collisions());
    request(called.user, sr::release);
    deliver(called.transport, hex("09 00"));
    request(called.user, sr::release_response);
    // A refused orderly end is not indicated back: the user has let the connection go.
    EXPECT_EQ(shown(last_tsdu(called.transport)), "19 03 11 01 09");
    EXPECT_TRUE(to_user(su::provider_abort).empty());
    EXPECT_EQ(context_of(called.transport)->scstate, state::closing);
    disconnect_transport(called.transport);
}

// The set-up is that of the data token test, with 0x04 added to the first octet of the units on
// both sides. The calling side again lacks the data token, yet its request goes through. Typed
// data has no GT in front, so its header is two octets and not four.
TEST_F(SessionTest, TypedDataNeedsItsUnitAndNoToken) {
    service::SessionConnectFields fields = duplex_request();
    fields.functional_units[0] = 0x84;
    fields.functional_units[1] = 0x01;
    fields.token_setting = 0x01;  // The data token on the called side.
    Connection connection = established(fields, hex("0E 0F 05 09 13 01 00 16 01 02 1A 01 01 14 02 04 01"));
    request(connection.user, sr::typed_data, {}, {}, last_piece(as_octets("t")));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "21 00 74");
    deliver(connection.transport, hex("21 00 75"));
    ASSERT_EQ(to_user(su::typed_data).size(), 1u);
    EXPECT_EQ(shown(to_user(su::typed_data)[0].chain2), "75");
}

TEST_F(SessionTest, ADnInTheDataPhaseIsReportedWithItsFirstOctets) {
    Connection connection = established_duplex();
    // The records made while the connection was set up are dropped, so that a match below belongs
    // to the stray DN.
    reports.clear();
    deliver(connection.transport, hex("0A 00"));
    EXPECT_EQ(to_user(su::provider_abort).at(0).parameters[0], 0xFA);
    bool recorded = false;
    for (const auto& record : records()) {
        // A later record that fits the condition overwrites the result of an earlier one, so the
        // last such record decides.
        if (record.code == 3 && !record.values(0x8603).empty()) recorded = record.values(0x8603)[0] == hex("0A 00");
    }
    EXPECT_TRUE(recorded);
}

// The AB comes between the connect indication and the user's response. Its user data are 12 octets
// (0C), and its length octet 11 is 17: 3 for the cause, 2 for the header of the data and the 12
// themselves. The user must get a provider abort with 0xF1 in place of the user abort.
TEST_F(SessionTest, LongAbortDataBeforeTheResponseMakesAProviderAbort) {
    chcb* transport = indicate_transport();
    deliver(transport, duplex_v2_cn);
    Octets ab = hex("19 11 11 01 03 C1 0C");
    append(ab, Octets(12, 0x66));
    deliver(transport, ab);
    ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
    EXPECT_EQ(to_user(su::provider_abort)[0].parameters[0], 0xF1);
    EXPECT_TRUE(to_user(su::user_abort).empty());
}

// The request adds 0x04 to the duplex unit 0x02, and the transport confirms with class options of
// 0, which grant no expedited flow. The session has to notice this before it sends the CN, hence
// the empty list of TSDUs.
TEST_F(SessionTest, ExpeditedDataProposedButRefusedByTheTransportAborts) {
    service::SessionConnectFields fields = duplex_request();
    fields.functional_units[1] = 0x06;
    connect(fields);
    chcb* transport = confirm_transport(0);
    ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
    EXPECT_EQ(to_user(su::provider_abort)[0].parameters[0], 0xF7);
    EXPECT_EQ(to_transport(transport, tp::disconnect_request).size(), 1u);
    EXPECT_TRUE(tsdus(transport).empty());
}

class ReuseTest : public SessionTest {
protected:
    // The base class has just restored the defaults, so the three flags set through the operator's
    // command must give exactly these three options. They do not leak into other tests, as the
    // base destructor restores the defaults again.
    ReuseTest() {
        std::string help;
        for (const char* text :
             {"vary entity 50 flag 2 7 on", "vary entity 50 flag 2 6 on", "vary entity 50 flag 2 5 on"}) {
            EXPECT_TRUE(admin::osicommand(text, help)) << text << ": " << help;
        }
        EXPECT_EQ(CD_50.options[2], reuse_option::accept | reuse_option::propose | reuse_option::try_reuse);
    }
};

// The bounds are 4 and 10, both included. The values just outside, 3 and 11, leave the default of
// 5 in place; this loop has to run first, before an accepted value replaces that default.
TEST_F(SessionTest, TheQueueLimitTakesOnlyValuesWithinItsBounds) {
    std::string help;
    for (const char* text : {"vary entity 50 parm 1 3", "vary entity 50 parm 1 11"}) {
        admin::osicommand(text, help);
        EXPECT_EQ(CD_50.value(setting::queue_limit), 5) << text;
    }
    for (const int accepted : {4, 10}) {
        admin::osicommand("vary entity 50 parm 1 " + std::to_string(accepted), help);
        EXPECT_EQ(CD_50.value(setting::queue_limit), accepted);
    }
}

// In the FN the cause octet is 00: its lowest bit is clear, which offers to keep the transport
// connection. After the DN the context stays, idle, and the next connect sends its CN straight
// away, with no confirm_transport() between.
TEST_F(ReuseTest, ASecondSessionUsesTheTransportConnectionKeptByARelease) {
    Connection first = established_duplex();
    request(first.user, sr::release);
    EXPECT_EQ(shown(last_tsdu(first.transport)), "09 03 11 01 00");
    deliver(first.transport, hex("0A 00"));
    EXPECT_TRUE(to_transport(first.transport, tp::disconnect_request).empty());
    ASSERT_EQ(context_of(first.transport)->scstate, state::idle);

    const std::size_t connects = to_transport(first.transport, tp::connect_request).size();
    connect(duplex_request());
    // The helper looks for the latest T-CONNECT request, so it returns the first channel only if
    // no other was opened.
    EXPECT_EQ(last_transport_channel(), first.transport);
    EXPECT_EQ(to_transport(first.transport, tp::connect_request).size(), connects);
    EXPECT_EQ(shown(last_tsdu(first.transport)), shown(duplex_v2_cn));
}

// A kept transport connection serves only a request to its own transport address that does not want transport
// expedited data, and only while the entity tries reuse: else the request opens a transport connection of its own.
TEST_F(ReuseTest, ARequestThatCannotUseTheKeptConnectionOpensItsOwn) {
    Connection first = established_duplex();
    request(first.user, sr::release);
    deliver(first.transport, hex("0A 00"));
    ASSERT_EQ(context_of(first.transport)->scstate, state::idle);
    service::SessionAddressField elsewhere;
    // The address differs from the fixture's default in its last octet alone, 09 for 01, so
    // selectors that match are not enough for reuse.
    const Octets octets = hex("03 70 72 73 02 00 01 03 49 00 09");
    std::copy(octets.begin(), octets.end(), elsewhere.octets);
    enum class Change { expedited, other_nsap, no_try };
    // no_try has to be the last case, since it switches the option off for the rest of the test
    // and would hide the effect of the other two.
    for (const Change change : {Change::expedited, Change::other_nsap, Change::no_try}) {
        SCOPED_TRACE(change == Change::expedited    ? "transport expedited data"
                     : change == Change::other_nsap ? "another NSAP"
                                                    : "no reuse tried");
        service::SessionConnectFields fields = duplex_request();
        if (change == Change::expedited) fields.srv = 0x80;
        if (change == Change::other_nsap) fields.address = &elsewhere;
        if (change == Change::no_try) CD_50.options[2] &= static_cast<std::uint8_t>(~reuse_option::try_reuse);
        connect(fields);
        chcb* opened = last_transport_channel();
        ASSERT_NE(opened, nullptr);
        EXPECT_NE(opened, first.transport);
        EXPECT_EQ(to_transport(opened, tp::connect_request).size(), 1u);
        EXPECT_EQ(context_of(first.transport)->scstate, state::idle);
    }
}

// The AA leads to the idle state here, where without the reuse options it leads to a disconnect
// request.
TEST_F(ReuseTest, ASecondSessionUsesTheTransportConnectionKeptByAnAbort) {
    Connection first = established_duplex();
    request(first.user, sr::user_abort, octets_of(service::SessionAbort{}));
    EXPECT_EQ(shown(last_tsdu(first.transport)), "19 03 11 01 02");
    deliver(first.transport, hex("1A 00"));
    ASSERT_EQ(context_of(first.transport)->scstate, state::idle);
    connect(duplex_request());
    EXPECT_EQ(shown(last_tsdu(first.transport)), shown(duplex_v2_cn));
    EXPECT_EQ(context_of(first.transport)->scstate, state::connecting);
}

TEST_F(ReuseTest, AKeptConnectionEndsWhenItsTimerRunsOut) {
    Connection first = established_duplex();
    request(first.user, sr::release);
    deliver(first.transport, hex("0A 00"));
    tick(30);
    EXPECT_EQ(to_transport(first.transport, tp::disconnect_request).size(), 1u);
    connect(duplex_request());
    // Counted over all channels, as the second session may get a different one: one request for
    // the first connection and one for the second, since nothing was left to reuse.
    int connect_requests = 0;
    for (const auto& delivery : deliveries) connect_requests += delivery.code == tp::connect_request ? 1 : 0;
    EXPECT_EQ(connect_requests, 2);
}

// The same response that leaves the called side closing in other tests leaves it idle here,
// because the peer's FN offered to keep the transport connection. This channel is not
// disconnected, so the destructor's count applies to it: CN, FN and CN again need three T-READY
// requests.
TEST_F(ReuseTest, TheCalledSideWaitsForANewCnAfterTheRelease) {
    Connection connection = accepted(duplex_v2_cn, duplex_request());
    deliver(connection.transport, hex("09 03 11 01 00"));
    request(connection.user, sr::release_response);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "0A 00");
    ASSERT_EQ(context_of(connection.transport)->scstate, state::idle);
    deliver(connection.transport, duplex_v2_cn);
    EXPECT_EQ(to_user(su::connect).size(), 2u);
}

}  // namespace
}  // namespace kesta::session::test
