// The retry that ends a buffer shortage.
//
// When STREAMS has no buffer to give, nothing waits: the pools mark a shortage (buffer.h), the stream that could
// not go on records here what it was doing, and one retry is registered with the kernel: a `bufcall` for the size
// that failed or, when even that cannot be registered, a timeout after which the `bufcall` is tried again. When it
// fires, the pools are refilled, the held outgoing work is resumed, and only then are held incoming messages let in.
// One retry serves every stream and pool; the frame pool's own retry shares its flags.
#pragma once

#include <cstdint>

namespace kesta::kernel {

/// The pools that can run short, as `NotifyShortage` names them.
enum class PoolKind : std::int32_t {
    buffer_block = 1,        ///< A `bcb`: 104 octets.
    frame = 2,               ///< A frame: the frame size.
    long_interaction = 16,   ///< A long-form interaction block: 192 octets.
    short_interaction = 32,  ///< A short-form interaction: 72 octets.
};

/// Registers a retry sized for the pool that ran short.
void NotifyShortage(PoolKind kind);

/// Registers one kernel retry for a block of `size` octets: false when neither a `bufcall` nor a timeout could be
/// registered. A retry already pending serves, and nothing more is registered.
bool KmxBufcallRq(std::int32_t size);

/// Pending kernel retries.
enum class RetryPending : std::int32_t {
    bufcall = 0x1,
    timeout = 0x2,
};

}  // namespace kesta::kernel
