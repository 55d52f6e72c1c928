// An X.25 stream: the NPI mapping module on it, bound to the configured local address, its sizes asked of the
// provider. A failure ends only this device's initialisation; the file goes on.
#pragma once

#include "programs/stackplumbd/plumbing.h"

namespace kesta::plumb {

/// The bind flags of a device statement: token request for a stream that does not listen, else the default
/// listener unless listening is strict; the `default` address adds the default-listener bit.
std::int32_t x25_bind_flags(const config::DeviceOptions& options, bool match_only);

/// `X25init`.
void initialise_x25(Plumbing& plumbing, DeviceEntry& entry);

}  // namespace kesta::plumb
