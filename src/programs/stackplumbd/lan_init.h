// A LAN subnetwork over the platform's DLPI LLC provider: the MAC driver's stream goes under the LLC stream, which
// is attached to its subnetwork and bound to the configured LLC SAP; the bind tells the station's MAC address.
#pragma once

#include "programs/stackplumbd/plumbing.h"

namespace kesta::plumb {

/// The LLC provider's ioctl that gives a linked MAC stream its subnetwork number.
inline constexpr int llc_set_subnetwork = ('L' << 8) | 1;

/// `dlpiinit`: ends the daemon on any failure.
void initialise_lan(Plumbing& plumbing, DeviceEntry& entry);
/// `dlpisetmulti`: enables a group address on a `dlpi` stream; ends the daemon on any failure.
void enable_multicast(Plumbing& plumbing, DeviceEntry& entry, OctetSpan address);

}  // namespace kesta::plumb
