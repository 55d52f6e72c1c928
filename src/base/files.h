// File descriptors, and files made safely in directories that others can write to.
// Paths are real ones (see root.h). A failure leaves its reason in errno.
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kesta {

/// Owns a descriptor and closes it, without disturbing errno.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
    FileDescriptor(FileDescriptor&& other) noexcept : descriptor_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        reset(other.release());
        return *this;
    }
    // Most that go are empty, moved from or never given one: those close nothing, without a call.
    ~FileDescriptor() {
        if (descriptor_ >= 0) reset();
    }

    explicit operator bool() const { return descriptor_ >= 0; }
    int get() const { return descriptor_; }
    int release() { return std::exchange(descriptor_, -1); }
    void reset(int descriptor = -1);

private:
    int descriptor_ = -1;
};

/// Whether `error` tells of a lack of descriptors or memory in the program or the system: one that passes, after
/// which the same call may well succeed.
inline bool is_shortage(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOBUFS;
}

/// Closes every descriptor above standard error: those that a daemon's starter left open (a shell's, a test
/// runner's pipe) are not the daemon's to hold, and one kept would hold up whoever waits for that pipe's end.
void close_inherited_descriptors();

/// Like open(2), but close-on-exec, and only for a regular file of the caller's own that is not reached through a
/// symbolic or second hard link (EPERM otherwise). O_TRUNC takes effect only after those checks.
FileDescriptor open_own_file(const std::string& path, int flags, mode_t mode = 0644);

/// Writes all of `contents`, going on after short writes and signals.
bool write_all(int descriptor, std::string_view contents);

/// Everything up to the end of the file.
std::optional<std::string> read_all(int descriptor);
std::optional<std::string> read_file(const std::string& path);

/// Puts a complete new file in the place of `path`, in one step; on failure the old one is untouched.
bool replace_file(const std::string& path, std::string_view contents, mode_t mode = 0644);

}  // namespace kesta
