// The loopback access method (LAM 2): a subnetwork that ends inside the local system. Every request the engine sends
// down on one of its SAPs comes back up at once on the same SAP: an SN-CONNECT request joins two lower contexts back
// to back, so that whatever one side sends reaches the other as the matching indication or confirmation, and unit
// data sent from the SAP "LOOP" to the remote address "LOOP" is delivered to it again.
#pragma once

#include "modules/stackmux/access_methods.h"

namespace kesta::stackmux {

/// The descriptor "LAM_LOOP".
extern const AccessMethodDesc dscLOOP;

/// The down interaction of the method (`GIP` on `GSAP`, over `GCP` with context `GCCP`).
void OsiLoopBack();

/// Puts the method in place exactly when the SAP table gives it a SAP to serve.
void install_loopback_if_configured();

}  // namespace kesta::stackmux
