// The default SAP tree: one tree of SAPs for every protocol stacking the engine supports.
//
// SAPs 0 and 1 are the X.25 subnetwork SAPs of the connection-mode network entity and of the CLNP entity; 30 is the
// network SAP of transport over the connection-mode network service, with session, presentation, ACSE and ROSE
// stacked over it in 40 to 66; 100 is the LAN SAP of the CLNP entity and 130 its connectionless network SAP, with the
// same upper layers over class 4 transport in 140 to 166; 200 to 266 stack them over RFC 1006, whose access method
// provides transport itself. "wtr" and "wsr" give users direct transport and session access; the wildcards 43, 143
// and 354 serve the transport provider interface. Marked SAPs are the templates that users mount addresses on.
#pragma once

#include "base/octets.h"

namespace kesta::kernel {

/// The station's own name, SAP 130's selector.
inline constexpr std::string_view default_station_name = "KSTA";
/// The station's LAN address, of which SAP 100's station aliases are made.
inline constexpr std::array<std::uint8_t, 6> default_station_address{0x02, 0x00, 0x4B, 0x53, 0x54, 0x41};

/// Puts the default tree into the SAP table, with the entities of `GCB`'s list as users and providers; an entity
/// that the list lacks leaves its SAPs without that user or provider.
void install_default_sap_tree();

}  // namespace kesta::kernel
