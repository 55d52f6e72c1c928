#include "platform/host/listener.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/client/host_link.h"

namespace kesta::host {

Listener::Listener(asio::io_context& loop, FileDescriptor socket, SessionTable& sessions, PrivilegeRule rule)
    : loop_(loop), socket_(loop, socket.release()), pause_(loop), sessions_(sessions), rule_(rule) {}

namespace {

/// How long the host waits before it accepts again once it ran out of descriptors or memory.
constexpr auto pause_when_short = std::chrono::milliseconds(100);

}  // namespace

void Listener::start() {
    socket_.async_wait(asio::posix::stream_descriptor::wait_read, [this](const std::error_code& error) {
        if (error) return;
        if (accept_all()) return start();
        // The connection stays in the backlog meanwhile; the streams already open are served as before.
        pause_.expires_after(pause_when_short);
        pause_.async_wait([this](const std::error_code& cancelled) {
            if (!cancelled) start();
        });
    });
}

void Listener::stop() {
    std::error_code ignored;
    pause_.cancel();
    socket_.close(ignored);
}

bool Listener::accept_all() {
    for (;;) {
        FileDescriptor client{accept4(socket_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)};
        if (!client) {
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) return true;
            return false;
        }
        auto caller = peer_of(client.get(), rule_);
        auto name = host_link::stream_name(client.get(), false);
        // A client that did not name its socket cannot be told apart, and is not served.
        if (!caller || !name || sessions_.find(*name)) continue;
        sessions_.add(std::make_shared<Session>(loop_, std::move(client), *caller, *name, sessions_));
    }
}

}  // namespace kesta::host
