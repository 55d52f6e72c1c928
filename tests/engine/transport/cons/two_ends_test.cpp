// Both ends of TCs in each class, the network carrying NCs between NSAP A and NSAP B: establishment, TSDUs longer
// than a TPDU in both directions, expedited data, and the release, after which nothing is left held.
#include "cons_transport_fixture.h"

namespace kesta::transport::cons::test {
namespace {

namespace tp = kesta::service::transport_primitive;

struct ClassCase {
    const char* name;
    std::uint8_t proposals;      ///< Flag group 1.
    std::uint8_t class_options;  ///< Of the T-CONNECT request.
    std::uint8_t expected_clopt;
    std::uint8_t expected_clmode;
};

constexpr ClassCase cases[]{
    {"class 0", 0x00, 0x00, 0x00, 0x00},
    {"class 2", 0x00, 0x21, 0x21, 0x00},
    {"class 2 without explicit flow control", 0x00, 0x30, 0x20, 0x00},
    {"class 3", 0x10, 0x21, 0x21, 0x10},
    {"class 4", 0x40, 0x21, 0x21, 0x40},
    {"class 4 with checksum", 0x41, 0x21, 0x25, 0x40},
};

Octets tsdu_of(int n, std::size_t size) {
    Octets octets(size);
    for (std::size_t i = 0; i < size; ++i) octets[i] = static_cast<std::uint8_t>(n * 31 + i);
    return octets;
}

TEST_F(ConsTransportTest, EachClassCarriesTsdusAndExpeditedDataBothWaysAndReleases) {
    network_carries = true;
    for (const ClassCase& each : cases) {
        SCOPED_TRACE(each.name);
        CD_40.flags[1] = each.proposals;
        deliveries.clear();
        received.clear();
        chcb* caller = connect(each.class_options);
        carry();
        ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
        chcb* called = to_user(tp::connect_indication).at(0).channel;
        EXPECT_EQ(connection(caller)->clopt, each.expected_clopt);
        EXPECT_EQ(connection(caller)->tc().clmode & 0x50, each.expected_clmode);
        EXPECT_EQ(connection(called)->clopt, each.expected_clopt);

        Octets to_called, to_caller;
        for (int n = 0; n < 3; ++n) {
            const Octets tsdu = tsdu_of(n, 1500);
            request(caller, tp::data_request, 0x80, tsdu);
            append(to_called, tsdu);
            carry();
            const Octets answer = tsdu_of(n + 10, 700);
            request(called, tp::data_request, 0x80, answer);
            append(to_caller, answer);
            carry();
            for (int second = 0; second < 40 && received[called].size() < to_called.size(); ++second) {
                tick();
                carry();
            }
        }
        EXPECT_EQ(received[called], to_called);
        EXPECT_EQ(received[caller], to_caller);
        if ((each.expected_clopt & clopt_bit::expedited) != 0) {
            request(caller, tp::expedited_request, 0, as_octets("urgent"));
            carry();
            ASSERT_EQ(to_user(tp::expedited_indication).size(), 1u);
            EXPECT_EQ(to_user(tp::expedited_indication)[0].chain1, to_octets(as_octets("urgent")));
            EXPECT_EQ(to_user(tp::expedited_ready_indication).size(), 1u);
        }

        request(caller, tp::disconnect_request);
        carry();
        ASSERT_EQ(to_user(tp::disconnect_indication).size(), 1u);
        EXPECT_EQ(to_user(tp::disconnect_indication)[0].channel, called);
        EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters.at(0), 0);
        for (int second = 0; second < 300; ++second) {
            tick();
            carry();
        }
        EXPECT_EQ(live_contexts(), 0);
        EXPECT_TRUE(nothing_held());
        EXPECT_EQ(stops, 0);
    }
}

// A user may name an interface data unit far longer than one T-DATA indication can carry up: a long TSDU still
// reaches it in pieces of at most 65535 octets, which together are the TSDU.
TEST_F(ConsTransportTest, ALongTsduReachesAUserOfALongInterfaceUnitInPiecesOneIndicationCarries) {
    network_carries = true;
    accepted_size = 1 << 20;
    chcb* caller = connect(0x21);
    carry();
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
    chcb* called = to_user(tp::connect_indication).at(0).channel;
    const Octets tsdu = tsdu_of(1, 300'000);
    request(caller, tp::data_request, 0x80, tsdu);
    for (int second = 0; second < 100 && received[called].size() < tsdu.size(); ++second) {
        carry();
        tick();
    }
    EXPECT_EQ(received[called], tsdu);
    const std::vector<Delivery> pieces = to_user(tp::data_indication);
    ASSERT_GT(pieces.size(), 1u);
    for (const Delivery& piece : pieces) EXPECT_LE(piece.chain1.size(), 0xFFFFu);
    EXPECT_EQ(stops, 0);
}

}  // namespace
}  // namespace kesta::transport::cons::test
