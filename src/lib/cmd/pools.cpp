#include "lib/cmd/pools.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace kesta::cmd {
namespace {

struct ReleaseEntry {
    ReleaseRoutine routine = nullptr;
    std::intptr_t value = 0;
};

/// `tblrtv`, by kind; entry 0 is never used.
ReleaseEntry tblrtv[memory_kind::last + 1];

}  // namespace

void* getprp(PropertyPool& pool) {
    if (!pool.free) {
        // One piece for the whole growth, linked in address order; it belongs to the pool for good.
        auto* piece = static_cast<std::byte*>(std::malloc(std::size_t{pool.size} * pool.growth));
        if (!piece) return nullptr;
        for (std::size_t i = pool.growth; i-- > 0;) relprp(pool, piece + i * pool.size);
    }
    void* element = pool.free;
    pool.free = *static_cast<void**>(element);
    return element;
}

void relprp(PropertyPool& pool, void* element) {
    *static_cast<void**>(element) = pool.free;
    pool.free = element;
}

int memrtv(int kind, ReleaseRoutine routine, std::intptr_t value) {
    if (kind < 1 || kind > memory_kind::last) {
        std::fputs("Usrmbx Package fatal error: bad memory id for memrtv\n", stdout);
        std::exit(2);
    }
    tblrtv[kind] = {routine, value};
    return 0;
}

void osired(int kind, void* memory) {
    if (!memory || kind < 1 || kind > memory_kind::last || !tblrtv[kind].routine) return;
    tblrtv[kind].routine(memory, tblrtv[kind].value);
}

}  // namespace kesta::cmd
