// What every trace source does for the streams that read its records.
#pragma once

#include <cstdint>

#include "platform/streams/queue.h"

namespace kesta::streams {

/// The read-side water marks of a trace reader's head. A source drops the records its reader has no room for, so
/// that tracing never holds the traffic up; this much room lets a reader that the system has not run for a while
/// (a busy machine can hold a process back for a tenth of a second and more) catch up without losing any.
inline constexpr std::uint32_t trace_reader_high_water = 0x20000;
inline constexpr std::uint32_t trace_reader_low_water = 1024;

/// Gives the head above the driver's read queue `read` a trace reader's water marks (M_SETOPTS). Without a block
/// for it, the head keeps the marks it has.
void make_trace_reader_head(Queue* read);

}  // namespace kesta::streams
