/*
 * Checks the segment allocator, which carves page areas of kernel memory into segments, and the
 * engine's message blocks for interactions and buffers. Each segment belongs to a memory class,
 * has a 48-octet header and is rounded to 8-octet granules; freed neighbours merge, and an area
 * with nothing in use goes back to the kernel. The fixture compares the census and the kernel
 * memory count around each allocator test, so a test has to free whatever it took. The block tests
 * run without that fixture and compare the STREAMS block census themselves.
 */
#include "engine/kernel/segment_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/kernel/buffer.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/stop.h"
#include "platform/streams/allocation_faults.h"
#include "platform/streams/kernel_memory.h"

namespace kesta::kernel {
namespace {

constexpr auto tables = MemoryClass::tables;
constexpr auto connections = MemoryClass::connections;

/// Starts with no DOM memory and checks that every page went back to the kernel.
class SegmentAllocator : public ::testing::Test {
protected:
    SegmentAllocator() { KmxInitMem(); }
    ~SegmentAllocator() override {
        // Comes first, so that a test that made allocations fail does not pass the failure on to
        // the next one.
        streams::stop_failing_allocations(streams::Allocator::kernel_memory);
        EXPECT_EQ(segment_census(), SegmentCensus{});
        EXPECT_EQ(streams::kmem_in_use(), kmem_before_);
    }

    // Member initializers run before the constructor body, so this count dates from before
    // `KmxInitMem`.
    std::size_t kmem_before_ = streams::kmem_in_use();
};

// The size granted is the request with its low three bits cleared, plus 8: 15 becomes 8 + 8 = 16
// and 100 becomes 96 + 8 = 104. At least one octet beyond the request is therefore there, even
// when the request is a multiple of 8.
TEST_F(SegmentAllocator, RoundsDownToEightOctetsAndAddsEight) {
    for (auto [asked, granted] : {std::pair{0u, 8u}, {7u, 8u}, {8u, 16u}, {15u, 16u}, {100u, 104u}}) {
        void* memory = OsiMalloc(asked, tables);
        EXPECT_EQ(segment_size(memory), granted) << asked;
        OsiMfree(memory);
    }
}

TEST_F(SegmentAllocator, SplitsOnlyWhenAHeaderAndAGranuleRemain) {
    void* first = OsiMalloc(119, tables);  // 120 octets
    // Stays in use, so that the freed 120 octets cannot merge with the rest of the page.
    void* separator = OsiMalloc(8, tables);
    OsiMfree(first);
    void* split = OsiMalloc(63, tables);  // 64 + 48 + 8 = 120
    EXPECT_EQ(split, first);
    EXPECT_EQ(segment_size(split), 64u);
    EXPECT_EQ(segment_census().free_segments, 2u) << "the 8-octet remainder and the rest of the page";
    OsiMfree(split);

    // Freeing `split` has merged it with its 8-octet remainder into 120 octets again. A request
    // for 72 would leave exactly the 48 of a header and no granule, so the whole segment is handed
    // out.
    void* whole = OsiMalloc(71, tables);  // 72 + 48 = 120, too little for a header and a granule behind it
    EXPECT_EQ(whole, first);
    EXPECT_EQ(segment_size(whole), 120u);
    OsiMfree(whole);
    OsiMfree(separator);
}

TEST_F(SegmentAllocator, TakesTheBestFitFirstFreedAndOfItsOwnClass) {
    void* a = OsiMalloc(40, tables);
    // The small segments between a, b and c stay in use and keep the freed ones from merging. a
    // and b have 48 octets each, c has 208.
    void* keep1 = OsiMalloc(8, tables);
    void* b = OsiMalloc(40, tables);
    void* keep2 = OsiMalloc(8, tables);
    void* c = OsiMalloc(200, tables);
    void* keep3 = OsiMalloc(8, tables);
    OsiMfree(c);
    OsiMfree(b);
    OsiMfree(a);
    // The free list holds c, b, a in the order they were freed. b and a fit equally well, and b
    // comes first.
    EXPECT_EQ(OsiMalloc(40, tables), b) << "the equal fit nearer the head of the free list";
    // A request for 20 needs 24 octets; a with 48 is a closer fit than c, and too small to be
    // split.
    EXPECT_EQ(OsiMalloc(20, tables), a) << "the smallest that fits";

    void* other = OsiMalloc(40, connections);
    EXPECT_NE(other, c);
    EXPECT_EQ(segment_census().page_areas, 2u) << "classes never share a page area";
    OsiMtfree(static_cast<std::uint16_t>(connections));
    EXPECT_EQ(segment_census().page_areas, 1u);
    EXPECT_EQ(segment_census().used_segments, 5u);
    for (void* memory : {keep1, keep2, keep3}) OsiMfree(memory);
    // a and b, taken a second time, are still in use here; they have to go before the destructor
    // checks for an empty census.
    OsiMtfree(0);
}

TEST_F(SegmentAllocator, MergesFreedNeighboursAndGivesEmptyPagesBack) {
    void* a = OsiMalloc(16, tables);
    void* b = OsiMalloc(24, tables);
    void* c = OsiMalloc(32, tables);
    void* d = OsiMalloc(8, tables);
    OsiMfree(a);
    OsiMfree(c);
    EXPECT_EQ(segment_census().free_segments, 3u);
    OsiMfree(b);
    EXPECT_EQ(segment_census().free_segments, 2u);
    // The segments have 24, 32 and 40 octets, and merging also frees the two headers between them:
    // 96 + 2 * 48 = 192. A request for 191 is granted exactly 192, so it fits only if all three
    // have become one.
    void* spanning = OsiMalloc(24 + 32 + 40 + 2 * 48 - 1, tables);
    EXPECT_EQ(spanning, a) << "a, b and c are one free segment";
    OsiMfree(spanning);
    OsiMfree(d);
    EXPECT_EQ(segment_census().page_areas, 0u);

    void* large = OsiMcalloc(10000, connections);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(static_cast<std::uint8_t*>(large)[9999], 0);
    // 10000 becomes 10008 octets, which with the header exceeds two pages (8192) and takes three.
    EXPECT_EQ(streams::kmem_in_use() - kmem_before_, 3 * 4096u);
    OsiMfree(large);
}

TEST_F(SegmentAllocator, RandomAllocationsNeverOverlapAndAllPagesComeBack) {
    struct Held {
        std::uint8_t* memory;
        std::uint32_t size;
        std::uint8_t fill;
    };
    // A fixed seed makes each run repeat the same sequence of sizes and frees.
    std::mt19937 random{11};
    std::vector<Held> held;
    for (int step = 0; step < 3000; ++step) {
        if (held.empty() || random() % 3 != 0) {
            auto size = static_cast<std::uint32_t>(random() % (random() % 8 == 0 ? 6000 : 300));
            auto memory_class = random() % 2 == 0 ? tables : connections;
            auto* memory = static_cast<std::uint8_t*>(OsiMalloc(size, memory_class));
            ASSERT_NE(memory, nullptr);
            auto fill = static_cast<std::uint8_t>(step);
            // Fills one octet more than was asked for, because the allocator grants it; the check
            // before each free covers that octet too.
            std::fill_n(memory, size + 1, fill);
            held.push_back({memory, size, fill});
        } else {
            std::size_t index = random() % held.size();
            Held victim = held[index];
            held[index] = held.back();
            held.pop_back();
            ASSERT_EQ(std::count(victim.memory, victim.memory + victim.size + 1, victim.fill), victim.size + 1)
                << "another allocation wrote into this one";
            OsiMfree(victim.memory);
        }
    }
    for (const Held& each : held) OsiMfree(each.memory);
}

TEST_F(SegmentAllocator, AnswersNullWhenTheKernelHasNoPages) {
    streams::fail_allocations(streams::Allocator::kernel_memory);
    EXPECT_EQ(OsiMalloc(8, tables), nullptr);
}

// In 32 bits, 0xFFFFFFFF is cut to 0xFFFFFFF8, and adding 8 gives 0. The request has to be refused
// before such a result is used as a size.
TEST_F(SegmentAllocator, AnswersNullForMoreThanAnAreaCanHold) {
    // Rounded up, the largest sizes would wrap to a granule or two.
    for (std::uint32_t asked : {0xFFFFFFFFu, 0xFFFFFFF8u, 0xFFFFF000u})
        EXPECT_EQ(OsiMalloc(asked, tables), nullptr) << asked;
}

TEST_F(SegmentAllocator, AForeignOrFreedAddressStopsTheEngineOnly) {
    void* memory = OsiMalloc(8, tables);
    // Keeps the page area in place. Otherwise the first free would return the page, and the second
    // would no longer concern a freed segment inside an area.
    void* keep = OsiMalloc(8, tables);
    OsiMfree(memory);
    EXPECT_THROW(OsiMfree(memory), EngineStop);
    EXPECT_THROW(OsiMfree(nullptr), EngineStop);
    OsiMfree(keep);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(SegmentAllocator, AnOverrunIsCaughtWhereItHappens) {
    // A request for 9 is granted 16 octets, of which the first 10 may be used. Octet 12 is still
    // inside the segment and octet 16 lies just behind it; writing to either must be caught.
    // `volatile` keeps the compiler from dropping the writes.
    auto* memory = static_cast<volatile std::uint8_t*>(OsiMalloc(9, tables));
    memory[9] = 1;  // the octet promised beyond the size
    EXPECT_DEATH(memory[12] = 1, "use-after-poison");
    EXPECT_DEATH(memory[16] = 1, "use-after-poison");
    OsiMfree(const_cast<std::uint8_t*>(memory));
}
#endif

TEST(EngineBlocks, HoldTheirControlBlockBehindABackReferenceAndAreAllFreedAtUnload) {
    KmxInitMem();
    GCBM = {};
    std::size_t before = streams::block_census().message_blocks;
    intcb* small = OI_alloc(4);
    intcb* large = OI_alloc(128);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(large, nullptr);
    EXPECT_TRUE(make_buffer_pool());
    EXPECT_EQ(GCBM.buffer_count, 100);
    // The two interactions and the 100 pooled buffers. `OsiRelMem` must free those still
    // allocated, not only what was released before.
    EXPECT_EQ(engine_block_count(), 102u);
    OI_release(small);
    EXPECT_EQ(engine_block_count(), 101u);
    OsiRelMem();
    EXPECT_EQ(engine_block_count(), 0u);
    EXPECT_EQ(streams::block_census().message_blocks, before);
}

TEST(EngineBlocks, AReleasedBlockServesTheNextOfItsSizeAndStillMeetsAShortage) {
    KmxInitMem();
    GCBM = {};
    const streams::BlockCensus before = streams::block_census();
    intcb* interaction = OI_alloc(4);
    bcb* buffer = OB_alloc();
    ASSERT_NE(interaction, nullptr);
    ASSERT_NE(buffer, nullptr);
    OI_release(interaction);
    OB_release(buffer);
    // Released blocks are kept for reuse but no longer counted as engine blocks.
    EXPECT_EQ(engine_block_count(), 0u);

    // Each size gets its own block back, not the other's.
    EXPECT_EQ(OB_alloc(), buffer);
    // The block was first allocated for 4 octets and now serves a request for 128, so both
    // requests draw on the same block size.
    EXPECT_EQ(OI_alloc(128), interaction);
    EXPECT_EQ(engine_block_count(), 2u);
    OI_release(interaction);

    // A kept block is no way round a shortage: the allocation asked is refused as the kernel's would be.
    const std::size_t asked = streams::allocations_asked(streams::Allocator::message_blocks);
    streams::fail_allocations(streams::Allocator::message_blocks, 1);
    EXPECT_EQ(OI_alloc(4), nullptr);
    streams::stop_failing_allocations(streams::Allocator::message_blocks);
    EXPECT_EQ(streams::allocations_asked(streams::Allocator::message_blocks), asked + 1);
    // The refusal has not used up the kept block; it is handed out as soon as allocations succeed
    // again.
    EXPECT_EQ(OI_alloc(4), interaction);

#if defined(__SANITIZE_ADDRESS__)
    OI_release(interaction);
    auto* released = reinterpret_cast<volatile std::uint8_t*>(interaction);
    EXPECT_DEATH(released[0] = 1, "use-after-poison");
#endif
    OsiRelMem();
    EXPECT_EQ(engine_block_count(), 0u);
    EXPECT_EQ(streams::block_census(), before);
}

}  // namespace
}  // namespace kesta::kernel
