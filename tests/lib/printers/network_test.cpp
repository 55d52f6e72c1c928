#include "lib/printers/network.h"
#include "base/octet_writer.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

const Octets destination = hex("49 00 01 AA BB");
const Octets source = hex("49 00 02 11 22 33 44");

struct Segment {
    std::uint16_t offset = 0;
    std::uint16_t total = 0;  // 0: not segmented
    std::uint8_t type = 0x1C;
    Octets options{};
};

/// A CLNP PDU from its protocol identifier on.
Octets clnp(OctetSpan data, const Segment& segment = {}) {
    bool segmented = segment.total != 0;
    auto header_length = static_cast<std::uint8_t>(9 + 2 + destination.size() + source.size() + (segmented ? 6 : 0) +
                                                   segment.options.size());
    Octets pdu;
    OctetWriter out{pdu};
    out.u8(0x81).u8(header_length).u8(1).u8(30).u8(static_cast<std::uint8_t>(segment.type | (segmented ? 0x80 : 0)));
    out.u16(static_cast<std::uint16_t>(header_length + data.size())).u16(0xABCD);
    out.length_prefixed(destination).length_prefixed(source);
    if (segmented) out.u16(7).u16(segment.offset).u16(segment.total);
    out.octets(segment.options).octets(data);
    return pdu;
}

using Network = PrinterTest;

TEST_F(Network, HeaderLinesAndUserData) {
    show({"clnp"});
    Octets pdu = clnp(hex("41 42"), {.options = hex("CD 01 05")});
    EXPECT_TRUE(printers::print_network(trace, pdu));
    EXPECT_TRUE(
        holds_in_order(printed(), {"CLNP  28 bytes, 49000211223344 => 490001aabb",
                                   "CLNP  DT, Version 0x01, Lifetime 30, \n", "CLNP  Seglen 28, Chksum 0xabcd, \n",
                                   "CLNP  Priority option: 5 (0 lowest, 14 highest)", "2 bytes user data:\n41 42 "}));
}

TEST_F(Network, SegmentsJoinInOrderIntoOneNsdu) {
    show({"clnp", "tp"});
    Octets nsdu = hex("02 F0 80") + pattern(297);
    Octets first = clnp(OctetSpan{nsdu}.first(100), {.offset = 0, .total = 1});
    std::uint16_t header_length = first[1];
    std::uint16_t total = static_cast<std::uint16_t>(header_length + 300);
    first = clnp(OctetSpan{nsdu}.first(100), {.offset = 0, .total = total});
    Octets middle = clnp(OctetSpan{nsdu}.subspan(100, 100), {.offset = 100, .total = total});
    Octets last = clnp(OctetSpan{nsdu}.subspan(200), {.offset = 200, .total = total});
    for (const auto& segment : {first, middle, last}) EXPECT_TRUE(printers::print_network(trace, segment));
    EXPECT_TRUE(holds_in_order(printed(), {"First fragment\n", "Middle fragment\n", "Last fragment\n",
                                           "300 bytes NSDU:\n", "TP    300 bytes, Data, TPDU-NR 0, EOT: yes"}));

    // Without its middle the last segment stands alone.
    EXPECT_TRUE(printers::print_network(trace, first));
    EXPECT_TRUE(printers::print_network(trace, last));
    EXPECT_TRUE(holds_in_order(printed(), {"First fragment\n", "Last fragment\n", "100 bytes NSDU:\n"}));
    EXPECT_EQ(trace.queues.in_use(), 1u);
}

TEST_F(Network, OnlyTheTransportBitPrintsNoClnpLines) {
    show({"tp"});
    EXPECT_TRUE(printers::print_network(trace, clnp(hex("02 F0 80 41"))));
    auto text = printed();
    EXPECT_EQ(text.find("CLNP"), std::string::npos) << text;
    EXPECT_TRUE(holds_in_order(text, {"TP    4 bytes, Data"}));
}

TEST_F(Network, EchoDataIsNotAnNsdu) {
    show({"clnp", "tp"});
    EXPECT_TRUE(printers::print_network(trace, clnp(hex("02 F0 80 41"), {.type = 0x1E})));
    auto text = printed();
    EXPECT_TRUE(holds_in_order(text, {"ERQ, ", "4 bytes user data:\n02 f0 80 41"}));
    EXPECT_EQ(text.find("TP "), std::string::npos);
}

TEST_F(Network, LengthFaults) {
    show({"clnp"});
    Octets header_only = clnp(hex("01 02 03"));
    header_only.resize(header_only.size() - 3);
    EXPECT_TRUE(printers::print_network(trace, header_only));
    EXPECT_TRUE(printed().ends_with("Chksum 0xabcd, \nCLNP  \n\n"));

    EXPECT_TRUE(printers::print_network(trace, clnp(hex("01 02 03")) + hex("00 00 00")));
    EXPECT_TRUE(holds_in_order(printed(), {"* CLNP packet padded with 3 octets\n", "3 bytes user data:"}));

    Octets cut = clnp(hex("01 02 03"));
    cut.pop_back();
    EXPECT_TRUE(printers::print_network(trace, cut));
    EXPECT_TRUE(holds_in_order(printed(), {"** Packet 1 octets too short\n", "** CLNP interpretation failed\n"}));

    EXPECT_FALSE(printers::print_network(trace, hex("47 00")));
    EXPECT_EQ(printed(), "** Unknown protocol byte 0x47\n");

    // The header ends inside an option: its code is there, its length octet is not.
    EXPECT_TRUE(printers::print_network(trace, clnp({}, {.options = hex("CC")})));
    EXPECT_TRUE(holds_in_order(printed(), {"** Option 0xcc has no length octet\n", "** CLNP interpretation failed\n"}));
}

TEST_F(Network, FieldsBeyondTheHeaderLengthAreNotTheHeaders) {
    show({"clnp"});
    // The length indicator ends before the destination address or inside it, before the source address or inside it,
    // before the segmentation part or inside it; the octets after it are data, never shown as addresses.
    struct Case {
        std::uint8_t header_length;
        bool segmented;
    };
    const Case cases[]{{9, false}, {10, false}, {12, false}, {15, false}, {20, false}, {23, true}, {27, true}};
    for (const auto& c : cases) {
        Octets pdu = clnp(hex("41 42 43 44 45 46 47 48"), {.total = static_cast<std::uint16_t>(c.segmented ? 60 : 0)});
        pdu[1] = c.header_length;
        EXPECT_TRUE(printers::print_network(trace, pdu)) << int{c.header_length};
        auto text = printed();
        EXPECT_TRUE(holds_in_order(text, {"** CLNP header too short\n", "** CLNP interpretation failed\n"}))
            << int{c.header_length} << "\n"
            << text;
        if (!c.segmented) {
            EXPECT_EQ(text.find("=>"), std::string::npos) << int{c.header_length} << "\n" << text;
        }
        EXPECT_EQ(text.find("DUI"), std::string::npos) << int{c.header_length} << "\n" << text;
    }
    // Nor does the compact transport line of -T take such a PDU: its segmentation part says it is whole, yet its
    // header ends before the source address.
    trace.display.fast_transport = true;
    const Octets tpdu = hex("02 F0 80 41");
    Octets whole = clnp(tpdu, {.total = static_cast<std::uint16_t>(29 + tpdu.size())});
    whole[1] = 15;
    EXPECT_TRUE(printers::print_network(trace, whole));
    EXPECT_TRUE(holds_in_order(printed(), {"Tflag failed\n", "** CLNP header too short\n"}));
}

TEST_F(Network, Options) {
    show({"clnp"});
    struct Case {
        Octets option;
        bool printed;
        std::string_view shown;
    };
    Case cases[]{
        {hex("C1 03 00 00 00"), false, "Reason for discard** Bad length on option: 3\n"},
        {hex("C1 02 82 00"), false, "Reason for discard: ** Unknown reason code: 82\n"},
        {hex("C1 02 02 07"), true, "Reason for discard: Incorrect checksum , Error offset 7, "},
        {hex("C3 01 D8"), true, "Quality of service option: Sequencing vs. delay/CE/"},
        {hex("C5 03 40 AA BB"), true, "Security option: (Source address specific) aabb"},
        {hex("CD 01 0F"), false, "Priority option: ** Bad priority value: 0x0f\n"},
        {hex("CC 02 00 00"), true, "Padding option(length 2)"},
        {hex("99 00"), false, "** Unknown option: 99\n"},
        // Source routing: the offset points at the second NET, or at the first.
        {hex("C8 08 00 06 02 AA BB 02 CC DD"), true, "\tNET 0: aabb\nCLNP  \tNET 1: ccdd CURRENT\n"},
        {hex("C8 08 00 03 02 AA BB 02 CC DD"), true, "\tNET 0: aabb CURRENT\n"},
        {hex("C8 08 00 04 02 AA BB 02 CC DD"), false, "** Bad offset. It doesn't point to the beginning of a NET\n"},
        {hex("C8 04 00 02 01 AA"), false, "** Offset too small: 2. Minimum is 3\n"},
        {hex("CB 06 00 FF 01 AA 00 00"), true,
         ", recording terminated\n\tNET 0: aa\nCLNP  \tLength of NET = 0. Looks like no more addresses (2 octets "
         "left)"},
        {hex("CB 06 01 05 01 AA 00 00"), true, "\tNET 0: aa\nCLNP  \tEnd of record with 2 octets left\n"},
    };
    for (const auto& c : cases) {
        auto value = OctetSpan{c.option}.subspan(2);
        EXPECT_EQ(printers::print_clnp_option(trace, c.option[0], value, printers::Layer::clnp), c.printed)
            << shown(c.option);
        EXPECT_TRUE(holds_in_order(printed(), {c.shown})) << shown(c.option);
    }
    // The owner's layer hides even the faults.
    EXPECT_FALSE(printers::print_clnp_option(trace, 0x99, {}, printers::Layer::esis));
    EXPECT_EQ(printed(), "");
}

TEST_F(Network, ErrorReportsPrintTheHeaderTheyCarry) {
    show({"clnp"});
    Octets discarded = clnp(hex("01 02"));
    Octets report = clnp(discarded, {.type = 0x01, .options = hex("C1 02 80 00")});
    EXPECT_TRUE(printers::print_network(trace, report));
    EXPECT_TRUE(holds_in_order(
        printed(), {"ER, ", "Destination address unreachable ", "bytes error report data:\n", "CLNP  ", "DT, "}));
    // Reports nested inside reports end before they exhaust the stack.
    Octets nested = discarded;
    for (int i = 0; i < 40; ++i) nested = clnp(nested, {.type = 0x01});
    EXPECT_TRUE(printers::print_network(trace, nested));
    EXPECT_TRUE(holds_in_order(printed(), {"** PDUs nested more than 16 deep\n"}));
}

TEST_F(Network, EndSystemHellos) {
    show({"esis"});
    Octets hello = hex("82 13 01 00 02 00 1E 00 00 02 03 49 00 01 04 49 00 02 AA");
    EXPECT_TRUE(printers::print_network(trace, hello));
    EXPECT_TRUE(holds_in_order(printed(), {"ES-IS 19 bytes, ESH Version 01, Htime 30, Chksum 0x0000, ",
                                           "ES-IS NSAP[0] 490001", "ES-IS NSAP[1] 490002aa\n\n"}));

    Octets padded = hello + hex("00");
    EXPECT_TRUE(printers::print_network(trace, padded));
    EXPECT_TRUE(holds_in_order(printed(), {"** Packet padded with 1 octets\n", "** ES-IS interpretation failed\n"}));

    // An address that runs past the header is not printed.
    Octets overlong = hex("82 0E 01 00 02 00 1E 00 00 01 09 49 00 01");
    EXPECT_TRUE(printers::print_network(trace, overlong));
    auto text = printed();
    EXPECT_TRUE(holds_in_order(text, {"** ES-IS packet has bad LI (14). Packet ends after 20 octets\n"}));
    EXPECT_EQ(text.find("NSAP[0]"), text.rfind("NSAP[0]"));
}

TEST_F(Network, RedirectsAndHelloOptions) {
    show({"esis"});
    Octets redirect = hex("82 16 01 00 06 00 1E 00 00 03 49 00 01 06 02 00 00 00 00 01 00");
    redirect[1] = static_cast<std::uint8_t>(redirect.size());
    EXPECT_TRUE(printers::print_network(trace, redirect));
    auto text = printed();
    EXPECT_TRUE(holds_in_order(text, {"RDR ", "NSAP 490001 SNPA 020000000001 \n"}));
    EXPECT_EQ(text.find("NET "), std::string::npos);

    Octets with_timer = hex("82 11 01 00 04 00 1E 00 00 02 49 00 C6 02 02 58 00");
    with_timer.pop_back();
    with_timer[1] = static_cast<std::uint8_t>(with_timer.size());
    EXPECT_TRUE(printers::print_network(trace, with_timer));
    EXPECT_TRUE(holds_in_order(printed(), {"ISH ", "NET 4900 ", "ES-IS ES-IS Suggested Config Timer: 600\n"}));
}

TEST_F(Network, ConsDataGoesToTransport) {
    show({"cons"});
    EXPECT_TRUE(printers::print_cons(trace, {}));
    EXPECT_EQ(printed(), "CONS  0 bytes, \n");
    EXPECT_TRUE(printers::print_cons(trace, hex("41")));
    EXPECT_TRUE(holds_in_order(printed(), {"CONS  1 bytes, 1 bytes user data:\n41 "}));
    show({"tp"});
    EXPECT_FALSE(printers::print_cons(trace, hex("09 30")));
    EXPECT_TRUE(holds_in_order(printed(), {"** TP interpretation failed\n"}));
}

}  // namespace
}  // namespace kesta::test
