// The host's one thread: the events of sockets and signals, the STREAMS layer's deferred work, and its clock.
#pragma once

#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/streams/scheduler.h"

namespace kesta::host {

/// Runs each event's handler, then whatever the STREAMS layer has to do, then the work that waits for that, then
/// sleeps until the next event or timeout. The layer's clock follows the real one, `hz` ticks a second.
class HostLoop {
public:
    explicit HostLoop(streams::Scheduler& scheduler);

    asio::io_context& io() { return io_; }
    void run();
    /// Runs `work` in this turn, once the STREAMS layer's deferred work is done and before the loop looks at its
    /// events again; the layer's work that it causes follows it, as after an event's handler. Work that this work
    /// asks for waits for the next turn, after a look at the events.
    void after_deferred_work(std::function<void()> work) { after_deferred_work_.push_back(std::move(work)); }
    /// Ends `run` after the handler or work that calls it.
    void stop() { stopping_ = true; }

private:
    void follow_clock();
    void run_deferred_work();

    /// The host has one thread, and nothing reaches the loop from another: the event library takes no locks.
    asio::io_context io_{ASIO_CONCURRENCY_HINT_UNSAFE};
    streams::Scheduler& scheduler_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    streams::Ticks start_ticks_;
    bool stopping_ = false;
    std::vector<std::function<void()>> after_deferred_work_;
    std::vector<std::function<void()>> work_in_hand_;  ///< The work of `after_deferred_work_` this turn runs.
};

}  // namespace kesta::host
