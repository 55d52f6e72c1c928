#include "platform/host/peer.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

namespace kesta::host {

namespace {

/// The caller's supplementary groups.
std::vector<gid_t> groups_of(int socket) {
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (getsockopt(socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE) return {};
        groups.resize(length / sizeof(gid_t) + 1);
    }
}

}  // namespace

std::optional<Caller> peer_of(int socket, const PrivilegeRule& rule) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
    Caller caller{credentials.uid, credentials.gid, credentials.pid, false};
    caller.privileged = caller.uid == 0 || caller.uid == rule.host_user;
    if (!caller.privileged && rule.admin_group) {
        auto groups = groups_of(socket);
        caller.privileged = caller.gid == *rule.admin_group || std::ranges::count(groups, *rule.admin_group) > 0;
    }
    return caller;
}

}  // namespace kesta::host
