/*
 * Feeds octets to the TPDU decoder and checks the kind it returns together with what it leaves
 * behind. A test first enters its connections under their local references, because the options
 * found there decide how a header is read. After a call, record holds the decoded fields, nsdu
 * what was not consumed, and kernel::GCCP the connection found or, without one, the caller's
 * context. These persist from call to call, so a test that decodes several TPDUs looks at the
 * results of one before going on to the next.
 */
#include <gtest/gtest.h>

#include "engine/transport/tpdu/tpdu_coder.h"
#include "engine/transport/tpdu/tpdu_codes.h"
#include "tpdu_fixture.h"

namespace kesta::transport::test {
namespace {

using Decoder = TpduTest;
using Kind = tabpdu_kind;

// This value and the next serve two purposes in the tests: as the options of a connection and as
// the mode passed to the decoder.
constexpr std::uint8_t class4 = class_option::class4_marker;
constexpr std::uint8_t multiplexing = class_option::class2;

TEST_F(Decoder, AChecksummedDtDecodesAndAnyFlippedBitIsAChecksumError) {
    connections[0x0801] = {.options = class4 | class_option::checksum};
    const Octets dt = hex("08 F0 08 01 80 C3 02 DD 08 68 69");
    ASSERT_EQ(decode(dt, class4, 3), Kind::dt);
    EXPECT_EQ(kernel::GCCP, &connections[0x0801]);
    EXPECT_EQ(record.dst_ref, 0x0801);
    EXPECT_EQ(record.eot, end_of_tsdu);
    // The octet 80 is split into its top bit, the end mark, and the remaining seven bits, the
    // number 0.
    EXPECT_EQ(record.nr, 0U);
    EXPECT_EQ(built(record.udata), "68 69");
    // A DT runs to the end of the NSDU, so its data has moved to record.udata and nothing stays
    // behind.
    EXPECT_FALSE(nsdu);

    // Begins at bit 32 because the first four octets are the length, the type and the reference. A
    // change there may lead to another type or to no connection before a checksum is looked at.
    for (std::size_t bit = 32; bit < dt.size() * 8; ++bit) {
        Octets flipped = dt;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        // The successful decode above left GCCP on the connection. Setting it back lets the last
        // check show that a TPDU with a bad checksum selects none.
        kernel::GCCP = &caller_context;
        ASSERT_EQ(decode(flipped, class4), Kind::checksum_error) << "bit " << bit;
        EXPECT_EQ(built(nsdu), shown(flipped)) << "the buffer is left as it was";
        EXPECT_EQ(kernel::GCCP, &caller_context);
    }
}

// The first length octet, 04, makes the AK five octets long, so the decoder must stop there and
// leave the DT in nsdu. Its code octet 63 holds the type and the credit 3.
TEST_F(Decoder, ConcatenatedTpdusDecodeOneCallAtATime) {
    connections[0x0801] = {.options = class4};
    const Octets nsdu_octets = hex("04 63 08 01 05") + hex("04 F0 08 01 86 68 69");
    ASSERT_EQ(decode(nsdu_octets, class4, 2), Kind::ak);
    EXPECT_EQ(record.nr, 5U);
    EXPECT_EQ(record.cdt, 3U);
    // In class 4 the decoder looked for the parameter and did not find it; in class 2 the same
    // field reads not_examined.
    EXPECT_EQ(record.fcc, FlowControlConfirmation::absent);
    EXPECT_EQ(built(nsdu), "04 F0 08 01 86 68 69");
    // Goes to tdecode directly to continue with what the first call left in nsdu.
    ASSERT_EQ(tdecode(nsdu, class4, record), Kind::dt);
    EXPECT_EQ(record.nr, 6U);
    EXPECT_EQ(record.eot, end_of_tsdu);
    EXPECT_EQ(record.cdt, 0U) << "nothing of the AK is left";
    EXPECT_EQ(built(record.udata), "68 69");
}

// Each builder is called with destination reference 1, the connection entered here, so that its
// TPDU finds its way back. The numbers must return without the marks added on sending: an ED
// numbered 0x12 must decode as 0x12, not 0x92.
TEST_F(Decoder, WhatCodersBuildDecodesBack) {
    connections[1] = {.options = multiplexing};
    BufferChain dr = chain_of(as_octets("bye"));
    ASSERT_EQ(tblddr(dr, 1, 2, 0x80), BufferStatus::done);
    nsdu = std::move(dr);
    ASSERT_EQ(tdecode(nsdu, multiplexing, record), Kind::dr);
    EXPECT_EQ(record.src_ref, 2);
    EXPECT_EQ(record.reason, 0x80);
    EXPECT_EQ(built(record.udata), "62 79 65");

    BufferChain dc;
    ASSERT_EQ(tblddc(dc, 1, 2), BufferStatus::done);
    // The decoder works on the chain the builder made, not on a fresh copy of its octets, so the
    // buffers must be usable as they come out of the builder.
    nsdu = std::move(dc);
    EXPECT_EQ(tdecode(nsdu, multiplexing, record), Kind::dc);

    BufferChain ed = chain_of(as_octets("x"));
    ASSERT_EQ(tblded(ed, 1, 0x12), BufferStatus::done);
    nsdu = std::move(ed);
    ASSERT_EQ(tdecode(nsdu, multiplexing, record), Kind::ed);
    EXPECT_EQ(record.nr, 0x12U);

    BufferChain ea;
    ASSERT_EQ(tbldea(ea, 1, 0x12), BufferStatus::done);
    nsdu = std::move(ea);
    ASSERT_EQ(tdecode(nsdu, multiplexing, record), Kind::ea);
    EXPECT_EQ(record.nr, 0x12U);

    BufferChain rj;
    ASSERT_EQ(tbldrj(rj, 1, 4, 0x33), BufferStatus::done);
    nsdu = std::move(rj);
    ASSERT_EQ(tdecode(nsdu, multiplexing, record), Kind::rj);
    EXPECT_EQ(record.cdt, 4U);
    // The connection is class 2, for which the decoder does not look for a flow control
    // confirmation.
    EXPECT_EQ(record.fcc, FlowControlConfirmation::not_examined);
}

TEST_F(Decoder, ACrGivesItsParametersAndTheClassThisSystemMayAccept) {
    BufferChain cr = chain_of(as_octets("cr data"));
    // Two parameters with different fates: 8A 02 00 10 is read into record.nr as 0x10, while C5 01
    // 07 is left as it came and must be all that kept_parameters returns.
    const Octets kept = hex("C5 01 07 8A 02 00 10");
    ASSERT_EQ(tbldcrcc(cr,
                       {.code = tpdu_code::cr,
                        .src_ref = 0x1234,
                        .cdt = 2,
                        .opts = class_option::class4_or_3 | class_option::class0_alternative | class_option::checksum |
                                class_option::expedited,
                        .size = 1024,
                        .calling = as_octets("aa"),
                        .called = as_octets("bb")},
                       {.cd_chksum = true, .tcdtrsp = kept}),
              BufferStatus::done);
    nsdu = std::move(cr);
    ASSERT_EQ(tdecode(nsdu, class4, record), Kind::cr);
    EXPECT_EQ(kernel::GCCP, &caller_context) << "a CR finds no connection";
    EXPECT_EQ(record.src_ref, 0x1234);
    EXPECT_EQ(record.cdt, 2U);
    EXPECT_EQ(record.tpdu_size, 1024);
    EXPECT_EQ(record.nr, 0x10U);
    // The CR proposed class 4 with alternatives 3 and 0. The record keeps class 4 and the class 0
    // alternative but not class 3, so a later answer can choose only from what remains.
    EXPECT_EQ(record.class_opt, class_option::class0_alternative | class_option::class4 | class_option::checksum |
                                    class_option::expedited);
    EXPECT_EQ(as_text(record.calling_tsel.view()), "aa");
    EXPECT_EQ(as_text(record.called_tsel.view()), "bb");
    EXPECT_EQ(shown(record.kept_parameters()), "C5 01 07");
    EXPECT_EQ(built(record.udata), shown(as_octets("cr data")));
}

TEST_F(Decoder, CrAndCcParametersAreCheckedAgainstTheirClass) {
    struct Case {
        const char* what;
        const char* octets;
        Kind kind;
        // This and class_opt are compared only for rows that decode as a CR; the malformed rows
        // leave them at 0.
        std::int32_t size = 0;
        std::uint8_t class_opt = 0;
    };
    // The accepted rows show requests being lowered instead of refused: code 0C, 4096 octets,
    // becomes 128 in class 0, and 0D in class 1 becomes 2048 in class 0. The other rows each break
    // one rule. A parameter is measured against the length octet and not the buffer: C0 05 has
    // only one octet left inside a length of 9, whatever follows it.
    const Case cases[] = {
        {"class 0 asking for 4096 gets 128", "09 E0 00 00 00 01 00 C0 01 0C", Kind::cr, 128, 0},
        {"class 2 asking for 4096 gets it", "09 E0 00 00 00 01 20 C0 01 0C", Kind::cr, 4096, 0x21},
        {"size code 14 in a CR is taken as 128", "09 E0 00 00 00 01 20 C0 01 0E", Kind::cr, 128, 0x21},
        {"class 1 is taken as class 0 with its size capped", "09 E0 00 00 00 01 10 C0 01 0D", Kind::cr, 2048, 0},
        {"class 4 with alternatives 3 and 0", "0A E0 00 00 00 01 40 C7 02 30 00", Kind::cr, 128, 0xE5},
        {"class 2 with alternative class 1", "09 E0 00 00 00 01 20 C7 01 10", Kind::malformed},
        {"class 0 with data", "06 E0 00 00 00 01 00 41", Kind::malformed},
        {"class 0 with credit", "06 E1 00 00 00 01 00", Kind::malformed},
        {"class 5 CR", "06 E0 00 00 00 01 50", Kind::malformed},
        {"reserved option bits", "06 E0 00 00 00 01 24", Kind::malformed},
        {"a 33-octet TSAP-ID",
         "2A E0 00 00 00 01 00 C1 21 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 "
         "61 61 61 61 61 61 61 61 61 61 61 61 61",
         Kind::malformed},
        {"a parameter running past LI", "09 E0 00 00 00 01 20 C0 05 0B 00 00 00", Kind::malformed},
        {"additional options in class 0", "09 E0 00 00 00 01 00 C6 01 01", Kind::malformed},
        {"33 octets of CR data",
         "06 E0 00 00 00 01 20 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C "
         "1D "
         "1E 1F 20",
         Kind::malformed},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(decode(hex(c.octets), class4), c.kind) << c.what;
        // A malformed TPDU gives no size or class to compare.
        if (c.kind != Kind::cr) continue;
        EXPECT_EQ(record.tpdu_size, c.size) << c.what;
        EXPECT_EQ(record.class_opt, c.class_opt) << c.what;
    }
}

// The class octet 42 stands for class 4 with extended formats. No C6 parameter is present, yet
// checksum and expedited must come out set, as they hold unless C6 says otherwise. Size code 14,
// which a CR gets away with, is an error in a CC.
TEST_F(Decoder, ACcIsCheckedOnItsConnection) {
    connections[0x0801] = {.options = class4};
    ASSERT_EQ(decode(hex("09 D5 08 01 12 34 42 C0 01 0B"), class4), Kind::cc);
    EXPECT_EQ(record.class_opt,
              0x40 | class_option::checksum | class_option::extended_formats | class_option::expedited);
    EXPECT_EQ(record.cdt, 5U);
    EXPECT_EQ(record.tpdu_size, 2048);
    EXPECT_EQ(decode(hex("09 D0 08 01 12 34 20 C0 01 0E"), class4), Kind::malformed) << "size code 14";
    EXPECT_EQ(decode(hex("0A D0 08 01 12 34 40 C7 01 00"), class4), Kind::malformed) << "alternatives in a CC";

    // Class 5 in a CC on a known connection has a kind of its own, whereas in a CR it is just
    // malformed. The peer's reference must still be in the record although the buffer is gone.
    ASSERT_EQ(decode(hex("06 D0 08 01 12 34 50 41"), class4), Kind::cc_class_too_high);
    EXPECT_FALSE(nsdu) << "released";
    EXPECT_EQ(record.src_ref, 0x1234);
}

TEST_F(Decoder, ACcWhoseChecksumIsKnownBadOnlyUnderAdditionalOptionsIsStillRefused) {
    connections[0x0801] = {.options = class4};
    // A class 4 CC asking for the checksum on a connection that proposed none; its checksum parameter comes first
    // and is checked only once the additional options ask for it.
    const Octets cc = hex("0D D0 08 01 12 34 40 C3 02 00 00 C6 01 01");
    // The octets add up to 761, which is no multiple of 255, so the check octets 00 00 cannot be
    // right.
    EXPECT_EQ(decode(cc, class4), Kind::checksum_error);
    // Differs from the TPDU above only in the last octet, 03 instead of 01. The wrong check octets
    // are still there, but must no longer count.
    const Octets without_use = hex("0D D0 08 01 12 34 40 C3 02 00 00 C6 01 03");
    EXPECT_EQ(decode(without_use, class4), Kind::cc) << "non-use of the checksum";
}

// Reference 0x1234 has no entry in connections. What happens then depends on the type: the DR and
// the CC get kinds of their own on a multiplexing connection, and a DR in mode 0 is malformed.
TEST_F(Decoder, TpdusForNoConnectionAreConsumedAsTheirTypeWants) {
    struct Case {
        const char* what;
        const char* octets;
        std::uint8_t mode;
        Kind kind;
        // The octets that must remain in nsdu. An AK ends at its length octet and leaves the TPDU
        // behind it, but a DT has no end of its own and takes the rest as data. The field is not
        // compared for malformed rows.
        const char* left;
    };
    const Case cases[] = {
        {"a DR on a multiplexing connection", "06 80 12 34 56 78 00 AA", multiplexing, Kind::dr_unknown, ""},
        {"a DR on a class 0 connection", "06 80 12 34 56 78 00", 0, Kind::malformed, ""},
        {"a CC", "06 D0 12 34 56 78 00 AA", multiplexing, Kind::cc_unknown, ""},
        {"an AK keeps what follows", "04 61 12 34 00 04 61 12 34 01", class4, Kind::no_connection, "04 61 12 34 01"},
        {"a DT takes all", "04 F0 12 34 80 04 61 12 34 01", class4, Kind::no_connection, ""},
        {"an ER", "04 70 12 34 00", class4, Kind::malformed, "04 70 12 34 00"},
    };
    for (const Case& c : cases) {
        // Set anew for each row, so a connection selected by one could not be mistaken for the
        // result of the next.
        kernel::GCCP = &caller_context;
        ASSERT_EQ(decode(hex(c.octets), c.mode), c.kind) << c.what;
        if (c.kind != Kind::malformed) {
            EXPECT_EQ(built(nsdu), c.left) << c.what;
        }
        EXPECT_EQ(kernel::GCCP, &caller_context) << c.what;
        EXPECT_EQ(record.dst_ref, 0x1234) << c.what;
    }
    // Decoded once more because the loop has since overwritten the record with the fields of its
    // later rows.
    ASSERT_EQ(decode(hex("06 80 12 34 56 78 00"), multiplexing), Kind::dr_unknown);
    EXPECT_EQ(record.src_ref, 0x5678) << "the answer names the peer's reference";
}

// A long CR fills the acknowledgement time, the called TSAP-ID and the saved header; the short CC
// after it carries none of the first two. Anything not cleared in between would look like part of
// the CC.
TEST_F(Decoder, NothingOfAnEarlierTpduIsLeftInTheRecord) {
    ASSERT_EQ(decode(hex("10 E0 00 00 00 01 20 85 02 00 09 C2 04 63 61 6C 6C"), class4), Kind::cr);
    EXPECT_EQ(record.ack_time, 9);
    ASSERT_EQ(decode(hex("06 D0 43 21 00 07 20"), class4), Kind::cc_unknown);
    EXPECT_EQ(record.dst_ref, 0x4321);
    EXPECT_EQ(record.src_ref, 7);
    EXPECT_EQ(record.ack_time, 0);
    EXPECT_TRUE(record.called_tsel.empty());
    EXPECT_EQ(record.hdr_len, 7);
    // The CC has seven octets, so the remaining nine of the saved header must be zero, where the
    // longer CR had left some of its own.
    EXPECT_EQ(shown(OctetSpan{record.hdr}.subspan(7)), "00 00 00 00 00 00 00 00 00");
}

// The length octet does not count itself, so a length of 4 needs five octets in the buffer and "04
// F0 08 01" is one short. The expected kind matters as much as the refusal: a DT with bits in the
// low half of its code is malformed, while one with a forbidden parameter is a protocol_error.
TEST_F(Decoder, MalformedTpdusAreProtocolErrors) {
    connections[0x0801] = {.options = class4};
    connections[0x0802] = {.options = multiplexing};
    struct Case {
        const char* what;
        const char* octets;
        std::uint8_t mode;
        Kind kind;
    };
    const Case cases[] = {
        {"LI 121", "79 F0 08 01 80", class4, Kind::malformed},
        {"LI as long as the buffer", "04 F0 08 01", class4, Kind::malformed},
        {"a 2-octet NSDU", "01 F0", class4, Kind::malformed},
        {"a DR whose LI does not cover its fixed part", "03 80 08 01", class4, Kind::malformed},
        {"a DC whose LI does not cover SRC-REF", "04 C0 08 01 00 01", class4, Kind::malformed},
        {"an ED of 17 octets", "04 10 08 01 80 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10", class4,
         Kind::protocol_error},
        {"an ED without its mark", "04 10 08 01 00 41", class4, Kind::protocol_error},
        {"a DT with neither EOT nor data", "04 F0 08 01 00", class4, Kind::protocol_error},
        {"a DT with a low nibble", "04 F1 08 01 80", class4, Kind::malformed},
        {"a DT with a parameter not permitted", "07 F0 08 01 80 C0 01 07", class4, Kind::protocol_error},
        {"a DT with a parameter cut short", "05 F0 08 01 80 C3", class4, Kind::protocol_error},
        {"an AK with a subsequence number of 1 octet", "07 61 08 01 00 8A 01 00", class4, Kind::protocol_error},
        {"an RJ on a class 0 network connection", "04 51 08 02 00", 0, Kind::malformed},
        {"an ER", "04 70 08 01 00", class4, Kind::malformed},
    };
    for (const Case& c : cases) EXPECT_EQ(decode(hex(c.octets), c.mode), c.kind) << c.what;
    // A DR may carry up to 64 octets of user data; 64 zeros pass and 65 do not.
    EXPECT_EQ(decode(hex("06 80 08 02 00 01 00") + Octets(64, 0), multiplexing), Kind::dr);
    EXPECT_EQ(decode(hex("06 80 08 02 00 01 00") + Octets(65, 0), multiplexing), Kind::protocol_error);
}

// The same parameter octets 8A 02 01 02 mean 0x0102 on a normal connection and 0x0201 on one with
// altfmt. The confirmation also has a different code in each, 8C in the first and 8B in the
// second, and 8B is refused where it does not belong.
TEST_F(Decoder, Class4AksReadTheirParametersInTheConnectionsByteOrder) {
    connections[0x0801] = {.options = class4};
    ASSERT_EQ(decode(hex("0E 61 08 01 05 8A 02 01 02 8C 04 00 00 00 00"), class4), Kind::ak);
    EXPECT_EQ(record.ack_time, 0x0102);
    EXPECT_EQ(record.fcc, FlowControlConfirmation::present);
    EXPECT_EQ(decode(hex("06 61 08 01 05 8B 00"), class4), Kind::protocol_error) << "0x8B in the standard numbering";

    // Replaces the entry, so the same reference is now read with the low octet first: 02 01 00 00
    // is the number 0x102 and 04 03 the credit 0x0304.
    connections[0x0801] = {.options = class4 | class_option::extended_formats, .altfmt = true};
    ASSERT_EQ(decode(hex("10 60 08 01 02 01 00 00 04 03 8A 02 01 02 8B 01 00"), class4), Kind::ak);
    EXPECT_EQ(record.ext_nr, 0x102U);
    EXPECT_EQ(record.cdt, 0x0304U);
    EXPECT_EQ(record.ack_time, 0x0201);
    EXPECT_EQ(record.fcc, FlowControlConfirmation::present);
    // The end mark is in the last of the four number octets here, since the octet with the top bit
    // is sent last.
    ASSERT_EQ(decode(hex("07 F0 08 01 02 01 00 80 68"), class4), Kind::dt);
    EXPECT_EQ(record.ext_nr, 0x102U);
    EXPECT_EQ(record.eot, end_of_tsdu);

    connections[0x0802] = {.options = multiplexing};
    ASSERT_EQ(decode(hex("04 61 08 02 05"), multiplexing), Kind::ak);
    EXPECT_EQ(record.fcc, FlowControlConfirmation::not_examined);
}

// An extended number takes four octets, so a DT needs a length of at least 7 and an AK, with two
// octets of credit, 9. With a length of 4 or 7 the decoder would otherwise read user data as part
// of the number or the credit.
TEST_F(Decoder, ExtendedHeadersMustHoldTheirLongerFixedPart) {
    connections[0x0801] = {.options = class4 | class_option::extended_formats};
    ASSERT_EQ(decode(hex("07 F0 08 01 80 00 01 02 68"), class4), Kind::dt);
    EXPECT_EQ(record.ext_nr, 0x102U);
    EXPECT_EQ(decode(hex("04 F0 08 01 80 68"), class4), Kind::protocol_error);
    EXPECT_EQ(decode(hex("07 60 08 01 00 00 00 01 00"), class4), Kind::protocol_error) << "an AK without credit";
}

TEST_F(Decoder, AClass0DtCarriesOnlyItsEotOctet) {
    // A class 0 DT carries no reference at all, so the test enters its connection under 0.
    connections[0] = {};
    ASSERT_EQ(decode(hex("02 F0 80 68 69"), 0), Kind::dt);
    EXPECT_EQ(built(record.udata), "68 69");
    EXPECT_EQ(decode(hex("02 F0 81 68"), 0), Kind::protocol_error);
    EXPECT_EQ(decode(hex("02 F0 00"), 0), Kind::protocol_error);
    EXPECT_EQ(decode(hex("02 10 80 68"), 0), Kind::malformed) << "no ED in class 0";
}

// The returned kinds are thrown away, because many of the changed TPDUs are still valid. A read
// outside the buffer shows only as a crash or through a memory checker.
TEST_F(Decoder, NoPrefixOrOneOctetChangeOfAValidTpduReadsOutsideTheBuffer) {
    connections[0x0801] = {.options = class4 | class_option::extended_formats};
    connections[0x0802] = {.options = class4, .altfmt = true};
    const char* valid[] = {
        "1F E5 00 00 08 01 40 C3 02 08 ED C0 01 09 C4 01 01 C6 01 03 C1 02 61 61 C2 02 62 62 87 02 00 00",
        "10 60 08 01 02 01 00 00 04 03 8A 02 01 02 8B 01 00", "07 F0 08 02 80 00 01 02 68",
        "0A 80 08 01 00 02 80 E0 01 41", "0E 61 08 02 05 8A 02 01 02 8C 04 00 00 00 00"};
    for (const char* text : valid) {
        const Octets tpdu = hex(text);
        for (std::uint8_t mode : {std::uint8_t{0}, multiplexing, class4}) {
            // Goes from the empty prefix up to and including the whole TPDU, so each field is cut
            // off once at every octet.
            for (std::size_t size = 0; size <= tpdu.size(); ++size) (void)decode(OctetSpan{tpdu}.first(size), mode, 5);
            // Puts five values at every position, among them 0, 0x7F and 0xFF, so length octets
            // become too small as well as far too large for what follows.
            for (std::size_t at = 0; at < tpdu.size(); ++at)
                for (int value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
                    Octets changed = tpdu;
                    changed[at] = static_cast<std::uint8_t>(value);
                    (void)decode(changed, mode, 4);
                }
        }
    }
}

}  // namespace
}  // namespace kesta::transport::test
