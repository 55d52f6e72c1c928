/*
 * Puts a STREAMS layer in the test's own process behind the stream calls of the library. The
 * constructor points the global tli::stream_calls at a table of static functions; plain function
 * pointers carry no object, so these find theirs through `current`. A descriptor leads through a
 * map to its UserStream, and errors come back as the system gives them, as -1 with errno set. The
 * destructor puts the former table back and clears `current`, so one such object may live at a
 * time and the library may be called on its streams during that life.
 */
#include "platform/tli/harness_streams.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

// Last: its macros would clash with the STREAMS layer's layouts.
#include <kesta/streams.h>

namespace kesta::test {
namespace {

HarnessStreams* current = nullptr;

// A null buffer or a negative length is an absent part; a length of 0 is a present, empty one. The
// two must stay apart, as putmsg records a present control part in `controls`.
std::optional<Octets> part(const strbuf* buffer) {
    if (!buffer || buffer->len < 0) return std::nullopt;
    auto* octets = reinterpret_cast<const std::uint8_t*>(buffer->buf);
    return Octets(octets, octets + buffer->len);
}

// The reverse of part(): an absent part is told by a length of -1. Ten octets for a maxlen of 4
// would be cut to 4, so the caller's buffer is not overrun.
void fill(strbuf* buffer, const std::optional<Octets>& octets) {
    if (!buffer) return;
    if (!octets) {
        buffer->len = -1;
        return;
    }
    buffer->len = static_cast<int>(std::min<std::size_t>(octets->size(), static_cast<std::size_t>(buffer->maxlen)));
    // A read of no room may name no buffer.
    if (buffer->len > 0) std::memcpy(buffer->buf, octets->data(), static_cast<std::size_t>(buffer->len));
}

}  // namespace

HarnessStreams::HarnessStreams(StreamsHarness& harness, streams::Credentials credentials)
    : credentials(credentials),
      harness_(harness),
      calls_{open, close, putmsg, getmsg, ioctl, poll, status, mode},
      previous_(tli::stream_calls) {
    current = this;
    tli::stream_calls = &calls_;
}

HarnessStreams::~HarnessStreams() {
    // Streams a test left open are closed directly, not through the table, and stay in the map so
    // that the loop's iterator holds.
    for (auto& [descriptor, stream] : streams_)
        if (stream.open()) stream.close(true);
    tli::stream_calls = previous_;
    current = nullptr;
}

// The pointer lies in the map and holds until close() erases the descriptor.
UserStream* HarnessStreams::stream(int descriptor) {
    auto found = streams_.find(descriptor);
    if (found == streams_.end() || !found->second.open()) return nullptr;
    return &found->second;
}

int HarnessStreams::open(const char* path, int) {
    std::string_view node{path};
    if (!node.starts_with("/dev/")) {
        errno = ENOENT;
        return -1;
    }
    node.remove_prefix(5);
    // The node is opened for reading and writing whatever flags the caller gave. "/dev/cltsdev"
    // reaches the registry as "cltsdev".
    auto opened = current->harness_.registry.open(node, streams::FREAD | streams::FWRITE, current->credentials);
    current->harness_.run();
    if (!opened.stream) {
        errno = opened.error;
        return -1;
    }
    int descriptor = 100;
    while (current->streams_.contains(descriptor)) ++descriptor;
    current->streams_.emplace(descriptor, UserStream{current->harness_, opened.stream, current->credentials});
    // Descriptor numbers are reused but serials are not: if 100 is opened, closed and opened
    // again, its serial goes from 1 to 2, and status() shows the difference.
    current->serials_[descriptor] = current->next_serial_++;
    return descriptor;
}

int HarnessStreams::close(int descriptor) {
    auto* stream = current->stream(descriptor);
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    stream->close(true);
    // Erased after the close, since `stream` points into this map.
    current->streams_.erase(descriptor);
    current->serials_.erase(descriptor);
    return 0;
}

int HarnessStreams::putmsg(int descriptor, const strbuf* control, const strbuf* data, int flags) {
    auto* stream = current->stream(descriptor);
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    ++current->calls;
    auto control_part = part(control);
    // Runs before the part is recorded or put. The hook must not close this descriptor, as
    // `stream` would then dangle.
    if (current->before_put) current->before_put(control_part.value_or(Octets{}));
    if (control_part) current->controls.push_back(*control_part);
    int error = stream->put(control_part, part(data), flags & RS_HIPRI);
    if (error == EAGAIN) error = current->interrupted_wait();
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int HarnessStreams::getmsg(int descriptor, strbuf* control, strbuf* data, int* flags) {
    ++current->calls;
    auto* stream = current->stream(descriptor);
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    auto room = [](const strbuf* buffer) -> std::optional<std::size_t> {
        if (!buffer || buffer->maxlen < 0) return std::nullopt;
        return static_cast<std::size_t>(buffer->maxlen);
    };
    auto received = stream->get(room(control), room(data));
    // On an error the caller's buffers and flags are left as they were.
    if (received.error == EAGAIN) received.error = current->interrupted_wait();
    if (received.error != 0) {
        errno = received.error;
        return -1;
    }
    fill(control, received.control);
    fill(data, received.data);
    if (flags) *flags = received.high_priority ? RS_HIPRI : 0;
    return received.more;
}

int HarnessStreams::ioctl(int descriptor, int request, int) {
    ++current->calls;
    auto* stream = current->stream(descriptor);
    if (!stream) {
        errno = EBADF;
        return -1;
    }
    if (request == I_SETSIG) return 0;
    errno = EINVAL;
    return -1;
}

int HarnessStreams::poll(pollfd* descriptors, nfds_t count, int) {
    ++current->calls;
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        // An unknown descriptor keeps these zero events and is not counted as ready.
        descriptors[i].revents = 0;
        auto* stream = current->stream(descriptors[i].fd);
        if (!stream) continue;
        // A lost answer is taken off the head before the library can see it.
        while (current->answers_to_lose > 0 && (stream->poll() & POLLIN)) {
            stream->get(4096, 65536);
            --current->answers_to_lose;
        }
        // As with the system's poll, a hangup or an error is told even if not asked for.
        descriptors[i].revents = static_cast<short>(stream->poll() & (descriptors[i].events | POLLHUP | POLLERR));
        if (descriptors[i].revents) ++ready;
    }
    return ready;
}

int HarnessStreams::status(int descriptor, struct stat* status) {
    auto serial = current->serials_.find(descriptor);
    if (serial == current->serials_.end()) return ::fstat(descriptor, status);
    *status = {};
    status->st_mode = S_IFSOCK;
    status->st_ino = serial->second;
    return 0;
}

int HarnessStreams::mode(int descriptor) {
    if (!current->stream(descriptor)) {
        errno = EBADF;
        return -1;
    }
    return current->blocking ? O_RDWR : O_RDWR | O_NONBLOCK;
}

int HarnessStreams::interrupted_wait() {
    // With `blocking` set and `signals` at 2, two waits give EINTR and the third EAGAIN.
    if (!blocking || signals == 0) return EAGAIN;
    --signals;
    return EINTR;
}

}  // namespace kesta::test
