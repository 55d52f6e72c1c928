// The small field dumps that every protocol printer uses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// Appends each octet as two lower-case digits and a blank, the form of the dumps' rows.
void append_hex_octets(std::string& text, OctetSpan octets);

/// The octets as two lower-case digits each, with nothing between them.
void print_hex(Trace& trace, OctetSpan octets);

/// "0x" and the octets in hexadecimal.
void print_hex_short(Trace& trace, OctetSpan octets);

/// The octets as text in angle brackets, only if every one of them is printable.
void print_string_short(Trace& trace, OctetSpan octets);

/// An octet that stands for itself in the character column of a dump: printable ASCII.
constexpr bool printable(std::uint8_t octet) {
    return octet >= 0x20 && octet < 0x7F;
}

bool all_printable(OctetSpan octets);

/// A value with no form of its own: "0x" and its digits, a blank, and the value as text if it is all printable.
void print_plain_value(Trace& trace, OctetSpan value);

/// A MAC address in brackets, with the name of the ISO 9542 multicast address it is (ISO 9542 clause 6.4).
void print_mac_address(Trace& trace, std::span<const std::uint8_t, 6> address);

/// A MAC address as "%x:%x:%x:%x:%x:%x".
std::string mac_text(std::span<const std::uint8_t, 6> address);

/// The names of the bits set in `value`. `names` reads "title/name/name/.../name/": its first name is bit
/// `count` − 1, its last bit 0; each name set gives "name/". A malformed list prints a warning and gives nothing.
std::string bit_names(Trace& trace, int count, std::string_view names, unsigned value);

}  // namespace kesta::printers
