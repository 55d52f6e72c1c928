/*
 * Takes the engine from loaded to running and back. The start makes two passes over the entity
 * list: the first builds slot tables and counters and finds the largest header, the second calls
 * the start hooks of active entities. Between the two it allocates the PDU work area, whose
 * pointer `LPDUP` tells a started engine from a stopped one. A failed table or interaction
 * allocation ends in `osiexit`, not in a return code. `release_engine_tables` resets what the
 * start made, so that `osiinit` can run again.
 */
#include "engine/kernel/engine_start.h"

#include <algorithm>
#include <new>
#include <utility>

#include "engine/kernel/contexts.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/segment_allocator.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {
namespace {

constexpr int already_started_code = 35;
constexpr int started_class = 5;
constexpr int started_code = 42;
constexpr int unknown_entity_code = 15;
constexpr int release_text_tag = 0x8206;
constexpr int entity_number_tag = 0x8100;

void report_already_started() {
    osibhdr(kernel_reporter, kernel_reporter, 0, already_started_code);
    osibflush(0);
}

// Spec hooks are not told which entity they run for and read these globals, so this must precede
// each hook call.
void make_current(lecb& entity) {
    GLP = &entity;
    GDCP = entity.configuration;
}

/// A table of `count` slots after slot 0, every one free and chained in order.
Slot* make_slot_table(std::int16_t count) {
    void* memory = OsiMalloc(static_cast<std::uint32_t>(sizeof(Slot) * (count + 1u)), MemoryClass::connections);
    if (memory == nullptr) osiexit(stop::no_start_memory);
    Slot* table = ::new (memory) Slot[static_cast<std::size_t>(count) + 1];
    for (int slot = 1; slot <= count; ++slot) {
        // With a count of 3, slots 1, 2 and 3 get 0x8001, 0x8002 and 0x8003 and link 1 to 2 to 3
        // to null; slot 0 stays zero and outside the chain.
        table[slot] = {static_cast<std::int16_t>(slot | fresh_slot), slot < count ? &table[slot + 1] : nullptr};
    }
    return table;
}

// Both forms occupy a block of `interaction_block_size`; the flags tell them apart.
intcb* make_pooled_interaction(bool short_form) {
    void* block = OI_alloc(short_form ? 1 : static_cast<std::int32_t>(parameter_area_size));
    if (block == nullptr) osiexit(stop::no_start_memory);
    auto* interaction = ::new (block) intcb{};
    interaction->magic = pooled_interaction_magic;
    interaction->flags = short_form ? interaction_flag::pooled_short : interaction_flag::pooled_long;
    interaction->code_word() = 0xFFFF;
    return interaction;
}

void fill_pool(InteractionPool& pool, std::int16_t size, bool short_form) {
    pool.ceiling = size;
    for (int made = 0; made < size; ++made) {
        intcb* interaction = make_pooled_interaction(short_form);
        interaction->next = pool.first;
        pool.first = interaction;
        // Updated per block, so a stop halfway leaves the count equal to the blocks chained.
        pool.count = static_cast<std::int16_t>(made + 1);
    }
}

void empty_pool(InteractionPool& pool) {
    while (intcb* interaction = pool.first) {
        // The link lies inside the block, so it is read before the block is destroyed and
        // released.
        pool.first = static_cast<intcb*>(interaction->next);
        interaction->~intcb();
        OI_release(interaction);
    }
    pool.count = 0;
}

}  // namespace

void osiboot() {
    if (engine_started()) return report_already_started();
    for (lecb* entity = GCB.first_entity; entity != nullptr; entity = entity->next) {
        if (entity->spec == nullptr) continue;
        make_current(*entity);
        entity->spec(spec_code::boot, nullptr);
    }
}

int plpbcb() {
    return make_buffer_pool() ? 0 : -1;
}

void plpint() {
    // Until the start, `count` holds the wanted size rather than a number of blocks; it is saved
    // and zeroed before filling, and sizes both pools.
    const std::int16_t size = GCB.long_pool.count;
    GCB.long_pool.count = 0;
    fill_pool(GCB.long_pool, size, false);
    fill_pool(GCB.short_pool, size, true);
}

void osiinit() {
    if (engine_started() || GCB.buffer_pools == nullptr) return report_already_started();
    // `ofinit` returns 0 even when frames are short, because a callback fills the rest later; only
    // `plpbcb` can cause this stop.
    if (GCB.engine_buffers != 0 && (plpbcb() != 0 || ofinit() != 0)) osiexit(stop::magic_mismatch);
    plpint();
    GTIME = 0;
    for (lecb* entity = GCB.first_entity; entity != nullptr; entity = entity->next) {
        if (entity->free_channels != 0) {
            entity->channel_table = make_slot_table(entity->free_channels);
            entity->free_channel_slots = &entity->channel_table[1];
        }
        // Starting from 512, headers of 128 and 700 give 700; a boundary's -1 never raises it.
        pdusize = std::max<std::int32_t>(pdusize, entity->maximum_header);
        if (entity->free_contexts != 0) {
            entity->context_table = make_slot_table(entity->free_contexts);
            entity->free_context_slots = &entity->context_table[1];
        }
        entity->counters = getcntcb(entity->entity_counters[0], entity->entity_counters[1]);
    }
    osichksap();
    // Must come before the start hooks: `inlspec` opens the lower access methods only if the
    // engine already counts as started.
    LPDUP = static_cast<std::uint8_t*>(OsiMcalloc(static_cast<std::uint32_t>(pdusize), MemoryClass::tables));
    if (LPDUP == nullptr) osiexit(stop::no_start_memory);

    for (lecb* entity = GCB.first_entity; entity != nullptr; entity = entity->next) {
        if (entity->spec == nullptr) continue;
        make_current(*entity);
        if (entity->state() != entity_state::active) continue;
        entity->configuration->state = entity_state::closed;
        entity->spec(spec_code::start, nullptr);
        // Overwrites whatever state the hook set.
        entity->configuration->state = entity_state::active;
    }
    GCB.upper_boundary->maximum_header = boundary_header;
    GCB.first_entity->maximum_header = boundary_header;

    osibhdr(kernel_reporter, kernel_reporter, started_class, started_code);
    osibcstr(release_text_tag, release_text);
    osibflush(0);
}

int osiverent(int number) {
    // `GLP` itself is the loop variable, hence null after a failed search. `GDCP` is left
    // unchanged, unlike in `make_current`.
    for (GLP = GCB.first_entity; GLP != nullptr; GLP = GLP->next) {
        if (GLP->entity_number == number) return 1;
    }
    osibhdr(kernel_reporter, kernel_reporter, 0, unknown_entity_code);
    osibint(entity_number_tag, number);
    osibflush(0);
    return 0;
}

void release_engine_tables() {
    for (lecb* entity = GCB.first_entity; entity != nullptr; entity = entity->next) {
        for (Slot* table : {entity->channel_table, entity->context_table}) {
            if (table == nullptr) continue;
            // Slot 0 may still own a block reserved by a test but never used; pointers in other
            // slots are not freed here.
            if (table[0].pointer != nullptr) OsiMfree(table[0].pointer);
            OsiMfree(table);
        }
        freecntcb(entity->counters);
        entity->channel_table = entity->context_table = entity->free_channel_slots = entity->free_context_slots =
            nullptr;
        entity->counters = nullptr;
    }
    // `ceiling` keeps the size the pool was filled to, and becomes the wanted size of the next
    // start; it is 0 if none was filled, and then the default applies.
    const std::int16_t pool_size = GCB.long_pool.ceiling;
    empty_pool(GCB.long_pool);
    empty_pool(GCB.short_pool);
    GCB.long_pool = {nullptr, pool_size != 0 ? pool_size : default_interaction_pool_size, 0};
    GCB.short_pool = {};
    GCB.active = {};
    GCB.suspended = {};
    if (LPDUP != nullptr) OsiMfree(std::exchange(LPDUP, nullptr));
    pdusize = smallest_pdu_area;
}

}  // namespace kesta::kernel
