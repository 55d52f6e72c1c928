// ISO 8073 transport PDUs: each TPDU of an NSDU with its fixed part and parameters, and the TSDUs that DTs carry,
// joined in the reassembly queues and handed to the session printer.
#pragma once

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// The TPDUs of one NSDU; false when it is malformed.
bool print_transport(Trace& trace, OctetSpan nsdu);

/// The compact form of -T: the same fields in one short line a TPDU, with user data only counted.
bool print_transport_fast(Trace& trace, OctetSpan nsdu);

}  // namespace kesta::printers
