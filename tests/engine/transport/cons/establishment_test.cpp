// Connection set-up over the connection-mode network service: the N-CONNECT that opens an NC, the CR and CC with
// class negotiation, refusals, and the class 0 data phase that runs one TC alone on its NC.
#include "cons_transport_fixture.h"

namespace kesta::transport::cons::test {
namespace {

namespace tp = kesta::service::transport_primitive;
namespace np = kesta::service::network_primitive;
using kesta::service::NetworkConnect;

TEST_F(ConsTransportTest, DefaultRequestOpensAnNcWithTheProtocolIdentifierThenSendsItsCr) {
    connect();
    const std::vector<Delivery> calls = to_network(np::connect_request);
    ASSERT_EQ(calls.size(), 1u);
    const auto call = read_padded_record<NetworkConnect>(calls[0].parameters);
    EXPECT_EQ(to_octets(call.user_data.view()), hex("03 01 01 00"));
    EXPECT_EQ(to_octets(call.remote.view()), nsap_b());
    EXPECT_TRUE(sent_on(calls[0].channel).empty());

    confirm(calls[0].channel);
    EXPECT_EQ(sent_on(calls[0].channel),
              std::vector<Octets>{hex("1E E5 00 00 08 01 20 C0 01 09 C4 01 01 C6 01 01 C7 01 00 C1 02 61 61 C2 02 62 "
                                      "62 87 02 00 00")});
    EXPECT_EQ(stops, 0);
}

TEST_F(ConsTransportTest, Class0CutsATsduToTheTpduSizeAndSendsOneDtPerNready) {
    CD_40.parm[setting::tpdu_size] = 0;
    chcb* user = connect(0x00);
    chcb* netch = to_network(np::connect_request).at(0).channel;
    confirm(netch);
    ASSERT_EQ(sent_on(netch).size(), 1u);
    EXPECT_EQ(sent_on(netch)[0], hex("11 E0 00 00 08 01 00 C0 01 07 C1 02 61 61 C2 02 62 62"));
    ready(netch);
    data(netch, hex("09 D0 08 01 00 05 00 C0 01 07"));
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);

    const Octets tsdu(300, 0x5A);
    request(user, tp::data_request, 0x80, tsdu);
    ASSERT_EQ(sent_on(netch).size(), 2u);
    EXPECT_EQ(sent_on(netch)[1], hex("02 F0 00") + Octets(125, 0x5A));
    EXPECT_EQ(to_user(tp::ready_indication).size(), 1u);
    ready(netch);
    ASSERT_EQ(sent_on(netch).size(), 3u);
    EXPECT_EQ(sent_on(netch)[2], hex("02 F0 00") + Octets(125, 0x5A));
    ready(netch);
    ASSERT_EQ(sent_on(netch).size(), 4u);
    EXPECT_EQ(sent_on(netch)[3], hex("02 F0 80") + Octets(50, 0x5A));
    ready(netch);
    EXPECT_EQ(sent_on(netch).size(), 4u);

    request(user, tp::disconnect_request);
    ASSERT_EQ(to_network(np::disconnect_request).size(), 1u);
    EXPECT_EQ(to_network(np::disconnect_request)[0].channel, netch);
    EXPECT_EQ(live_contexts(), 0);
    EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace kesta::transport::cons::test
