// The TCP driver's sockets, watched by the host's loop.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <map>
#include <memory>

#include "platform/drivers/tcp/socket_reactor.h"

namespace kesta::host {

class AsioReactor : public tcp::SocketReactor {
public:
    explicit AsioReactor(asio::io_context& io) : io_(io) {}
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
        bool watched_for_writing = false;  ///< Since it was registered with the loop.
    };

    Watch& watch_of(int socket);
    void wait(const std::shared_ptr<Watch>& watch, bool for_reading);
    /// Registers the socket of `watch`, watched in neither direction, with the loop afresh.
    static void register_again(Watch& watch, int socket);

    asio::io_context& io_;
    std::map<int, std::shared_ptr<Watch>> watches_;
};

}  // namespace kesta::host
