/*
 * Checks print_transport, and its short form print_transport_fast, on single TPDUs, on
 * concatenated ones and on data split over several. The first octet of a TPDU gives the length of
 * the header after it, and whatever follows the header is user data or a further TPDU. Data TPDUs
 * without the end mark wait in trace.queues until the last one arrives, and then go to the session
 * printer together, so the joining tests depend on the order of their calls and on what
 * trace.frame says about the connection.
 */
#include "lib/printers/transport.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using Transport = PrinterTest;

// The header length 0x11 is 17, and with the length octet itself that makes 18 bytes. The TPDU
// size is given as an exponent: 0x0B is 11, and 2^11 = 2048.
TEST_F(Transport, ConnectRequestWithParameters) {
    show({"tp"});
    EXPECT_TRUE(printers::print_transport(trace, hex("11 E0 00 00 00 01 00 C0 01 0B C1 02 00 01 C2 02 12 34")));
    EXPECT_EQ(printed(), "TP    18 bytes, Connect Request, 1 => 0, CDT 0, Class0, \n"
                         "TP    Options: , \n"
                         "TP    Maximum TPDU = 2048, \n"
                         "TP    Calling TSAP-ID = 0x0001 \n"
                         "TP    Called TSAP-ID = 0x1234 \n\n");
}

TEST_F(Transport, FixedPartsAndTexts) {
    show({"tp"});
    struct Case {
        Octets tpdu;
        std::string_view shown;
    };
    // The header length decides how numbers are read. With 4, an acknowledgement keeps its credit
    // in the low half of the code octet (63 gives CDT 3); with 9, it has a four-octet number and
    // the credit 10 in the last two. In data, the top bit is the end mark, so 83 is number 3 with
    // EOT, and 02 in expedited data is number 2 without it.
    Case cases[]{
        {hex("06 80 00 05 00 07 85"), "Disconnect Request, 7 => 5, \nTP    Protocol error, "},
        {hex("06 80 00 05 00 07 90"), "unknown error code 0x90, "},
        {hex("04 70 00 05 07"), "Error PDU, => 5, Reject cause Unknown reject cause: 7, "},
        {hex("05 C0 00 05 00 07"), "Disconnect Confirm, 7 => 5, "},
        {hex("04 63 00 09 05"), "Acknowledge, => 9, YR_TU_NR 5, CDT 3, "},
        {hex("09 60 00 09 00 00 00 05 00 0A"), "Acknowledge, => 9, YR_TU_NR 5, CDT 10, "},
        {hex("07 F0 00 09 80 00 00 03"), "Data, => 9, TPDU-NR 3, EOT: yes, "},
        {hex("04 10 00 09 02"), "Expedited Data, => 9, TPDU-NR 2, EOT: no (fragmented), "},
        {hex("08 F0 00 09 83 C3 02 12 34"), "Data, => 9, TPDU-NR 3, EOT: yes, \nTP    Checksum = 0x1234, "},
        {hex("0B 20 00 09 00 00 00 05 C3 02 12 34"), "=> 9, YR_TU_NR 5, \nTP    Checksum = 0x1234, "},
        {hex("0D D0 00 05 00 07 22 C6 01 03 C7 02 01 00"),
         "Class2, \nTP    Options: Extended formats/, \nTP    Additional options = No checksum/Use of transport "
         "expedited/, \nTP    Alternative protocol classes = 1, 0, "},
        {hex("09 E0 00 00 00 01 00 99 01 41"), "Unknown CR parameter: 0x99\n0x41 <A>"},
    };
    // An unknown parameter in a Connect Request is shown and the result stays true; Faults has the
    // same code 0x99 refused in a Disconnect Confirm.
    for (const auto& c : cases) {
        EXPECT_TRUE(printers::print_transport(trace, c.tpdu)) << shown(c.tpdu);
        EXPECT_TRUE(holds_in_order(printed(), {c.shown})) << shown(c.tpdu);
    }
}

TEST_F(Transport, ThroughputAndErrorRates) {
    show({"tp"});
    // The 24 zero octets are eight throughput values of three octets each, one tab for each in the
    // output.
    Octets throughput = hex("20 E0 00 00 00 01 00 89 18") + Octets(24);
    EXPECT_TRUE(printers::print_transport(trace, throughput));
    auto text = printed();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 8);
    EXPECT_TRUE(holds_in_order(text, {"Maximum target value", "Average minimum acceptable, called-calling"}));
    // A size of interest of 2 to the power of 255 is shown, not computed.
    EXPECT_TRUE(printers::print_transport(trace, hex("0B E0 00 00 00 01 00 86 03 01 02 FF")));
    EXPECT_TRUE(holds_in_order(printed(), {"TSDU size of interest: 2^255, "}));
}

TEST_F(Transport, Faults) {
    show({"tp"});
    struct Case {
        Octets tpdu;
        std::string_view shown;
    };
    // The fixed part of a Connect Request needs a header length of at least 6, so 5 is refused
    // although all the octets it promises are there. A parameter that claims two octets at the
    // very end of the header has consumed 2 too many. The 2 octets left at the unknown parameter
    // include its code and its length. Empty input must be reported like any short packet, not
    // read.
    Case cases[]{
        {hex("02 30 00"), "** Unknown PDU type = 0x30\n"},
        {hex("09 F0 00"), "** Packet is too short. Length 3, TP header length 9.\n"},
        {hex("05 F0 00 01 80 00"), "** Seems to be invalid!\n"},
        {hex("05 E0 00 00 00 01"), "** Packet is too short"},
        {hex("08 E0 00 00 00 01 00 C0 02"), "** Consumed 2 octets too many\n"},
        {hex("0A E0 00 00 00 01 00 C0 02 0B 0B"), "** Bad length on parameter: 2\n"},
        {hex("07 C0 00 05 00 07 99 00"), "** Not a parameter: 0x99, 2 octets left\n"},
        {{}, "** Packet is too short. Length 0, TP header length 0.\n"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(printers::print_transport(trace, c.tpdu)) << shown(c.tpdu);
        EXPECT_TRUE(holds_in_order(printed(), {c.shown})) << shown(c.tpdu);
    }
}

// The acknowledgement ends after five octets, and the Data TPDU after it takes all that is left,
// so 41 is its user data.
TEST_F(Transport, ConcatenatedTpdus) {
    show({"tp"});
    EXPECT_TRUE(printers::print_transport(trace, hex("04 61 00 09 05  02 F0 80 41")));
    EXPECT_TRUE(holds_in_order(
        printed(), {"Acknowledge, ", "Concatenated with: Data, TPDU-NR 0, EOT: yes, ", "1 bytes user data:\n41 "}));
}

// In an Error TPDU, C1 carries the rejected TPDU, not a calling TSAP-ID as in a Connect Request.
// Its seven octets are themselves a Connect Request and are printed as one between the start and
// end lines.
TEST_F(Transport, AnErrorReportShowsTheTpduItRejects) {
    show({"tp"});
    EXPECT_TRUE(printers::print_transport(trace, hex("0D 70 00 05 01 C1 07 06 E0 00 00 00 01 00")));
    EXPECT_TRUE(holds_in_order(printed(), {"Dump of PDU that caused ER PDU = Start of dump of PDU that caused ER PDU\n",
                                           "Connect Request, 1 => 0", "End of dump of PDU that caused ER PDU"}));
}

TEST_F(Transport, DataTpdusJoinIntoTsdusPerConnectionAndDirection) {
    show({"tp", "ses"});
    // Class 0 data carries no reference, so the connection is known only by the direction and
    // channel in the frame, which are set by hand here.
    trace.frame.direction = printers::Direction::received;
    trace.frame.x25_channel = 1;
    EXPECT_TRUE(printers::print_transport(trace, hex("02 F0 00 01 00")));  // Give tokens, in two DTs
    trace.frame.x25_channel = 2;  // another connection, whose DT must not join the first one's
    EXPECT_TRUE(printers::print_transport(trace, hex("02 F0 80 0D 00")));
    trace.frame.x25_channel = 1;
    EXPECT_TRUE(printers::print_transport(trace, hex("02 F0 80 01 00 68")));
    // The Connect on channel 2 comes out whole while the first half still waits on channel 1; then
    // 2 + 3 octets join to 5.
    EXPECT_TRUE(holds_in_order(printed(), {"FRAGMENTED - first or middle fragment\n", "SES   2 bytes, Connect, ",
                                           "Either last fragment or complete SPDU\n",
                                           "SES   5 bytes, Give token, \nSES   Concatenated with: Data transfer, "
                                           "\nSES   1 bytes Trailing user data:\n68 "}));
    EXPECT_EQ(trace.queues.in_use(), 0u);
}

TEST_F(Transport, NumberedDataJoinsInSequence) {
    show({"tp", "ses"});
    // 05 is number 5 with the end mark clear, and 86 is number 6 with it set, so the two join to 4
    // bytes. The destination reference 9 is left in the frame.
    EXPECT_TRUE(printers::print_transport(trace, hex("04 F0 00 09 05 01 00")));
    EXPECT_TRUE(printers::print_transport(trace, hex("04 F0 00 09 86 01 00")));
    EXPECT_TRUE(holds_in_order(printed(), {"SES   4 bytes, Give token, "}));
    EXPECT_EQ(trace.frame.transport_reference, 9u);
    // Out of sequence, a DT starts a queue of its own.
    EXPECT_TRUE(printers::print_transport(trace, hex("04 F0 00 09 88 01 00")));
    EXPECT_TRUE(holds_in_order(printed(), {"SES   2 bytes, Give token, "}));
}

// The first call leaves an unfinished fragment waiting. The user data of the Connect Request and
// of the Expedited Data must neither join it nor release it, so each prints as 2 bytes of its own,
// and the one queue still in use at the end belongs to that fragment.
TEST_F(Transport, DataOfOtherTpdusIsWholeAndJoinsNoQueue) {
    show({"tp", "ses"});
    EXPECT_TRUE(printers::print_transport(trace, hex("02 F0 00 01 00")));
    EXPECT_TRUE(printers::print_transport(trace, hex("06 E0 00 00 00 01 00 0D 00")));
    EXPECT_TRUE(printers::print_transport(trace, hex("04 10 00 09 80 05 00")));
    constexpr auto whole = "TP    Either last fragment or complete SPDU\nSES   2 bytes, ";
    EXPECT_TRUE(
        holds_in_order(printed(), {"Connect Request", whole, "Connect, ", "Expedited Data", whole, "Expedited data"}));
    EXPECT_EQ(trace.queues.in_use(), 1u);
}

// The fast form abbreviates the TPDU names and gives the size of the user data without dumping it.
// It is stricter too: the Connect Request with parameter 0x99 that print_transport accepts in
// FixedPartsAndTexts is refused here.
TEST_F(Transport, FastFormCountsUserData) {
    EXPECT_TRUE(printers::print_transport_fast(trace, hex("04 70 00 05 02")));
    EXPECT_EQ(printed(), "5 bytes, ER, => 5, Reject cause Invalid TPDU type, \n\n");
    EXPECT_TRUE(printers::print_transport_fast(trace, hex("06 80 00 05 00 07 80 41")));
    EXPECT_TRUE(holds_in_order(printed(), {"DR, 7 => 5, ", "1 bytes user data\n\n"}));
    EXPECT_FALSE(printers::print_transport_fast(trace, hex("09 E0 00 00 00 01 00 99 01 41")));
    EXPECT_TRUE(holds_in_order(printed(), {"** Not a parameter: 0x99"}));
}

}  // namespace
}  // namespace kesta::test
