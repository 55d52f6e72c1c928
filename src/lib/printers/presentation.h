// The presentation printer: session user data as presentation PDUs (ISO 8823) in BER, with the ACSE and CMIP PDUs
// that they carry.
#pragma once

#include <cstdint>

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// Prints one block of session user data carried by the SPDU with this SI (0 when it came without one); false when
/// the block is not a sequence of BER elements, or leaves octets over.
bool pres_print(Trace& trace, OctetSpan data, std::uint8_t spdu);

}  // namespace kesta::printers
