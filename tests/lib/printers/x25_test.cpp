// X.25 packets: headers, call blocks, control packets, and NSDUs joined by the M bit.
#include "lib/printers/x25.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

class X25 : public PrinterTest {
protected:
    // Direction and its text are set separately: the first helps to choose the reassembly queue,
    // the second is what gets printed. A later show() in a test adds to "x25" and does not replace
    // it.
    X25() {
        show({"x25"});
        trace.frame.direction = printers::Direction::received;
        trace.frame.direction_text = "Rcvd ";
    }
};

TEST_F(X25, DataPacketsJoinInSequenceIntoOneNsdu) {
    show({"clnp"});
    // A CLNP data PDU cut in two, with the M bit on the first packet.
    Octets clnp = hex("81 0f 01 00 10 1c 00 13 00 00 02 49 01 02 49 02 ab cd");
    // The third octet 0x32 is 001 1 001 0: receive number 1, M set, send number 1. The last
    // packet's 0x24 is 001 0 010 0: receive number 1, M clear, send number 2. The send number is
    // printed first, hence (1, 1) and then (2, 1).
    Octets first{0x10, 0x05, 0x32};
    first.insert(first.end(), clnp.begin(), clnp.begin() + 8);
    Octets last{0x10, 0x05, 0x24};
    last.insert(last.end(), clnp.begin() + 8, clnp.end());

    EXPECT_TRUE(printers::x25_print(trace, first));
    EXPECT_TRUE(holds_in_order(printed(), {"X.25  Rcvd 11 bytes, lcn=005,  DATA (1, 1) M 8 bytes user data:\n",
                                           "MORE DATA - first or middle packet\n"}));
    // The same channel in the other direction does not join: its packet is an NSDU of its own.
    trace.frame.direction = printers::Direction::sent;
    EXPECT_TRUE(printers::x25_print(trace, last));
    // Kept in a variable because printed() hands the text out once and two checks need it.
    auto alone = printed();
    EXPECT_TRUE(holds_in_order(alone, {"Either last packet or complete SDU\n"}));
    EXPECT_EQ(alone.find("CLNP"), std::string::npos) << alone;
    trace.frame.direction = printers::Direction::received;
    // The received half is still waiting after the sent packet, so now all 18 octets are there and
    // decode as CLNP.
    EXPECT_TRUE(printers::x25_print(trace, last));
    EXPECT_TRUE(holds_in_order(printed(),
                               {" DATA (2, 1) 10 bytes user data:\n", "Either last packet or complete SDU\n", "CLNP"}));
    EXPECT_EQ(trace.queues.in_use(), 0u);
    EXPECT_EQ(trace.frame.x25_channel, 5u);
}

TEST_F(X25, ChannelsThatDifferInHighBitsKeepApart) {
    show({"clnp"});
    // LCN 0x205 received and LCN 0x005 would share a queue if the direction overlapped the LCN's bits.
    EXPECT_TRUE(printers::x25_print(trace, hex("12 05 10 81 0f")));
    // The send number 1 follows the 0 of the first packet, so only the queue's key keeps the two
    // apart. Joined, they would begin 81 0f 01 00 and be taken for CLNP.
    trace.frame.direction = printers::Direction::unknown;
    EXPECT_TRUE(printers::x25_print(trace, hex("10 05 02 01 00")));
    auto second = printed();
    EXPECT_EQ(second.find("CLNP"), std::string::npos) << second;
}

TEST_F(X25, AnNsduThatFailsIsDumpedEvenWithoutUserDataDumps) {
    show({"tp"});
    trace.display.user_data_dump = false;
    // The packet itself is well formed, so the result is true although its contents cannot be
    // interpreted.
    EXPECT_TRUE(printers::x25_print(trace, hex("10 05 00 05 01 02")));
    EXPECT_TRUE(holds_in_order(printed(), {"** CONS interpretation failed\n", "05 01 02 ", "*   ", "\n"}));
}

TEST_F(X25, CallRequestAddressesAndFacilities) {
    // The octet 0x35 gives the address lengths, source 3 in the high half and destination 5 in the
    // low, but the destination's digits come first: 12345, then 678. Next come six octets of
    // facilities, and what remains, c1 ab, is user data.
    EXPECT_TRUE(printers::x25_print(trace, hex("10 01 0b 35 12 34 56 78 06 42 07 07 43 02 02 c1 ab")));
    EXPECT_TRUE(holds_in_order(
        printed(), {"lcn=001, CALL REQUEST,  DST:12345, SRC:678, ", "\nX.25  Packet size 7 7 Window size 2 2 ",
                    "\nX.25  2 bytes user data:\n", "c1 ab"}));
}

TEST_F(X25, ACallAcceptedInTheBasicFormatEndsItsLine) {
    EXPECT_TRUE(printers::x25_print(trace, hex("10 01 0f")));
    EXPECT_EQ(printed(), "X.25  Rcvd 3 bytes, lcn=001, CALL ACCEPT, \n");
    // Zero address and facility lengths are still printed as empty fields, unlike the three-octet
    // form above, which stops after the packet type.
    EXPECT_TRUE(printers::x25_print(trace, hex("10 01 0f 00 00")));
    EXPECT_EQ(printed(), "X.25  Rcvd 5 bytes, lcn=001, CALL ACCEPT,  DST:, SRC:, \nX.25  No facilities \n");
}

TEST_F(X25, Facilities) {
    struct Case {
        const char* block;
        const char* shown;
        // Octets consumed, counting the length octet itself. A block that claims more than the
        // packet holds consumes 1; a facility cut off inside the block is not counted, so 03 00 0f
        // 42 gives 3.
        std::size_t used;
    };
    // A marker, code 00 with its value, decides how the codes after it are read. The top two bits
    // of a code give its parameter size: one octet for 0x04, two for 0x42, and a length octet
    // first for 0xc9. Unknown codes can therefore be stepped over.
    const Case cases[]{
        {"03 00 0f 42", "CCITT marker (0xf)\n** Facilities length mismatch: 2 bytes missing\n", 3},
        {"00", "No facilities ", 1},
        {"05 01 81", "** Facilities beyond end of packet: 3 bytes missing\n", 1},
        {"02 01 c1", "Reverse charge Fast select Restricted response  ", 3},
        {"04 00 00 08 05", "Local marker (0x0)\nX.25  Precedence (DDN) 5 ", 5},
        {"04 00 ff 04 01", "Remote marker (0xff)\n** unknown REMOTE facility 0x4\n** unknown 1 ", 5},
        {"05 00 0f c9 01 ab", "CCITT marker (0xf)\nX.25  Called AEF 0xab ", 6},
        {"05 00 33 01 02 03", "National marker 0x33 (3 bytes) 010203", 6},
        {"02 0c 01", "** unknown X.25 facility 0xc\n** unknown 1 ", 3},
    };
    for (const auto& [block, shown, used] : cases) {
        EXPECT_EQ(printers::printfacilities(trace, hex(block)), used) << block;
        EXPECT_EQ(printed(), shown) << block;
    }
}

TEST_F(X25, ControlPackets) {
    struct Case {
        const char* packet;
        const char* shown;
        // The expected result of x25_print: false for a packet that is too short or of an illegal
        // type, even though text was printed. The loop binds it as ok, since a variable called
        // printed would hide the fixture's printed().
        bool printed;
    };
    // A first octet of 0x20 means extended numbering, shown as E, and 0x80 adds Q. RR(5) sits in
    // the type octet, 0xa1 being 101 00001; the extended form needs a fourth octet, where 0x0a is
    // 5 shifted left by one.
    const Case cases[]{
        {"10 01 13 01 02", "CLEAR REQUEST, 01 02, \n", true},
        {"10 01 13 01", "CLEAR REQUEST, Too short X.25 CLEAR REQ\n", false},
        {"10 01 17", "CLEAR CONFIRM, \n", true},
        {"10 00 fb 07 00", "RESTART REQUEST 0700, \n", true},
        {"10 01 1b", "Too short X.25 RESTART/RESET REQ\n", false},
        {"10 01 23 41", "INTERRUPT 41, \n", true},
        {"10 01 a1", "RR(5), \n", true},
        {"20 01 01", "E Too short extended X.25 RR/RNR\n", false},
        {"20 01 05 0a", "E RNR(5), \n", true},
        {"10 01 09", " ** illegal packet type = 09\n", false},
        {"10 01", "Too short X.25 packet: 2\n", false},
        {"a0 01 00", "Q E Too short extended X.25 DATA packet\n", false},
    };
    for (const auto& [packet, shown, ok] : cases) {
        EXPECT_EQ(printers::x25_print(trace, hex(packet)), ok) << packet;
        EXPECT_TRUE(holds_in_order(printed(), {shown})) << packet;
    }
}

TEST_F(X25, ProviderPci) {
    // The control information must have at least 16 octets, the link number in the first four and
    // the address from index 7. The error line gives the actual size, then the required one.
    EXPECT_TRUE(printers::print_x25_msg(trace, hex("00 00 00 03 01 02 00 08 00 2b 01 02 03 00 00 00"), "X25", "PDU"));
    EXPECT_EQ(printed(), "X25   Rcvd PDU, link 3 (LLC), Source MAC Address: 8:0:2b:1:2:3,2\n");
    EXPECT_FALSE(printers::print_x25_msg(trace, Octets(14), "X25", "PDU"));
    EXPECT_EQ(printed(), "** X.25 pci is wrong: 14, 16\n");
}

}  // namespace
}  // namespace kesta::test
