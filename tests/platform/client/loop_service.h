// A host for the library's tests, in a thread of its own, whose nodes are loops: a message put on a stream comes
// back at its own head, with flow control, errors and hangups that a test sets. This header shows only what a
// test needs, so that it can include <kesta/streams.h> beside it.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/octets.h"
#include "support/paths.h"

namespace kesta::test {

/// One message at a loop's head.
struct LoopMessage {
    std::optional<Octets> control;
    std::optional<Octets> data;
    bool high_priority = false;
};

/// What a test can see and change of one open loop stream; touched only from the host's thread.
struct LoopState {
    std::deque<LoopMessage> head;
    std::size_t queued = 0;         ///< Octets of ordinary messages at the head: flow control counts them.
    std::size_t limit = 1 << 20;    ///< Above this, ordinary puts meet flow control.
    int error = 0;                  ///< As after an M_ERROR.
    std::size_t largest = 1 << 20;  ///< A put of more octets is refused with ERANGE, as a module's packet size is.
    bool hung_up = false;
    bool closed = false;
    std::vector<std::string> modules;
    std::vector<LoopState*> linked;
    std::function<void()> observer;
    std::size_t reads_asked = 0;        ///< Getmsgs the host has tried on the stream.
    std::size_t ioctls_unanswered = 0;  ///< I_STR ioctls of command 4, which the loop never answers.
    /// The most messages put before the loop went on to its next piece of deferred work, as a STREAMS layer's
    /// service procedures would run: a call's messages all reach the stream first.
    std::size_t most_puts_in_a_turn = 0;
    std::size_t puts_this_turn = 0;
    /// What a close was given of output that the program wrote and the stream could not take yet, not yet at the
    /// head. The close goes on while any is left, putting it as the head has room, until its drain wait ends.
    std::deque<LoopMessage> unwritten;
    std::function<void()> drain;  ///< The close's look at `unwritten`, while it waits.
    bool drain_wait_over = false;
    /// Runs in the host's thread once the close's answer has gone, before the host lets go of the stream's socket.
    std::function<void()> behind_close;
    /// Runs in the host's thread after each put, as the work that the put set off would: after the put's own
    /// handling, before the host's next look at the client's socket.
    std::function<void()> after_put;

    /// Tells the host that the stream's events may have changed.
    void changed();
    /// Ends a close's wait for its output, as its drain wait's end would: what has not gone is discarded.
    void end_drain_wait();
};

/// What the host saw of its clients.
struct LoopRecord {
    std::vector<std::unique_ptr<LoopState>> streams;  ///< Oldest first; they stay when closed.
    bool last_caller_privileged = false;
};

/// A host in a thread, serving loop streams in a temporary root.
class LoopHost {
public:
    LoopHost();
    ~LoopHost();

    /// Runs `action` in the host's thread and waits for its result.
    template <class Action>
    auto in_host(Action action) {
        std::packaged_task<decltype(action(record()))()> task{[&] { return action(record()); }};
        auto result = task.get_future();
        run_in_host([&] { task(); });
        return result.get();
    }

    /// Ends every session and stops listening, as a host that dies does.
    void stop();

    TemporaryRoot root;

private:
    struct Running;
    LoopRecord& record();
    void run_in_host(std::function<void()> action);

    std::unique_ptr<Running> running_;
};

}  // namespace kesta::test
