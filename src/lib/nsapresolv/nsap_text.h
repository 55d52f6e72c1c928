// The NSAP texts of the hosts files and the binary transport address they make with a selector text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/octets.h"

namespace kesta::nsap {

/// The longest selector and NSAP: one length octet each.
inline constexpr std::size_t most_octets = 255;

/// `str2nsap`: the hexadecimal digits of an NSAP text. Outside single quotes 0-9 and a-f stand as they are and
/// '.' is ignored; inside them each character stands for the two digits of its code. Nothing for any other
/// character outside quotes.
std::optional<std::string> nsap_digits(std::string_view text);

/// `tsap2net`: [TSEL length][TSEL characters][NSAP length][NSAP octets]; nothing for an odd number of digits
/// or a part of more than 255 octets.
std::optional<Octets> transport_address(std::string_view digits, std::string_view tsel);

/// Whether a text is only lower-case hexadecimal digits.
bool lower_hex(std::string_view text);

}  // namespace kesta::nsap
