/*
 * Turns octets into pairs of hexadecimal digits and strictly back; from_hex accepts either case
 * but no separators.
 */
#include "base/hex.h"

namespace kesta {

std::string to_hex(OctetSpan octets, LetterCase letters, std::string_view separator) {
    std::string text;
    text.reserve(octets.size() * (2 + separator.size()));
    for (auto octet : octets) {
        // Empty text marks the first octet, so 0A FF with ":" gives "0a:ff", with none at the
        // ends.
        if (!text.empty()) text += separator;
        text += hex_digit(octet >> 4, letters);
        text += hex_digit(octet, letters);
    }
    return text;
}

std::optional<Octets> from_hex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Octets octets;
    octets.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto high = hex_digit_value(text[i]);
        auto low = hex_digit_value(text[i + 1]);
        if (!high || !low) return std::nullopt;
        // "4f" gives 4 << 4 | 15, which is 79.
        octets.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return octets;
}

}  // namespace kesta
