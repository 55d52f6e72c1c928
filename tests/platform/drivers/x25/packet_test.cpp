/*
 * Checks the X.25 packet codec and the XOT framing against octets written out by hand. Expected
 * octets are spelled in hex, so an error that encoder and decoder share cannot cancel itself out;
 * round trips then cover fields that survive only if both sides agree. The framing test feeds
 * encoded packets through a reader, whose output goes back to the decoder.
 */
#include "platform/drivers/x25/packet.h"

#include <gtest/gtest.h>

#include "support/octets.h"

namespace kesta::xot {
namespace {

using test::hex;
using test::shown;

TEST(XotPackets, ACallRequestCarriesAddressesFacilitiesAndUserData) {
    // The octet 34 holds two lengths: the low half is the called address (4 digits), the high half
    // the calling one (3). The seven digits run on without a gap, 12 34 56 7, and a zero
    // half-octet fills the last octet. Then 03 counts the facility octets, and the rest is user
    // data.
    const Octets octets = hex("10 01 0B 34 12 34 56 70 03 42 07 07 81 04 02 00 00");
    const auto packet = decode_packet(octets);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->type, PacketType::call_request);
    EXPECT_EQ(packet->channel, 1);
    EXPECT_EQ(packet->called, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(packet->calling, (std::vector<std::uint8_t>{5, 6, 7}));
    EXPECT_EQ(shown(packet->facilities), shown(hex("42 07 07")));
    EXPECT_EQ(shown(packet->user_data), shown(hex("81 04 02 00 00")));
    EXPECT_EQ(shown(encode_packet(*packet)), shown(octets));
}

TEST(XotPackets, DataAndFlowControlNumberModulo8And128) {
    Packet data;
    data.channel = 0x123;
    data.q = true;
    data.m = true;
    data.ps = 5;
    data.pr = 3;
    data.user_data = hex("AA");
    // 91 is Q (80), modulo 8 (10) and the channel's high bits (1). 7A is P(R) 3 shifted by five
    // (60), M (10) and P(S) 5 shifted by one (0A).
    EXPECT_EQ(shown(encode_packet(data)), shown(hex("91 23 7A AA")));
    data.modulo = Modulo::one_twenty_eight;
    data.ps = 100;
    data.pr = 101;
    const Octets extended = encode_packet(data);
    // Each number now has its own octet: 100 shifted by one is C8; 101 shifted by one is CA, and M
    // in the lowest bit makes it CB.
    EXPECT_EQ(shown(extended), shown(hex("A1 23 C8 CB AA")));
    EXPECT_EQ(decode_packet(extended), data);

    Packet ready;
    ready.type = PacketType::receive_not_ready;
    ready.channel = 1;
    ready.pr = 6;
    EXPECT_EQ(shown(encode_packet(ready)), shown(hex("10 01 C5")));
    ready.modulo = Modulo::one_twenty_eight;
    ready.pr = 77;
    EXPECT_EQ(decode_packet(encode_packet(ready)), ready);
}

TEST(XotPackets, ClearsResetsAndInterruptsKeepTheirFields) {
    const auto clear = decode_packet(hex("10 01 13 00 F1"));
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->type, PacketType::clear_request);
    EXPECT_EQ(clear->cause, 0);
    EXPECT_EQ(clear->diagnostic, 0xF1);
    EXPECT_FALSE(clear->has_addresses);
    const auto reset = decode_packet(hex("10 01 1B 07"));
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->cause, 7);
    // An absent diagnostic must stay distinct from a diagnostic of zero, which is why a flag tells
    // of it.
    EXPECT_FALSE(reset->has_diagnostic);
    const auto interrupt = decode_packet(hex("10 01 23 55"));
    ASSERT_TRUE(interrupt);
    EXPECT_EQ(shown(interrupt->user_data), shown(hex("55")));
    const auto accepted = decode_packet(hex("10 01 0F"));
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(accepted->has_addresses);
    // The 00 is a pair of zero address lengths: the address block is present though empty, and
    // must be encoded again for the facilities to follow it.
    const Octets charged = hex("10 01 17 00 03 C5 01 07");
    const auto confirmation = decode_packet(charged);
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->type, PacketType::clear_confirmation);
    EXPECT_TRUE(confirmation->has_addresses);
    EXPECT_EQ(shown(confirmation->facilities), shown(hex("C5 01 07")));
    EXPECT_EQ(shown(encode_packet(*confirmation)), shown(charged));
}

TEST(XotPackets, MalformedPacketsAreRefused) {
    for (const char* octets : {
             "10 01",              // no type
             "30 01 0B",           // unknown format identifier
             "10 01 0B 34 12",     // addresses cut short
             "10 01 0B 11 1A 00",  // a digit that is not one
             "10 01 0B 00 70 01",  // facilities longer than their field
             "10 01 23",           // an interrupt without data
             "10 01 1B 00 00 01",  // a reset with more than its fields
             "10 01 21 00",        // receive ready with data
             "10 01 0D",           // an unknown type
             "20 01 02",           // modulo 128 data without its second octet
             "10 01 17 00 01",     // a clear confirmation whose facilities are cut short
             "10 01 17 00 00 EE",  // a clear confirmation with user data
         }) {
        EXPECT_FALSE(decode_packet(hex(octets))) << octets;
    }
}

TEST(XotFraming, PacketsAreCutFromTheStreamWhateverItsPieces) {
    Packet accepted;
    accepted.type = PacketType::call_accepted;
    accepted.channel = 1;
    Packet data;
    data.channel = 1;
    data.user_data = hex("01 02 03");
    const Octets stream = xot_frame(accepted) + OctetSpan{xot_frame(data)};
    EXPECT_EQ(shown(OctetSpan{stream}.first(7)), shown(hex("00 00 00 03 10 01 0F")));
    XotReader reader;
    std::vector<Octets> packets;
    // One octet at a time is the hardest cut: each header and packet arrives split, and the reader
    // must keep the part it has between calls.
    for (std::uint8_t octet : stream) {
        reader.add(std::array{octet});
        Octets packet;
        while (reader.next(packet) == XotReader::Status::packet) packets.push_back(packet);
    }
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(decode_packet(packets[1]), data);

    XotReader other_version;
    other_version.add(hex("00 01 00 03 10 01 0F"));
    Octets packet;
    EXPECT_EQ(other_version.next(packet), XotReader::Status::broken);
    XotReader too_long;
    // The length alone condemns this frame: the reader must not wait for 65535 octets to come.
    too_long.add(hex("00 00 FF FF"));
    EXPECT_EQ(too_long.next(packet), XotReader::Status::broken);
}

}  // namespace
}  // namespace kesta::xot
