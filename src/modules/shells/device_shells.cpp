#include "modules/shells/device_shells.h"

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "modules/stackmux/entries/multiplexer_entries.h"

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

/// The information routine of a shell: its saved device handle (none before attach), or instance 0.
int get_info(DeviceInfoQuery query, const DeviceInfo** info, int* instance, const DeviceInfo* saved) {
    return streams::single_instance_info(query, saved, info, instance);
}

int identify_as(const DeviceInfo* device, const char* name) {
    return std::string_view{ddi_get_name(device)} == name ? 0 : -1;
}

// The multiplexer's entries, found when a shell starts: the multiplexer, on which every shell depends, is loaded
// by then. The shells' own queue tables must be whole before that, so their procedures hand each call on.
const stackmux::MultiplexerEntries* multiplexer = nullptr;
ModuleInfo multiplexer_info{};
ModuleInfo own_node_write_info{};  // the multiplexer's own nodes take more on their write side

int find_multiplexer() {
    multiplexer = static_cast<const stackmux::MultiplexerEntries*>(Registry::current().exports_of("stackmux"));
    if (multiplexer == nullptr) return ENXIO;
    multiplexer_info = *multiplexer->info;
    own_node_write_info = *multiplexer->table->st_wrinit->qi_minfo;
    return 0;
}

/// Put and service procedures that hand each call to a queue table of the multiplexer.
template <const QueueInit* (*table)()>
struct HandedOn {
    static void put(Queue* queue, Message message) { table()->qi_putp(queue, std::move(message)); }
    static void service(Queue* queue) { table()->qi_srvp(queue); }
};

const QueueInit* shell_write() {
    return multiplexer->upper_write;
}
const QueueInit* lower_read() {
    return multiplexer->lower_read;
}
const QueueInit* lower_write() {
    return multiplexer->lower_write;
}
const QueueInit* own_node_read() {
    return multiplexer->table->st_rdinit;
}
const QueueInit* own_node_write() {
    return multiplexer->table->st_wrinit;
}

void upper_read_service(Queue* queue) {
    multiplexer->upper_read_service(queue);
}

constexpr QueueInit upper_write_init{HandedOn<shell_write>::put, HandedOn<shell_write>::service, nullptr, nullptr,
                                     &multiplexer_info};
constexpr QueueInit lower_read_init{HandedOn<lower_read>::put, HandedOn<lower_read>::service, nullptr, nullptr,
                                    &multiplexer_info};
constexpr QueueInit lower_write_init{nullptr, HandedOn<lower_write>::service, nullptr, nullptr, &multiplexer_info};

/// One transport shell: its open-stream count and its device handle, and its entry points.
template <const ShellDescriptor& shell>
struct TransportShell {
    static inline std::int32_t keepcnt = 0;
    static inline const DeviceInfo* dev_info = nullptr;

    static int open(Queue* queue, DeviceNumber* device, int flag, int sflag, const Credentials* credentials) {
        const std::int32_t minor = multiplexer->open(queue, *device, flag, sflag, credentials, shell.device_type);
        if (minor < 0) return ENXIO;
        *device = makedevice(getmajor(*device), static_cast<std::uint32_t>(minor));
        ++keepcnt;
        qprocson(queue);
        return 0;
    }

    static int close(Queue* queue, int, const Credentials*) {
        qprocsoff(queue);
        const int result = multiplexer->close(queue);
        --keepcnt;
        return result;
    }

    static int attach(DeviceInfo* device, int command) {
        return attach_clone_node(device, command, shell.name, "ddi_pseudo", dev_info);
    }
    static int detach(DeviceInfo* device, int command) { return detach_nodes(device, command, dev_info); }
    static int identify(DeviceInfo* device) { return identify_as(device, shell.name); }
    static int getinfo(DeviceInfoQuery query, DeviceNumber, const DeviceInfo** info, int* instance) {
        return get_info(query, info, instance, dev_info);
    }
    static int init() {
        keepcnt = 0;
        return find_multiplexer();
    }
    static int fini() { return keepcnt != 0 ? EBUSY : 0; }

    static constexpr QueueInit read_init{nullptr, upper_read_service, open, close, &multiplexer_info};
    static constexpr StreamTab table{&read_init, &upper_write_init, &lower_read_init, &lower_write_init};
    static constexpr ModuleLinkage linkage{shell.name, ModuleKind::driver, &table,   init,    fini,   attach,
                                           detach,     needs_multiplexer,  identify, nullptr, getinfo};
};

// `clns` opens the multiplexer's own node: its stream table, and so device type 0x100.
const DeviceInfo* clns_dev_info = nullptr;

int clns_open(Queue* queue, DeviceNumber* device, int flag, int sflag, const Credentials* credentials) {
    return own_node_read()->qi_qopen(queue, device, flag, sflag, credentials);
}
int clns_close(Queue* queue, int flag, const Credentials* credentials) {
    return own_node_read()->qi_qclose(queue, flag, credentials);
}
int clns_attach(DeviceInfo* device, int command) {
    return attach_clone_node(device, command, "clns", "ddi_network", clns_dev_info);
}
int clns_detach(DeviceInfo* device, int command) {
    return detach_nodes(device, command, clns_dev_info);
}
int clns_identify(DeviceInfo* device) {
    return identify_as(device, "clns");
}
int clns_info(DeviceInfoQuery query, DeviceNumber, const DeviceInfo** info, int* instance) {
    return get_info(query, info, instance, clns_dev_info);
}

constexpr QueueInit clns_read_init{nullptr, HandedOn<own_node_read>::service, clns_open, clns_close, &multiplexer_info};
constexpr QueueInit clns_write_init{HandedOn<own_node_write>::put, HandedOn<own_node_write>::service, nullptr, nullptr,
                                    &own_node_write_info};
constexpr StreamTab clns_table{&clns_read_init, &clns_write_init, &lower_read_init, &lower_write_init};

}  // namespace

const ModuleLinkage vcdev_linkage = TransportShell<vcdev>::linkage;
const ModuleLinkage itotdev_linkage = TransportShell<itotdev>::linkage;
const ModuleLinkage cltsdev_linkage = TransportShell<cltsdev>::linkage;
const ModuleLinkage clns_linkage{"clns",      ModuleKind::driver, &clns_table,       find_multiplexer, nullptr,
                                 clns_attach, clns_detach,        needs_multiplexer, clns_identify,    nullptr,
                                 clns_info};

}  // namespace kesta::shells
