// Synchronisation points, resynchronisation and activities on established connections.
#include "engine/session/spdu.h"
#include "session_fixture.h"

namespace kesta::session::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;
namespace su = service::session_indication;
namespace sr = service::session_request;
namespace tp = service::transport_primitive;

/// Duplex with minor synchronise and resynchronise, the minor token on the calling side.
class SynchronizedTest : public SessionTest {
protected:
    Connection synchronized(const char* initial_serial_digits, std::int32_t initial_serial) {
        service::SessionConnectFields fields = duplex_request();
        fields.functional_units[1] = 0x2A;
        fields.initial_serial = initial_serial;
        Octets ac = hex("0E 17 05 11 13 01 00 16 01 02 17 06");
        append(ac, as_octets(initial_serial_digits));
        append(ac, hex("1A 01 00 14 02 00 2A"));
        return established(fields, ac);
    }

    void sync_minor(chcb* user, std::uint32_t serial) {
        request(user, sr::sync_minor, octets_of(service::SessionSync{0, {}, be32{serial}}));
    }

    void resynchronize(chcb* user, std::uint8_t type, std::uint32_t serial) {
        service::SessionActivity parameters{};
        parameters.type = static_cast<std::uint8_t>(service::resynchronize_mark | type);
        parameters.serial = serial;
        request(user, sr::activity_resume_or_resynchronize, octets_of(parameters));
    }
};

TEST_F(SynchronizedTest, OverTransportExpeditedDataAnRsIsTakenOnlyAfterItsPr) {
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "not announced");
        // "Srv" 0x80 asks the transport for expedited data: PR SPDUs then announce what they prepare.
        service::SessionConnectFields fields = duplex_request();
        fields.functional_units[1] = 0x2A;
        fields.initial_serial = 0;
        fields.srv = 0x80;
        const std::size_t resynchronizations = to_user(su::activity_resume_or_resynchronize).size();
        const std::size_t aborts = to_user(su::provider_abort).size();
        Connection connection;
        connection.user = connect(fields);
        connection.transport = confirm_transport(service::transport_option::expedited);
        deliver(connection.transport,
                hex("0E 17 05 11 13 01 00 16 01 02 17 06 30 30 30 30 30 30 1A 01 00 14 02 00 2A"));
        ASSERT_EQ(context_of(connection.transport)->scexpok, 1);
        if (announced) deliver_expedited(connection.transport, hex("07 03 18 01 02"));
        // GT, then RS: token setting 0, restart, serial number 0.
        deliver(connection.transport, hex("01 00 35 09 1A 01 00 1B 01 00 2A 01 30"));
        if (announced) {
            EXPECT_EQ(to_user(su::activity_resume_or_resynchronize).size(), resynchronizations + 1);
            EXPECT_EQ(to_user(su::provider_abort).size(), aborts);
            EXPECT_EQ(context_of(connection.transport)->scstate, state::resynchronize_indicated);
        } else {
            EXPECT_EQ(to_user(su::activity_resume_or_resynchronize).size(), resynchronizations);
            ASSERT_EQ(to_user(su::provider_abort).size(), aborts + 1);
            EXPECT_EQ(to_user(su::provider_abort).back().parameters[0], 0xFA);
        }
        disconnect_transport(connection.transport);
    }
}

// While a PR waits for the expedited flow, the normal flow holds back what follows it, even when T-READY comes: the
// SPDU it announces never overtakes it. Here the PR of a user abort waits behind the unanswered PR of an RS.
TEST_F(SynchronizedTest, APrWaitingForTheExpeditedFlowHoldsBackTheNormalFlow) {
    service::SessionConnectFields fields = duplex_request();
    fields.functional_units[1] = 0x2A;
    fields.initial_serial = 0;
    fields.srv = 0x80;
    Connection connection;
    connection.user = connect(fields);
    connection.transport = confirm_transport(service::transport_option::expedited);
    deliver(connection.transport, hex("0E 17 05 11 13 01 00 16 01 02 17 06 30 30 30 30 30 30 1A 01 00 14 02 00 2A"));
    transport_answers_expedited_ready = false;
    resynchronize(connection.user, 0, 0);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 35 09 1A 01 00 1B 01 00 2A 01 30");
    request(connection.user, sr::user_abort, octets_of(service::SessionAbort{}), {}, chain_of(Octets(20, 0x55)));
    act_as(transport_entity);
    kernel::xfer(connection.transport, 0, tp::ready_indication);
    run();
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 35 09 1A 01 00 1B 01 00 2A 01 30");
    const auto announced = to_transport(connection.transport, tp::expedited_request);
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(shown(announced[0].chain1), "07 03 18 01 02");

    act_as(transport_entity);
    kernel::xfer(connection.transport, 0, tp::expedited_ready_indication);
    run();
    const auto expedited = to_transport(connection.transport, tp::expedited_request);
    ASSERT_EQ(expedited.size(), 2u);
    EXPECT_EQ(shown(expedited[1].chain1), "07 03 18 01 04");
    EXPECT_EQ(shown(OctetSpan{last_tsdu(connection.transport)}.first(7)), "19 19 11 01 03 C1 14");
    // The AB left after its PR.
    std::vector<CodeWord> order;
    for (const auto& delivery : deliveries) {
        if (delivery.channel == connection.transport &&
            (delivery.code == tp::expedited_request || delivery.code == tp::data_request)) {
            order.push_back(delivery.code);
        }
    }
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order[order.size() - 2], tp::expedited_request);
    EXPECT_EQ(order.back(), tp::data_request);
    disconnect_transport(connection.transport);
}

// A DT that gives this side a token it already owns is a protocol error; its user information goes with the
// connection and outlives neither it nor the engine.
TEST_F(SynchronizedTest, DataGivingATokenAlreadyOwnedAbortsAndKeepsNoneOfItsOctets) {
    const auto buffers_in_use = [] {
        int count = 0;
        for (const kernel::bcb* buffer = kernel::EDB.head; buffer; buffer = buffer->list_next) ++count;
        return count;
    };
    Connection connection = synchronized("000000", 0);
    deliver(connection.transport, hex("01 03 10 01 04 01 00 61 62 63"));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 05");
    ASSERT_EQ(to_user(su::provider_abort).size(), 1u);
    disconnect_transport(connection.transport);
    tick(200);
    EXPECT_EQ(buffers_in_use(), 0);
}

TEST_F(SynchronizedTest, MinorPointZeroIsAMipAfterAnEmptyGt) {
    Connection connection = synchronized("000000", 0);
    ASSERT_EQ(context_of(connection.transport)->scstate, state::data_transfer);
    sync_minor(connection.user, 0);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 31 03 2A 01 30");
    EXPECT_EQ(context_of(connection.transport)->scvm, 1);
    deliver(connection.transport, hex("02 00 32 03 2A 01 30"));
    ASSERT_EQ(to_user(su::sync_minor_confirm).size(), 1u);
}

// A MIP whose user data the transport delivers in two pieces is decoded once it is whole.
TEST_F(SynchronizedTest, AMipLongerThanOnePieceOfItsTsduGivesOneIndication) {
    Connection connection = synchronized("000000", 0);
    const std::uint8_t minor_token = 0x04;
    request(connection.user, sr::give_tokens, {&minor_token, 1});
    ASSERT_EQ(shown(last_tsdu(connection.transport)), "01 03 10 01 04");
    Octets tsdu = hex("01 00 31 FF 07 D7 2A 01 30 C1 FF 07 D0");
    append(tsdu, Octets(2000, 0x4D));
    deliver(connection.transport, OctetSpan{tsdu}.first(1000), false);
    deliver(connection.transport, OctetSpan{tsdu}.subspan(1000), true);
    EXPECT_TRUE(to_user(su::provider_abort).empty());
    const auto indications = to_user(su::sync_minor);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(indications[0].chain2, Octets(2000, 0x4D));
    EXPECT_TRUE(to_user(su::data).empty());
}

// With extended concatenation the DT behind a MIP may go on in the next pieces, which come up as S-DATA.
TEST_F(SynchronizedTest, TheExtendedDataOfAMipGoOnInTheNextPieces) {
    service::SessionConnectFields fields = duplex_request(0x40);
    fields.functional_units[0] |= 0x20;
    fields.functional_units[1] = 0x0A;
    fields.initial_serial = 0;
    fields.token_setting = 0x04;  // The minor token on the called side.
    Connection connection =
        established(fields, hex("0E 17 05 11 13 01 01 16 01 01 17 06 30 30 30 30 30 30 1A 01 04 14 02 00 0A"));
    ASSERT_EQ(context_of(connection.transport)->scstate, state::data_transfer);
    deliver(connection.transport, hex("01 00 31 03 2A 01 30 01 00 61 62 63"), false);
    deliver(connection.transport, hex("64 65 66"), true);
    EXPECT_TRUE(to_user(su::provider_abort).empty());
    const auto indications = to_user(su::sync_minor);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(shown(indications[0].chain1), "61 62 63");
    const auto data = to_user(su::data);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(shown(data[0].chain2), "64 65 66");
    EXPECT_EQ(data[0].chain2_word, service::end_of_tsdu);
}

TEST_F(SynchronizedTest, AMinorPointWithTheWrongSerialNumberAborts) {
    Connection connection = synchronized("000000", 0);
    sync_minor(connection.user, 5);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 09");
    EXPECT_EQ(to_user(su::provider_abort).at(0).parameters[0], 0xFF);
}

TEST_F(SynchronizedTest, AReceivedMipBeyondVmIsAProtocolError) {
    Connection connection = synchronized("000010", 10);
    deliver(connection.transport, hex("01 00 31 03 2A 01 39"));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 05");
}

TEST_F(SynchronizedTest, CollidingRestartsTo5And7BothEndAt5) {
    // This side asks for 7 and hears of 5: the restart to the lower number prevails.
    Connection seven = synchronized("000010", 10);
    resynchronize(seven.user, 0, 7);
    EXPECT_EQ(shown(last_tsdu(seven.transport)), "01 00 35 09 1A 01 00 1B 01 00 2A 01 37");
    deliver(seven.transport, hex("01 00 35 09 1A 01 00 1B 01 00 2A 01 35"));
    const auto indications = to_user(su::activity_resume_or_resynchronize);
    ASSERT_EQ(indications.size(), 1u);
    const auto indicated = read_padded_record<service::SessionActivity>(indications[0].parameters);
    EXPECT_EQ(indicated.type, 0x80);
    EXPECT_EQ(indicated.serial, 5u);
    resynchronize(seven.user, 3, 5);
    EXPECT_EQ(shown(last_tsdu(seven.transport)), "02 00 22 06 1A 01 00 2A 01 35");
    EXPECT_EQ(context_of(seven.transport)->scvm, 5);

    // This side asks for 5 and hears of 7: its own restart stands, and the RA for 5 ends it.
    Connection five = synchronized("000010", 10);
    resynchronize(five.user, 0, 5);
    deliver(five.transport, hex("01 00 35 09 1A 01 00 1B 01 00 2A 01 37"));
    EXPECT_EQ(to_user(su::activity_resume_or_resynchronize).size(), 1u);
    deliver(five.transport, hex("02 00 22 06 1A 01 00 2A 01 35"));
    const auto confirms = to_user(su::activity_resume_or_resynchronize);
    ASSERT_EQ(confirms.size(), 2u);
    const auto confirmed = read_padded_record<service::SessionActivity>(confirms[1].parameters);
    EXPECT_EQ(confirmed.type, 0x83);
    EXPECT_EQ(confirmed.serial, 5u);
    EXPECT_EQ(context_of(five.transport)->scvm, 5);
}

TEST_F(SynchronizedTest, CollidingAbandonsGoTheWayOfTheCallingSide) {
    // The calling side's own abandon stands against the peer's: the RS it hears is swallowed.
    Connection connection = synchronized("000010", 10);
    resynchronize(connection.user, 1, 0);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 35 0A 1A 01 00 1B 01 01 2A 02 31 30");
    deliver(connection.transport, hex("01 00 35 0A 1A 01 00 1B 01 01 2A 02 31 32"));
    EXPECT_TRUE(to_user(su::activity_resume_or_resynchronize).empty());
    EXPECT_EQ(context_of(connection.transport)->scstate, state::resynchronizing);

    // The peer answers with the larger of both V(M); any number not below this side's V(M) is taken.
    deliver(connection.transport, hex("02 00 22 07 1A 01 00 2A 02 31 32"));
    const auto confirms = to_user(su::activity_resume_or_resynchronize);
    ASSERT_EQ(confirms.size(), 1u);
    const auto confirmed = read_padded_record<service::SessionActivity>(confirms[0].parameters);
    EXPECT_EQ(confirmed.type, 0x83);
    EXPECT_EQ(confirmed.serial, 12u);
    EXPECT_EQ(context_of(connection.transport)->scvm, 12);
    EXPECT_EQ(context_of(connection.transport)->scvr, 0);
    EXPECT_EQ(context_of(connection.transport)->scstate, state::data_transfer);
}

TEST_F(SynchronizedTest, TheAnswerToASetNamesTheSerialNumberItChooses) {
    // The peer sets the connection to 5; this side's user answers with 9, which both sides then number from.
    Connection connection = synchronized("000010", 10);
    deliver(connection.transport, hex("01 00 35 09 1A 01 00 1B 01 02 2A 01 35"));
    const auto indications = to_user(su::activity_resume_or_resynchronize);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(read_padded_record<service::SessionActivity>(indications[0].parameters).type, 0x82);
    resynchronize(connection.user, 3, 9);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "02 00 22 06 1A 01 00 2A 01 39");
    EXPECT_EQ(context_of(connection.transport)->scvm, 9);
    EXPECT_EQ(context_of(connection.transport)->scva, 9);
    EXPECT_EQ(context_of(connection.transport)->scstate, state::data_transfer);

    // Six digits bound the number chosen too.
    Connection beyond = synchronized("000010", 10);
    deliver(beyond.transport, hex("01 00 35 09 1A 01 00 1B 01 02 2A 01 35"));
    resynchronize(beyond.user, 3, 1000000);
    EXPECT_EQ(shown(last_tsdu(beyond.transport)), "19 03 11 01 09");
}

TEST_F(SynchronizedTest, AnAbandonIndicatedToTheCallingSideYieldsToItsOwn) {
    Connection connection = synchronized("000010", 10);
    deliver(connection.transport, hex("01 00 35 0A 1A 01 00 1B 01 01 2A 02 31 32"));
    const auto indications = to_user(su::activity_resume_or_resynchronize);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(read_padded_record<service::SessionActivity>(indications[0].parameters).serial, 12u);
    EXPECT_EQ(context_of(connection.transport)->scvm, 12);

    // Between equals the side that did not accept the connection prevails, so this request goes out.
    resynchronize(connection.user, 1, 0);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 35 0A 1A 01 00 1B 01 01 2A 02 31 32");
    EXPECT_EQ(context_of(connection.transport)->scstate, state::resynchronizing);
}

TEST_F(SynchronizedTest, RestartsReachNoFurtherThanVmAndARaMustKeepTheProposedTokens) {
    Connection connection = synchronized("000010", 10);
    resynchronize(connection.user, 0, 10);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 35 0A 1A 01 00 1B 01 00 2A 02 31 30");
    // A pair at 2 in the RA answers a setting this side fixed: a protocol error.
    deliver(connection.transport, hex("02 00 22 07 1A 01 08 2A 02 31 30"));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 05");

    Connection beyond = synchronized("000010", 10);
    resynchronize(beyond.user, 0, 11);
    EXPECT_EQ(shown(last_tsdu(beyond.transport)), "19 03 11 01 09");
}

TEST_F(SynchronizedTest, SerialNumbersBeyondSixDigitsAreRefused) {
    Connection connection = synchronized("000010", 10);
    resynchronize(connection.user, 2, 1000000);
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 09");
}

TEST_F(SynchronizedTest, AfterPoint999999NoAbandonCarriesTheSevenDigitVm) {
    // Point 999999 is the last one six digits can number; V(M) is then 1000000.
    Connection requester = synchronized("999999", 999999);
    sync_minor(requester.user, 999999);
    EXPECT_EQ(shown(last_tsdu(requester.transport)), "01 00 31 08 2A 06 39 39 39 39 39 39");
    EXPECT_EQ(context_of(requester.transport)->scvm, 1000000);
    resynchronize(requester.user, 1, 0);
    EXPECT_EQ(shown(last_tsdu(requester.transport)), "19 03 11 01 09");
    // Nor does a minor point numbered V(M) once it has passed them.
    Connection minor = synchronized("999999", 999999);
    sync_minor(minor.user, 999999);
    sync_minor(minor.user, 1000000);
    EXPECT_EQ(shown(last_tsdu(minor.transport)), "19 03 11 01 09");

    // The peer's abandon at 999999 meets this side's larger V(M), which its RA cannot carry.
    Connection responder = synchronized("999999", 999999);
    sync_minor(responder.user, 999999);
    deliver(responder.transport, hex("01 00 35 0E 1A 01 00 1B 01 01 2A 06 39 39 39 39 39 39"));
    const auto indications = to_user(su::activity_resume_or_resynchronize);
    ASSERT_EQ(indications.size(), 1u);
    EXPECT_EQ(read_padded_record<service::SessionActivity>(indications[0].parameters).serial, 1000000u);
    resynchronize(responder.user, 3, 1000000);
    EXPECT_EQ(shown(last_tsdu(responder.transport)), "19 03 11 01 09");

    // A set to a number in range renumbers the connection.
    Connection renumbered = synchronized("999999", 999999);
    sync_minor(renumbered.user, 999999);
    resynchronize(renumbered.user, 2, 5);
    EXPECT_EQ(shown(last_tsdu(renumbered.transport)), "01 00 35 09 1A 01 00 1B 01 02 2A 01 35");
}

TEST_F(SessionTest, AfterAnActivityInterruptTheRequesterOwnsAllTokens) {
    service::SessionConnectFields fields = duplex_request();
    fields.functional_units[1] = 0x41;
    Connection connection = established(fields, hex("0E 0F 05 09 13 01 00 16 01 02 1A 01 00 14 02 00 41"));
    sescb* ctx = context_of(connection.transport);
    ASSERT_EQ(ctx->sctkown, 0x11);
    service::SessionActivity start{};
    start.activity_id.assign(as_octets("A1"));
    request(connection.user, sr::activity_start, octets_of(start));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 2D 04 29 02 41 31");
    const std::uint8_t data_token = 0x01;
    request(connection.user, sr::give_tokens, {&data_token, 1});
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 03 10 01 01");
    EXPECT_EQ(ctx->sctkown, 0x10);
    const service::SessionTokenReason interrupt{0, 0xFF};
    request(connection.user, sr::activity_interrupt, octets_of(interrupt));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 19 00");
    deliver(connection.transport, hex("02 00 1A 00"));
    EXPECT_EQ(to_user(su::activity_interrupt_confirm).size(), 1u);
    EXPECT_EQ(ctx->sctkown, ctx->sctkav);
    EXPECT_EQ(ctx->scvact, 0);
}

/// Duplex with activity management, the major/activity token on the calling side.
class ResumeTest : public SessionTest {
protected:
    Connection with_activities() {
        service::SessionConnectFields fields = duplex_request();
        fields.functional_units[1] = 0x42;
        return established(fields, hex("0E 0F 05 09 13 01 00 16 01 02 1A 01 00 14 02 00 42"));
    }

    /// S-ACTIVITY-RESUME of activity "A2" at the serial number, with the linking information; the TSDU it sent.
    Octets resume(const Connection& connection, std::uint32_t serial, BufferChain linking) {
        service::SessionActivity parameters{};
        parameters.activity_id.assign(as_octets("A2"));
        parameters.serial = serial;
        request(connection.user, sr::activity_resume_or_resynchronize, octets_of(parameters), std::move(linking));
        return last_tsdu(connection.transport);
    }
};

// The serial number a resume carries has six digits at most: 999999 is resumed, 1000000 refused.
TEST_F(ResumeTest, AResumeBeyondSixDigitsIsRefused) {
    for (const std::uint32_t serial : {999999u, 1000000u}) {
        SCOPED_TRACE(serial);
        Connection connection = with_activities();
        const Octets sent = resume(connection, serial, chain_of(hex("29 01 41")));
        if (serial == 999999) {
            EXPECT_EQ(shown(sent), "01 00 1D 11 21 0B 29 01 41 2A 06 39 39 39 39 39 39 29 02 41 32");
            EXPECT_EQ(context_of(connection.transport)->scvm, 1000000);
        } else {
            EXPECT_EQ(shown(sent), "19 03 11 01 09");
        }
        disconnect_transport(connection.transport);
    }
}

// The linking information of a resume, with the serial number the AR adds, fills PGI 33 to 220 octets at most.
TEST_F(ResumeTest, AResumeWhoseLinkingInformationOverfillsItsParameterIsRefused) {
    for (const std::size_t linking : {216u, 217u}) {
        SCOPED_TRACE(linking);
        Connection connection = with_activities();
        const Octets sent = resume(connection, 41, chain_of(Octets(linking, 0x0A)));
        if (linking == 216) {
            // GT, AR, then PGI 33 of 220 octets ending in the serial number 41.
            EXPECT_EQ(shown(OctetSpan{sent}.first(6)), "01 00 1D E2 21 DC");
            EXPECT_EQ(shown(OctetSpan{sent}.subspan(6 + 216, 4)), "2A 02 34 31");
        } else {
            EXPECT_EQ(shown(sent), "19 03 11 01 09");
        }
        disconnect_transport(connection.transport);
    }
}

/// A request whose length-prefixed field holds more than its room: which request, which field, how long.
struct FieldCase {
    const char* what;
    CodeWord code;
    bool activity_id;  ///< "Act Id", else "Capa".
    std::uint8_t length;
};

// The length octets of "Capa" and "Act Id" are the user's word: beyond 16 and 6 octets the request is refused and
// nothing of the field goes to the peer; at their room they are sent.
TEST_F(SessionTest, AFieldLongerThanItsRoomRefusesTheRequest) {
    const FieldCase cases[] = {
        {"capability data, Capa of 16", sr::capability_data, false, 16},
        {"capability data, Capa of 17", sr::capability_data, false, 17},
        {"activity start, Act Id of 6", sr::activity_start, true, 6},
        {"activity start, Act Id of 7", sr::activity_start, true, 7},
        {"activity start, Capa of 17", sr::activity_start, false, 17},
        {"acceptance, Capa of 17", sr::connect_accept, false, 17},
        {"refusal, Capa of 17", sr::connect_refuse, false, 17},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.what);
        Connection connection;
        Octets parameters;
        if (c.code == sr::connect_accept || c.code == sr::connect_refuse) {
            connection.transport = indicate_transport();
            deliver(connection.transport,
                    hex("0D 16 05 06 13 01 00 16 01 02 14 02 00 02 33 03 77 73 72 34 03 70 72 73"));
            ASSERT_FALSE(to_user(su::connect).empty());
            connection.user = to_user(su::connect).back().channel;
            if (c.code == sr::connect_accept) {
                service::SessionConnect accept{};
                accept.functional_units[0] = 0x80;
                accept.functional_units[1] = 0x02;
                accept.capability.length = c.length;
                parameters = to_octets(octets_of(accept));
            } else {
                service::SessionRefuse refuse{};
                refuse.capability.length = c.length;
                parameters = to_octets(octets_of(refuse));
            }
        } else {
            service::SessionConnectFields fields = duplex_request(0x81);
            fields.functional_units[1] = 0x42;
            connection = established(fields, hex("0E 0F 05 09 13 01 00 16 01 02 1A 01 00 14 02 01 42"));
            if (c.code == sr::capability_data) {
                service::SessionCapabilityData capability{};
                capability.capability.length = c.length;
                parameters = to_octets(octets_of(capability));
            } else {
                service::SessionActivity start{};
                (c.activity_id ? start.activity_id.length : start.capability.length) = c.length;
                parameters = to_octets(octets_of(start));
            }
        }
        request(connection.user, c.code, parameters);
        const Octets sent = last_tsdu(connection.transport);
        if (c.length > (c.activity_id ? 6 : 16)) {
            EXPECT_EQ(shown(sent), "19 03 11 01 09");
        } else {
            ASSERT_GE(sent.size(), 5u);
            // GT, then CD or AS with the field whole.
            EXPECT_EQ(sent[2], c.code == sr::capability_data ? 0x3D : 0x2D);
            const std::uint8_t field_code = c.activity_id ? 0x29 : 0x41;
            const auto field = std::search(sent.begin(), sent.end(), &field_code, &field_code + 1);
            ASSERT_NE(field, sent.end());
            EXPECT_EQ(field[1], c.length);
        }
        disconnect_transport(connection.transport);
    }
}

/// Half-duplex with activity management and exceptions, the data and major tokens on the calling side.
class ExceptionTest : public SessionTest {
protected:
    Connection with_exceptions() {
        service::SessionConnectFields fields = duplex_request();
        fields.functional_units[0] |= 0x02;  // Exceptions, beside the version.
        fields.functional_units[1] = 0x41;
        return established(fields, hex("0E 0F 05 09 13 01 00 16 01 02 1A 01 00 14 02 02 41"));
    }
};

TEST_F(ExceptionTest, TheProvidersReportNeedsNoActivityAndTheOwnerOfTheDataTokenMustRecover) {
    Connection connection = with_exceptions();
    sescb* ctx = context_of(connection.transport);
    ASSERT_EQ(ctx->sctkown, 0x11);
    deliver(connection.transport, hex("02 00 00 03 31 01 00"));
    ASSERT_EQ(to_user(su::provider_exception).size(), 1u);
    EXPECT_EQ(ctx->scstate, state::exception_received);

    // A report of this side's own while it must recover is dropped without an SPDU.
    const std::size_t sent = tsdus(connection.transport).size();
    request(connection.user, sr::exception_report, octets_of(service::SessionTokenReason{0, 5}));
    EXPECT_EQ(tsdus(connection.transport).size(), sent);
    EXPECT_EQ(ctx->scstate, state::exception_received);

    // Data still goes; giving the data token away ends the exception state.
    const std::uint8_t no_tokens = 0;
    request(connection.user, sr::data, {&no_tokens, 1}, {}, last_piece(as_octets("hi")));
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 00 01 00 68 69");
    const std::uint8_t data_token = 0x01;
    request(connection.user, sr::give_tokens, {&data_token, 1});
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "01 03 10 01 01");
    EXPECT_EQ(ctx->scstate, state::data_transfer);
}

TEST_F(ExceptionTest, AUsersReportOutsideAnActivityIsAProtocolErrorInsideOneItIsIndicated) {
    Connection outside = with_exceptions();
    deliver(outside.transport, hex("02 00 30 03 32 01 00"));
    EXPECT_TRUE(to_user(su::user_exception).empty());
    EXPECT_EQ(shown(last_tsdu(outside.transport)), "19 03 11 01 05");

    Connection inside = with_exceptions();
    service::SessionActivity start{};
    start.activity_id.assign(as_octets("A1"));
    request(inside.user, sr::activity_start, octets_of(start));
    deliver(inside.transport, hex("02 00 30 03 32 01 00"));
    ASSERT_EQ(to_user(su::user_exception).size(), 1u);
    EXPECT_EQ(context_of(inside.transport)->scstate, state::exception_received);
}

TEST_F(SessionTest, GivingATokenThatIsNotOwnedIsRefusedTheReleaseTokenToo) {
    service::SessionConnectFields fields = duplex_request();
    fields.functional_units[1] = 0x82;
    fields.token_setting = 0x40;  // The release token on the called side.
    Connection connection = established(fields, hex("0E 0F 05 09 13 01 00 16 01 02 1A 01 40 14 02 00 82"));
    ASSERT_EQ(context_of(connection.transport)->sctkown, 0);
    const std::uint8_t release_token = 0x40;
    request(connection.user, sr::give_tokens, {&release_token, 1});
    EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 09");
}

// Taking tokens checks the release token like the other three: a GT that gives this side the release token it
// already owns is a protocol error; given by its owner, the token is this side's.
TEST_F(SessionTest, ReceivingTheReleaseTokenAlreadyOwnedIsAProtocolError) {
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned ? "owned" : "the peer's");
        service::SessionConnectFields fields = duplex_request();
        fields.functional_units[1] = 0x82;
        fields.token_setting = owned ? 0x00 : 0x40;
        Octets ac = hex("0E 0F 05 09 13 01 00 16 01 02 1A 01");
        ac.push_back(fields.token_setting);
        append(ac, hex("14 02 00 82"));
        Connection connection = established(fields, ac);
        ASSERT_EQ(context_of(connection.transport)->sctkown, owned ? token::release : 0);
        const std::size_t aborts = to_user(su::provider_abort).size();
        deliver(connection.transport, hex("01 03 10 01 40"));
        if (owned) {
            EXPECT_EQ(shown(last_tsdu(connection.transport)), "19 03 11 01 05");
            ASSERT_EQ(to_user(su::provider_abort).size(), aborts + 1);
            EXPECT_EQ(to_user(su::provider_abort).back().parameters[0], 0xFA);
            disconnect_transport(connection.transport);
        } else {
            EXPECT_EQ(to_user(su::provider_abort).size(), aborts);
            ASSERT_FALSE(to_user(su::give_tokens).empty());
            EXPECT_EQ(to_user(su::give_tokens).back().parameters[0], token::release);
            EXPECT_EQ(context_of(connection.transport)->sctkown, token::release);
        }
    }
}

}  // namespace
}  // namespace kesta::session::test
