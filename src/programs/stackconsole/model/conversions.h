// The hexadecimal texts that the console's editors and its configuration file use for addresses and selectors.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/octets.h"

namespace kesta::console {

/// Two lower-case digits an octet, high half first.
std::string hex_to_ascii(OctetSpan octets);

/// The octets that an even number of lower-case digits spell; nothing for an odd count or any other character.
std::optional<Octets> ascii_to_hex(std::string_view digits);

/// Packs digits two to an octet, first digit high, into `into`; an odd last digit fills a high half. Stops at the
/// first character that is not a lower-case digit (octets before it are written) or where `into` ends. Returns
/// the number of digits packed, 0 when the text is empty or invalid.
std::size_t snpa_to_hex(std::string_view digits, std::span<std::uint8_t> into);

/// The text with the letters A to F in lower case, as the console's hexadecimal fields are kept.
std::string fold_hex_digits(std::string_view text);

/// True when `text` can stand in an operator text or a configuration line as its own characters: it is not
/// empty, every character is printable, and none is one that the command language or the file gives a meaning
/// (blank, comma, either quote, backslash, #, ^ or @).
bool character_form_safe(std::string_view text);

/// The selector or address form of an operator text: "H#" for nothing, "C" and the characters where they are
/// safe, else "H" and the digits.
std::string selector_text(OctetSpan octets);

}  // namespace kesta::console
