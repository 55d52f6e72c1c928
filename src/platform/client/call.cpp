#include "platform/client/call.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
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
/// How many times the process has forked, or been forked: the streams open before are shared since.
std::atomic<unsigned> forks{0};

pid_t process_id() {
    static const bool followed = [] {
        pthread_atfork(
            nullptr, [] { ++forks; },
            [] {
                ++forks;
                own_process = getpid();
            });
        own_process = getpid();
        return true;
    }();
    (void)followed;
    return own_process;
}

/// The streams this process opened, each with the number of forks when it was opened.
class ClaimedStreams {
public:
    void claim(int socket) {
        (void)process_id();
        std::lock_guard guard{lock_};
        claimed_[socket] = forks;
    }
    void forget(int socket) {
        std::lock_guard guard{lock_};
        claimed_.erase(socket);
    }
    bool unshared(int socket) {
        std::lock_guard guard{lock_};
        auto claimed = claimed_.find(socket);
        return claimed != claimed_.end() && claimed->second == forks;
    }

private:
    std::mutex lock_;
    std::unordered_map<int, unsigned> claimed_;
};

ClaimedStreams& claimed_streams() {
    static ClaimedStreams streams;
    return streams;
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

/// How often a held call looks for its reply when it has no doorbell.
constexpr int no_doorbell_wait = 10;

/// Wakes one thread that waits for a held call's reply, when another thread has read it for it.
class Doorbell {
public:
    Doorbell() : event_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), owner_(process_id()) {}

    /// A child after fork has its parent's, which it must not share.
    bool inherited() const { return owner_ != process_id(); }

    int descriptor() const { return event_.get(); }
    void ring() const {
        std::uint64_t one = 1;
        (void)!write(event_.get(), &one, sizeof one);
    }
    void clear() const {
        std::uint64_t count;
        (void)!read(event_.get(), &count, sizeof count);
    }

private:
    FileDescriptor event_;
    pid_t owner_;
};

Doorbell& own_doorbell() {
    thread_local Doorbell doorbell;
    if (doorbell.inherited()) doorbell = Doorbell{};
    return doorbell;
}

/// A thread that waits for the reply to a held call, and the reply once another thread has read it.
struct Waiter {
    const Doorbell* doorbell;
    std::optional<Octets> packet;
    bool wants_turn = false;  ///< It waits for the reading turn, which another thread has.
};

/// What the threads of this process share about one stream's socket.
struct SharedSocket {
    /// One thread reads the socket at a time, and a call that is not held keeps it for the whole call, so that it
    /// reads its reply without waking any other.
    std::mutex reading;
    /// Guards the rest.
    std::mutex mailbox;
    std::map<std::uint32_t, Waiter*> waiters;  ///< Held calls by sequence.
    bool gone = false;                         ///< The host's end has closed.
    std::optional<std::uint32_t> notice;       ///< The events of the last notice a call read on its way.
    int users = 0;

    /// Wakes the waiters that wait for the reading turn, so that each looks at the socket again.
    void ring_waiters() {
        std::lock_guard guard{mailbox};
        for (auto& [sequence, waiter] : waiters)
            if (std::exchange(waiter->wants_turn, false)) waiter->doorbell->ring();
    }
};

/// The shared state of a socket, while a call on it runs.
class SocketUse {
public:
    explicit SocketUse(int socket) {
        std::lock_guard guard{table_lock()};
        auto& place = table()[socket];
        if (!place) place = std::make_unique<SharedSocket>();
        shared_ = place.get();
        ++shared_->users;
    }
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;
    ~SocketUse() {
        std::lock_guard guard{table_lock()};
        // The state is kept for the next call rather than made anew for each; the number may be a new stream's
        // by then, which must not inherit the last one's end.
        if (--shared_->users == 0) {
            std::lock_guard mailbox{shared_->mailbox};
            shared_->gone = false;
            shared_->notice.reset();
        }
    }

    SharedSocket& operator*() const { return *shared_; }
    SharedSocket* operator->() const { return shared_; }

private:
    static std::mutex& table_lock() {
        static std::mutex lock;
        return lock;
    }
    static std::unordered_map<int, std::unique_ptr<SharedSocket>>& table() {
        static std::unordered_map<int, std::unique_ptr<SharedSocket>> sockets;
        return sockets;
    }

    SharedSocket* shared_;
};

/// The right to read a socket, taken for a while: when it ends, the threads that wait for held calls are woken to
/// look at the socket again.
class ReadingTurn {
public:
    /// Waits for the turn; with `wait` false, the turn is only taken by `try_take`.
    ReadingTurn(SharedSocket& shared, bool wait) : shared_(shared), lock_(shared.reading, std::defer_lock) {
        if (wait) lock_.lock();
    }
    void try_take() { (void)lock_.try_lock(); }
    ReadingTurn(const ReadingTurn&) = delete;
    ReadingTurn& operator=(const ReadingTurn&) = delete;
    ~ReadingTurn() { end(); }

    explicit operator bool() const { return lock_.owns_lock(); }
    void end() {
        if (!lock_.owns_lock()) return;
        lock_.unlock();
        shared_.ring_waiters();
    }

private:
    SharedSocket& shared_;
    std::unique_lock<std::mutex> lock_;
};

/// What one packet read from the socket turned out to be.
enum class Arrival {
    own,      ///< The reply awaited, in the thread's packet room.
    passed,   ///< Another thread's reply, handed to it.
    other,    ///< A notice, or something to pass over.
    nothing,  ///< Nothing was there to read.
    gone,     ///< The host's end has closed, or the socket failed.
};

/// Reads one packet with the reading lock held; `own` is the sequence whose reply the caller wants, 0 for none.
Arrival read_one(int socket, SharedSocket& shared, std::uint32_t own, bool wait, std::optional<FrameView>& frame) {
    auto room = packet_room();
    auto packet = receive_packet(socket, room, wait);
    if (!packet && errno == EAGAIN) return Arrival::nothing;
    if (!packet || packet->size == 0) {
        std::lock_guard guard{shared.mailbox};
        shared.gone = true;
        return Arrival::gone;
    }
    frame = packet->truncated ? std::nullopt : parse_frame(room.first(packet->size));
    if (!frame) return Arrival::other;
    const FrameHeader& header = frame->header;
    if (header.kind == PacketKind::notice) {
        std::lock_guard guard{shared.mailbox};
        shared.notice = header.events;
        return Arrival::other;
    }
    if (header.kind != PacketKind::reply) return Arrival::other;
    if (own != 0 && header.sequence == own) return Arrival::own;
    std::lock_guard guard{shared.mailbox};
    auto waiter = shared.waiters.find(header.sequence);
    // A reply that no thread waits for answers a call given up on, or another process's.
    if (waiter == shared.waiters.end()) return Arrival::other;
    waiter->second->packet = to_octets(room.first(packet->size));
    waiter->second->doorbell->ring();
    return Arrival::passed;
}

/// The reply in `frame`. When a message waits, the host's notice follows the reply: the call returns once the
/// socket is readable, so that a poll right after it sees what the call caused.
Reply finish(int socket, const FrameView& frame) {
    if (frame.header.events & input_events) wait_readable(socket, notice_wait);
    return Reply{frame.header, frame.control, frame.data};
}

FrameHeader request_header(int socket, const Request& request) {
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
    return header;
}

/// Sends a request; empty, with errno, when it could not go for another reason than the host's end.
std::optional<Reply> send_request(int socket, const FrameHeader& header, const Request& request) {
    if (send_frame(socket, header, request.control, request.data, request.passed)) return Reply{};
    if (errno == EPIPE || errno == ECONNRESET) return Reply{.host_gone = true};
    return std::nullopt;
}

/// Cancels the held call `sequence`; its reply comes all the same. A host that has gone shows as the socket's end.
void send_cancel(int socket, std::uint32_t sequence) {
    FrameHeader cancel{.kind = PacketKind::request, .call = Call::cancel};
    cancel.sequence = sequence;
    send_frame(socket, cancel);
}

/// A held call's place among the socket's waiters, while it waits.
class Waiting {
public:
    Waiting(SharedSocket& shared, std::uint32_t sequence) : shared_(shared), sequence_(sequence) {
        std::lock_guard guard{shared_.mailbox};
        shared_.waiters[sequence_] = &waiter_;
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() {
        std::lock_guard guard{shared_.mailbox};
        shared_.waiters.erase(sequence_);
    }

    /// Takes the reading turn if it is free; when it is not, the thread that has it rings at its end.
    void take_turn(ReadingTurn& turn) {
        set_wants_turn(true);
        turn.try_take();
        if (turn) set_wants_turn(false);
    }

    /// The reply, once another thread has read it; moved into the thread's packet room.
    std::optional<FrameView> handed_over(bool& gone) {
        std::lock_guard guard{shared_.mailbox};
        gone = shared_.gone;
        if (!waiter_.packet) return std::nullopt;
        auto room = packet_room();
        std::copy(waiter_.packet->begin(), waiter_.packet->end(), room.begin());
        return parse_frame(room.first(waiter_.packet->size()));
    }

private:
    void set_wants_turn(bool wants) {
        std::lock_guard guard{shared_.mailbox};
        waiter_.wants_turn = wants;
    }

    SharedSocket& shared_;
    std::uint32_t sequence_;
    Waiter waiter_{&own_doorbell(), std::nullopt};
};

}  // namespace

std::optional<Reply> call_host(int socket, const Request& request) {
    FrameHeader header = request_header(socket, request);
    const bool nonblocking = header.options & to_underlying(CallOption::nonblocking);
    SocketUse shared{socket};
    ReadingTurn turn{*shared, true};
    auto sent = send_request(socket, header, request);
    if (!sent || sent->host_gone) return sent;
    for (std::optional<FrameView> frame;;) {
        // A blocking socket waits in the receive itself; a non-blocking one is waited for by poll.
        Arrival arrival = read_one(socket, *shared, header.sequence, !nonblocking, frame);
        if (arrival == Arrival::own) return finish(socket, *frame);
        if (arrival == Arrival::gone || (arrival == Arrival::nothing && !wait_readable(socket)))
            return Reply{.host_gone = true};
    }
}

void claim_stream(int socket) {
    claimed_streams().claim(socket);
}

void forget_stream(int socket) {
    claimed_streams().forget(socket);
}

bool reads_may_wait_in_host(int socket) {
    return claimed_streams().unshared(socket);
}

std::optional<Reply> call_host_held(int socket, const Request& request) {
    FrameHeader header = request_header(socket, request);
    SocketUse shared{socket};
    Waiting waiting{*shared, header.sequence};
    auto sent = send_request(socket, header, request);
    if (!sent || sent->host_gone) return sent;
    const Doorbell& doorbell = own_doorbell();
    bool cancelled = false;
    // Only the thread whose turn it is reads the socket; one that cannot have the turn waits for its doorbell,
    // which rings when the turn ends or its reply has been handed over.
    for (bool looks_at_socket = true;;) {
        // Without a doorbell (no descriptor could be had for it) the wait looks again now and then.
        pollfd entries[2] = {{doorbell.descriptor(), POLLIN, 0}, {socket, POLLIN, 0}};
        int ready = poll(entries, looks_at_socket ? 2 : 1, doorbell.descriptor() < 0 ? no_doorbell_wait : -1);
        if (ready < 0 && errno == EINTR && !cancelled) {
            send_cancel(socket, header.sequence);
            cancelled = true;
        }
        if (ready > 0 && entries[0].revents) doorbell.clear();

        bool gone = false;
        if (auto frame = waiting.handed_over(gone)) return finish(socket, *frame);
        if (gone) return Reply{.host_gone = true};
        ReadingTurn turn{*shared, false};
        waiting.take_turn(turn);
        looks_at_socket = static_cast<bool>(turn);
        for (std::optional<FrameView> frame; turn;) {
            Arrival arrival = read_one(socket, *shared, header.sequence, false, frame);
            if (arrival == Arrival::own) {
                turn.end();
                return finish(socket, *frame);
            }
            if (arrival == Arrival::gone) return Reply{.host_gone = true};
            // Reading stops after another's reply, so that the notice behind it is left for its caller to see.
            if (arrival != Arrival::other) break;
        }
    }
}

std::optional<std::uint32_t> standing_notice(int socket) {
    int queued = 0;
    if (ioctl(socket, SIOCINQ, &queued) != 0 || queued != static_cast<int>(sizeof(FrameHeader))) return std::nullopt;
    std::array<std::uint8_t, sizeof(FrameHeader)> packet{};
    if (recv(socket, packet.data(), packet.size(), MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(packet.size()))
        return std::nullopt;
    auto frame = parse_frame(packet);
    if (!frame || frame->header.kind != PacketKind::notice) return std::nullopt;
    return frame->header.events;
}

std::optional<std::uint32_t> take_notices(int socket) {
    SocketUse shared{socket};
    ReadingTurn turn{*shared, true};
    std::optional<std::uint32_t> events;
    {
        std::lock_guard guard{shared->mailbox};
        events = std::exchange(shared->notice, std::nullopt);
    }
    for (std::optional<FrameView> frame;;) {
        Arrival arrival = read_one(socket, *shared, 0, false, frame);
        if (arrival == Arrival::gone) return POLLHUP;
        if (arrival == Arrival::other && frame && frame->header.kind == PacketKind::notice)
            events = frame->header.events;
        // Reading stops after another's reply, so that the notice behind it is left for its caller to see.
        if (arrival == Arrival::nothing || arrival == Arrival::passed) break;
    }
    std::lock_guard guard{shared->mailbox};
    shared->notice.reset();
    return events;
}

}  // namespace kesta::host_link
