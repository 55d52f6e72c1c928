#include "programs/stackconsole/model/devices.h"

#include <fcntl.h>
#include <kesta/streams.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "lib/config/tokens.h"
#include "programs/stackconsole/model/conversions.h"

namespace kesta::console {
namespace {

constexpr std::string_view device_directory = "/dev/";

std::string_view without_device_directory(std::string_view path) {
    if (path.starts_with(device_directory)) path.remove_prefix(device_directory.size());
    return path;
}

/// Names that the configuration file gives its own streams.
constexpr std::array<std::string_view, 4> builtin_streams{"timerdev", "opdv", "stack", "tcpdev"};

bool builtin_stream(std::string_view name) {
    if (std::ranges::find(builtin_streams, name) != builtin_streams.end()) return true;
    auto numbered = [&](std::string_view prefix) { return name.starts_with(prefix) && name.size() > prefix.size(); };
    return numbered("tcpres") || numbered("npidev");
}

bool is_hex_text(std::string_view digits) {
    return !digits.empty() &&
           std::ranges::all_of(digits, [](char digit) { return std::isxdigit(static_cast<unsigned char>(digit)); });
}

}  // namespace

std::uint32_t X25AddressBlock::link_number() const {
    return std::uint32_t{octets[0]} << 24 | std::uint32_t{octets[1]} << 16 | std::uint32_t{octets[2]} << 8 | octets[3];
}

void X25AddressBlock::set_link_number(std::uint32_t number) {
    for (std::size_t at = 0; at < 4; ++at) octets[at] = static_cast<std::uint8_t>(number >> (24 - 8 * at));
}

std::string X25AddressBlock::dte_digits() const {
    auto length = static_cast<std::size_t>(dte_length());
    if (length > most_snpa_digits) return {};
    auto digits = hex_to_ascii(OctetSpan{octets}.subspan(dte_digits_at, dte_digit_octets));
    return digits.substr(0, length);
}

void DeviceEntry::set_label() {
    switch (kind) {
    case DeviceKind::dlpi:
        label = name.empty() ? "<Enter new DLPI entry and press apply>"
                             : fmt::format("DLPI     {}         {}", llc_device, name);
        break;
    case DeviceKind::x25: label = "X.25     /dev/x25          x25"; break;
    case DeviceKind::rfc1006: label = "RFC1006  /dev/tcp          tcp"; break;
    case DeviceKind::none: label.clear(); break;
    }
}

int DeviceTable::take_free_slot() {
    auto free = std::ranges::find_if(entries_, [](const DeviceEntry& entry) { return !entry.in_use; });
    if (free == entries_.end()) return -1;
    *free = {};
    return static_cast<int>(free - entries_.begin());
}

int DeviceTable::find(DeviceKind kind) const {
    for (int slot = 0; slot < device_slots; ++slot)
        if (entries_[slot].in_use && entries_[slot].kind == kind) return slot;
    return -1;
}

int DeviceTable::next_in_use(int slot) const {
    for (int next = slot + 1; next < device_slots; ++next)
        if (entries_[next].in_use) return next;
    return -1;
}

int DeviceTable::find_dlpi(std::string_view name) const {
    for (int slot = 0; slot < device_slots; ++slot)
        if (entries_[slot].in_use && entries_[slot].kind == DeviceKind::dlpi && entries_[slot].name == name)
            return slot;
    return -1;
}

int DeviceTable::dlpi_count() const {
    return static_cast<int>(
        std::ranges::count_if(entries_, [](const DeviceEntry& entry) { return entry.kind == DeviceKind::dlpi; }));
}

std::optional<std::string> DeviceTable::x25_snpa() const {
    int slot = find(DeviceKind::x25);
    if (slot < 0) return std::nullopt;
    return entries_[slot].x25_address.dte_digits();
}

int DeviceTable::connection_total(int slot, int lan_channels) const {
    int total = 0;
    for (int other = 0; other < device_slots; ++other) {
        const auto& entry = entries_[other];
        if (other == slot || !entry.in_use) continue;
        total += entry.kind == DeviceKind::dlpi ? lan_channels : entry.connections;
    }
    return total;
}

bool identifier_character(int character) {
    constexpr std::string_view marks = "!$%&()*+-?@^_";
    return std::isalnum(character) ||
           (character != EOF && marks.find(static_cast<char>(character)) != std::string_view::npos);
}

std::string x25_stream_name(int slot, int index) {
    constexpr int letters = 26;
    std::string name = "npidev";
    if (slot >= letters) name += 'Z';
    name += static_cast<char>('A' + slot % letters);
    return name + std::to_string(index);
}

bool valid_stream_name(std::string_view name) {
    // The wildcards are identifier characters of the file, but no device is given a name holding one.
    constexpr std::string_view wildcards = "*?";
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name.front()))) return false;
    if (!std::ranges::all_of(name, [](unsigned char character) { return identifier_character(character); }))
        return false;
    if (name.find_first_of(wildcards) != std::string_view::npos) return false;
    return !config::keyword(name, config::Dialect::report) && !builtin_stream(name);
}

DlpiFieldError set_dlpi_fields(DeviceTable& table, int slot, const DlpiFields& fields,
                               bool (*device_exists)(const std::string& path)) {
    std::string_view name = fields.name;
    while (name.starts_with(' ')) name.remove_prefix(1);
    if (name.empty()) return DlpiFieldError::name_empty;
    if (!valid_stream_name(name)) return DlpiFieldError::name_invalid;
    for (int other = 0; other < device_slots; ++other)
        if (other != slot && table[other].kind == DeviceKind::dlpi && table[other].name == name)
            return DlpiFieldError::name_invalid;

    std::string llc_device = fields.llc_device;
    if (!llc_device.starts_with(device_directory)) llc_device = std::string{device_directory} + llc_device;
    if (!device_exists(llc_device)) return DlpiFieldError::llc_device_missing;
    std::string mac_device{without_device_directory(fields.mac_device)};
    if (mac_device.empty() || !device_exists(std::string{device_directory} + mac_device))
        return DlpiFieldError::mac_device_invalid;

    std::string_view lsap = fields.lsap;
    if (lsap.starts_with("0x")) lsap.remove_prefix(2);
    if (!is_hex_text(lsap) || lsap.size() > 2) return DlpiFieldError::lsap_invalid;

    int ppa = -1;
    auto [end, error] = std::from_chars(fields.ppa.data(), fields.ppa.data() + fields.ppa.size(), ppa);
    if (error != std::errc{} || end != fields.ppa.data() + fields.ppa.size() || ppa < 0)
        return DlpiFieldError::ppa_invalid;

    auto& entry = table[slot];
    entry.name = name;
    entry.llc_device = llc_device;
    entry.mac_device = mac_device;
    entry.lsap = "0x" + fold_hex_digits(lsap);
    entry.ppa = ppa;
    entry.kind = DeviceKind::dlpi;
    entry.set_label();
    return DlpiFieldError::none;
}

X25ProviderCheck check_x25_provider(const DeviceEntry& entry) {
    // The provider's link query: a 140-octet block whose first word names the link; the answer carries the
    // link's count of two-way virtual circuits at octet 28.
    constexpr int link_query = ('N' << 8) | 4;
    constexpr int query_seconds = 60;
    constexpr std::size_t query_size = 140;
    constexpr std::size_t two_way_circuits_at = 28;
    int provider = str_open("/dev/x25", O_RDWR);
    if (provider < 0) return X25ProviderCheck::no_provider;
    std::array<std::uint8_t, query_size> block{};
    auto link = entry.x25_address.link_number();
    for (std::size_t at = 0; at < 4; ++at) block[at] = static_cast<std::uint8_t>(link >> (24 - 8 * at));
    strioctl request{link_query, query_seconds, static_cast<int>(block.size()), reinterpret_cast<char*>(block.data())};
    int answered = str_ioctl(provider, I_STR, &request);
    str_close(provider);
    if (answered < 0 || request.ic_len < static_cast<int>(two_way_circuits_at + 2))
        return X25ProviderCheck::unknown_link;
    unsigned circuits = unsigned{block[two_way_circuits_at]} << 8 | block[two_way_circuits_at + 1];
    return circuits >= static_cast<unsigned>(entry.connections) ? X25ProviderCheck::ready
                                                                : X25ProviderCheck::too_few_circuits;
}

std::size_t set_x25_snpa(DeviceEntry& entry, std::string_view digits) {
    if (digits.empty() || digits.size() > most_snpa_digits) return 0;
    std::array<std::uint8_t, X25AddressBlock::dte_digit_octets> packed{};
    auto count = snpa_to_hex(digits, packed);
    if (count != digits.size()) return 0;
    auto& octets = entry.x25_address.octets;
    std::ranges::copy(packed, octets.begin() + X25AddressBlock::dte_digits_at);
    octets[X25AddressBlock::dte_length_at] = static_cast<std::uint8_t>(count);
    return count;
}

}  // namespace kesta::console
