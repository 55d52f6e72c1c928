#include "platform/streams/kernel_memory.h"

#include <cstring>
#include <new>

#include "platform/streams/allocation_faults.h"
#include "platform/streams/scheduler.h"

namespace kesta::streams {
namespace {

/// What stands in front of each allocation: its links in the list of all allocations, its owner and its size.
struct alignas(std::max_align_t) Allocation {
    Allocation* previous;
    Allocation* next;
    const ModuleRecord* owner;
    std::size_t size;
};

Allocation* allocations = nullptr;
std::size_t octets_in_use = 0;

void forget(Allocation* allocation) noexcept {
    (allocation->previous ? allocation->previous->next : allocations) = allocation->next;
    if (allocation->next) allocation->next->previous = allocation->previous;
    octets_in_use -= allocation->size;
    allocation->~Allocation();
    ::operator delete(static_cast<void*>(allocation));
}

}  // namespace

void* kmem_alloc(std::size_t size, KmemFlag flag) {
    if (flag == KM_NOSLEEP && allocation_fails(Allocator::kernel_memory)) return nullptr;
    std::size_t total = sizeof(Allocation) + size;
    void* memory = flag == KM_NOSLEEP ? ::operator new(total, std::nothrow) : ::operator new(total);
    if (!memory) return nullptr;
    auto* allocation = new (memory) Allocation{nullptr, allocations, running_module(), size};
    if (allocations) allocations->previous = allocation;
    allocations = allocation;
    octets_in_use += size;
    return allocation + 1;
}

void* kmem_zalloc(std::size_t size, KmemFlag flag) {
    void* memory = kmem_alloc(size, flag);
    if (memory) std::memset(memory, 0, size);
    return memory;
}

void kmem_free(void* memory, std::size_t size) noexcept {
    if (!memory) return;
    auto* allocation = static_cast<Allocation*>(memory) - 1;
    // A size other than the one asked for would free the wrong amount: the sized delete lets the address
    // sanitizer see it.
    allocation->size = size;
    forget(allocation);
}

std::size_t kmem_in_use() noexcept {
    return octets_in_use;
}

std::size_t release_kernel_memory_of(const ModuleRecord* module) noexcept {
    std::size_t released = 0;
    for (Allocation* at = allocations; at;) {
        Allocation* next = at->next;
        if (at->owner == module) {
            released += at->size;
            forget(at);
        }
        at = next;
    }
    return released;
}

}  // namespace kesta::streams
