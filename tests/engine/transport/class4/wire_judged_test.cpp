// What the entity sends, judged by an outside decoder: the NSDUs of whole connections, each in a CLNP DT PDU
// (ISO 8473 clause 7.7, without segmentation) over LLC type 1, must all decode as TPDUs and none as malformed.
//
// The decoder's verdict on the checksum parameter is left out: it finds fault with every checksum, the example of a
// checksummed DT that ISO 8073 annex B's verification passes included.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "base/octet_writer.h"
#include "class4_fixture.h"
#include "support/capture_file.h"

namespace kesta::transport::class4::test {
namespace {

namespace tp = kesta::service::transport_primitive;
using kesta::test::pattern;
using kesta::test::tshark_count;

constexpr std::uint8_t clnp_identifier = 0x81;
constexpr std::uint8_t clnp_dt_without_segmentation = 0x1C;
const std::string transport_over_clnp = "-o clnp.always_decode_transport:TRUE";

/// The NSDU in a CLNP DT PDU in an 802.3 frame with an LLC type 1 header.
Octets frame_of(const SentNsdu& nsdu, OctetSpan source) {
    const auto header_length = static_cast<std::uint8_t>(9 + 1 + nsdu.destination.size() + 1 + source.size());
    Octets frame;
    OctetWriter out{frame};
    out.octets(kesta::test::hex("09 00 2B 00 00 04 02 00 00 00 00 01"));
    out.u16(static_cast<std::uint16_t>(3 + header_length + nsdu.octets.size())).u8(0xFE).u8(0xFE).u8(0x03);
    out.u8(clnp_identifier).u8(header_length).u8(1).u8(0x20).u8(clnp_dt_without_segmentation);
    out.u16(static_cast<std::uint16_t>(header_length + nsdu.octets.size())).u16(0);
    out.u8(static_cast<std::uint8_t>(nsdu.destination.size())).octets(nsdu.destination);
    out.u8(static_cast<std::uint8_t>(source.size())).octets(source);
    out.octets(nsdu.octets);
    return frame;
}

class WireJudged : public Class4Test, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(WireJudged, TheOutsideDecoderFindsEveryTpduAndNothingMalformed) {
    CD_41.flags[0] = GetParam();
    chcb* calling = connect(0xA1);
    ASSERT_TRUE(carry_until([&] { return !to_user(tp::connect_confirm).empty(); }, 100));
    chcb* called = to_user(tp::connect_indication).back().channel;
    request(calling, tp::data_request, service::end_of_tsdu, pattern(3000));
    request(called, tp::expedited_request, 0, pattern(16));
    carry_until([] { return false; }, 10);
    request(called, tp::data_request, service::end_of_tsdu, pattern(100));
    unitdata(transport_sap_a, as_octets("bb"), nsap_b(), as_octets("unit data"), 0x20);
    carry_until([] { return false; }, 10);
    request(calling, tp::disconnect_request);
    ASSERT_TRUE(carry_until([&] { return live_connections() == 0; }, 100));

    std::vector<Octets> frames;
    for (const SentNsdu& nsdu : sent)
        frames.push_back(frame_of(nsdu, (nsdu.sap_word & 0xFF) == network_sap_a ? nsap_a() : nsap_b()));
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("class4-" + std::to_string(GetParam()) + "-" + std::to_string(getpid()) + ".pcap"))
                                 .string();
    kesta::test::write_capture(path, frames);
    const auto all = tshark_count(path, "cotp || cltp", transport_over_clnp);
    if (!all) {
        std::filesystem::remove(path);
        GTEST_SKIP() << "the outside decoder cannot be run";
    }
    EXPECT_EQ(*all, static_cast<int>(frames.size()));
    for (const auto& [filter, what] : {std::pair{"cotp.type == 0x0e", "CR"},
                                       {"cotp.type == 0x0d", "CC"},
                                       {"cotp.type == 0x0f", "DT"},
                                       {"cotp.type == 0x06", "AK"},
                                       {"cotp.type == 0x01", "ED"},
                                       {"cotp.type == 0x02", "EA"},
                                       {"cotp.type == 0x08", "DR"},
                                       {"cotp.type == 0x0c", "DC"},
                                       {"cltp", "UD"}})
        EXPECT_GE(tshark_count(path, filter, transport_over_clnp), 1) << what;
    EXPECT_EQ(tshark_count(path, "_ws.malformed", transport_over_clnp), 0);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Formats, WireJudged,
                         ::testing::Values(flag0::ak_every_dt,
                                           flag0::ak_every_dt | flag0::propose_extended | flag0::propose_checksum));

}  // namespace
}  // namespace kesta::transport::class4::test
