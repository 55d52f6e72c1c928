// Kernel memory for modules: `kmem_alloc`, `kmem_zalloc` and `kmem_free`.
//
// Each allocation is recorded in the name of the module whose code asked for it, so that unloading a module takes
// back what it did not give back itself.
#pragma once

#include <cstddef>
#include <cstring>

namespace kesta::streams {

struct ModuleRecord;

/// Whether an allocation may wait for memory. Modules never wait: they ask with KM_NOSLEEP and treat a null answer
/// as a shortage. The host cannot wait either; with KM_SLEEP a real failure throws std::bad_alloc.
enum class KmemFlag { KM_SLEEP, KM_NOSLEEP };
using enum KmemFlag;

/// `size` octets of memory with undefined contents, or null with KM_NOSLEEP when memory is short.
void* kmem_alloc(std::size_t size, KmemFlag flag);
/// The same, cleared to zeros.
void* kmem_zalloc(std::size_t size, KmemFlag flag);
/// Gives back memory from `kmem_alloc` or `kmem_zalloc`, with the size it was asked for; null is accepted.
void kmem_free(void* memory, std::size_t size) noexcept;

/// Octets obtained and not yet given back; tests use it to see that nothing leaked.
std::size_t kmem_in_use() noexcept;

/// Copies `count` octets; the areas may overlap.
inline void bcopy(const void* from, void* to, std::size_t count) {
    std::memmove(to, from, count);
}
/// Clears `count` octets.
inline void bzero(void* area, std::size_t count) {
    std::memset(area, 0, count);
}

/// Frees what a module still holds, as it is unloaded; the octets it had left.
std::size_t release_kernel_memory_of(const ModuleRecord* module) noexcept;

}  // namespace kesta::streams
