// Sets of named bits.
#pragma once

#include <initializer_list>
#include <type_traits>

namespace kesta {

/// A set of the enumerators of `Enum`, whose values are bit masks: `Flags<Option> options{Option::a, Option::b}`.
template <class Enum>
class Flags {
public:
    using Bits = std::underlying_type_t<Enum>;

    constexpr Flags() = default;
    constexpr Flags(Enum flag) : bits_(static_cast<Bits>(flag)) {}
    constexpr Flags(std::initializer_list<Enum> flags) {
        for (Enum flag : flags) set(flag);
    }

    static constexpr Flags from_bits(Bits bits) { return static_cast<Enum>(bits); }
    constexpr Bits bits() const { return bits_; }

    constexpr bool empty() const { return bits_ == 0; }
    /// Whether every one of `flags` is set.
    constexpr bool has(Flags flags) const { return (bits_ & flags.bits_) == flags.bits_; }
    constexpr bool has_any(Flags flags) const { return (bits_ & flags.bits_) != 0; }

    constexpr void set(Flags flags, bool on = true) { *this = on ? *this | flags : without(flags); }
    constexpr void clear(Flags flags) { *this = without(flags); }
    constexpr Flags without(Flags flags) const { return from_bits(static_cast<Bits>(bits_ & ~flags.bits_)); }

    friend constexpr Flags operator|(Flags a, Flags b) { return from_bits(static_cast<Bits>(a.bits_ | b.bits_)); }
    friend constexpr Flags operator&(Flags a, Flags b) { return from_bits(static_cast<Bits>(a.bits_ & b.bits_)); }
    friend constexpr bool operator==(Flags, Flags) = default;

private:
    Bits bits_ = 0;
};

}  // namespace kesta
