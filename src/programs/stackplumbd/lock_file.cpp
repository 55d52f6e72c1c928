#include "programs/stackplumbd/lock_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/root.h"

namespace kesta::plumb {

LockFile::Outcome LockFile::open(pid_t pid, bool verbose) {
    auto directory = rooted(lock_directory);
    struct stat status {};
    if (stat(directory.c_str(), &status) < 0) {
        if (verbose) log_.trace(fmt::format("Creating lock directory {}\n", lock_directory));
        if (mkdir(directory.c_str(), 01777) < 0 && errno != EEXIST) {
            const int why = errno;
            log_.error(fmt::format("{}: Failed to create directory {}", program_name_, lock_directory));
            log_.error(fmt::format("{}: {}", program_name_, std::strerror(why)));
            return Outcome::failed;
        }
    } else if (!S_ISDIR(status.st_mode)) {
        log_.error(fmt::format("{}: {} is not a directory!", program_name_, lock_directory));
        return Outcome::failed;
    }
    path_ = directory + "/" + lock_name;
    file_ = open_own_file(path_, O_WRONLY | O_CREAT, 0644);
    if (!file_) {
        // The reason follows on a line of its own: an ordinary user, say, is told that it may not write there.
        const int why = errno;
        log_.error(
            fmt::format("stackplumbd: {}: Failed to open lock file {}/{}", program_name_, lock_directory, lock_name));
        log_.error(fmt::format("{}: {}", program_name_, std::strerror(why)));
        return Outcome::failed;
    }
    if (!lock(0, 2)) return Outcome::held_by_another;
    if (ftruncate(file_.get(), 0) < 0 || !record(pid)) return Outcome::failed;
    return Outcome::taken;
}

bool LockFile::lock(off_t offset, off_t length) {
    return lseek(file_.get(), offset, SEEK_SET) >= 0 && lockf(file_.get(), F_TLOCK, length) == 0;
}

bool LockFile::unlock(off_t offset, off_t length) {
    return lseek(file_.get(), offset, SEEK_SET) >= 0 && lockf(file_.get(), F_ULOCK, length) == 0;
}

bool LockFile::record(pid_t pid) {
    if (lseek(file_.get(), 0, SEEK_SET) >= 0 && write_all(file_.get(), fmt::format("{}\n", pid))) return true;
    log_.error(fmt::format("{}: Can't write process id in lockfile {}/{}", program_name_, lock_directory, lock_name));
    return false;
}

void LockFile::remove() {
    if (!file_) return;
    unlink(path_.c_str());
    file_.reset();
}

}  // namespace kesta::plumb
