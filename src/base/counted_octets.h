// The fixed field that holds a selector, an address or another short string behind its length octet.
#pragma once

#include "base/octets.h"

namespace kesta {

/// A length octet and room for `Capacity` octets. It may be part of a wire record, and then a stranger may have
/// written its length: `valid` tells, and `view` stays inside the field either way.
template <std::size_t Capacity>
struct CountedOctets {
    static_assert(Capacity <= UINT8_MAX);
    static constexpr std::size_t capacity = Capacity;

    std::uint8_t length = 0;
    std::uint8_t octets[Capacity]{};

    constexpr bool valid() const { return length <= Capacity; }
    constexpr bool empty() const { return length == 0; }
    constexpr std::size_t size() const { return std::min<std::size_t>(length, Capacity); }
    constexpr OctetSpan view() const { return {octets, size()}; }

    /// The length octet and the string together.
    OctetSpan with_length() const { return octets_of(*this).first(1 + size()); }

    /// Stores `value` and clears the rest of the field; false, with nothing changed, if it is too long.
    constexpr bool assign(OctetSpan value) {
        if (value.size() > Capacity) return false;
        CountedOctets fresh{static_cast<std::uint8_t>(value.size())};
        std::copy(value.begin(), value.end(), fresh.octets);
        *this = fresh;
        return true;
    }

    constexpr void clear() { *this = {}; }

    friend bool operator==(const CountedOctets& a, const CountedOctets& b) { return same_octets(a.view(), b.view()); }
};

}  // namespace kesta
