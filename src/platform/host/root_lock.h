// One host a root: a lock on the root's pid file, held while the host lives.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"

namespace kesta::host {

class RootLock {
public:
    /// Takes the lock of the current root and writes the own process id; empty, with `refusal` saying why (naming
    /// the host that holds it), when it cannot. A pid file left by a host that was killed is simply taken over.
    static std::optional<RootLock> take(std::string& refusal);

    RootLock(RootLock&&) = default;
    RootLock& operator=(RootLock&&) = default;
    /// Removes the pid file and lets the lock go.
    ~RootLock();

    static std::string path();

private:
    explicit RootLock(FileDescriptor file) : file_(std::move(file)) {}
    FileDescriptor file_;
};

/// Why the host cannot keep one of its files in the root (`what`: "pid file", "log", "socket") at `path`, and what
/// its user may do. The host does not serve without them: its pid file is the lock that keeps a second host off the
/// root.
std::string cannot_keep(std::string_view what, const std::string& path, std::string_view reason);
/// The reason that `open_own_file` failed with `error`.
std::string own_file_failure(int error);

}  // namespace kesta::host
