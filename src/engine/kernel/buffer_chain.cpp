#include "engine/kernel/buffer_chain.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "engine/kernel/frame_pool.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {
namespace {

using streams::Message;
using streams::MessageBlock;

std::int32_t size_of(const MessageBlock& fragment) {
    return static_cast<std::int32_t>(fragment.size());
}
std::int32_t headroom(const MessageBlock& fragment) {
    return static_cast<std::int32_t>(fragment.headroom());
}
std::int32_t tailroom(const MessageBlock& fragment) {
    return static_cast<std::int32_t>(fragment.tailroom());
}

void move_cursor_to(bcb& buffer, MessageBlock* fragment, std::uint8_t* position) {
    buffer.cursor_fragment = fragment;
    buffer.cursor = position;
}

/// Detaches the first buffer of a chain and releases it; the chain continues with the next.
void release_first(BufferChain& chain) {
    check_magic(*chain);
    bcb* first = chain.release();
    chain.reset(std::exchange(first->next, nullptr));
    release_buffer(*first);
}

/// Walks the cursor over `count` octets, handing each contiguous piece to `piece`(position, octets); true when the
/// buffer held them all.
template <class Piece>
bool walk_cursor(bcb& buffer, std::int32_t count, Piece piece) {
    check_magic(buffer);
    if (count <= 0) return true;
    if (buffer.cursor_fragment == nullptr) return false;
    for (;;) {
        MessageBlock* fragment = buffer.cursor_fragment;
        auto available = static_cast<std::int32_t>(fragment->b_wptr - buffer.cursor);
        if (count < available) {
            piece(buffer.cursor, count);
            buffer.cursor += count;
            return true;
        }
        piece(buffer.cursor, available);
        if (fragment->b_cont == nullptr) {
            buffer.cursor += available;
            return available == count;
        }
        move_cursor_to(buffer, fragment->b_cont, fragment->b_cont->b_rptr);
        count -= available;
        if (count == 0) return true;
    }
}

}  // namespace

BufferStatus nosigetb(BufferChain& chain, std::int32_t length, Placement placement) {
    if (length <= 0) {
        chain.reset();
        return BufferStatus::done;
    }
    bcb* block = bfgetbcb();
    if (block == nullptr) return BufferStatus::shortage;
    MessageBlock* last = nullptr;
    Message frames = ofgetchainfrag(length, placement, last);
    if (!frames) {
        give_back(block);
        return BufferStatus::shortage;
    }
    chain.reset(&fill_buffer(*block, frames.release(), last, length));
    return BufferStatus::done;
}

void osirelb(BufferChain& chain) {
    for (bcb* buffer = chain.release(); buffer != nullptr;) {
        check_magic(*buffer);
        bcb* next = buffer->next;
        release_buffer(*buffer);
        buffer = next;
    }
}

std::int64_t chain_length(const BufferChain& chain) {
    std::int64_t length = 0;
    for (const bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next)
        length += std::max(buffer->length, std::int32_t{0});
    return length;
}

BufferStatus osispcb(BufferChain& chain, std::int32_t count) {
    auto added = static_cast<std::int32_t>(std::abs(static_cast<std::int64_t>(count)));
    if (added == 0) return BufferStatus::done;
    if (!chain) return nosigetb(chain, added, Placement::room_in_front);
    bcb& buffer = *chain;
    check_magic(buffer);
    MessageBlock* first = buffer.first_fragment;
    std::int32_t room = first != nullptr ? headroom(*first) : 0;
    if (added <= room) {
        first->b_rptr -= added;
    } else {
        MessageBlock* last = nullptr;
        Message frames = ofgetchainfrag(added - room, Placement::room_in_front, last);
        if (!frames) return BufferStatus::shortage;
        if (first != nullptr) {
            first->b_rptr -= room;
        } else {
            buffer.last_fragment = last;
        }
        last->b_cont = first;
        buffer.first_fragment = frames.release();
    }
    if (count < 0 || buffer.cursor_fragment == nullptr) {
        move_cursor_to(buffer, buffer.first_fragment, buffer.first_fragment->b_rptr);
    }
    buffer.length += added;
    return BufferStatus::done;
}

BufferStatus osistlb(BufferChain& chain, std::int32_t length) {
    if (length <= 0) {
        if (chain) release_first(chain);
        return BufferStatus::done;
    }
    if (!chain) return nosigetb(chain, length, Placement::room_behind);
    bcb& buffer = *chain;
    check_magic(buffer);
    if (length < buffer.length) {
        buffer.length = length;
        std::int32_t remainder = length;
        MessageBlock* fragment = buffer.first_fragment;
        bool cursor_kept = fragment == buffer.cursor_fragment;
        while (remainder > size_of(*fragment) && fragment->b_cont != nullptr) {
            remainder -= size_of(*fragment);
            fragment = fragment->b_cont;
            cursor_kept = cursor_kept || fragment == buffer.cursor_fragment;
        }
        fragment->b_wptr = fragment->b_rptr + remainder;
        ofrelchainfrag(Message{std::exchange(fragment->b_cont, nullptr)});
        buffer.last_fragment = fragment;
        // A cursor in the octets cut off is left at the new end, never on released memory.
        if (!cursor_kept || (fragment == buffer.cursor_fragment && buffer.cursor > fragment->b_wptr)) {
            move_cursor_to(buffer, fragment, fragment->b_wptr);
        }
    } else if (length > buffer.length) {
        std::int32_t added = length - buffer.length;
        MessageBlock* old_last = buffer.last_fragment;
        std::int32_t room = old_last != nullptr ? tailroom(*old_last) : 0;
        if (added <= room) {
            old_last->b_wptr += added;
        } else {
            MessageBlock* last = nullptr;
            Message frames = ofgetchainfrag(added - room, Placement::room_behind, last);
            if (!frames) return BufferStatus::shortage;
            if (old_last != nullptr) old_last->b_wptr += room;
            append_fragments(buffer, std::move(frames));
        }
        buffer.length = length;
    }
    return BufferStatus::done;
}

void osiremb(BufferChain& chain, std::int32_t count) {
    if (!chain) return;
    if (count >= chain->length) {
        release_first(chain);
        return;
    }
    bcb& buffer = *chain;
    check_magic(buffer);
    if (count <= 0) return;
    buffer.length -= count;
    std::int32_t remainder = count;
    MessageBlock* fragment = buffer.first_fragment;
    bool cursor_removed = false;
    while (remainder >= size_of(*fragment) && fragment->b_cont != nullptr) {
        remainder -= size_of(*fragment);
        cursor_removed = cursor_removed || fragment == buffer.cursor_fragment;
        fragment = fragment->b_cont;
    }
    if (fragment != buffer.first_fragment) {
        MessageBlock* removed = std::exchange(buffer.first_fragment, fragment);
        MessageBlock* before = removed;
        while (before->b_cont != fragment) before = before->b_cont;
        before->b_cont = nullptr;
        ofrelchainfrag(Message{removed});
    }
    fragment->b_rptr += remainder;
    // A cursor in the octets removed moves to the new first octet, never onto released memory.
    if (cursor_removed || (fragment == buffer.cursor_fragment && buffer.cursor < fragment->b_rptr)) {
        move_cursor_to(buffer, fragment, fragment->b_rptr);
    }
}

BufferChain osiasmb(BufferChain first, BufferChain second) {
    if (!first) return second;
    check_magic(*first);
    if (!second) return first;
    check_magic(*second);
    bcb& joined = *first;
    bcb* added = second.release();
    BufferChain not_joined{std::exchange(added->next, nullptr)};
    MessageBlock* last = joined.last_fragment;
    if (last != nullptr && added->length <= tailroom(*last)) {
        for (MessageBlock* fragment = added->first_fragment; fragment != nullptr; fragment = fragment->b_cont) {
            Xosicopy(fragment->b_rptr, last->b_wptr, size_of(*fragment));
            last->b_wptr += size_of(*fragment);
        }
        joined.length += added->length;
        release_buffer(*added);
    } else {
        Message fragments{std::exchange(added->first_fragment, nullptr)};
        EDB.unlink(*added);
        give_back(added);
        append_fragments(joined, std::move(fragments));
    }
    return first;
}

BufferChain single_buffer(BufferChain chain) {
    if (!chain) return chain;
    BufferChain rest{std::exchange(chain->next, nullptr)};
    while (rest) {
        BufferChain following{std::exchange(rest->next, nullptr)};
        chain = osiasmb(std::move(chain), std::move(rest));
        rest = std::move(following);
    }
    return chain;
}

BufferStatus osifrgb(BufferChain& head, BufferChain& rest, BufferChain& chain, std::int32_t count) {
    if (!chain) {
        head.reset();
        rest.reset();
        return BufferStatus::done;
    }
    bcb& whole = *chain;
    check_magic(whole);
    if (count <= 0) {
        BufferChain all{chain.release()};
        head.reset();
        rest = std::move(all);
        return BufferStatus::done;
    }
    if (count >= whole.length) {
        bcb* first = chain.release();
        BufferChain after{std::exchange(first->next, nullptr)};
        head = BufferChain{first};
        rest = std::move(after);
        return BufferStatus::done;
    }
    bcb* cut_off = bfgetbcb();
    if (cut_off == nullptr) return BufferStatus::shortage;

    std::int32_t remainder = count;
    MessageBlock* fragment = whole.first_fragment;
    bool cursor_cut_off = fragment == whole.cursor_fragment;
    while (remainder > size_of(*fragment)) {
        remainder -= size_of(*fragment);
        fragment = fragment->b_cont;
        cursor_cut_off = cursor_cut_off || fragment == whole.cursor_fragment;
    }
    MessageBlock* rest_first = nullptr;
    if (remainder < size_of(*fragment)) {
        MessageBlock* successor = fragment->b_cont;
        Message second_part = ofsplfrag(*fragment, remainder);
        if (!second_part) {
            give_back(cut_off);
            return BufferStatus::shortage;
        }
        second_part->b_cont = successor;
        if (successor == nullptr) whole.last_fragment = second_part.get();
        rest_first = second_part.release();
    } else {
        rest_first = std::exchange(fragment->b_cont, nullptr);
    }

    MessageBlock* head_first = std::exchange(whole.first_fragment, rest_first);
    whole.length -= count;
    if (cursor_cut_off) move_cursor_to(whole, rest_first, rest_first->b_rptr);
    fill_buffer(*cut_off, head_first, fragment, count);

    bcb* remaining = chain.release();
    head = BufferChain{cut_off};
    rest = BufferChain{remaining};
    return BufferStatus::done;
}

void osigwkb(bcb& buffer, std::int32_t count, decltype(&Xosicopy) read, void* area) {
    auto* into = static_cast<std::uint8_t*>(area);
    walk_cursor(buffer, count, [&](std::uint8_t* at, std::int32_t octets) {
        read(at, into, octets);
        into += octets;
    });
}

void osigwkb(bcb& buffer, std::int32_t count, decltype(&Xcopyosi) write, const void* area) {
    auto* from = static_cast<const std::uint8_t*>(area);
    walk_cursor(buffer, count, [&](std::uint8_t* at, std::int32_t octets) {
        write(at, from, octets);
        from += octets;
    });
}

void osigwkb(bcb& buffer, std::int32_t count, std::nullptr_t, const void*) {
    if (!walk_cursor(buffer, count, [](std::uint8_t*, std::int32_t) {})) osiexit(stop::memory_error);
}

BufferChain osimkb(Message& message) {
    if (!message) return {};
    bcb* block = bfgetbcb();
    if (block == nullptr) return {};
    auto length = static_cast<std::int32_t>(streams::message_size(message.get()));
    MessageBlock* last = &message->last();
    return BufferChain{&fill_buffer(*block, message.release(), last, length)};
}

BufferStatus osiapb(BufferChain& buffer, Message& message) {
    if (!message) return BufferStatus::done;
    if (!buffer) {
        buffer = osimkb(message);
        return buffer ? BufferStatus::done : BufferStatus::shortage;
    }
    append_fragments(*buffer, std::move(message));
    return BufferStatus::done;
}

BufferStatus osicpyb(BufferChain& copy, const bcb& buffer) {
    check_magic(buffer);
    bcb* block = bfgetbcb();
    if (block == nullptr) return BufferStatus::shortage;
    Message duplicates;
    MessageBlock* last = nullptr;
    MessageBlock* cursor_fragment = nullptr;
    for (MessageBlock* fragment = buffer.first_fragment; fragment != nullptr; fragment = fragment->b_cont) {
        MessageBlock* duplicate = ofdupfrag(*fragment).release();
        if (duplicate == nullptr) {
            // The duplicates made so far go with `duplicates`; the buffer copied is as it was.
            give_back(block);
            return BufferStatus::shortage;
        }
        if (last != nullptr) {
            last->b_cont = duplicate;
        } else {
            duplicates = Message{duplicate};
        }
        last = duplicate;
        if (fragment == buffer.cursor_fragment) cursor_fragment = duplicate;
    }
    bcb& made = fill_buffer(*block, duplicates.release(), last, buffer.length);
    move_cursor_to(made, cursor_fragment, buffer.cursor);
    copy.reset(&made);
    return BufferStatus::done;
}

}  // namespace kesta::kernel
