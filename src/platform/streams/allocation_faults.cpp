/*
 * Runs one countdown per kind of allocator: planned successes are used up first, then planned
 * failures, after which allocations succeed again.
 */
#include "platform/streams/allocation_faults.h"

namespace kesta::streams {

AllocationPlan allocation_plans[allocator_kinds];

namespace {

AllocationPlan& plan_of(Allocator allocator) {
    return allocation_plans[static_cast<std::size_t>(allocator)];
}

}  // namespace

void fail_allocations(Allocator allocator, std::size_t failures, std::size_t successes) {
    AllocationPlan& plan = plan_of(allocator);
    plan.successes = successes;
    plan.failures = failures;
}

void stop_failing_allocations(Allocator allocator) {
    AllocationPlan& plan = plan_of(allocator);
    plan.successes = 0;
    plan.failures = 0;
}

bool planned_allocation_fails(AllocationPlan& plan) {
    if (plan.successes > 0) {
        --plan.successes;
        return false;
    }
    // `allocation_fails` calls here only while `failures` is nonzero, so the decrement cannot
    // wrap. After `fail_allocations(allocator, 1, 2)` two allocations succeed, the third fails and
    // leaves 0, and the fourth succeeds.
    if (plan.failures != without_end) --plan.failures;
    return true;
}

bool allocations_failing(Allocator allocator) {
    const auto& plan = plan_of(allocator);
    return plan.failures > 0 && plan.successes == 0;
}

std::size_t allocations_asked(Allocator allocator) {
    return plan_of(allocator).asked;
}

}  // namespace kesta::streams
