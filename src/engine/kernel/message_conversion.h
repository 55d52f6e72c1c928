// How the driver turns STREAMS messages into engine buffers and interactions: outside the pools and without the
// shortage refusal, since the driver has its own retry (shortage_retry.h).
#pragma once

#include <cstdint>

#include "engine/kernel/buffer.h"

namespace kesta::kernel {

struct intcb;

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

/// A new interaction for the driver, outside the pools: short form for `parameter_length` up to 4, long otherwise;
/// parameters zero, no chains. Null when memory is short.
intcb* KmxAllocIntcb(std::int32_t parameter_length);

/// Builds an interaction inside the data block of the message itself, without allocating: its `parameter_length`
/// parameter octets must lie in the message's one block, which must not be shared and must have room for an engine
/// block. In place when the parameters sit where the interaction's parameter area falls, else they are moved. The
/// chains become the interaction's, and releasing the interaction frees the message. Null, with the message and the
/// chains left as they were, when the block does not serve; the driver then builds the interaction separately.
intcb* OI_translate(streams::Message& message, const std::uint8_t* parameters, std::int32_t parameter_length,
                    BufferChain& chain1, BufferChain& chain2);

}  // namespace kesta::kernel
