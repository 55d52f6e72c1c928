#include "programs/stackplumbd/lock_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/root.h"

namespace kesta::plumb {
namespace {

/// Whether something stands at `path` that is not a file of this user's own, which a lock file could be.
bool foreign(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return false;
    return !S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink > 1;
}

/// Whether a process holds a lock on the file at `path`, which need not be this user's own.
bool held_elsewhere(const std::string& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    struct flock wanted {};
    wanted.l_type = F_WRLCK;
    wanted.l_whence = SEEK_SET;
    return fcntl(file.get(), F_GETLK, &wanted) == 0 && wanted.l_type != F_UNLCK;
}

}  // namespace

LockFile::Outcome LockFile::open(pid_t pid, bool verbose) {
    auto directory = rooted(lock_directory);
    struct stat status {};
    if (stat(directory.c_str(), &status) < 0) {
        if (verbose) log_.trace(fmt::format("Creating lock directory {}\n", lock_directory));
        if (mkdir(directory.c_str(), 01777) < 0 && errno != EEXIST) {
            report_failure("{}: Failed to create directory {}", program_name_, lock_directory);
            return Outcome::failed;
        }
    } else if (!S_ISDIR(status.st_mode)) {
        log_.error(fmt::format("{}: {} is not a directory!", program_name_, lock_directory));
        return Outcome::failed;
    }
    path_ = directory + "/" + lock_name;
    if (foreign(path_)) {
        // Not a file of this user's own: what another user's daemon left, or something planted in a shared
        // directory to keep the stack from starting. A daemon that holds it runs; anything else is only a name,
        // which goes (where this user may remove it), and the lock is made afresh.
        if (held_elsewhere(path_)) return Outcome::held_by_another;
        unlink(path_.c_str());
    }
    file_ = open_own_file(path_, O_WRONLY | O_CREAT, 0644);
    if (!file_) {
        // An ordinary user, say, is told that it may not write there.
        report_failure("stackplumbd: {}: Failed to open lock file {}/{}", program_name_, lock_directory, lock_name);
        return Outcome::failed;
    }
    if (!lock(0, 2)) return Outcome::held_by_another;
    if (ftruncate(file_.get(), 0) < 0 || !record(pid)) {
        // An empty lock file names no daemon; it goes with the start that could not fill it (a full disk, say).
        remove();
        return Outcome::failed;
    }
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
    report_failure("{}: Can't write process id in lockfile {}/{}", program_name_, lock_directory, lock_name);
    return false;
}

void LockFile::remove() {
    if (!file_) return;
    unlink(path_.c_str());
    file_.reset();
}

}  // namespace kesta::plumb
