// Where CLNP meets its carrier over X.25 circuits (ISO/IEC 8473-3). An
// attachment of an X.25 subnetwork has no frames of its own: the PDUs for it go to the carrier, which opens,
// shares and clears the circuits, and the carrier hands back what arrives on them as if it had come from a LAN.
// Until a carrier attaches itself, PDUs for such attachments leave as N-UNITDATA requests and SN- indications are
// released.
#pragma once

#include <cstdint>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/network/clnp/routing.h"

namespace kesta::network::clnp {

struct CircuitCarrier {
    /// Takes the PDUs (chained through their next pointers) for a hop: true when its attachment runs over X.25
    /// circuits, and they are then sent, queued or dropped; false, with `pdus` left as they were, otherwise.
    bool (*send)(kernel::BufferChain& pdus, const NextHop& hop) = nullptr;
    /// Takes the current SN- indication (`GIP`) on an X.25 subnetwork SAP.
    void (*from_below)() = nullptr;
};

/// Installs the carrier; an empty table takes it away.
void attach_circuits(const CircuitCarrier& carrier);

/// A PDU that arrived over a circuit, decoded as if it had come in an N-UNITDATA indication on the subnetwork SAP
/// and attachment of `sap_word` from the SNPA `snpa`.
void receive_from_circuit(kernel::BufferChain pdu, std::uint32_t sap_word, OctetSpan snpa);

}  // namespace kesta::network::clnp
