// Who is at the other end of a client's socket, and whether that makes them privileged.
#pragma once

#include <sys/types.h>

#include <optional>

#include "platform/host/stream_port.h"

namespace kesta::host {

/// Privileged means root, the user the host runs as, or a member of `admin_group` (when there is one).
struct PrivilegeRule {
    uid_t host_user = 0;
    std::optional<gid_t> admin_group;
};

/// The caller at the other end of `socket`, from the credentials the kernel recorded when it connected; empty if
/// the kernel tells none.
std::optional<Caller> peer_of(int socket, const PrivilegeRule& rule);

}  // namespace kesta::host
