#include "base/semi_octets.h"

namespace kesta {

std::optional<Octets> semi_octets(OctetSpan octets, std::size_t first, std::size_t count) {
    const std::size_t available = semi_octet_count(octets);
    if (first > available || count > available - first) return std::nullopt;
    Octets values;
    values.reserve(count);
    for (std::size_t index = first; index < first + count; ++index) values.push_back(semi_octet(octets, index));
    return values;
}

void append_semi_octets(Octets& to, std::span<const std::uint8_t> values, std::uint8_t filler) {
    for (std::size_t index = 0; index < values.size(); index += 2) {
        const std::uint8_t high = values[index] & low_semi_octet;
        const std::uint8_t low = (index + 1 < values.size() ? values[index + 1] : filler) & low_semi_octet;
        to.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
}

Octets packed_semi_octets(std::span<const std::uint8_t> values, std::uint8_t filler) {
    Octets packed;
    packed.reserve((values.size() + 1) / 2);
    append_semi_octets(packed, values, filler);
    return packed;
}

Octets counted_digits(std::span<const std::uint8_t> digits) {
    Octets values{static_cast<std::uint8_t>(digits.size())};
    values.insert(values.end(), digits.begin(), digits.end());
    return packed_semi_octets(values, 0);
}

std::optional<Octets> digits_of_counted(OctetSpan octets) {
    if (octets.empty()) return std::nullopt;
    return semi_octets(octets, 1, semi_octet(octets, 0));
}

}  // namespace kesta
