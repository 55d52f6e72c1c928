// What tests of TCP's transport provider share: free loopback ports, addresses, and primitives as octets.
#pragma once

// tpi.h comes before <sys/socket.h>, which makes macros of two of its names.
#include "messages/tpi.h"

namespace kesta::test {
/// The keep-alive option's level and name, kept from before <sys/socket.h> names them.
inline constexpr std::int32_t tpi_socket_level = tpi::SOL_SOCKET;
inline constexpr std::int32_t tpi_keepalive = tpi::SO_KEEPALIVE;
}  // namespace kesta::test

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "base/octets.h"

namespace kesta::test {

/// A loopback port that nothing uses now.
inline std::uint16_t free_port() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

/// 127.0.0.1 at `port`, as TPI carries it.
inline tpi::InetAddress loopback(std::uint16_t port) {
    tpi::InetAddress address;
    address.port = port;
    address.address[0] = 127;
    address.address[3] = 1;
    return address;
}

/// A primitive's octets, with an address behind it.
template <WireRecord Record>
Octets primitive(const Record& record, std::optional<tpi::InetAddress> address = {}) {
    Octets octets = to_octets(octets_of(record));
    if (address) append(octets, octets_of(*address));
    return octets;
}

}  // namespace kesta::test
