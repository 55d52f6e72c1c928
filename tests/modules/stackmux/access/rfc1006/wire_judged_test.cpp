// What the method sends, judged by an outside decoder: a connection's TPDUs are written to a capture as the TCP
// segments they leave in, and the decoder must find every one and nothing malformed.
#include <gtest/gtest.h>

#include "modules/stackmux/access/rfc1006/tpkt.h"
#include "support/capture_file.h"
#include "support/octets.h"
#include "support/paths.h"

namespace kesta::rfc1006 {
namespace {

using kesta::test::pattern;

/// RFC 1006 clause 5: the server listens on port 102.
constexpr std::uint16_t iso_tsap_port = 102;

TEST(WireJudgedTest, TheOutsideDecoderFindsEveryTpduWeSendAndNothingMalformed) {
    test::TcpSegments capture{iso_tsap_port};
    ReferenceCounter references;
    capture.add(*cr_header({references.next(), as_octets("a"), as_octets("b"), true}, 0), true);
    capture.add(cc_header(1, references.next(), 2048, 0), false);
    for (const Octets& dt : dt_packets(pattern(5000), 2048, true)) capture.add(dt, true);
    for (const Octets& dt : dt_packets({}, 2048, true)) capture.add(dt, false);
    capture.add(dr_tpkt(1, references.next(), dr_reason::normal), false);

    test::TemporaryRoot root;
    const std::string path = root.path("/ours.pcap");
    capture.write(path);
    const auto all = test::tshark_count(path, "cotp");
    if (!all) GTEST_SKIP() << "the outside decoder cannot be run";
    EXPECT_EQ(*all, 7);
    EXPECT_EQ(test::tshark_count(path, "cotp.type == 0x0e"), 1) << "CR";
    EXPECT_EQ(test::tshark_count(path, "cotp.type == 0x0d"), 1) << "CC";
    EXPECT_EQ(test::tshark_count(path, "cotp.type == 0x0f"), 4) << "DT";
    EXPECT_EQ(test::tshark_count(path, "cotp.type == 0x08"), 1) << "DR";
    EXPECT_EQ(test::tshark_count(path, "_ws.malformed || _ws.expert.severity >= error"), 0);
}

}  // namespace
}  // namespace kesta::rfc1006
