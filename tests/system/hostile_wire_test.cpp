// The wire fuzzer's own parts: its repairs make the checksums of a mutated frame hold again, it addresses a DR to a
// connection from its peer's NSAP, nothing it does to a mutant reads past the mutant's end, and a kept
// input reads back as it was written.
#include "hostile_wire.h"

#include <gtest/gtest.h>

#include <tuple>

#include "support/octets.h"

namespace kesta::test {
namespace {

/// A class 4 CR in a CLNP DT PDU in an 802.3 frame with LLC, as a LAN node sends it: the TPDU carries the ISO 8073
/// checksum parameter (C3 02 6C 17) and the CLNP header none.
const Octets lan_connect_request =
    hex("E6 8C C1 DB A2 E5 02 00 00 00 03 01 00 49 FE FE 03 81 28 01 32 BC 00 46 00 00 0A 49 00 01 02 00 00 00 00 01 01"
        "0A 49 00 01 02 00 00 00 00 03 01 00 01 00 00 00 46 CD 01 00 1D E5 00 00 30 01 40 C3 02 6C 17 C0 01 09 C4 01 01"
        "C6 01 02 C1 01 63 C2 01 73 87 02 00 00");
/// Where the CR begins in that frame.
constexpr std::size_t lan_tpdu_at = 17 + 0x28;
/// A class 4 AK of the connection whose reference the node gave as 0x1801, in a CLNP DT PDU, on the LAN and in an
/// X.25 data packet over XOT; and the call request of that X.25 call.
const Octets clnp_acknowledgement =
    hex("81 28 01 32 9C 00 2D 00 00 0A 49 00 01 02 00 00 00 00 01 01 0A 49 00 01 02 00 00 00 00 03 01 00 02 00 00 00 2D"
        "CD 01 00 04 65 18 01 00");
const Octets lan_acknowledgement = hex("E6 8C C1 DB A2 E5 02 00 00 00 03 01 00 30 FE FE 03") + clnp_acknowledgement;
const Octets xot_data = hex("00 00 00 30 10 01 00") + clnp_acknowledgement;
const Octets xot_call = hex("00 00 00 0E 10 01 0B 44 11 11 33 33 00 81 04 02 00 00");
const Octets tpkt_connect_request = hex("03 00 00 16 11 E0 00 00 12 34 00 C1 01 63 C2 01 73 C0 01 0B");

bool sums_to_zero(OctetSpan octets) {
    int c0 = 0;
    int c1 = 0;
    for (std::uint8_t octet : octets) {
        c0 = (c0 + octet) % 255;
        c1 = (c1 + c0) % 255;
    }
    return c0 == 0 && c1 == 0;
}

TEST(HostileWire, RepairMakesTheLengthsAndChecksumsOfAMutatedFrameHoldAgain) {
    ASSERT_TRUE(sums_to_zero(OctetSpan{lan_connect_request}.subspan(lan_tpdu_at)));
    Octets frame = lan_connect_request;
    frame[lan_tpdu_at + 13] = 0x0A;  // the TPDU size asked for
    frame.insert(frame.end(), {0xE0, 0x01});
    frame[lan_tpdu_at] += 2;
    EXPECT_FALSE(sums_to_zero(OctetSpan{frame}.subspan(lan_tpdu_at)));
    repair(Framing::ethernet, frame);
    EXPECT_TRUE(sums_to_zero(OctetSpan{frame}.subspan(lan_tpdu_at)));
    EXPECT_EQ(frame[13], lan_connect_request[13] + 2) << "the 802.3 length";
    EXPECT_EQ(frame[23], lan_connect_request[23] + 2) << "the CLNP segment length";

    // The fuzzer puts the node's reference of the moment in place of the recorded one, and leaves a CR alone.
    for (auto [framing, unit, at] : {std::tuple{Framing::ethernet, lan_acknowledgement, 17 + 0x28 + 2},
                                     std::tuple{Framing::xot, xot_data, 7 + 0x28 + 2}}) {
        replace_reference(framing, unit, 0x1801, 0x4711);
        EXPECT_EQ(shown(OctetSpan{unit}.subspan(at, 2)), "47 11") << name_of(framing);
    }
    Octets request = lan_connect_request;
    replace_reference(Framing::ethernet, request, 0x0000, 0x4711);
    EXPECT_EQ(request, lan_connect_request);
    EXPECT_FALSE(confirmed_reference(Framing::ethernet, request));
}

TEST(HostileWire, ItAddressesADisconnectToAConnectionFromItsPeersAddress) {
    // A DR with a checksum parameter and a DC, each in a CLNP DT PDU on the LAN.
    const auto in_frame = [](std::string_view tpdu) {
        Octets frame(lan_acknowledgement.begin(), lan_acknowledgement.begin() + lan_tpdu_at);
        append(frame, hex(tpdu));
        repair(Framing::ethernet, frame);
        return frame;
    };
    Octets disconnect = in_frame("0B 80 00 00 00 00 80 C3 02 00 00 01 02");
    ASSERT_TRUE(sums_to_zero(OctetSpan{disconnect}.subspan(lan_tpdu_at)));
    address_disconnect(Framing::ethernet, disconnect, 0x1801, 0xA001);
    EXPECT_EQ(shown(OctetSpan{disconnect}.subspan(lan_tpdu_at + 2, 4)), "18 01 A0 01");
    EXPECT_TRUE(sums_to_zero(OctetSpan{disconnect}.subspan(lan_tpdu_at))) << "the checksum is refilled";
    // From an NSAP of two octets in place of ten, the frame's and the PDU's lengths shrink with it.
    Octets shorter = disconnect;
    set_source_address(Framing::ethernet, shorter, hex("49 01"));
    ASSERT_EQ(shorter.size(), disconnect.size() - 8);
    EXPECT_EQ(shown(OctetSpan{shorter}.subspan(17 + 20, 3)), "02 49 01");
    EXPECT_EQ(shorter[13], disconnect[13] - 8) << "the 802.3 length";
    EXPECT_EQ(shorter[18], disconnect[18] - 8) << "the CLNP header length";
    EXPECT_EQ(shown(OctetSpan{shorter}.subspan(lan_tpdu_at - 8 + 2, 4)), "18 01 A0 01");
}

TEST(HostileWire, ItGivesADisconnectWithoutAChecksumOne) {
    // The recorded caller's DR, of a connection without the checksum, for one that uses it; one that has a checksum
    // already is left as it is.
    Octets frame(lan_acknowledgement.begin(), lan_acknowledgement.begin() + lan_tpdu_at);
    append(frame, hex("06 80 18 01 A0 01 80"));
    repair(Framing::ethernet, frame);
    Octets checksummed = frame;
    add_disconnect_checksum(Framing::ethernet, checksummed);
    ASSERT_EQ(checksummed.size(), frame.size() + 4);
    EXPECT_EQ(shown(OctetSpan{checksummed}.first(lan_tpdu_at + 9).subspan(lan_tpdu_at)), "0A 80 18 01 A0 01 80 C3 02");
    EXPECT_TRUE(sums_to_zero(OctetSpan{checksummed}.subspan(lan_tpdu_at))) << "the checksum is filled";
    EXPECT_EQ(checksummed[13], frame[13] + 4) << "the 802.3 length";
    EXPECT_EQ(checksummed[23], frame[23] + 4) << "the CLNP segment length";
    Octets again = checksummed;
    add_disconnect_checksum(Framing::ethernet, again);
    EXPECT_EQ(again, checksummed);
}

TEST(HostileWire, NothingItDoesToAMutantReadsPastItsEnd) {
    const std::vector<std::pair<Framing, std::vector<Sequence>>> corpora{
        {Framing::ethernet, {{lan_connect_request, lan_acknowledgement}}},
        {Framing::xot, {{xot_call, xot_data}}},
        {Framing::tpkt, {{tpkt_connect_request}}}};
    for (const auto& [framing, corpus] : corpora) {
        Mutator mutator{framing, corpus, 1, 7};
        for (int count = 0; count < 20000; ++count) {
            for (Octets unit : mutator.next()) {
                repair(framing, unit);
                replace_reference(framing, unit, 0x1801, 1);
                replace_octets(framing, unit, hex("49 00"), hex("49 01"));
                (void)confirmed_reference(framing, unit);
                (void)carries_disconnect_request(framing, unit);
                address_disconnect(framing, unit, 1, 2);
                add_disconnect_checksum(framing, unit);
                set_source_address(framing, unit, hex("49 00 01"));
            }
        }
    }
}

TEST(HostileWire, AKeptInputReadsBackAsItWasWritten) {
    const KeptInput first{Framing::xot, "assoc_echo ended (1):\nreading failed", {xot_call, xot_data, {}}, 0x1801};
    const KeptInput second{Framing::xot, "the whole run", {xot_data}, std::nullopt};
    const auto read = kept_inputs_from(to_text(first) + to_text(second));
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[0].framing, Framing::xot);
    EXPECT_EQ(read[0].failure, "assoc_echo ended (1): reading failed");
    EXPECT_EQ(read[0].units, first.units);
    EXPECT_EQ(read[0].reference, 0x1801);
    EXPECT_EQ(read[1].units, second.units);
    EXPECT_FALSE(read[1].reference);
    for (const char* text : {"", "unit 00\n", "network token-ring\n", "network lan\nunit 0G\n",
                             "network lan\nsent 00\n", "network lan\nreference 70000\n"})
        EXPECT_TRUE(kept_inputs_from(text).empty()) << text;
}

}  // namespace
}  // namespace kesta::test
