// The library's buffer model: fragments of 128 octets with headroom in front, trimming, splitting and joining
// without copying, and memory of other kinds handed back once.
#include <gtest/gtest.h>

#include "lib/cmd/buffer_chains.h"
#include "lib/cmd/pools.h"

namespace kesta::cmd {
namespace {

// Lists the lengths from first to last fragment. The buffer must not be null, which is what a
// request for zero octets gives.
std::vector<std::int32_t> fragment_lengths(const Bcb* buffer) {
    std::vector<std::int32_t> lengths;
    for (const Fcb* fragment = buffer->first; fragment; fragment = fragment->next) lengths.push_back(fragment->length);
    return lengths;
}

// Octet i holds i modulo 256, so below 256 a value read back tells its original position. The
// length must be above zero, and the caller releases the buffer.
Bcb* buffer_of(std::int32_t length) {
    Bcb* buffer = nullptr;
    osigetb(&buffer, length);
    std::vector<std::uint8_t> octets(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < octets.size(); ++i) octets[i] = static_cast<std::uint8_t>(i);
    osiwrb(buffer, octets.data(), length);
    return buffer;
}

// Goes back to position 0 before reading, so the result does not depend on earlier reads; the
// cursor is moved by it.
std::vector<std::uint8_t> contents(Bcb* buffer) {
    std::vector<std::uint8_t> octets(static_cast<std::size_t>(buffer->length));
    osistxb(buffer, 0);
    EXPECT_EQ(osirdb(buffer, octets.data(), buffer->length), buffer->length);
    return octets;
}

TEST(BufferChains, NewDataLeavesItsSpareRoomInFront) {
    Bcb* buffer = nullptr;
    osigetb(&buffer, 200);
    // The short fragment comes first: 200 is 72 + 128, and the 72 octets start at 128 - 72 = 56.
    EXPECT_EQ(fragment_lengths(buffer), (std::vector<std::int32_t>{72, 128}));
    EXPECT_EQ(buffer->first->start, 56);
    osispcb(&buffer, 10);
    EXPECT_EQ(buffer->first->start, 46);
    EXPECT_EQ(fragment_lengths(buffer), (std::vector<std::int32_t>{82, 128}));
    // The 46 octets still free in front are used up first, filling that fragment to 128; the other
    // 54 need a new fragment before it.
    osispcb(&buffer, 100);
    EXPECT_EQ(buffer->length, 310);
    EXPECT_EQ(fragment_lengths(buffer), (std::vector<std::int32_t>{54, 128, 128}));
    osirelb(&buffer);
    EXPECT_EQ(buffer, nullptr);
    osigetb(&buffer, 0);
    EXPECT_EQ(buffer, nullptr);
    osirelb(&buffer);
}

TEST(BufferChains, SetsALengthByTrimmingOrGrowingAtTheEnd) {
    Bcb* buffer = buffer_of(200);
    osistlb(&buffer, 150);
    EXPECT_EQ(fragment_lengths(buffer), (std::vector<std::int32_t>{72, 78}));
    osistlb(&buffer, 50);
    EXPECT_EQ(fragment_lengths(buffer), (std::vector<std::int32_t>{50}));
    auto kept = contents(buffer);
    EXPECT_EQ(kept[49], 49);
    // The first fragment starts at 56 and so has room for 72 octets. It grows from 50 to 72, and
    // the missing 228 come as 128 + 100.
    osistlb(&buffer, 300);
    EXPECT_EQ(buffer->length, 300);
    EXPECT_EQ(fragment_lengths(buffer), (std::vector<std::int32_t>{72, 128, 100}));
    // Removal works from the front: the 72 go entirely, then 28 of the next 128, which leaves 100.
    osiremb(&buffer, 100);
    EXPECT_EQ(buffer->length, 200);
    EXPECT_EQ(fragment_lengths(buffer), (std::vector<std::int32_t>{100, 100}));
    osiremb(&buffer, 200);
    EXPECT_EQ(buffer, nullptr);
}

TEST(BufferChains, SplitsInsideAFragmentWithoutCopying) {
    Bcb* buffer = buffer_of(200);
    Bcb *head = nullptr, *rest = nullptr;
    // The cut falls 28 octets into the second fragment. Both halves keep a window on the same
    // memory, which is why its reference count is 2. The source pointer is cleared, as its
    // fragments now belong to the halves.
    osifrgb(&head, &rest, &buffer, 100);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(head->length, 100);
    EXPECT_EQ(rest->length, 100);
    EXPECT_EQ(head->last->memory, rest->first->memory);
    EXPECT_EQ(head->last->memory->references, 2);
    EXPECT_EQ(contents(rest)[0], 100);
    Bcb* joined = nullptr;
    osiasmb(&joined, &head, &rest);
    EXPECT_EQ(joined->length, 200);
    auto octets = contents(joined);
    for (std::size_t i = 0; i < octets.size(); ++i) ASSERT_EQ(octets[i], static_cast<std::uint8_t>(i));
    osirelb(&joined);
}

TEST(BufferChains, SplitsAtAFragmentBoundaryAndBeforeTheFirstOctet) {
    Bcb* buffer = buffer_of(200);
    // Puts the cursor in the first fragment, which the cut at 72 hands to the head.
    osistxb(buffer, 10);
    Bcb *head = nullptr, *rest = nullptr;
    osifrgb(&head, &rest, &buffer, 72);
    EXPECT_EQ(fragment_lengths(head), (std::vector<std::int32_t>{72}));
    EXPECT_EQ(fragment_lengths(rest), (std::vector<std::int32_t>{128}));
    // The rest's cursor was on a fragment that went to the head.
    EXPECT_EQ(rest->cursor, rest->first);
    EXPECT_EQ(contents(rest)[0], 72);
    osirelb(&head);

    Bcb* whole = rest;
    osifrgb(&head, &rest, &whole, 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(rest->length, 128);
    osirelb(&rest);
}

TEST(BufferChains, PositionsAndTransfersCrossFragments) {
    Bcb* buffer = buffer_of(200);
    // Position 72 is the first octet of the second fragment, not the end of the first. Reading one
    // octet moves to 73, and skipping 27 gives 100.
    osistxb(buffer, 72);
    EXPECT_EQ(buffer->cursor, buffer->first->next);
    std::uint8_t octet = 0;
    osirdb(buffer, &octet, 1);
    EXPECT_EQ(octet, 72);
    osiskpb(buffer, 27);
    osirdb(buffer, &octet, 1);
    EXPECT_EQ(octet, 100);
    // The position just behind the last octet is allowed; one further, as in the death test below,
    // ends the process.
    osistxb(buffer, 200);
    osirelb(&buffer);
    EXPECT_DEATH(
        {
            Bcb* short_one = buffer_of(10);
            osistxb(short_one, 11);
        },
        "");
}

// Kept outside the test because the release callback is a plain function and cannot capture a
// local.
int released = 0;
void count_release(void*, std::intptr_t) {
    ++released;
}

TEST(BufferChains, ForeignMemoryGoesBackToItsKindOnceTheLastWindowGoes) {
    memrtv(memory_kind::local_buffer, count_release, 0);
    released = 0;
    std::vector<std::uint8_t> memory(8192);
    Bcb* buffer = nullptr;
    // The buffer uses the vector's memory, which the callback counts but does not free. After the
    // split two windows share it, so the first release must not call back and the second must do
    // so once.
    osibcre(&buffer, memory.data(), 300, 8192, 0, memory_kind::local_buffer);
    Bcb *head = nullptr, *rest = nullptr;
    osifrgb(&head, &rest, &buffer, 100);
    osirelb(&head);
    EXPECT_EQ(released, 0);
    osirelb(&rest);
    EXPECT_EQ(released, 1);
}

}  // namespace
}  // namespace kesta::cmd
