// The host's settings file, /etc/DARIvave/stackplumb/stackhost.toml. Every setting is optional; an unknown key
// or a bad value is refused with its line.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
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

struct Settings {
    std::optional<gid_t> admin_group;
    TcpSettings tcp;
    std::vector<X25Setting> x25;  ///< Each with a link number and a listening place of its own.
    /// Module variables, set in each module that has one of these names when it is loaded.
    std::map<std::string, std::int32_t, std::less<>> variables;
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

}  // namespace kesta::host
