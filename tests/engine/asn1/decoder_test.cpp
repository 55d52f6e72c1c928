/*
 * Drives `asndec` with the sample module and with a table of single-type rows, and compares
 * values, remaining input, error codes and trace lines. Each fixture keeps its own matrix, output
 * places and input chain; its `decode` cuts the octets into fragments, builds the ribbon of output
 * pointers and runs one root row. Tests change matrix rows or the global `entity` before decoding
 * to add exits, other decoding modes or refusals. A small third syntax covers output into a record
 * instead of through a ribbon.
 */
#include "engine/asn1/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "asn1_fixture.h"
#include "engine/kernel/buffer_chain.h"
#include "sample_syntax.h"
#include "support/octets.h"

namespace kesta::asn1 {
namespace {

using kernel::BufferChain;
using kesta::test::hex;
using kesta::test::shown;
using test::octets_of;
using enum AsnError;
using namespace test::sample_rows;
using test::sample_syntax;
using test::SampleValues;

// The Sample { number 5, flag TRUE, choice code 300, options { a 1 }, extra 02 01 07, tail AA BB }, with an unknown
// component [9] between the choice and the options, in definite and in indefinite form.
const Octets definite_sample =
    hex("65 1B 80 01 05 81 01 01 84 02 01 2C 89 01 00 A5 03 80 01 01 A6 03 02 01 07 04 02 AA BB");
// The SEQUENCE, the SET, the explicit tag and the tail are of indefinite length here, and the tail
// comes in two segments, AA and BB. The last four zero octets are two end marks, the tail's and
// then the SEQUENCE's. The whole takes 41 octets against 29 in definite form.
const Octets indefinite_sample =
    hex("65 80 80 01 05 81 01 01 84 02 01 2C 89 01 00 A5 80 80 01 01 00 00 A6 80 02 01 07 00 00"
        " 24 80 04 01 AA 04 01 BB 00 00 00 00");

class Decoder : public test::Asn1Test {
protected:
    // A negative limit stands for the size of the input. A larger one makes the real end of the
    // chain the only bound. The values are not reset here, so a test that decodes repeatedly
    // clears `values_` itself.
    AsnError decode(std::uint32_t root, OctetSpan octets, std::size_t piece = 64, std::int64_t limit = -1) {
        input_ = test::fragmented(octets, piece);
        auto ribbon = values_.ribbon();
        auto result = asndec(matrix_, root, {.pointers = ribbon}, input_,
                             limit < 0 ? static_cast<std::int64_t>(octets.size()) : limit);
        return result;
    }

    // A copy for each test, so rows may be changed without affecting other tests.
    std::array<DsmRow, sample_end + 1> matrix_ = decoding_matrix(sample_syntax);
    SampleValues values_;
    BufferChain input_;
};

TEST_F(Decoder, DecodesAlikeInBothFormsHoweverFragmented) {
    for (const Octets& form : {definite_sample, indefinite_sample}) {
        for (std::size_t piece = 1; piece <= form.size(); ++piece) {
            values_ = {};
            // The two octets behind the value lie within the limit, so the decoder must stop by
            // the value's own length or end marks and not by running out of input.
            ASSERT_EQ(decode(sample, form + hex("DE AD"), piece), none) << piece;
            SCOPED_TRACE(piece);
            EXPECT_EQ(values_.number, 5);
            EXPECT_EQ(values_.flag_present, 1);
            EXPECT_EQ(values_.flag, 1);
            // The DEFAULT {version-1} in place of the absent version.
            EXPECT_EQ(values_.version_count, 1u);
            // One bit is in use: 7 of the 8 bits in the single octet are unused, and bit 0 of a
            // BIT STRING is the highest one, hence 80 hex.
            EXPECT_EQ(values_.version_unused, 7);
            EXPECT_EQ(values_.version[0], 0x80);
            EXPECT_EQ(values_.choice, 2);
            EXPECT_EQ(values_.code, 300);
            EXPECT_EQ(values_.a, 1);
            EXPECT_EQ(values_.b_present, 0);
            EXPECT_EQ(values_.extra_present, 1);
            EXPECT_EQ(shown(octets_of(values_.extra)), shown(hex("02 01 07")));
            EXPECT_EQ(values_.tail_present, 1);
            EXPECT_EQ(shown(octets_of(values_.tail)), shown(hex("AA BB")));
            // What followed the value stays in the chain.
            EXPECT_EQ(shown(octets_of(input_)), shown(hex("DE AD")));
        }
    }
}

TEST_F(Decoder, AbsentOptionalComponentsGetTheirIndicatorsOrDefaults) {
    // Besides the required number and options there is only the choice, here its first alternative
    // with an empty name. The contents take 3 + 2 + 5 = 10 octets, so nothing is left in the chain
    // afterwards.
    ASSERT_EQ(decode(sample, hex("65 0A 80 01 05 83 00 A5 03 80 01 01")), none);
    EXPECT_EQ(values_.flag_present, 0);
    EXPECT_EQ(values_.version_count, 1u);
    EXPECT_EQ(values_.choice, 1);
    EXPECT_EQ(values_.name_count, 0u);
    EXPECT_EQ(values_.extra_present, 0);
    EXPECT_EQ(values_.tail_present, 0);
    EXPECT_FALSE(input_);
}

TEST_F(Decoder, RefusesWhatTheSyntaxDoesNotAllow) {
    // In the case expecting `asneWGLSUBLENG` the SEQUENCE declares 8 octets. The number and the
    // code use 6 of them and the SET's header the other 2, so the SET's 3 octets of contents reach
    // beyond the SEQUENCE.
    const std::pair<const char*, AsnError> cases[] = {
        {"65 03 81 01 01", asneMISCOMPON},                                  // number missing
        {"65 07 80 01 05 84 00 A5 00", asneWGINT_LENG},                     // empty INTEGER
        {"65 0B 80 01 05 84 01 01 A5 03 81 01 01", asneMISCOMPON},          // a missing in the SET
        {"65 0E 80 01 05 84 01 01 A5 06 80 01 01 80 01 02", asneWGCOMPON},  // a twice
        {"65 0E 80 01 05 84 01 01 A5 06 80 01 01 82 01 02", asneWGCOMPON},  // unknown SET member
        {"65 08 80 01 05 84 01 01 A5 03 80 01 01", asneWGLSUBLENG},
        {"65 06 80 01 05 84 01 01", asneMISCOMPON},  // options missing
        {"66 00", asneWGHEAD},
    };
    for (auto [octets, error] : cases) {
        values_ = {};
        EXPECT_EQ(decode(sample, hex(octets)), error) << octets;
    }
}

TEST_F(Decoder, TruncatedInputFailsAtItsRealEnd) {
    for (const Octets& form : {definite_sample, indefinite_sample}) {
        for (std::size_t size = 0; size < form.size(); ++size) {
            values_ = {};
            Octets cut{form.begin(), form.begin() + static_cast<std::ptrdiff_t>(size)};
            // The huge limit leaves the end of the chain as the only thing that can stop the
            // decoder. Size 0 is included, so an empty chain has to give the same error as a value
            // cut in the middle.
            EXPECT_EQ(decode(sample, cut, 3, 0x7FFFFFFF), asneOVRBOUND) << size;
        }
    }
}

TEST_F(Decoder, TracesConstructedValuesDefaultsAndSkippedOnes) {
    // The DEFAULT of the absent version is read from its stored encoding ("$"), announced as the permissive
    // SEQUENCE's; the unknown [9] is noted and stepped over; the ANY inside the definite explicit tag is cut whole.
    const std::vector<std::string> shared{
        " 1: 2 80[C0]-  1(1)- =INTEGER=  5",       " 1: 5 81[C1]-  1(1)- =BOOLEAN=  1",
        " 1: 8 84[C4]-  2(2)- =INTEGER=  12c",     " 1:12 /..",
        " 1$ 0 82[C2]-  2(2)- =BITSTRING=  780",   " 1:12 /..",
        " 1:12 89[C9]-  =UNKNOWN= ... SKIPPED >>",
    };
    // The start line, the SEQUENCE's own line, the lines both forms share, then those of each form.
    auto lines = [&](const std::string& head, const std::vector<std::string>& rest) {
        // The order matters because the whole vector is compared with what the trace delivered.
        std::vector<std::string> all{"--:-- start", head};
        all.insert(all.end(), shared.begin(), shared.end());
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // A line opens with the nesting level and the decimal position of the identifier, while
    // lengths and integers are shown in hex: at level 1, position 8, the code 300 appears as 12c.
    // The end line gives the octets consumed, 29 here and 41 for the indefinite form.
    const std::vector<std::string> definite =
        lines(" 0: 0 65[A5]+ 1b(27)- =SEQUENCE (permissive)=",
              {" 1:13  1(1)- >>...a5[C5]+  3(3)- =SET=", " 2:17 80[C0]-  1(1)- =INTEGER=  1",
               " 1:20 a6[C6]+  3(3)- =EXPLICIT TAG=", " 2:22  2[U2]- =ANY  >>... << 2 1 7",
               " 1:25  4[U4]-  2(2)- =OCTETSTRING= aabb", "--:29 end ; no error"});
    const std::vector<std::string> indefinite =
        lines(" 0: 0 65[A5]+ 80(U)  =SEQUENCE (permissive)=",
              {" 1:13  1(1)- >>...a5[C5]+ 80(U)  =SET=", " 2:17 80[C0]-  1(1)- =INTEGER=  1",
               " 2:20  0[EOC]  0(0)-a6[C6]+ 80(U)  =EXPLICIT TAG=", " 2:24  2[U2]- =ANY  1(1)- >>... << 2 1 7",
               " 2:27  0[EOC]  0(0)-24[U4]+ 80(U)  =OCTETSTRING=", " 2:31  4[U4]-  1(1)- =OCTETSTRING= aa",
               " 2:34  4[U4]-  1(1)- =OCTETSTRING= bb", " 2:37  0[EOC]  0(0)- 0[EOC]  0(0)-", "--:41 end ; no error"});
    test::entity.trace(true);
    for (const auto& [form, expected] :
         {std::pair{definite_sample, definite}, std::pair{indefinite_sample, indefinite}}) {
        test::entity.lines.clear();
        values_ = {};
        ASSERT_EQ(decode(sample, form, 5), none);
        EXPECT_EQ(test::entity.lines, expected);
    }
}

TEST_F(Decoder, ATraceSwitchedDuringADecodingTakesEffectAtOnce) {
    // The exit after the first component switches the trace: on, the rest of the decoding is shown; off, nothing more.
    matrix_[number].dsmexit = 10;
    for (bool traced : {false, true}) {
        SCOPED_TRACE(traced);
        test::entity.trace(traced);
        test::entity.lines.clear();
        test::entity.exit = [&](std::uint32_t, void*, std::uint32_t) {
            test::entity.trace(!traced);
            return 0;
        };
        values_ = {};
        ASSERT_EQ(decode(sample, definite_sample), none);
        // Traced at first, the decoding shows its start line but not its end line. Untraced at
        // first, it must still finish with the end line.
        if (traced) {
            EXPECT_EQ(test::entity.lines.front(), "--:-- start");
            EXPECT_NE(test::entity.lines.back(), "--:29 end ; no error");
        } else {
            ASSERT_FALSE(test::entity.lines.empty());
            EXPECT_EQ(test::entity.lines.back(), "--:29 end ; no error");
        }
    }
}

TEST_F(Decoder, ExitsSeeTheValueAndMayRefuseIt) {
    matrix_[code].dsmexit = 10;
    std::vector<std::pair<std::uint32_t, std::int32_t>> seen;
    test::entity.exit = [&](std::uint32_t exit, void* place, std::uint32_t row) {
        std::int32_t value;
        std::memcpy(&value, place, sizeof value);
        seen.emplace_back(exit, value);
        // A nonzero answer refuses the value. The whole decoding then fails with `asneEXIT`, and
        // no further exit is called.
        return row == code && value == 300 ? 1 : 0;
    };
    EXPECT_EQ(decode(sample, definite_sample), asneEXIT);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::pair<std::uint32_t, std::int32_t>{10, 300}));

    // An exit may look at the input that follows the value without reading it.
    matrix_[code].dsmexit = 0;
    matrix_[number].dsmexit = 10;
    std::optional<std::uint8_t> next;
    std::int64_t position = -1;
    test::entity.exit = [&](std::uint32_t, void*, std::uint32_t) {
        // When the exit runs, 65 1B 80 01 05 has been consumed. The position is therefore 5, and
        // the next octet is the 81 that opens the flag.
        next = decoder_peek(0);
        position = decoder_position();
        return 0;
    };
    EXPECT_EQ(decode(sample, definite_sample, 2), none);
    EXPECT_EQ(next, 0x81);
    EXPECT_EQ(position, 5);
    // Once no decoding is running there is no input to look at, so peeking yields nothing instead
    // of an octet of the finished input.
    EXPECT_EQ(decoder_peek(0), std::nullopt);
    matrix_[number].dsmexit = 0;
    test::entity.exit = [&](std::uint32_t exit, void* place, std::uint32_t) {
        std::int32_t value;
        std::memcpy(&value, place, sizeof value);
        seen.emplace_back(exit, value);
        return 0;
    };

    // An exit on a CHOICE sees the alternative number, already set.
    matrix_[choice].dsmexit = 1;
    // The first part of the test left an entry behind, which would spoil the comparison below.
    seen.clear();
    values_ = {};
    EXPECT_EQ(decode(sample, definite_sample), none);
    EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{1, 2}}));
}

TEST_F(Decoder, AChoiceKeptAsAnyDeliversTheAlternativesWholeEncoding) {
    BufferChain kept;
    auto ribbon = values_.ribbon();
    // The seventh pointer is the choice's place. While the choice is kept as ANY this place
    // receives a chain instead of the alternative number, so it must point to a `BufferChain`.
    ribbon[6] = &kept;
    DecodingModePatch patch{matrix_, choice, DecodingMode::keep_as_any};
    input_ = test::fragmented(definite_sample, 5);
    ASSERT_EQ(asndec(matrix_, sample, {.pointers = ribbon}, input_, 64), none);
    EXPECT_EQ(shown(octets_of(kept)), shown(hex("84 02 01 2C")));
    // The starting value is still there: the alternative's own row delivered nothing, while
    // decoding went on normally with the options.
    EXPECT_EQ(values_.code, -1);
    EXPECT_EQ(values_.a, 1);
}

// Values one at a time, each row a root of its own.
enum ValueRow : std::uint32_t {
    // Numbering starts at 1 because element 0 of the syntax is the header row. The numbers also
    // index the matrix, so the enumerators and the rows of `value_syntax` must stay in the same
    // order.
    integer = 1,
    boolean,
    null,
    octets,     // OCTET STRING (SIZE (0..16))
    bits,       // BIT STRING (SIZE (0..7)) into an array
    bit_chain,  // BIT STRING into a chain
    real,
    record,  // SEQUENCE { INTEGER }
    record_member,
    high_tag,  // [16385] INTEGER
    numbers,   // SEQUENCE OF INTEGER, into a chain
    numbers_element,
    holder,  // [7] EXPLICIT ANY
    holder_any,
    wrapper,  // [8] EXPLICIT SEQUENCE { INTEGER }
    wrapped,
    value_end,
};

// A bound is one more than the largest count accepted: 17 for the OCTET STRING lets 16 octets
// through and refuses 17. The rows `record` and `wrapped` share `record_member` as their first
// component.
constexpr std::array<SyntaxRow, value_end + 1> value_syntax{{
    header_row(OutputForm::pointers, StackFormat::counted),
    {.row = integer, .kind = DecodingKind::integer, .tag = universal(2)},
    {.row = boolean, .kind = DecodingKind::boolean, .tag = universal(1)},
    {.row = null, .kind = DecodingKind::null, .tag = universal(5)},
    {.row = octets, .kind = DecodingKind::octet_string_array, .tag = universal(4), .bound = 17},
    {.row = bits, .kind = DecodingKind::bit_string_array, .tag = universal(3), .bound = 8},
    {.row = bit_chain, .kind = DecodingKind::bit_string_chain, .tag = universal(3)},
    {.row = real, .kind = DecodingKind::real, .tag = universal(9)},
    {.row = record, .kind = DecodingKind::sequence, .tag = universal(16), .first = record_member},
    {.row = record_member, .kind = DecodingKind::integer, .tag = universal(2)},
    {.row = high_tag, .kind = DecodingKind::integer, .tag = context(16385)},
    {.row = numbers, .kind = DecodingKind::sequence_of_linked, .tag = universal(16), .first = numbers_element},
    {.row = numbers_element, .kind = DecodingKind::integer, .tag = universal(2)},
    {.row = holder, .kind = DecodingKind::explicit_tag, .tag = context(7), .first = holder_any},
    {.row = holder_any, .kind = DecodingKind::any},
    {.row = wrapper, .kind = DecodingKind::explicit_tag, .tag = context(8), .first = wrapped},
    {.row = wrapped, .kind = DecodingKind::sequence, .tag = universal(16), .first = record_member},
    end_row(value_end),
}};
static_assert(well_formed(value_syntax));
// Tag 16385 is 1 * 16384 + 0 * 128 + 1, which takes three octets of seven bits each, 81 80 01,
// behind the leading 9F.
static_assert(decoding_matrix(value_syntax)[high_tag].dsmidlen == 4);

/// One place of each type, shared by every row; the array kinds take three.
struct Value {
    std::int32_t integer = 0;
    std::uint32_t count = 0;
    std::uint8_t unused = 0;
    std::array<std::uint8_t, 16> octets{};
    // Starts at a value that none of the cases decodes to, so that a decoded zero can be told from
    // a place left untouched.
    double real = -1;
    BufferChain chain;
};

class ValueDecoder : public test::Asn1Test {
protected:
    // Resets the outputs on each call, so one test can decode many values in a row. The root
    // decides what the ribbon points to, because the decoder writes through untyped pointers and a
    // place of the wrong type would be overwritten blindly.
    AsnError decode(std::uint32_t root, OctetSpan input, std::int64_t limit = -1, std::size_t piece = 64) {
        value_ = Value{};
        chain_ = test::fragmented(input, piece);
        void* place = &value_.integer;
        if (root == real) place = &value_.real;
        if (root == bit_chain || root == numbers || root == holder || root == wrapper) place = &value_.chain;
        // A row with a single place finds it in the first pointer. The array kinds need their own
        // order: count and octets for the OCTET STRING, count, unused bits and octets for the BIT
        // STRING.
        std::array<void*, 3> ribbon{place, &value_.unused, value_.octets.data()};
        if (root == octets) ribbon = {&value_.count, value_.octets.data(), nullptr};
        if (root == bits) ribbon = {&value_.count, &value_.unused, value_.octets.data()};
        return asndec(matrix_, root, {.pointers = ribbon}, chain_,
                      limit < 0 ? static_cast<std::int64_t>(input.size()) : limit);
    }

    std::array<DsmRow, value_end + 1> matrix_ = decoding_matrix(value_syntax);
    Value value_;
    BufferChain chain_;
};

TEST_F(ValueDecoder, ReadsIdentifiersLengthsAndPrimitiveValues) {
    // 128 needs the leading 00, since 80 alone would be negative. In the same way FF 7F is the
    // shortest form of -129.
    EXPECT_EQ(decode(integer, hex("02 02 00 80")), none);
    EXPECT_EQ(value_.integer, 128);
    EXPECT_EQ(decode(integer, hex("02 02 FF 7F")), none);
    EXPECT_EQ(value_.integer, -129);
    // 85 announces five length octets, of which four are zero, so the length is 1.
    EXPECT_EQ(decode(integer, hex("02 85 00 00 00 00 01 07")), none);  // leading zero length octets
    EXPECT_EQ(value_.integer, 7);
    EXPECT_EQ(decode(high_tag, hex("9F 81 80 01 01 2A")), none);
    EXPECT_EQ(value_.integer, 42);
    EXPECT_EQ(decode(boolean, hex("01 01 FF")), none);
    EXPECT_EQ(value_.integer & 0xFF, 0xFF);
    EXPECT_EQ(decode(null, hex("05 00")), none);
    EXPECT_EQ(decode(octets, hex("24 80 04 02 01 02 04 01 03 00 00")), none);
    EXPECT_EQ(value_.count, 3u);
    EXPECT_EQ(shown({value_.octets.data(), 3}), shown(hex("01 02 03")));
    EXPECT_EQ(decode(octets, Octets{0x04, 16} + Octets(16, 0x33)), none);
    // Each segment opens with its own count of unused bits, 0 and then 4. These octets are not
    // part of the value and must not show up in the joined chain.
    EXPECT_EQ(decode(bit_chain, hex("23 80 03 02 00 F0 03 02 04 A0 00 00")), none);
    EXPECT_EQ(shown(octets_of(value_.chain)), shown(hex("F0 A0")));
    // A chain has no separate place for the unused bits, so the count of the last segment is found
    // in the buffer itself.
    EXPECT_EQ(value_.chain->pri1, 4);
}

TEST_F(ValueDecoder, DecodesReals) {
    // The value is sign * mantissa * base^exponent. 80 FC 10 has exponent -4 and mantissa 16,
    // giving 1. C0 FD 14 is negative with exponent -3 and mantissa 20, giving -2.5. In 81 FB CE 01
    // the exponent takes two octets, -1074, which is the smallest positive double.
    const std::pair<const char*, double> cases[] = {
        {"09 00", 0.0},
        {"09 03 80 00 01", 1.0},
        {"09 03 80 FC 10", 1.0},
        {"09 09 80 C8 19 99 99 99 99 99 9A", 0.1},
        {"09 03 C0 FD 14", -2.5},
        {"09 0A 81 03 B0 17 E4 3C 88 00 75 9C", 1e300},
        {"09 04 90 FF 00 01", 0.125},  // base 8, leading zero mantissa octet
        {"09 01 40", std::numeric_limits<double>::infinity()},
        {"09 01 41", -std::numeric_limits<double>::infinity()},
        {"09 04 81 FB CE 01", std::numeric_limits<double>::denorm_min()},
    };
    for (auto [octets, expected] : cases) {
        ASSERT_EQ(decode(real, hex(octets)), none) << octets;
        // Compared exactly, without a tolerance: the conversion must hit the very double.
        EXPECT_EQ(value_.real, expected) << octets;
    }
    // NaN differs from itself, so this case cannot stand in the table above.
    EXPECT_EQ(decode(real, hex("09 01 42")), none);
    EXPECT_TRUE(std::isnan(value_.real));
    // Minus zero equals 0.0, so its sign has to be looked at separately.
    EXPECT_EQ(decode(real, hex("09 01 43")), none);
    EXPECT_TRUE(std::signbit(value_.real) && value_.real == 0);
}

TEST_F(ValueDecoder, RefusesMalformedValues) {
    // Some of these are close to valid ones. 02 02 00 7F is 127 with a needless leading octet. 30
    // 03 02 02 05 06 holds an INTEGER of 4 octets in a SEQUENCE of 3. The mantissa 01 FF FF FF FF
    // FF FF FF has 57 significant bits, more than the 53 a double keeps.
    const std::pair<const char*, AsnError> cases[] = {
        {"02 02 00 7F", asneWGINT_LENG},
        {"02 02 FF 80", asneWGINT_LENG},
        {"02 05 01 02 03 04 05", asneWGINT_LENG},
        {"04 80", asneWGUNDEF_L},
        {"30 84 80 00 00 00", asneOVRLENGTH},
        {"30 85 01 00 00 00 00", asneOVRLENGTH},
        {"01 02 00 00", asneWGBOOL_LENG},
        {"05 01 00", asneWGNULL_LENG},
        {"23 80 03 02 04 F0 03 01 00 00 00", asneINTERM_BSTR_PADD},
        {"03 00", asneWGBSTR_LENG},
        {"03 02 08 FF", asneWGPADD},  // (as a chain, below)
        {"24 80 02 01 05 00 00", asneWGSSUBSTRING},
        {"9F 81 80 80 01 01 2A", asneWGHEAD},
        {"30 03 02 02 05 06", asneWGLSUBLENG},
        {"30 06 02 01 05 02 01 06", asneWGCOMPON},
        {"30 80 02 01 05 02 01 06 00 00", asneWGEOC},
        {"30 80 02 01 05", asneMISEOC},
        {"30 05 02 01 05 00 00", asneWGEOC},
        {"A7 00", asneMISCOMPON},
        {"A7 80 02 01 05 02 01 06 00 00", asneWGCOMPON},
        {"09 02 01 31", asneDECREAL_NOT_IMP},
        {"09 02 40 00", asneWGREAL_LENG},
        {"09 02 82 01", asneWGREAL_LENG},
        {"09 0A 80 00 01 FF FF FF FF FF FF FF", asnePRECISION_LOSS},
        {"09 04 81 7F FF 10", asneOVERREAL},
        {"09 08 83 05 01 02 03 04 05 01", asneWGINT_LENG},
        {"09 17 80 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", asneMANTISSA_LENG},
    };
    // Paired with the cases by position, so a case added or moved above needs the same change
    // here. The assertion below catches a difference in number, but not one in order.
    const std::uint32_t roots[] = {integer, integer,   integer, octets,   record, record, boolean, null,   bits,
                                   bits,    bit_chain, octets,  high_tag, record, record, record,  record, record,
                                   holder,  holder,    real,    real,     real,   real,   real,    real,   real};
    static_assert(std::size(roots) == std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(decode(roots[i], hex(cases[i].first)), cases[i].second) << cases[i].first;
}

TEST_F(ValueDecoder, ArrayStringsStopAtTheirBound) {
    // One octet more than the longest string accepted, which fills the 16 octets of the place
    // exactly.
    EXPECT_EQ(decode(octets, Octets{0x04, 17} + Octets(17, 0x33)), asneMAX_IMPL);
    EXPECT_EQ(decode(bits, hex("03 09 00 01 02 03 04 05 06 07 08")), asneMAX_IMPL);
}

TEST_F(ValueDecoder, LimitsAndTheRealEndBoundEveryRead) {
    // The SEQUENCE claims 3 octets behind its header and so ends at 5, beyond the limit of 4. This
    // is reported as a wrong length, although the octets are there.
    EXPECT_EQ(decode(record, hex("30 03 02 01 05"), 4), asneWGLSUBLENG);
    // The limit falls between identifier and length, so here it is the reading itself that goes
    // out of bounds.
    EXPECT_EQ(decode(record, hex("30 03 02 01 05"), 1), asneOVRBOUND);
    // The limit permits the claimed 127 octets, but the chain holds 3 of them.
    EXPECT_EQ(decode(record, hex("30 7F 02 01 05"), 0x7FFFFFFF), asneOVRBOUND);
    // Inside the indefinite tag the ANY claims 7F000000 hex octets, which fits the limit and must
    // still be checked against the real end.
    EXPECT_EQ(decode(holder, hex("A7 80 04 84 7F 00 00 00 00 00"), 0x7FFFFFFF), asneOVRBOUND);
    // Segments nested at the peer's choice end at a fixed depth.
    Octets nested;
    // Without a fixed depth, input like this would decide how deep the decoder nests. The error
    // must therefore be the limit of the implementation and not the missing end.
    for (int i = 0; i < 5000; ++i) append(nested, hex("24 80"));
    EXPECT_EQ(decode(octets, nested, 0x7FFFFFFF, 7), asneMAX_IMPL);
    // 32 levels of constructed encodings, the string's own included, are taken; one more is not.
    for (int levels : {32, 33}) {
        Octets string;
        for (int i = 0; i < levels; ++i) append(string, hex("24 80"));
        append(string, hex("04 01 AA"));
        // The end marks balance the headers, so the input is well formed at both depths and the
        // depth alone decides.
        for (int i = 0; i < levels; ++i) append(string, hex("00 00"));
        EXPECT_EQ(decode(octets, string), levels == 32 ? none : asneMAX_IMPL) << levels;
    }
}

TEST_F(ValueDecoder, ListsAndAnysArriveAsChains) {
    // The contents arrive without the list's own header and end mark. The second element is a
    // nested SEQUENCE and not an INTEGER, yet it is taken whole with its end mark: for a chain,
    // elements are cut by their lengths and not checked against the element row.
    ASSERT_EQ(decode(numbers, hex("30 80 02 01 01 30 80 02 01 02 00 00 02 01 03 00 00 EE"), -1, 3), none);
    EXPECT_EQ(shown(octets_of(value_.chain)), shown(hex("02 01 01 30 80 02 01 02 00 00 02 01 03")));
    EXPECT_EQ(shown(octets_of(chain_)), shown(hex("EE")));
    // Inside a definite explicit tag, an ANY takes everything up to the tag's end, whatever its own length says.
    ASSERT_EQ(decode(holder, hex("A7 05 04 01 AA BB CC"), -1, 2), none);
    EXPECT_EQ(shown(octets_of(value_.chain)), shown(hex("04 01 AA BB CC")));
    EXPECT_FALSE(chain_);
}

TEST_F(ValueDecoder, AShortageOfBuffersFailsACut) {
    // The list's contents are cut out of the buffer, which holds more behind them: that takes a new buffer.
    const Octets list = hex("30 03 02 01 01 EE");
    // Built before the shortage is set, because `chain_of` ends the program when it gets no
    // buffer.
    BufferChain input = test::fragmented(list, 2);
    BufferChain contents;
    std::array<void*, 1> ribbon{&contents};
    test::entity.record.reserve_access = 1;
    kernel::GCBM.shortage.set(kernel::Shortage::frames);
    EXPECT_EQ(asndec(matrix_, numbers, {.pointers = ribbon}, input, 6), asneWGALLOC);
    // The shortage must be lifted before `decode` builds its next input. The second run then shows
    // that the failed one left nothing behind that disturbs decoding.
    kernel::GCBM.shortage = {};
    EXPECT_FALSE(contents);
    ASSERT_EQ(decode(numbers, list, -1, 2), none);
    EXPECT_EQ(shown(octets_of(value_.chain)), shown(hex("02 01 01")));
}

TEST_F(ValueDecoder, AValueKeptAsAnyInsideAnExplicitTagEndsAtItsOwnEnd) {
    DecodingModePatch keep{matrix_, wrapped, DecodingMode::keep_as_any};
    // The SEQUENCE ends after 7 of the 9 octets in the tag. Unlike a plain ANY, which would take
    // the remaining 00 00 along, a value kept as ANY stops at its own end, and the rest is an
    // error.
    ASSERT_EQ(decode(wrapper, hex("a8 09 30 80 02 01 05 00 00 00 00"), -1, 4), asneWGEOC);
    ASSERT_EQ(decode(wrapper, hex("a8 07 30 80 02 01 05 00 00 ee"), -1, 4), none);
    EXPECT_EQ(shown(octets_of(value_.chain)), shown(hex("30 80 02 01 05 00 00")));
    EXPECT_EQ(shown(octets_of(chain_)), shown(hex("ee")));
}

TEST_F(ValueDecoder, TracesWhatItDecodes) {
    test::entity.trace(true);
    ASSERT_EQ(decode(integer, hex("02 01 05")), none);
    EXPECT_EQ(test::entity.lines,
              (std::vector<std::string>{"--:-- start", " 0: 0  2[U2]-  1(1)- =INTEGER=  5", "--: 3 end ; no error"}));
    test::entity.lines.clear();
    EXPECT_EQ(decode(integer, hex("02 02 00 7F")), asneWGINT_LENG);
    EXPECT_EQ(test::entity.lines.back(), "--: 4 end ; error asneWGINT_LENG");
    // A line too long for one record goes on in the next.
    test::entity.lines.clear();
    // The contents are the two octets 80 00, 150 zeros and 10 hex, together 153 or 99 hex octets.
    // The leading zeros add nothing to the mantissa, which stays 16, but they make the trace line
    // long.
    Octets zeros(150, 0);
    ASSERT_EQ(decode(real, hex("09 81 99 80 00") + zeros + hex("10")), none);
    EXPECT_EQ(value_.real, 16.0);
    // Four lines are the least possible: the start, at least two for the split value, and the end.
    ASSERT_GE(test::entity.lines.size(), 4u);
    EXPECT_EQ(test::entity.lines[1].size(), 254u);
    test::entity.trace(false);
    test::entity.lines.clear();
    ASSERT_EQ(decode(integer, hex("02 01 05")), none);
    EXPECT_TRUE(test::entity.lines.empty());
}

// Record form: a SEQUENCE OF into a counted array and into a linked list.
struct Element {
    // The link that chains elements together. The decoder sets it, and the last element's stays
    // null.
    Element* next;
    std::int32_t value;
};

// The layout matters: the syntax gives the offset of `count` but none for `counted`, so the array
// has to follow the count directly.
struct Lists {
    std::int32_t count = 0;
    std::array<std::int32_t, 3> counted{};
    Element* linked = nullptr;
};

enum ListRow : std::uint32_t { lists = 1, counted_list, counted_element, linked_list, linked_element, list_end };

// The counted list has bound 4 for an array of 3, again one more than fits. The linked element
// states the size of a whole `Element` and the offset of `value` within it, since its memory is
// requested while decoding.
constexpr std::array<SyntaxRow, list_end + 1> list_syntax{{
    header_row(OutputForm::record, StackFormat::references),
    {.row = lists, .kind = DecodingKind::sequence, .tag = universal(16), .first = counted_list},
    {.row = counted_list,
     .kind = DecodingKind::sequence_of_counted,
     .tag = context(0),
     .first = counted_element,
     .next = linked_list,
     .bound = 4,
     .slot = offsetof(Lists, count)},
    {.row = counted_element, .kind = DecodingKind::integer, .tag = universal(2), .size = sizeof(std::int32_t)},
    {.row = linked_list,
     .kind = DecodingKind::sequence_of_linked,
     .tag = context(1),
     .first = linked_element,
     .slot = offsetof(Lists, linked)},
    {.row = linked_element,
     .kind = DecodingKind::integer,
     .tag = universal(2),
     .slot = offsetof(Element, value),
     .size = sizeof(Element)},
    end_row(list_end),
}};

TEST_F(Decoder, RecordFormListsFillArraysAndLinkElements) {
    auto matrix = decoding_matrix(list_syntax);
    Lists record;
    // Each list takes 8 octets with its header, which makes the 16 of the SEQUENCE. The limit of
    // 20 is larger than the whole input of 18 and does not interfere.
    BufferChain input = test::fragmented(hex("30 10 A0 06 02 01 01 02 01 02 A1 06 02 01 07 02 01 08"), 4);
    ASSERT_EQ(asndec(matrix, lists, {.record = &record}, input, 20), none);
    EXPECT_EQ(record.count, 2);
    EXPECT_EQ(record.counted[0], 1);
    EXPECT_EQ(record.counted[1], 2);
    ASSERT_NE(record.linked, nullptr);
    EXPECT_EQ(record.linked->value, 7);
    ASSERT_NE(record.linked->next, nullptr);
    EXPECT_EQ(record.linked->next->value, 8);
    EXPECT_EQ(record.linked->next->next, nullptr);

    Lists full;
    // Four elements for an array of three: the decoder must refuse the fourth before it writes
    // behind the array.
    input = test::fragmented(hex("30 10 A0 0C 02 01 01 02 01 02 02 01 03 02 01 04 A1 00"), 4);
    EXPECT_EQ(asndec(matrix, lists, {.record = &full}, input, 20), asneWGALLOC);
    Lists refused;
    // Stays set for both inputs that follow. The first has a linked element and fails for want of
    // memory.
    test::entity.refuses_memory = true;
    input = test::fragmented(hex("30 07 A0 00 A1 03 02 01 07"), 4);
    EXPECT_EQ(asndec(matrix, lists, {.record = &refused}, input, 20), asneWGALLOC);
    // With both lists empty no element needs memory, so the refusal goes unnoticed and decoding
    // succeeds.
    input = test::fragmented(hex("30 04 A0 00 A1 00"), 4);
    EXPECT_EQ(asndec(matrix, lists, {.record = &refused}, input, 20), none);
}

TEST_F(Decoder, AnUnknownOutputFormFailsBeforeReading) {
    // The cast makes a form that `asndec` does not know. It has to be refused before the first
    // value is stored, which the untouched -1 below confirms.
    OutputFormPatch patch{matrix_, static_cast<OutputForm>(3)};
    EXPECT_EQ(decode(sample, definite_sample), asneBAD_MATRIX);
    EXPECT_EQ(values_.number, -1);
}

}  // namespace
}  // namespace kesta::asn1
