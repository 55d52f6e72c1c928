// The primitive trace of the X.25 subnetwork service: one row a primitive in each direction.
#pragma once

namespace kesta::service {

/// `snitf`: writes the trace record of the current interaction (`GIP`) of service 4.
void snitf();

/// Makes `snitf` the service's trace function.
void register_subnetwork_trace();

}  // namespace kesta::service
