// The release of TCs and the errors around it: the DR and DC exchange, a disconnect while the CR is unanswered,
// TPDUs for references no TC has, interface errors of the user, and the N-RESET of an NC.
#include <algorithm>

#include "cons_transport_fixture.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/engine.h"

namespace kesta::transport::cons::test {
namespace {

namespace tp = kesta::service::transport_primitive;
namespace np = kesta::service::network_primitive;
using kesta::test::shown;

// Adds to the common fixture a helper that brings a class 0 TC as far as data transfer. It reads
// the local reference from the TC, so it also works when other contexts are already in use.
class ReleaseTest : public ConsTransportTest {
protected:
    /// A class 0 TC this side called, which the peer's CC has confirmed; its user's channel, its NC's in `nc`.
    chcb* confirmed_class0(chcb*& nc) {
        chcb* user = connect(0x00);
        // The latest N-CONNECT is taken, since a test may have opened other NCs before.
        nc = to_network(np::connect_request).back().channel;
        confirm(nc);
        // Without this N-READY after the CR, the first DT of a test would wait in the queue.
        ready(nc);
        const std::uint16_t locref = connection(user)->tc().locref;
        // The CC must name our reference, high octet first: 0x0802 would go as 08 02. The peer's
        // own reference is 00 05.
        data(nc, hex("09 D0") + Octets{static_cast<std::uint8_t>(locref >> 8), static_cast<std::uint8_t>(locref)} +
                     hex("00 05 00 C0 01 07"));
        // The count covers the connect confirms of the whole test, so a second call in the same
        // test would fail here.
        EXPECT_EQ(to_user(tp::connect_confirm).size(), 1u);
        return user;
    }
};

/// A class 2 TC the peer (reference 00 01) opened on an NC it opened, accepted by the user.
class AcceptedClass2 : public ReleaseTest {
protected:
    // Leaves the TC in data transfer with two contexts in use, one for the NC and one for the TC.
    // The tests below count from there.
    AcceptedClass2() {
        netch = incoming(network_sap_b, nsap_a());
        data(netch, hex("0D E5 00 00 00 01 20 C0 01 09 C2 02 62 62"));
        // Sends the CC out, so that the last TPDU a test finds on the NC is the answer to its own
        // step.
        drain(netch);
        user = to_user(tp::connect_indication).at(0).channel;
        const std::uint16_t locref = connection(user)->tc().locref;
        reference = Octets{static_cast<std::uint8_t>(locref >> 8), static_cast<std::uint8_t>(locref)};
    }

    chcb* netch = nullptr;
    chcb* user = nullptr;
    Octets reference;  ///< Ours, as the peer names it.
};

TEST_F(AcceptedClass2, ADisconnectSendsADrWhoseDcFreesTheTc) {
    // 65 octets is one more than a DR can carry. The DR still goes out, but without the data: it
    // ends at its reason, 80.
    request(user, tp::disconnect_request, 0, Octets(65, 0x44));
    drain(netch);
    EXPECT_EQ(sent_on(netch).back(), hex("06 80 00 01") + reference + hex("80"));
    // The TC keeps its context, and so its reference, until the peer's DC comes. The NC then stays
    // as the one context in use.
    EXPECT_EQ(live_contexts(), 2);
    data(netch, hex("05 C0") + reference + hex("00 01"));
    EXPECT_EQ(live_contexts(), 1);
    EXPECT_EQ(stops, 0);
}

TEST_F(AcceptedClass2, APeersDrIsAnsweredByDcAndTellsTheUserItsReason) {
    // The length 06 ends the header at the reason, 05, so the 2A after it is user data. The user
    // gets reason 0xF0 and that octet.
    data(netch, hex("06 80") + reference + hex("00 01 05 2A"));
    drain(netch);
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 0xF0);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].chain1, hex("2A"));
    // The DC turns the references round: the peer's 00 01 comes first as the destination, then
    // ours.
    EXPECT_EQ(sent_on(netch).back(), hex("05 C0 00 01") + reference);
    EXPECT_EQ(live_contexts(), 1);
}

// The cause word of an end report tells of its own end alone: neither the peer's DR that ended the connection
// before it nor the network event before the request that ends it.
TEST_F(AcceptedClass2, AnEndOfTheEntitysOwnAccordReportsItsOwnCauseAlone) {
    // This first end, by a DR with reason 85, is here only to leave a cause behind that the later
    // report must not repeat.
    data(netch, hex("06 80") + reference + hex("00 01 85"));
    drain(netch);
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);

    // A class 0 TC whose TSDU cannot be cut into DTs while no buffer is to be had: it ends with its NC.
    CD_40.parm[setting::tpdu_size] = 0;
    chcb* class0_nc = nullptr;
    // With TPDUs of 128 octets, the 300 octets requested below have to be cut into DTs, which
    // takes buffers.
    chcb* second = confirmed_class0(class0_nc);
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
    kernel::lecb& entity = *kernel::find_entity(transport_entity);
    entity.shortage_exemption = 1;
    entity.reserve_access = 1;
    // The shortage lasts for the one data request. It is lifted, and the entity's two settings are
    // put back, before run() carries on with what is left to do.
    kernel::GCBM.shortage.set(kernel::Shortage::buffer_blocks);
    request(second, tp::data_request, 0x80, Octets(300, 0x5A));
    kernel::GCBM.shortage = {};
    entity.reserve_access = 0;
    entity.shortage_exemption = 0;
    run();
    EXPECT_TRUE(closed(class0_nc));
    // The first of the two indications belongs to the TC the peer released; index 1 is the class 0
    // TC.
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 2u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[1].parameters.at(0), 252);
    const std::vector<kernel::test::ReportRecord> reports = records();
    // The search runs from the newest record backwards, because the end of the first TC may have
    // left a record with the same code.
    const auto ended = std::find_if(reports.rbegin(), reports.rend(), [](const auto& r) { return r.code == 10; });
    ASSERT_NE(ended, reports.rend());
    ASSERT_EQ(ended->values(0x0502).size(), 1u);
    EXPECT_EQ(shown(ended->values(0x0502)[0]), shown(hex("00 FC 00"))) << "user reason 252, no DR, not the network";
    EXPECT_EQ(stops, 0);
}

TEST_F(AcceptedClass2, ADcInDataTransferIsAProtocolErrorThatClosesTheNc) {
    // The same DC that completes a release is an error here, since no DR was sent. The NC is
    // closed with the TC on it, so no context is left.
    data(netch, hex("05 C0") + reference + hex("00 01"));
    EXPECT_EQ(to_network(np::disconnect_request).size(), 1u);
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 249);
    EXPECT_EQ(live_contexts(), 0);
}

TEST_F(AcceptedClass2, TpdusForUnknownReferencesAreAnsweredByTheirReference) {
    struct Case {
        const char* name;
        const char* received;
        const char* answer;  ///< Empty: nothing is sent.
    };
    // No TC has reference 07 77. A CC is answered by a DR to its source 00 09, with reason 85, or
    // 00 when the CC is of class 0. A DR is answered by a DC with the two references swapped,
    // unless its source is 0, which leaves nobody to answer.
    const Case cases[]{
        {"CC", "0C D5 07 77 00 09 20 C0 01 09 C6 01 00", "06 80 00 09 00 00 85"},
        {"class 0 CC", "09 D0 07 77 00 09 00 C0 01 09", "06 80 00 09 00 00 00"},
        {"DR from reference 0", "06 80 07 77 00 00 00", ""},
        {"DR", "06 80 07 77 00 09 00", "05 C0 00 09 07 77"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::size_t before = sent_on(netch).size();
        data(netch, hex(each.received));
        drain(netch);
        const std::vector<Octets> sent = sent_on(netch);
        if (std::string_view{each.answer}.empty()) {
            EXPECT_EQ(sent.size(), before);
        } else {
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back(), hex(each.answer));
        }
    }
    // The stray TPDUs came on the NC of a live TC, and that TC must outlast them all.
    EXPECT_NE(connection(user), nullptr);
    EXPECT_EQ(stops, 0);
}

TEST_F(AcceptedClass2, AConnectRequestOnItsChannelEndsItAsAnInterfaceError) {
    ready(netch);
    service::TransportConnect parameters{
        be32{transport_sap_a}, be32{0}, 0x21, 0, *service::transport_address(as_octets("bb"), nsap_b()), {}, {}};
    // The request goes straight to osixfer on a channel that is already open, so the test has to
    // take the user entity's part itself.
    act_as(user_entity);
    kernel::osixfer(interaction_of(tp::connect_request, octets_of(parameters), chain_of(as_octets("x"))), user);
    run();
    EXPECT_TRUE(to_network(np::connect_request).empty()) << "no NC for a second TC";
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].channel, user);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 255);
    drain(netch);
    // To the peer this is an ordinary release: the DR with reason 80 names the TC that was already
    // there.
    EXPECT_EQ(sent_on(netch).back(), hex("06 80 00 01") + reference + hex("80"));
    EXPECT_EQ(stops, 0);
}

TEST_F(AcceptedClass2, ASecondTsduBeforeTheFirstIsTakenIsAnInterfaceError) {
    ready(netch);
    // The credit is cut to 1 so that the first TSDU cannot leave whole: 2000 octets need at least
    // four TPDUs of the 512 octets the CR proposes. The rest is still held when the second request
    // comes.
    CD_40.parm[setting::maximum_credit] = 1;
    connection(user)->tc().sndupw = 1;
    request(user, tp::data_request, 0x80, Octets(2000, 1));
    request(user, tp::data_request, 0x80, as_octets("more"));
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 255);
    bool reported = false;
    // All records are searched, not just the last, since ending the TC may add records after that
    // of the error.
    for (const kernel::test::ReportRecord& record : records())
        if (record.record_class == 0xC2 && record.code == 4) reported = true;
    EXPECT_TRUE(reported);
    drain(netch);
    EXPECT_EQ(sent_on(netch).back(), hex("06 80 00 01") + reference + hex("80"));
}

TEST_F(AcceptedClass2, AnNresetWithoutNetworkResetSupportClosesTheNc) {
    // The switch for network resets is off, so the N-RESET gets no response: the NC is
    // disconnected, and the TC's context goes with it.
    reset(netch);
    EXPECT_EQ(to_network(np::disconnect_request).size(), 1u);
    EXPECT_TRUE(to_network(np::reset_response).empty());
    EXPECT_EQ(live_contexts(), 0);
}

// An N-RESET that closes the NC ends its TCs abnormally, class 0 ones too: their users are not told of a normal end.
TEST_F(ReleaseTest, AnNresetThatClosesTheNcEndsAClass0TcAsLost) {
    chcb* netch = nullptr;
    confirmed_class0(netch);
    reset(netch);
    EXPECT_EQ(to_network(np::disconnect_request).size(), 1u);
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    // 246 is the reason a class 2 TC gets as well when an N-RESET ends it.
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 246);
    EXPECT_EQ(live_contexts(), 0);
}

TEST_F(AcceptedClass2, AnNresetWithNetworkResetSupportIsAnsweredAndEndsTheClass2Tc) {
    // The octet is assigned as a whole, so network reset support is the only one of its switches
    // that is on.
    CD_40.flags[0] = flag0::network_reset;
    reset(netch);
    EXPECT_EQ(to_network(np::reset_response).size(), 1u);
    EXPECT_TRUE(to_network(np::disconnect_request).empty());
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 246);
    // The NC survives the reset and keeps its context. The TC does not, as class 2 has no recovery
    // from a reset the network signals.
    EXPECT_EQ(live_contexts(), 1);
}

TEST_F(AcceptedClass2, WithNetworkResetSupportAProtocolErrorResetsTheNcForUserResynchronization) {
    CD_40.flags[0] = flag0::network_reset;
    // A DC that answers no DR, the same error that closes the NC when the switch is off.
    data(netch, hex("05 C0") + reference + hex("00 01"));
    const std::vector<Delivery> resets = to_network(np::reset_request);
    ASSERT_EQ(resets.size(), 1u);
    // The reason checked next, 26, is 0x1A, and 0xE0 + 0x1A gives the diagnostic 0xFA.
    EXPECT_EQ(resets[0].channel, netch);
    // The reason of an NS user's reset (ISO 8348), which the network entity sends as diagnostic 0xFA.
    EXPECT_EQ(resets[0].parameters.at(0), 26);
    EXPECT_TRUE(to_network(np::disconnect_request).empty());
}

TEST_F(ConsTransportTest, ADisconnectWhileTheCrIsUnansweredIsSentAsDrOnceTheCcArrives) {
    chcb* user = connect(0x21);
    chcb* netch = to_network(np::connect_request).at(0).channel;
    confirm(netch);
    // The network is made ready first, so that it is the missing CC that holds the DR back and not
    // the flow control of the NC.
    ready(netch);
    // A DR has to name the peer's reference, which is unknown until the CC comes. The request and
    // its data are kept until then.
    request(user, tp::disconnect_request, 0, as_octets("bye"));
    EXPECT_EQ(sent_on(netch).size(), 1u);
    data(netch, hex("0C D5 08 01 00 09 20 C0 01 09 C6 01 00"));
    ASSERT_EQ(sent_on(netch).size(), 2u);
    // The CC supplies 00 09 as the destination, and the DR leaves at once with the data kept. The
    // user, having already disconnected, is not told of the CC.
    EXPECT_EQ(sent_on(netch).back(), hex("06 80 00 09 08 01 80") + to_octets(as_octets("bye")));
    data(netch, hex("05 C0 08 01 00 09"));
    EXPECT_TRUE(to_user(tp::connect_confirm).empty());
    EXPECT_EQ(live_contexts(), 1);
    EXPECT_EQ(stops, 0);
}

TEST_F(AcceptedClass2, DisconnectDataInTwoBuffersIsMeasuredWholeAndTravelsWholeInTheDr) {
    // Sends a disconnect request whose data lies in two linked buffers, then lets the DR out.
    const auto disconnect_in_two = [&](OctetSpan first, OctetSpan second) {
        BufferChain data = chain_of(first);
        data->next = chain_of(second).release();
        act_as(user_entity);
        const std::array<std::uint8_t, 1> no_value{0};
        kernel::osixfer(interaction_of(tp::disconnect_request, no_value, std::move(data)), user);
        run();
        drain(netch);
    };
    disconnect_in_two(as_octets("by"), as_octets("e"));
    ASSERT_FALSE(sent_on(netch).empty());
    const Octets dr = sent_on(netch).back();
    // Guards the iterator arithmetic below, which needs at least three octets.
    ASSERT_GE(dr.size(), 3u);
    EXPECT_EQ(dr[1], 0x80);
    EXPECT_EQ(shown(Octets(dr.end() - 3, dr.end())), shown(as_octets("bye")));
    // The length octet leaves out itself and the data. A length that took in one of the two
    // buffers would fail here.
    EXPECT_EQ(dr[0] + 1u, dr.size() - 3);
}

TEST_F(ConsTransportTest, ExpeditedRequestsThatBreakTheRulesAreInterfaceErrors) {
    struct Case {
        const char* name;
        std::size_t first;  ///< Octets of an ED given before it, 0 for none.
        std::size_t octets;
    };
    // An ED carries 1 to 16 octets, so 17 and 0 fall just outside at either end. In the third case
    // both EDs are valid in size, and the second fails only because the peer has sent no EA.
    const Case cases[]{
        {"seventeen octets", 0, 17},
        {"no data", 0, 0},
        {"a second ED before the EA of the first", 1, 1},
    };
    std::uint8_t source = 1;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        chcb* netch = incoming(network_sap_b, nsap_a());
        data(netch, hex("0D E5 00 00 00") + Octets{source} + hex("20 C0 01 09 C2 02 62 62"));
        drain(netch);
        chcb* user = to_user(tp::connect_indication).back().channel;
        // Expedited data must be in use on the TC; otherwise the requests could be refused for
        // that and not for the rule under test.
        ASSERT_NE(connection(user)->clopt & clopt_bit::expedited, 0);
        const std::uint16_t locref = connection(user)->tc().locref;
        if (each.first != 0) request(user, tp::expedited_request, 0, Octets(each.first, 0x45));
        // Counted after the first ED, so that the end expected below can only come from the second
        // request.
        const std::size_t ends = to_user(tp::disconnect_indication).size();
        request(user, tp::expedited_request, 0, Octets(each.octets, 0x45));
        ASSERT_EQ(to_user(tp::disconnect_indication).size(), ends + 1);
        EXPECT_EQ(to_user(tp::disconnect_indication).back().channel, user);
        EXPECT_EQ(to_user(tp::disconnect_indication).back().parameters.at(0), 255);
        drain(netch);
        const Octets dr{
            0x06, 0x80, 0x00, source, static_cast<std::uint8_t>(locref >> 8), static_cast<std::uint8_t>(locref), 0x80};
        EXPECT_EQ(sent_on(netch).back(), dr);
        // The NCs of earlier cases stay open and come from the same NSAP. A reference used again
        // would be taken for a repeated CR of the earlier TC, so each case has its own.
        ++source;
    }
    EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace kesta::transport::cons::test
