#include "programs/stackconsole/model/configuration.h"

#include <cstdio>

namespace kesta::console {

Configuration::Configuration() {
    reset_devices();
}

void Configuration::reset_devices() {
    for (auto& model : models_) {
        model.devices.clear();
        model.subnets.clear();
        model.subnets[loopback_subnet] = SubnetRecord::loopback_defaults();
        model.subnets[x25_subnet] = SubnetRecord::x25_defaults();
    }
    default_subnet = -1;
}

void Configuration::add_dlpi(ModelSelector selector, int slot, DeviceEntry fields) {
    auto& table = model(selector);
    auto& entry = table.devices[slot];
    entry = std::move(fields);
    entry.kind = DeviceKind::dlpi;
    entry.in_use = true;
    entry.set_label();
    auto link = [&](int number, Subset subset) {
        if (number == no_subnet_slot) return;
        auto& subnet = table.subnets[number];
        subnet.device = slot;
        subnet.type = SubnetKind::lan;
        subnet.subset = subset;
        table.subnets.set_lan_defaults(number);
    };
    link(entry.fla, Subset::full);
    link(entry.nla, Subset::null);
}

void Configuration::delete_device(int slot) {
    auto& table = stack();
    auto& entry = table.devices[slot];
    // A DLPI device takes its subnets with it, also one never applied: nothing of it is saved.
    if (entry.kind == DeviceKind::dlpi)
        for (int number : {entry.fla, entry.nla})
            if (valid_subnet(number) && number >= first_lan_subnet) {
                table.subnets[number] = {};
                table.subnets[number].state = SubnetState::free;
                if (default_subnet == number) default_subnet = -1;
            }
    entry = {};
}

int Configuration::add_device(DeviceKind kind) {
    auto& devices = stack().devices;
    int slot = devices.take_free_slot();
    if (slot < 0) {
        const char* caller = kind == DeviceKind::dlpi  ? "Xdev_add_llc"
                             : kind == DeviceKind::x25 ? "Xdev_add_x25"
                                                       : "Xdev_add_tcp";
        std::fprintf(stderr, "%s : No slot availlable \n", caller);
        return -1;
    }
    auto& entry = devices[slot];
    switch (kind) {
    case DeviceKind::dlpi: {
        DeviceEntry fields;
        fields.llc_device = "/dev/llc";
        fields.mac_device = "eth";
        fields.lsap = "0xfe";
        fields.nla = no_subnet_slot;
        int subnet = stack().subnets.new_id();
        fields.fla = subnet < 0 ? no_subnet_slot : subnet;
        add_dlpi(ModelSelector::stack, slot, std::move(fields));
        break;
    }
    case DeviceKind::x25:
        entry.kind = DeviceKind::x25;
        entry.x25_address.set_link_number(255);
        entry.connections = 16;
        break;
    case DeviceKind::rfc1006:
        entry.kind = DeviceKind::rfc1006;
        entry.connections = 32;
        break;
    case DeviceKind::none: break;
    }
    entry.in_use = false;
    entry.set_label();
    return slot;
}

int Configuration::lan_channels() const {
    return entities.new_channels(*entity_position(41));
}

bool Configuration::raise_lower_boundary(int slot) {
    constexpr int engine_own = 5;
    const auto& devices = model(ModelSelector::stack).devices;
    const auto& entry = devices[slot];
    int total = devices.connection_total(slot, lan_channels()) + engine_own +
                (entry.kind == DeviceKind::dlpi ? lan_channels() : entry.connections);
    int lower = entity_positions - 1;
    if (entities.new_contexts(lower) >= total) return false;
    entities.set_contexts(lower, total);
    entities.set_channels(lower, total);
    return true;
}

void Configuration::set_default_subnet(ModelSelector selector, int number) {
    model(selector).subnets[number].is_default = 1;
    if (selector == ModelSelector::stack) default_subnet = number;
}

}  // namespace kesta::console
