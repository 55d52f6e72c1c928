#include <gtest/gtest.h>

#include "class4_fixture.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"

namespace kesta::transport::class4::test {
namespace {

using kesta::test::hex;
using kesta::test::shown;
namespace tp = kesta::service::transport_primitive;

/// A CC from B for the first connection's reference 08 01, with SRC-REF 12 34, size 512, expedited data and no
/// checksum.
Octets cc_for_first() {
    return hex("0C D5 08 01 12 34 40 C0 01 09 C6 01 03");
}

TEST_F(Class4Test, FirstConnectionSendsItsCrAndAcknowledgesTheCcAtOnce) {
    chcb* channel = connect(0xA1);
    std::vector<SentNsdu> cr = take_sent();
    ASSERT_EQ(cr.size(), 1u);
    EXPECT_EQ(shown(cr[0].octets), shown(hex("1F E5 00 00 08 01 40 C3 02 08 ED C0 01 09 C4 01 01 C6 01 03 C1 02 61 61"
                                             "C2 02 62 62 87 02 00 00")));
    EXPECT_EQ(cr[0].destination, nsap_b());
    EXPECT_EQ(cr[0].sap_word, static_cast<std::uint32_t>(network_sap_a));
    EXPECT_EQ(cr[0].option & nsdu_option::error_report, nsdu_option::error_report);

    receive(cc_for_first(), nsap_b(), network_sap_a);
    std::vector<SentNsdu> ak = take_sent();
    ASSERT_EQ(ak.size(), 1u);
    EXPECT_EQ(shown(ak[0].octets), shown(hex("04 65 12 34 00")));
    EXPECT_EQ(ak[0].option & nsdu_option::error_report, 0);
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
    t4xcb* ctx = connection(channel);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->state, state::open);
    EXPECT_EQ(ctx->remref, 0x1234);
    ASSERT_FALSE(records().empty());
    EXPECT_EQ(records().back().code, 7);
}

TEST_F(Class4Test, CrForAnUnknownTselIsRefusedAndARepeatedCrRepeatsTheCc) {
    receive(hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 7A 7A"), nsap_a(), network_sap_b);
    std::vector<SentNsdu> dr = take_sent();
    ASSERT_EQ(dr.size(), 1u);
    EXPECT_EQ(shown(dr[0].octets), shown(hex("0A 80 12 34 00 00 03 C3 02 BD A8")));
    EXPECT_EQ(dr[0].destination, nsap_a());
    EXPECT_EQ(records().back().code, 8);

    const Octets good = hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 62 62");
    receive(good, nsap_a(), network_sap_b);
    std::vector<SentNsdu> first_cc = take_sent();
    ASSERT_EQ(first_cc.size(), 1u);
    EXPECT_EQ(first_cc[0].octets[1] & 0xF0, 0xD0);
    receive(good, nsap_a(), network_sap_b);
    std::vector<SentNsdu> second_cc = take_sent();
    ASSERT_EQ(second_cc.size(), 1u);
    EXPECT_EQ(shown(second_cc[0].octets), shown(first_cc[0].octets));
    EXPECT_EQ(to_user(tp::connect_indication).size(), 1u);
}

TEST_F(Class4Test, CrToASilentPeerIsRepeatedWithBackOffUntilTheBound) {
    connect(0x01);
    std::vector<std::uint64_t> cr_times;
    std::vector<Octets> drs;
    std::uint64_t disconnected_at = 0;
    for (int second = 0; second <= 1300; ++second) {
        for (const SentNsdu& nsdu : take_sent()) {
            if ((nsdu.octets[1] & 0xF0) == 0xE0) cr_times.push_back(kernel::GTIME);
            if (nsdu.octets[1] == 0x80) drs.push_back(nsdu.octets);
        }
        if (disconnected_at == 0 && !to_user(tp::disconnect_indication).empty()) disconnected_at = kernel::GTIME;
        tick();
    }
    EXPECT_EQ(cr_times, (std::vector<std::uint64_t>{0, 40, 120, 280, 600}));
    EXPECT_EQ(disconnected_at, 1240u);
    std::vector<Delivery> ended = to_user(tp::disconnect_indication);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].parameters[0], 249);
    // The DR goes out with the protocol error reason, and is itself repeated until the bound.
    ASSERT_EQ(drs.size(), 1u);
    EXPECT_EQ(drs[0][6], 0x85);
}

TEST_F(Class4Test, SilentOpenConnectionEndsAfterTwentyWindowPeriods) {
    chcb* channel = connect(0x01);
    receive(cc_for_first(), nsap_b(), network_sap_a);
    ASSERT_NE(connection(channel), nullptr);
    std::uint64_t disconnected_at = 0;
    const std::uint64_t opened_at = kernel::GTIME;
    for (int second = 0; second <= 1100 && disconnected_at == 0; ++second) {
        tick();
        if (!to_user(tp::disconnect_indication).empty()) disconnected_at = kernel::GTIME;
    }
    EXPECT_EQ(disconnected_at - opened_at, 20u * 50u);
    EXPECT_EQ(to_user(tp::disconnect_indication)[0].parameters[0], 249);
    bool report_found = false;
    for (const auto& record : records()) report_found |= record.code == 6;
    EXPECT_TRUE(report_found);
}

}  // namespace
}  // namespace kesta::transport::class4::test
