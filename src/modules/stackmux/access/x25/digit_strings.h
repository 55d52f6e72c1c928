// The engine's form of an X.121 address (ITU-T X.121), a packed digit string: octet 0 holds the number of digits
// (0 to 15) in its high semi-octet and the first digit in its low one, then two digits an octet, high semi-octet
// first. It is not length-prefixed: it takes count / 2 + 1 octets, and with an even count the last low semi-octet
// is padding.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "base/octets.h"
#include "base/semi_octets.h"

namespace kesta::x25 {

class PackedDigits {
public:
    static constexpr int most_digits = 15;

    PackedDigits() = default;
    /// The digits (each below 16) as a packed string; empty when there are more than 15.
    static std::optional<PackedDigits> of(std::span<const std::uint8_t> digits);
    /// Reads a packed string from the front of `octets`; empty when they are fewer than its count needs.
    static std::optional<PackedDigits> read(OctetSpan octets);

    int count() const { return semi_octet(bytes_, 0); }
    /// The octets the string takes.
    OctetSpan view() const { return OctetSpan{bytes_}.first(static_cast<std::size_t>(count() / 2) + 1); }
    std::uint8_t digit(int index) const;
    /// The digits one by one.
    std::array<std::uint8_t, most_digits> digits() const;

    friend bool operator==(const PackedDigits& a, const PackedDigits& b) { return same_octets(a.view(), b.view()); }

private:
    std::array<std::uint8_t, 8> bytes_{};
};

/// `npiaddbeg`: whether `address` begins with the digits of `prefix`. An empty prefix begins only an empty address.
bool npiaddbeg(const PackedDigits& prefix, const PackedDigits& address);
/// `npiaddcat`: puts the prefix's digits in front of the address's; false, with the address unchanged, when the
/// two have more than 15 digits together.
bool npiaddcat(const PackedDigits& prefix, PackedDigits& address);
/// `npiaddextr`: takes as many digits off the front of the address as the prefix has.
void npiaddextr(PackedDigits& address, const PackedDigits& prefix);

}  // namespace kesta::x25
