// What the method sends, judged by an outside decoder: a connection's TPDUs are written to a capture as the TCP
// segments they leave in, and the decoder must find every one and nothing malformed.
#include <gtest/gtest.h>

#include "base/octet_writer.h"
#include "modules/stackmux/access/rfc1006/tpkt.h"
#include "support/capture_file.h"
#include "support/octets.h"
#include "support/paths.h"

namespace kesta::rfc1006 {
namespace {

using kesta::test::pattern;

/// A capture file of IPv4 TCP segments between a caller and port 102, one per TPKT.
class Capture {
public:
    void add(OctetSpan tpkt, bool from_caller) {
        Octets frame(12, 0);  // the MAC addresses
        OctetWriter out{frame};
        out.u16(0x0800);
        out.u8(0x45).u8(0).u16(static_cast<std::uint16_t>(40 + tpkt.size())).u16(0).u16(0x4000).u8(64).u8(6).u16(0);
        const std::array<std::uint8_t, 4> caller{10, 0, 0, 1}, responder{10, 0, 0, 2};
        out.octets(from_caller ? caller : responder).octets(from_caller ? responder : caller);
        std::uint32_t& sequence = from_caller ? caller_sequence_ : responder_sequence_;
        out.u16(from_caller ? 40000 : 102).u16(from_caller ? 102 : 40000);
        out.u32(sequence).u32(from_caller ? responder_sequence_ : caller_sequence_);
        out.u8(0x50).u8(0x18).u16(0xFFFF).u16(0).u16(0);
        out.octets(tpkt);
        sequence += static_cast<std::uint32_t>(tpkt.size());
        frames_.push_back(std::move(frame));
    }

    void write(const std::string& path) const { test::write_capture(path, frames_); }

private:
    std::vector<Octets> frames_;
    std::uint32_t caller_sequence_ = 1000;
    std::uint32_t responder_sequence_ = 5000;
};

TEST(WireJudgedTest, TheOutsideDecoderFindsEveryTpduWeSendAndNothingMalformed) {
    Capture capture;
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
