// The library's system calls, as the library declares them, handed to the harnessed library.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "harnessed_library.h"
#include "lib/assoc/system_calls.h"

namespace kesta::test {
namespace {

// The lambdas of the call table capture nothing and find their library here. It is set only while
// a guard from serve_library_calls lives, and they use it without a check.
HarnessedLibrary* serving = nullptr;

/// The one node an endpoint may be opened on, as its status shows it.
constexpr str_node_status clone_node{40, 0, 1, 0};

// Turns an error number into the system call convention: ENOENT becomes -1 with errno set, while 0
// leaves errno alone.
int answer(int error) {
    if (error == 0) return 0;
    errno = error;
    return -1;
}

// A null buffer or a negative len means no part at all; a len of 0 gives a part that is present
// but empty.
std::optional<Octets> part_of(const strbuf* buffer) {
    if (buffer == nullptr || buffer->len < 0) return std::nullopt;
    const auto* octets = reinterpret_cast<const std::uint8_t*>(buffer->buf);
    return Octets(octets, octets + buffer->len);
}

std::optional<std::size_t> room(const strbuf* buffer) {
    if (buffer == nullptr || buffer->maxlen < 0) return std::nullopt;
    return static_cast<std::size_t>(buffer->maxlen);
}

/// Copies one part of a received message into the caller's buffer: length -1 for a part that is absent.
void fill(strbuf* buffer, const std::optional<Octets>& part) {
    // The same test as in room(), so a part the caller did not ask for leaves its buffer
    // untouched. The copy below has no bound of its own: it relies on getmsg keeping the part
    // within the maxlen it was given.
    if (buffer == nullptr || buffer->maxlen < 0) return;
    if (!part) {
        buffer->len = -1;
        return;
    }
    buffer->len = static_cast<int>(part->size());
    if (!part->empty()) std::memcpy(buffer->buf, part->data(), part->size());
}

const assoc::SystemCalls harnessed_calls{
    .open =
        [](const char* path, int oflag) {
            int fd = -1;
            const int error = serving->open(path, (oflag & (O_NONBLOCK | O_NDELAY)) != 0, fd);
            return error == 0 ? fd : answer(error);
        },
    .close = [](int fd) { return answer(serving->close(fd)); },
    .node_status =
        [](const char* path, str_node_status* status) {
            if (std::strcmp(path, "/dev/stackmux") != 0) return answer(ENOENT);
            *status = clone_node;
            return 0;
        },
    .push = [](int fd, const char* module) { return answer(serving->push(fd, module)); },
    .flush = [](int fd, int which) { return answer(serving->flush(fd, which)); },
    .putmsg =
        [](int fd, const strbuf* control, const strbuf* data, int flags) {
            return answer(serving->putmsg(fd, part_of(control), part_of(data), (flags & RS_HIPRI) != 0));
        },
    .getmsg =
        [](int fd, strbuf* control, strbuf* data, int* flags) {
            const bool high_priority_only = flags != nullptr && (*flags & RS_HIPRI) != 0;
            HarnessedLibrary::Taken taken = serving->getmsg(fd, room(control), room(data), high_priority_only);
            // Checked before anything is filled in, so a failed call leaves the caller's buffers
            // and flags as they were.
            if (taken.result < 0) return answer(taken.error);
            fill(control, taken.control);
            fill(data, taken.data);
            // The flags word works both ways: on entry it can restrict the call to high-priority
            // messages, on return it tells which kind was taken.
            if (flags != nullptr) *flags = taken.high_priority ? RS_HIPRI : 0;
            return taken.result;
        },
    .poll =
        [](pollfd* fds, nfds_t count, int timeout) {
            int error = 0;
            const int ready = serving->poll(fds, count, timeout, error);
            return ready < 0 ? answer(error) : ready;
        },
    .open_file_limit = nullptr,
};

}  // namespace

// The old table is copied before it is replaced, and the guard's deleter holds that copy. The
// deleter runs when the last copy of the guard goes, even though the pointer it guards is null. It
// clears serving and does not bring back an earlier library, so guards must not overlap, and the
// library must outlive its guard.
std::shared_ptr<void> serve_library_calls(HarnessedLibrary& library) {
    serving = &library;
    auto saved = std::make_shared<assoc::SystemCalls>(assoc::system_calls);
    assoc::system_calls = harnessed_calls;
    // The harnessed table has no entry for this one, so the previous one stays in use.
    assoc::system_calls.open_file_limit = saved->open_file_limit;
    return std::shared_ptr<void>(nullptr, [saved](void*) {
        assoc::system_calls = *saved;
        serving = nullptr;
    });
}

}  // namespace kesta::test
