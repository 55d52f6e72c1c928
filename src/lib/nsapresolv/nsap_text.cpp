#include "lib/nsapresolv/nsap_text.h"

#include "base/octet_writer.h"

namespace kesta::nsap {
namespace {

constexpr char digits_of[] = "0123456789abcdef";

std::optional<int> digit_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> nsap_digits(std::string_view text) {
    std::string digits;
    digits.reserve(2 * text.size());
    bool quoted = false;
    for (char character : text) {
        if (character == '\'') {
            quoted = !quoted;
        } else if (quoted) {
            auto code = static_cast<unsigned char>(character);
            digits += digits_of[code >> 4];
            digits += digits_of[code & 0x0F];
        } else if (character == '.') {
            continue;
        } else if (digit_value(character)) {
            digits += character;
        } else {
            return std::nullopt;
        }
    }
    return digits;
}

std::optional<Octets> transport_address(std::string_view digits, std::string_view tsel) {
    if (digits.size() % 2 != 0 || digits.size() / 2 > most_octets || tsel.size() > most_octets) return std::nullopt;
    Octets address;
    OctetWriter writer{address};
    writer.u8(static_cast<std::uint8_t>(tsel.size())).text(tsel).u8(static_cast<std::uint8_t>(digits.size() / 2));
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        auto high = digit_value(digits[i]), low = digit_value(digits[i + 1]);
        if (!high || !low) return std::nullopt;
        writer.u8(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return address;
}

bool lower_hex(std::string_view text) {
    for (char character : text)
        if (!digit_value(character)) return false;
    return true;
}

}  // namespace kesta::nsap
