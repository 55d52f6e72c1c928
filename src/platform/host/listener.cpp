#include "platform/host/listener.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/client/host_link.h"

namespace kesta::host {

Listener::Listener(asio::io_context& loop, FileDescriptor socket, SessionTable& sessions, PrivilegeRule rule)
    : loop_(loop), socket_(loop, socket.release()), sessions_(sessions), rule_(rule) {}

void Listener::start() {
    socket_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
        if (error) return;
        accept_all();
        start();
    });
}

void Listener::stop() {
    std::error_code ignored;
    socket_.close(ignored);
}

void Listener::accept_all() {
    for (;;) {
        FileDescriptor client{accept4(socket_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
        if (!client) {
            // Out of descriptors or memory: this connection waits, and the others are served meanwhile.
            return;
        }
        auto caller = peer_of(client.get(), rule_);
        auto name = host_link::stream_name(client.get(), false);
        // A client that did not name its socket cannot be told apart, and is not served.
        if (!caller || !name || sessions_.find(*name)) continue;
        sessions_.add(std::make_shared<Session>(loop_, std::move(client), *caller, *name, sessions_));
    }
}

}  // namespace kesta::host
