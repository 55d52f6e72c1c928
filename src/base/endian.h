// Big-endian integer fields, for records that cross a stream, the wire or a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kesta {

/// An integer or enumeration stored most significant octet first, with no alignment. It starts as zero.
template <class T>
class BigEndian {
    using Bits = std::make_unsigned_t<T>;

public:
    constexpr BigEndian() = default;
    constexpr BigEndian(T value) {
        auto bits = static_cast<Bits>(value);
#pragma GCC unroll 8
        for (std::size_t i = 0; i < sizeof(T); ++i)
            octets_[sizeof(T) - 1 - i] = static_cast<std::uint8_t>(bits >> 8 * i);
    }

    constexpr T value() const {
        Bits bits = 0;
#pragma GCC unroll 8
        for (std::size_t i = 0; i < sizeof(T); ++i) bits = static_cast<Bits>(bits << 8 | octets_[i]);
        return static_cast<T>(bits);
    }
    constexpr operator T() const { return value(); }

    constexpr BigEndian& operator|=(T bits) { return *this = static_cast<T>(value() | bits); }
    constexpr BigEndian& operator&=(T bits) { return *this = static_cast<T>(value() & bits); }
    constexpr BigEndian& operator+=(T amount) { return *this = static_cast<T>(value() + amount); }

private:
    std::uint8_t octets_[sizeof(T)]{};
};

using be16 = BigEndian<std::uint16_t>;
using be32 = BigEndian<std::uint32_t>;
using be64 = BigEndian<std::uint64_t>;
using sbe16 = BigEndian<std::int16_t>;
using sbe32 = BigEndian<std::int32_t>;

/// The number that an enumerator stands for.
template <class Enum>
constexpr auto to_underlying(Enum value) {
    return static_cast<std::underlying_type_t<Enum>>(value);
}

}  // namespace kesta
