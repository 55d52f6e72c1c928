// The octet-string copy, fill and compare functions that every layer of the engine uses.
//
// Lengths are signed 32-bit counts, as the layers keep them; a count of 0 or less copies, fills or compares nothing.
// A length-prefixed string is a length octet followed by that many octets.
#pragma once

#include <cstdint>

namespace kesta::kernel {

/// Copies `count` octets to `destination` (destination first). Also the write access of `osigwkb`.
void Xcopyosi(void* destination, const void* source, std::int32_t count);

/// Copies `count` octets to `destination` (source first). Also the read access of `osigwkb`.
void Xosicopy(const void* source, void* destination, std::int32_t count);

/// Copies a length-prefixed string: its length octet and that many octets.
void Xosiscopy(const std::uint8_t* source, std::uint8_t* destination);

/// Sets `count` octets of `area` to the low 8 bits of `value`.
void Xosipad(int value, void* area, std::int32_t count);

/// Whether `count` octets are the same. Two null pointers are equal; a null pointer and another are not.
bool Xoslcmp(const void* a, const void* b, std::int32_t count);

/// Whether two length-prefixed strings are the same, length octet included. A null pointer stands for the empty
/// string.
bool Xosicmp(const std::uint8_t* a, const std::uint8_t* b);

}  // namespace kesta::kernel
