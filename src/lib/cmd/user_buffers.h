// `usrbufT`, the buffer descriptors of both mailbox transports, and their pools.
#pragma once

#include <cstdint>

#include "lib/cmd/pools.h"

namespace kesta::cmd {

/// What a descriptor's memory is.
namespace buffer_type {
inline constexpr std::uint32_t caller_memory = 0;
inline constexpr std::uint32_t small_local = 1;  ///< 128 octets of `lbfpool` (named pipes only)
inline constexpr std::uint32_t local = 2;        ///< an 8192-octet `strpool` buffer; on named pipes a pool block
inline constexpr std::uint32_t shared_list = 4;  ///< a block list left in shared memory (named pipes only)
inline constexpr std::uint32_t chain = 8;        ///< a buffer chain, the KESTA_C buffer of the error texts
inline constexpr std::uint32_t no_buffer = 15;
}  // namespace buffer_type

/// `usrbufT`: one buffer of a mailbox message; descriptors form singly linked lists.
struct usrbufT {
    std::int32_t length;  ///< before a read the room offered; after it, and for a write, the data octets
    std::int32_t offset;  ///< where the data starts in the memory
    std::uint32_t pi1;    ///< the tags sent or received with the data, 16 bits each
    std::uint32_t pi2;
    std::uint32_t type;  ///< `buffer_type`
    usrbufT* next;
    void* data;          ///< the memory, the first shared block (type 4) or the chain's first buffer (type 8)
    std::int32_t block;  ///< the shared block's index, -1 for none (named pipes only)
};

/// The size of a local receive buffer of the device transport.
inline constexpr std::int32_t local_buffer_size = 8192;

/// `ubfpool` (descriptors, grown 10 at a time) and `strpool` (local buffers, grown 5 at a time).
extern PropertyPool ubfpool;
extern PropertyPool strpool;

/// A descriptor from `ubfpool`, all zero but `block`, which is -1; null when the pool cannot grow.
usrbufT* new_descriptor();

/// `osixrel`: gives one local buffer back to `strpool`, the release routine of memory kind 11.
void osixrel(void* buffer, std::intptr_t unused = 0);

/// Whether a list's first descriptor holds data: a chain, or a nonzero length with memory.
bool holds_data(const usrbufT* list);

}  // namespace kesta::cmd
