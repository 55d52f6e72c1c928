// Walking the report records of an answer: records and items by tag, continuation segments, conversions, and
// records that end short or claim more than they hold.
#include <gtest/gtest.h>

#include "lib/cmd/answers.h"
#include "support/octets.h"

namespace kesta::cmd {
namespace {

using test::hex;

/// An answer list over messages the test holds.
class Answer {
public:
    // The list owns nothing: its buffers point into descriptors_, which point into the octets of
    // messages_. A copied Answer would therefore still refer to the vectors of the one it was
    // copied from. The final rewind puts the walk on the first record.
    explicit Answer(std::vector<Octets> messages) : messages_(std::move(messages)) {
        for (auto& message : messages_) {
            descriptors_.push_back(usrbufT{static_cast<std::int32_t>(message.size()), 0, 0, 0,
                                           buffer_type::caller_memory, nullptr, message.data(), -1});
        }
        // A second loop is needed because push_back may move the descriptors; their addresses hold
        // once the last one is in.
        for (std::size_t i = 0; i < descriptors_.size(); ++i) list.buffers[i] = &descriptors_[i];
        list.count = static_cast<int>(descriptors_.size());
        rewind_answer(list);
    }
    bmr_list list;

private:
    std::vector<Octets> messages_;
    std::vector<usrbufT> descriptors_;
};

// After the eight octets of the record header, an item is a tag of two octets, a length of one,
// and the value: 81 05 01 32 is tag 0x8105 with the value 50. The lone 40 between items is stepped
// over.
TEST(Answers, FindsItemsByTagWithOrWithoutTheMarkBit) {
    Answer answer{{hex("00 00 00 63 63 80 05 40  81 05 01 32  40  01 00 02 00 80  04 0D 01 61  00")}};
    TlvItem item;
    ASSERT_EQ(get_tlv(answer.list, 0x0105, &item), 0);
    EXPECT_EQ(item.number(), 50u);
    EXPECT_EQ(item.tag, 0x0105);
    ASSERT_EQ(scan_tlv(answer.list, 0x8100, &item), 0);
    EXPECT_EQ(item.number(), 128u);
    std::uint16_t next = 0;
    // Still 0x0100, the item just scanned: scan_tlv looks ahead without moving the position,
    // whereas get_tlv moves past what it finds.
    ASSERT_EQ(next_tlv_id(answer.list, &next), 0);
    EXPECT_EQ(next, 0x0100);
    // An absent tag leaves the position; items already passed are not found again.
    EXPECT_EQ(get_tlv(answer.list, 0x0999, &item), 1);
    EXPECT_EQ(get_tlv(answer.list, 0x040D, &item), 0);
    EXPECT_EQ(item.value[0], 'a');
    EXPECT_EQ(get_tlv(answer.list, 0x8105, &item), 1);
}

TEST(Answers, ReadsIntegersUnsignedAndStoresValuesByType) {
    Answer answer{{hex("00 00 00 63 63 80 05 40  01 01 03 FF FF FF  06 02 02 AB CD  02 03 01 EE  04 04 02 07 08  00")}};
    TlvItem item;
    ASSERT_EQ(get_next_tlv(answer.list, &item), 0);
    EXPECT_EQ(get_int(item), 16777215u);
    std::array<std::uint8_t, 3> area{};
    ASSERT_EQ(get_next_tlv(answer.list, &item), 0);
    // This item is stored with its length in front, so two octets of value take three of the area,
    // and an area of two is refused below. The item 04 04 holds 07 08 but stores one octet, 07.
    EXPECT_EQ(item.store(area), 3u);
    EXPECT_EQ(test::shown(area), "02 AB CD");
    EXPECT_FALSE(item.store(std::span{area}.first(2)));
    ASSERT_EQ(get_next_tlv(answer.list, &item), 0);
    EXPECT_EQ(item.store(area), 1u);
    ASSERT_EQ(get_next_tlv(answer.list, &item), 0);
    EXPECT_EQ(item.store(area), 1u);
    EXPECT_EQ(area[0], 0x07);
    EXPECT_EQ(get_next_tlv(answer.list, &item), 1);
}

TEST(Answers, WalksRecordsAcrossMessagesAndSkipsContinuations) {
    Answer answer{{hex("00 00 00 63 63 80 07 81  81 08 01 01  00"
                       "00 00 00 63 63 80 07 82  81 08 01 02  00"
                       "00 00 00 63 63 80 07 80  81 08 01 03  00"),
                   hex("00 00 00 63 63 80 07 40  81 08 01 04  00")}};
    TlvItem item;
    // The first record's items go on in its continuation.
    ASSERT_EQ(get_tlv(answer.list, 0x8108, &item), 0);
    // The first record has no second 0x8108, so the search crosses its end and the next header
    // into the continuation, whose eighth octet is 82.
    ASSERT_EQ(get_tlv(answer.list, 0x8108, &item), 0);
    EXPECT_EQ(item.number(), 2u);
    // The next record is the one after the continuation, and then the next message's.
    rewind_answer(answer.list);
    // One step goes from the record with value 1 to the one with value 3, because the continuation
    // belongs to the first.
    ASSERT_EQ(get_next_bmr(answer.list), 0);
    ASSERT_EQ(get_tlv(answer.list, 0x8108, &item), 0);
    EXPECT_EQ(item.number(), 3u);
    ASSERT_EQ(get_next_bmr(answer.list), 0);
    EXPECT_EQ(answer.list.current_buffer, 1);
    ASSERT_EQ(get_tlv(answer.list, 0x8108, &item), 0);
    EXPECT_EQ(item.number(), 4u);
    auto* last = answer.list.record;
    // At the end the step returns 1 and leaves the record where it was, so the caller still has a
    // valid position.
    EXPECT_EQ(get_next_bmr(answer.list), 1);
    EXPECT_EQ(answer.list.record, last);
}

TEST(Answers, RecordsThatRunPastTheirMessageEndThere) {
    struct Case {
        const char* what;
        const char* message;
    };
    const Case cases[] = {
        {"a header alone, cut short", "00 00 00 63 63"},
        {"an item whose length runs past the end", "00 00 00 63 63 80 07 00  81 08 09 01"},
        {"an item cut inside its tag", "00 00 00 63 63 80 07 00  81"},
        {"a record without its end", "00 00 00 63 63 80 07 80  81 08 01 05"},
        {"a continuation that is not there", "00 00 00 63 63 80 07 01  81 08 01 05  00"},
        {"a next record cut inside its header", "00 00 00 63 63 80 07 80  00  00 00 00"},
    };
    // No exact result is asked of these cases, just that each walk ends. The record is checked
    // before every call since a message too short for a header may leave none.
    for (const auto& each : cases) {
        Answer answer{{hex(each.message)}};
        TlvItem item;
        testing::internal::CaptureStderr();
        int found = 0;
        while (answer.list.record && get_tlv(answer.list, 0x8108, &item) == 0) {
            ++found;
            // No message holds more than one 0x8108 item, so a second find would mean that the
            // walk does not advance.
            ASSERT_LE(found, 1) << each.what;
        }
        while (answer.list.record && get_next_tlv(answer.list, &item) == 0) {
        }
        for (int steps = 0; answer.list.record && get_next_bmr(answer.list) == 0; ++steps) ASSERT_LT(steps, 3);
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
}  // namespace kesta::cmd
