/*
 * Converts between octets and readable text, and makes repeatable test data.
 */
#include "support/octets.h"

#include <cctype>
#include <random>
#include <stdexcept>

#include "base/hex.h"

namespace kesta::test {

Octets hex(std::string_view text) {
    std::string digits{text};
    // Takes `unsigned char` because `isspace` is undefined for negative values.
    std::erase_if(digits, [](unsigned char c) { return std::isspace(c); });
    auto octets = from_hex(digits);
    if (!octets) throw std::invalid_argument("not hexadecimal: " + digits);
    return *octets;
}

std::string shown(OctetSpan octets) {
    return to_hex(octets, LetterCase::upper, " ");
}

Octets pattern(std::size_t size, unsigned seed) {
    std::minstd_rand random{seed};
    Octets octets(size);
    // The standard fixes this generator's sequence, so a seed gives the same octets everywhere.
    for (auto& octet : octets) octet = static_cast<std::uint8_t>(random() >> 8);
    return octets;
}

}  // namespace kesta::test
