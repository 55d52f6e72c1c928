#include "lib/printers/dumps.h"

#include "base/hex.h"

namespace kesta::printers {

void append_hex_octets(std::string& text, OctetSpan octets) {
    constexpr std::size_t width = 3;
    auto start = text.size();
    text.resize(start + width * octets.size());
    char* place = text.data() + start;
    for (auto octet : octets) {
        *place++ = hex_digit(octet >> 4);
        *place++ = hex_digit(octet);
        *place++ = ' ';
    }
}

void print_hex(Trace& trace, OctetSpan octets) {
    trace.print_text(to_hex(octets));
}

void print_hex_short(Trace& trace, OctetSpan octets) {
    trace.print_text("0x" + to_hex(octets));
}

bool all_printable(OctetSpan octets) {
    return std::ranges::all_of(octets, printable);
}

void print_string_short(Trace& trace, OctetSpan octets) {
    if (all_printable(octets)) trace.print("<%s>", std::string{as_text(octets)});
}

void print_plain_value(Trace& trace, OctetSpan value) {
    print_hex_short(trace, value);
    trace.print_text(" ");
    print_string_short(trace, value);
}

void print_mac_address(Trace& trace, std::span<const std::uint8_t, 6> address) {
    trace.print("[%02x:%02x:%02x:%02x:%02x:%02x]", address[0], address[1], address[2], address[3], address[4],
                address[5]);
    constexpr std::uint8_t all_end_systems[]{0x09, 0x00, 0x2B, 0x00, 0x00, 0x04};
    constexpr std::uint8_t all_intermediate_systems[]{0x09, 0x00, 0x2B, 0x00, 0x00, 0x05};
    if ((address[0] & 0x01) == 0) return;
    if (same_octets(address, all_end_systems)) trace.print_text("(All_ESN)");
    if (same_octets(address, all_intermediate_systems)) trace.print_text("(All_ISN)");
}

std::string mac_text(std::span<const std::uint8_t, 6> address) {
    return fmt::sprintf("%x:%x:%x:%x:%x:%x", address[0], address[1], address[2], address[3], address[4], address[5]);
}

std::string bit_names(Trace& trace, int count, std::string_view names, unsigned value) {
    auto slash = names.find('/');
    if (slash == std::string_view::npos) {
        trace.print_text("** Bad format in bits2str\n");
        return {};
    }
    std::string text;
    auto rest = names.substr(slash + 1);
    for (int bit = count - 1; bit >= 0; --bit) {
        auto end = rest.find('/');
        if (end == std::string_view::npos) {
            trace.print_text("** Bad format/2 in bits2str\n");
            return {};
        }
        if (bit < 32 && (value >> bit & 1)) text.append(rest.substr(0, end)).append("/");
        rest.remove_prefix(end + 1);
    }
    return text;
}

}  // namespace kesta::printers
