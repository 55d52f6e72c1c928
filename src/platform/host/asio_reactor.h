// The TCP driver's sockets, watched by the host's loop.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "platform/drivers/tcp/socket_reactor.h"

namespace kesta::host {

class AsioReactor : public tcp::SocketReactor {
public:
    /// Takes work to run once the STREAMS layer's deferred work of this turn is done, before the loop looks at its
    /// events again.
    using AfterDeferredWork = std::function<void(std::function<void()>)>;

    /// With `after_deferred_work`, a watch for reading begins once the deferred work of the turn that asked for it
    /// is done: what a read brought up leaves before the socket is armed again. A socket's first watch for reading
    /// is told then without a wait: a connection just accepted has nearly always brought its first TPDU by then,
    /// which its reader takes in that turn; a reader that finds nothing watches again, and that watch waits.
    explicit AsioReactor(asio::io_context& io, AfterDeferredWork after_deferred_work = {})
        : io_(io), after_deferred_work_(std::move(after_deferred_work)) {}
    ~AsioReactor() override;

    void when_readable(int socket, Ready ready) override;
    void when_writable(int socket, Ready ready) override;
    void forget(int socket) override;

private:
    /// One socket's watches. The descriptor object does not own the socket, which the driver closes.
    struct Watch {
        explicit Watch(asio::io_context& io, int socket) : descriptor(io, socket) {}
        asio::posix::stream_descriptor descriptor;
        Ready on_read;
        Ready on_write;
        bool reading = false;
        bool writing = false;
        bool arming = false;               ///< A watch for reading is to begin after the deferred work.
        bool read_before = false;          ///< Told once that it may be read.
        bool telling = false;              ///< Inside the first telling, which did not wait.
        bool watched_for_writing = false;  ///< Since it was registered with the loop.
        int reads_after_writing = 0;       ///< Watches for reading begun since the last one for writing.
    };

    Watch& watch_of(int socket);
    void start_reading(const std::shared_ptr<Watch>& watch, int socket);
    void wait(const std::shared_ptr<Watch>& watch, bool for_reading);
    /// Registers the socket of `watch`, watched in neither direction, with the loop afresh.
    static void register_again(Watch& watch, int socket);

    asio::io_context& io_;
    AfterDeferredWork after_deferred_work_;
    std::map<int, std::shared_ptr<Watch>> watches_;
    /// The sockets whose watch for reading begins after the deferred work, in the order they asked.
    std::deque<std::pair<int, std::shared_ptr<Watch>>> arming_;
};

}  // namespace kesta::host
