#include "programs/stackconsole/model/conversions.h"

#include <algorithm>
#include <cctype>

#include "base/hex.h"

namespace kesta::console {
namespace {

std::optional<std::uint8_t> lower_digit(char digit) {
    if (digit >= 'A' && digit <= 'F') return std::nullopt;
    return hex_digit_value(digit);
}

}  // namespace

std::string hex_to_ascii(OctetSpan octets) {
    return to_hex(octets);
}

std::optional<Octets> ascii_to_hex(std::string_view digits) {
    if (digits.size() % 2) return std::nullopt;
    Octets octets;
    for (std::size_t at = 0; at < digits.size(); at += 2) {
        auto high = lower_digit(digits[at]);
        auto low = lower_digit(digits[at + 1]);
        if (!high || !low) return std::nullopt;
        octets.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return octets;
}

std::size_t snpa_to_hex(std::string_view digits, std::span<std::uint8_t> into) {
    std::size_t count = 0;
    for (char digit : digits) {
        auto value = lower_digit(digit);
        if (!value || count / 2 >= into.size()) return value ? count : 0;
        auto& octet = into[count / 2];
        octet = static_cast<std::uint8_t>(count % 2 ? (octet & 0xF0) | *value : *value << 4);
        ++count;
    }
    return count;
}

std::string fold_hex_digits(std::string_view text) {
    std::string folded{text};
    for (char& character : folded)
        if (character >= 'A' && character <= 'F') character = static_cast<char>(character - 'A' + 'a');
    return folded;
}

bool character_form_safe(std::string_view text) {
    constexpr std::string_view reserved = " ,\"'\\#^@";
    return !text.empty() && std::ranges::all_of(text, [&](char character) {
        return std::isprint(static_cast<unsigned char>(character)) &&
               reserved.find(character) == std::string_view::npos;
    });
}

std::string selector_text(OctetSpan octets) {
    if (octets.empty()) return "H#";
    std::string_view characters{reinterpret_cast<const char*>(octets.data()), octets.size()};
    if (character_form_safe(characters)) return "C" + std::string{characters};
    return "H" + hex_to_ascii(octets);
}

}  // namespace kesta::console
