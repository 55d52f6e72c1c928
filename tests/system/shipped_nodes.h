// Nodes whose stacks stackplumbd builds from the shipped configuration files, each in a root of its own with the
// addresses of a test put in place of the file's: the RFC 1006 node, the LAN node and the X.25 node for CLNP.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_process.h"

namespace kesta::test {

/// The streams of the shipped RFC 1006 node's pool, each of which carries one connection.
inline constexpr int shipped_pool_size = 32;

/// The shipped RFC 1006 node (a listener and a pool of 32 TCP streams), its port 102 on a free loopback port.
struct ShippedNode : StackNode {
    ShippedNode();
    explicit ShippedNode(std::uint16_t port);

    std::uint16_t port;
};

/// The settings of a host whose port 102 is a free loopback port.
std::string loopback_tcp_settings();

/// The shipped LAN node's file, for the interface `interface` (its PPA `ppa`) and the NSAP `nsap`, with operator
/// commands `settings` sent once the stack is built. `file` names another shipped LAN node, such as
/// "lan-node-tuned.conf".
std::string lan_node(const std::string& interface, int ppa, const std::string& nsap,
                     const std::vector<std::string>& settings = {}, const std::string& file = "lan-node.conf");

/// The DTE address and NSAP of a node of X.25.
struct X25Addresses {
    std::string dte;
    std::string nsap;
};
/// The addresses that the shipped X.25 node for CLNP names: its own and its peer's.
extern const X25Addresses x25_shipped_own;
extern const X25Addresses x25_shipped_peer;

/// The shipped file of an X.25 node for CLNP, for a node whose peer is `peer`: the file's node and its peer swap
/// places for the second node.
std::string x25_clnp_node(const X25Addresses& own, const X25Addresses& peer);
/// The host's settings of a node: an X.25 link that listens at `xot_port` and sends calls for the peer's DTE address
/// to `peer_port`.
std::string x25_settings(const X25Addresses& peer, std::uint16_t xot_port, std::uint16_t peer_port);

}  // namespace kesta::test
