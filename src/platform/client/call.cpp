#include "platform/client/call.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/client/host_link.h"

namespace kesta::host_link {

namespace {

/// Room for one packet, and one octet more to tell an oversized one.
MutableOctetSpan packet_room() {
    thread_local std::vector<std::uint8_t> room(max_frame + 1);
    return room;
}

/// The process id, asked once and again in a child after fork rather than at every call.
std::atomic<pid_t> own_process{0};

pid_t process_id() {
    static const bool followed = [] {
        pthread_atfork(nullptr, nullptr, [] { own_process = getpid(); });
        own_process = getpid();
        return true;
    }();
    (void)followed;
    return own_process;
}

/// A number for the next call. The process id is part of it, so that a parent and a child that share a stream
/// after fork do not take each other's replies.
std::uint32_t next_sequence() {
    static std::atomic<std::uint32_t> calls{0};
    return static_cast<std::uint32_t>(process_id()) << 16 ^ ++calls;
}

/// Waits until a packet is there to read, or `milliseconds` have passed (-1: no limit); false on a failure.
bool wait_readable(int socket, int milliseconds = -1) {
    pollfd entry{socket, POLLIN, 0};
    while (poll(&entry, 1, milliseconds) < 0)
        if (errno != EINTR) return false;
    return true;
}

/// The events that make a stream's socket readable.
constexpr std::uint32_t input_events = POLLIN | POLLPRI | POLLERR | POLLHUP;

/// How long a caller waits for the notice that follows a reply; it comes at once unless another thread of the
/// process took it first.
constexpr int notice_wait = 1000;

/// One call at a time on a stream in this process, so that threads sharing it take only their own replies.
std::mutex& calls_on(int socket) {
    static std::array<std::mutex, 64> locks;
    return locks[static_cast<std::size_t>(socket) % locks.size()];
}

}  // namespace

std::optional<Reply> call_host(int socket, const Request& request) {
    FrameHeader header{.kind = PacketKind::request, .call = request.call};
    bool nonblocking = request.nonblocking.value_or(false);
    if (!request.nonblocking) {
        int mode = fcntl(socket, F_GETFL);
        nonblocking = mode >= 0 && (mode & O_NONBLOCK);
    }
    if (nonblocking) header.options = to_underlying(CallOption::nonblocking);
    header.sequence = next_sequence();
    header.first = request.first;
    header.second = request.second;
    header.third = request.third;
    std::lock_guard one_call{calls_on(socket)};
    if (!send_frame(socket, header, request.control, request.data, request.passed)) {
        if (errno == EPIPE || errno == ECONNRESET) return Reply{.host_gone = true};
        return std::nullopt;
    }
    auto room = packet_room();
    for (;;) {
        // A blocking socket waits in the receive itself; a non-blocking one is waited for by poll.
        auto packet = receive_packet(socket, room, !nonblocking);
        if (!packet) {
            if (errno == EAGAIN && wait_readable(socket)) continue;
            return Reply{.host_gone = true};
        }
        if (packet->size == 0) return Reply{.host_gone = true};
        auto frame = packet->truncated ? std::nullopt : parse_frame(room.first(packet->size));
        if (!frame || frame->header.kind != PacketKind::reply || frame->header.sequence != header.sequence) continue;
        // When a message waits, the host's notice follows the reply: the call returns once the socket is
        // readable, so that a poll right after it sees what the call caused.
        if (frame->header.events & input_events) wait_readable(socket, notice_wait);
        return Reply{frame->header, frame->control, frame->data};
    }
}

std::optional<std::uint32_t> take_notices(int socket) {
    // Under the lock no call of another thread is waiting for its reply, so only notices are read here.
    std::lock_guard no_call{calls_on(socket)};
    std::optional<std::uint32_t> events;
    auto room = packet_room();
    while (auto packet = receive_packet(socket, room)) {
        if (packet->size == 0) return POLLHUP;
        auto frame = packet->truncated ? std::nullopt : parse_frame(room.first(packet->size));
        if (frame && frame->header.kind == PacketKind::notice) events = frame->header.events;
    }
    if (errno != EAGAIN) return POLLHUP;
    return events;
}

}  // namespace kesta::host_link
