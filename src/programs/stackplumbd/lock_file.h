// The daemon lock: a file whose first two octets the starting daemon locks. After a good parse it frees octet 1
// for its background child, which takes it and writes its own process id; from then on the running daemon holds
// octet 1 and another start finds the lock taken.
#pragma once

#include <fmt/format.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "base/files.h"
#include "programs/stackplumbd/daemon_log.h"

namespace kesta::plumb {

inline constexpr const char* lock_directory = "/usr/tmp";
inline constexpr const char* lock_name = "LCK..kesta";

class LockFile {
public:
    enum class Outcome { taken, held_by_another, failed };

    LockFile(DaemonLog& log, std::string program_name) : log_(log), program_name_(std::move(program_name)) {}

    /// `OpenLock`: makes the directory and the file (this user's own, reached through no symbolic link), locks
    /// octets 0 and 1 and writes `pid`.
    Outcome open(pid_t pid, bool verbose);
    /// Locks or frees `length` octets from `offset`, without waiting.
    bool lock(off_t offset, off_t length);
    bool unlock(off_t offset, off_t length);
    /// `UpdateLockId`.
    bool record(pid_t pid);
    /// `CloseLock`: removes the file and closes it.
    void remove();

    const std::string& path() const { return path_; }

private:
    /// Logs the message, then on a line of its own the reason that `errno` held when the call failed.
    template <class... Arguments>
    void report_failure(fmt::format_string<Arguments...> format, Arguments&&... arguments) {
        const int why = errno;
        log_.error(fmt::format(format, std::forward<Arguments>(arguments)...));
        log_.error(fmt::format("{}: {}", program_name_, std::strerror(why)));
    }

    DaemonLog& log_;
    std::string program_name_;
    std::string path_;  // rooted
    FileDescriptor file_;
};

}  // namespace kesta::plumb
