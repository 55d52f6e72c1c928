// The device types that the nodes of the multiplexer and of the transport shells open (`KmxDev`), and the choice of
// a minor number for each new upper stream.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux {

/// The node of a device type.
struct DeviceDescriptor {
    std::string_view node_prefix;
    std::uint32_t units = 2048;  ///< The highest minor, for every descriptor.
};

/// A row of `KmxDev`, indexed by the low octet of a device type.
struct DeviceRow {
    std::string_view family;
    std::string_view kind;
    const DeviceDescriptor* descriptor;  ///< Null where no node exists: the type cannot be opened.
};

extern const std::array<DeviceRow, 8> KmxDev;

/// The row of a device type, or null when it has no descriptor.
const DeviceRow* device_row(DeviceType type);

/// The minor a new stream of the device type gets: through a clone node the first free one from `first_minor`
/// up to the unit count; otherwise the minor of `device`, unless a stream of that type holds it. None when no minor
/// can be given.
std::optional<std::uint32_t> OsiFindDev(std::uint32_t first_minor, std::uint32_t units, streams::DeviceNumber device,
                                        int sflag, DeviceType type);

}  // namespace kesta::stackmux
