#include "platform/drivers/llc/llc_driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <vector>

#include "base/free_key.h"
#include "platform/drivers/llc/driver_units.h"
#include "platform/drivers/llc/packet_port.h"
#include "platform/streams/kernel_log.h"

namespace kesta::llc {
namespace {

using namespace streams;

constexpr ModuleInfo llc_info{llc_module_id, "llc", 0, INFPSZ, 65536, 16384};
/// Below the LLC streams: room for a burst of frames while the interface is busy.
constexpr ModuleInfo lower_info{llc_module_id, "llc", 0, INFPSZ, 32768, 8192};

/// The node of the LLC streams; the interface nodes follow it.
constexpr std::uint32_t llc_node_minor = 0;
constexpr const char* llc_node = "llc";
/// The interface family that the configuration names when it names none.
constexpr const char* default_family = "eth";

tcp::SocketReactor* chosen_reactor = nullptr;
DeviceInfo* attached_device = nullptr;

/// The interface families with a node, by node minor less one; a name keeps its minor while the driver is loaded.
std::vector<std::string> families;
std::map<std::uint32_t, std::unique_ptr<Unit>> units;  ///< By stream minor.

/// The name without its trailing digits: "eth" of "eth0", "enp3s" of "enp3s0".
std::string stem_of(const std::string& name) {
    auto end = std::find_if_not(name.rbegin(), name.rend(), [](unsigned char c) { return std::isdigit(c); });
    return std::string{name.begin(), end.base()};
}

void add_family(const std::string& name) {
    if (name.empty() || name == llc_node || std::ranges::find(families, name) != families.end()) return;
    const auto minor = static_cast<std::uint32_t>(families.size() + 1);
    // A name that another driver's node has is not ours to take.
    if (ddi_create_minor_node(attached_device, name.c_str(), S_IFCHR, minor, "ddi_network", CLONE_DEV) == DDI_SUCCESS)
        families.push_back(name);
}

/// A node for each Ethernet interface the host has now, and for its name without the trailing digits.
void refresh_interface_nodes() {
    if (!attached_device) return;
    add_family(default_family);
    for (const std::string& name : ethernet_interfaces()) {
        add_family(stem_of(name));
        add_family(name);
    }
}

Unit& unit_of(Queue* queue) {
    return *static_cast<Unit*>(queue->q_ptr);
}

std::uint32_t free_minor() {
    return lowest_free_key(units, 1);
}

/// Raw frames and the LAN's traces are for the privileged only, whoever may open the node.
int llc_open(Queue* read, DeviceNumber* device, int, int kind, const Credentials* credentials) {
    if (read->q_ptr) return 0;
    if (kind != CLONEOPEN) return ENXIO;
    if (!credentials || !credentials->privileged) return EPERM;
    const std::uint32_t node = getminor(*device);
    const std::uint32_t minor = free_minor();
    std::unique_ptr<Unit> unit;
    if (node == llc_node_minor) {
        refresh_interface_nodes();
        unit = make_llc_unit(read, minor);
    } else if (node <= families.size()) {
        if (!chosen_reactor) return ENXIO;
        unit = make_interface_unit(read, minor, families[node - 1]);
    } else {
        return ENXIO;
    }
    read->q_ptr = WR(read)->q_ptr = unit.get();
    units[minor] = std::move(unit);
    *device = makedevice(getmajor(*device), minor);
    qprocson(read);
    return 0;
}

int llc_close(Queue* read, int, const Credentials*) {
    qprocsoff(read);
    const std::uint32_t minor = unit_of(read).minor();
    read->q_ptr = WR(read)->q_ptr = nullptr;
    units.erase(minor);
    return 0;
}

void llc_write_put(Queue* write, Message message) {
    unit_of(write).write_put(std::move(message));
}

void llc_write_service(Queue* write) {
    unit_of(write).write_service();
}

void llc_read_service(Queue* read) {
    unit_of(read).read_service();
}

int llc_attach(DeviceInfo* device, int command) {
    if (command != DDI_ATTACH) return DDI_FAILURE;
    attached_device = device;
    // The nodes are made afresh at each attach.
    families.clear();
    if (ddi_create_minor_node(device, llc_node, S_IFCHR, llc_node_minor, "ddi_pseudo", CLONE_DEV) != DDI_SUCCESS)
        return DDI_FAILURE;
    refresh_interface_nodes();
    return DDI_SUCCESS;
}

int llc_detach(DeviceInfo* device, int) {
    ddi_remove_minor_node(device, nullptr);
    attached_device = nullptr;
    return DDI_SUCCESS;
}

int llc_fini() {
    units.clear();
    forget_links();
    families.clear();
    return 0;
}

constexpr QueueInit llc_read_init{nullptr, llc_read_service, llc_open, llc_close, &llc_info};
constexpr QueueInit llc_write_init{llc_write_put, llc_write_service, nullptr, nullptr, &llc_info};
constexpr QueueInit lower_read_init{lower_read_put, lower_read_service, nullptr, nullptr, &lower_info};
constexpr QueueInit lower_write_init{nullptr, lower_write_service, nullptr, nullptr, &lower_info};
constexpr StreamTab llc_table{&llc_read_init, &llc_write_init, &lower_read_init, &lower_write_init};
constexpr ModuleLinkage linkage{"llc",    ModuleKind::driver, &llc_table, nullptr,
                                llc_fini, llc_attach,         llc_detach, nullptr};

}  // namespace

void Unit::flush(Message message) {
    const std::uint8_t which = message->empty() ? 0 : message->b_rptr[0];
    if (which & FLUSHW) flushq(write_, FLUSHDATA);
    if (!(which & FLUSHR)) return;
    flushq(read_, FLUSHDATA);
    message->b_rptr[0] = static_cast<std::uint8_t>(which & ~FLUSHW);
    qreply(write_, std::move(message));
}

void Unit::send_up(MessageType type, OctetSpan record, OctetSpan extra) {
    Message message = allocb(record.size() + extra.size(), BPRI_HI);
    if (!message) {
        cmn_err(CE_WARN, "llc%u: no memory for a DLPI answer", minor_);
        return;
    }
    message->set_type(type);
    message->append(record);
    message->append(extra);
    putnext(read_, std::move(message));
}

void Unit::ok_ack(std::int32_t primitive) {
    send_up(M_PCPROTO, dlpi::DlOkAck{dlpi::DL_OK_ACK, primitive});
}

void Unit::error_ack(std::int32_t primitive, dlpi::DlError error, std::int32_t unix_error) {
    send_up(M_PCPROTO, dlpi::DlErrorAck{dlpi::DL_ERROR_ACK, primitive, error, static_cast<std::uint32_t>(unix_error)});
}

tcp::SocketReactor* reactor() {
    return chosen_reactor;
}

const ModuleLinkage& llc_driver() {
    return linkage;
}

void use_reactor(tcp::SocketReactor* chosen) {
    chosen_reactor = chosen;
}

}  // namespace kesta::llc
