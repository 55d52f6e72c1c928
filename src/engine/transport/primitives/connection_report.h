// The record of a transport connection's end on the operator channel, and the head of the record that shows a
// connection, as both transport entities write them.
#pragma once

#include <cstdint>

#include "engine/kernel/contexts.h"
#include "engine/transport/tpdu/report_items.h"

namespace kesta::transport {

/// The status word's bit of a connection that was once established, and its mark of the accepting side.
inline constexpr std::uint64_t established_bit = 0x40000000;
inline constexpr std::uint64_t accepting_side = 0x8000;

/// Bits 16 to 23 of the status word: the connection's class and option octet until it is established.
constexpr std::uint64_t status_options_of(std::uint8_t options) {
    return std::uint64_t{options} << 16;
}
inline constexpr std::uint64_t status_options = status_options_of(0xFF);
/// From establishment on, bits 16 to 19 hold the low nibble of the options (checksum, extended formats, expedited
/// data).
constexpr std::uint64_t established_options_of(std::uint8_t options) {
    constexpr std::uint8_t low_nibble = 0x0F;
    return status_options_of(options & low_nibble);
}

/// The report classes of an entity's connection records: a release, and a refusal or an abnormal end.
struct ConnectionRecordClasses {
    int released = 0;
    int failed = 0;
};

/// What the record tells of a connection besides who it is.
struct ConnectionReportState {
    std::uint64_t status = 0;  ///< The connection's status word; the state goes in from bit 24.
    std::int32_t state = 0;
    std::int32_t tpdu_size = 0;
    std::uint16_t local_reference = 0;
    std::uint16_t remote_reference = 0;
    kernel::xcb* context = nullptr;  ///< Whose counters a release reports.
};

/// With `ending`, writes and counts the record of a connection that was refused (never established), ended
/// abnormally (a cause in `tcause`) or was released; without, writes the head of its show record, to which the
/// caller adds items.
void report_connection(const ConnectionRecordClasses& classes, const ConnectionIdentity& identity,
                       const ConnectionReportState& connection, bool ending);

}  // namespace kesta::transport
