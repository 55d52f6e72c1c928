// What the multiplexer offers the drivers that depend on it. The device shells are shared objects of their own and
// must not carry a second engine, so they open and close their streams through these entries and build their stream
// tables from these queue tables; they find them with `Registry::exports_of("stackmux")` once the multiplexer, on
// which they depend, is loaded.
#pragma once

#include <cstdint>

#include "platform/streams/credentials.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux {

/// What a node opens: the interface family in the high octet (1 OPI, 2 TPI), the row of `KmxDev` in the low one.
using DeviceType = std::uint16_t;

namespace device_type {
inline constexpr DeviceType opi = 0x100;  ///< The clone and minor nodes of the multiplexer, and the `clns` node.
inline constexpr DeviceType tpi_connection = 0x201;
inline constexpr DeviceType tpi_clns = 0x202;
inline constexpr DeviceType tpi_cons = 0x203;
inline constexpr DeviceType tpi_loop = 0x204;
inline constexpr DeviceType tpi_connectionless = 0x206;
inline constexpr DeviceType tpi_rfc1006 = 0x207;
inline constexpr DeviceType tpi_family_bit = 0x200;
}  // namespace device_type

struct MultiplexerEntries {
    /// The common open, with the device type of the shell's node; the minor chosen, or -1.
    std::int32_t (*open)(streams::Queue* queue, streams::DeviceNumber device, int flag, int sflag,
                         const streams::Credentials* credentials, DeviceType type);
    /// The common close; 0.
    int (*close)(streams::Queue* queue);
    /// The service procedure of an upper read queue.
    void (*upper_read_service)(streams::Queue* queue);
    const streams::ModuleInfo* info;
    /// The upper write side of the shells' streams, and the lower sides.
    const streams::QueueInit* upper_write;
    const streams::QueueInit* lower_read;
    const streams::QueueInit* lower_write;
    /// The stream table of the multiplexer's own nodes.
    const streams::StreamTab* table;
};

}  // namespace kesta::stackmux
