// Octets as hexadecimal text, and back.
#pragma once

#include <string>

#include "base/octets.h"

namespace kesta {

enum class LetterCase { lower, upper };

/// The value of one hexadecimal digit of either case.
constexpr std::optional<std::uint8_t> hex_digit_value(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return std::nullopt;
}

/// The digit for the low four bits of `value`.
constexpr char hex_digit(unsigned value, LetterCase letters = LetterCase::lower) {
    return (letters == LetterCase::lower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0xF];
}

/// Two digits an octet, with `separator` between octets.
std::string to_hex(OctetSpan octets, LetterCase letters = LetterCase::lower, std::string_view separator = {});

/// The octets that pairs of digits spell; empty if there is anything else in the text, or an odd digit.
std::optional<Octets> from_hex(std::string_view text);

}  // namespace kesta
