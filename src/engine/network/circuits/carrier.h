// CLNP over X.25 circuits: the carrier of the CLNP entity's PDUs on the attachments of its X.25 subnetworks
// (Features 0x0400), each bound to an X.25 SAP. A PDU for a remote DTE goes over a circuit to it, opened on demand
// and shared by every route to that DTE; PDUs wait in the DTE's queue while no circuit is free, and up to three
// circuits are opened as the queue grows. Calls from peers are accepted, circuits that stay idle for a minute are
// cleared, and what arrives on any circuit is received as if it had come from a LAN.
//
// Everything runs in the CLNP entity's event hook or its ES-IS timers, under the engine lock.
#pragma once

#include "engine/network/circuits/records.h"

namespace kesta::network::circuits {

/// Puts the carrier behind CLNP's circuit seam and the ES-IS tables' circuit hooks.
void attach_carrier();
/// Takes it away again, releasing what it holds.
void detach_carrier();

/// What an attachment holds, or null while it has made no circuit.
const AttachmentCircuits* circuits_of(const esis::Attachment& attachment);

}  // namespace kesta::network::circuits
