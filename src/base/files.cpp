/*
 * Wraps POSIX file calls, with descriptors held in FileDescriptor objects so that an early return
 * closes them while errno keeps the cause. read_file opens a path and hands over to read_all;
 * replace_file fills a draft through write_all, then renames it over the target. Both loops borrow
 * the caller's descriptor and leave it open.
 */
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/scope.h"

namespace kesta {

void FileDescriptor::reset(int descriptor) {
    ScopedValue keep{errno, errno};
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = descriptor;
}

void close_inherited_descriptors() {
    constexpr unsigned first = STDERR_FILENO + 1;
    if (close_range(first, ~0U, 0) == 0) return;
    // A kernel without close_range: the descriptors that are open, as the process's own table lists them.
    DIR* listing = opendir("/proc/self/fd");
    if (!listing) return;
    const int own = dirfd(listing);
    std::vector<int> open;
    while (const dirent* entry = readdir(listing)) {
        const int descriptor = std::atoi(entry->d_name);
        // The entries "." and ".." turn into 0 and drop out here. Numbers are collected first,
        // since closing while reading would change the directory being listed.
        if (descriptor >= static_cast<int>(first) && descriptor != own) open.push_back(descriptor);
    }
    closedir(listing);
    for (int descriptor : open) close(descriptor);
}

FileDescriptor open_own_file(const std::string& path, int flags, mode_t mode) {
    // O_NONBLOCK means nothing to a regular file, but keeps a planted FIFO from holding the open.
    FileDescriptor file{open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode)};
    struct stat status {};
    // fstat asks about the descriptor, not the path, so the file checked is the one opened even if
    // the name changes meanwhile.
    if (!file || fstat(file.get(), &status) != 0) return {};
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid() || status.st_nlink > 1) {
        errno = EPERM;
        return {};
    }
    if ((flags & O_TRUNC) && ftruncate(file.get(), 0) != 0) return {};
    return file;
}

bool write_all(int descriptor, std::string_view contents) {
    while (!contents.empty()) {
        ssize_t written = write(descriptor, contents.data(), contents.size());
        if (written < 0 && errno != EINTR) return false;
        // An interrupted write gives -1 and removes nothing, so the same octets are tried again.
        if (written > 0) contents.remove_prefix(written);
    }
    return true;
}

std::optional<std::string> read_all(int descriptor) {
    std::string contents;
    char block[16384];
    while (ssize_t count = read(descriptor, block, sizeof block)) {
        if (count < 0 && errno != EINTR) return std::nullopt;
        if (count > 0) contents.append(block, count);
    }
    return contents;
}

std::optional<std::string> read_file(const std::string& path) {
    FileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    return file ? read_all(file.get()) : std::nullopt;
}

bool replace_file(const std::string& path, std::string_view contents, mode_t mode) {
    // The draft lies beside the target because rename cannot cross file systems.
    std::string draft = path + ".XXXXXX";
    FileDescriptor file{mkostemp(draft.data(), O_CLOEXEC)};
    if (!file) return false;
    // fchmod sets the mode exactly, whatever the umask. release comes before close so that the
    // destructor does not close the number again.
    if (fchmod(file.get(), mode) == 0 && write_all(file.get(), contents) && close(file.release()) == 0 &&
        std::rename(draft.c_str(), path.c_str()) == 0)
        return true;
    ScopedValue keep{errno, errno};
    unlink(draft.c_str());
    return false;
}

}  // namespace kesta
