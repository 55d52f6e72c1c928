// The primitive trace of the transport service: `titf` picks the row that describes the interaction being traced
// and has the kernel's `itf_display` write it.
#pragma once

#include <optional>

#include "engine/kernel/interaction.h"
#include "engine/kernel/primitive_trace.h"

namespace kesta::transport {

/// The row that describes a transport primitive by its code word; empty for a primitive the service does not have.
const kernel::itf_row* transport_trace_row(kernel::CodeWord code);

/// `titf`: writes the trace record of the current interaction `GIP`. Its slot in `tabitf` is the transport service
/// number, 7.
void titf();

}  // namespace kesta::transport
