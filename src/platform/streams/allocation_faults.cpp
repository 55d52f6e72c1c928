#include "platform/streams/allocation_faults.h"

#include <array>

namespace kesta::streams {
namespace {

struct FaultPlan {
    std::size_t successes = 0;
    std::size_t failures = 0;
};

std::array<FaultPlan, allocator_kinds> plans;
std::array<std::size_t, allocator_kinds> asked{};

FaultPlan& plan_of(Allocator allocator) {
    return plans[static_cast<std::size_t>(allocator)];
}

}  // namespace

void fail_allocations(Allocator allocator, std::size_t failures, std::size_t successes) {
    plan_of(allocator) = {successes, failures};
}

void stop_failing_allocations(Allocator allocator) {
    plan_of(allocator) = {};
}

bool allocation_fails(Allocator allocator) {
    ++asked[static_cast<std::size_t>(allocator)];
    auto& plan = plan_of(allocator);
    if (plan.failures == 0) return false;
    if (plan.successes > 0) {
        --plan.successes;
        return false;
    }
    if (plan.failures != without_end) --plan.failures;
    return true;
}

bool allocations_failing(Allocator allocator) {
    const auto& plan = plan_of(allocator);
    return plan.failures > 0 && plan.successes == 0;
}

std::size_t allocations_asked(Allocator allocator) {
    return asked[static_cast<std::size_t>(allocator)];
}

}  // namespace kesta::streams
