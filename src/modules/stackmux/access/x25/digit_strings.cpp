/*
 * Builds, reads and edits packed digit strings of at most 15 digits. Reading and building both end
 * in the same fixed 8-octet store, and the prefix operations unpack to one digit per octet, work
 * on those, and pack again, since a change in the count shifts digits between semi-octets.
 */
#include "modules/stackmux/access/x25/digit_strings.h"

#include <algorithm>

#include "base/semi_octets.h"

namespace kesta::x25 {

// Digits 1, 2, 3 become 0x31 0x23. The limit of 15 is what fits the count's semi-octet, and 15
// digits fill the 8 octets exactly.
std::optional<PackedDigits> PackedDigits::of(std::span<const std::uint8_t> digits) {
    if (digits.size() > most_digits) return std::nullopt;
    PackedDigits packed;
    const Octets octets = counted_digits(digits);
    std::ranges::copy(octets, packed.bytes_.begin());
    return packed;
}

std::optional<PackedDigits> PackedDigits::read(OctetSpan octets) {
    if (octets.empty()) return std::nullopt;
    const std::size_t size = counted_digits_size(semi_octet(octets, 0));
    if (octets.size() < size) return std::nullopt;
    PackedDigits packed;
    std::copy_n(octets.begin(), size, packed.bytes_.begin());
    // Equality compares whole octets, so stray padding would make equal addresses differ: 0x21
    // 0x2F is stored as 0x21 0x20.
    if (packed.count() % 2 == 0 && packed.count() > 0) packed.bytes_[size - 1] &= high_semi_octet;  // padding
    return packed;
}

std::uint8_t PackedDigits::digit(int index) const {
    // Digit 0 shares octet 0 with the count.
    return semi_octet(bytes_, static_cast<std::size_t>(index) + 1);
}

// Entries from `count()` on are 0 and look like real digits, so a caller must take the count
// along.
std::array<std::uint8_t, PackedDigits::most_digits> PackedDigits::digits() const {
    std::array<std::uint8_t, most_digits> all{};
    for (int index = 0; index < count(); ++index) all[static_cast<std::size_t>(index)] = digit(index);
    return all;
}

bool npiaddbeg(const PackedDigits& prefix, const PackedDigits& address) {
    if (prefix.count() == 0) return address.count() == 0;
    if (prefix.count() > address.count()) return false;
    // Digits are compared one by one because octet 0 also holds the count, which differs whenever
    // the prefix is shorter.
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
    // The check on `total` above makes this dereference valid, as `of` fails only beyond 15
    // digits.
    address = *PackedDigits::of(std::span{joined}.first(static_cast<std::size_t>(total)));
    return true;
}

void npiaddextr(PackedDigits& address, const PackedDigits& prefix) {
    // The digits are not compared, only counted off; a prefix longer than the address leaves it
    // empty.
    const int removed = std::min(prefix.count(), address.count());
    const auto all = address.digits();
    address = *PackedDigits::of(
        std::span{all}.subspan(static_cast<std::size_t>(removed), static_cast<std::size_t>(address.count() - removed)));
}

}  // namespace kesta::x25
