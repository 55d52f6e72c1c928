// ISO 8327 session SPDUs: the SPDUs of one TSDU with their parameters and parameter groups, and their user data,
// joined across Enclosure items and handed to the presentation printer.
#pragma once

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// The SPDUs of one TSDU; false when it is not a valid SPDU sequence.
bool print_session(Trace& trace, OctetSpan tsdu);

}  // namespace kesta::printers
