#include "engine/kernel/engine_memory.h"

#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "engine/kernel/buffer.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/linked_list.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/segment_allocator.h"
#include "engine/kernel/shortage_retry.h"
#include "platform/streams/allocation_faults.h"

namespace kesta::kernel {
namespace {

using streams::MessageBlock;

using BlockList = LinkedList<MessageBlock, &MessageBlock::b_next, &MessageBlock::b_prev>;

/// Every message block that holds an engine control block, in allocation order.
BlockList engine_blocks;
std::size_t engine_block_total = 0;

constexpr std::size_t buffer_block_size = engine_block_header + sizeof(bcb);

/// Released engine blocks of the two sizes the engine makes, kept for its next `bcb` or interaction. Each
/// association makes and frees some thirty of them on a host, and each round trip ten, where a pair of `allocb` and
/// `freemsg` costs the kernel's spare lists about 280 instructions. A block taken from here still
/// asks the kernel's allocation faults once, as `allocb` would, so a shortage made on purpose meets the engine at the
/// same points. They are no engine block while kept: `engine_block_count` leaves them out and the unload frees them.
/// Their storage is poisoned for the address sanitizer meanwhile, so that a use after release is still caught.
class SpareEngineBlocks {
public:
    /// A kept block of `size` octets; null when none is kept. `allocation_failed` tells a refusal by the faults.
    MessageBlock* take(std::size_t size, bool& allocation_failed) {
        Kept* kept = kept_of(size);
        allocation_failed = false;
        if (kept == nullptr || kept->blocks.empty()) return nullptr;
        if (streams::allocation_fails(streams::Allocator::message_blocks)) {
            allocation_failed = true;
            return nullptr;
        }
        MessageBlock* block = kept->blocks.head;
        kept->blocks.unlink(*block);
        --kept->count;
        unpoison(*block);
        return block;
    }

    /// Keeps a block whose control block lay at `control_block`; false when it is not one of the engine's own form
    /// (a received message that an interaction was built in, say) or enough are kept, and it must be freed.
    bool keep(MessageBlock& block, const std::uint8_t* control_block) noexcept {
        const streams::DataBlock& data = *block.b_datap;
        Kept* kept = kept_of(data.size());
        if (kept == nullptr || kept->count >= most_kept || block.b_cont != nullptr || data.db_ref != 1 ||
            control_block != data.db_base + engine_block_header)
            return false;
        // As `allocb` gives it.
        block.b_rptr = block.b_wptr = data.db_base;
        block.set_type(streams::MessageType::M_DATA);
        kept->blocks.append(block);
        ++kept->count;
        poison(block);
        return true;
    }

    void free_all() noexcept {
        for (Kept* kept : {&buffers_, &interactions_}) {
            while (MessageBlock* block = kept->blocks.head) {
                kept->blocks.unlink(*block);
                unpoison(*block);
                streams::freemsg(block);
            }
            kept->count = 0;
        }
    }

private:
    /// At most so many of each size are kept; a burst of releases beyond them goes back to the kernel.
    static constexpr std::size_t most_kept = 256;

    struct Kept {
        BlockList blocks;
        std::size_t count = 0;
    };

    Kept* kept_of(std::size_t size) {
        if (size == buffer_block_size) return &buffers_;
        if (size == interaction_block_size) return &interactions_;
        return nullptr;
    }

    static void poison([[maybe_unused]] const MessageBlock& block) {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_POISON_MEMORY_REGION(block.b_datap->db_base, block.b_datap->size());
#endif
    }

    static void unpoison([[maybe_unused]] const MessageBlock& block) {
#if defined(__SANITIZE_ADDRESS__)
        ASAN_UNPOISON_MEMORY_REGION(block.b_datap->db_base, block.b_datap->size());
#endif
    }

    Kept buffers_;
    Kept interactions_;
};

SpareEngineBlocks spare_blocks;

/// A new engine block of `size` octets; the address of its control block, or null.
std::uint8_t* engine_block(std::size_t size) {
    bool allocation_failed = false;
    MessageBlock* block = spare_blocks.take(size, allocation_failed);
    if (allocation_failed) return nullptr;
    if (block == nullptr) {
        block = streams::allocb(size, streams::BPRI_HI).release();
        if (block == nullptr) return nullptr;
    }
    std::uint8_t* control_block = block->b_datap->db_base + engine_block_header;
    record_engine_block(*block, control_block);
    return control_block;
}

void release_engine_block(void* control_block) noexcept {
    std::uintptr_t address = 0;
    std::memcpy(&address, static_cast<std::uint8_t*>(control_block) - engine_block_header, sizeof address);
    auto* block = reinterpret_cast<MessageBlock*>(address);
    engine_blocks.unlink(*block);
    --engine_block_total;
    if (!spare_blocks.keep(*block, static_cast<const std::uint8_t*>(control_block))) streams::freemsg(block);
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
    spare_blocks.free_all();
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
    spare_blocks.free_all();
    GCBM.buffer_pool = nullptr;
    GCBM.buffer_count = 0;
    EDB = {};
    streams::freemsg(std::exchange(GCBM.frame_pool, nullptr));
    GCBM.frame_count = 0;
    release_dynamic_saps();
    OsiMtfree(0);
}

std::size_t engine_block_count() {
    return engine_block_total;
}

}  // namespace kesta::kernel
