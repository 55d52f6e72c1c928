// Allocations that fail on purpose, so that tests can show what a shortage of memory does.
#pragma once

#include <cstddef>
#include <limits>

namespace kesta::streams {

/// The allocators that can be made to fail.
enum class Allocator {
    message_blocks,  ///< `allocb`, `dupb`, `copyb` and everything built on them.
    kernel_memory,   ///< `kmem_alloc` and `kmem_zalloc` without KM_SLEEP.
    sub_allocation,  ///< Memory a module's own allocator cuts from kernel memory it already holds.
};
inline constexpr std::size_t allocator_kinds = 3;

inline constexpr std::size_t without_end = std::numeric_limits<std::size_t>::max();

/// Lets `successes` more allocations of the kind succeed, then makes the next `failures` fail.
void fail_allocations(Allocator allocator, std::size_t failures = without_end, std::size_t successes = 0);
/// Lets every allocation of the kind succeed again.
void stop_failing_allocations(Allocator allocator);

/// The plan of one kind of allocator and the count of its allocations, read and changed only through the functions
/// here.
struct AllocationPlan {
    std::size_t successes = 0;
    std::size_t failures = 0;
    std::size_t asked = 0;
};
extern AllocationPlan allocation_plans[allocator_kinds];

/// The side of `allocation_fails` where failures are planned: counts them down.
bool planned_allocation_fails(AllocationPlan& plan);

/// Asked by an allocator before it allocates: whether this allocation is to fail. Every block and buffer asks, and
/// nearly always nothing is planned, so that answer costs no call.
inline bool allocation_fails(Allocator allocator) {
    AllocationPlan& plan = allocation_plans[static_cast<std::size_t>(allocator)];
    ++plan.asked;
    return plan.failures != 0 && planned_allocation_fails(plan);
}

/// Whether the next allocation of the kind would fail, without counting it; buffer callbacks wait while it would.
bool allocations_failing(Allocator allocator);

/// How many allocations of the kind have been asked for so far, failed ones included. The difference of two readings
/// is the number of points at which a piece of work can meet a shortage: failing the Nth of them alone is
/// `fail_allocations(allocator, 1, N - 1)`.
std::size_t allocations_asked(Allocator allocator);

}  // namespace kesta::streams
