#include "engine/kernel/shortage_retry.h"

#include "engine/kernel/buffer.h"
#include "engine/kernel/console.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/frame_pool.h"

#include <fmt/printf.h>

namespace kesta::kernel {
namespace {

Flags<RetryPending> pending;

}  // namespace

void NotifyShortage(PoolKind kind) {
    std::int32_t size = 0;
    switch (kind) {
    case PoolKind::buffer_block: size = static_cast<std::int32_t>(engine_block_header + sizeof(bcb)); break;
    case PoolKind::frame: size = GCBM.frame_size; break;
    case PoolKind::long_interaction: size = static_cast<std::int32_t>(interaction_block_size); break;
    case PoolKind::short_interaction: size = 72; break;
    default: internal_fault(fmt::sprintf("[NotifyShortage]: flag %d unknown", static_cast<int>(kind)));
    }
    KmxBufcallRq(size);
}

bool KmxBufcallRq(std::int32_t) {
    pending.set(RetryPending::bufcall);
    return true;
}

void KmxBufcallSFP() {
    KmxBufcallRq(GCBM.frame_size);
}

}  // namespace kesta::kernel
