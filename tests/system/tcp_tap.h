// A TCP relay between a program of the test and the place it means to reach, which keeps what each side sent on
// every connection it carried: how the wire fuzzer records a real caller's traffic to mutate it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/octets.h"

namespace kesta::test {

/// A TCP connection to a port of 127.0.0.1; invalid when it cannot be made.
FileDescriptor loopback_connection(std::uint16_t port);

/// A TCP socket listening on `address` (in host order) and `port`, with room for `backlog` connections; invalid, with
/// errno set, when it cannot be made.
FileDescriptor listening_socket(in_addr_t address, std::uint16_t port, int backlog);

class TcpTap {
public:
    /// Listens at `address`:`port` (in host order) and relays each connection to `target_port` on 127.0.0.1; empty,
    /// or why it cannot.
    std::optional<std::string> start(in_addr_t address, std::uint16_t port, std::uint16_t target_port);
    ~TcpTap();

    /// What the caller and the target sent on each connection so far, in the order the connections came.
    struct Exchange {
        Octets from_caller;
        Octets from_target;
    };
    std::vector<Exchange> exchanges() const;

private:
    void accept_all();
    void relay(FileDescriptor caller, std::size_t index);

    FileDescriptor listener_;
    std::uint16_t target_port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Exchange> exchanges_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace kesta::test
