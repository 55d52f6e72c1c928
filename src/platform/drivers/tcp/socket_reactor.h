// How the TCP driver hears that its sockets are ready: the host's loop, or a test's own, stands behind this.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace kesta::tcp {

/// Tells when sockets can be read or written. Callbacks come from the loop, never from inside a call of the
/// driver's, and not after `forget`.
class SocketReactor {
public:
    using Ready = std::function<void()>;

    virtual ~SocketReactor() = default;
    /// Calls `ready` once, from the loop, when `socket` can be read (or written); a later watch of the same
    /// socket and direction takes its place. A socket's first watch for reading may be told before anything has
    /// come: a reader that finds nothing watches again.
    virtual void when_readable(int socket, Ready ready) = 0;
    virtual void when_writable(int socket, Ready ready) = 0;
    /// Drops every watch of `socket`, before it is closed.
    virtual void forget(int socket) = 0;
};

/// Where TCP really is on this node: the local address (any when absent), and the port that stands for port 102,
/// both listening and calling.
struct TcpPlace {
    std::optional<in_addr_t> address;  ///< Network order.
    std::uint16_t port = 102;
};

/// The reactor and place the driver uses; the host sets them before the driver's first open.
void use_reactor(SocketReactor* reactor);
void use_place(const TcpPlace& place);

}  // namespace kesta::tcp
