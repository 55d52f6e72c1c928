#include "lib/printers/link.h"
#include "lib/printers/frame.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

const Octets mac = hex("09 00 2B 00 00 05  02 00 00 00 00 01");

Octets lan_frame(OctetSpan llc) {
    return mac + hex(fmt::format("{:04x}", llc.size())) + llc;
}

/// The PCI of an HDLC provider frame: modulo 8 or 128, one LAPB address, command or response.
Octets hdlc_pci(bool extended, bool command) {
    Octets pci(28);
    pci[3] = extended;
    pci[11] = command;
    return pci;
}

using Links = PrinterTest;

TEST_F(Links, LlcLinesShowAddressesSapsAndControl) {
    show({"llc"});
    printers::print_frame(trace, lan_frame(hex("FF FF 7F")), std::nullopt);
    EXPECT_EQ(printed(), "LLC   3 bytes [02:00:00:00:00:01] => [09:00:2b:00:00:05](All_ISN) 0xfe => 0xfe (Group)\n"
                         "LLC   response SABME(F), \n\n");
}

TEST_F(Links, TheLengthFieldBoundsTheFrame) {
    show({"llc"});
    Octets llc = hex("FE FE 03") + Octets(37);
    Octets frame = mac + hex("00 28") + llc + Octets(6);
    printers::print_frame(trace, frame, std::nullopt);
    EXPECT_TRUE(holds_in_order(printed(), {"LLC   40 bytes", "UI, 37 bytes user data:"}));
    frame = mac + hex("00 28") + Octets(30);
    printers::print_frame(trace, frame, std::nullopt);
    EXPECT_EQ(printed(), "** LLC packet too short. Length in header 40, received length 30\n");
}

TEST_F(Links, ControlFields) {
    show({"llc"});
    struct Case {
        Octets control;
        bool response;
        bool extended;
        std::string_view shown;
    };
    Case cases[]{
        {hex("71"), true, false, "response RR(F)(3), \n\n"},
        {hex("01 07"), false, true, "command RR(P)(3) E, \n\n"},
        {hex("13"), false, false, "command UI(P), \n\n"},
        {hex("0A 07 41"), false, true, "command I(P)(3, 5) E, 1 bytes user data:\n"},
        {hex("AF 81 03 0E"), false, true, "command XID(81, llc1 llc2), Window size 7, \n\n"},
        // Rejected control 0x0102, V(S) 5, V(R) 6, the rejected frame a response, reasons W and Y.
        {hex("87 01 02 0A 0D 05"), true, true, "response FRMR, Rej 0x0102, V(S) 5, V(R) 6, (C/R) Why = WY(0x05), \n\n"},
        {hex("87 23 B4 03"), true, false, "response FRMR, Rej 0x23, V(S) 2, V(R) 5, (C/R) Why = WX(0x03), \n\n"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(printers::print_link_control(trace, c.control, c.response, c.extended));
        EXPECT_TRUE(holds_in_order(printed(), {c.shown})) << shown(c.control);
    }
}

TEST_F(Links, FaultyControlFieldsAreRefused) {
    struct Case {
        Octets control;
        bool extended;
        std::string_view shown;
        bool printed;
    };
    Case cases[]{
        {hex("C7"), false, " ** Unknown LLC2 U frame 0xc7.\n", false},
        {hex("87 01 02"), true, " ** Link frame ends inside its control field\n", false},
        {hex("AF 81"), true, " ** Link frame ends inside its control field\n", false},
        {hex("01"), true, " ** Link frame ends inside its control field\n", false},
        {{}, false, " ** Link frame ends inside its control field\n", false},
        {hex("01 02 AA"), true, " ** LLC2 data on S frame\naa ", true},
        {hex("63 AA"), false, " ** HDLC data on U frame (non-UI)\naa ", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printers::print_link_control(trace, c.control, false, c.extended), c.printed) << shown(c.control);
        EXPECT_TRUE(holds_in_order(printed(), {c.shown})) << shown(c.control);
    }
}

TEST_F(Links, WithoutLinkLinesOnlyTheUserDataShows) {
    printers::print_frame(trace, lan_frame(hex("FE FE 03") + Octets(20)), std::nullopt);
    auto text = printed();
    EXPECT_EQ(text.find("LLC"), std::string::npos);
    EXPECT_TRUE(text.ends_with("*\n\n"));
}

TEST_F(Links, SnapShowsOnlyTheTypeOfItsPayload) {
    show({"llc"});
    printers::print_frame(trace, lan_frame(hex("AA AA 03 00 00 00 08 00 45 00")), std::nullopt);
    EXPECT_TRUE(holds_in_order(printed(), {"UI, 7 bytes user data:\n", "SNAP  7 bytes, type 0x0800, org 0x000000, ",
                                           "2 bytes user data:\n", "    2  type 0800 2:0:0:0:0:1 -> 9:0:2b:0:0:5"}));
    // A payload typed as a length or as a provider frame is not decoded as one.
    printers::print_frame(trace, lan_frame(hex("AA AA 03 00 00 00 00 05 FE FE 03 81")), std::nullopt);
    EXPECT_TRUE(holds_in_order(printed(), {"    4  type 0005"}));
    printers::print_frame(trace, lan_frame(hex("AA AA 03 00 00")), std::nullopt);
    EXPECT_TRUE(holds_in_order(printed(), {"** SNAP packet too short (2).\n", "** SNAP interpretation failed\n"}));
    // A header with nothing after it ends its line, so that the next frame does not run on from it.
    printers::print_frame(trace, lan_frame(hex("AA AA 03 00 00 00 08 00")), std::nullopt);
    const std::string bare = printed();
    EXPECT_TRUE(bare.ends_with("type 0x0800, org 0x000000, \n")) << bare;
}

TEST_F(Links, LapbFramesFromAnHdlcProvider) {
    show({"hdlc"});
    EXPECT_TRUE(printers::print_hdlc(trace, hex("03 3F"), hdlc_pci(false, false)));
    EXPECT_EQ(printed(), "HDLC  1 bytes, response SABM(F), \n\n");
    // Only a command/response word of 0 marks a response; any other word is a command.
    auto word_2 = hdlc_pci(false, false);
    word_2[11] = 2;
    EXPECT_TRUE(printers::print_hdlc(trace, hex("03 3F"), word_2));
    EXPECT_EQ(printed(), "HDLC  1 bytes, command SABM(P), \n\n");
    EXPECT_FALSE(printers::print_hdlc(trace, hex("05 3F"), hdlc_pci(false, true)));
    EXPECT_EQ(printed(), " ** Unknown HDLC address: 0x05\n");
    EXPECT_FALSE(printers::print_hdlc(trace, hex("01 3F"), hex("00 00")));
    EXPECT_EQ(printed(), " ** No pci in hdlc_print\n");
    EXPECT_FALSE(printers::print_hdlc_pci(trace, Octets(16), "HDLC", "PDU"));
    EXPECT_EQ(printed(), "** HDLC pci is wrong: 16, 28\n");
}

TEST(LapbTests, FindTheControlFieldAndTheUserData) {
    auto modulo_128 = printers::HdlcPci::read(hdlc_pci(true, true)).value();
    auto modulo_8 = printers::HdlcPci::read(hdlc_pci(false, true)).value();
    Octets information = hex("01 00 02 41");
    EXPECT_TRUE(printers::hdlc_is_information(information, modulo_128));
    EXPECT_EQ(shown(printers::hdlc_user_data(information, modulo_128).value()), "41");
    EXPECT_EQ(shown(printers::hdlc_user_data(information, modulo_8).value()), "02 41");
    Octets unnumbered = hex("03 13 81");
    EXPECT_TRUE(printers::hdlc_is_unnumbered_information(unnumbered, modulo_128));
    EXPECT_EQ(shown(printers::hdlc_user_data(unnumbered, modulo_128).value()), "81");
    EXPECT_FALSE(printers::hdlc_is_information(hex("01"), modulo_8));
    EXPECT_FALSE(printers::hdlc_user_data(hex("01 00"), modulo_128));
}

TEST_F(Links, FastTransportTakesTheSmallerOfClaimedAndReceivedLength) {
    trace.display.fast_transport = true;
    show({"clnp"});
    // The length field claims far more than arrived; only what arrived is read.
    Octets frame = mac + hex("05 DC") + hex("FE FE 03 81 03 01");
    printers::print_frame(trace, frame, std::nullopt);
    EXPECT_TRUE(holds_in_order(printed(), {"CLNP  3 bytes, ", "Tflag failed\n", "** CLNP header too short\n"}));
}

}  // namespace
}  // namespace kesta::test
