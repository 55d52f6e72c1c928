// The trace messages that framewatch reads: a control part, the record header, and the traced octets. Records of
// the X.25, LAPB and LLC2 trace sources become frames that carry a provider header; records of the RFC 1006 tap
// go to their own printer.
//
// Record header, big-endian:
//     0 kind (RFC 1006: 0 TCP data, 1 primitive; LLC2: 0x65 when it carries MAC addresses)   1 record type
//     4-7 link or stream number   8 direction (non-zero received)   12-15 clock ticks at capture
//     16-17 sequence number (RFC 1006)   18-23 source MAC (LLC2)   20-23 stream offset (RFC 1006)
//     24-29 destination MAC (LLC2)   24-27, 28-31 IPv4 addresses, 32-33, 34-35 TCP ports (RFC 1006)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/octets.h"
#include "lib/printers/rfc1006_record.h"
#include "lib/printers/trace.h"

namespace kesta::framewatch {

enum class RecordType : std::uint8_t { x25_packet = 200, lapb_frame = 201, llc2_frame = 202, rfc1006 = 250 };

/// The control part is read into this much room; what is longer is cut.
inline constexpr std::size_t control_room = 400;

/// What the record header says, once it is known to be long enough for its type.
struct RecordHeader {
    RecordType type;
    std::uint8_t kind = 0;
    std::uint32_t link = 0;  // or the stream number of an RFC 1006 record
    bool received = false;
    std::int32_t ticks = 0;
    OctetSpan octets;  // the whole header

    /// None for a type that framewatch does not know, or a header too short for its type.
    static std::optional<RecordHeader> read(OctetSpan control);
};

/// The capture time of a record from the tick count of its source.
printers::CaptureTime capture_time(std::int32_t ticks, long ticks_per_second);

/// Turns the records of one run into frames; it remembers, per link, how LAPB supervisory frames alternate.
class FrameBuilder {
public:
    /// The frame of an X.25, LAPB or LLC2 record, MAC header first.
    Octets build(const RecordHeader& header, OctetSpan data);

private:
    std::uint32_t lapb_command(std::uint32_t link, OctetSpan data);
    std::map<std::uint32_t, bool> supervisory_commands_;
};

/// Warns of RFC 1006 records that the tap could not deliver, by their sequence numbers.
class SequenceCheck {
public:
    /// The warning to print for the record numbered `number`, or empty.
    std::string next(std::uint16_t number);

private:
    bool started_ = false;
    std::uint16_t expected_ = 0;
};

/// The RFC 1006 record of a type-250 message.
printers::Rfc1006Record rfc1006_record(const RecordHeader& header, OctetSpan data);

}  // namespace kesta::framewatch
