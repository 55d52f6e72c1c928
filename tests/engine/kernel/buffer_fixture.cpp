/*
 * Makes test buffers from plain octets and turns buffers back into octets, counts and verdicts.
 * The reading functions walk the fragments from the first through b_cont and leave the cursor
 * alone, so a test can call them between any two operations.
 */
#include "buffer_fixture.h"

namespace kesta::kernel::test {

BufferChain buffer_of(OctetSpan octets, Placement placement) {
    BufferChain chain;
    EXPECT_EQ(nosigetb(chain, static_cast<std::int32_t>(octets.size()), placement), BufferStatus::done);
    // Empty input yields no buffer, and the caller gets the null chain.
    if (!chain) return chain;
    osigwkb(*chain, static_cast<std::int32_t>(octets.size()), Xcopyosi, octets.data());
    // Writing left the cursor behind the last octet. Fragment and position are set together,
    // because sound looks for the position only within the fragment named.
    chain->cursor_fragment = chain->first_fragment;
    chain->cursor = chain->first_fragment->b_rptr;
    return chain;
}

Octets contents(const bcb& buffer) {
    Octets octets;
    for (auto* fragment = buffer.first_fragment; fragment != nullptr; fragment = fragment->b_cont) {
        append(octets, fragment->data());
    }
    return octets;
}

std::size_t fragments(const bcb& buffer) {
    std::size_t count = 0;
    for (auto* fragment = buffer.first_fragment; fragment != nullptr; fragment = fragment->b_cont) ++count;
    return count;
}

::testing::AssertionResult sound(const bcb& buffer) {
    std::int32_t length = 0;
    const streams::MessageBlock* last = nullptr;
    bool cursor_found = false;
    for (auto* fragment = buffer.first_fragment; fragment != nullptr; fragment = fragment->b_cont) {
        length += static_cast<std::int32_t>(fragment->size());
        last = fragment;
        if (fragment == buffer.cursor_fragment) {
            // The write pointer itself counts as inside: that is where the cursor stands once
            // everything is read or written.
            cursor_found = buffer.cursor >= fragment->b_rptr && buffer.cursor <= fragment->b_wptr;
        }
    }
    if (buffer.magic != buffer_magic) return ::testing::AssertionFailure() << "magic";
    if (length != buffer.length)
        return ::testing::AssertionFailure() << "length " << buffer.length << " for " << length;
    // A buffer without fragments passes this check if its last fragment is null too, but fails the
    // next, as no cursor was found.
    if (last != buffer.last_fragment) return ::testing::AssertionFailure() << "last fragment";
    if (!cursor_found) return ::testing::AssertionFailure() << "cursor outside its buffer";
    return ::testing::AssertionSuccess();
}

}  // namespace kesta::kernel::test
