// The capture loop's handling of one trace message: RFC 1006 records go to their printer, the records of the
// other sources become frames that the filter expression may select for printing.
#pragma once

#include <optional>

#include "base/octets.h"
#include "lib/printers/reassembly.h"
#include "lib/printers/trace.h"
#include "programs/framewatch/expression.h"
#include "programs/framewatch/trace_record.h"

namespace kesta::framewatch {

/// A frame's provider header counts its length in 16 bits; a record with more data cannot become a frame.
inline constexpr std::size_t most_frame_data = 65535 - 12 - 28;
/// The tap's records have no such field: one carries a whole TCP read or write, with its TPI header. Their data is
/// kept up to what the reassembly of a stream holds at most.
inline constexpr std::size_t most_record_data = printers::ReassemblyQueues::most_octets;

/// One trace message: its control part (cut at its room) and its data, up to `most_record_data`.
struct Message {
    Octets control;
    Octets data;
    std::size_t dropped = 0;  // data octets beyond the room, which are not kept
};

class Capture {
public:
    /// `count`: how many frames, or how many RFC 1006 records, to print before the run ends.
    Capture(printers::Trace& trace, Expression& expression, std::optional<long> count, long ticks_per_second);

    /// Prints the heading of the columns.
    void heading();

    /// Prints one message if the filter selects it; false once the count is reached.
    bool take(const Message& message);

private:
    printers::Trace& trace_;
    Expression& expression_;
    std::optional<long> count_;
    long ticks_per_second_;
    long printed_frames_ = 0;
    long printed_records_ = 0;
    FrameBuilder builder_;
    SequenceCheck sequence_;
};

}  // namespace kesta::framewatch
