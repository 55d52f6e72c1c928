#include "engine/kernel/primitive_trace.h"

#include <gtest/gtest.h>

#include "engine/kernel/environment.h"
#include "engine/kernel/scheduler.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::hex;

constexpr int label_tag = 0x0207;
constexpr int text_tag = 0x8206;
constexpr int octets_tag = 0x8606;
constexpr int word_tag = 0x8608;

/// Writes the record of one interaction with its parameters as `row` describes them.
class PrimitiveTraceTest : public EngineTest {
protected:
    void SetUp() override {
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = 80, .boundary = true});
        start();
        GIP = &interaction;
        interaction.magic = interaction_magic;
    }
    void TearDown() override {
        interaction.chain1.reset();
        GIP = nullptr;
    }

    ReportRecord trace(const itf_row& row, OctetSpan parameters) {
        std::copy(parameters.begin(), parameters.end(), interaction.parameters.begin());
        reports.clear();
        itf_display(row);
        const std::vector<ReportRecord> written = records();
        EXPECT_EQ(written.size(), 1u);
        return written.empty() ? ReportRecord{} : written[0];
    }

    intcb interaction;
};

TEST_F(PrimitiveTraceTest, AStringLongerThanItsFieldIsShownAsInvalid) {
    const ParameterDescriptor field{kind_word(32, display_kind::prefixed), "called", nullptr};
    const ReportRecord record = trace({0, &field, "T-CONNECT", nullptr, nullptr}, hex("28"));
    EXPECT_EQ(record.code, 73);
    EXPECT_EQ(record.text(text_tag), "T-CONNECT");
    ASSERT_EQ(record.values(text_tag).size(), 2u);
    EXPECT_EQ(record.values(text_tag)[1], to_octets(as_octets(std::string_view("28Inv Len\0", 10))));
}

TEST_F(PrimitiveTraceTest, ASessionAddressIsShownLayerByLayer) {
    const ParameterDescriptor field{kind_word(40, display_kind::session_address), "calling", nullptr};
    const Octets address = hex("02 AA BB 03 01 02 03 0A 49 00 01 02 03 04 05 06 07 08");
    const ReportRecord record = trace({0, &field, "S-CONNECT", nullptr, nullptr}, address);
    EXPECT_EQ(record.values(octets_tag),
              (std::vector<Octets>{hex("02 AA BB"), hex("03 01 02 03"), hex("0A 49 00 01 02 03 04 05 06 07 08")}));
    EXPECT_EQ(record.values(label_tag).size(), 3u) << "the label, then \"..\" before each lower address";
}

TEST_F(PrimitiveTraceTest, FieldsFollowOneAnotherAndRawOctetsComeInPiecesOfSixteen) {
    const ParameterDescriptor raw{kind_word(40, display_kind::raw), "quality", nullptr};
    const ParameterDescriptor skipped{kind_word(1, display_kind::raw), nullptr, &raw};
    const ParameterDescriptor word{kind_word(2, display_kind::word16), "size", &skipped};
    Octets parameters = hex("12 34 FF");
    append(parameters, Octets(40, 0x77));
    const ReportRecord record = trace({0, &word, "T-DATA", nullptr, nullptr}, parameters);
    ASSERT_EQ(record.values(octets_tag).size(), 4u);
    EXPECT_EQ(record.values(octets_tag)[0], hex("12 34"));
    EXPECT_EQ(record.values(octets_tag)[1], Octets(16, 0x77));
    EXPECT_EQ(record.values(octets_tag)[3], Octets(8, 0x77));
    EXPECT_EQ(comp_off(5, 2, 0), 8);
    EXPECT_EQ(comp_off(0, 0x0503, 2), 6);
    EXPECT_EQ(comp_off(0, 0x0503, 3), 5);
}

TEST_F(PrimitiveTraceTest, ChainsAreShownWithTheirWordsOnlyWhenLabelled) {
    interaction.chain1 = chain_of(hex("01"));
    BufferChain second = chain_of(hex("02"));
    BufferChain third = chain_of(hex("03"));
    interaction.chain1->pri1 = 0x01020304;
    second->pri1 = 5;
    third->pri1 = 6;
    second->next = third.release();
    interaction.chain1->next = second.release();

    EXPECT_TRUE(trace({0x01, nullptr, "T-DATA", nullptr, nullptr}, {}).values(octets_tag).empty());
    const ReportRecord record = trace({0x01, nullptr, "T-DATA", "user data", nullptr}, {});
    EXPECT_EQ(record.values(text_tag)[1], to_octets(as_octets(std::string_view(" Buffer1 is user data\0", 22))));
    EXPECT_EQ(record.values(octets_tag), (std::vector<Octets>{hex("01 02 03 04")}));
    EXPECT_EQ(record.values(word_tag), (std::vector<Octets>{hex("00 00 00 05"), hex("00 00 00 06")}));
}

}  // namespace
}  // namespace kesta::kernel::test
