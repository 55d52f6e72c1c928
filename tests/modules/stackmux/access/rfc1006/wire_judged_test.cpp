// What the method sends, judged by an outside decoder: a connection's TPDUs are written to a capture as the TCP
// segments they leave in, and the decoder must find every one and nothing malformed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/octet_writer.h"
#include "modules/stackmux/access/rfc1006/tpkt.h"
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

    /// Writes the capture in the classic file format, little-endian as its magic says.
    void write(const std::string& path) const {
        Octets file;
        const auto put32 = [&](std::uint32_t value) {
            for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        };
        const auto put16 = [&](std::uint16_t value) {
            file.push_back(static_cast<std::uint8_t>(value));
            file.push_back(static_cast<std::uint8_t>(value >> 8));
        };
        put32(0xA1B2C3D4);
        put16(2);
        put16(4);
        put32(0);
        put32(0);
        put32(65535);
        put32(1);  // Ethernet
        std::uint32_t second = 1;
        for (const Octets& frame : frames_) {
            put32(second++);
            put32(0);
            put32(static_cast<std::uint32_t>(frame.size()));
            put32(static_cast<std::uint32_t>(frame.size()));
            append(file, frame);
        }
        std::ofstream{path, std::ios::binary}.write(reinterpret_cast<const char*>(file.data()),
                                                    static_cast<std::streamsize>(file.size()));
    }

private:
    std::vector<Octets> frames_;
    std::uint32_t caller_sequence_ = 1000;
    std::uint32_t responder_sequence_ = 5000;
};

/// The number of lines the outside decoder prints for a display filter; empty when it cannot be run.
std::optional<int> decoded_count(const std::string& path, const std::string& filter) {
    const std::string command = "tshark -r '" + path + "' -Y '" + filter + "' 2>/dev/null | wc -l";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    int count = -1;
    const bool read = std::fscanf(pipe, "%d", &count) == 1;
    const int status = pclose(pipe);
    if (!read || status != 0) return std::nullopt;
    return count;
}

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
    const auto all = decoded_count(path, "cotp");
    if (!all) GTEST_SKIP() << "the outside decoder cannot be run";
    EXPECT_EQ(*all, 7);
    EXPECT_EQ(decoded_count(path, "cotp.type == 0x0e"), 1) << "CR";
    EXPECT_EQ(decoded_count(path, "cotp.type == 0x0d"), 1) << "CC";
    EXPECT_EQ(decoded_count(path, "cotp.type == 0x0f"), 4) << "DT";
    EXPECT_EQ(decoded_count(path, "cotp.type == 0x08"), 1) << "DR";
    EXPECT_EQ(decoded_count(path, "_ws.malformed || _ws.expert.severity >= error"), 0);
}

}  // namespace
}  // namespace kesta::rfc1006
