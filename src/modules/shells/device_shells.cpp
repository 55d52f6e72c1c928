#include "modules/shells/device_shells.h"

#include <cerrno>
#include <cstdint>
#include <string_view>

#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/stackmux_module.h"

namespace kesta::shells {
namespace {

using namespace streams;
using stackmux::DeviceType;

constexpr int character_device = 0x2000;  // S_IFCHR
constexpr const char* needs_multiplexer = "drv/stackmux";

/// What tells one transport shell from another.
struct ShellDescriptor {
    const char* name;
    DeviceType device_type;
};

constexpr ShellDescriptor vcdev{"vcdev", stackmux::device_type::tpi_connection};
constexpr ShellDescriptor itotdev{"itotdev", stackmux::device_type::tpi_rfc1006};
constexpr ShellDescriptor cltsdev{"cltsdev", stackmux::device_type::tpi_connectionless};

/// Creates a node's clone minor; on failure nothing of the instance is left behind.
int attach_clone_node(DeviceInfo* device, int command, const char* name, const char* node_type,
                      const DeviceInfo*& saved) {
    if (command != DDI_ATTACH) return DDI_FAILURE;
    const auto instance = static_cast<std::uint32_t>(ddi_get_instance(device));
    if (ddi_create_minor_node(device, name, character_device, instance, node_type, CLONE_DEV) != DDI_SUCCESS) {
        ddi_remove_minor_node(device, nullptr);
        return DDI_FAILURE;
    }
    ddi_report_dev(device);
    saved = device;
    return DDI_SUCCESS;
}

int detach_nodes(DeviceInfo* device, int command, const DeviceInfo*& saved) {
    if (command != DDI_DETACH) return DDI_FAILURE;
    ddi_remove_minor_node(device, nullptr);
    saved = nullptr;
    return DDI_SUCCESS;
}

int identify_as(const DeviceInfo* device, const char* name) {
    return std::string_view{ddi_get_name(device)} == name ? 0 : -1;
}

/// One transport shell: its open-stream count and its device handle, and its entry points.
template <const ShellDescriptor& shell>
struct TransportShell {
    static inline std::int32_t keepcnt = 0;
    static inline const DeviceInfo* dev_info = nullptr;

    static int open(Queue* queue, DeviceNumber* device, int flag, int sflag, const Credentials* credentials) {
        const std::int32_t minor = stackmux::KmxOpen(queue, *device, flag, sflag, credentials, shell.device_type);
        if (minor < 0) return ENXIO;
        *device = makedevice(getmajor(*device), static_cast<std::uint32_t>(minor));
        ++keepcnt;
        qprocson(queue);
        return 0;
    }

    static int close(Queue* queue, int, const Credentials*) {
        qprocsoff(queue);
        const int result = stackmux::KmxClose(queue);
        --keepcnt;
        return result;
    }

    static int attach(DeviceInfo* device, int command) {
        return attach_clone_node(device, command, shell.name, "ddi_pseudo", dev_info);
    }
    static int detach(DeviceInfo* device, int command) { return detach_nodes(device, command, dev_info); }
    static int identify(DeviceInfo* device) { return identify_as(device, shell.name); }
    static int init() {
        keepcnt = 0;
        return 0;
    }
    static int fini() { return keepcnt != 0 ? EBUSY : 0; }

    static constexpr QueueInit read_init{nullptr, stackmux::Kmxrusrv, open, close, &stackmux::KmxInfo};
    static constexpr StreamTab table{&read_init, &stackmux::Kmxwuinit, &stackmux::Kmxrlinit, &stackmux::Kmxwlinit};
    static constexpr ModuleLinkage linkage{shell.name, ModuleKind::driver, &table,  init, fini, attach,
                                           detach,     needs_multiplexer,  identify};
};

// `clns` opens the multiplexer's own node: its stream table, and so device type 0x100.
const DeviceInfo* clns_dev_info = nullptr;

int clns_attach(DeviceInfo* device, int command) {
    return attach_clone_node(device, command, "clns", "ddi_network", clns_dev_info);
}
int clns_detach(DeviceInfo* device, int command) {
    return detach_nodes(device, command, clns_dev_info);
}
int clns_identify(DeviceInfo* device) {
    return identify_as(device, "clns");
}

}  // namespace

const ModuleLinkage vcdev_linkage = TransportShell<vcdev>::linkage;
const ModuleLinkage itotdev_linkage = TransportShell<itotdev>::linkage;
const ModuleLinkage cltsdev_linkage = TransportShell<cltsdev>::linkage;
const ModuleLinkage clns_linkage{"clns",      ModuleKind::driver, &stackmux::stackmuxinfo, nullptr,      nullptr,
                                 clns_attach, clns_detach,        needs_multiplexer,       clns_identify};

}  // namespace kesta::shells
