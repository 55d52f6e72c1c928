// The device nodes of the system, known before their drivers are loaded, and who may open them.
#pragma once

#include <array>

#include "platform/streams/registry.h"

namespace kesta::host {

struct NodeRow {
    const char* name;
    const char* driver;
    std::uint32_t minor;
    bool clone;
    streams::NodeAccess access;
};

using enum streams::NodeAccess;

/// Anyone may open the application nodes; operating, the daemon's channel, timing, tracing and the lower drivers
/// take privilege.
inline constexpr std::array system_nodes{
    NodeRow{"stackmux", "stackmux", 0, true, anyone},
    NodeRow{"stackmux0", "stackmux", 0, false, privileged},  // the operator's channel
    NodeRow{"stackmux1", "stackmux", 1, false, privileged},  // the daemon's control channel
    NodeRow{"vcdev", "vcdev", 0, true, anyone},
    NodeRow{"itotdev", "itotdev", 0, true, anyone},
    NodeRow{"cltsdev", "cltsdev", 0, true, anyone},
    NodeRow{"clns", "clns", 0, true, anyone},
    NodeRow{"ticker", "ticker", 0, true, privileged},
    NodeRow{"rfcsn", "rfcsnoop", 0, true, privileged},
    NodeRow{"tcp", "tcp", 0, true, privileged},
    NodeRow{"llc", "llc", 0, true, privileged},
    NodeRow{"eth", "llc", 1, true, privileged},  // the default LAN interface family; the driver adds the others
    NodeRow{"x25", "x25", 0, true, privileged},
};

}  // namespace kesta::host
