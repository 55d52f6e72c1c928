// A small stand-in for the STREAMS layer behind a host's sessions: every node is a loop whose messages come back
// at its own head, with flow control, errors and hangups that a test sets. It runs in a thread of its own, as the
// host would, so that a test can call the library as a program does.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <deque>
#include <future>
#include <thread>

#include "platform/host/listener.h"
#include "platform/host/session.h"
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
    std::size_t queued = 0;       ///< Octets of ordinary messages at the head: flow control counts them.
    std::size_t limit = 1 << 20;  ///< Above this, ordinary puts meet flow control.
    int error = 0;                ///< As after an M_ERROR.
    bool hung_up = false;
    bool closed = false;
    std::vector<std::string> modules;
    std::vector<LoopState*> linked;
    std::function<void()> observer;

    void changed();
};

class LoopService : public host::StreamService {
public:
    explicit LoopService(asio::io_context& loop) : loop_(loop) {}

    host::Opened open(std::string_view path, int flags, const host::Caller& caller) override;
    std::optional<host::NodeFacts> stat(std::string_view path) const override;
    std::vector<host::ModuleFacts> modules() const override;
    int unload(std::string_view name, const host::Caller& caller) override;

    /// The streams opened so far, oldest first; they stay when closed.
    std::vector<std::unique_ptr<LoopState>> streams;
    host::Caller last_caller;

private:
    asio::io_context& loop_;
};

/// A host in a thread, serving loop streams in a temporary root.
class LoopHost {
public:
    LoopHost();
    ~LoopHost();

    /// Runs `action` in the host's thread and waits for it.
    template <class Action>
    auto in_host(Action action) {
        std::packaged_task<decltype(action())()> task{std::move(action)};
        auto result = task.get_future();
        asio::post(loop_, std::move(task));
        return result.get();
    }

    /// Ends every session and stops listening, as a host that dies does.
    void stop();

    TemporaryRoot root;
    asio::io_context loop_;
    LoopService service{loop_};

private:
    host::SessionTable sessions_{service};
    std::unique_ptr<host::Listener> listener_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace kesta::test
