#include "modules/stackmux/devices.h"

#include "engine/kernel/engine.h"
#include "modules/stackmux/control/daemon_channel.h"
#include "modules/stackmux/control/operator_channel.h"

namespace kesta::stackmux {
namespace {

constexpr DeviceDescriptor multiplexer_nodes{"stackmux"};
constexpr DeviceDescriptor connection_nodes{"vcdev"};
constexpr DeviceDescriptor unused_nodes{"unused"};
constexpr DeviceDescriptor connectionless_nodes{"cltsdev"};
constexpr DeviceDescriptor rfc1006_nodes{"itotdev"};

/// Whether an open stream of the device type holds the minor.
bool minor_taken(std::uint32_t minor, DeviceType type) {
    const kernel::lecb* users = kernel::GCB.upper_boundary;
    if (users == nullptr) return false;
    for (const kernel::xcb* context = users->first_context; context != nullptr; context = context->next) {
        const auto* stream = static_cast<const AdmCb*>(context);
        if (stream->minor == minor && stream->device_type == type) return true;
    }
    return false;
}

/// A direct open of the multiplexer's own minors 0 and 1 uses a static block, which may be open once.
bool static_block_open(std::uint32_t minor) {
    const AdmCb& block = minor == 0 ? OPRCB.block : DMNCB;
    return block.minor == static_cast<std::int64_t>(minor);
}

}  // namespace

const std::array<DeviceRow, 8> KmxDev{{
    {"OSIPI", "PKT", &multiplexer_nodes},
    {"TPI", "GEN", &connection_nodes},
    {"TPI", "CLNS", &unused_nodes},
    {"TPI", "CONS", nullptr},
    {"TPI", "LOOP", nullptr},
    {{}, {}, nullptr},
    {"TPI", "CLTS", &connectionless_nodes},
    {"TPI", "RK6", &rfc1006_nodes},
}};

const DeviceRow* device_row(DeviceType type) {
    const auto row = static_cast<std::size_t>(row_of(type));
    if (row >= KmxDev.size() || KmxDev[row].descriptor == nullptr) return nullptr;
    return &KmxDev[row];
}

std::optional<std::uint32_t> OsiFindDev(std::uint32_t first_minor, std::uint32_t units, streams::DeviceNumber device,
                                        int sflag, DeviceType type) {
    if (sflag == streams::CLONEOPEN) {
        for (std::uint32_t minor = first_minor; minor <= units; ++minor)
            if (!minor_taken(minor, type)) return minor;
        return std::nullopt;
    }
    const std::uint32_t minor = streams::getminor(device);
    if (minor >= units) return std::nullopt;
    if (type == device_type::opi && minor < first_minor) {
        if (static_block_open(minor)) return std::nullopt;
        return minor;
    }
    if (minor_taken(minor, type)) return std::nullopt;
    return minor;
}

}  // namespace kesta::stackmux
