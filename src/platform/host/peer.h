// Who is at the other end of a client's socket, and whether that makes them privileged.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/host/privilege.h"
#include "platform/host/stream_port.h"

namespace kesta::host {

/// The caller at the other end of `socket`, from the credentials the kernel recorded when it connected and privileged
/// by `rule`; empty if the kernel tells none.
std::optional<Caller> peer_of(int socket, const PrivilegeRule& rule);

}  // namespace kesta::host
