/*
 * Keeps timeouts, buffer callbacks, enabled queues and host callbacks until `Scheduler::run` works
 * through them in that order, pass after pass. The free functions forward to the one current
 * scheduler, which its constructor installs and its destructor removes. A timeout or buffer
 * callback is stored with the module running at its registration; it later runs in that module's
 * name and can be dropped with it.
 */
#include "platform/streams/scheduler.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "platform/streams/allocation_faults.h"

namespace kesta::streams {
namespace {

Scheduler* current_scheduler = nullptr;

}  // namespace

ModuleRecord* running_module() {
    // Null without a scheduler, whereas `Scheduler::current` throws, so this one may be asked at
    // any time.
    return current_scheduler ? current_scheduler->running_module() : nullptr;
}

Ticks lbolt() {
    return Scheduler::current().now();
}

int drv_getparm(DriverParameter parameter, Ticks* value) {
    switch (parameter) {
    case DriverParameter::LBOLT: *value = lbolt(); return 0;
    case DriverParameter::TIME: *value = std::time(nullptr); return 0;
    }
    // Reached only by a value outside the enumeration; `*value` is then left untouched.
    return -1;
}

TimeoutId timeout(Callback callback, Ticks delay) {
    return Scheduler::current().add_timeout(std::move(callback), delay);
}

Ticks untimeout(TimeoutId id) {
    return Scheduler::current().cancel_timeout(id);
}

BufcallId bufcall(std::size_t size, BufferPriority, Callback callback) {
    return Scheduler::current().add_bufcall(size, std::move(callback));
}

void unbufcall(BufcallId id) {
    Scheduler::current().cancel_bufcall(id);
}

Scheduler::Scheduler(Ticks start) : now_(start) {
    if (current_scheduler) throw std::logic_error("a second STREAMS scheduler in one process");
    current_scheduler = this;
}

Scheduler::~Scheduler() {
    current_scheduler = nullptr;
}

Scheduler& Scheduler::current() {
    if (!current_scheduler) throw std::logic_error("STREAMS used with no scheduler");
    return *current_scheduler;
}

void Scheduler::advance_clock(Ticks ticks) {
    // A zero or negative step is ignored, so the clock never runs backwards.
    if (ticks > 0) now_ += ticks;
}

bool Scheduler::run() {
    bool ran_any = false;
    for (;;) {
        bool ran = run_due_timeouts();
        // The call stands left of `||` so that it is made even when `ran` is already true; the
        // other way round, a due timeout would skip the later stages of the pass.
        ran = run_bufcalls() || ran;
        ran = run_service_procedures() || ran;
        ran = run_deferred() || ran;
        // Any stage may make work for an earlier one, so the loop ends only after a whole pass in
        // which all four found nothing.
        if (!ran) return ran_any;
        ran_any = true;
    }
}

bool Scheduler::idle() const {
    bool timeout_due = !timeouts_by_due_.empty() && timeouts_by_due_.begin()->first <= now_;
    bool bufcall_due = !bufcalls_.empty() && !allocations_failing(Allocator::message_blocks);
    return !timeout_due && !bufcall_due && !first_scheduled_ && deferred_.empty();
}

std::optional<Ticks> Scheduler::next_timeout() const {
    if (timeouts_by_due_.empty()) return std::nullopt;
    return timeouts_by_due_.begin()->first;
}

void Scheduler::defer(Callback callback) {
    deferred_.push_back(std::move(callback));
}

void Scheduler::schedule(Queue* queue) {
    // QENAB marks a queue that is on the list. Adding it twice would overwrite its single link and
    // cut off the queues behind it.
    if (queue->q_flag.has(QENAB)) return;
    queue->q_flag.set(QENAB);
    queue->links.next_scheduled = nullptr;
    if (last_scheduled_)
        last_scheduled_->links.next_scheduled = queue;
    else
        first_scheduled_ = queue;
    last_scheduled_ = queue;
}

void Scheduler::unschedule(Queue* queue) {
    if (!queue->q_flag.has(QENAB)) return;
    Queue* before = nullptr;
    for (Queue* at = first_scheduled_; at; before = at, at = at->links.next_scheduled) {
        if (at != queue) continue;
        (before ? before->links.next_scheduled : first_scheduled_) = at->links.next_scheduled;
        // When the tail goes, its predecessor becomes the tail, or null if the list is now empty.
        if (last_scheduled_ == at) last_scheduled_ = before;
        break;
    }
    queue->q_flag.clear(QENAB);
}

TimeoutId Scheduler::add_timeout(Callback callback, Ticks delay) {
    if (allocation_fails(Allocator::kernel_memory)) return 0;
    // Ids start at 1, since 0 reports failure, and the counter is shared with buffer callbacks.
    TimeoutId id = ++last_id_;
    // At least one tick ahead: at clock 1000 a delay of 0 falls due at 1001. A callback that keeps
    // re-arming itself therefore waits for the clock instead of holding `run_due_timeouts` in its
    // loop.
    Ticks due = now_ + std::max<Ticks>(delay, 1);
    timeouts_.emplace(id, Timeout{due, std::move(callback), running_});
    // Pairs sort by due time, then by id, so timeouts due at the same tick fire in order of
    // registration.
    timeouts_by_due_.emplace(due, id);
    return id;
}

Ticks Scheduler::cancel_timeout(TimeoutId id) {
    auto found = timeouts_.find(id);
    if (found == timeouts_.end()) return -1;
    // Due at 1050, a timeout cancelled at 1020 gives 30; one overdue but not yet run gives 0,
    // distinct from the -1 for an unknown id.
    Ticks left = std::max<Ticks>(found->second.due - now_, 0);
    // Both containers must lose the entry, this one first, because its key is read through
    // `found`.
    timeouts_by_due_.erase({found->second.due, id});
    timeouts_.erase(found);
    return left;
}

BufcallId Scheduler::add_bufcall(std::size_t size, Callback callback) {
    if (allocation_fails(Allocator::kernel_memory)) return 0;
    BufcallId id = ++last_id_;
    bufcalls_.emplace(id, Bufcall{size, std::move(callback), running_});
    return id;
}

void Scheduler::cancel_bufcall(BufcallId id) {
    bufcalls_.erase(id);
}

// Leaves the unloaded module no callback here that would call into its code.
void Scheduler::cancel_owned_by(const ModuleRecord* module) {
    std::erase_if(bufcalls_, [&](const auto& entry) { return entry.second.owner == module; });
    for (auto entry = timeouts_.begin(); entry != timeouts_.end();) {
        if (entry->second.owner == module) {
            timeouts_by_due_.erase({entry->second.due, entry->first});
            entry = timeouts_.erase(entry);
        } else {
            ++entry;
        }
    }
}

bool Scheduler::run_due_timeouts() {
    bool ran = false;
    while (!timeouts_by_due_.empty() && timeouts_by_due_.begin()->first <= now_) {
        TimeoutId id = timeouts_by_due_.begin()->second;
        timeouts_by_due_.erase(timeouts_by_due_.begin());
        // Taken out of both containers before the call, so the callback can register or cancel
        // timeouts freely; cancelling its own id returns -1. The extracted node keeps the callable
        // alive while it runs.
        auto entry = timeouts_.extract(id);
        run_in_module(entry.mapped().owner, entry.mapped().callback);
        ran = true;
    }
    return ran;
}

bool Scheduler::run_bufcalls() {
    bool ran = false;
    // Each callback may register or cancel others, so the next one is looked up afresh every time.
    while (!bufcalls_.empty() && !allocations_failing(Allocator::message_blocks)) {
        auto entry = bufcalls_.extract(bufcalls_.begin());
        run_in_module(entry.mapped().owner, entry.mapped().callback);
        ran = true;
    }
    return ran;
}

bool Scheduler::run_service_procedures() {
    bool ran = false;
    while (Queue* queue = first_scheduled_) {
        first_scheduled_ = queue->links.next_scheduled;
        if (!first_scheduled_) last_scheduled_ = nullptr;
        // Unlinked and cleared before the call, so a service procedure that schedules its own
        // queue again puts it at the tail.
        queue->q_flag.clear(QENAB);
        // A queue without QPROCSON or a service procedure just leaves the list and does not count
        // as work done.
        if (!queue->q_flag.has(QPROCSON) || !queue->q_qinfo->qi_srvp) continue;
        run_in_module(queue->links.module, [queue] { queue->q_qinfo->qi_srvp(queue); });
        ran = true;
    }
    return ran;
}

bool Scheduler::run_deferred() {
    if (deferred_.empty()) return false;
    // The batch runs from a list of its own; what it defers meanwhile waits for the next run. Each list keeps its
    // room for a later batch.
    auto batch = std::exchange(deferred_, std::move(spare_deferred_));
    for (auto& callback : batch) callback();
    batch.clear();
    spare_deferred_ = std::move(batch);
    return true;
}

}  // namespace kesta::streams
