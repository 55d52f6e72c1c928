// Which lower access method a configured device is linked for.
#pragma once

#include <optional>

#include "lib/config/statements.h"
#include "messages/prelink_block.h"

namespace kesta::config {

/// The link type of a device linked under the stack device; empty for a type that cannot be linked there.
constexpr std::optional<messages::LinkType> link_type_of(std::optional<DeviceType> type) {
    using messages::LinkType;
    if (!type) return std::nullopt;
    switch (*type) {
    case DeviceType::timer: return LinkType::timer;
    case DeviceType::dlpi: return LinkType::lan;
    case DeviceType::ositcp: return LinkType::rfc1006;
    case DeviceType::npi:
    case DeviceType::npiloop: return LinkType::x25;
    default: return std::nullopt;
    }
}

}  // namespace kesta::config
