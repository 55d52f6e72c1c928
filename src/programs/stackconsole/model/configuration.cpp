#include "programs/stackconsole/model/configuration.h"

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
    if (entry.kind == DeviceKind::dlpi)
        for (int number : {entry.fla, entry.nla})
            if (valid_subnet(number) && number >= first_lan_subnet) {
                table.subnets[number] = {};
                if (default_subnet == number) default_subnet = -1;
                esis_need_save = true;
            }
    entry = {};
}

void Configuration::set_default_subnet(ModelSelector selector, int number) {
    model(selector).subnets[number].is_default = 1;
    if (selector == ModelSelector::stack) default_subnet = number;
}

}  // namespace kesta::console
