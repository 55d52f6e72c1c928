// The console's two models of the stack configuration: the stack model (the configuration file being edited) and
// the backup model (the configuration the running stack was started with), with what both share.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "programs/stackconsole/model/addresses.h"
#include "programs/stackconsole/model/devices.h"
#include "programs/stackconsole/model/entities.h"
#include "programs/stackconsole/model/routes.h"
#include "programs/stackconsole/model/saps.h"
#include "programs/stackconsole/model/subnets.h"

namespace kesta::console {

/// Which model a store or a write works on.
enum class ModelSelector { stack = 0, backup = 1 };

/// The file's "trace" statement; none when it has none, which counts as off.
enum class TraceSetting { none, on, off };

/// The files of the configuration.
inline constexpr std::string_view configuration_path = "/etc/DARIvave/stackplumb/stackplumbd.conf";
inline constexpr std::string_view new_configuration_path = "/etc/DARIvave/stackplumb/stackplumbd.new";
inline constexpr std::string_view backup_path = "/var/DARIvave/stackplumb/stackplumbd.bak";

/// The values of one model.
struct StackModel {
    DeviceTable devices;
    SubnetTable subnets;
    TraceSetting trace = TraceSetting::none;
};

/// Values of the file that the console keeps and writes back without editing them.
struct UnmanagedValues {
    std::array<std::string, 5> transport_user_data;   ///< "def trsudt" and its alternates 1 to 4
    std::string all_subnets;                          ///< "def allsubn": "01" when the default IS serves all
    std::optional<std::string> rfc1006_trace_device;  ///< the quoted text of "trace" S
};

/// The longest value of a "def" text that the console keeps.
inline constexpr std::size_t most_unmanaged_value = 11;

class Configuration {
public:
    Configuration();

    StackModel& model(ModelSelector selector) { return models_[static_cast<std::size_t>(selector)]; }
    const StackModel& model(ModelSelector selector) const { return models_[static_cast<std::size_t>(selector)]; }
    StackModel& stack() { return model(ModelSelector::stack); }
    StackModel& backup() { return model(ModelSelector::backup); }

    /// `device_reset`: both device tables empty, and the subnets that the file will bring back.
    void reset_devices();

    /// `dev_add_llc`: makes `slot` a DLPI device in use and ties its subnets to it.
    void add_dlpi(ModelSelector selector, int slot, DeviceEntry fields);
    /// `dev_del_llc` and `Xdev_del`: withdraws a DLPI device of the stack model and frees its subnets.
    void delete_device(int slot);
    /// `Xdev_add_llc`, `Xdev_add_x25`, `Xdev_add_tcp`: a new entry of the stack table, out of use until the
    /// user applies it; its slot, or -1 (with the message on standard error) when the table is full. A new DLPI
    /// device runs the full protocol on the first free subnet.
    int add_device(DeviceKind kind);
    /// `device_add`'s resources: the connections of every device in use but `slot`, five of the engine's own,
    /// and the entry's need. When the lower boundary's contexts are fewer, both its pools are raised to the total
    /// (at most 1024) and true is returned.
    bool raise_lower_boundary(int slot);
    /// The channels that a DLPI device takes: those of the CLNS transport entity.
    int lan_channels() const;

    /// `set_default_subnet`.
    void set_default_subnet(ModelSelector selector, int number);

    EntityModel entities;
    UnmanagedValues unmanaged;
    AddressModel addresses;
    SapModel saps;
    RouteLists routes;
    int default_subnet = -1;
    bool esis_need_save = false;

private:
    std::array<StackModel, 2> models_{};
};

}  // namespace kesta::console
