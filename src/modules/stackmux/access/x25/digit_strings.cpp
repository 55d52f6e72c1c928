#include "modules/stackmux/access/x25/digit_strings.h"

#include <algorithm>

namespace kesta::x25 {
namespace {

constexpr std::uint8_t semi_octet = 0x0F;

}  // namespace

std::optional<PackedDigits> PackedDigits::of(std::span<const std::uint8_t> digits) {
    if (digits.size() > most_digits) return std::nullopt;
    PackedDigits packed;
    packed.bytes_[0] = static_cast<std::uint8_t>(digits.size() << 4);
    for (std::size_t index = 0; index < digits.size(); ++index) {
        const std::uint8_t digit = digits[index] & semi_octet;
        // Digit 0 shares octet 0 with the count; digit i lies in octet (i + 1) / 2, high when i is odd.
        const std::size_t octet = (index + 1) / 2;
        packed.bytes_[octet] |= index % 2 == 1 ? static_cast<std::uint8_t>(digit << 4) : digit;
    }
    return packed;
}

std::optional<PackedDigits> PackedDigits::read(OctetSpan octets) {
    if (octets.empty()) return std::nullopt;
    const std::size_t size = static_cast<std::size_t>((octets[0] >> 4) / 2) + 1;
    if (octets.size() < size) return std::nullopt;
    PackedDigits packed;
    std::copy_n(octets.begin(), size, packed.bytes_.begin());
    if (packed.count() % 2 == 0 && packed.count() > 0) packed.bytes_[size - 1] &= 0xF0;  // padding
    return packed;
}

std::uint8_t PackedDigits::digit(int index) const {
    const std::uint8_t octet = bytes_[static_cast<std::size_t>((index + 1) / 2)];
    return index % 2 == 1 ? static_cast<std::uint8_t>(octet >> 4) : octet & semi_octet;
}

std::array<std::uint8_t, PackedDigits::most_digits> PackedDigits::digits() const {
    std::array<std::uint8_t, most_digits> all{};
    for (int index = 0; index < count(); ++index) all[static_cast<std::size_t>(index)] = digit(index);
    return all;
}

bool npiaddbeg(const PackedDigits& prefix, const PackedDigits& address) {
    if (prefix.count() == 0) return address.count() == 0;
    if (prefix.count() > address.count()) return false;
    for (int index = 0; index < prefix.count(); ++index)
        if (prefix.digit(index) != address.digit(index)) return false;
    return true;
}

bool npiaddcat(const PackedDigits& prefix, PackedDigits& address) {
    const int total = prefix.count() + address.count();
    if (total > PackedDigits::most_digits) return false;
    std::array<std::uint8_t, PackedDigits::most_digits> joined{};
    const auto front = prefix.digits();
    const auto back = address.digits();
    std::copy_n(front.begin(), prefix.count(), joined.begin());
    std::copy_n(back.begin(), address.count(), joined.begin() + prefix.count());
    address = *PackedDigits::of(std::span{joined}.first(static_cast<std::size_t>(total)));
    return true;
}

void npiaddextr(PackedDigits& address, const PackedDigits& prefix) {
    const int removed = std::min(prefix.count(), address.count());
    const auto all = address.digits();
    address = *PackedDigits::of(
        std::span{all}.subspan(static_cast<std::size_t>(removed), static_cast<std::size_t>(address.count() - removed)));
}

}  // namespace kesta::x25
