/*
 * Exercises message blocks: making them, moving their read and write pointers inside the storage,
 * sharing or copying that storage, and linking blocks into chains. Blocks look into counted data
 * blocks, so much of the checking is about who holds the storage and when it goes. Injected
 * allocation faults drive the failure paths, and the fixture compares the census of blocks before
 * and after each of its tests to show that nothing leaked. A last test does the same for kernel
 * memory with its own counter.
 */
#include "platform/streams/message_block.h"

#include <gtest/gtest.h>

#include "platform/streams/allocation_faults.h"
#include "platform/streams/kernel_memory.h"
#include "support/octets.h"

namespace kesta::streams {
namespace {

using test::hex;
using test::shown;

/// Checks at the end of each test that every block made was freed.
class MessageBlocks : public ::testing::Test {
protected:
    // Runs after the test body, when its local messages are already destroyed, so whatever the
    // census still shows extra is a leak. Faults are stopped first so that none stays armed for
    // the next test.
    void TearDown() override {
        stop_failing_allocations(Allocator::message_blocks);
        EXPECT_EQ(block_census(), before_);
    }

    // Taken when the fixture is constructed, before the body runs. Comparing with this and not
    // with zero keeps blocks that existed earlier out of the result.
    BlockCensus before_ = block_census();
};

TEST_F(MessageBlocks, AllocbGivesExactlyTheSizeAsked) {
    // Size 0 is a case of its own: it still gives a real block, with empty storage.
    for (std::size_t size : {0, 1, 64, 4096}) {
        Message message = allocb(size);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->b_datap->size(), size);
        EXPECT_EQ(message->b_rptr, message->b_datap->db_base);
        EXPECT_EQ(message->b_wptr, message->b_rptr);
        EXPECT_EQ(message->type(), M_DATA);
        EXPECT_EQ(message->tailroom(), size);
        EXPECT_EQ(message->b_cont, nullptr);
    }
}

TEST_F(MessageBlocks, AppendAndPrependStayInsideTheStorage) {
    Message message = allocb(6);
    // Starting two octets in leaves a headroom of 2 and a tailroom of 4. Appending 2 leaves a
    // tailroom of 2, so 3 more are refused; prepending 2 uses up the headroom, so 1 more is
    // refused. The last append fills the storage exactly, and the six octets in order show that
    // the refused calls wrote nothing.
    message->b_rptr = message->b_wptr = message->b_datap->db_base + 2;
    EXPECT_TRUE(message->append(hex("03 04")));
    EXPECT_FALSE(message->append(hex("05 06 07")));
    EXPECT_TRUE(message->prepend(hex("01 02")));
    EXPECT_FALSE(message->prepend(hex("00")));
    EXPECT_TRUE(message->append(hex("05 06")));
    EXPECT_EQ(shown(message->data()), "01 02 03 04 05 06");
    EXPECT_EQ(message->headroom(), 0u);
    EXPECT_EQ(message->tailroom(), 0u);
}

TEST_F(MessageBlocks, DupbSharesTheCountedStorage) {
    Message original = message_of(M_PROTO, hex("AA BB CC"));
    // Moves past AA first, to show that the duplicate takes over the block's window and not the
    // whole storage.
    original->b_rptr++;
    Message copy = dupb(*original);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->b_datap, original->b_datap);
    EXPECT_EQ(original->b_datap->db_ref, 2u);
    EXPECT_EQ(shown(copy->data()), "BB CC");
    EXPECT_EQ(copy->type(), M_PROTO);
    // Shared storage offers no room to write into, on either side.
    EXPECT_EQ(original->headroom(), 0u);
    EXPECT_FALSE(copy->prepend(hex("00")));

    // With one holder left the storage is writable again, so the octet skipped earlier counts as
    // headroom once more.
    original.reset();
    EXPECT_EQ(copy->b_datap->db_ref, 1u);
    EXPECT_EQ(copy->headroom(), 1u);
    EXPECT_EQ(shown(copy->data()), "BB CC");
}

TEST_F(MessageBlocks, CopybKeepsTypeLayoutAndOctetsInItsOwnStorage) {
    Message original = allocb(8);
    original->set_type(M_PCPROTO);
    // The layout is 3 octets free, 2 written and 3 free, out of 8. The copy must keep the offset
    // as well as the octets.
    original->b_rptr += 3;
    original->b_wptr = original->b_rptr;
    original->append(hex("01 02"));
    Message copy = copyb(*original);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy->b_datap, original->b_datap);
    EXPECT_EQ(copy->type(), M_PCPROTO);
    EXPECT_EQ(copy->headroom(), 3u);
    EXPECT_EQ(copy->tailroom(), 3u);
    copy->writable_data()[0] = 0xFF;
    EXPECT_EQ(shown(original->data()), "01 02");
}

TEST_F(MessageBlocks, MessageOverTakesTheOctetsStorageWithoutACopy) {
    Octets octets = hex("01 02 03 04");
    // Noted before the call, because message_over takes the storage out of octets.
    const std::uint8_t* storage = octets.data();
    Message message = message_over(M_PROTO, octets);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->b_rptr, storage);
    EXPECT_EQ(message->type(), M_PROTO);
    EXPECT_EQ(shown(message->data()), "01 02 03 04");
    EXPECT_EQ(message->b_datap->size(), 4u);
    EXPECT_EQ(message->headroom(), 0u);
    EXPECT_EQ(message->tailroom(), 0u);
    EXPECT_EQ(block_census().data_blocks, before_.data_blocks + 1);

    // The storage lives as long as a block looks into it, and goes with the last.
    Message copy = dupb(*message);
    copy->b_rptr += 2;
    message.reset();
    EXPECT_EQ(shown(copy->data()), "03 04");
    copy.reset();
    EXPECT_EQ(block_census(), before_);

    Octets kept = hex("05 06");
    // When no block can be had, the octets must stay with the caller, unchanged.
    fail_allocations(Allocator::message_blocks, 1);
    EXPECT_FALSE(message_over(M_DATA, kept));
    EXPECT_EQ(shown(kept), "05 06");
}

TEST_F(MessageBlocks, ChainsAreLinkedCountedAndCut) {
    Message message;
    // Linking to an empty message makes the new block the head of the chain.
    linkb(message, message_of(M_PROTO, hex("01 02 03")));
    linkb(message, message_of(M_DATA, hex("04 05")));
    linkb(message, message_of(M_DATA, hex("06")));
    // Only M_DATA blocks count here: 2 and 1 octets make 3, while message_size adds the 3 of the
    // M_PROTO block and gives 6.
    EXPECT_EQ(msgdsize(message.get()), 3u);
    EXPECT_EQ(message_size(message.get()), 6u);
    EXPECT_EQ(shown(gathered_octets(message.get())), "01 02 03 04 05 06");
    EXPECT_EQ(shown(message->last().data()), "06");

    Message copies = copymsg(*message);
    Message duplicates = dupmsg(*message);
    // message keeps the first block and the rest is returned. The copies and duplicates were made
    // before the cut, so they still hold all three blocks.
    Message rest = unlinkb(message);
    EXPECT_EQ(message->b_cont, nullptr);
    EXPECT_EQ(shown(gathered_octets(rest.get())), "04 05 06");
    EXPECT_EQ(shown(gathered_octets(copies.get())), "01 02 03 04 05 06");
    EXPECT_EQ(shown(gathered_octets(duplicates.get())), "01 02 03 04 05 06");
    EXPECT_EQ(duplicates->b_cont->b_datap, rest->b_datap);

    Message none;
    EXPECT_FALSE(unlinkb(none));
    EXPECT_EQ(msgdsize(nullptr), 0u);
}

TEST_F(MessageBlocks, AFailedChainOperationLeavesNothingBehind) {
    Message message = message_of(M_DATA, hex("01"));
    linkb(message, message_of(M_DATA, hex("02")));
    linkb(message, message_of(M_DATA, hex("03")));
    // With three blocks in the chain, 0, 1 or 2 successes put the failure at the first, second or
    // third block. What was made before it has to be freed again. The fault is armed anew for each
    // call, since the one before used it up.
    for (std::size_t successes : {0, 1, 2}) {
        fail_allocations(Allocator::message_blocks, 1, successes);
        EXPECT_FALSE(dupmsg(*message)) << successes;
        fail_allocations(Allocator::message_blocks, 1, successes);
        EXPECT_FALSE(copymsg(*message)) << successes;
    }
    // The duplicate is a temporary freed at the end of this statement, so the count is back at 1
    // on the next line unless a failed attempt above kept a reference.
    EXPECT_TRUE(dupmsg(*message));
    EXPECT_EQ(message->b_datap->db_ref, 1u);
}

TEST_F(MessageBlocks, AllocationFaultsCountSuccessesThenFailures) {
    // The number of failures comes first, then the successes that precede them: one allocation
    // works, two fail, and the next works again. Without numbers, as further down, allocations
    // fail until stopped.
    fail_allocations(Allocator::message_blocks, 2, 1);
    EXPECT_TRUE(allocb(1));
    EXPECT_FALSE(allocb(1));
    EXPECT_FALSE(message_of(M_DATA, hex("01")));
    EXPECT_TRUE(allocb(1));
    fail_allocations(Allocator::message_blocks);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(allocb(1));
    stop_failing_allocations(Allocator::message_blocks);
    EXPECT_TRUE(allocb(1));
}

TEST(KernelMemory, ZallocClearsAndFailsOnlyWithoutSleeping) {
    std::size_t before = kmem_in_use();
    auto* memory = static_cast<std::uint8_t*>(kmem_zalloc(32, KM_NOSLEEP));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(std::count(memory, memory + 32, 0), 32);
    EXPECT_EQ(kmem_in_use(), before + 32);
    kmem_free(memory, 32);

    fail_allocations(Allocator::kernel_memory, 1);
    EXPECT_EQ(kmem_alloc(8, KM_NOSLEEP), nullptr);
    fail_allocations(Allocator::kernel_memory, 1);
    // A caller that may sleep gets its memory in spite of the armed fault; only KM_NOSLEEP can
    // return null.
    void* waited = kmem_alloc(8, KM_SLEEP);
    EXPECT_NE(waited, nullptr);
    kmem_free(waited, 8);
    stop_failing_allocations(Allocator::kernel_memory);
    EXPECT_EQ(kmem_in_use(), before);
}

}  // namespace
}  // namespace kesta::streams
