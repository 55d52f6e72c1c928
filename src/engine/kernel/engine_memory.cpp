#include "engine/kernel/engine_memory.h"

#include <cstdint>
#include <cstring>

#include "engine/kernel/buffer.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/linked_list.h"
#include "engine/kernel/segment_allocator.h"
#include "engine/kernel/shortage_retry.h"

namespace kesta::kernel {
namespace {

using streams::MessageBlock;

/// Every message block that holds an engine control block, in allocation order.
LinkedList<MessageBlock, &MessageBlock::b_next, &MessageBlock::b_prev> engine_blocks;
std::size_t engine_block_total = 0;

constexpr std::size_t buffer_block_size = engine_block_header + sizeof(bcb);

/// A new engine block of `size` octets; the address of its control block, or null.
std::uint8_t* engine_block(std::size_t size) {
    streams::Message message = streams::allocb(size, streams::BPRI_HI);
    if (!message) return nullptr;
    std::uint8_t* control_block = message->b_datap->db_base + engine_block_header;
    record_engine_block(*message.release(), control_block);
    return control_block;
}

void release_engine_block(void* control_block) noexcept {
    std::uintptr_t address = 0;
    std::memcpy(&address, static_cast<std::uint8_t*>(control_block) - engine_block_header, sizeof address);
    auto* block = reinterpret_cast<MessageBlock*>(address);
    engine_blocks.unlink(*block);
    --engine_block_total;
    streams::freemsg(block);
}

}  // namespace

void record_engine_block(MessageBlock& block, std::uint8_t* control_block) {
    const auto address = reinterpret_cast<std::uintptr_t>(&block);
    std::memcpy(control_block - engine_block_header, &address, sizeof address);
    engine_blocks.append(block);
    ++engine_block_total;
}

bcb* OB_alloc() {
    static_assert(buffer_block_size == 104);
    std::uint8_t* memory = engine_block(buffer_block_size);
    return memory != nullptr ? new (memory) bcb{} : nullptr;
}

void OB_release(bcb* block) noexcept {
    release_engine_block(block);
}

intcb* OI_alloc(std::int32_t) {
    return reinterpret_cast<intcb*>(engine_block(interaction_block_size));
}

void OI_release(intcb* block) noexcept {
    release_engine_block(block);
}

void KmxInitMem() {
    engine_blocks = {};
    engine_block_total = 0;
    reset_segment_lists();
}

void OsiRelMem() {
    // No retry may call into a module that is gone.
    KmxCancelRetry();
    forget_lower_methods();
    while (engine_blocks.head != nullptr) {
        MessageBlock* block = engine_blocks.head;
        engine_blocks.unlink(*block);
        --engine_block_total;
        streams::freemsg(block);
    }
    GCBM.buffer_pool = nullptr;
    GCBM.buffer_count = 0;
    EDB = {};
    streams::freemsg(std::exchange(GCBM.frame_pool, nullptr));
    GCBM.frame_count = 0;
    OsiMtfree(0);
}

std::size_t engine_block_count() {
    return engine_block_total;
}

}  // namespace kesta::kernel
