#include "platform/streams/kernel_memory.h"

#include <cstring>
#include <new>

#include "platform/streams/allocation_faults.h"

namespace kesta::streams {
namespace {

std::size_t octets_in_use = 0;

}  // namespace

void* kmem_alloc(std::size_t size, KmemFlag flag) {
    if (flag == KM_NOSLEEP && allocation_fails(Allocator::kernel_memory)) return nullptr;
    void* memory = flag == KM_NOSLEEP ? ::operator new(size, std::nothrow) : ::operator new(size);
    if (memory) octets_in_use += size;
    return memory;
}

void* kmem_zalloc(std::size_t size, KmemFlag flag) {
    void* memory = kmem_alloc(size, flag);
    if (memory) std::memset(memory, 0, size);
    return memory;
}

void kmem_free(void* memory, std::size_t size) noexcept {
    if (!memory) return;
    octets_in_use -= size;
    // The sized form lets the address sanitizer check that the size is the one allocated.
    ::operator delete(memory, size);
}

std::size_t kmem_in_use() noexcept {
    return octets_in_use;
}

}  // namespace kesta::streams
