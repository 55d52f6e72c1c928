// How the report writes selectors, titles and addresses.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

#include "base/hex.h"

namespace kesta::confreport {

/// As text when every octet is a letter, a digit, a punctuation character or a blank; else as "0x" and its digits.
inline std::string shown_octets(OctetSpan octets) {
    bool readable = std::ranges::all_of(
        octets, [](std::uint8_t octet) { return octet == ' ' || std::isalnum(octet) || std::ispunct(octet); });
    return readable ? std::string{as_text(octets)} : "0x" + to_hex(octets);
}

/// The same for octets kept as their hexadecimal digits.
inline std::string shown_digits(const std::string& digits) {
    auto octets = from_hex(digits);
    return shown_octets(octets ? OctetSpan{*octets} : OctetSpan{});
}

}  // namespace kesta::confreport
