// Copies between engine buffers and plain octets, for the few places where a primitive's data must be read whole or
// made from octets at hand: short connect data, and what an access method hands between the engine and a peer.
#pragma once

#include <algorithm>
#include <limits>
#include <span>
#include <tuple>
#include <utility>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/octet_strings.h"

namespace kesta::service {

/// Up to `limit` octets from the front of a buffer, fragment by fragment, whatever its cursor.
inline Octets buffer_octets(const kernel::bcb& buffer, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    Octets octets;
    const std::size_t wanted = std::min(limit, static_cast<std::size_t>(std::max(buffer.length, 0)));
    octets.reserve(wanted);
    for (const streams::MessageBlock* fragment = buffer.first_fragment; fragment != nullptr && octets.size() < wanted;
         fragment = fragment->b_cont) {
        const std::size_t piece = std::min(fragment->size(), wanted - octets.size());
        octets.insert(octets.end(), fragment->b_rptr, fragment->b_rptr + piece);
    }
    return octets;
}

/// Up to `room.size()` octets from the front of a buffer, as `buffer_octets` gives them: read in place when its first
/// fragment holds them all, else gathered into `room`. The view lasts while the buffer and `room` do.
inline OctetSpan leading_octets(const kernel::bcb& buffer, std::span<std::uint8_t> room) {
    const std::size_t wanted = std::min(room.size(), static_cast<std::size_t>(std::max(buffer.length, 0)));
    const streams::MessageBlock* first = buffer.first_fragment;
    if (first != nullptr && first->size() >= wanted) return first->data().first(wanted);
    std::size_t taken = 0;
    for (const streams::MessageBlock* fragment = first; fragment != nullptr && taken < wanted;
         fragment = fragment->b_cont) {
        const std::size_t piece = std::min(fragment->size(), wanted - taken);
        std::copy_n(fragment->b_rptr, piece, room.begin() + static_cast<std::ptrdiff_t>(taken));
        taken += piece;
    }
    return room.first(taken);
}

/// One buffer holding `octets`, with room in front for headers; empty when there are none, or on a shortage.
inline kernel::BufferChain buffer_of(OctetSpan octets) {
    kernel::BufferChain chain;
    const auto length = static_cast<std::int32_t>(octets.size());
    if (length == 0 || kernel::nosigetb(chain, length, kernel::Placement::room_in_front) != kernel::BufferStatus::done)
        return chain;
    kernel::bcb& buffer = *chain;
    const auto start = std::pair{buffer.cursor, buffer.cursor_fragment};
    kernel::osigwkb(buffer, length, kernel::Xcopyosi, octets.data());
    std::tie(buffer.cursor, buffer.cursor_fragment) = start;
    return chain;
}

}  // namespace kesta::service
