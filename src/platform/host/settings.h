// The host's settings file, /etc/DARIvave/stackplumb/stackhost.toml. Every setting is optional; an unknown key
// or a bad value is refused with its line.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::host {

/// Where TCP really is: the local address (any when absent), and the port that stands for port 102.
struct TcpSettings {
    std::optional<in_addr_t> address;  ///< In network order.
    std::uint16_t port = 102;
};

/// A device node that a driver outside the system's own table serves.
struct NodeSetting {
    std::string name;
    std::string driver;
    std::uint32_t minor = 0;
    bool clone = true;
    bool privileged = true;
    std::size_t line = 0;  ///< where the settings give the node
};

/// An X.25 link the host reaches over TCP (XOT): [[x25]] with its link number, the local address and port where
/// peers call in, and the peer ("address:port") of each called-address prefix.
struct X25Setting {
    std::int32_t link = 0;
    std::optional<sockaddr_in> listen;
    std::map<std::string, std::string> routes;
    /// The sequence numbering of outgoing calls: 8, or 128 for extended numbering.
    int modulo = 8;
};

/// A module variable as the settings give it, with the line that gives it. A value that is no integer, or none
/// that an `std::int64_t` holds, is left empty: it is refused once the declaring module's range is known.
struct VariableSetting {
    std::optional<std::int64_t> value;
    std::size_t line = 0;
};

/// The values a module variable takes, as the module that declares it says.
struct VariableRange {
    std::int32_t lowest = 0;
    std::int32_t highest = 0;
};
using DeclaredVariables = std::map<std::string, VariableRange, std::less<>>;

struct Settings {
    std::optional<gid_t> admin_group;
    TcpSettings tcp;
    std::vector<X25Setting> x25;  ///< Each with a link number and a listening place of its own.
    /// Module variables, set in the module that declares each when it is loaded.
    std::map<std::string, VariableSetting, std::less<>> variables;
    std::vector<NodeSetting> nodes;
};

/// Where the settings file lies, unrooted.
inline constexpr std::string_view settings_path = "/etc/DARIvave/stackplumb/stackhost.toml";

/// Why a settings file was refused: "stackhost.toml:3: ..." names the line.
struct SettingsError {
    std::string text;
};

/// Reads settings from a file's text; `name` is the file's name in messages.
std::variant<Settings, SettingsError> parse_settings(std::string_view text, std::string_view name);

/// Reads the settings file of the current root; a missing file gives the defaults.
std::variant<Settings, SettingsError> read_settings();

/// Refuses, with its line, the first variable of the settings that no module declares or whose value lies outside
/// what its module declares; `name` is the file's name in messages.
std::optional<SettingsError> check_variables(const Settings& settings, const DeclaredVariables& declared,
                                             std::string_view name);

/// Refuses, with its line, the first node of the settings whose driver is none that `has_driver` knows; `name` is
/// the file's name in messages.
std::optional<SettingsError> check_nodes(const Settings& settings,
                                         const std::function<bool(std::string_view)>& has_driver,
                                         std::string_view name);

/// The name of the settings file in messages.
std::string settings_file_name();

}  // namespace kesta::host
