/*
 * Feeds hand-built octets to print_tpkt and print_rfc1006_record and compares the return value and
 * the text with what is expected. The fixture's trace carries state from call to call: an
 * unfinished fragment waits in trace.queues until its rest comes at the right stream and offset,
 * so the calls within a test depend on their order. printed() empties the sink, so each comparison
 * sees just the output since the one before. A record adds addresses, direction and a primitive
 * around the TPKT, and printing one also fills trace.frame, which the layers above use to tell
 * connections apart.
 */
#include "lib/printers/rfc1006_record.h"
#include "lib/printers/tpkt.h"
#include "printer_fixture.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using printers::Rfc1006Kind;
using printers::Rfc1006Record;

using Tpkts = PrinterTest;

// The length field 0x0014 makes 20 octets: the seven written out plus 13 zeros. With 10 delivered
// at offset 100, the other 10 are due at offset 110 on the same stream, 4. Once joined, the four
// header octets come off and 16 go to the transport printer. The queue must be free again
// afterwards.
TEST_F(Tpkts, ASplitTpktWaitsForItsRest) {
    show({"tp"});
    Octets tpkt = hex("03 00 00 14  02 F0 80") + Octets(13);
    EXPECT_TRUE(printers::print_tpkt(trace, OctetSpan{tpkt}.first(10), 4, 100));
    EXPECT_EQ(printed(), "1006  version 3, 20 bytes, need 10 more bytes\n\n");
    EXPECT_TRUE(printers::print_tpkt(trace, OctetSpan{tpkt}.subspan(10), 4, 110));
    EXPECT_TRUE(holds_in_order(printed(), {"1006  version 3, 20 bytes, 16 bytes user data:\n", "TP    16 bytes"}));
    EXPECT_EQ(trace.queues.in_use(), 0u);

    // The tap counts a stream's octets modulo 2^32 − 1: the rest of a TPKT split where the count runs round comes
    // at the offset of that count, and joins (and so at the last offset, which the count never reaches).
    for (std::uint32_t start : {0xFFFFFFF8u, 0xFFFFFFF5u}) {
        // Starting at 0xFFFFFFF8, ten octets on is 0x100000002, which modulo 0xFFFFFFFF is 3;
        // starting at 0xFFFFFFF5 it is exactly 0xFFFFFFFF, which becomes 0.
        EXPECT_TRUE(printers::print_tpkt(trace, OctetSpan{tpkt}.first(10), 4, start));
        // Drops the text of the first half, so that the check below can match just the joined
        // TPKT.
        printed();
        // The sum is taken in 64 bits because 32-bit arithmetic would wrap at 2^32 and give 2
        // instead of 3 for the first start.
        const auto rest_at = static_cast<std::uint32_t>((std::uint64_t{start} + 10) % 0xFFFFFFFF);
        EXPECT_TRUE(printers::print_tpkt(trace, OctetSpan{tpkt}.subspan(10), 4, rest_at));
        EXPECT_TRUE(holds_in_order(printed(), {"1006  version 3, 20 bytes, 16 bytes user data:\n"})) << start;
        EXPECT_EQ(trace.queues.in_use(), 0u);
    }
}

// Two octets end before the length field, so the printer can ask only for the rest of the
// four-octet header, not for the rest of the packet. No layer is switched on here, which is why
// the three octets of user data are expected as a dump.
TEST_F(Tpkts, EvenAHeaderMayBeSplit) {
    Octets tpkt = hex("03 00 00 07 02 F0 80");
    EXPECT_TRUE(printers::print_tpkt(trace, OctetSpan{tpkt}.first(2), 0, 0));
    EXPECT_EQ(printed(), "1006  need 2 more bytes\n\n");
    EXPECT_TRUE(printers::print_tpkt(trace, OctetSpan{tpkt}.subspan(2), 0, 2));
    EXPECT_TRUE(holds_in_order(printed(), {"version 3, 7 bytes, 3 bytes user data:\n02 f0 80"}));
}

// The segment holds 24 octets: TPKTs of 11, 4 and 9. After the first, 13 remain, and after the
// second, 9. The middle one is a bare header, so a TPKT without user data must not stop the walk
// to the next.
TEST_F(Tpkts, SeveralTpktsInOneSegment) {
    Octets segment = hex("03 00 00 0B 06 80 00 05 00 07 80  03 00 00 04  03 00 00 09 02 F0 80 41 42");
    EXPECT_TRUE(printers::print_tpkt(trace, segment, 0, 0));
    EXPECT_TRUE(holds_in_order(printed(), {"11 bytes, have 13 bytes of the next fragment \n1006  7 bytes user data:",
                                           "1006  13 bytes of the next fragment\n", "4 bytes, have 9 bytes",
                                           "9 bytes of the next fragment\n", "version 3, 9 bytes, 5 bytes user data"}));
}

// Each fault is found at its own field: version, reserved octet, then length. A length of 2 cannot
// cover the header, so there is no telling where the next TPKT begins, and all 8 octets given are
// dropped, including those that look like a second header. Nothing may stay queued after a
// refusal.
TEST_F(Tpkts, BadHeaders) {
    EXPECT_FALSE(printers::print_tpkt(trace, hex("04 00 00 07 02 F0 80"), 0, 0));
    EXPECT_EQ(printed(), "1006  ** Bad version number: 4\n");
    EXPECT_FALSE(printers::print_tpkt(trace, hex("03 01 00 07 02 F0 80"), 1, 0));
    EXPECT_EQ(printed(), "1006  version 3, ** Bad reserved byte 0x1\n");
    EXPECT_FALSE(printers::print_tpkt(trace, hex("03 00 00 02 03 00 00 02"), 2, 0));
    EXPECT_EQ(printed(), "1006  version 3, 2 bytes, ** Bad packet length 2, 8 octets dropped\n");
    EXPECT_EQ(trace.queues.in_use(), 0u);
}

TEST_F(Tpkts, RecordsShowAddressesAndPrimitives) {
    show({"tp"});
    trace.display.tcp_lines = true;
    // Eight octets of primitive, the first four holding its number, then a TPKT of seven: 15 in
    // the tcp line, 7 in the 1006 line, and 3 for transport.
    Octets data_indication = hex("00 00 00 0E 00 00 00 00  03 00 00 07 02 F0 80");
    Rfc1006Record record{.address_1 = {10, 0, 0, 1},
                         .address_2 = {129, 0, 0, 1},
                         .port_1 = 0,
                         .port_2 = 102,
                         .kind = Rfc1006Kind::primitive,
                         .stream = 6,
                         .received = true,
                         .data = data_indication};
    // Stream 6 is expected as str 3, and the same 3 must reach trace.frame.x25_channel. A port of
    // 0 is shown as a question mark.
    EXPECT_TRUE(printers::print_rfc1006_record(trace, record));
    EXPECT_TRUE(holds_in_order(printed(),
                               {"tcp   10.0.0.1:? -> localhost:102 , str 3\n", "tcp   Rcvd 15 bytes, T_DATA_IND\n",
                                "tcp   MORE_flag = 0\n", "1006  version 3, Rcvd 7 bytes", "TP    Rcvd 3 bytes, Data"}));
    EXPECT_EQ(trace.frame.direction, printers::Direction::received);
    EXPECT_EQ(trace.frame.x25_channel, 3u);

    Octets error_ack = hex("00 00 00 12 00 00 00 06 00 00 00 03 00 00 00 05");
    // Assigning a whole new record puts the fields not named here back to their defaults, so the
    // addresses and ports of the record before are gone and both ends read remotehost:?. The
    // direction, also left out, reads as Sent.
    record = {.kind = Rfc1006Kind::primitive, .stream = 1, .data = error_ack};
    EXPECT_TRUE(printers::print_rfc1006_record(trace, record));
    EXPECT_TRUE(holds_in_order(
        printed(), {"tcp   remotehost:? -> remotehost:? , str 0 (listener)\n", "Sent 16 bytes, T_ERROR_ACK\n",
                    "ERROR_prim = T_BIND_REQ, TLI_error = 3, UNIX_error = 5\n\n"}));
    EXPECT_EQ(printers::primitive_name(1), "Unknown TPI primitive");

    // The capability exchange of every accepted connection, as the tap records it.
    Octets capability_request = hex("00 00 00 1e 00 00 00 02");
    record = {.kind = Rfc1006Kind::primitive, .stream = 2, .data = capability_request};
    EXPECT_TRUE(printers::print_rfc1006_record(trace, record));
    EXPECT_TRUE(holds_in_order(printed(), {"Sent 8 bytes, T_CAPABILITY_REQ\n", "CAP_bits1 = 2\n\n"}));
    // 8 + 44 + 4 makes 56 octets; the identifier 7 sits in the last four, at offset 52.
    Octets capability_ack = hex("00 00 00 1f 00 00 00 02") + Octets(44) + hex("00 00 00 07");
    record = {.kind = Rfc1006Kind::primitive, .stream = 2, .received = true, .data = capability_ack};
    EXPECT_TRUE(printers::print_rfc1006_record(trace, record));
    EXPECT_TRUE(holds_in_order(printed(), {"Rcvd 56 bytes, T_CAPABILITY_ACK\n", "ACCEPTOR_id = 7\n\n"}));
    // One cut short of its identifier is as good as unknown.
    capability_ack.resize(52);
    // Set again after the resize, so that the record covers the 52 octets that are left, which end
    // just before the identifier.
    record.data = capability_ack;
    EXPECT_TRUE(printers::print_rfc1006_record(trace, record));
    EXPECT_TRUE(holds_in_order(printed(), {"tcp   Unknown tpi primitive\n\n"}));
}

// The three inputs have four, eight and three octets; the last is too short even for the
// primitive's number. All give the same line and still return true, and the line appears although
// tcp lines are not switched on.
TEST_F(Tpkts, ShortAndUnknownPrimitives) {
    for (auto data : {hex("00 00 00 08"), hex("00 00 00 0D 00 00 00 01"), hex("00 00 00")}) {
        EXPECT_TRUE(printers::print_rfc1006_record(trace, {.kind = Rfc1006Kind::primitive, .data = data}));
        EXPECT_EQ(printed(), "tcp   Unknown tpi primitive\n\n") << shown(data);
    }
    // Without tcp lines a data primitive shows only its TPKTs.
    Octets data_request = hex("00 00 00 03 00 00 00 00  03 00 00 04");
    EXPECT_TRUE(printers::print_rfc1006_record(trace, {.kind = Rfc1006Kind::primitive, .data = data_request}));
    EXPECT_EQ(printed(), "1006  version 3, Sent 4 bytes, \n\n");
}

// The data is a well-formed TPKT and the tp layer is on, so the exact comparison shows that the
// kind alone keeps it from being decoded. Such a record still counts as printed and returns true.
TEST_F(Tpkts, RecordsOfAnotherKindShowOnlyTheirAddressLine) {
    show({"tp"});
    trace.display.tcp_lines = true;
    Octets tpkt = hex("03 00 00 07 02 F0 80");
    for (std::uint8_t kind : {2, 3, 0xFA}) {
        Rfc1006Record record{.port_2 = 102, .kind = static_cast<Rfc1006Kind>(kind), .stream = 6, .data = tpkt};
        EXPECT_TRUE(printers::print_rfc1006_record(trace, record));
        EXPECT_EQ(printed(), "tcp   remotehost:? -> remotehost:102 , str 3\n") << int{kind};
    }
}

TEST_F(Tpkts, TheAddressFilterPassesOtherRecordsOver) {
    trace.display.only_address = std::array<std::uint8_t, 4>{10, 0, 0, 9};
    Octets empty_tpkt = hex("03 00 00 04");
    Rfc1006Record record{.address_1 = {10, 0, 0, 1}, .address_2 = {10, 0, 0, 2}, .data = empty_tpkt};
    EXPECT_FALSE(printers::print_rfc1006_record(trace, record));
    EXPECT_EQ(printed(), "");
    record.address_2 = {10, 0, 0, 9};
    EXPECT_TRUE(printers::print_rfc1006_record(trace, record));
    EXPECT_NE(printed(), "");
}

TEST_F(Tpkts, ClassZeroDataOfTwoConnectionsJoinsApart) {
    show({"tp", "ses"});
    // The octets live only as long as one call. When the second half of a TSDU arrives, those of
    // the first are gone, so the join has to work from what the trace kept.
    auto segment = [&](std::uint32_t stream, bool received, std::string_view tpkt) {
        Rfc1006Record record{.stream = stream, .received = received};
        Octets data = hex(tpkt);
        record.data = data;
        EXPECT_TRUE(printers::print_rfc1006_record(trace, record));
    };
    segment(4, true, "03 00 00 09 02 F0 00 01 00");   // the first half of Give tokens, Data transfer
    segment(6, true, "03 00 00 09 02 F0 80 0D 00");   // another connection's Connect
    segment(4, false, "03 00 00 09 02 F0 80 0E 00");  // the other direction's Accept
    segment(4, true, "03 00 00 0A 02 F0 80 01 00 68");
    // The two interleaved segments come out whole with 2 octets each, while the halves on stream
    // 4, received, join to 2 + 3 = 5. A queue shared by streams or directions would mix them.
    EXPECT_TRUE(holds_in_order(printed(), {"FRAGMENTED", "SES   Rcvd 2 bytes, Connect, ",
                                           "SES   Sent 2 bytes, Accept, ", "SES   Rcvd 5 bytes, Give token, "}));
}

}  // namespace
}  // namespace kesta::test
