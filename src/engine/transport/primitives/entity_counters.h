// The counters of a transport entity and of its connections, in the kernel's counter blocks. Either block may be
// absent (no counters are configured by default), and a counter the block does not have is not counted.
#pragma once

#include <cstdint>

#include "engine/kernel/entity.h"

namespace kesta::transport {

/// The counters both transport entities keep, by index: 16-bit ones of the entity, then 32-bit ones of the entity and
/// its connections.
namespace counter {
inline constexpr int established = 0;
inline constexpr int refused = 1;
inline constexpr int normal_releases = 2;
inline constexpr int abnormal_releases = 3;
inline constexpr int peak_channels = 4;  ///< The most channels in use at once.
inline constexpr int octets_sent = 0;
inline constexpr int octets_received = 1;
inline constexpr int dts_sent = 2;
inline constexpr int dts_received = 3;
inline constexpr int dts_retransmitted = 4;
inline constexpr int bad_checksums = 5;
inline constexpr int entity32 = 6;
}  // namespace counter

/// Adds one to a 16-bit counter of the current entity.
void count_entity16(int index);
/// Adds to a 32-bit counter of the current entity and, when given, of the connection.
void count32(kernel::xcb* connection, int index, std::int64_t amount = 1);
/// Raises the entity's 16-bit counter `index` to the number of its channels now in use, when that is more.
void note_channels_in_use(int index);

}  // namespace kesta::transport
