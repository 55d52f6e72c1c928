/*
 * Relays TCP connections while recording them. One thread accepts callers and starts another for
 * each, which connects to the target and copies octets both ways. The records are shared under
 * `mutex_`, and the loops watch `stopping_` between short polls so that the destructor can join
 * the threads.
 */
#include "tcp_tap.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace kesta::test {
namespace {

constexpr int poll_period_ms = 50;

}  // namespace

FileDescriptor loopback_connection(std::uint16_t port) {
    FileDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return socket;
}

FileDescriptor listening_socket(in_addr_t address, std::uint16_t port, int backlog) {
    FileDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const int yes = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in place{};
    place.sin_family = AF_INET;
    place.sin_port = htons(port);
    place.sin_addr.s_addr = htonl(address);
    if (bind(socket.get(), reinterpret_cast<sockaddr*>(&place), sizeof place) != 0 ||
        listen(socket.get(), backlog) != 0)
        return {};
    return socket;
}

std::optional<std::string> TcpTap::start(in_addr_t address, std::uint16_t port, std::uint16_t target_port) {
    // Set before the acceptor thread exists, so the relays read it without a lock.
    target_port_ = target_port;
    listener_ = listening_socket(address, port, 8);
    if (!listener_) return std::string{"the tap cannot listen: "} + std::strerror(errno);
    acceptor_ = std::thread{[this] { accept_all(); }};
    return std::nullopt;
}

TcpTap::~TcpTap() {
    stopping_ = true;
    // The acceptor goes first: it alone adds to `threads_`, which must not grow during the loop
    // below. It is not joinable when `start` failed or was never called.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& thread : threads_) thread.join();
}

std::vector<TcpTap::Exchange> TcpTap::exchanges() const {
    const std::scoped_lock lock{mutex_};
    return exchanges_;
}

void TcpTap::accept_all() {
    while (!stopping_) {
        pollfd watched{listener_.get(), POLLIN, 0};
        if (poll(&watched, 1, poll_period_ms) <= 0) continue;
        FileDescriptor caller{accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
        if (!caller) continue;
        std::size_t index = 0;
        {
            const std::scoped_lock lock{mutex_};
            // The relay gets an index, not a reference, because a later `emplace_back` may move
            // the records: the third connection keeps index 2.
            index = exchanges_.size();
            exchanges_.emplace_back();
        }
        threads_.emplace_back([this, index, caller = std::move(caller)]() mutable { relay(std::move(caller), index); });
    }
}

void TcpTap::relay(FileDescriptor caller, std::size_t index) {
    FileDescriptor target = loopback_connection(target_port_);
    if (!target) return;
    std::array<pollfd, 2> watched{pollfd{caller.get(), POLLIN, 0}, pollfd{target.get(), POLLIN, 0}};
    std::array<std::uint8_t, 4096> octets{};
    while (!stopping_) {
        if (poll(watched.data(), watched.size(), poll_period_ms) <= 0) continue;
        for (std::size_t side = 0; side < watched.size(); ++side) {
            // Hang-ups and errors also set `revents`, though not asked for; `recv` then reports
            // them.
            if (watched[side].revents == 0) continue;
            const ssize_t got = recv(watched[side].fd, octets.data(), octets.size(), 0);
            // The end of either side's stream, or an error, ends both directions.
            if (got <= 0) return;
            const OctetSpan received{octets.data(), static_cast<std::size_t>(got)};
            {
                // Recorded before it is sent on, so whatever a side has received through the tap
                // is already in `exchanges()`.
                const std::scoped_lock lock{mutex_};
                append(side == 0 ? exchanges_[index].from_caller : exchanges_[index].from_target, received);
            }
            const int other = watched[1 - side].fd;
            // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which by
            // default ends the whole test program.
            if (send(other, received.data(), received.size(), MSG_NOSIGNAL) != got) return;
        }
    }
}

}  // namespace kesta::test
