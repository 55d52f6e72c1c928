// What the ES-IS tables tell the carrier of CLNP over X.25 circuits, which keeps the destinations and circuits of
// the X.25 subnetworks' attachments. Each hook is empty until that carrier installs itself; the tables then do
// only their own part.
#pragma once

#include "base/octets.h"
#include "engine/network/esis/records.h"
#include "engine/network/esis/route_records.h"

namespace kesta::network::esis {

struct CircuitHooks {
    /// The idle check of the attachment's circuits, once a minute while it is up (timer kind 6).
    void (*idle_check)(Attachment& attachment) = nullptr;
    /// The operator set the attachment down: its circuits and destinations go.
    void (*attachment_down)(Attachment& attachment) = nullptr;
    /// The entry no longer routes to the next hop it had (deleted, reused or redirected).
    void (*route_left)(RouteCacheEntry& entry) = nullptr;
    /// Sends an ES-IS PDU back along the circuit of the current channel, for a redirect about a PDU that came
    /// over one; false when it could not be sent.
    bool (*send_back)(const Attachment& arrival, Octets pdu) = nullptr;
};

inline CircuitHooks circuit_hooks;

}  // namespace kesta::network::esis
