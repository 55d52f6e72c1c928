// /dev/x25: the X.25 packet layer over TCP (XOT, RFC 1613) as a clone driver. Each stream speaks the driver's
// message interface (messages/x25_driver.h) and carries at most one virtual call at a time, or a listen; every
// call is one TCP connection to the peer its called address routes to, or from a peer to the listening port.
// The driver serves one link or several: a call goes out on the link its called address names, and a call that
// comes in at a link's listening port carries that link's number up.
//
// Data that a call cannot send yet (its window is shut, the peer is busy, a reset is under way, or the call still
// waits for its acceptance) waits on the stream's write queue beyond what the circuit holds, so the queue's water
// marks hold the stream's user back; it goes in order once the call takes data again, and a reset or clear
// discards it with what the circuit held. Control messages never wait behind it, and interrupts go ahead of it;
// but an interrupt written while the call's last is unconfirmed (one at a time, X.25 clause 6.8), or before the
// call is connected, waits at the head of the queue and holds up all behind it until the call takes it.
//
// Only virtual calls are offered: the attach of a permanent circuit is refused with a non-zero result.
//
// A privileged stream that asks for it with the trace ioctl receives a record of every packet the driver sends or
// receives; a reader that does not keep up loses records, and never slows traffic.
#pragma once

#include <netinet/in.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/endian.h"
#include "platform/drivers/tcp/socket_reactor.h"
#include "platform/drivers/x25/packet.h"
#include "platform/streams/registry.h"

namespace kesta::xot {

/// A link the driver serves.
struct X25Link {
    std::int32_t link = 0;
    std::optional<sockaddr_in> listen;  ///< Where peers call in; none: no incoming calls.
    /// Called-address prefixes (digits) and the peer ("address:port") of each; the longest match routes a call.
    std::map<std::string, std::string> routes;
    /// The numbering of outgoing calls; an incoming call uses its caller's.
    Modulo modulo = Modulo::eight;
};

/// The control part of a trace message (ioctl `x25_driver::trace_ioctl`: octet 0 of its data is 1 to start the
/// records, 0 to stop them); its data part is the packet, without its XOT header.
struct X25TraceRecord {
    std::uint8_t kind = 0;
    std::uint8_t record_type = x25_record_type;
    std::uint8_t reserved1[2]{};
    be32 link;
    std::uint8_t received = 0;  ///< 1 received, 0 sent.
    std::uint8_t reserved2[3]{};
    be32 clock;  ///< `lbolt`, low 32 bits.

    static constexpr std::uint8_t x25_record_type = 200;
};
static_assert(WireRecord<X25TraceRecord> && sizeof(X25TraceRecord) == 16);

/// The reactor and links the driver uses; the host sets them before the driver's first open.
void use_reactor(tcp::SocketReactor* reactor);
void use_links(std::vector<X25Link> links);

/// The driver's linkage, named "x25".
const streams::ModuleLinkage& x25_driver();

}  // namespace kesta::xot
