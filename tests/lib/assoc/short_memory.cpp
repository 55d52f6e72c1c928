// The program's allocation functions, replaced so that a test may make them fail (and their releases, so that
// what they hand out goes back the way it came).
#include "short_memory.h"

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

namespace {

std::atomic<std::size_t> largest_allowed{std::numeric_limits<std::size_t>::max()};

void* allocate(std::size_t size) noexcept {
    if (size > largest_allowed.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(size > 0 ? size : 1);
}

void* allocate_or_throw(std::size_t size) {
    if (void* memory = allocate(size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

namespace kesta::test {

ShortMemory::ShortMemory(std::size_t largest) : saved_(largest_allowed.exchange(largest)) {}

ShortMemory::~ShortMemory() {
    largest_allowed.store(saved_);
}

}  // namespace kesta::test

void* operator new(std::size_t size) {
    return allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
