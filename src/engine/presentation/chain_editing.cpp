/*
 * Builds, splits and relinks buffer chains for the presentation entity, leaving allocation and the
 * moving of octets to the kernel routines. Ownership travels with the chain handles: a chain
 * passed by value is consumed, and one passed by reference is edited or replaced in place. Running
 * out of buffers is reported by a status.
 */
#include "engine/presentation/chain_editing.h"

#include <algorithm>

#include "engine/kernel/octet_strings.h"

namespace kesta::presentation {

Octets first_buffer_octets(const BufferChain& chain) {
    return chain ? buffer_octets(*chain) : Octets{};
}

FirstBufferOctets::FirstBufferOctets(const BufferChain& chain) {
    if (!chain) return;
    // A negative length counts as 0, so the conversion cannot turn it into a huge size.
    const auto length = static_cast<std::size_t>(std::max(chain->length, 0));
    const streams::MessageBlock* first = chain->first_fragment;
    if (first != nullptr && first->size() >= length) {
        view_ = first->data().first(length);
        return;
    }
    copy_ = buffer_octets(*chain);
    view_ = copy_;
}

BufferStatus make_buffer(BufferChain& buffer, OctetSpan octets) {
    buffer = service::buffer_of(octets);
    // No buffer for no octets is a success; only a missing buffer for real octets is a shortage.
    return buffer || octets.empty() ? BufferStatus::done : BufferStatus::shortage;
}

BufferStatus make_empty_buffer(BufferChain& buffer) {
    // One octet of room is requested and then given up by pulling the write pointer back to the
    // read pointer.
    if (kernel::nosigetb(buffer, 1, kernel::Placement::room_behind) == BufferStatus::shortage)
        return BufferStatus::shortage;
    // The new buffer's one frame is its own, so it may be emptied in place.
    buffer->first_fragment->b_wptr = buffer->first_fragment->b_rptr;
    buffer->length = 0;
    rewind(*buffer);
    return BufferStatus::done;
}

BufferStatus join(BufferChain& chain, BufferChain tail) {
    chain = kernel::osiasmb(std::move(chain), std::move(tail));
    return BufferStatus::done;
}

void rewind(bcb& buffer) {
    buffer.cursor_fragment = buffer.first_fragment;
    buffer.cursor = buffer.first_fragment != nullptr ? buffer.first_fragment->b_rptr : nullptr;
}

BufferStatus put_in_front(BufferChain& chain, OctetSpan octets) {
    if (octets.empty()) return BufferStatus::done;
    const auto count = static_cast<std::int32_t>(octets.size());
    // The negative count opens the room ahead of the data. On a shortage nothing has been written
    // yet.
    if (kernel::osispcb(chain, -count) == BufferStatus::shortage) return BufferStatus::shortage;
    kernel::osigwkb(*chain, count, kernel::Xcopyosi, octets.data());
    rewind(*chain);
    return BufferStatus::done;
}

BufferStatus put_behind(BufferChain& chain, OctetSpan octets) {
    if (octets.empty()) return BufferStatus::done;
    const auto count = static_cast<std::int32_t>(octets.size());
    BufferChain tail;
    if (kernel::nosigetb(tail, count, kernel::Placement::room_behind) == BufferStatus::shortage)
        return BufferStatus::shortage;
    kernel::osigwkb(*tail, count, kernel::Xcopyosi, octets.data());
    chain = kernel::osiasmb(std::move(chain), std::move(tail));
    return BufferStatus::done;
}

std::int64_t complen(const BufferChain& chain) {
    return kernel::chain_length(chain);
}

std::vector<BufferChain> take_apart(BufferChain chain) {
    std::vector<BufferChain> buffers;
    std::size_t count = 0;
    for (const bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next) ++count;
    // With the room reserved, adding a handle cannot reallocate and throw while the rest of the
    // chain hangs on a raw pointer.
    buffers.reserve(count);
    for (bcb* buffer = chain.release(); buffer != nullptr;) {
        // The link is cut before the buffer gets its own handle; otherwise two handles would reach
        // the same buffers.
        bcb* next = std::exchange(buffer->next, nullptr);
        buffers.emplace_back(buffer);
        buffer = next;
    }
    return buffers;
}

BufferChain put_together(std::vector<BufferChain> buffers) {
    bcb* first = nullptr;
    // Works from the back so that each element is linked to a finished remainder. Elements may be
    // empty or chains themselves: A, none, B→C becomes A→B→C.
    for (auto place = buffers.rbegin(); place != buffers.rend(); ++place) {
        if (!*place) continue;
        bcb* head = place->release();
        bcb* last = head;
        while (last->next != nullptr) last = last->next;
        last->next = first;
        first = head;
    }
    return BufferChain{first};
}

BufferChain link_segments(std::initializer_list<std::pair<BufferChain*, std::uint8_t>> segments, std::uint8_t& map) {
    std::vector<BufferChain> present;
    map = 0;
    for (auto [segment, bit] : segments) {
        if (!*segment) continue;
        map |= bit;
        // Joining each segment into one buffer keeps one buffer per bit set in `map`, which
        // `Segments` relies on when it takes them apart.
        present.push_back(kernel::single_buffer(std::move(*segment)));
    }
    return put_together(std::move(present));
}

BufferChain Segments::take(bool present) {
    // An absent segment does not advance the position. With buffers A and B, taking present,
    // absent, present yields A, none, B.
    if (!present || next_ >= buffers_.size()) return {};
    return std::move(buffers_[next_++]);
}

BufferChain Segments::rest() {
    std::vector<BufferChain> rest;
    // The position ends behind the last buffer, so a second call returns an empty chain.
    for (; next_ < buffers_.size(); ++next_) rest.push_back(std::move(buffers_[next_]));
    return put_together(std::move(rest));
}

}  // namespace kesta::presentation
