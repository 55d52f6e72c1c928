// The X.25 packet layer (ISO 8208): packet headers, call and clear packets with their addresses and facilities,
// and the data of a circuit, joined by the M bit into NSDUs for the network-layer printers.
#pragma once

#include <string_view>

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// One packet; false when it is too short or of an unknown type, or its NSDU could not be handed on.
bool x25_print(Trace& trace, OctetSpan packet);

/// The PCI line of an X.25 provider frame; false for a PCI of the wrong length.
bool print_x25_msg(Trace& trace, OctetSpan pci, std::string_view provider, std::string_view information);

/// The address block of a call or clear packet; the octets it occupies, at most `block`'s.
std::size_t printaddresses(Trace& trace, OctetSpan block);

/// The facility block of a call or clear packet; the octets it occupies.
std::size_t printfacilities(Trace& trace, OctetSpan block);

}  // namespace kesta::printers
