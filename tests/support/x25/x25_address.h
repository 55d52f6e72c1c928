// X.25 address records as tests write them: digits as text.
#pragma once

#include <string_view>

#include "messages/npi_x25.h"

namespace kesta::test {

/// The record of a DTE address and an address extension, given as digit texts such as "1234", on `link`.
inline npi::X25Address x25_address(std::string_view dte, std::string_view extension = "", std::int32_t link = 0) {
    npi::X25Address address;
    address.link = static_cast<std::uint32_t>(link);
    const auto pack = [](std::string_view digits, std::uint8_t* into) {
        for (std::size_t index = 0; index < digits.size(); ++index) {
            const auto digit =
                static_cast<std::uint8_t>(digits[index] <= '9' ? digits[index] - '0' : digits[index] - 'A' + 10);
            into[index / 2] |= static_cast<std::uint8_t>(index % 2 == 0 ? digit << 4 : digit);
        }
    };
    address.dte_length = static_cast<std::uint8_t>(dte.size());
    pack(dte, address.dte);
    address.nsap_length = static_cast<std::uint8_t>(extension.size());
    pack(extension, address.nsap);
    return address;
}

}  // namespace kesta::test
