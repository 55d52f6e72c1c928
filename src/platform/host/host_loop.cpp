#include "platform/host/host_loop.h"

#include <asio/executor_work_guard.hpp>

#include "platform/host/host_log.h"

namespace kesta::host {

namespace {

using Tick = std::chrono::duration<std::int64_t, std::ratio<1, streams::hz>>;

/// The longest sleep: the clock is looked at now and then even with nothing due.
constexpr auto longest_sleep = std::chrono::seconds(1);

}  // namespace

HostLoop::HostLoop(streams::Scheduler& scheduler) : scheduler_(scheduler), start_ticks_(scheduler.now()) {}

void HostLoop::follow_clock() {
    auto elapsed = std::chrono::duration_cast<Tick>(std::chrono::steady_clock::now() - start_).count();
    streams::Ticks behind = start_ticks_ + elapsed - scheduler_.now();
    if (behind > 0) scheduler_.advance_clock(behind);
}

void HostLoop::run_deferred_work() {
    // The scheduler runs until nothing is left, so one call does: another would only look at its lists again.
    scheduler_.run();
}

void HostLoop::run() {
    auto work = asio::make_work_guard(io_);
    // The lines of a turn go to the log together, before the loop waits again.
    HeldLogLines held_lines;
    while (!stopping_) {
        follow_clock();
        run_deferred_work();
        // The work is taken into a vector kept from turn to turn, so that neither allocates again; what a turn
        // that ended early left in it is dropped with it, never run twice.
        work_in_hand_.clear();
        work_in_hand_.swap(after_deferred_work_);
        for (auto& next : work_in_hand_) {
            next();
            run_deferred_work();
        }
        work_in_hand_.clear();
        if (stopping_) break;
        std::chrono::steady_clock::duration sleep = longest_sleep;
        if (auto due = scheduler_.next_timeout()) {
            auto ticks = std::max<streams::Ticks>(*due - scheduler_.now(), 0);
            sleep = std::min<std::chrono::steady_clock::duration>(sleep, Tick{ticks});
        }
        if (!scheduler_.idle()) sleep = std::chrono::steady_clock::duration::zero();
        write_held_lines();
        // Work asked for meanwhile runs in the next turn, once the events have been looked at without waiting.
        if (!after_deferred_work_.empty())
            io_.poll_one();
        else
            io_.run_one_for(sleep);
    }
    after_deferred_work_.clear();
}

}  // namespace kesta::host
