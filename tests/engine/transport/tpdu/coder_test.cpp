/*
 * Checks the functions that build TPDUs by comparing the octets they produce with hex strings. A
 * test usually puts user data into a BufferChain, lets a builder add its header to that same
 * chain, and reads the result back with built or octets_of. Where a checksum was asked for, the
 * octets then go through verchk, so building and verifying are tested against each other. The last
 * two tests work on compchk alone; it adds to the globals GC0 and GC1, which have to be set before
 * the call.
 */
#include <gtest/gtest.h>

#include <utility>

#include "base/scope.h"
#include "engine/transport/tpdu/checksum.h"
#include "engine/transport/tpdu/tpdu_coder.h"
#include "engine/transport/tpdu/tpdu_codes.h"
#include "platform/streams/allocation_faults.h"
#include "tpdu_fixture.h"

namespace kesta::transport::test {
namespace {

using Coder = TpduTest;

// The two octets differ, so a header that swapped them would show 01 08 instead of the expected 08
// 01.
constexpr std::uint16_t reference = 0x0801;

// The first octet, 08, counts the header octets behind it: F0, the two of the reference, 80 and
// the four of the checksum parameter. The user data 68 69 is not counted in it, but the checksum
// covers it: the eleven octets add up to 1020, which is 4 * 255.
TEST_F(Coder, AChecksummedDtVerifiesHoweverItIsCutIntoFragments) {
    BufferChain chain = chain_of(as_octets("hi"));
    ASSERT_EQ(tbld2dt(chain, reference, end_of_tsdu, 0, true), BufferStatus::done);
    EXPECT_EQ(built(chain), "08 F0 08 01 80 C3 02 DD 08 68 69");
    const Octets dt = octets_of(chain);
    // Sizes 1 to 11 put a buffer boundary at every position of the TPDU, the middle of the
    // checksum parameter included; the last size gives a single buffer.
    for (std::size_t piece = 1; piece <= dt.size(); ++piece) {
        BufferChain cut = chain_of(dt, piece);
        EXPECT_TRUE(verchk(*cut)) << "in pieces of " << piece;
    }
    // One flipped bit changes the plain sum of the octets by a power of two from 1 to 128. That is
    // never a multiple of 255, so the sum modulo 255 cannot stay at zero.
    for (std::size_t bit = 0; bit < dt.size() * 8; ++bit) {
        Octets flipped = dt;
        flipped[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        BufferChain cut = chain_of(flipped, 3);
        EXPECT_FALSE(verchk(*cut)) << "bit " << bit;
    }
}

TEST_F(Coder, DataInSeveralBuffersLeavesInOneTpduThatItsChecksumCovers) {
    // The unary plus turns each lambda into a plain function pointer. Without it the two would
    // have different types and could not stand in one initializer list.
    for (auto build : {+[](BufferChain& chain) { return tbld2dt(chain, reference, end_of_tsdu, 0, true); },
                       +[](BufferChain& chain) { return tblded(chain, reference, 0, {.cd_chksum = true}); }}) {
        BufferChain chain = chain_of(as_octets("hi"));
        BufferChain more = chain_of(as_octets("there"));
        // release gives up ownership, so the second buffer belongs to the first one's chain from
        // here on and is not freed twice.
        chain->next = more.release();
        ASSERT_EQ(build(chain), BufferStatus::done);
        EXPECT_EQ(chain->next, nullptr);
        // The total equals the length of the first buffer, so the data of the second was joined to
        // it and not dropped. The next check looks at the last seven octets, two of "hi" and five
        // of "there".
        EXPECT_EQ(kernel::chain_length(chain), chain->length);
        EXPECT_EQ(as_text(octets_of(chain)).substr(octets_of(chain).size() - 7), "hithere");
        BufferChain received = chain_of(octets_of(chain));
        EXPECT_TRUE(verchk(*received));
    }
}

// Leaving out the checksum takes four octets off the header, so the length octet falls from 08 to
// 04. The number 0x85 goes out as 05, because the top bit of that octet belongs to the end mark,
// which is 0 here.
TEST_F(Coder, WithoutTheChecksumADtHeaderIsFiveOctetsAndAClass0DtThree) {
    BufferChain chain = chain_of(as_octets("hi"));
    ASSERT_EQ(tbld2dt(chain, reference, 0, 0x85, false), BufferStatus::done);
    EXPECT_EQ(built(chain), "04 F0 08 01 05 68 69");
    BufferChain class0 = chain_of(as_octets("hi"));
    ASSERT_EQ(tbld0dt(class0, end_of_tsdu), BufferStatus::done);
    EXPECT_EQ(built(class0), "02 F0 80 68 69");
}

// The number 0x102 with its mark is 80 00 01 02, and the alternative numbering writes the same
// four octets in reverse. In an AK the credit 0x0304 turns round as well, to 04 03. The reference
// stays 08 01 in both.
TEST_F(Coder, ExtendedNumbersCarryTheMarkInTheirTopBitInEitherByteOrder) {
    BufferChain chain;
    ASSERT_EQ(tbld2dt(chain, reference, end_of_tsdu, 0x102, false, Numbering::extended), BufferStatus::done);
    EXPECT_EQ(built(chain), "07 F0 08 01 80 00 01 02");
    BufferChain alternative;
    ASSERT_EQ(tbld2dt(alternative, reference, end_of_tsdu, 0x102, false, Numbering::alternative), BufferStatus::done);
    EXPECT_EQ(built(alternative), "07 F0 08 01 02 01 00 80");
    BufferChain ak;
    ASSERT_EQ(tbldak(ak, reference, 0x0304, 0x102, {}, Numbering::extended), BufferStatus::done);
    EXPECT_EQ(built(ak), "09 60 08 01 00 00 01 02 03 04");
    BufferChain alternative_ak;
    ASSERT_EQ(tbldak(alternative_ak, reference, 0x0304, 0x102, {}, Numbering::alternative), BufferStatus::done);
    EXPECT_EQ(built(alternative_ak), "09 60 08 01 02 01 00 00 04 03");
}

// The size travels as a power of two: 2048 is 2 to the 11th, hence C0 01 0B. The parameters C4 and
// C6, which the class 4 CR of the next test carries, must not appear here.
TEST_F(Coder, AClass0CrCarriesOnlyTheSizeAndTheTsapIds) {
    BufferChain chain;
    const ConnectFields cr{.code = tpdu_code::cr,
                           .src_ref = reference,
                           .opts = 0,
                           .size = 2048,
                           .calling = as_octets("aa"),
                           .called = as_octets("bb")};
    ASSERT_EQ(tbldcrcc(chain, cr), BufferStatus::done);
    EXPECT_EQ(built(chain), "11 E0 00 00 08 01 00 C0 01 0B C1 02 61 61 C2 02 62 62");
}

// The credit 5 sits in the low half of the code octet, giving E5. The checksum is asked for by
// cd_chksum and not by opts, and has to be right over the ready-coded parameters too, although
// they stand behind it.
TEST_F(Coder, AClass4CrHasTheChecksumFirstAndTheReadyCodedParametersLast) {
    BufferChain chain;
    const ConnectFields cr{.code = tpdu_code::cr,
                           .src_ref = reference,
                           .cdt = 5,
                           .opts = class_option::class4 | class_option::expedited,
                           .size = 512,
                           .calling = as_octets("aa"),
                           .called = as_octets("bb")};
    const Octets priority = hex("87 02 00 00");
    ASSERT_EQ(tbldcrcc(chain, cr, {.cd_chksum = true, .tcdtrsp = priority}), BufferStatus::done);
    EXPECT_EQ(built(chain),
              "1F E5 00 00 08 01 40 C3 02 08 ED C0 01 09 C4 01 01 C6 01 03 C1 02 61 61 C2 02 62 62 87 02 00 00");
    EXPECT_TRUE(verchk(*chain));
}

// The class octet decides what else is sent. Only the CR for class 4 carries C4, and only the one
// with alternatives carries C7. The class 2 CC without flow control drops its credit of 5 and
// starts with D0, while the class 3 CC keeps its 3 as D3.
TEST_F(Coder, ConnectTpdusFollowTheClassAndOptionOctet) {
    struct Case {
        const char* what;
        ConnectFields fields;
        const char* expected;
    };
    const Case cases[] = {
        {"alternatives 0 then 3, class 4 sent as 0x40",
         {.code = tpdu_code::cr,
          .cdt = 1,
          .opts = class_option::class4_or_3 | class_option::class0_alternative | class_option::checksum |
                  class_option::extended_formats,
          .size = 8192},
         "13 E1 00 00 00 00 42 C0 01 0D C4 01 01 C6 01 00 C7 02 00 30"},
        {"class 2 without flow control: no credit in the CC",
         {.code = tpdu_code::cc,
          .dst_ref = 1,
          .src_ref = 2,
          .cdt = 5,
          .opts = class_option::class2 | class_option::no_explicit_flow_control,
          .size = 3000},
         "0C D0 00 01 00 02 21 C0 01 0B C6 01 00"},
        {"empty TSAP-IDs are left out",
         {.code = tpdu_code::cc,
          .dst_ref = 1,
          .src_ref = 2,
          .cdt = 3,
          .opts = class_option::class3,
          .size = 128,
          .calling = {},
          .called = as_octets("b")},
         "0F D3 00 01 00 02 30 C0 01 07 C6 01 00 C2 01 62"},
    };
    for (const Case& c : cases) {
        BufferChain chain;
        ASSERT_EQ(tbldcrcc(chain, c.fields), BufferStatus::done);
        EXPECT_EQ(built(chain), c.expected) << c.what;
    }
    // The code is the exponent of the largest power of two that does not exceed the size: 3000
    // lies between 2048 and 4096 and gives 11, while 4096 itself gives 12.
    EXPECT_EQ(size_code(3000), 11);
    EXPECT_EQ(size_code(8192), 13);
    EXPECT_EQ(size_code(4096), 12);
    EXPECT_EQ(size_code(128), 7);
}

TEST_F(Coder, EveryOtherTpduHasItsFixedPartThenChecksumThenReadyCodedParameters) {
    const Octets extra = hex("E0 01 41");
    struct Case {
        const char* what;
        BufferStatus (*build)(BufferChain&, const HeaderAdditions&);
        const char* expected;
        // Counts the octets between the length octet and the first parameter, so the checksum is
        // looked for at 1 + fixed. For the DR these are 80 00 01 00 02 80, six octets.
        std::size_t fixed = 4;
    };
    const Case cases[] = {
        {"DR", [](BufferChain& c, const HeaderAdditions& a) { return tblddr(c, 1, 2, 0x80, a); },
         "09 80 00 01 00 02 80 E0 01 41", 6},
        {"DC", [](BufferChain& c, const HeaderAdditions& a) { return tblddc(c, 1, 2, a); },
         "08 C0 00 01 00 02 E0 01 41", 5},
        {"EA", [](BufferChain& c, const HeaderAdditions& a) { return tbldea(c, 1, 0x81, a); },
         "07 20 00 01 01 E0 01 41"},
        {"ED", [](BufferChain& c, const HeaderAdditions& a) { return tblded(c, 1, 5, a); }, "07 10 00 01 85 E0 01 41"},
        {"AK", [](BufferChain& c, const HeaderAdditions& a) { return tbldak(c, 1, 7, 9, a); },
         "07 67 00 01 09 E0 01 41"},
        {"ER", [](BufferChain& c, const HeaderAdditions& a) { return tblder(c, 1, 2, hex("03 E0"), a); },
         "0B 70 00 01 02 C1 02 03 E0 E0 01 41"},
        {"ER without the rejected header",
         [](BufferChain& c, const HeaderAdditions& a) { return tblder(c, 1, 2, {}, a); }, "07 70 00 01 02 E0 01 41"},
    };
    for (const Case& c : cases) {
        BufferChain plain;
        ASSERT_EQ(c.build(plain, {.tcdtrsp = extra}), BufferStatus::done);
        EXPECT_EQ(built(plain), c.expected) << c.what;
        BufferChain checked = chain_of(as_octets("data"));
        ASSERT_EQ(c.build(checked, {.cd_chksum = true, .tcdtrsp = extra}), BufferStatus::done);
        const Octets octets = octets_of(checked);
        // The expected string has no checksum, so the length octet must be greater by the four
        // octets of C3 02 and its two check octets. The user data "data" must not add to it.
        EXPECT_EQ(octets[0], hex(c.expected)[0] + 4) << c.what;
        EXPECT_EQ(shown(OctetSpan{octets}.subspan(1 + c.fixed, 2)), "C3 02") << c.what;
        // An AK's checksum covers its header alone; the others cover the data as well.
        const bool header_alone = std::string_view{c.what} == "AK";
        BufferChain copy = chain_of(octets);
        EXPECT_TRUE(verchk(*copy, header_alone ? octets[0] + 1 : -1)) << c.what;
    }
    BufferChain rj;
    // The number 0x84 is sent as 04, without its top bit, and the credit 3 goes into the low half
    // of 53.
    ASSERT_EQ(tbldrj(rj, 1, 3, 0x84), BufferStatus::done);
    EXPECT_EQ(built(rj), "04 53 00 01 04");
}

// Asking for the free room behind the data leaves the builder to allocate a block for its header,
// which is made to fail. The second builder runs on the same chain, so a first one that had
// changed it would show in the final octets.
TEST_F(Coder, ABuilderWithoutRoomForItsHeaderLeavesTheChainAsItWas) {
    entity.reserve_access = 1;
    BufferChain chain = kernel::test::buffer_of(as_octets("hi"), kernel::Placement::room_behind);
    // The chain has to exist before this, since making it may need a message block itself.
    streams::fail_allocations(streams::Allocator::message_blocks);
    EXPECT_EQ(tbld2dt(chain, reference, end_of_tsdu, 0, true), BufferStatus::shortage);
    EXPECT_EQ(tblddr(chain, 1, 2, 0), BufferStatus::shortage);
    EXPECT_EQ(built(chain), "68 69");
    // The checks above are EXPECT and not ASSERT, so a failing one does not return early and skip
    // this call, which would leave allocation failing for later tests.
    streams::stop_failing_allocations(streams::Allocator::message_blocks);
}

// With 3 and 4 to start from, octet 1 makes the sums 4 and 8, and octet 2 makes them 6 and 14. An
// empty span must not reset them, because a TPDU is summed piece by piece.
TEST_F(Coder, NoOctetsLeaveTheSumsAsTheyWere) {
    GC0 = 3;
    GC1 = 4;
    compchk({});
    EXPECT_EQ(GC0, 3U);
    EXPECT_EQ(GC1, 4U);
    compchk(hex("01 02"));
    EXPECT_EQ(GC0, 6U);
    EXPECT_EQ(GC1, 4U + 4 + 6);
}

/// The sums as ISO 8073 annex B defines them, one octet at a time.
std::pair<std::uint64_t, std::uint64_t> sums_by_octets(OctetSpan octets, std::uint64_t c0, std::uint64_t c1) {
    // Every octet enters c1 once for itself and once for each octet after it, which makes c1
    // depend on the order. Neither sum is reduced modulo 255 here, so compchk must return the full
    // values too.
    for (std::uint8_t octet : octets) {
        c0 += octet;
        c1 += c0;
    }
    return {c0, c1};
}

TEST_F(Coder, TheSumsAreThoseOfOneOctetAtATimeWhateverTheLengthAndAlignment) {
    Octets varied(9000);
    // The term at / 251 shifts the pattern slowly; at * 37 alone would repeat every 256 octets and
    // could hide blocks summed in the wrong order.
    for (std::size_t at = 0; at < varied.size(); ++at) varied[at] = static_cast<std::uint8_t>(at * 37 + at / 251);
    // Octets of 0xFF give the largest sums. Over 8192 of them the second sum passes 8 * 10^9, more
    // than 32 bits hold.
    Octets all_ones(9000, 0xFF);
    // Lengths around the blocks of 64 octets, a TPDU of 8192 octets, and starts off any word boundary.
    constexpr std::size_t lengths[]{1, 7, 8, 9, 63, 64, 65, 127, 128, 200, 1019, 8192, 8999};
    constexpr std::size_t starts[]{0, 1, 3, 7};
    for (const Octets* data : {&varied, &all_ones}) {
        for (std::size_t length : lengths) {
            for (std::size_t start : starts) {
                // Only length 8999 with starts 3 and 7 is skipped; from start 1 it ends exactly at
                // octet 9000.
                if (start + length > data->size()) continue;
                const OctetSpan octets = OctetSpan{*data}.subspan(start, length);
                // Starting values other than zero show whether the earlier first sum is carried
                // into the second for every octet: over 64 octets, 254 alone adds 64 * 254 to GC1.
                GC0 = 254;
                GC1 = 200;
                compchk(octets);
                const auto [c0, c1] = sums_by_octets(octets, 254, 200);
                EXPECT_EQ(GC0, c0) << length << " octets from " << start;
                EXPECT_EQ(GC1, c1) << length << " octets from " << start;
            }
        }
    }
}

}  // namespace
}  // namespace kesta::transport::test
