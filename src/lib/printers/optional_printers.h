// Printers of protocols that a build may lack. The printers of the layers around them call them only through this
// table; where one is missing, its octets are shown as user data.
#pragma once

#include <string_view>

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

struct OptionalPrinters {
    /// An ISO 8208 packet; false when it was refused.
    bool (*x25_packet)(Trace& trace, OctetSpan packet) = nullptr;
    /// The PCI line of an X.25 provider frame; false for a wrong PCI.
    bool (*x25_pci)(Trace& trace, OctetSpan pci, std::string_view provider, std::string_view information) = nullptr;
    /// Session user data as presentation PDUs in BER, carried by the SPDU with this SI (0 for none).
    bool (*presentation)(Trace& trace, OctetSpan data, std::uint8_t spdu) = nullptr;
};

extern const OptionalPrinters optional_printers;

}  // namespace kesta::printers
