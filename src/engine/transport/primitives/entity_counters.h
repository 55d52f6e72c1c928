// The counters of a transport entity and of its connections, in the kernel's counter blocks. Either block may be
// absent (no counters are configured by default), and a counter the block does not have is not counted.
#pragma once

#include <cstdint>

#include "engine/kernel/entity.h"

namespace kesta::transport {

/// Adds one to a 16-bit counter of the current entity.
void count_entity16(int index);
/// Adds to a 32-bit counter of the current entity and, when given, of the connection.
void count32(kernel::xcb* connection, int index, std::int64_t amount = 1);
/// Raises the entity's 16-bit counter `index` to the number of its channels now in use, when that is more.
void note_channels_in_use(int index);

}  // namespace kesta::transport
