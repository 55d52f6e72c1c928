#include "lib/printers/frame.h"
#include "base/octet_writer.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

/// A provider frame as the trace program builds it: a zero MAC header, the provider header, the PCI, the data.
Octets provider_frame(std::uint8_t code, OctetSpan pci, OctetSpan data, std::uint16_t direction = 1) {
    Octets frame(14);
    OctetWriter out{frame};
    auto information = static_cast<std::uint16_t>(12 + pci.size() + data.size());
    out.u8(code).u8(1).u16(information).u16(static_cast<std::uint16_t>(pci.size()));
    out.u16(static_cast<std::uint16_t>(data.size())).u16(direction).u16(0).octets(pci).octets(data);
    return frame;
}

Octets llc_pci(std::uint16_t length) {
    return hex("09 00 2B 00 00 05  02 00 00 00 00 01") + hex(fmt::format("{:04x}", length));
}

using Frames = PrinterTest;

TEST_F(Frames, ProviderHeadersAreCheckedBeforeTheirData) {
    struct Case {
        Octets frame;
        std::string_view shown;
    };
    auto llc = provider_frame(11, llc_pci(3), hex("FE FE 03"));
    auto long_by_five = llc + hex("00 00 00 00 00");
    auto long_by_three = llc + hex("00 00 00");
    auto bad_pci = provider_frame(11, hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), hex("FE"));
    auto unknown = provider_frame(12, {}, hex("01"));
    auto sideways = provider_frame(11, llc_pci(3), hex("FE FE 03"), 3);
    auto short_information = llc;
    short_information[17] += 2;
    // An information length that ends the header before its PCI: the data length names the header's own octets.
    auto cut_header = hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00  05 01 00 0A 00 00 00 0A 00 01");
    Case cases[]{
        {Octets(17), "** Too short header\n"},
        {cut_header, "** Too short header\n"},
        {short_information, "** Information 2 octets too short\n"},
        {long_by_five, "* Information truncated 5 octets\n"},
        {bad_pci, "Bad length on LLC PCI: 16\n"},
        {unknown, "** Unknown provider: 12\n"},
        {sideways, "** Unknown direction: 3\n"},
    };
    for (const auto& c : cases) {
        printers::print_frame(trace, c.frame, std::nullopt);
        EXPECT_TRUE(holds_in_order(printed(), {c.shown})) << shown(c.frame);
    }
    printers::print_frame(trace, long_by_three, std::nullopt);
    EXPECT_EQ(printed().find("truncated"), std::string::npos);
}

TEST_F(Frames, ThePciLengthCannotReachPastTheFrame) {
    auto frame = provider_frame(11, llc_pci(3), hex("FE FE 03"));
    frame[18] = 0x40;  // PCI length
    printers::print_frame(trace, frame, std::nullopt);
    EXPECT_TRUE(holds_in_order(printed(), {"** Datalen mismatch"}));
}

TEST_F(Frames, DataOfOtherProvidersIsUserData) {
    printers::print_frame(trace, provider_frame(3, {}, hex("41 42")), std::nullopt);
    EXPECT_TRUE(holds_in_order(printed(), {"PDU   2 bytes user data:\n", "41 42 ", "*AB"}));
    trace.display.user_data_dump = false;
    printers::print_frame(trace, provider_frame(3, {}, hex("41 42")), std::nullopt);
    EXPECT_EQ(printed(), "PDU   2 bytes user data\n\n");
}

TEST_F(Frames, TextInformationTypes) {
    Octets hexadecimal = hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00  05 07 00 09 AB CD EF 12 00");
    printers::print_frame(trace, hexadecimal, std::nullopt);
    EXPECT_EQ(printed(), "CLNS  Length 4:\nabcdef12\n");
    // A string without its terminating NUL ends with the information.
    Octets text = hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00  01 08 00 07 68 69 21");
    printers::print_frame(trace, text, std::nullopt);
    EXPECT_EQ(printed(), "COSS  <hi!>\n");
}

TEST_F(Frames, OtherMacTypesGetOneLine) {
    Octets frame = hex("01 02 03 04 05 06 0A 0B 0C 0D 0E 0F 08 00 45 00");
    printers::print_frame(trace, frame, std::nullopt);
    EXPECT_EQ(printed(), "   16  type 0800 a:b:c:d:e:f -> 1:2:3:4:5:6");
}

TEST_F(Frames, RawDumpOnlyWithOneXAndAfterOutput) {
    auto frame = provider_frame(3, {}, pattern(20));
    trace.display.raw_dumps = 1;
    trace.display.raw_dump_limit = 20;
    printers::print_frame(trace, frame, std::nullopt);
    auto text = printed();
    auto dump = text.substr(text.rfind("*\n\n") + 3);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 3) << dump;
    EXPECT_TRUE(dump.ends_with("\n\n"));
    EXPECT_EQ(dump.substr(0, 3), " 00");

    trace.display.raw_dumps = 2;
    printers::print_frame(trace, frame, std::nullopt);
    EXPECT_TRUE(printed().ends_with("*\n\n"));
}

TEST_F(Frames, TimeColumns) {
    auto frame = provider_frame(3, {}, hex("01"));
    trace.display.time_column = true;
    printers::print_frame(trace, frame, printers::CaptureTime{100, 0});
    printers::print_frame(trace, frame, printers::CaptureTime{101, 500000});
    EXPECT_TRUE(holds_in_order(printed(), {"  0.00 PDU", "  1.50 PDU"}));
    trace.display.time_deltas = true;
    printers::print_frame(trace, frame, printers::CaptureTime{102, 0});
    printers::print_frame(trace, frame, printers::CaptureTime{102, 250});
    EXPECT_TRUE(holds_in_order(printed(), {"  2000000 PDU", "      250 PDU"}));
}

}  // namespace
}  // namespace kesta::test
