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
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/octets.h"

namespace kesta::test {

/// Claims `port` for this process until it ends, against the tests of every other process on the machine: each
/// port is one octet of a shared file, and the claim is a lock on it. A probe alone cannot keep a port: between the
/// probe and the moment a host the test starts binds it, a test beside it could be handed the same port.
inline bool claim_port(std::uint16_t port) {
    static const int claims = [] {
        const std::string path = (std::filesystem::temp_directory_path() / "kesta-test-ports").string();
        return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }();
    // Without the file (a user who may not write it), the probe alone decides.
    if (claims < 0) return true;
    struct flock claim {};
    claim.l_type = F_WRLCK;
    claim.l_whence = SEEK_SET;
    claim.l_start = port;
    claim.l_len = 1;
    return fcntl(claims, F_OFD_SETLK, &claim) == 0;
}

/// A loopback port that nothing uses now and no other test has been given. It is taken below the kernel's
/// ephemeral range, so that no outgoing connection of a test running beside this one can be given it before the
/// caller binds it; each process starts its search at a place of its own, so that tests started together seldom
/// try the same port.
inline std::uint16_t free_port() {
    constexpr int first = 20000;
    constexpr int count = 12000;
    static int next = static_cast<int>((getpid() * 7919L) % count);
    for (int tried = 0; tried < count; ++tried) {
        const auto port = static_cast<std::uint16_t>(first + next);
        next = (next + 1) % count;
        if (!claim_port(port)) continue;
        int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(probe);
        if (free) return port;
    }
    return 0;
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
