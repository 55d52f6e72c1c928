/*
 * Keeps a second host off a root by a write lock on its pid file. take opens the file, tries the
 * lock without waiting, and writes the process id only once it holds the lock; the RootLock it
 * returns owns the descriptor that keeps the lock.
 */
#include "platform/host/root_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/root.h"

namespace kesta::host {

std::string RootLock::path() {
    return rooted("/var/run/stackhost.pid");
}

std::string own_file_failure(int error) {
    // What open_own_file refuses beside what open(2) does.
    return error == EPERM ? "it is not a regular file of this user's own" : std::strerror(error);
}

std::string cannot_keep(std::string_view what, const std::string& path, std::string_view reason) {
    return fmt::format("cannot keep its {} {}: {}; start it as a user who may write there, or give it a root of its "
                       "own in KESTA_ROOT",
                       what, path, reason);
}

std::optional<RootLock> RootLock::take(std::string& refusal) {
    std::string file_path = path();
    FileDescriptor file = open_own_file(file_path, O_RDWR | O_CREAT, 0644);
    if (!file) {
        refusal = cannot_keep("pid file", file_path, own_file_failure(errno));
        return std::nullopt;
    }
    // A zero start and length cover the file to its end, however long it grows.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(file.get(), F_SETLK, &whole) != 0) {
        struct flock holder = whole;
        fcntl(file.get(), F_GETLK, &holder);
        refusal = "another host serves this root";
        // F_UNLCK means that the holder let go between the two calls, so there is no process to
        // name.
        if (holder.l_type != F_UNLCK) refusal += " (process " + std::to_string(holder.l_pid) + ")";
        return std::nullopt;
    }
    std::string pid = std::to_string(getpid()) + "\n";
    // Without the truncation, "678" written over "12345" would leave a stray "5" line.
    if (ftruncate(file.get(), 0) != 0 ||
        pwrite(file.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        refusal = cannot_keep("pid file", file_path, own_file_failure(errno));
        return std::nullopt;
    }
    return RootLock{std::move(file)};
}

RootLock::~RootLock() {
    // A RootLock whose descriptor was moved out must not remove the file.
    if (file_) unlink(path().c_str());
}

}  // namespace kesta::host
