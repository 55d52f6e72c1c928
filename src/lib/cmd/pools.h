// Property pools, which only grow and recycle what is given back, and the release routines of foreign memory by
// its kind.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kesta::cmd {

/// A property pool: free elements of one size, linked through their first word.
struct PropertyPool {
    void* free = nullptr;
    std::uint16_t size;
    std::uint16_t growth;
};

/// `getprp`: a free element, after growing the pool by `growth` elements when it has none; null when no memory.
void* getprp(PropertyPool& pool);
/// Gives an element back to its pool.
void relprp(PropertyPool& pool, void* element);

/// The kinds of memory that are not the buffer model's own: released through the routine recorded for them.
namespace memory_kind {
inline constexpr int shared_block = 1;   ///< a block of the shared pool (named-pipe transport)
inline constexpr int local_buffer = 11;  ///< an 8192-octet receive buffer (device transport)
inline constexpr int last = 14;
}  // namespace memory_kind

using ReleaseRoutine = void (*)(void* memory, std::intptr_t value);

/// `memrtv`: records the release routine of a kind from 1 to 14; any other kind ends the process with status 2.
int memrtv(int kind, ReleaseRoutine routine, std::intptr_t value);

/// `osired`: hands memory of a kind to its routine, if the kind has one.
void osired(int kind, void* memory);

}  // namespace kesta::cmd
