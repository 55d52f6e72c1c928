// One-bit pictures: rows top first, the most significant bit of each octet leftmost.
#pragma once

#include <cstdint>
#include <span>

namespace kesta::console::toolkit {

struct Picture {
    int width = 0;
    int height = 0;
    std::span<const std::uint8_t> bits;  // (width + 7) / 8 octets a row

    bool bit(int x, int y) const { return bits[y * ((width + 7) / 8) + x / 8] & (0x80 >> (x % 8)); }
};

}  // namespace kesta::console::toolkit
