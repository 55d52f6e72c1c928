#include "engine/kernel/report_writer.h"

#include <gtest/gtest.h>

#include "engine/kernel/engine.h"
#include "engine/kernel/stop.h"
#include "support/octets.h"

namespace kesta::kernel {
namespace {

using test::hex;
using test::shown;

std::vector<Octets> sent;
Octets lent;

void keep(OctetSpan message) {
    sent.push_back(to_octets(message));
    lend_report_buffer(lent);
}

/// A writer with a lent buffer of `size` octets whose messages are kept in `sent`.
class ReportWriterTest : public testing::Test {
protected:
    void lend(std::size_t size) {
        lent.assign(size, 0xEE);
        lend_report_buffer(lent);
    }
    void SetUp() override {
        sent.clear();
        bmr = {};
        bmr.binexit = keep;
        GTIME = 0x10203;
        lend(report_buffer_size);
    }
    void TearDown() override {
        bmr = {};
        GTIME = 0;
    }

    /// Fills the open record with octet items until exactly `free` octets are left.
    void leave_free(std::ptrdiff_t free) {
        while (bmr.bmrf - free > 258) osibbstr(0x0601, Octets(255, 0));
        auto rest = bmr.bmrf - free;
        ASSERT_GE(rest, 3);
        osibbstr(0x0601, Octets(static_cast<std::size_t>(rest - 3), 0));
        ASSERT_EQ(bmr.bmrf, free);
    }
};

TEST_F(ReportWriterTest, WritesARecordWithItsItemsAndEnd) {
    osibhdr(99, 99, 0, 50);
    osibflush(osibint(0x8100, 0x2A));
    osibhdr(30, 31, 5, 7);
    osibcstr(0x0206, "ab");
    osibastr(0x0204, hex("01 02"));
    osibchar(0x040A, 'T');
    osibxhdr(0);
    osi2bint(0x0117, 1, 0x0118, -1);
    osibflush(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(shown(sent[0]), "02 03 00 63 63 C0 32 00 81 00 01 2A 00");
    EXPECT_EQ(shown(sent[1]),
              "02 03 00 1E 1F C5 07 00 02 06 03 61 62 00 02 04 03 01 02 00 04 0A 01 54 40 01 17 01 01 01 18 01 FF 00");
    osibflush(0);
    EXPECT_EQ(sent.size(), 2u) << "a flush with no open message sends nothing";
}

TEST_F(ReportWriterTest, EncodesIntegersInTheFewestOctets) {
    struct Case {
        std::int64_t value;
        std::string_view octets;
    };
    for (auto [value, octets] : std::initializer_list<Case>{{0, "00"},
                                                            {-1, "FF"},
                                                            {127, "7F"},
                                                            {128, "00 80"},
                                                            {-128, "80"},
                                                            {-129, "FF 7F"},
                                                            {255, "00 FF"},
                                                            {65535, "00 FF FF"},
                                                            {INT32_MIN, "80 00 00 00"},
                                                            {std::int64_t{1} << 40, "01 00 00 00 00 00"},
                                                            {(std::int64_t{1} << 55) - 1, "7F FF FF FF FF FF FF"},
                                                            {std::int64_t{1} << 55, "00 80 00 00 00 00 00 00"},
                                                            {INT64_MAX, "7F FF FF FF FF FF FF FF"},
                                                            {INT64_MIN, "80 00 00 00 00 00 00 00"}}) {
        sent.clear();
        osibhdr(99, 99, 0, 1);
        osiblong(0x8507, value);
        osibflush(0);
        auto expected = hex(octets);
        EXPECT_EQ(shown(std::span{sent.at(0)}.subspan(11, expected.size())), shown(expected)) << value;
        EXPECT_EQ(sent[0][10], expected.size()) << value;
    }
}

TEST_F(ReportWriterTest, SharesAMessageWhileMoreThanTheMarginIsFree) {
    osibhdr(99, 99, 0, 1);
    osibhdr(99, 99, 0, 2);
    osibflush(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(shown(sent[0]), "02 03 00 63 63 C0 01 80 00 00 00 00 63 63 C0 02 00 00");

    struct Case {
        std::ptrdiff_t free;
        bool eols;
        std::size_t messages;
    };
    for (auto [free, eols, messages] : {Case{65, false, 1}, Case{64, false, 2}, Case{9, true, 1}, Case{8, true, 2}}) {
        sent.clear();
        osibhdr(99, 99, 0, 1);
        leave_free(free);
        eols ? osibeols(0) : osibhdr(99, 99, 0, 2);
        osibflush(0);
        EXPECT_EQ(sent.size(), messages) << free;
        auto& last = sent.back();
        EXPECT_EQ(last[last.size() - 2], eols ? 0x40 : 0x00) << "the second record ends the message";
    }
}

TEST_F(ReportWriterTest, ContinuesARecordThatDoesNotFitInTheNextMessage) {
    osibhdr(41, 41, 0, 7);
    GTIME = 0x0500;
    for (int i = 0; i < 9; ++i) osibbstr(0x8605, Octets(250, std::uint8_t(i)));
    osibflush(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 8 + 8 * 253 + 1u);
    EXPECT_EQ(shown(std::span{sent[0]}.first(8)), "02 03 00 29 29 C0 07 01");
    EXPECT_EQ(shown(std::span{sent[1]}.first(11)), "02 03 00 29 29 C0 07 02 86 05 FA");
    EXPECT_EQ(sent[1].size(), 8 + 253 + 1u);

    sent.clear();
    osibhdr(99, 99, 0, 7);
    leave_free(70);
    osibxhdr(0);
    osibxhdr(0);
    osibxhdr(0);
    osibxhdr(0);
    osibxhdr(0);
    osibxhdr(0);
    osibxhdr(0);
    osibflush(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][7], 0x01);
    EXPECT_EQ(shown(std::span{sent[1]}.subspan(7)), "02 40 00");
}

TEST_F(ReportWriterTest, AnswersAContinuedRecordThatIsThenFollowedWithBothFlags) {
    osibhdr(99, 99, 0, 7);
    leave_free(2);
    osibint(0x8108, 300);
    osibhdr(99, 99, 0, 8);
    osibeols(0);
    osibflush(0);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1][7], 0x82);
    EXPECT_EQ(shown(std::span{sent[1]}.subspan(8, 6)), "81 08 02 01 2C 00");
    EXPECT_EQ(sent[1][14 + 7], 0x80);
    EXPECT_EQ(sent[1].back(), 0x00);
    EXPECT_EQ(sent[1][sent[1].size() - 2], 0x40);
}

TEST_F(ReportWriterTest, ReplacesAValueThatFitsNoBuffer) {
    lend(200);
    osibhdr(99, 99, 0, 47);
    osibcstr(0x0206, std::string(250, 'a'));
    osibastr(0x0204, Octets(250, 1));
    osibflush(0);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(shown(sent[1]), "02 03 00 63 63 C0 2F 03 82 00 00 00");
    EXPECT_EQ(shown(sent[2]), "02 03 00 63 63 C0 2F 02 82 00 01 00 00");
}

TEST_F(ReportWriterTest, GivesRecordsTheClassOfWhatIsExecuting) {
    struct Case {
        std::uint8_t mask;
        int unsolicited;
        int record_class;
        std::uint8_t octet;
    };
    for (auto [mask, unsolicited, record_class, octet] : std::initializer_list<Case>{{0xC0, 0, 5, 0xC5},
                                                                                     {0x80, 0, 0, 0x80},
                                                                                     {0x80, 0, 5, 0x80},
                                                                                     {0x80, 0, 199, 199},
                                                                                     {0x80, 1, 3, 0xC3},
                                                                                     {0x45, 0, 5, 0x45}}) {
        bmr.bmrmsk = mask;
        unsomode = unsolicited;
        EXPECT_EQ(report_class_of(record_class), octet) << int{mask} << " " << record_class;
    }
    unsomode = 0;
}

TEST_F(ReportWriterTest, AReportReachesNobodyOnlyWhenNothingWouldCarryIt) {
    struct Case {
        bool taken;
        std::uint8_t mask;
        bool message_open;
        int unsolicited;
        bool reaches;
    };
    for (auto [taken, mask, message_open, unsolicited, reaches] :
         std::initializer_list<Case>{{false, report_class, false, 0, false},
                                     {true, report_class, false, 0, true},
                                     {false, text_answer_class, false, 0, true},
                                     {false, report_class, true, 0, true},
                                     {false, report_class, false, 1, true}}) {
        bmr.reports_taken = taken;
        bmr.bmrmsk = mask;
        unsomode = unsolicited;
        if (message_open) osibhdr(1, 2, 3, 4);
        EXPECT_EQ(report_reaches_anyone(), reaches)
            << taken << " " << int{mask} << " " << message_open << " " << unsolicited;
        osibflush(0);
    }
    unsomode = 0;
}

TEST_F(ReportWriterTest, ConvertsOctetsToHexadecimalText) {
    char digits[2];
    hconv(digits, 0xAB);
    EXPECT_EQ(std::string_view(digits, 2), "ab");
    EXPECT_STREQ(operconv(hex("01 FF 10")), "01ff10");
    EXPECT_EQ(opercur(), temp.data());
    EXPECT_NO_THROW(operconv(Octets(255, 0)));
    EXPECT_THROW(operconv(Octets(256, 0)), EngineStop);
}

}  // namespace
}  // namespace kesta::kernel
