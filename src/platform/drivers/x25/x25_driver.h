// /dev/x25: the X.25 packet layer over TCP (XOT, RFC 1613) as a clone driver. Each stream speaks the driver's
// message interface (messages/x25_driver.h) and carries at most one virtual call at a time, or a listen; every
// call is one TCP connection to the peer its called address routes to, or from a peer to the listening port.
//
// Only virtual calls are offered: the attach of a permanent circuit is refused with a non-zero result.
#pragma once

#include <netinet/in.h>

#include <map>
#include <optional>
#include <string>

#include "platform/drivers/tcp/socket_reactor.h"
#include "platform/streams/registry.h"

namespace kesta::xot {

/// The link the driver serves.
struct X25Link {
    std::int32_t link = 0;
    std::optional<sockaddr_in> listen;  ///< Where peers call in; none: no incoming calls.
    /// Called-address prefixes (digits) and the peer ("address:port") of each; the longest match routes a call.
    std::map<std::string, std::string> routes;
};

/// The reactor and link the driver uses; the host sets them before the driver's first open.
void use_reactor(tcp::SocketReactor* reactor);
void use_link(X25Link link);

/// The driver's linkage, named "x25".
const streams::ModuleLinkage& x25_driver();

}  // namespace kesta::xot
