#include "engine/kernel/octet_strings.h"

#include <cstring>

namespace kesta::kernel {

void Xcopyosi(void* destination, const void* source, std::int32_t count) {
    if (count > 0) std::memmove(destination, source, static_cast<std::size_t>(count));
}

void Xosicopy(const void* source, void* destination, std::int32_t count) {
    Xcopyosi(destination, source, count);
}

void Xosiscopy(const std::uint8_t* source, std::uint8_t* destination) {
    Xcopyosi(destination, source, 1 + *source);
}

void Xosipad(int value, void* area, std::int32_t count) {
    if (count > 0) std::memset(area, static_cast<std::uint8_t>(value), static_cast<std::size_t>(count));
}

bool Xoslcmp(const void* a, const void* b, std::int32_t count) {
    if (a == nullptr || b == nullptr) return a == b;
    return count <= 0 || std::memcmp(a, b, static_cast<std::size_t>(count)) == 0;
}

bool Xosicmp(const std::uint8_t* a, const std::uint8_t* b) {
    constexpr std::uint8_t empty = 0;
    if (a == nullptr) a = &empty;
    if (b == nullptr) b = &empty;
    return *a == *b && Xoslcmp(a + 1, b + 1, *a);
}

}  // namespace kesta::kernel
