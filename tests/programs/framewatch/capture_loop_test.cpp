// Trace messages through the capture loop: RFC 1006 records of several connections, and frames under the filter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "programs/framewatch/capture.h"
#include "support/octets.h"
#include "support/text.h"

namespace kesta::test {
namespace {

using framewatch::Message;

class CaptureLoop : public ::testing::Test {
protected:
    void watch(const std::string& text, std::optional<long> count = std::nullopt) {
        std::stringstream in{text};
        for (std::string word; in >> word;) words.push_back(word);
        std::vector<std::string_view> views{words.begin(), words.end()};
        trace.display.time_column = false;
        expression = framewatch::Expression::parse(views, trace.display);
        capture.emplace(trace, expression, count, 100);
    }

    /// An RFC 1006 record of TCP data on the tap's stream.
    Message tcp_data(std::uint32_t stream, std::uint32_t offset, const Octets& data) {
        Octets control(36);
        control[1] = 250;
        control[7] = static_cast<std::uint8_t>(stream);
        control[8] = 1;
        control[16] = static_cast<std::uint8_t>(sequence >> 8);
        control[17] = static_cast<std::uint8_t>(sequence);
        ++sequence;
        control[20] = static_cast<std::uint8_t>(offset >> 24);
        control[21] = static_cast<std::uint8_t>(offset >> 16);
        control[22] = static_cast<std::uint8_t>(offset >> 8);
        control[23] = static_cast<std::uint8_t>(offset);
        return {control, data};
    }

    Message x25_packet(const Octets& packet) {
        Octets control(16);
        control[1] = 200;
        control[8] = 1;
        return {control, packet};
    }

    std::string printed() {
        std::string text = out.text();
        out.clear();
        return text;
    }

    printers::StringSink out;
    printers::Trace trace{out};
    std::vector<std::string> words;
    framewatch::Expression expression;
    std::optional<framewatch::Capture> capture;
    std::uint16_t sequence = 0;
};

TEST_F(CaptureLoop, RecordsOfTheTapPrintTheirTpdus) {
    watch("tcp tp ses");
    Octets cr = hex("03 00 00 16 11 e0 00 00 00 01 00 c0 01 0b c1 02 00 01 c2 02 12 34");
    EXPECT_TRUE(capture->take(tcp_data(2, 0, cr)));
    EXPECT_TRUE(holds_in_order(printed(), {"version 3, ", "Connect Request, 1 => 0, CDT 0, Class0, "}));

    // A TPKT split across two records waits for its rest.
    Octets dt = hex("03 00 00 14 02 f0 80") + Octets(13);
    EXPECT_TRUE(capture->take(tcp_data(3, 0, Octets(dt.begin(), dt.begin() + 10))));
    EXPECT_TRUE(holds_in_order(printed(), {"need 10 more bytes"}));
    EXPECT_TRUE(capture->take(tcp_data(3, 10, Octets(dt.begin() + 10, dt.end()))));
    EXPECT_TRUE(holds_in_order(printed(), {"version 3, ", "Data, TPDU-NR 0, EOT: yes"}));
}

TEST_F(CaptureLoop, InterleavedConnectionsReassembleApart) {
    watch("tp ses");
    // Each connection's TSDU is a Give token and a Data transfer SPDU with one octet of user data.
    EXPECT_TRUE(capture->take(tcp_data(2, 0, hex("03 00 00 09 02 f0 00 01 00"))));
    EXPECT_TRUE(capture->take(tcp_data(4, 0, hex("03 00 00 09 02 f0 00 01 00"))));
    EXPECT_TRUE(capture->take(tcp_data(2, 9, hex("03 00 00 0a 02 f0 80 01 00 41"))));
    EXPECT_TRUE(holds_in_order(printed(), {"SES   Rcvd 5 bytes, Give token, ", "1 bytes Trailing user data:\n41 "}));
    EXPECT_TRUE(capture->take(tcp_data(4, 9, hex("03 00 00 0a 02 f0 80 01 00 42"))));
    EXPECT_TRUE(holds_in_order(printed(), {"SES   Rcvd 5 bytes, Give token, ", "1 bytes Trailing user data:\n42 "}));
}

TEST_F(CaptureLoop, ATapRecordOfAWholeTcpReadIsPrinted) {
    watch("tp");
    // TCP hands up as much as 64 KiB in one T_DATA_IND; the record carries that whole, behind its TPI header.
    Octets tpdus;
    constexpr int tpkt_count = 16;
    for (int i = 0; i < tpkt_count; ++i) tpdus = tpdus + (hex("03 00 10 00 02 f0 80") + Octets(4096 - 7));
    Message record = tcp_data(3, 0, hex("00 00 00 0e 00 00 00 00") + tpdus);
    record.control[0] = 1;  // a TPI primitive
    EXPECT_TRUE(capture->take(record));
    auto text = printed();
    EXPECT_EQ(text.find("too long"), std::string::npos) << text.substr(0, 200);
    std::size_t data_tpdus = 0;
    for (auto at = text.find("Data, TPDU-NR 0, EOT: yes"); at != std::string::npos;
         at = text.find("Data, TPDU-NR 0, EOT: yes", at + 1))
        ++data_tpdus;
    EXPECT_EQ(data_tpdus, tpkt_count);
    // The next record of the stream continues where that one ended.
    EXPECT_TRUE(capture->take(tcp_data(3, 65536, hex("03 00 00 07 02 f0 80"))));
    EXPECT_TRUE(holds_in_order(printed(), {"version 3, ", "Data, TPDU-NR 0, EOT: yes"}));

    // A frame's provider header cannot count more than this; and a record is not kept beyond its room.
    EXPECT_TRUE(capture->take(x25_packet(Octets(framewatch::most_frame_data + 1))));
    EXPECT_EQ(printed(), "** Trace record of 65496 octets is too long to print\n");
    Message cut = tcp_data(3, 65543, Octets(framewatch::most_record_data));
    cut.dropped = 4096;
    EXPECT_TRUE(capture->take(cut));
    EXPECT_EQ(printed(), "** Trace record of 1052672 octets is too long to print\n");
}

TEST_F(CaptureLoop, DataPacketsPrintTheirNetworkAndTransportLayers) {
    watch("x25 clnp tp");
    // A CLNP data PDU whose data is a class 0 connect request, in one X.25 data packet.
    const Octets clnp = hex("81 11 01 1e 1c 00 23 00 00 03 49 00 01 03 49 00 02") +
                        hex("11 e0 00 00 00 01 00 c0 01 0b c1 02 00 01 c2 02 12 34");
    EXPECT_TRUE(capture->take(x25_packet(hex("10 01 0b 04 12 34 00 81 04 02 00 00"))));
    printed();
    EXPECT_TRUE(capture->take(x25_packet(hex("10 01 00") + clnp)));
    EXPECT_TRUE(holds_in_order(printed(), {"lcn=001,  DATA (0, 0) 35 bytes user data:",
                                           "CLNP  Rcvd 35 bytes, 490002 => 490001", "Connect Request, 1 => 0"}));
}

TEST_F(CaptureLoop, LostRecordsAreReported) {
    watch("tcp");
    capture->take(tcp_data(2, 0, hex("03 00 00 07 02 f0 80")));
    sequence += 4;
    printed();
    capture->take(tcp_data(2, 7, hex("03 00 00 07 02 f0 80")));
    EXPECT_TRUE(holds_in_order(printed(), {"** WARNING **  4 frames lost\n\n"}));
}

TEST_F(CaptureLoop, TheFilterChoosesFramesAndTheCountEndsTheRun) {
    watch("x25 x25lcn 5", 2);
    EXPECT_TRUE(capture->take(x25_packet(hex("10 06 0b"))));
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(capture->take(x25_packet(hex("10 05 0b"))));
    EXPECT_TRUE(holds_in_order(printed(), {"lcn=005, CALL REQUEST"}));
    // Records of no known type, or cut short, are passed over.
    EXPECT_TRUE(capture->take({Octets(16), hex("10 05 0b")}));
    EXPECT_TRUE(capture->take({Octets(10), hex("10 05 0b")}));
    EXPECT_EQ(printed(), "");
    EXPECT_FALSE(capture->take(x25_packet(hex("10 05 13 00 00"))));
}

TEST_F(CaptureLoop, FramesAndTapRecordsAreCountedApart) {
    watch("all", 2);
    EXPECT_TRUE(capture->take(x25_packet(hex("10 05 0b"))));
    EXPECT_TRUE(capture->take(tcp_data(2, 0, hex("03 00 00 07 02 f0 80"))));
    EXPECT_FALSE(capture->take(tcp_data(2, 7, hex("03 00 00 07 02 f0 80"))));
    watch("all", 2);
    EXPECT_TRUE(capture->take(tcp_data(2, 0, hex("03 00 00 07 02 f0 80"))));
    EXPECT_TRUE(capture->take(x25_packet(hex("10 05 0b"))));
    EXPECT_FALSE(capture->take(x25_packet(hex("10 05 0b"))));
}

}  // namespace
}  // namespace kesta::test
