/*
 * Passes whole TSDUs to print_session and checks its result and its text. Most tests switch on the
 * session layer first, because without it just the user data is shown. Complete outputs are
 * compared where the layout matters; elsewhere holds_in_order looks for the telling pieces. The
 * result is false for a malformed TSDU, though one kind of bad parameter is reported and passed
 * over.
 */
#include "lib/printers/session.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using Session = PrinterTest;

// Both SPDUs have code 01 and no parameters; the first reads as Give token, and the one after it
// as Data transfer. They take four of the nine octets, and the five left are user data.
TEST_F(Session, ConcatenatedSpdusAndTrailingUserData) {
    show({"ses"});
    EXPECT_TRUE(printers::print_session(trace, hex("01 00 01 00 41 42 43 44 45")));
    EXPECT_EQ(printed(), "SES   9 bytes, Give token, \n"
                         "SES   Concatenated with: Data transfer, \n"
                         "SES   5 bytes Trailing user data:\n"
                         "41 42 43 44 45                                         *ABCDE           *\n\n");
}

TEST_F(Session, ConnectParameters) {
    show({"ses"});
    Octets connect = hex("0D 1B  05 09 13 01 01 16 01 03 1A 01 1B  14 02 03 49  34 02 00 01  C1 03 01 02 03");
    // The length written in the literal is replaced by the real one: 26 octets less the code and
    // the length octet make 24.
    connect[1] = static_cast<std::uint8_t>(connect.size() - 2);
    EXPECT_TRUE(printers::print_session(trace, connect));
    // The token octet 0x1B is 00 01 10 11 in pairs of bits: 00 shows as I, 01 as R and 10 as a
    // question mark, and the line ends before the last pair. The requirements 0x0349 have five
    // bits set, hence five names.
    EXPECT_TRUE(holds_in_order(
        printed(), {std::string{"Connect, \nSES   Connect/accept parameters: \nSES   \tProtocol options = "} +
                        "Able to receive extended concatenated SPDUs/, ",
                    "\tProtocol version number = Version 2, Version 1",
                    std::string{"\tToken setting options = Release I, Major/activity R, "} + "Synchronize-minor ?, \n",
                    "Session user requirements = Except/Capabil/Activity/Minor sync/Half-duplex/, ",
                    "Called session selector = 0x0001 \n", "3 bytes User data:\n01 02 03"}));
}

TEST_F(Session, Faults) {
    show({"ses"});
    struct Case {
        Octets tsdu;
        std::string_view shown;
    };
    // Several cases hinge on lengths. 0xFF announces a two-octet length, which is refused for 200
    // because one octet would hold it. A length of 5 with one octet present is 4 too short. Others
    // hold a parameter that is valid elsewhere but stands here outside its group, or inside a
    // wrong one.
    Case cases[]{
        {hex("0D FF 00 C8"), "** Bad two octet length indicator = 200\n"},
        {hex("0D 03 09 01 00"), "** SI/PGI/PI mismatch for reference PI\n"},
        {hex("0D 05 05 03 16 01 04"), "** Bad version number: 4\n"},
        {hex("0D 02 46 00"), "** Not a parameter: 0x46, 1 octets left\n"},
        {hex("04 00"), "** Not an SPDU identifier: 0x04\n"},
        {hex("0D 05 01"), "** Packet 4 octets too short\n"},
        {hex("0D"), "** Packet 1 octets too short\n"},
        {hex("0D FF 01"), "** Packet 1 octets too short\n"},
        {hex("0D 01 14"), "** Session parameter 1 octets too short\n"},
        {hex("0D 03 14 01 01"), "** Bad length on parameter: 1\n"},
        {hex("0D 04 05 02 14 00"), "** PI unexpectedly part of PGI\n"},
        {hex("01 03 13 01 00"), "** SI/PGI/PI mismatch for Connect/Accept item PGI\n"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(printers::print_session(trace, c.tsdu)) << shown(c.tsdu);
        EXPECT_TRUE(holds_in_order(printed(), {c.shown})) << shown(c.tsdu);
    }
}

// The same parameter 09 that Faults expects to be refused directly under a Connect is accepted
// here inside group 01.
TEST_F(Session, ReferencesInTheirGroupArePlain) {
    show({"ses"});
    EXPECT_TRUE(printers::print_session(trace, hex("0D 05 01 03 09 01 41")));
    EXPECT_TRUE(holds_in_order(printed(), {"Connection identifier: \nSES   \tCalled user reference = 0x41 <A>"}));
}

// Reason 00 is followed by one octet too many, hence the bad length of 1, yet the result is true.
// Reason 02 does admit user data, and an empty remainder is still announced as 0 bytes.
TEST_F(Session, RefuseReasons) {
    show({"ses"});
    // A reason that admits no user data is refused and dumped, and printing goes on.
    EXPECT_TRUE(printers::print_session(trace, hex("0C 04 32 02 00 00")));
    EXPECT_TRUE(holds_in_order(printed(), {"Refuse reason code = Reason not specified ",
                                           "** Bad length on parameter: 1\n", "00 00 ", "\n\n"}));
    EXPECT_TRUE(printers::print_session(trace, hex("0C 03 32 01 02")));
    EXPECT_TRUE(holds_in_order(printed(), {"Rejection by called SS-user ", "0 bytes Refuse user data:\n"}));
}

TEST_F(Session, DeeplyNestedGroupsEndSafely) {
    show({"ses"});
    auto with_length = [](std::uint8_t code, const Octets& value) {
        Octets item{code};
        if (value.size() < 255) {
            item.push_back(static_cast<std::uint8_t>(value.size()));
        } else {
            // From 255 on, the length is written as 0xFF and two octets, high one first: 300 would
            // be FF 01 2C.
            item.push_back(0xFF);
            item.push_back(static_cast<std::uint8_t>(value.size() >> 8));
            item.push_back(static_cast<std::uint8_t>(value.size()));
        }
        return item + value;
    };
    Octets groups = hex("01 00");
    // Each round adds two octets, so 120 rounds around the first two make 242, and the one-octet
    // length is enough throughout. The printer must give up at its depth limit instead of
    // following all the groups down.
    for (int i = 0; i < 120; ++i) groups = with_length(1, groups);
    Octets connect = with_length(0x0D, groups);
    EXPECT_FALSE(printers::print_session(trace, connect));
    EXPECT_TRUE(holds_in_order(printed(), {"** Parameter groups nested more than 4 deep\n"}));
}

// The SPDU headers are still parsed, since the dump begins after them, at 41. It has no title and
// no empty line after it.
TEST_F(Session, WithoutTheSessionLayerOnlyUserDataShows) {
    EXPECT_TRUE(printers::print_session(trace, hex("01 00 01 00 41")));
    EXPECT_EQ(printed(), "41                                                     *A               *\n");
}

}  // namespace
}  // namespace kesta::test
