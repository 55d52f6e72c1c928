// What CLNP sends, judged by an outside decoder: echo replies, segments of a long NSDU, error reports, forwarded
// segments and echo requests, each in an 802.3 frame with an LLC type 1 header, must all decode as CLNP, none as
// malformed, and every header checksum as good; an error report carries none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "base/octet_writer.h"
#include "clnp_fixture.h"
#include "engine/admin/text_commands.h"
#include "support/capture_file.h"

namespace kesta::network::clnp::test {
namespace {

using kesta::test::tshark_count;

/// The PDU in an 802.3 frame from the fixture's station, with the LLC header of SAP 0xFE.
Octets frame_of(const Frame& sent) {
    Octets frame;
    OctetWriter out{frame};
    out.octets(sent.snpa).octets(hex("02 00 00 00 00 01"));
    out.u16(static_cast<std::uint16_t>(3 + sent.octets.size())).u8(0xFE).u8(0xFE).u8(0x03);
    out.octets(sent.octets);
    return frame;
}

class ClnpWireJudged : public ClnpTest {};

TEST_F(ClnpWireJudged, TheOutsideDecoderFindsEveryPduWellFormedWithGoodChecksums) {
    use_routes({{peer_nsap, peer_mac, 1487}, {hex("49 00 01 03 00 00 00 00 09 01"), hex("02 00 00 00 00 09"), 1487}});
    Octets request = hex("81 1F 01 32 1E 00 27 00 00 0A");
    append(request, our_nsap);
    request.push_back(0x0A);
    append(request, peer_nsap);
    append(request, hex("00 00 00 00 00 00 00 2A"));
    inject(request);
    this->request(peer_nsap, Octets(3000, 0x55), 0x85);
    Pdu refused = {};
    refused.lifetime = 1;
    inject(refused.octets());
    Pdu passing;
    passing.destination = hex("49 00 01 03 00 00 00 00 09 01");
    passing.data = Octets(2000, 0x33);
    inject(passing.octets());
    std::string help;
    ASSERT_TRUE(admin::osicommand("ping 49000102000000000201 ? 64", help));
    run();
    ASSERT_EQ(frames.size(), 8u);

    std::vector<Octets> captured;
    for (const Frame& sent : frames) captured.push_back(frame_of(sent));
    const std::string path =
        (std::filesystem::temp_directory_path() / ("clnp-" + std::to_string(getpid()) + ".pcap")).string();
    kesta::test::write_capture(path, captured);
    const auto all = tshark_count(path, "clnp");
    if (!all) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "the outside decoder cannot be run";
    }
    EXPECT_EQ(*all, static_cast<int>(frames.size()));
    // Every header carries a good checksum but the error report's, which carries none (status 3, not present); the
    // header it returns keeps its own.
    EXPECT_EQ(tshark_count(path, "clnp.checksum.status == 1"), static_cast<int>(frames.size()));
    EXPECT_EQ(tshark_count(path, "clnp.checksum.status == 3"), 1);
    EXPECT_EQ(tshark_count(path, "clnp.type == 0x01 && clnp.checksum.status == 3"), 1);
    EXPECT_EQ(tshark_count(path, "_ws.malformed || clnp.checksum.status == 0"), 0);
    // The field is the whole flags and type octet.
    EXPECT_GE(tshark_count(path, "clnp.type == 0x01"), 1) << "ER";
    EXPECT_EQ(tshark_count(path, "clnp.type == 0xBE"), 1) << "echo request";
    EXPECT_EQ(tshark_count(path, "clnp.type == 0x9F"), 1) << "echo reply";
    EXPECT_EQ(tshark_count(path, "clnp.type == 0xFC"), 3) << "DT segments with more to come";
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace kesta::network::clnp::test
