/*
 * Reads the host's TOML settings into a Settings value and reports the first fault found as one
 * line of text. The parsed document goes through read_table, which hands each top-level key to the
 * reader for it; a reader that meets a bad value throws a Refusal, and parse_settings turns that
 * into a SettingsError that begins with the file name and line. The two check functions run on the
 * finished Settings, since they need the modules' declared variables and drivers. They report in
 * the same form, using the line numbers kept with each variable and node.
 */
#include "platform/host/settings.h"

#include <arpa/inet.h>
#include <grp.h>

#include <toml++/toml.h>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/files.h"
#include "base/root.h"

namespace kesta::host {

namespace {

/// A refusal, thrown while the file is read and caught once.
struct Refusal {
    std::size_t line;
    // Without file name or line: parse_settings puts both in front when it catches the refusal.
    std::string text;
};

// Never returns, so callers go on to use a value right after testing it, with no else branch. The
// line reported is the one where the offending node begins.
[[noreturn]] void refuse(const toml::node& where, std::string text) {
    throw Refusal{where.source().begin.line, std::move(text)};
}

std::string expected(std::string_view key, std::string_view what) {
    return std::string{key} + " must be " + std::string{what};
}

// Both bounds are allowed values. The conversion is exact, so 80.0 or "80" is refused where 80 is
// accepted. Callers narrow the result with a cast and rely on this range: a port of 65536 is
// refused here, where the cast to 16 bits would have made it 0.
std::int64_t integer_in(const toml::node& node, std::string_view key, std::int64_t low, std::int64_t high) {
    auto value = node.value_exact<std::int64_t>();
    if (!value || *value < low || *value > high)
        refuse(node, expected(key, "an integer from " + std::to_string(low) + " to " + std::to_string(high)));
    return *value;
}

std::string text_of(const toml::node& node, std::string_view key) {
    auto value = node.value_exact<std::string>();
    if (!value) refuse(node, expected(key, "a string"));
    return *value;
}

bool flag_of(const toml::node& node, std::string_view key) {
    auto value = node.value_exact<bool>();
    if (!value) refuse(node, expected(key, "true or false"));
    return *value;
}

// The reference points into the parsed document and holds only while that document lives.
const toml::table& table_of(const toml::node& node, std::string_view key) {
    const toml::table* table = node.as_table();
    if (!table) refuse(node, std::string{key} + " must be a table");
    return *table;
}

gid_t group_named(const toml::node& node) {
    std::string name = text_of(node, "admin_group");
    // A group of many members needs more room than most: the room grows until the entry fits.
    constexpr std::size_t largest_room = std::size_t{1} << 24;
    group entry{};
    group* found = nullptr;
    std::vector<char> room(16384);
    // The error is the return value, not errno. A name that does not exist gives 0 with `found`
    // left null, so both must be tested.
    int error = getgrnam_r(name.c_str(), &entry, room.data(), room.size(), &found);
    // Doubles from 16384 (2^14) up to 2^24 octets, ten times at most. If even that gives ERANGE,
    // the loop stops and the group is refused below.
    while (error == ERANGE && room.size() < largest_room) {
        room.resize(room.size() * 2);
        error = getgrnam_r(name.c_str(), &entry, room.data(), room.size(), &found);
    }
    if (error != 0 || !found) refuse(node, "admin_group \"" + name + "\" is no group of this system");
    // The entry's strings lie in `room`, which goes when this function returns; the number is
    // copied out and outlives it.
    return found->gr_gid;
}

// Writes only the keys that are present, so whatever `tcp` held before stands for the rest.
void read_tcp(const toml::table& table, TcpSettings& tcp) {
    for (auto&& [key, value] : table) {
        if (key == "address") {
            std::string text = text_of(value, "address");
            in_addr address{};
            if (inet_pton(AF_INET, text.c_str(), &address) != 1)
                refuse(value, "address \"" + text + "\" is no IPv4 address");
            // Kept in network byte order, as inet_pton gives it, while the port below stays in
            // host order.
            tcp.address = address.s_addr;
        } else if (key == "port") {
            tcp.port = static_cast<std::uint16_t>(integer_in(value, "port", 1, UINT16_MAX));
        } else {
            refuse(value, "unknown key \"tcp." + std::string{key.str()} + "\"");
        }
    }
}

/// "address:port" of IPv4; empty when it is not one.
std::optional<sockaddr_in> socket_address(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, text.substr(0, colon).c_str(), &address.sin_addr) != 1) return std::nullopt;
    const std::string port = text.substr(colon + 1);
    // At most five digits and nothing else, so stoi cannot throw or overflow: the largest number
    // it sees is 99999, which the range test then refuses. A sign or a space is refused here too.
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int number = std::stoi(port);
    if (number < 1 || number > UINT16_MAX) return std::nullopt;
    address.sin_port = htons(static_cast<std::uint16_t>(number));
    return address;
}

/// [[x25]] link = 0, listen = "127.0.0.2:1998", routes = { "5678" = "127.0.0.3:1998" }, modulo = 8
X25Setting read_x25_link(const toml::table& table) {
    X25Setting link;
    for (auto&& [key, value] : table) {
        if (key == "link") {
            link.link = static_cast<std::int32_t>(integer_in(value, "link", 0, INT32_MAX));
        } else if (key == "listen") {
            const std::string text = text_of(value, "listen");
            link.listen = socket_address(text);
            if (!link.listen) refuse(value, "listen \"" + text + "\" is no IPv4 address and port");
        } else if (key == "modulo") {
            link.modulo = static_cast<int>(integer_in(value, "modulo", 8, 128));
            // The range test alone would let 64 through; only its two ends are valid.
            if (link.modulo != 8 && link.modulo != 128) refuse(value, "modulo must be 8 or 128");
        } else if (key == "routes") {
            for (auto&& [prefix, peer] : table_of(value, "routes")) {
                const std::string digits{prefix.str()};
                const std::string text = text_of(peer, "routes.\"" + digits + "\"");
                if (digits.empty() || digits.size() > 15 || digits.find_first_not_of("0123456789") != std::string::npos)
                    refuse(peer, "route \"" + digits + "\" is no prefix of an X.121 address");
                // The peer is parsed only to refuse a bad one early; the route keeps the text
                // itself.
                if (!socket_address(text)) refuse(peer, "route \"" + digits + "\" leads to no IPv4 address and port");
                link.routes[digits] = text;
            }
        } else {
            refuse(value, "unknown key \"x25." + std::string{key.str()} + "\"");
        }
    }
    return link;
}

/// Every [[x25]] is a link of its own: no two share a number or a listening place.
void read_x25(const toml::node& node, Settings& settings) {
    // Testing that every element is a table is what allows as_table() to be dereferenced unchecked
    // in the loop below.
    const toml::array* links = node.as_array();
    if (!links || !links->is_array_of_tables()) refuse(node, "x25 must be an array of tables");
    const auto same_place = [](const std::optional<sockaddr_in>& one, const std::optional<sockaddr_in>& other) {
        // A link without a listening place matches none, so several links may leave it out.
        return one && other && one->sin_addr.s_addr == other->sin_addr.s_addr && one->sin_port == other->sin_port;
    };
    for (const toml::node& table : *links) {
        X25Setting link = read_x25_link(*table.as_table());
        // Each link is compared with those already accepted, so the refusal carries the line of
        // the later of the two.
        for (const X25Setting& earlier : settings.x25) {
            if (earlier.link == link.link) refuse(table, "x25 link " + std::to_string(link.link) + " is given twice");
            if (same_place(earlier.listen, link.listen)) refuse(table, "two x25 links listen at one place");
        }
        settings.x25.push_back(std::move(link));
    }
}

// Takes any value here: one that is not an integer is stored as an empty optional, and
// check_variables refuses it later, when the declared names and ranges are known.
void read_variables(const toml::table& table, Settings& settings) {
    for (auto&& [key, value] : table)
        settings.variables[std::string{key.str()}] = {value.value_exact<std::int64_t>(), value.source().begin.line};
}

/// A node is opened as /dev/NAME, so its name must be one file name there.
bool names_a_device(std::string_view name) {
    // The length of 2 makes the NUL part of the set; without it the literal would end before the
    // NUL, and only the slash would be looked for.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view{"/\0", 2}) == std::string_view::npos;
}

/// [nodes.NAME] driver = "...", minor = 0, clone = true, privileged = true
void read_nodes(const toml::table& table, Settings& settings) {
    for (auto&& [name, value] : table) {
        NodeSetting node{.name = std::string{name.str()}, .line = value.source().begin.line};
        if (!names_a_device(node.name)) refuse(value, "node \"" + node.name + "\" is no file name under /dev");
        for (auto&& [key, field] : table_of(value, name.str())) {
            if (key == "driver")
                node.driver = text_of(field, "driver");
            else if (key == "minor")
                node.minor = static_cast<std::uint32_t>(integer_in(field, "minor", 0, INT32_MAX));
            else if (key == "clone")
                node.clone = flag_of(field, "clone");
            else if (key == "privileged")
                node.privileged = flag_of(field, "privileged");
            else
                refuse(field, "unknown key \"nodes." + node.name + "." + std::string{key.str()} + "\"");
        }
        // Tested after the loop because keys may come in any order; a missing driver and an empty
        // one are refused alike.
        if (node.driver.empty()) refuse(value, "node \"" + node.name + "\" names no driver");
        settings.nodes.push_back(std::move(node));
    }
}

// Keys that are absent leave the defaults of Settings in place, while an unknown key is refused,
// so a misspelt one does not pass unnoticed.
Settings read_table(const toml::table& file) {
    Settings settings;
    for (auto&& [key, value] : file) {
        if (key == "admin_group")
            settings.admin_group = group_named(value);
        else if (key == "tcp")
            read_tcp(table_of(value, "tcp"), settings.tcp);
        else if (key == "variables")
            read_variables(table_of(value, "variables"), settings);
        else if (key == "nodes")
            read_nodes(table_of(value, "nodes"), settings);
        else if (key == "x25")
            read_x25(value, settings);
        else
            refuse(value, "unknown key \"" + std::string{key.str()} + "\"");
    }
    return settings;
}

std::string where(std::string_view name, std::size_t line) {
    return std::string{name} + ":" + std::to_string(line) + ": ";
}

}  // namespace

std::variant<Settings, SettingsError> parse_settings(std::string_view text, std::string_view name) {
    // The lambda hides the function of the same name, so the call inside must be qualified.
    auto where = [&](std::size_t line) { return host::where(name, line); };
    try {
        // The parsed document is a temporary that ends with this statement, so Settings must hold
        // copies and no views into it.
        return read_table(toml::parse(text, name));
    } catch (const toml::parse_error& error) {
        return SettingsError{where(error.source().begin.line) + std::string{error.description()}};
    } catch (const Refusal& refusal) {
        return SettingsError{where(refusal.line) + refusal.text};
    }
}

std::variant<Settings, SettingsError> read_settings() {
    std::string path = rooted(settings_path);
    auto text = read_file(path);
    if (!text) {
        // No settings file is no error: the host gets the defaults. Any other failure to read is
        // reported with the full path. Nothing may come between read_file and this test that could
        // change errno.
        if (errno == ENOENT) return Settings{};
        return SettingsError{path + ": " + std::strerror(errno)};
    }
    return parse_settings(*text, settings_file_name());
}

std::string settings_file_name() {
    return std::filesystem::path{settings_path}.filename().string();
}

std::optional<SettingsError> check_variables(const Settings& settings, const DeclaredVariables& declared,
                                             std::string_view name) {
    for (const auto& [variable, setting] : settings.variables) {
        const auto found = declared.find(variable);
        if (found == declared.end())
            return SettingsError{where(name, setting.line) + "no module declares a variable \"" + variable + "\""};
        const VariableRange range = found->second;
        // The empty value is tested first, as the comparisons dereference it. Both ends of the
        // range are allowed: with 1 to 10 declared, 10 passes and 11 is refused.
        if (!setting.value || *setting.value < range.lowest || *setting.value > range.highest)
            return SettingsError{where(name, setting.line) +
                                 expected(variable, "an integer from " + std::to_string(range.lowest) + " to " +
                                                        std::to_string(range.highest))};
    }
    return std::nullopt;
}

// Asks `has_driver` about each node in turn and stops at the first whose driver it does not know.
std::optional<SettingsError> check_nodes(const Settings& settings,
                                         const std::function<bool(std::string_view)>& has_driver,
                                         std::string_view name) {
    for (const NodeSetting& node : settings.nodes)
        if (!has_driver(node.driver))
            return SettingsError{where(name, node.line) + "node \"" + node.name + "\" names the driver \"" +
                                 node.driver + "\", which is no module of the host"};
    return std::nullopt;
}

}  // namespace kesta::host
