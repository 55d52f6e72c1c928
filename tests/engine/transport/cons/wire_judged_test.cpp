// What the entity sends, judged by an outside decoder: the NSDUs of whole connections of each class, each the data
// of one X.25 data packet on a virtual call over TCP (RFC 1613), must all decode as TPDUs and none as malformed.
#include <unistd.h>

#include <filesystem>

#include "base/octet_writer.h"
#include "cons_transport_fixture.h"
#include "support/capture_file.h"

namespace kesta::transport::cons::test {
namespace {

namespace tp = kesta::service::transport_primitive;
namespace np = kesta::service::network_primitive;
using kesta::test::pattern;
using kesta::test::tshark_count;

// TCP port of X.25 over TCP, by which the decoder recognises the stream.
constexpr std::uint16_t xot_port = 1998;

/// An X.25 packet on logical channel 1 (modulo 8) in its RFC 1613 header.
Octets xot(OctetSpan packet) {
    // The header is a zero version and a length, two octets each. The length includes the two
    // octets for modulo and channel that are written here, so a packet given as the single octet
    // 0F has length 3 and makes a frame of 7 octets.
    Octets frame;
    OctetWriter out{frame};
    out.u16(0).u16(static_cast<std::uint16_t>(2 + packet.size())).u8(0x10).u8(0x01).octets(packet);
    return frame;
}

struct ClassCase {
    // Becomes part of both the test name and the capture's file name, so it keeps to letters and
    // digits.
    const char* name;
    std::uint8_t proposals;  ///< Flag group 1.
    std::uint8_t class_options;
};

class WireJudged : public ConsTransportTest, public ::testing::WithParamInterface<ClassCase> {};

TEST_P(WireJudged, TheOutsideDecoderFindsEveryTpduAndNothingMalformed) {
    // Set before the connect, since the proposals take effect in the CR.
    CD_40.flags[1] = GetParam().proposals;
    network_carries = true;
    chcb* caller = connect(GetParam().class_options);
    carry();
    ASSERT_EQ(to_user(tp::connect_confirm).size(), 1u);
    chcb* called = to_user(tp::connect_indication).at(0).channel;
    request(caller, tp::data_request, service::end_of_tsdu, pattern(3000));
    carry();
    // Expedited data goes out only where the negotiated options include it.
    if ((connection(caller)->clopt & clopt_bit::expedited) != 0) request(called, tp::expedited_request, 0, pattern(16));
    request(called, tp::data_request, service::end_of_tsdu, pattern(100));
    carry();
    request(caller, tp::disconnect_request);
    carry();
    // Runs the clock until both ends have dropped their contexts, at most 300 ticks, so that TPDUs
    // sent late in the release are captured too.
    for (int second = 0; second < 300 && live_contexts() != 0; ++second) {
        tick();
        carry();
    }

    // The caller's NC is the one the entity itself requested. Data on another channel therefore
    // counts as sent by the called end.
    const chcb* calling_nc = to_network(np::connect_request).at(0).channel;
    kesta::test::TcpSegments segments{xot_port};
    // The call names the protocol of ISO 8073 in its user data (X.244).
    segments.add(xot(kesta::test::hex("0B 44 22 22 11 11 00 03 01 01 00")), true);
    segments.add(xot(kesta::test::hex("0F")), false);
    // Each direction numbers its data packets separately, from 0.
    std::array<std::uint8_t, 2> sent_number{};
    int nsdus = 0;
    for (const Delivery& delivery : to_network(np::data_request)) {
        const bool from_caller = delivery.channel == calling_nc;
        std::uint8_t& number = sent_number[from_caller ? 0 : 1];
        // The number sits above a zero low bit, which marks a data packet: the third NSDU of a
        // direction has number 2 and gets the octet 04. The more-data bit stays zero, so each
        // packet is a complete NSDU.
        segments.add(xot(Octets{static_cast<std::uint8_t>(number << 1)} + delivery.chain1), from_caller);
        number = (number + 1) & 0x07;
        ++nsdus;
    }
    // The process number keeps test runs in parallel from writing the same file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("cons-" + std::string(GetParam().name) + "-" + std::to_string(getpid()) + ".pcap"))
                                 .string();
    segments.write(path);
    const auto all = tshark_count(path, "cotp");
    if (!all) {
        // The skip leaves the function at once, so the capture is removed first.
        std::filesystem::remove(path);
        GTEST_SKIP() << "the outside decoder cannot be run";
    }
    // Equality shows that no NSDU went by without being recognised as a TPDU.
    EXPECT_EQ(*all, nsdus);
    for (const auto& [filter, what] :
         {std::pair{"cotp.type == 0x0e", "CR"}, {"cotp.type == 0x0d", "CC"}, {"cotp.type == 0x0f", "DT"}})
        EXPECT_GE(tshark_count(path, filter), 1) << what;
    EXPECT_EQ(tshark_count(path, "_ws.malformed"), 0);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Classes, WireJudged,
                         ::testing::Values(ClassCase{"class0", 0x00, 0x00}, ClassCase{"class2", 0x00, 0x21},
                                           ClassCase{"class3", 0x10, 0x21}, ClassCase{"class4", 0x40, 0x21},
                                           ClassCase{"class4checksum", 0x41, 0x21}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kesta::transport::cons::test
