/*
 * Handles one trace message at a time: it reads the record header, reports data too long to print,
 * and passes the rest to the RFC 1006 printer or through the frame builder and the filter. `take`
 * also steers the caller's loop, returning false only when a printed item reaches the limit.
 */
#include "programs/framewatch/capture.h"

#include "base/octet_reader.h"
#include "lib/printers/frame.h"
#include "lib/printers/rfc1006_record.h"
#include "programs/framewatch/predicates.h"

namespace kesta::framewatch {

Capture::Capture(printers::Trace& trace, Expression& expression, std::optional<long> count, long ticks_per_second)
    : trace_(trace), expression_(expression), count_(count), ticks_per_second_(ticks_per_second) {}

void Capture::heading() {
    if (trace_.display.time_deltas) {
        trace_.print("%-9s", "D-Time");
        // Blanks of the same width as the heading's time column.
        trace_.time_text = std::string(9, ' ');
    } else if (trace_.display.time_column) {
        trace_.print("%-7s", "Time");
        trace_.time_text = std::string(7, ' ');
    }
    trace_.print("%-10s\n", "Protocol");
    trace_.flush();
    trace_.clear_output_mark();
}

bool Capture::take(const Message& message) {
    auto header = RecordHeader::read(message.control);
    if (!header) return true;  // a record of no known type, or one cut short
    // Dropped octets are included, so the notice gives the record's full size. A frame may hold
    // 65535 - 12 - 28 = 65495 octets; RFC 1006 records are refused here only if some of their data
    // was dropped.
    const std::size_t size = message.data.size() + message.dropped;
    if (message.dropped != 0 || (header->type != RecordType::rfc1006 && size > most_frame_data)) {
        trace_.print("** Trace record of %d octets is too long to print\n", size);
        trace_.flush();
        return true;
    }
    std::optional<printers::CaptureTime> time;
    if (trace_.display.time_column) time = capture_time(header->ticks, ticks_per_second_);
    bool printed = false;
    if (header->type == RecordType::rfc1006) {
        constexpr std::size_t sequence_number = 16;
        OctetReader in{header->octets.subspan(sequence_number)};
        // The sequence check sees each record before its printer does, so it also covers records
        // that print nothing.
        trace_.print_text(sequence_.next(in.u16().value_or(0)));
        auto record = rfc1006_record(*header, message.data);
        record.time = time;
        printed = printers::print_rfc1006_record(trace_, record);
        trace_.flush();
    } else {
        auto frame = builder_.build(*header, message.data);
        if (!selects(expression_, frame)) return true;
        printers::print_frame(trace_, frame, time);
        printed = true;
    }
    if (!printed) return true;
    // The frames that the filter selects and the tap's records each count up to the limit on their own.
    long& printed_of_kind = header->type == RecordType::rfc1006 ? printed_records_ : printed_frames_;
    ++printed_of_kind;
    // With a count of 5, the fifth printed frame ends the run, however few records were printed.
    return !count_ || printed_of_kind < *count_;
}

}  // namespace kesta::framewatch
