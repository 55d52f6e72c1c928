#include "engine/kernel/contexts.h"

#include <cstring>
#include <utility>

#include "engine/kernel/engine.h"
#include "engine/kernel/engine_memory.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/segment_allocator.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {
namespace {

constexpr int stop_completed_class = 3;
constexpr int stop_completed_code = 34;
constexpr int entity_number_tag = 0x8105;

/// The header of a counter block, then 8 octets for each 32-bit counter and 2 for each 16-bit one.
constexpr std::size_t counter_header = sizeof(cntcb);
static_assert(counter_header % alignof(std::uint32_t) == 0, "the 32-bit counters follow the header");
/// The octet of a context's entity word that names its entity.
constexpr std::uint16_t entity_number_bits = 0x00FF;
constexpr std::size_t counter_block_size(int count16, int count32) {
    return (counter_header + 8u * static_cast<unsigned>(count32) + 2u * static_cast<unsigned>(count16) + 3u) & ~3u;
}

std::uint16_t entity_word_of(const lecb& entity) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(entity.entity_number) | context_in_use);
}

bool belongs_to(const xcb& context, const lecb& entity) {
    return (context.entity_word & context_in_use) != 0 &&
           (context.entity_word & entity_number_bits) ==
               (static_cast<std::uint16_t>(entity.entity_number) & entity_number_bits);
}

}  // namespace

int ositxcb() {
    lecb& entity = *GLP;
    if (entity.free_contexts <= 0 || shortage_in_force()) return no_context;
    Slot& reserved = entity.context_table[0];
    if (reserved.pointer == nullptr) {
        reserved.pointer = OsiMalloc(static_cast<std::uint32_t>(entity.context_kind.size), MemoryClass::connections);
    }
    return reserved.pointer == nullptr ? no_context : 0;
}

xcb* osigxcb() {
    lecb& entity = *GLP;
    void* memory = std::exchange(entity.context_table[0].pointer, nullptr);
    if (memory == nullptr) osiexit(stop::no_control_block);

    Slot& slot = *entity.free_context_slots;
    entity.free_context_slots = static_cast<Slot*>(slot.pointer);
    const auto number = static_cast<std::int16_t>(slot.value & ~fresh_slot);
    --entity.free_contexts;

    std::memset(memory, 0, static_cast<std::size_t>(entity.context_kind.size));
    entity.context_kind.construct(memory);
    auto* context = static_cast<xcb*>(memory);
    slot = {0, context};
    context->number = number;
    context->entity_word = entity_word_of(entity);
    context->next = nullptr;
    context->previous = entity.last_context;
    (entity.last_context ? entity.last_context->next : entity.first_context) = context;
    entity.last_context = context;
    return context;
}

void osirxcb(xcb* context) {
    lecb& entity = *GLP;
    if (entity.first_context == nullptr || !belongs_to(*context, entity) || context->number < 1 ||
        context->number > entity.configured_contexts) {
        osiexit(stop::release_error);
    }
    (context->previous ? context->previous->next : entity.first_context) = context->next;
    (context->next ? context->next->previous : entity.last_context) = context->previous;

    Slot& slot = entity.context_table[context->number];
    if (slot.pointer != context || slot.free()) osiexit(stop::release_error);
    osirxxcb(context);
    ++entity.free_contexts;
    slot = {context->number, entity.free_context_slots};
    entity.free_context_slots = &slot;
    entity.context_kind.destroy(context);
    OsiMfree(context);
    tstfin(&entity);
}

xcb* osilxcb(int number) {
    const lecb& entity = *GLP;
    if (number < 1 || number > entity.configured_contexts) return nullptr;
    const Slot& slot = entity.context_table[number];
    if (slot.free()) return nullptr;
    auto* context = static_cast<xcb*>(slot.pointer);
    if (context->number != number || (context->entity_word & context_in_use) == 0) osiexit(stop::release_error);
    return context;
}

void osigxxcb(xcb* context) {
    lecb& entity = *GLP;
    if (entity.contexts_keep_counters == 0) return;
    context->counters = getcntcb(entity.context_counters[0], entity.context_counters[1]);
    if (context->counters != nullptr) --entity.free_contexts;
}

void osirxxcb(xcb* context) {
    if (context->counters == nullptr) return;
    ++GLP->free_contexts;
    freecntcb(std::exchange(context->counters, nullptr));
}

void tstfin(lecb* entity) {
    if (entity->first_channel != nullptr || entity->first_context != nullptr ||
        entity->state() != entity_state::stop_requested) {
        return;
    }
    entity->configuration->state = entity_state::closed;
    osibhdr(kernel_reporter, kernel_reporter, stop_completed_class, stop_completed_code);
    osibint(entity_number_tag, entity->entity_number);
    if (!command_executing()) osibflush(0);
}

cntcb* getcntcb(int count16, int count32) {
    if (count16 == 0 && count32 == 0) return nullptr;
    const std::size_t size = counter_block_size(count16, count32);
    void* memory = OsiMcalloc(static_cast<std::uint32_t>(size), MemoryClass::connections);
    if (memory == nullptr) return nullptr;
    auto* counters = ::new (memory) cntcb{};
    auto* octets = static_cast<std::uint8_t*>(memory);
    counters->count16 = static_cast<std::uint8_t>(count16);
    counters->count32 = static_cast<std::uint8_t>(count32);
    counters->counters32 = reinterpret_cast<std::uint32_t*>(octets + counter_header);
    counters->counters16 = reinterpret_cast<std::uint16_t*>(octets + counter_header + 8u * count32);
    return counters;
}

void freecntcb(cntcb* counters) {
    if (counters != nullptr) OsiMfree(counters);
}

void* ngetprp(PropPool& pool, bool may_fail) {
    if (pool.first == nullptr) {
        const auto size = static_cast<std::size_t>(pool.record_size);
        auto* records = static_cast<std::uint8_t*>(
            OsiMalloc(static_cast<std::uint32_t>(size * static_cast<std::size_t>(pool.growth)), MemoryClass::tables));
        if (records == nullptr) {
            if (may_fail) return nullptr;
            osiexit(stop::no_element_memory);
        }
        for (int i = pool.growth; i-- > 0;) putprp(pool, records + size * static_cast<std::size_t>(i));
    }
    void* record = pool.first;
    std::memcpy(&pool.first, record, sizeof(void*));
    return record;
}

void* getprp(PropPool& pool) {
    return ngetprp(pool, false);
}

void putprp(PropPool& pool, void* record) {
    std::memcpy(record, &pool.first, sizeof(void*));
    pool.first = record;
}

}  // namespace kesta::kernel
