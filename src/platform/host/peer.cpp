/*
 * Asks the kernel who connected a socket and has the privilege rule judge the answer, fetching
 * supplementary groups only when the user alone does not settle it.
 */
#include "platform/host/peer.h"

#include <sys/socket.h>

#include <vector>

namespace kesta::host {

namespace {

/// The caller's supplementary groups.
std::vector<gid_t> groups_of(int socket) {
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        // On success `length` holds the bytes written, so 12 means three groups of four bytes. On
        // ERANGE it holds the bytes needed: for 100 groups, 400, and the next try has room for
        // 101. Another error gives no groups, which can only withhold privilege.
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
    ProcessIdentity process{credentials.uid, credentials.gid, {}};
    // The groups cost a call, made only where they can decide.
    if (rule.admin_group && !rule.admits_user(process.user)) process.supplementary_groups = groups_of(socket);
    return Caller{credentials.uid, credentials.gid, credentials.pid, rule.admits(process)};
}

}  // namespace kesta::host
