// The few fields of the engine's shared records that buffers and memory read.
#pragma once

#include <cstdint>

namespace kesta::kernel {

/// Layer entity control block: the fields read here.
struct lecb {
    std::int16_t entity_number = 0;
    std::uint8_t reserve_access = 0;  ///< During a shortage, its buffer and frame requests are refused.
};

/// The entity being called.
inline lecb* GLP = nullptr;

struct bcb;
/// The current buffer.
inline bcb* GBP = nullptr;

}  // namespace kesta::kernel
