#include "engine/asn1/encoder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "asn1_fixture.h"
#include "base/scope.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/entity.h"
#include "support/octets.h"

namespace kesta::asn1 {
namespace {

using kernel::BufferChain;
using kesta::test::hex;
using kesta::test::shown;
using test::octets_of;

enum Row : std::uint32_t {
    integer = 1,
    boolean,
    high_tag,  // [200] OCTET STRING
    record,    // SEQUENCE { number [0] INTEGER OPTIONAL, name [1] OCTET STRING OPTIONAL }
    record_number,
    record_name,
    outer_choice,  // CHOICE { inner CHOICE { [2] INTEGER, [3] NULL }, [4] BOOLEAN }
    inner_choice,
    choice_integer,
    choice_null,
    choice_boolean,
    numbers,  // SEQUENCE OF INTEGER
    number,
    bits,  // [31] BIT STRING
    real,
    chained,  // OCTET STRING, from a chain
    string,   // OCTET STRING
    end,
};

constexpr std::array<SyntaxRow, end + 1> syntax{{
    header_row(OutputForm::pointers, StackFormat::counted),
    {.row = integer, .kind = DecodingKind::integer, .tag = universal(2)},
    {.row = boolean, .kind = DecodingKind::boolean, .tag = universal(1)},
    {.row = high_tag, .kind = DecodingKind::octet_string_array, .tag = context(200)},
    {.row = record, .kind = DecodingKind::sequence, .tag = universal(16), .first = record_number},
    {.row = record_number, .kind = DecodingKind::integer, .tag = context(0), .optional = true, .next = record_name},
    {.row = record_name, .kind = DecodingKind::octet_string_array, .tag = context(1), .optional = true},
    {.row = outer_choice, .kind = DecodingKind::choice, .first = inner_choice},
    {.row = inner_choice, .kind = DecodingKind::choice, .first = choice_integer, .next = choice_boolean},
    {.row = choice_integer, .kind = DecodingKind::integer, .tag = context(2), .next = choice_null},
    {.row = choice_null, .kind = DecodingKind::null, .tag = context(3)},
    {.row = choice_boolean, .kind = DecodingKind::boolean, .tag = context(4)},
    {.row = numbers, .kind = DecodingKind::sequence_of_linked, .tag = universal(16), .first = number},
    {.row = number, .kind = DecodingKind::integer, .tag = universal(2)},
    {.row = bits, .kind = DecodingKind::bit_string_array, .tag = context(31)},
    {.row = real, .kind = DecodingKind::real, .tag = universal(9)},
    {.row = chained, .kind = DecodingKind::octet_string_chain, .tag = universal(4)},
    {.row = string, .kind = DecodingKind::octet_string_array, .tag = universal(4)},
    end_row(end),
}};
static_assert(well_formed(syntax));

constexpr auto derived = coding_matrix(syntax);
static_assert(derived[record].csmlast == record_name && derived[record_name].csmprev == record_number);
static_assert(derived[outer_choice].csmclass == no_identifier && derived[outer_choice].csmlast == choice_boolean);
static_assert(derived[high_tag].csmkind == CodingKind::octets && derived[high_tag].csmtag == 200);

class Encoder : public test::Asn1Test {
protected:
    Encoder() {
        for (std::size_t row = 0; row < stacks_.size(); ++row) map_[row] = &stacks_[row];
    }

    ValueStack& stack(std::uint32_t row) { return stacks_[row]; }

    /// Codes `root` in front of `behind` and gives the whole chain's octets.
    Octets coded(std::uint32_t root, OctetSpan behind = {}) {
        BufferChain chain = behind.empty() ? BufferChain{} : kernel::test::buffer_of(behind);
        EXPECT_TRUE(asncod(root, csm_, map_, chain, staging_, coder_copy_threshold));
        return octets_of(chain);
    }

    std::array<CsmRow, end + 1> csm_ = derived;
    std::array<ValueStack, end + 1> stacks_;
    std::array<ValueStack*, end + 1> map_{};
    std::array<std::uint8_t, coder_staging_size> staging_{};
};

TEST_F(Encoder, CodesIntegersInTheirShortestForm) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "02 01 00"},
        {127, "02 01 7F"},
        {128, "02 02 00 80"},
        {-1, "02 01 FF"},
        {-128, "02 01 80"},
        {-129, "02 02 FF 7F"},
        {0x7FFFFFFF, "02 04 7F FF FF FF"},
        {INT32_MIN, "02 04 80 00 00 00"},
    };
    for (auto [value, octets] : cases) {
        stack(integer).push(&value);
        EXPECT_EQ(shown(coded(integer)), shown(hex(octets))) << value;
    }
}

TEST_F(Encoder, CodesLengthsAndTagNumbersInTheirLongForms) {
    for (auto [size, header] : {std::pair{127u, "04 7F"}, {128u, "04 81 80"}, {256u, "04 82 01 00"}}) {
        Octets value(size, 0x5A);
        stack(string).push(size).push(value.data());
        EXPECT_EQ(shown(coded(string)), shown(hex(header) + value)) << size;
    }
    Octets two = hex("AB CD");
    stack(high_tag).push(2u).push(two.data());
    EXPECT_EQ(shown(coded(high_tag)), shown(hex("9F 81 48 02 AB CD")));
    stack(bits).push(3u).push(1u).push(two.data());
    EXPECT_EQ(shown(coded(bits)), shown(hex("9F 1F 02 03 AB")));
}

TEST_F(Encoder, CodesBooleanTrueAsOne) {
    std::uint8_t yes = 0xFF, no = 0;
    stack(boolean).push(&yes);
    EXPECT_EQ(shown(coded(boolean)), shown(hex("01 01 01")));
    stack(boolean).push(&no);
    EXPECT_EQ(shown(coded(boolean)), shown(hex("01 01 00")));
}

TEST_F(Encoder, PresenceWordsDecideTheFormOfAConstructedValue) {
    const std::pair<std::uint32_t, const char*> cases[] = {
        {presence::unless_empty, ""},
        {presence::definite, "30 00"},
        {presence::indefinite, "30 80"},  // the coder adds the end-of-contents itself
        {presence::absent, ""},
    };
    for (auto [word, octets] : cases) {
        stack(record).push(word);
        stack(record_number).push(nullptr);
        stack(record_name).push(nullptr);
        EXPECT_EQ(shown(coded(record)), shown(hex(octets))) << word;
    }
    // The components are coded in their order, in front of what the chain held.
    std::int32_t seven = 7;
    Octets name = hex("41 42 43 44");
    stack(record).push(presence::unless_empty);
    stack(record_number).push(&seven);
    stack(record_name).push(4u).push(name.data());
    EXPECT_EQ(shown(coded(record, hex("EE"))), shown(hex("30 09 80 01 07 81 04 41 42 43 44 EE")));
}

TEST_F(Encoder, AbsentValuesOnEmptyStacksLeaveThemEmpty) {
    for (int visit = 0; visit < 3; ++visit) {
        stack(record).push(presence::definite);
        EXPECT_EQ(shown(coded(record)), shown(hex("30 00")));
        EXPECT_TRUE(stack(record_number).empty());
        EXPECT_TRUE(stack(record_name).empty());
    }
}

TEST_F(Encoder, StagedAndDirectStringsCodeAlike) {
    Octets short_name = hex("01 02 03"), long_name = hex("01 02 03 04");
    stack(string).push(3u).push(short_name.data());
    EXPECT_EQ(shown(coded(string, hex("FF"))), shown(hex("04 03 01 02 03 FF")));
    stack(string).push(4u).push(long_name.data());
    EXPECT_EQ(shown(coded(string, hex("FF"))), shown(hex("04 04 01 02 03 04 FF")));
    // A copy threshold above the staging area's size stages no string the area cannot hold.
    Octets wide_name(40, 0x5A);
    stack(string).push(40u).push(wide_name.data());
    BufferChain chain;
    std::array<std::uint8_t, largest_staged_item> area{};
    ASSERT_TRUE(asncod(string, csm_, map_, chain, area, 64));
    EXPECT_EQ(shown(octets_of(chain)), shown(hex("04 28") + wide_name));
}

TEST_F(Encoder, AChoiceCodesOnlyTheInnermostAlternative) {
    std::int32_t five = 5;
    stack(outer_choice).push(std::uint32_t{inner_choice});
    stack(inner_choice).push(std::uint32_t{choice_integer});
    stack(choice_integer).push(&five);
    EXPECT_EQ(shown(coded(outer_choice)), shown(hex("82 01 05")));
    stack(outer_choice).push(std::uint32_t{inner_choice});
    stack(inner_choice).push(std::uint32_t{choice_null});
    stack(choice_null).push(1u);
    EXPECT_EQ(shown(coded(outer_choice)), shown(hex("83 00")));
}

TEST_F(Encoder, ListsTakeTheirElementsInNaturalOrder) {
    std::int32_t values[] = {1, 2, 3};
    csm_[0].csmlast = static_cast<std::uint32_t>(StackFormat::references);
    stack(numbers).push(presence::definite);
    for (auto& value : values) stack(number).push(&value);
    EXPECT_EQ(shown(coded(numbers)), shown(hex("30 09 02 01 01 02 01 02 02 01 03")));
}

TEST_F(Encoder, ChainsAreLinkedAndReadyEncodingsInsertedAsTheyAre) {
    BufferChain value = test::fragmented(hex("01 02 03 04 05"), 2);
    stack(chained).push(&value);
    EXPECT_EQ(shown(coded(chained)), shown(hex("04 05 01 02 03 04 05")));
    EXPECT_FALSE(value);
    {
        ReadyTlvPatch patch{csm_, record};
        stack(record).push(kernel::test::buffer_of(hex("A1 01 FF")));
        EXPECT_EQ(shown(coded(record)), shown(hex("A1 01 FF")));
    }
    EXPECT_EQ(csm_[record].csmkind, CodingKind::sequence);
    CodingKind saved{};
    asnytTLV(csm_, record, saved);
    csm_[record].csmkind = CodingKind::set;
    asnrestore(csm_, record, saved);
    EXPECT_EQ(csm_[record].csmkind, CodingKind::set);
}

TEST_F(Encoder, FormatZeroTakesStringsAsRecords) {
    csm_[0].csmlast = static_cast<std::uint32_t>(StackFormat::references);
    // A string: its u32 length, then its octets; a BIT STRING: length, unused bits, octets.
    std::array<std::uint8_t, 7> name{};
    std::uint32_t three = 3;
    std::memcpy(name.data(), &three, sizeof three);
    std::copy_n(hex("41 42 43").begin(), 3, name.begin() + 4);
    stack(string).push(name.data());
    EXPECT_EQ(shown(coded(string)), shown(hex("04 03 41 42 43")));
    std::array<std::uint8_t, 7> flags{};
    std::uint32_t one = 1;
    std::memcpy(flags.data(), &one, sizeof one);
    flags[4] = 6;
    flags[5] = 0xC0;
    stack(bits).push(flags.data());
    EXPECT_EQ(shown(coded(bits)), shown(hex("9F 1F 02 06 C0")));
}

TEST_F(Encoder, CodesReals) {
    double value = 0.1;
    stack(real).push(&value);
    EXPECT_EQ(shown(coded(real)), shown(hex("09 09 80 C8 19 99 99 99 99 99 9A")));
}

TEST_F(Encoder, AShortageFailsTheCodingAndReleasesTheChain) {
    Octets name = hex("01 02 03 04 05 06");
    stack(string).push(6u).push(name.data());
    BufferChain chain;
    kernel::lecb presentation{};
    presentation.reserve_access = 1;
    ScopedValue current{kernel::GLP, &presentation};
    kernel::GCBM.shortage.set(kernel::Shortage::frames);
    EXPECT_FALSE(asncod(string, csm_, map_, chain, staging_, coder_copy_threshold));
    EXPECT_FALSE(chain);
    kernel::GCBM.shortage = {};
}

}  // namespace
}  // namespace kesta::asn1
