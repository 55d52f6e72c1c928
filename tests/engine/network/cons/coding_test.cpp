/*
 * Checks the codings of the connection-mode network service without a running entity: facility
 * fields and 1980 blocks are decoded into a Decoded record, facilities are written out from QoS
 * and profile records, NSAPs are turned into DTE addresses and address extensions and back, and
 * reasons are mapped to X.25 causes and diagnostics. The functions return 0 for success or else
 * the reason code, such as 34 for a malformed field, and the expected octets are written out as
 * hex.
 */
#include <gtest/gtest.h>

#include "engine/network/cons/addresses.h"
#include "engine/network/cons/cause_mapping.h"
#include "engine/network/cons/coding.h"
#include "support/octets.h"

namespace kesta::cons {
namespace {

using kesta::test::hex;
using kesta::test::shown;

int decode(const Octets& field, Decoded& decoded) {
    return decode_facilities(field, decoded);
}

TEST(FacilityDecoding, RefusesWhatIsMalformedOrDuplicated) {
    struct Case {
        const char* what;
        Octets field;
        int result;
    };
    // 3 + 254 * 2 facility octets behind the length octet.
    Octets longest = hex("FF 44 00 00");
    while (longest.size() < 512) append(longest, hex("08 01"));
    // One octet more than the longest field taken, which pins the limit from both sides.
    Octets too_long = longest;
    too_long.push_back(0x00);
    const Case cases[] = {
        {"two closed user groups", hex("04 03 01 03 02"), 34},
        {"basic and bilateral groups", hex("05 03 01 41 00 07"), 34},
        {"fast select with restricted response", hex("02 01 C0"), 34},
        {"a facility cut short", hex("02 42 07"), 34},
        {"a length octet past the end", hex("04 C6 05 01 02"), 34},
        {"a DTE extension cut short", hex("05 00 0F C9 09 04"), 34},
        {"an extension longer than 33 octets", hex("26 00 0F C9 22") + Octets(34, 0), 34},
        {"513 octets", too_long, 34},
        {"512 octets", longest, 0},
        {"the packet size with exponent 16", hex("03 42 10 10"), 0},
        {"other networks' facilities are skipped", hex("07 00 00 C6 01 FF 01 00"), 0},
    };
    for (const Case& c : cases) {
        // A fresh record for each row, so that nothing decoded earlier can pass for a duplicate.
        Decoded decoded;
        EXPECT_EQ(decode(c.field, decoded), c.result) << c.what;
    }
}

TEST(FacilityDecoding, FillsTheRecords) {
    Decoded decoded;
    ASSERT_EQ(decode(hex("16 01 81 42 08 09 43 02 03 47 12 34 00 0F 0B 01 C9 03 04 49 00 CB 02 02 37"), decoded), 0);
    // The facility 01 81 sets two things at once: its top bit is fast select, its lowest bit
    // reverse charging.
    EXPECT_TRUE(decoded.flags.fast_select);
    EXPECT_TRUE(decoded.profile.reverse_charging);
    EXPECT_TRUE(decoded.flags.dte_marker);
    EXPECT_TRUE(decoded.flags.expedited);
    ASSERT_TRUE(decoded.qos.packet_sizes);
    // Sizes are kept as exponents of two, so 9 means 512 octets.
    EXPECT_EQ((*decoded.qos.packet_sizes)[1], 9);
    EXPECT_EQ(decoded.profile.user_group_code, 0x47);
    EXPECT_EQ(shown(decoded.extensions.called.view()), "04 49 00");
    EXPECT_EQ(shown(decoded.extensions.calling.view()), "02 37");
}

TEST(BlockDecoding, FindsTheUserDataAndRefusesStrangers) {
    Decoded decoded;
    std::optional<OctetSpan> user_data;
    // Code 20 gives the block type, here 02, then come the calling address under CB and the user
    // data under E4. The octets stay in a named variable because user_data is a view into them and
    // is read later.
    const Octets block = hex("20 02 CB 03 04 49 00 E4 03 61 62 63");
    ASSERT_EQ(decode_block(block, decoded, user_data), 0);
    EXPECT_EQ(decoded.flags.block_type, BlockType::connect_confirm);
    ASSERT_TRUE(user_data);
    EXPECT_EQ(shown(*user_data), "61 62 63");
    // In turn: user data that promises five octets and has one, an unknown element, an address
    // element without its contents, and a code without its value.
    for (const char* bad : {"20 01 E4 05 61", "20 01 55 00", "20 01 C9 22", "2B"}) {
        Decoded again;
        EXPECT_EQ(decode_block(hex(bad), again, user_data), 34) << bad;
    }
}

TEST(FacilityCoding, WritesTheFacilitiesTheProfileAllows) {
    QosRecord qos;
    qos.packet_sizes = std::array<std::uint8_t, 2>{7, 7};
    qos.throughput_class = 0xAA;
    CallProfile profile{0x41, 2, {0x12, 0x34}, false};
    Octets out;
    const CodingSituation call{0xFF, 0, CodingSituation::Packet::call};
    ASSERT_EQ(code_network_facilities(out, qos, &profile, {}, call), 0);
    // The packet sizes, the throughput class and the closed user group, in that order. The length
    // octet in front of a facility field is not written here.
    EXPECT_EQ(shown(out), "42 07 07 02 AA 41 12 34");

    AddressExtensions extensions;
    extensions.called.assign(Octets(33, 0x11));
    extensions.calling.assign(Octets(33, 0x22));
    qos.end_to_end_delay.assign(hex("00 01 00 02 00 03"));
    qos.priority.assign(Octets(6, 1));
    qos.protection.assign(Octets(16, 2));
    qos.minimum_throughput_class = 3;
    Octets dte;
    EXPECT_EQ(code_dte_facilities(dte, qos, extensions, {0xFF, 0x0001, CodingSituation::Packet::call}), 0);
    // The two address extensions alone take 70 octets: 33 each, plus a code and a length octet.
    EXPECT_EQ(dte.size(), 108u) << "every DTE facility at its longest";
}

TEST(Addresses, DeriveNsapsFromDteAddresses) {
    struct Case {
        const char* digits;  // packed, count first
        const char* nsap;
    };
    // The first half octet counts the digits. 36 starts the NSAP of an address whose first digit
    // is not zero, 52 that of one that begins with zero. An odd count is filled up in front with a
    // digit that cannot be mistaken for the address: 12345 becomes 01 23 45, and 023 becomes 10
    // 23. In the last row the final 0 is only filler for the seventh half octet.
    const Case cases[] = {
        {"51 23 45", "36 01 23 45"},
        {"40 23 40", "52 02 34"},
        {"30 23", "52 10 23"},
        {"61 23 45 60", "36 12 34 56"},
    };
    for (const Case& c : cases) {
        const auto nsap = nsap_of_dte(full_address(hex(c.digits)));
        ASSERT_TRUE(nsap) << c.digits;
        EXPECT_EQ(shown(nsap->view()), c.nsap);
        // The way back must drop the fill digit again, or 12345 would return as 012345.
        const auto back = dte_of_nsap(nsap->view());
        ASSERT_TRUE(back) << c.nsap;
        EXPECT_EQ(shown(back->view()), shown(full_address(hex(c.digits)).view()));
    }
}

TEST(Addresses, ExtensionsCarryNsapsBothWays) {
    Nsap nsap;
    nsap.assign(hex("49 00 01 AB"));
    AddressExtension extension;
    ASSERT_EQ(extension_for(nsap, false, extension), 0);
    // The first octet counts half octets, so four octets of NSAP give 08.
    EXPECT_EQ(shown(extension.view()), "08 49 00 01 AB");
    ASSERT_EQ(extension_for(nsap, true, extension), 0);
    EXPECT_TRUE(extension.empty());
    EXPECT_EQ(extension_for(Nsap{}, false, extension), 33);

    Nsap back;
    // Seven half octets: the last one is unused, and the NSAP gets F in its place, whatever the
    // filler was.
    extension.assign(hex("07 49 00 01 A0"));
    ASSERT_EQ(nsap_from(extension, {}, back), 0);
    EXPECT_EQ(shown(back.view()), "49 00 01 AF");
    extension.assign(hex("48 49 00"));
    EXPECT_EQ(nsap_from(extension, {}, back), 11);
}

TEST(CauseMapping, FollowsTheTables) {
    EXPECT_EQ(clearing_for(0).diagnostic, 0xF1);
    EXPECT_EQ(clearing_for(34).diagnostic, 0x00);
    EXPECT_EQ(clearing_for(7).diagnostic, 0xE7);
    EXPECT_EQ(resetting_for(3).diagnostic, 0xE3);
    struct Case {
        CauseAndDiagnostic received;
        Phase phase;
        std::uint8_t reason;
    };
    // The same clearing can give different reasons by phase: 5 with 0xFF is 3 during set-up and 1
    // in the data phase. In the rows with cause 0 the reason turns on the diagnostic.
    const Case cases[] = {
        {{5, 0xFF}, Phase::set_up, 3},  {{5, 0xFF}, Phase::data, 1}, {{0, 0xF1}, Phase::data, 0},
        {{0, 0xE7}, Phase::set_up, 7},  {{0x11, 0}, Phase::data, 2}, {{0x0D, 0}, Phase::set_up, 8},
        {{0x03, 0}, Phase::set_up, 4},  {{1, 0}, Phase::set_up, 7},  {{0x09, 0x42}, Phase::data, 2},
        {{0, 0xF3}, Phase::set_up, 32}, {{0, 0xA3}, Phase::data, 1},
    };
    // The message prints both octets as int, since a std::uint8_t would come out as a character.
    for (const Case& c : cases)
        EXPECT_EQ(reason_of_clearing(c.received, c.phase), c.reason)
            << int{c.received.cause} << "/" << int{c.received.diagnostic};
    EXPECT_EQ(reason_of_resetting({0, 0xFA}), 26);
    EXPECT_EQ(reason_of_resetting({7, 0}), 10);
    EXPECT_EQ(reason_of_resetting({0, 0x00}), 32);
    EXPECT_EQ(reason_of_resetting({0x13, 0}), 9);
}

}  // namespace
}  // namespace kesta::cons
