// Who is privileged on a node. The host decides it for each caller from the peer credentials of its socket; a
// program that must know it before it calls the host decides it for itself by the same rule, from its own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace kesta::host {

/// The effective user and groups of a process, as the kernel records them for a socket that it connects.
struct ProcessIdentity {
    uid_t user = 0;
    gid_t group = 0;
    std::vector<gid_t> supplementary_groups;
};

/// Privileged means root, the user the host runs as, or a member of `admin_group` (when there is one).
struct PrivilegeRule {
    uid_t host_user = 0;
    std::optional<gid_t> admin_group;

    /// Whether `process` is privileged.
    bool admits(const ProcessIdentity& process) const;
    /// Whether `user` is privileged whatever its groups: root or the host's user.
    bool admits_user(uid_t user) const { return user == 0 || user == host_user; }
};

/// The identity of this process, which the host sees on each of its sockets.
ProcessIdentity own_identity();

}  // namespace kesta::host
