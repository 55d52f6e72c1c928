// Connection set-up over the connection-mode network service: the N-CONNECT that opens an NC, the CR and CC with
// class negotiation, refusals, and the class 0 data phase that runs one TC alone on its NC.
#include "cons_transport_fixture.h"
#include "engine/transport/cons/handlers.h"
#include "engine/transport/tpdu/references.h"

namespace kesta::transport::cons::test {
namespace {

namespace tp = kesta::service::transport_primitive;
namespace np = kesta::service::network_primitive;
using kesta::service::NetworkConnect;
using kesta::test::shown;

// The lambda holds the two checks for this side of the network: no N-CONNECT may have gone out,
// and no context may still be held. A refusal that came only after the NC was set up would fail
// both.
TEST_F(ConsTransportTest, AMalformedAddressOrLongSelectorPrefixIsRefusedAsAnInterfaceError) {
    expect_malformed_requests_refused([&] {
        EXPECT_TRUE(to_network(np::connect_request).empty());
        EXPECT_EQ(live_contexts(), 0);
    });
}

TEST_F(ConsTransportTest, DefaultRequestOpensAnNcWithTheProtocolIdentifierThenSendsItsCr) {
    connect();
    // The order matters: the N-CONNECT goes out first, its user data holding only the protocol
    // identifier, whose first octet, 3, counts the octets after it. Nothing may be sent on the
    // channel until the network confirms the NC.
    const std::vector<Delivery> calls = to_network(np::connect_request);
    ASSERT_EQ(calls.size(), 1u);
    const auto call = read_padded_record<NetworkConnect>(calls[0].parameters);
    EXPECT_EQ(to_octets(call.user_data.view()), hex("03 01 01 00"));
    EXPECT_EQ(to_octets(call.remote.view()), nsap_b());
    EXPECT_TRUE(sent_on(calls[0].channel).empty());

    confirm(calls[0].channel);
    // The first octet counts the rest of the CR: 1E is 30 octets. E5 is the CR code with a credit
    // of 5, 20 asks for class 2, C0 01 09 proposes TPDUs of 2^9 = 512 octets, and C7 01 00 offers
    // class 0 as the alternative. The last four octets, 87 02 00 00, are the priority.
    EXPECT_EQ(sent_on(calls[0].channel),
              std::vector<Octets>{hex("1E E5 00 00 08 01 20 C0 01 09 C4 01 01 C6 01 01 C7 01 00 C1 02 61 61 C2 02 62 "
                                      "62 87 02 00 00")});
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, WithoutTheSendPrioritySwitchTheCrCarriesNoPriority) {
    // The switch stays off from the request until the NC is confirmed, the whole span in which the
    // CR is built and sent, and is set back before the comparison.
    send_priority = false;
    connect();
    const std::vector<Delivery> calls = to_network(np::connect_request);
    ASSERT_EQ(calls.size(), 1u);
    confirm(calls[0].channel);
    send_priority = true;
    // The same CR as the default one less the four octets of the priority parameter, so the length
    // falls from 1E (30) to 1A (26).
    EXPECT_EQ(sent_on(calls[0].channel),
              std::vector<Octets>{hex("1A E5 00 00 08 01 20 C0 01 09 C4 01 01 C6 01 01 C7 01 00 C1 02 61 61 C2 02 62 "
                                      "62")});
}

TEST_F(ConsTransportTest, Class0CutsATsduToTheTpduSizeAndSendsOneDtPerNready) {
    // Setting 0 gives the smallest size, which the CR shows as C0 01 07: 2^7 = 128 octets. A class
    // 0 DT has a header of 3 octets, so 125 are left for data.
    CD_40.parm[setting::tpdu_size] = 0;
    chcb* user = connect(0x00);
    chcb* netch = to_network(np::connect_request).at(0).channel;
    confirm(netch);
    ASSERT_EQ(sent_on(netch).size(), 1u);
    EXPECT_EQ(sent_on(netch)[0], hex("11 E0 00 00 08 01 00 C0 01 07 C1 02 61 61 C2 02 62 62"));
    // This N-READY answers the CR. It leaves the network free, which is why the first DT below
    // goes out within the data request itself.
    ready(netch);
    data(netch, hex("09 D0 08 01 00 05 00 C0 01 07"));
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);

    // 300 octets make three DTs: 125 + 125 + 50. Only the last has the end mark, 80 in its third
    // octet; the others have 00 there.
    const Octets tsdu(300, 0x5A);
    request(user, tp::data_request, 0x80, tsdu);
    ASSERT_EQ(sent_on(netch).size(), 2u);
    EXPECT_EQ(sent_on(netch)[1], hex("02 F0 00") + Octets(125, 0x5A));
    // The user has had its ready indication by now, although 175 octets of the TSDU are still to
    // be sent.
    EXPECT_EQ(to_user(tp::ready_indication).size(), 1u);
    ready(netch);
    ASSERT_EQ(sent_on(netch).size(), 3u);
    EXPECT_EQ(sent_on(netch)[2], hex("02 F0 00") + Octets(125, 0x5A));
    ready(netch);
    ASSERT_EQ(sent_on(netch).size(), 4u);
    EXPECT_EQ(sent_on(netch)[3], hex("02 F0 80") + Octets(50, 0x5A));
    // One N-READY more than there are DTs must send nothing.
    ready(netch);
    EXPECT_EQ(sent_on(netch).size(), 4u);

    // Class 0 has no DR for an open TC: the release is the disconnect of the NC itself, so the
    // contexts of the TC and of the NC are both given back at once.
    request(user, tp::disconnect_request);
    ASSERT_EQ(to_network(np::disconnect_request).size(), 1u);
    EXPECT_EQ(to_network(np::disconnect_request)[0].channel, netch);
    EXPECT_EQ(live_contexts(), 0);
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, ARequestWithMoreThan32OctetsOfUserDataIsRefusedAsAnInterfaceError) {
    // 33 octets is one over the limit. The refusal comes before any NC is asked for, so the user
    // gets reason 255 on its own channel, a report is written and no context stays in use.
    chcb* user = connect(0x21, as_octets("bb"), Octets(33, 0x11));
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].channel, user);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 255);
    EXPECT_TRUE(to_network(np::connect_request).empty());
    EXPECT_EQ(records().back().record_class, 0xC2);
    EXPECT_EQ(records().back().code, 8);
    EXPECT_EQ(live_contexts(), 0);
}

TEST_F(ConsTransportTest, UserDataInTwoBuffersIsMeasuredWholeAndTravelsWholeInTheCr) {
    // Sends a connect request whose user data lies in two linked buffers.
    const auto connect_in_two = [&](OctetSpan first, OctetSpan second) {
        chcb* channel = open_channel(transport_sap_a, user_entity);
        service::TransportConnect parameters{
            be32{transport_sap_a}, be32{0}, 0x21, 0, *service::transport_address(as_octets("bb"), nsap_b()), {}, {}};
        BufferChain data = chain_of(first);
        // The second buffer is released from its holder when it is linked; otherwise the holder
        // would free it while the chain still points to it.
        data->next = chain_of(second).release();
        kernel::osixfer(interaction_of(tp::connect_request, octets_of(parameters), std::move(data)), channel);
        run();
    };
    // Each buffer is under the limit of 32 octets, but together they hold 40. Measuring the first
    // one alone would let the request through.
    connect_in_two(Octets(20, 0x11), Octets(20, 0x22));
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 255);
    EXPECT_TRUE(to_network(np::connect_request).empty());

    // 8 + 8 = 16 octets are within the limit. The refused request asked for no NC, so the call
    // found at index 0 is this one's.
    connect_in_two(as_octets("abcdefgh"), as_octets("ijklmnop"));
    chcb* netch = to_network(np::connect_request).at(0).channel;
    confirm(netch);
    ASSERT_EQ(sent_on(netch).size(), 1u);
    const Octets cr = sent_on(netch)[0];
    ASSERT_GE(cr.size(), 16u);
    EXPECT_EQ(shown(Octets(cr.end() - 16, cr.end())), shown(as_octets("abcdefghijklmnop")));
    // The length octet counts neither itself nor the user data, so the header takes cr[0] + 1
    // octets and the 16 octets of data follow it.
    EXPECT_EQ(cr[0] + 1u, cr.size() - 16);
}

TEST_F(ConsTransportTest, CrsThatCannotBeAcceptedAreRefusedOrCloseTheNc) {
    struct Case {
        const char* name;
        const char* first;  ///< A CR accepted before, or none.
        const char* cr;
        const char* answer;  ///< The DR sent; empty: the NC is closed instead.
    };
    // A refusal by DR needs a reference to send it to: the first two answers go to the peer's 00
    // 01 with source reference 00 00 and reason 03. A CR with source reference 0 leaves nothing to
    // address. The CR that offers class 0 breaks the rule that a class 0 TC has its NC to itself,
    // and there the NC is closed too, with the TC it carries.
    const Case cases[]{
        {"a called TSAP-ID longer than 16 octets", "",
         "1C E5 00 00 00 01 20 C0 01 09 C2 11 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62 62",
         "06 80 00 01 00 00 03"},
        {"a TSAP-ID no SAP has", "", "0D E5 00 00 00 01 20 C0 01 09 C2 02 7A 7A", "06 80 00 01 00 00 03"},
        {"class 0 possible on an NC that carries a TC", "0D E5 00 00 00 01 20 C0 01 09 C2 02 62 62",
         "10 E5 00 00 00 02 40 C0 01 09 C7 01 00 C2 02 62 62", ""},
        {"no source reference", "", "0D E5 00 00 00 00 20 C0 01 09 C2 02 62 62", ""},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        deliveries.clear();
        chcb* netch = incoming(network_sap_b, nsap_a());
        if (std::string_view{each.first}.empty() == false) data(netch, hex(each.first));
        // The CC of the earlier CR must be out before the count is taken, so that the one TPDU
        // more below is the answer to the CR under test.
        drain(netch);
        const std::size_t before = sent_on(netch).size();
        data(netch, hex(each.cr));
        if (std::string_view{each.answer}.empty()) {
            EXPECT_TRUE(closed(netch));
            continue;
        }
        drain(netch);
        ASSERT_EQ(sent_on(netch).size(), before + 1);
        EXPECT_EQ(sent_on(netch).back(), hex(each.answer));
        EXPECT_FALSE(closed(netch));
    }
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, ACcWithExtendedFormatsIsAProtocolError) {
    connect(0x21);
    chcb* netch = to_network(np::connect_request).at(0).channel;
    confirm(netch);
    ready(netch);
    // The octet 22 is class 2 with the extended formats bit set, which the CR did not offer. The
    // user is told of the end with reason 249 and never gets a connect confirm.
    data(netch, hex("0C D5 08 01 00 09 22 C0 01 09 C6 01 00"));
    EXPECT_TRUE(to_user(tp::connect_confirm).empty());
    EXPECT_TRUE(closed(netch));
    ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 249);
}

TEST_F(ConsTransportTest, RepeatedCrsAreAnsweredForTheTcTheyBelongTo) {
    // A class 4 CR repeated while its CC is unanswered: the CC goes again, and no second TC is made.
    const Octets class4_cr = hex("10 E5 00 00 00 01 40 C0 01 09 C2 02 62 62 C6 01 02");
    chcb* first = incoming(network_sap_b, nsap_a());
    data(first, class4_cr);
    drain(first);
    ASSERT_EQ(to_user(tp::connect_indication).size(), 1u);
    const Octets cc = sent_on(first).back();
    // The upper four bits are the TPDU code, D for a CC; the lower four are the credit and are
    // masked out.
    ASSERT_EQ(cc.at(1) & 0xF0, 0xD0);
    data(first, class4_cr);
    drain(first);
    EXPECT_EQ(sent_on(first).back(), cc);

    // The same reference from the same NSAP on another NC names the TC that is on the first: DR 0x83.
    chcb* second = incoming(network_sap_b, nsap_a());
    data(second, class4_cr);
    drain(second);
    ASSERT_FALSE(sent_on(second).empty());
    EXPECT_EQ(sent_on(second).back(), hex("06 80 00 01 00 00 83"));
    EXPECT_EQ(to_user(tp::connect_indication).size(), 1u);
    // Three contexts: the two NCs and the one TC. A TC made for the repeated CR would be a fourth.
    EXPECT_EQ(live_contexts(), 3);
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, AContextBeyondWhatAReferenceNamesGetsNoReference) {
    // A reference carries 11 bits of context number: a TC in a context above 2047 could never be found by its TPDUs,
    // so it is refused rather than given a reference that names another context.
    trxcb tc;
    // 2048 is 2^11, the first number that does not fit in 11 bits. The local reference must stay 0
    // after the refusal.
    tc.number = 2048;
    EXPECT_FALSE(trscnum(&tc));
    EXPECT_EQ(tc.tc().locref, 0);
    // 2047 is the highest number that fits, and it must come back unchanged from the reference
    // made of it.
    tc.number = 2047;
    ASSERT_TRUE(trscnum(&tc));
    EXPECT_EQ(context_of_reference(tc.tc().locref), 2047);
}

}  // namespace
}  // namespace kesta::transport::cons::test
