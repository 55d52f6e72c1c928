// How the driver turns STREAMS messages into engine buffers and interactions: outside the pools and without the
// shortage refusal, since the driver has its own retry (shortage_retry.h).
#pragma once

#include <cstdint>

#include "engine/kernel/buffer.h"

namespace kesta::kernel {

/// A new `bcb` for the driver, in `EDB` and owned by the current entity; its data fields are filled by
/// `KmxOsimkb`. Null when memory is short.
bcb* KmxAllocBcb();
/// Gives a `bcb` from `KmxAllocBcb` back to the kernel, never to the pool.
void KmxFreeBcb(bcb* buffer);

/// Makes `buffer` wrap the message, without copying; the message is the buffer's from now on.
bcb& KmxOsimkb(streams::Message message, bcb& buffer);

/// Adds a message to an engine buffer: a small one is copied into the room behind its last fragment (its blocks go
/// back to the frame pool), a larger one is linked. Without a buffer, the message is wrapped into `spare` or a new
/// `bcb`. The buffer that results, or null (the message then stays in `message`) when no `bcb` could be had; the
/// caller stores it.
bcb* KmxApbuf(bcb* buffer, streams::Message& message, bcb* spare = nullptr);

}  // namespace kesta::kernel
