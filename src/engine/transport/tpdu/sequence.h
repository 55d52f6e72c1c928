// Sequence numbers of DTs and EDs (ISO 8073 clause 13.7.3): 7 bits in the normal format, 31 in the extended ones.
// They are stored masked; to compare two across a wrap, the one below the reference is unwrapped by adding the
// modulus, which for a stored number is the same as OR-ing it in.
#pragma once

#include <cstdint>

namespace kesta::transport {

struct SequenceSpace {
    std::uint64_t mask = 0x7F;
    std::uint64_t modulus = 0x80;

    static constexpr SequenceSpace normal() { return {0x7F, 0x80}; }
    static constexpr SequenceSpace extended() { return {0x7FFFFFFF, 0x80000000}; }
    static constexpr SequenceSpace of(bool extended_formats) { return extended_formats ? extended() : normal(); }

    constexpr std::uint64_t masked(std::uint64_t number) const { return number & mask; }
    constexpr std::uint64_t next(std::uint64_t number) const { return masked(number + 1); }
    /// `number` unwrapped against `reference`: at or above it, across one wrap.
    constexpr std::uint64_t unwrapped(std::uint64_t number, std::uint64_t reference) const {
        return number < reference ? number | modulus : number;
    }
    /// How far `number` lies ahead of `reference`, modulo the space.
    constexpr std::uint64_t ahead(std::uint64_t number, std::uint64_t reference) const {
        return masked(number - reference);
    }
    /// Whether `number` lies in the upper half ahead of `reference`, i.e. behind it.
    constexpr bool behind(std::uint64_t number, std::uint64_t reference) const {
        return (ahead(number, reference) & (modulus >> 1)) != 0;
    }
};

}  // namespace kesta::transport
