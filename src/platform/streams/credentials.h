// Who opens a stream or asks for an ioctl, as the host learnt it from the socket's peer.
#pragma once

#include <sys/types.h>

namespace kesta::streams {

/// The caller of an open, close or ioctl. Privileged means root, the user the host runs as, or a member of the
/// host's administration group; the host decides it once, from the peer credentials of the caller's socket.
struct Credentials {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    bool privileged = false;
};

}  // namespace kesta::streams
