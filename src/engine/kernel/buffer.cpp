#include "engine/kernel/buffer.h"

#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/shortage_retry.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {
namespace {

bool in_shortage(Shortage kind) {
    return GCBM.shortage.has(kind);
}

void push_spare(bcb& block) {
    block.magic = spare_buffer_magic;
    block.next = GCBM.buffer_pool;
    GCBM.buffer_pool = &block;
    ++GCBM.buffer_count;
}

/// Takes the pool's head; an empty pool, or a head that is not a spare `bcb`, stops the engine.
bcb* take_spare() {
    bcb* block = GCBM.buffer_pool;
    if (block == nullptr) osiexit(stop::magic_mismatch);
    GCBM.buffer_pool = block->next;
    --GCBM.buffer_count;
    block->magic |= spare_bit;
    if (block->magic != buffer_magic) osiexit(stop::magic_mismatch);
    return block;
}

bcb* new_block() {
    bcb* block = OB_alloc();
    if (block != nullptr) block->magic = buffer_magic;
    return block;
}

}  // namespace

bool refused_in_shortage() {
    return !GCBM.shortage.empty() && GLP != nullptr && GLP->reserve_access != 0;
}

void check_magic(const bcb& buffer) {
    if (buffer.magic != buffer_magic) osiexit(stop::magic_mismatch);
}

// The pool serves first while it holds more than its low threshold; below that it is the reserve, drawn on only when
// the kernel refuses a block. An empty reserve during a shortage leaves the engine nothing to go on with.
bcb* bfgetbcb() {
    if (refused_in_shortage()) return nullptr;
    if (GCBM.buffer_count > GCBM.buffer_low_threshold) return take_spare();
    if (!in_shortage(Shortage::buffer_blocks)) {
        if (bcb* block = new_block()) return block;
        GCBM.shortage.set(Shortage::buffer_blocks);
        NotifyShortage(PoolKind::buffer_block);
        if (refused_in_shortage()) return nullptr;
        return take_spare();
    }
    if (GCBM.buffer_pool != nullptr) return take_spare();
    if (bcb* block = new_block()) return block;
    osiexit(stop::magic_mismatch);
}

void give_back(bcb* block) noexcept {
    if (in_shortage(Shortage::buffer_blocks)) {
        push_spare(*block);
    } else {
        OB_release(block);
    }
}

bcb& fill_buffer(bcb& block, streams::MessageBlock* fragments, streams::MessageBlock* last, std::int32_t length) {
    block.next = nullptr;
    block.length = length;
    block.first_fragment = block.cursor_fragment = fragments;
    block.cursor = fragments != nullptr ? fragments->b_rptr : nullptr;
    block.last_fragment = last;
    block.pri1 = 0;
    block.pri2 = 0;  // never left over from the block's last buffer
    block.queue_link = nullptr;
    block.owner = GLP;
    EDB.append(block);
    return block;
}

void release_buffer(bcb& buffer) noexcept {
    ofrelchainfrag(streams::Message{std::exchange(buffer.first_fragment, nullptr)});
    EDB.unlink(buffer);
    give_back(&buffer);
}

void discard_chain(bcb* first) noexcept {
    while (first != nullptr && first->magic == buffer_magic) {
        bcb* next = first->next;
        release_buffer(*first);
        first = next;
    }
}

void append_fragments(bcb& buffer, streams::Message message) {
    if (!message) return;
    buffer.length += static_cast<std::int32_t>(streams::message_size(message.get()));
    streams::MessageBlock* last = &message->last();
    (buffer.last_fragment != nullptr ? buffer.last_fragment->b_cont : buffer.first_fragment) = message.release();
    if (buffer.cursor_fragment == nullptr) {
        buffer.cursor_fragment = buffer.first_fragment;
        buffer.cursor = buffer.first_fragment->b_rptr;
    }
    buffer.last_fragment = last;
}

/// Tops an interaction pool up to its ceiling, stopping at the first failure; false when it stayed short.
bool refill_interactions(InteractionPool& pool, std::uint8_t parameter_length, std::uint8_t flags) {
    while (pool.count < pool.ceiling) {
        void* block = OI_alloc(parameter_length);
        if (block == nullptr) return false;
        auto* interaction = ::new (block) intcb{};
        interaction->magic = interaction_magic;
        interaction->parameter_length() = parameter_length;
        interaction->flags = flags;
        interaction->next = pool.first;
        pool.first = interaction;
        ++pool.count;
    }
    return true;
}

/// Tops the `bcb` pool up to its refill target; false when it stayed short.
bool refill_buffer_blocks() {
    while (GCBM.buffer_count < GCBM.buffer_refill_target) {
        bcb* block = OB_alloc();
        if (block == nullptr) return false;
        push_spare(*block);
    }
    return true;
}

bool make_buffer_pool() {
    for (std::int32_t made = 0; made < GCBM.buffer_pool_size; ++made) {
        bcb* block = OB_alloc();
        if (block == nullptr) return false;
        push_spare(*block);
    }
    GCBM.configured_buffer_pool_size = GCBM.buffer_pool_size;
    return true;
}

bool RefillPools() {
    if (!refill_interactions(GCB.long_pool, parameter_area_size, interaction_flag::pooled_long)) {
        NotifyShortage(PoolKind::long_interaction);
    }
    if (!refill_interactions(GCB.short_pool, short_form_limit, interaction_flag::pooled_short)) {
        NotifyShortage(PoolKind::short_interaction);
    }
    if (in_shortage(Shortage::buffer_blocks)) {
        if (refill_buffer_blocks()) {
            GCBM.shortage.clear(Shortage::buffer_blocks);
        } else {
            NotifyShortage(PoolKind::buffer_block);
        }
    }
    of_RefillPools();
    if ((GCBM.shortage.bits() & ~ShortageFlags{Shortage::refilled}.bits()) != 0) return false;
    GCBM.shortage = Shortage::refilled;
    return true;
}

void BackToNormal() {
    if (GCBM.shortage != Shortage::refilled) return;
    GCBM.shortage = {};
    Susp2Act();
}

}  // namespace kesta::kernel
