// Connection contexts, counter blocks and property pools.
//
// An entity tests for a context (`ositxcb`), which reserves its memory, and takes it at once (`osigxcb`), so that
// taking cannot fail; it finds it again by number (`osilxcb`) and gives it back (`osirxcb`). The kernel keeps the
// contexts in the entity's table and live list, and finishes the entity's requested stop once its last channel and
// context are gone (`tstfin`).
#pragma once

#include <cstdint>

#include "engine/kernel/entity.h"

namespace kesta::kernel {

/// The refusal of `ositxcb`.
inline constexpr int no_context = 4;

/// 0 when `GLP` can take a context (its memory is then reserved), else `no_context`.
int ositxcb();
/// Takes the reserved context: zero-filled, constructed, numbered and on `GLP`'s live list.
xcb* osigxcb();
/// Gives a context of `GLP` back: destroys it (its timers stop) and frees its memory.
void osirxcb(xcb* context);
/// The context of `GLP` with that number, or null.
xcb* osilxcb(int number);
/// Attaches a counter block to a new context when `GLP` keeps context counters; it counts as one more context.
void osigxxcb(xcb* context);
/// Frees the context's counter block.
void osirxxcb(xcb* context);

/// Finishes a requested stop of the entity once it has neither channels nor contexts.
void tstfin(lecb* entity);

/// A zero-filled counter block, or null when both counts are 0 or memory is short.
cntcb* getcntcb(int count16, int count32);
/// Frees a counter block.
void freecntcb(cntcb* counters);

/// A pool of records of one size, chained through their first pointer-sized word; an empty pool grows by
/// `growth` records in one allocation.
struct PropPool {
    void* first = nullptr;
    std::int16_t record_size = 0;
    std::int16_t growth = 0;
};
/// A record of the pool, or null when it cannot grow and `may_fail` (else the engine stops).
void* ngetprp(PropPool& pool, bool may_fail);
void* getprp(PropPool& pool);
/// Pushes a record back on the pool.
void putprp(PropPool& pool, void* record);

}  // namespace kesta::kernel
