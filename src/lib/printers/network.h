// The network layer: ISO 8473 CLNP, ISO 9542 ES-IS, the inactive network layer protocol, and the data of an X.25
// circuit that carries the connection-mode network service.
#pragma once

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// Octets that begin with a network-layer protocol identifier; false for an unknown one.
bool print_network(Trace& trace, OctetSpan pdu);

/// A CLNP PDU from its length indicator on, the octet after the protocol identifier.
bool print_clnp(Trace& trace, OctetSpan pdu);

/// An ES-IS PDU from its length indicator on.
bool print_esis(Trace& trace, OctetSpan pdu);

/// The NSDU of a CONS circuit.
bool print_cons(Trace& trace, OctetSpan nsdu);

/// The options part of a CLNP or ES-IS header; `owner` is the layer whose lines they print with.
bool print_clnp_options(Trace& trace, OctetSpan options, Layer owner);

/// One option of a CLNP or ES-IS header.
bool print_clnp_option(Trace& trace, std::uint8_t code, OctetSpan value, Layer owner);

/// The text of a reason for discard (ISO 8473 clause 7.9.5).
bool print_clnp_reason(Trace& trace, std::uint8_t code, Layer owner);

}  // namespace kesta::printers
