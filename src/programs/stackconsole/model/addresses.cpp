#include "programs/stackconsole/model/addresses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>

#include "base/files.h"
#include "base/root.h"
#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/devices.h"
#include "programs/stackconsole/model/saving.h"

namespace kesta::console {
namespace {

constexpr std::string_view hosts_path = "/etc/net/cltsdev/hosts";
constexpr int clnp_sap = 130;
constexpr int cons_sap = 30;

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    constexpr std::string_view separators = " \t\n";
    for (std::size_t at = line.find_first_not_of(separators); at != std::string_view::npos;) {
        auto end = line.find_first_of(separators, at);
        words.push_back(line.substr(at, end - at));
        at = line.find_first_not_of(separators, end == std::string_view::npos ? line.size() : end);
    }
    return words;
}

void report_system_error(std::string_view what) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), std::strerror(errno));
}

}  // namespace

std::string AddressSlot::operator_form() const {
    if (text.empty()) return "H#";
    if (!characters) return "H" + text;
    if (character_form_safe(text)) return "C" + text;
    return "H" + hex();
}

std::string AddressSlot::hex() const {
    return characters ? hex_to_ascii(as_octets(text)) : text;
}

std::string cons_alias_nsap(std::string_view x121_address) {
    bool odd = x121_address.size() % 2;
    if (x121_address.starts_with('0')) return std::string{"52"} + (odd ? "1" : "") + std::string{x121_address};
    return std::string{"36"} + (odd ? "0" : "") + std::string{x121_address};
}

std::string address_section(const AddressModel& addresses, const DeviceTable& stack_devices, bool backup) {
    std::string text = "###### Network Layer Addresses ######\n\n";
    text += "### Configures the CLNP address.\n#\n";
    text += fmt::format("sendoper \"def suf {} {}\" on opdv\n\n", clnp_sap, addresses.clnp.operator_form());
    text += "### Configures the CONS address.\n#\n";
    text += fmt::format("sendoper \"def suf {} {}\" on opdv\n", cons_sap, addresses.cons.operator_form());
    if (auto snpa = stack_devices.x25_snpa())
        text += fmt::format("sendoper \"def alias {} H{} 1\" on opdv\n\n", cons_sap, cons_alias_nsap(*snpa));
    else
        text += "\n";
    const auto& net = backup ? addresses.net_in_use : addresses.net_to_write;
    text += "### Configures the NET address.\n#\n";
    text += fmt::format("initoper \"def lecb_title 41 {}\" on opdv\n\n", net.operator_form());
    return text;
}

std::string hosts_line(const AddressSlot& clnp, std::string_view node) {
    // The resolver reads a quoted part as characters; a quote or blank inside it would end it, so such an
    // address goes out as digits.
    bool quoted = clnp.characters && character_form_safe(clnp.text);
    return fmt::format("{}\t\t{}\n", quoted ? "'" + clnp.text + "'" : clnp.hex(), node);
}

std::string replace_hosts_lines(std::string_view hosts, const AddressSlot& clnp, std::string_view node) {
    std::string result;
    while (!hosts.empty()) {
        auto end = hosts.find('\n');
        auto line = hosts.substr(0, end == std::string_view::npos ? hosts.size() : end + 1);
        hosts.remove_prefix(line.size());
        auto words = words_of(line);
        if (clnp.text.empty() || words.size() < 2 || words[0].starts_with('#') || words[1] != node) {
            result += line;
            continue;
        }
        // The node's other names on the line are the operator's, and stay.
        std::string names{node};
        for (auto name : std::span{words}.subspan(2)) names.append(" ").append(name);
        result += hosts_line(clnp, names);
    }
    return result;
}

void save_hosts(const AddressSlot& clnp) {
    std::string path = rooted(hosts_path);
    FileDescriptor file{open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0) return report_system_error(path);
    auto old_text = read_all(file.get());
    if (!old_text) return report_system_error(path);
    utsname system{};
    if (uname(&system) != 0) return report_system_error("uname");
    auto new_text = replace_hosts_lines(*old_text, clnp, system.nodename);
    if (new_text == *old_text) return;
    // The new file is made beside the old one and renamed over it, so a reader sees one or the other whole.
    if (!install_file(path + ".new", path, new_text, status.st_mode & 07777)) report_system_error(path);
}

}  // namespace kesta::console
