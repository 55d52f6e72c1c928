// ES-IS PDUs as they come from the wire: the fixed part, the checksum, the addresses, and how they were addressed.
#include <gtest/gtest.h>

#include "engine/network/esis/pdu.h"
#include "support/octets.h"

namespace kesta::network::esis {
namespace {

using test::hex;
using test::shown;

const Octets nsap = hex("49 00 01 02 00 00 00 00 02 01");

// Octets 7 and 8 hold the checksum. The PDU is taken by value, so the caller's stays as it was; it
// must have at least nine octets.
Octets with_checksum_octets(Octets pdu, std::uint8_t first, std::uint8_t second) {
    pdu[7] = first;
    pdu[8] = second;
    return pdu;
}

TEST(EsisPdus, TheFixedPartDecidesWhatIsTaken) {
    // Encoded without a checksum, which leaves both its octets zero. Each bad copy below differs
    // from this one in a single octet, so a refusal can be put down to that octet.
    const Octets esh = encode_end_system_hello(std::array{OctetSpan{nsap}}, 60, false);
    Octets bad_version = esh;
    bad_version[2] = 2;
    Octets reserved_type = esh;
    // 0x22 keeps the 02 of an ESH in its low five bits and sets a bit above them, so a decoder
    // that masked those bits off would wrongly take it.
    reserved_type[4] = 0x22;
    Octets wrong_length = esh;
    // The ESH has 9 fixed octets, the count, and 1 + 10 for the address: 21 in all. The indicator
    // then claims 22.
    wrong_length[1] = static_cast<std::uint8_t>(esh.size() + 1);
    Octets reserved_octet = esh;
    reserved_octet[3] = 1;
    // Both checksum octets zero mean that there is no checksum, while a single zero is refused.
    // The ten-octet case has a matching length indicator and a count of 0, and is refused all the
    // same.
    const struct {
        const char* what;
        Octets pdu;
        bool taken;
    } cases[] = {
        {"a plain ESH", esh, true},
        {"one checksum octet zero", with_checksum_octets(esh, 0x00, 0x12), false},
        {"a checksum that does not verify", with_checksum_octets(esh, 0x12, 0x34), false},
        {"a checksummed ESH", encode_end_system_hello(std::array{OctetSpan{nsap}}, 60, true), true},
        {"version 2", bad_version, false},
        {"type 0x22", reserved_type, false},
        {"length indicator past the end", wrong_length, false},
        {"reserved octet set", reserved_octet, false},
        {"ten octets", hex("82 0A 01 00 02 00 3C 00 00 00"), false},
        {"256 octets",
         [] {
             // 256 is one more than the single length octet can state.
             Octets long_one(256, 0);
             long_one[0] = 0x82;
             return long_one;
         }(),
         false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_pdu(c.pdu, cast::individual).has_value(), c.taken) << c.what;
}

TEST(EsisPdus, AnEshKeepsTheAddressesBeforeTheFirstBadOne) {
    Octets pdu = hex("82 00 01 00 02 00 3C 00 00 03 02 AA BB 18") + Octets(24, 0x11) + hex("01 CC");
    // The length is filled in afterwards: 14 + 24 + 2 = 40 octets. The second address claims 0x18
    // = 24 octets, all present, yet is refused; decoding stops there, so the good address CC
    // behind it is not taken.
    pdu[1] = static_cast<std::uint8_t>(pdu.size());
    auto decoded = decode_pdu(pdu, cast::individual);
    ASSERT_TRUE(decoded);
    const auto& hello = std::get<EndSystemHello>(*decoded);
    ASSERT_EQ(hello.nsaps.size(), 1u);
    EXPECT_EQ(shown(hello.nsaps[0]), "AA BB");

    // A count beyond the addresses present, and an address running past the end.
    Octets cut = hex("82 0E 01 00 02 00 3C 00 00 05 03 AA BB CC");
    EXPECT_EQ(std::get<EndSystemHello>(*decode_pdu(cut, cast::individual)).nsaps.size(), 1u);
    cut = hex("82 0E 01 00 02 00 3C 00 00 01 07 AA BB CC");
    // The address claims seven octets where three are left. The PDU is still taken, with an empty
    // list, so a caller must be ready for a hello without addresses.
    EXPECT_TRUE(std::get<EndSystemHello>(*decode_pdu(cut, cast::individual)).nsaps.empty());
}

TEST(EsisPdus, EachTypeIgnoresTheGroupItIsNotMeantFor) {
    const Octets esh = encode_end_system_hello(std::array{OctetSpan{nsap}}, 60, false);
    const Octets ish = encode_intermediate_system_hello(nsap, 60, false);
    const Octets rd = encode_redirect(nsap, hex("02 00 00 00 00 07"), {}, 60, false);
    // An ESH is meant for intermediate systems and an ISH for end systems, so each is refused from
    // the group of its own senders. A redirect goes to one station and is refused from both
    // groups.
    EXPECT_FALSE(decode_pdu(esh, cast::all_es));
    EXPECT_TRUE(decode_pdu(esh, cast::all_is));
    EXPECT_FALSE(decode_pdu(ish, cast::all_is));
    EXPECT_TRUE(decode_pdu(ish, cast::all_es));
    EXPECT_FALSE(decode_pdu(rd, cast::all_es));
    EXPECT_FALSE(decode_pdu(rd, cast::all_is));
    auto redirect = decode_pdu(rd, cast::individual);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(shown(std::get<Redirect>(*redirect).subnetwork_address), "02 00 00 00 00 07");
    EXPECT_TRUE(std::get<Redirect>(*redirect).title.empty());
    // The length 1C is 28: 9 fixed octets, 1 + 10 for the destination, 1 + 6 for the SNPA and one
    // zero length for the empty title.
    EXPECT_EQ(shown(rd), "82 1C 01 00 06 00 3C 00 00 0A " + shown(nsap) + " 06 02 00 00 00 00 07 00");
}

TEST(EsisPdus, EncodersNeverWriteAnAddressTheDecoderWouldRefuse) {
    const Octets too_long(24, 0x49);
    EXPECT_TRUE(encode_redirect(too_long, nsap, {}, 10, false).empty());
    const Octets esh = encode_end_system_hello(std::array{OctetSpan{too_long}, OctetSpan{nsap}}, 10, false);
    // The hello ends at the first address that does not fit, so the good one after it is left out
    // too and the count is 0; the redirect above is given up whole.
    EXPECT_EQ(shown(esh), "82 0A 01 00 02 00 0A 00 00 00");
    std::vector<OctetSpan> many(20, OctetSpan{nsap});
    const Octets full = encode_end_system_hello(many, 10, true);
    EXPECT_LE(full.size(), longest_pdu);
    // Twenty addresses would need 10 + 20 * 11 = 230 octets. How many are kept is left open; the
    // count in octet 9 must match what the decoder reads back.
    EXPECT_EQ(std::get<EndSystemHello>(*decode_pdu(full, cast::individual)).nsaps.size(), full[9]);
}

}  // namespace
}  // namespace kesta::network::esis
