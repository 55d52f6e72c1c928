// TCs sharing NCs: the limit of TCs this side puts on an NC it opens, the TCs that wait for the first CR of an NC
// that may fall back to class 0, the limit of TCs the peer puts on an NC it opens, and the hold time of an NC left
// unused.
#include "cons_transport_fixture.h"

namespace kesta::transport::cons::test {
namespace {

namespace tp = kesta::service::transport_primitive;
namespace np = kesta::service::network_primitive;

TEST_F(ConsTransportTest, FiveTcsShareAnNcAndTheSixthOpensAnother) {
    std::vector<chcb*> users;
    for (int i = 0; i < 6; ++i) users.push_back(connect(0x21));
    const std::vector<Delivery> calls = to_network(np::connect_request);
    ASSERT_EQ(calls.size(), 2u);
    chcb* first = calls[0].channel;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(connection(users[i])->tc().nc, connection(users[0])->tc().nc);
    EXPECT_NE(connection(users[5])->tc().nc, connection(users[0])->tc().nc);
    EXPECT_EQ(connection(users[0])->tc().nc->nc().nbtc, 5);

    // Once the NC is confirmed the five CRs leave, one N-DATA at a time.
    confirm(first);
    EXPECT_EQ(sent_on(first).size(), 1u);
    for (int i = 0; i < 4; ++i) ready(first);
    EXPECT_EQ(sent_on(first).size(), 5u);
    for (const Octets& cr : sent_on(first)) EXPECT_EQ(cr[1] & 0xF0, 0xE0);
}

TEST_F(ConsTransportTest, AClass0CcMovesTheTcsWaitingBehindTheFirstCrToANewNc) {
    chcb* first_user = connect(0xA1);
    chcb* second_user = connect(0xA1);
    chcb* third_user = connect(0xA1);
    EXPECT_EQ(connection(second_user)->state, tc_state::awaiting_cc);
    EXPECT_EQ(connection(third_user)->state, tc_state::awaiting_cc);
    chcb* netch = to_network(np::connect_request).at(0).channel;
    confirm(netch);
    ASSERT_EQ(sent_on(netch).size(), 1u);

    const std::uint16_t reference = connection(first_user)->tc().locref;
    data(netch, hex("09 D0") + Octets{static_cast<std::uint8_t>(reference >> 8), static_cast<std::uint8_t>(reference)} +
                    hex("00 05 00 C0 01 09"));
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
    EXPECT_EQ(to_user(tp::connect_confirm)[0].channel, first_user);
    EXPECT_EQ(connection(first_user)->clopt, 0);

    const std::vector<Delivery> calls = to_network(np::connect_request);
    ASSERT_EQ(calls.size(), 2u);
    trxcb* moved_to = connection(second_user)->tc().nc;
    EXPECT_NE(moved_to, connection(first_user)->tc().nc);
    EXPECT_EQ(connection(third_user)->tc().nc, moved_to);
    EXPECT_EQ(connection(first_user)->tc().nc->nc().nbtc, 1);
    EXPECT_EQ(moved_to->nc().nbtc, 2);

    // The first of the moved TCs sends its CR on the new NC; the other waits for its answer again.
    confirm(calls[1].channel);
    EXPECT_EQ(sent_on(calls[1].channel).size(), 1u);
    EXPECT_EQ(connection(second_user)->state, tc_state::cr_sent);
    EXPECT_EQ(connection(third_user)->state, tc_state::awaiting_cc);
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, TheEleventhCrOnAnNcThePeerOpenedIsRefusedWithReason0x88) {
    chcb* netch = incoming(network_sap_b, nsap_a());
    ASSERT_EQ(to_network(np::connect_response).size(), 1u);
    for (std::uint8_t source = 1; source <= 11; ++source)
        data(netch, hex("0D E5 00 00 00") + Octets{source} + hex("20 C0 01 09 C2 02 62 62"));
    EXPECT_EQ(to_user(tp::connect_indication).size(), 10u);
    drain(netch);
    const std::vector<Octets> sent = sent_on(netch);
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_EQ(sent.back(), hex("06 80 00 0B 00 00 88"));
    const std::vector<kernel::test::ReportRecord> reports = records();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().record_class, 194);
    EXPECT_EQ(reports.back().code, 8);
}

TEST_F(ConsTransportTest, AtAQosThatForbidsMultiplexingEachTcHasItsNcHeldOnlyTheShortTimeOnceUnused) {
    // QOS index 1 is at the "QOS threshold/mpx": one TC an NC.
    constexpr std::uint8_t qos_index_1 = 0x02;
    chcb* first = connect(0x21, as_octets("bb"), {}, qos_index_1);
    connect(0x21, as_octets("bb"), {}, qos_index_1);
    const std::vector<Delivery> calls = to_network(np::connect_request);
    ASSERT_EQ(calls.size(), 2u);
    chcb* netch = calls[0].channel;
    EXPECT_EQ(connection(first)->tc().nc->nc().maxmux, 1);
    confirm(netch);
    // The peer refuses the CR: the NC is left unused, and held for "Short net T.O.(*10)".
    const std::uint16_t reference = connection(first)->tc().locref;
    data(netch, hex("06 80") + Octets{static_cast<std::uint8_t>(reference >> 8), static_cast<std::uint8_t>(reference)} +
                    hex("00 05 00"));
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    tick(29);
    EXPECT_FALSE(closed(netch));
    tick(2);
    EXPECT_TRUE(closed(netch));
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, AnNcLeftUnusedIsClosedAfterTheLongHoldTime) {
    incoming(network_sap_b, nsap_a());
    tick(239);
    EXPECT_TRUE(to_network(np::disconnect_request).empty());
    tick(2);
    EXPECT_EQ(to_network(np::disconnect_request).size(), 1u);
    EXPECT_EQ(live_contexts(), 0);
}

TEST_F(ConsTransportTest, WithEveryContextInUseAnUnusedNcIsClosedToMakeRoom) {
    CD_40.flags[0] = flag0::disconnect_unused_nc;
    chcb* first = connect(0x21);
    chcb* unused = to_network(np::connect_request).at(0).channel;
    confirm(unused);
    // The peer refuses the CR: the NC is left unused.
    data(unused, hex("06 80 08 01 00 05 00"));
    // An NC the peer opened is never closed for room.
    chcb* peers = incoming(network_sap_b, nsap_a());
    incoming(network_sap_b, nsap_a());
    const kernel::lecb& transport = entity(transport_entity).entity;
    // Class 0 TCs, each with an NC of its own, take every context but one.
    while (transport.free_contexts > 1) connect(0x00);
    ASSERT_EQ(stops, 0);
    const std::size_t refusals = to_user(tp::disconnect_indication).size();
    (void)first;
    ASSERT_EQ(transport.free_contexts, 1);
    connect(0x00);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(to_user(tp::disconnect_indication).size(), refusals);
    EXPECT_TRUE(closed(unused));
    EXPECT_FALSE(closed(peers));
    EXPECT_EQ(transport.free_contexts, 0);
}

TEST_F(ConsTransportTest, TheTcsOfAnNcWhoseCreditHasGrownGetTheirAksInOneNsdu) {
    user_answers = false;
    chcb* netch = incoming(network_sap_b, nsap_a());
    std::vector<chcb*> users;
    std::vector<Octets> references;
    for (std::uint8_t source = 1; source <= 2; ++source) {
        data(netch, hex("0D E5 00 00 00") + Octets{source} + hex("20 C0 01 09 C2 02 62 62"));
        users.push_back(to_user(tp::connect_indication).back().channel);
        accept(users.back());
        run();
        const std::uint16_t locref = connection(users.back())->tc().locref;
        references.push_back(Octets{static_cast<std::uint8_t>(locref >> 8), static_cast<std::uint8_t>(locref)});
    }
    drain(netch);
    // Three DTs each; the users take only the first, so no credit grows enough for an AK.
    for (std::uint8_t number = 0; number < 3; ++number)
        for (const Octets& reference : references)
            data(netch, hex("04 F0") + reference + Octets{static_cast<std::uint8_t>(0x80 | number), 0x44});
    drain(netch);
    const std::size_t before = sent_on(netch).size();
    request(users[0], tp::ready_request);
    request(users[0], tp::ready_request);
    drain(netch);
    const std::vector<Octets> sent = sent_on(netch);
    ASSERT_EQ(sent.size(), before + 1);
    // Prepended one after the other: the second TC's first, with the credit its untaken DTs leave.
    EXPECT_EQ(sent.back(), hex("04 63 00 02 03 04 65 00 01 03"));
}

TEST_F(ConsTransportTest, AConfirmTheNcNeverAskedForEndsThatNcAlone) {
    chcb* stray = incoming(network_sap_b, nsap_a());
    chcb* other = incoming(network_sap_b, nsap_a());
    confirm(stray);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(closed(stray));
    EXPECT_FALSE(closed(other));
    EXPECT_EQ(live_contexts(), 1);
}

TEST_F(ConsTransportTest, AClass3TcWaitsForReassignmentThePeersTimePlusTheIncrement) {
    chcb* netch = incoming(network_sap_b, nsap_a());
    // Class 3, with a reassignment time of 60 seconds.
    data(netch, hex("11 E5 00 00 00 01 30 C0 01 09 C2 02 62 62 8B 02 00 3C"));
    const trxcb* tc = connection(to_user(tp::connect_indication).at(0).channel);
    ASSERT_TRUE(tc->tc().class3());
    EXPECT_EQ(tc->tc().retry, 600 + 200);
}

TEST_F(ConsTransportTest, AnUnknownProtocolIdentifierIsRefusedWithNdisconnect) {
    incoming(network_sap_b, nsap_a(), hex("03 01 09 00"));
    EXPECT_EQ(to_network(np::disconnect_request).size(), 1u);
    EXPECT_TRUE(to_network(np::connect_response).empty());
    EXPECT_EQ(live_contexts(), 0);
}

TEST_F(ConsTransportTest, AnNcThatCannotBeTakenIsRefusedAsAConnectionRejection) {
    const kernel::lecb& transport = entity(transport_entity).entity;
    struct Case {
        const char* name;
        Octets user_data;
        bool fill_contexts;
        std::uint8_t reason;  ///< The X.25 diagnostic is 0xE0 plus it (ISO 8878 table 7).
    };
    const Case cases[]{
        {"an unknown protocol identifier", hex("03 01 09 00"), false, 0x19},
        {"no context free", hex("03 01 01 00"), true, 0x14},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // Class 0 TCs, each with an NC of its own, take every context.
        if (each.fill_contexts)
            while (transport.free_contexts > 1) connect(0x00);
        ASSERT_EQ(transport.free_contexts == 0, each.fill_contexts);
        const std::size_t before = to_network(np::connect_response).size();
        chcb* refused = incoming(network_sap_b, nsap_a(), each.user_data);
        EXPECT_EQ(to_network(np::connect_response).size(), before);
        const std::vector<Delivery> refusals = to_network(np::disconnect_request);
        ASSERT_FALSE(refusals.empty());
        EXPECT_EQ(refusals.back().channel, refused);
        EXPECT_EQ(refusals.back().parameters.at(0), each.reason);
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, TheNetworkIsAskedForMoreOnlyWhenTheEntityCanTakeIt) {
    const auto asked = [&] { return to_network(np::ready_request).size(); };

    // A class 0 NC waits for its user's T-READY.
    chcb* netch = incoming(network_sap_b, nsap_a());
    data(netch, hex("0A E0 00 00 00 01 00 C2 02 62 62"));
    drain(netch);
    chcb* user = to_user(tp::connect_indication).back().channel;
    user_answers = false;
    std::size_t before = asked();
    data(netch, hex("02 F0 80 41"));
    EXPECT_EQ(to_user(tp::data_indication).size(), 1u);
    EXPECT_EQ(asked(), before);
    request(user, tp::ready_request);
    EXPECT_EQ(asked(), before + 1);

    // While "Maxmux(o)" answers to received TPDUs wait, nothing more is asked for. Each CC for no TC is answered by
    // a DR: the first leaves at once, the next ones wait for N-READY.
    chcb* shared = incoming(network_sap_b, nsap_a());
    const Octets stray_cc = hex("06 D0 12 34 00 07 20");
    for (int waiting = 0; waiting < CD_40.value(setting::maxmux_out); ++waiting) data(shared, stray_cc);
    EXPECT_EQ(sent_on(shared).size(), 1u);
    before = asked();
    data(shared, stray_cc);
    EXPECT_EQ(asked(), before);
    ready(shared);
    EXPECT_EQ(sent_on(shared).size(), 2u);
    EXPECT_EQ(asked(), before + 1);
    EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace kesta::transport::cons::test
