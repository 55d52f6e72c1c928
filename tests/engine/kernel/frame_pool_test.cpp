#include "engine/kernel/frame_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/scope.h"
#include "buffer_fixture.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/stop.h"
#include "platform/streams/kernel_log.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::hex;
using streams::Allocator;
using streams::Message;
using streams::MessageBlock;

class Frames : public BufferTest {
protected:
    /// A pool of `size` frames, built as at start.
    void build_pool(std::int32_t size) {
        GCBM.frame_pool_size = size;
        EXPECT_EQ(ofinit(), 0);
        ASSERT_EQ(GCBM.frame_count, size);
        EXPECT_EQ(GCBM.frame_bytes, size * GCBM.frame_size);
    }

    static Message frames_of(std::int32_t count) {
        MessageBlock* last = nullptr;
        return ofgetchainfrag(count * GCBM.frame_size, Placement::room_behind, last);
    }
};

TEST_F(Frames, AChainHoldsItsRoomInFrontOrBehind) {
    struct Case {
        std::int32_t length;
        Placement placement;
        std::size_t first, last;
    };
    for (auto [length, placement, first, last] :
         {Case{64, Placement::room_in_front, 64, 64}, Case{65, Placement::room_in_front, 1, 64},
          Case{65, Placement::room_behind, 64, 1}, Case{3, Placement::room_in_front, 3, 3}}) {
        MessageBlock* last_frame = nullptr;
        Message chain = ofgetchainfrag(length, placement, last_frame);
        ASSERT_TRUE(chain);
        EXPECT_EQ(chain->size(), first) << length;
        EXPECT_EQ(last_frame->size(), last) << length;
        EXPECT_EQ(&chain->last(), last_frame);
        EXPECT_EQ(placement == Placement::room_in_front ? last_frame->b_wptr : chain->b_rptr,
                  placement == Placement::room_in_front ? last_frame->b_datap->db_lim : chain->b_datap->db_base);
        ofrelchainfrag(std::move(chain));
    }
}

TEST_F(Frames, ThePoolServesWhenTheKernelRefusesAndMarksTheShortage) {
    build_pool(3);
    streams::fail_allocations(Allocator::message_blocks);
    Message frame = frames_of(1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(GCBM.frame_count, 2);
    EXPECT_TRUE(GCBM.shortage.has(Shortage::frames));

    lecb users;
    users.reserve_access = 1;
    {
        ScopedValue current{GLP, &users};
        EXPECT_FALSE(frames_of(1)) << "the users leave the reserve to the engine";
    }
    Message rest = frames_of(2);
    EXPECT_TRUE(rest);
    EXPECT_EQ(GCBM.frame_count, 0);
    EXPECT_THROW((void)frames_of(1), EngineStop) << "an empty pool stops the engine";

    streams::stop_failing_allocations(Allocator::message_blocks);
    ofrelchainfrag(std::move(rest));
    EXPECT_TRUE(GCBM.shortage.has(Shortage::frames));
    Message extra = frames_of(2);
    linkb(frame, std::move(extra));
    ofrelchainfrag(std::move(frame));
    EXPECT_EQ(GCBM.frame_count, 3) << "one pooled and two freed";
    EXPECT_FALSE(GCBM.shortage.has(Shortage::frames)) << "a full pool ends the frame shortage";
}

TEST_F(Frames, ASurplusIsUsedWithoutAskingTheKernel) {
    build_pool(4);
    GCBM.frame_pool_size = 3;
    streams::fail_allocations(Allocator::message_blocks);
    Message frame = frames_of(1);
    EXPECT_TRUE(frame);
    EXPECT_TRUE(GCBM.shortage.empty());
}

TEST_F(Frames, SharedOrForeignBlocksAreNeverPooled) {
    Message taken = frames_of(2);
    Message duplicate = ofdupfrag(*taken);
    EXPECT_EQ(taken->b_datap->db_ref, 2u);
    ofrelchainfrag(std::move(duplicate));
    ofrelchainfrag(Message{streams::message_of(streams::M_DATA, hex("01 02"))});
    EXPECT_EQ(GCBM.frame_count, 0);
    ofrelchainfrag(std::move(taken));
    EXPECT_EQ(GCBM.frame_count, 2);
}

TEST_F(Frames, SplittingSharesTheDataAtTheCut) {
    Message frame = frames_of(1);
    Message second = ofsplfrag(*frame, 10);
    EXPECT_EQ(frame->size(), 10u);
    EXPECT_EQ(second->size(), 54u);
    EXPECT_EQ(frame->b_wptr, second->b_rptr);
    EXPECT_EQ(second->b_datap, frame->b_datap);
}

TEST_F(Frames, ADuplicationGivesSpareFramesBackTwiceBeforeItStopsTheEngine) {
    build_pool(4);
    Message frame = frames_of(1);
    streams::fail_allocations(Allocator::message_blocks, 2);
    Message duplicate = Kmx_dupb(*frame);
    EXPECT_TRUE(duplicate);
    EXPECT_EQ(GCBM.frame_count, 2) << "two spare frames went back to the kernel";

    std::vector<std::string> console;
    streams::set_log_sink([&](const streams::LogEntry& entry) { console.push_back(entry.text); });
    streams::fail_allocations(Allocator::message_blocks, 3);
    try {
        Message never = Kmx_dupb(*frame);
        ADD_FAILURE() << "the engine did not stop";
    } catch (const EngineStop& stop) {
        EXPECT_EQ(stop.code(), stop::duplication_failure);
    }
    streams::set_log_sink(nullptr);
    EXPECT_EQ(console.front(), "[Kmx_dupb]: block duplication failure caused by BSS.");
}

TEST_F(Frames, AReceivedMessageBecomesTheCurrentBufferWithoutItsEmptyBlocks) {
    Message message = streams::allocb(0);
    linkb(message, streams::message_of(streams::M_DATA, hex("01 02")));
    linkb(message, streams::allocb(8));
    linkb(message, streams::message_of(streams::M_DATA, hex("03")));
    ASSERT_TRUE(BuildBuf(message));
    BufferChain received{GBP};
    ASSERT_TRUE(received);
    EXPECT_EQ(fragments(*received), 2u);
    EXPECT_EQ(kesta::test::shown(contents(*received)), "01 02 03");

    Message to_send = MakeStreamBuf(*received);
    EXPECT_EQ(streams::msgdsize(to_send.get()), 3u);
    ASSERT_EQ(osistlb(received, 2), BufferStatus::done) << "the empty buffer can take data again";
    EXPECT_TRUE(sound(*received));
    received = osiasmb(std::move(received), buffer_of(hex("07")));
    EXPECT_EQ(received->length, 3);
    osirelb(received);

    Message empty = streams::allocb(4);
    linkb(empty, streams::allocb(0));
    EXPECT_TRUE(BuildBuf(empty));
    EXPECT_EQ(GBP, nullptr);
    EXPECT_FALSE(empty);
}

}  // namespace
}  // namespace kesta::kernel::test
