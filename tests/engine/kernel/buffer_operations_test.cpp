/*
 * Checks the buffer operations one by one: where the octets lie in 64-octet frames, which
 * fragments are shared, where the cursor ends up, and what happens when memory runs out. Most
 * tests build a buffer with buffer_of, run one operation and look at its fragments directly. The
 * shortage tests make message-block allocations fail and expect the status `shortage` with the
 * caller's data as it was, while misuse is expected to throw EngineStop, whose code stop_code_of
 * catches.
 */
#include <gtest/gtest.h>

#include "base/scope.h"
#include "buffer_fixture.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/stop.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::hex;
using kesta::test::pattern;
using kesta::test::shown;
using streams::Allocator;

using Buffers = BufferTest;

// Runs the action and gives the code of the EngineStop it threw, or -1 if it returned normally.
// Other exceptions pass through, and a result of the action is dropped, so a caller that cares
// checks it inside the lambda.
StopCode stop_code_of(auto&& action) {
    try {
        action();
    } catch (const EngineStop& stop) {
        return stop.code();
    }
    return -1;
}

TEST_F(Buffers, PlaceNewDataAtTheEndOrTheStartOfItsFrames) {
    BufferChain chain;
    // Asking for no octets succeeds but makes no buffer.
    ASSERT_EQ(nosigetb(chain, 0, Placement::room_in_front), BufferStatus::done);
    EXPECT_FALSE(chain);

    // With room in front the last frame is filled first: 65 octets lie as 1 and 64, and the single
    // one sits at the end of its frame with 63 free before it.
    chain = buffer_of(pattern(65), Placement::room_in_front);
    EXPECT_EQ(fragments(*chain), 2u);
    EXPECT_EQ(chain->first_fragment->size(), 1u);
    EXPECT_EQ(chain->first_fragment->headroom(), 63u);
    EXPECT_EQ(chain->last_fragment->tailroom(), 0u);

    BufferChain behind;
    // Setting a length on an empty chain makes a new buffer. Its octets start at the front of the
    // first frame, so 65 lie as 64 and 1 and the 63 free octets are behind.
    ASSERT_EQ(osistlb(behind, 65), BufferStatus::done);
    EXPECT_EQ(behind->first_fragment->headroom(), 0u);
    EXPECT_EQ(behind->last_fragment->size(), 1u);
    EXPECT_EQ(behind->last_fragment->tailroom(), 63u);
    EXPECT_EQ(behind->pri1, 0);
    osirelb(behind);
    EXPECT_FALSE(behind);
}

TEST_F(Buffers, PrependUsesHeadroomFirstAndMovesTheCursorOnlyWhenAsked) {
    BufferChain chain = buffer_of(hex("AA BB"));
    // A null copy function only moves the cursor, here from AA to BB.
    osigwkb(*chain, 1, nullptr);
    ASSERT_EQ(osispcb(chain, 62), BufferStatus::done);
    EXPECT_EQ(fragments(*chain), 1u) << "62 octets fit into the headroom";
    EXPECT_EQ(*chain->cursor, 0xBB) << "a positive count leaves the cursor on its octet";

    // The headroom is used up now, 2 + 62 being 64, so all three octets go into a new frame.
    ASSERT_EQ(osispcb(chain, -3), BufferStatus::done);
    EXPECT_EQ(fragments(*chain), 2u);
    EXPECT_EQ(chain->first_fragment->size(), 3u) << "the new frame carries what the headroom could not";
    EXPECT_EQ(chain->first_fragment->b_cont->headroom(), 0u);
    EXPECT_EQ(chain->cursor, chain->first_fragment->b_rptr);
    osigwkb(*chain, 3, Xcopyosi, hex("01 02 03").data());
    EXPECT_EQ(shown(contents(*chain)).substr(0, 8), "01 02 03");
    EXPECT_EQ(chain->length, 67);

    BufferChain copy;
    ASSERT_EQ(osicpyb(copy, *chain), BufferStatus::done);
    EXPECT_EQ(copy->cursor, chain->cursor) << "the copy's cursor is the same octet";
    EXPECT_EQ(chain->first_fragment->headroom(), 0u) << "shared data has no headroom";
    // The first frame has free octets before its data, but that storage is shared with `chain`, so
    // even one octet takes a fragment of its own.
    ASSERT_EQ(osispcb(copy, -1), BufferStatus::done);
    EXPECT_EQ(fragments(*copy), fragments(*chain) + 1);
    osirelb(copy);
}

TEST_F(Buffers, CutAndRemoveWorkOnTheFirstBufferOfAChain) {
    BufferChain chain = buffer_of(hex("01"));
    // `next` is a plain pointer, so release hands each buffer over to the chain; otherwise its old
    // owner would free it too.
    chain->next = buffer_of(hex("02")).release();
    chain->next->next = buffer_of(hex("03")).release();

    ASSERT_EQ(osistlb(chain, 1), BufferStatus::done);
    EXPECT_EQ(shown(contents(*chain)), "01");
    // Cutting the first buffer to nothing drops it and `chain` moves on to the second. Removing
    // all its octets, as osiremb does below, has the same effect.
    ASSERT_EQ(osistlb(chain, 0), BufferStatus::done);
    EXPECT_EQ(shown(contents(*chain)), "02");
    osiremb(chain, 1);
    EXPECT_EQ(shown(contents(*chain)), "03");
    EXPECT_EQ(chain->next, nullptr);

    // 192 octets fill three frames, so removing 128 takes away two of them and leaves the third
    // untouched.
    BufferChain frames = buffer_of(pattern(192));
    osiremb(frames, 128);
    EXPECT_EQ(fragments(*frames), 1u) << "a cut at a frame boundary removes whole frames";
    EXPECT_EQ(frames->first_fragment->headroom(), 0u);
    EXPECT_EQ(shown(contents(*frames)), shown(OctetSpan{pattern(192)}.subspan(128)));
}

TEST_F(Buffers, JoinCopiesIntoTailroomAndLinksWhatDoesNotFit) {
    // Ten octets with room behind leave 54 free in their frame. A second buffer of 54 is copied in
    // whole; one of 55 is linked whole, and no part of it is used to fill the room.
    for (auto [second_length, copied] : {std::pair{54, true}, {55, false}}) {
        BufferChain first = buffer_of(pattern(10), Placement::room_behind);
        BufferChain second = buffer_of(pattern(static_cast<std::size_t>(second_length), 2));
        // Kept before the move, to tell later whether this very fragment was linked.
        auto* second_fragment = second->first_fragment;
        first = osiasmb(std::move(first), std::move(second));
        EXPECT_EQ(first->length, 10 + second_length);
        EXPECT_EQ(fragments(*first), copied ? 1u : 2u) << second_length;
        if (!copied) {
            EXPECT_EQ(first->first_fragment->b_cont, second_fragment);
        }
        EXPECT_TRUE(sound(*first));
    }
    BufferChain alone = buffer_of(hex("07"));
    bcb* expected = alone.get();
    // With nothing in front, the second buffer itself comes back, neither copied nor wrapped.
    EXPECT_EQ(osiasmb({}, std::move(alone)).get(), expected);
}

TEST_F(Buffers, SplitSharesDataOnlyWhenItCutsInsideAFrame) {
    BufferChain chain = buffer_of(pattern(128), Placement::room_behind);
    BufferChain head;
    // 64 is the end of the first frame, so each side gets a frame of its own.
    ASSERT_EQ(osifrgb(head, chain, chain, 64), BufferStatus::done);
    EXPECT_FALSE(head->first_fragment->shared());
    EXPECT_FALSE(chain->first_fragment->shared());
    EXPECT_EQ(head->length, 64);
    EXPECT_EQ(chain->length, 64);

    BufferChain front;
    // This cut falls inside the remaining frame. Both sides then point into the same data block,
    // 10 octets in front and 54 behind.
    ASSERT_EQ(osifrgb(front, chain, chain, 10), BufferStatus::done);
    EXPECT_EQ(front->first_fragment->b_datap, chain->first_fragment->b_datap);
    EXPECT_TRUE(chain->first_fragment->shared());
    EXPECT_EQ(chain->cursor, chain->first_fragment->b_rptr) << "the cursor was in the octets cut off";

    chain->next = head.release();
    BufferChain first;
    BufferChain rest;
    // The chain now holds buffers of 54 and 64 octets. A count beyond the first buffer does not
    // reach into the second: the first goes out whole, the second becomes the rest, and the source
    // is left empty.
    ASSERT_EQ(osifrgb(first, rest, chain, 1000), BufferStatus::done);
    EXPECT_FALSE(chain);
    EXPECT_EQ(first->length, 54);
    EXPECT_EQ(first->next, nullptr);
    EXPECT_EQ(rest->length, 64);
}

TEST_F(Buffers, ReadingPastTheEndReadsWhatThereIsButSkippingStopsTheEngine) {
    BufferChain chain = buffer_of(pattern(70));
    Octets area(100, 0xEE);
    osigwkb(*chain, 100, Xosicopy, area.data());
    EXPECT_EQ(shown(OctetSpan{area}.first(70)), shown(pattern(70)));
    // The filler behind the 70 octets read shows that nothing was written past them, although 100
    // were asked for.
    EXPECT_EQ(area[70], 0xEE);
    EXPECT_EQ(chain->cursor, chain->last_fragment->b_wptr);

    BufferChain other = buffer_of(pattern(70));
    // Skipping exactly to the end is allowed; one octet more is what stops the engine.
    osigwkb(*other, 70, nullptr);
    EXPECT_EQ(stop_code_of([&] { osigwkb(*other, 1, nullptr); }), stop::memory_error);
}

TEST_F(Buffers, AReleasedOrForeignBufferStopsTheEngine) {
    BufferChain chain = buffer_of(hex("01"));
    bcb* buffer = chain.get();
    // Marks a live buffer as a spare one, which is how a released buffer would look to the
    // operations.
    buffer->magic = spare_buffer_magic;
    EXPECT_EQ(stop_code_of([&] { osiremb(chain, 0); }), stop::magic_mismatch);
    EXPECT_EQ(stop_code_of([&] { osirelb(chain); }), stop::magic_mismatch);
    // The magic has to be right again before `chain` takes the buffer back, so that it can be
    // released in the ordinary way before the fixture looks for buffers left over.
    buffer->magic = buffer_magic;
    chain.reset(buffer);
}

TEST_F(Buffers, TheBlockPoolServesFirstAboveItsThresholdAndTakesEverythingBackInAShortage) {
    ASSERT_TRUE(make_buffer_pool());
    // The pool holds 100 blocks here, one above this threshold, so a single block is served from
    // it before the count of 99 stops that.
    GCBM.buffer_low_threshold = 99;
    bcb* spare = GCBM.buffer_pool;
    BufferChain chain = buffer_of(hex("01"));
    EXPECT_EQ(chain.get(), spare) << "taken from the pool although no shortage is in force";
    EXPECT_EQ(GCBM.buffer_count, 99);
    osirelb(chain);
    EXPECT_EQ(GCBM.buffer_count, 99) << "freed, not pooled, outside a shortage";

    // At the threshold a new block is asked for by allocation first. That one request fails, so
    // the block comes from the pool after all, the count falls to 98 and the shortage is recorded.
    streams::fail_allocations(Allocator::message_blocks, 1);
    BufferChain short_of_blocks;
    ASSERT_EQ(nosigetb(short_of_blocks, 10, Placement::room_in_front), BufferStatus::done);
    EXPECT_TRUE(GCBM.shortage.has(Shortage::buffer_blocks));
    EXPECT_EQ(GCBM.buffer_count, 98);

    // The count has already reached this target, yet the released block is still pooled, because
    // the shortage is in force.
    GCBM.buffer_refill_target = 98;
    osirelb(short_of_blocks);
    EXPECT_EQ(GCBM.buffer_count, 99) << "during a shortage every block goes back to the pool";
}

TEST_F(Buffers, AShortageRefusesAReserveEntityAndLeavesTheChainAsItWas) {
    lecb users;
    users.reserve_access = 1;
    ScopedValue current{GLP, &users};
    BufferChain chain = buffer_of(hex("01 02"));

    // Stays in force to the end of the test; the fixture's destructor lifts it.
    streams::fail_allocations(Allocator::message_blocks);
    // The plus turns each lambda into a plain function pointer, giving the three the one type the
    // list needs. A prepend of 100 exceeds the 62 octets of headroom, and a length of 200 exceeds
    // the frame, so both need new memory.
    for (auto operation :
         {+[](BufferChain& c) { return osispcb(c, -100); }, +[](BufferChain& c) { return osistlb(c, 200); },
          +[](BufferChain& c) { return nosigetb(c, 5, Placement::room_in_front); }}) {
        EXPECT_EQ(operation(chain), BufferStatus::shortage);
        EXPECT_EQ(shown(contents(*chain)), "01 02");
        EXPECT_TRUE(sound(*chain));
    }
    EXPECT_EQ(GCBM.shortage, Shortage::frames) << "the frames ran short first";
    BufferChain copy;
    EXPECT_EQ(osicpyb(copy, *chain), BufferStatus::shortage) << "refused at once, the pool untouched";
}

TEST_F(Buffers, ACopyShortOfABlockForItsLastDuplicateAnswersAShortageAndSharesNothing) {
    BufferChain chain = buffer_of(pattern(65));
    ASSERT_EQ(fragments(*chain), 2u);
    // A first copy that succeeds counts the allocations, so the test need not know how many there
    // are.
    const std::size_t before = streams::allocations_asked(Allocator::message_blocks);
    BufferChain copy;
    ASSERT_EQ(osicpyb(copy, *chain), BufferStatus::done);
    const std::size_t points = streams::allocations_asked(Allocator::message_blocks) - before;
    // Releasing this copy drops its references to the data; otherwise the counts checked below
    // would be 2 and not 1.
    osirelb(copy);

    // Lets all but the last of the counted requests through and fails from there on. If the copy
    // asked three times, the third would be the first to fail.
    streams::fail_allocations(Allocator::message_blocks, streams::without_end, points - 1);
    // The -1 says that the copy answered with a status and did not stop the engine.
    EXPECT_EQ(stop_code_of([&] { EXPECT_EQ(osicpyb(copy, *chain), BufferStatus::shortage); }), -1);
    streams::stop_failing_allocations(Allocator::message_blocks);
    EXPECT_FALSE(copy);
    for (const streams::MessageBlock* fragment = chain->first_fragment; fragment != nullptr;
         fragment = fragment->b_cont)
        EXPECT_EQ(fragment->b_datap->db_ref, 1u) << "the duplicate already made went again";
    EXPECT_EQ(shown(contents(*chain)), shown(pattern(65)));
    EXPECT_TRUE(sound(*chain));
}

TEST_F(Buffers, ACutShortOfTheDuplicateItSplitsAFragmentWithAnswersAShortageAndChangesNothing) {
    // The cut uses up its source, so one buffer is spent on counting and an equal one takes the
    // real test. Both lie as 36 and 64 octets, which puts a cut at 10 inside the first frame.
    BufferChain probe = buffer_of(pattern(100));
    BufferChain chain = buffer_of(pattern(100));
    const std::size_t before = streams::allocations_asked(Allocator::message_blocks);
    BufferChain head;
    BufferChain rest;
    ASSERT_EQ(osifrgb(head, rest, probe, 10), BufferStatus::done);
    const std::size_t points = streams::allocations_asked(Allocator::message_blocks) - before;
    // At 0 the unsigned `points - 1` below would wrap around to a huge number and no allocation
    // would fail.
    ASSERT_GE(points, 1u);
    osirelb(head);
    osirelb(rest);

    // The duplicate is the cut's last allocation: without it the cut is refused as a shortage.
    streams::fail_allocations(Allocator::message_blocks, streams::without_end, points - 1);
    EXPECT_EQ(stop_code_of([&] { EXPECT_EQ(osifrgb(head, rest, chain, 10), BufferStatus::shortage); }), -1);
    streams::stop_failing_allocations(Allocator::message_blocks);
    EXPECT_FALSE(head);
    EXPECT_FALSE(rest);
    ASSERT_TRUE(chain);
    EXPECT_EQ(shown(contents(*chain)), shown(pattern(100)));
    EXPECT_TRUE(sound(*chain));
}

TEST_F(Buffers, WrapAndAppendMessagesWithoutCopying) {
    streams::Message message = streams::message_of(streams::M_DATA, hex("01 02 03"));
    auto* block = message.get();
    // The message's own block becomes the first fragment, and the caller's message is left empty.
    BufferChain chain = osimkb(message);
    EXPECT_FALSE(message);
    EXPECT_EQ(chain->first_fragment, block);
    EXPECT_EQ(chain->length, 3);

    streams::Message more = streams::message_of(streams::M_DATA, hex("04"));
    ASSERT_EQ(osiapb(chain, more), BufferStatus::done);
    EXPECT_EQ(shown(contents(*chain)), "01 02 03 04");
    EXPECT_TRUE(sound(*chain));

    lecb users;
    users.reserve_access = 1;
    ScopedValue current{GLP, &users};
    streams::Message kept = streams::message_of(streams::M_DATA, hex("05"));
    streams::fail_allocations(Allocator::message_blocks);
    // When no buffer can be had, the result is empty and the message is not taken, so the caller
    // can try again with it.
    BufferChain none = osimkb(kept);
    EXPECT_FALSE(none);
    EXPECT_TRUE(kept) << "the message stays the caller's";
}

}  // namespace
}  // namespace kesta::kernel::test
