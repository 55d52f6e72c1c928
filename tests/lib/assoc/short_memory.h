// Memory that runs short while a test asks: allocations of the program above a size fail as they would when none
// is left, so that a test can show what the library makes of it.
#pragma once

#include <cstddef>

namespace kesta::test {

/// While it lives, every allocation of more than `largest` octets fails.
class ShortMemory {
public:
    explicit ShortMemory(std::size_t largest);
    ~ShortMemory();
    ShortMemory(const ShortMemory&) = delete;
    ShortMemory& operator=(const ShortMemory&) = delete;

private:
    std::size_t saved_;
};

}  // namespace kesta::test
