#include "platform/client/call.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/single_threaded.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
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

/// The trips to the host of every thread.
std::atomic<unsigned long> trips_made{0};
std::atomic<unsigned long> trips_waited{0};

/// The process id, asked once and again in a child after fork rather than at every call.
std::atomic<pid_t> own_process{0};

/// The process id; the first call also begins to follow forks.
pid_t process_id();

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

/// Whether a thread other than the calling one may make calls now. While the process has but one thread, none can
/// start until the caller returns, and so none can read a socket on which the caller waits.
bool other_threads_may_call() {
    return !__libc_single_threaded;
}

/// The events that make a stream's socket readable.
constexpr std::uint32_t input_events = POLLIN | POLLPRI | POLLERR | POLLHUP;

/// How long a caller waits for the notice that follows a reply; it comes at once unless another thread of the
/// process took it first.
constexpr int notice_wait = 1000;

/// How often a held call looks for its reply when it has no doorbell.
constexpr int no_doorbell_wait = 10;

}  // namespace

/// Wakes one thread that waits for the reply to its call, when another thread has read it for it, or for a stream's
/// events, when another thread has read a notice.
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

namespace {

Doorbell& own_doorbell() {
    thread_local Doorbell doorbell;
    if (doorbell.inherited()) doorbell = Doorbell{};
    return doorbell;
}

/// What tells a socket from every other while it lives. A descriptor number does not: a stream closed with a
/// plain close leaves its number to the next descriptor, which may be a stream received from another process.
struct SocketIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const SocketIdentity&) const = default;
};

/// The identity that the calling thread's last look within the library call under way found, and the descriptor it
/// looked at: a call looks at its descriptor first (`opened_here`, `look_at_own`), and the state of its socket that
/// it then takes is that socket's, without a second look. Each library call begins and ends without one
/// (`forget_last_look`).
struct LastLook {
    int socket = -1;
    SocketIdentity identity;
};
thread_local LastLook last_look;

std::optional<SocketIdentity> identity_of(int socket) {
    struct stat status {};
    if (fstat(socket, &status) != 0) return std::nullopt;
    last_look = {socket, SocketIdentity{status.st_dev, status.st_ino}};
    return last_look.identity;
}

/// The identity of `socket` as the library call under way looked at it, taken once; looked at anew where the call
/// did not look at it first.
std::optional<SocketIdentity> identity_for_call(int socket) {
    if (std::exchange(last_look.socket, -1) == socket) return last_look.identity;
    return identity_of(socket);
}

/// A thread that waits for the reply to its call while another thread may read the socket, and the reply once
/// another thread has read it for it.
struct Waiter {
    const Doorbell* doorbell;
    std::optional<Octets> packet;
    bool wants_turn = false;  ///< It waits for the reading turn, which another thread has.
    /// It has its reply and waits for the notice that may follow it, which another thread may read first.
    bool awaits_notice = false;
    bool notice_read_elsewhere = false;  ///< Another thread has read a notice since it had its reply.
};

}  // namespace

/// What the threads of this process share about one stream's socket.
struct SharedSocket {
    /// One thread reads the socket at a time. A call whose request went while the socket was free keeps it until
    /// its reply, which it so reads without waking any other; the others send their requests all the same and wait
    /// as `Waiter`s, and the thread that reads a reply not its own hands it over.
    std::mutex reading;
    /// Guards the rest.
    std::mutex mailbox;
    /// The calls that wait for a reply that another thread may read, by sequence: seldom more than one or two, so a
    /// list that keeps its room from call to call.
    std::vector<std::pair<std::uint32_t, Waiter*>> waiters;
    std::vector<NoticeWatch*> watchers;   ///< Guarded by `mailbox`, as their marks are.
    bool gone = false;                    ///< The host's end has closed.
    std::optional<std::uint32_t> notice;  ///< The events of the last notice a call read on its way.
    int users = 0;

    /// Wakes the waiters that wait for the reading turn, so that each looks at the socket again.
    void ring_waiters() {
        std::lock_guard guard{mailbox};
        for (auto& [sequence, waiter] : waiters)
            if (std::exchange(waiter->wants_turn, false)) waiter->doorbell->ring();
    }

    /// Takes in a notice that the calling thread read, and tells every other thread that waits for one.
    void told_of(std::uint32_t events);
};

namespace {

/// The shared state of each socket that calls have used, by descriptor. The descriptors that dup makes of one
/// socket share one state, as they share the socket's packets: a reply that a thread reads through one of them is
/// handed to the thread that waits for it through another, and only one thread reads the socket at a time.
struct SocketTable {
    struct Entry {
        SocketIdentity identity;  ///< Of the socket that the number named when it was last used; none if unknown.
        std::shared_ptr<SharedSocket> shared;
    };
    std::mutex lock;
    std::unordered_map<int, Entry> sockets;

    /// The state of the socket that `number`, of `identity`, names now. The lock is held.
    std::shared_ptr<SharedSocket> state_of(int number, std::optional<SocketIdentity> identity) {
        Entry& entry = sockets[number];
        if (entry.shared && identity && entry.identity == *identity) return entry.shared;
        // A number seen for the first time, or that names another socket now.
        entry = {identity.value_or(SocketIdentity{}), nullptr};
        if (identity)
            for (auto& [other, known] : sockets)
                if (other != number && known.shared && known.identity == *identity) entry.shared = known.shared;
        if (!entry.shared) entry.shared = std::make_shared<SharedSocket>();
        return entry.shared;
    }

    /// In a child after fork. The state is of the parent's calls, whose threads are not here and may have held
    /// its locks, so the child starts afresh; the parent's is kept but never used again, as a lock that may be
    /// held cannot be destroyed.
    void start_afresh() {
        static auto* parents = new std::vector<std::shared_ptr<SharedSocket>>;
        for (auto& [socket, entry] : sockets) parents->push_back(std::move(entry.shared));
        sockets.clear();
    }
};

SocketTable& socket_table() {
    static SocketTable table;
    return table;
}

/// The polls that wait while other threads may read their streams' notices.
struct PollWatches {
    std::mutex lock;
    std::vector<PollWatch*> watches;
    std::atomic<std::size_t> count{0};  ///< Of `watches`, read without the lock by every thread that reads a notice.
};

PollWatches& poll_watches() {
    static auto* watches = new PollWatches;
    return *watches;
}

/// The uses of every socket's state under way, in every thread: while there are none, no other thread can take a
/// poll's notices. Those of a process of one thread are not counted (`counted` below): no poll of another thread
/// can be under way with them, and a call spares the two changes of a count that every thread shares.
std::atomic<long> uses_under_way{0};

/// Counts a user of the state of the socket that `socket`, of `identity`, names now, and gives it.
std::shared_ptr<SharedSocket> use_state(int socket, std::optional<SocketIdentity> identity, bool counted) {
    SocketTable& table = socket_table();
    std::lock_guard guard{table.lock};
    auto shared = table.state_of(socket, identity);
    ++shared->users;
    if (counted) ++uses_under_way;
    return shared;
}

/// Ends a use of `shared`, counted among those under way or not as it was begun.
void end_use(SharedSocket& shared, bool counted) {
    std::lock_guard guard{socket_table().lock};
    if (counted) --uses_under_way;
    // The state is kept for the next call rather than made anew for each, which must look at the socket's end
    // anew.
    // With the last user gone no other thread holds the state, and the next takes the table's lock first.
    if (--shared.users == 0) {
        shared.gone = false;
        shared.notice.reset();
    }
}

/// The shared state of a socket, while a call on it runs.
class SocketUse {
public:
    explicit SocketUse(int socket)
        : counted_(other_threads_may_call()), shared_(use_state(socket, identity_for_call(socket), counted_)) {}
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;
    ~SocketUse() { end_use(*shared_, counted_); }

    SharedSocket& operator*() const { return *shared_; }
    SharedSocket* operator->() const { return shared_.get(); }

private:
    bool counted_;  ///< Among the uses under way.
    /// Held while the call runs, should the number come to name another socket meanwhile.
    std::shared_ptr<SharedSocket> shared_;
};

/// The difference `later - earlier` of two counts modulo 2^32, as the credit is counted.
std::int32_t ahead_by(std::uint32_t later, std::uint32_t earlier) {
    return static_cast<std::int32_t>(later - earlier);
}

/// The streams this process opened, and the reads held on them. A read is held only on a stream that no other
/// process shares: a read held for one of several could be answered to another that reads the socket meanwhile,
/// which passes over a reply not its own, and the message in it would be lost. So a fork first ends every held
/// read and waits until each has its reply; the streams opened before it are shared from then on.
class OwnStreams {
public:
    void claim(int socket, std::uint32_t credit) {
        auto identity = identity_of(socket);
        std::lock_guard guard{lock_};
        if (identity)
            claimed_[socket] = {*identity, forks_, credit};
        else
            claimed_.erase(socket);
    }

    /// Takes in the credit that a reply or notice on `socket` carries, when it grants more than was known: a
    /// packet read on another call's way may have been sent before puts that the host has taken since.
    void grant(int socket, std::uint32_t credit) {
        std::lock_guard guard{lock_};
        auto claim = claimed_.find(socket);
        if (claim != claimed_.end() && ahead_by(credit, claim->second.granted) > 0) claim->second.granted = credit;
    }
    /// Whether `socket` is the very socket claimed under its number.
    bool holds(int socket, const SocketIdentity& identity) {
        std::lock_guard guard{lock_};
        auto claim = claimed_.find(socket);
        return claim != claimed_.end() && claim->second.identity == identity;
    }
    /// Takes credit for puts of `sizes` on `socket`, the socket claimed under its number, when it admits them all,
    /// one after another: the host's flow control admits a message of any size while its queue is below the
    /// high-water mark. Whether it did; not when the stream has no credit for all of them, or may be shared.
    bool take_credit(int socket, std::span<const std::size_t> sizes) {
        std::lock_guard guard{lock_};
        Claim* claim = standing_claim(socket);
        if (!claim) return false;
        std::uint32_t spent = claim->spent;
        for (std::size_t size : sizes) {
            if (ahead_by(claim->granted, spent) <= 0) return false;
            spent += static_cast<std::uint32_t>(size);
        }
        claim->spent = spent;
        ++claim->credit_puts;
        return true;
    }
    /// Gives back credit taken for a put that did not go.
    void return_credit(int socket, std::size_t octets) {
        std::lock_guard guard{lock_};
        auto claim = claimed_.find(socket);
        if (claim == claimed_.end()) return;
        claim->second.spent -= static_cast<std::uint32_t>(octets);
        --claim->second.credit_puts;
    }
    /// The puts on credit so far on `socket`; a reply to a request sent after them answers for them all.
    std::uint64_t credit_puts(int socket) {
        std::lock_guard guard{lock_};
        auto claim = claimed_.find(socket);
        return claim == claimed_.end() ? 0 : claim->second.credit_puts;
    }
    /// A reply to a request sent after `puts` puts on credit, granting `credit`. When no put on credit went since
    /// the request, the host had taken every one when it answered, so its grant holds exactly, smaller or not: a
    /// module pushed or popped, or water marks changed, change what the stream can take. Otherwise it is taken in
    /// as `grant` takes a notice's.
    void answered(int socket, std::uint64_t puts, std::uint32_t credit) {
        std::lock_guard guard{lock_};
        answer(socket, puts, credit);
    }
    bool unanswered(int socket) {
        std::lock_guard guard{lock_};
        auto claim = claimed_.find(socket);
        return claim != claimed_.end() && claim->second.answered < claim->second.credit_puts;
    }
    void forget(int socket) {
        std::lock_guard guard{lock_};
        claimed_.erase(socket);
    }
    /// Whether `socket` is the very socket claimed under its number, and whether a blocking read on it may wait
    /// in the host: the process has not forked since it opened it, and is not forking now.
    OwnLook look(int socket, const SocketIdentity& identity) {
        std::lock_guard guard{lock_};
        auto claim = claimed_.find(socket);
        if (claim == claimed_.end() || claim->second.identity != identity) return {};
        return {.opened = true, .unshared = standing_claim(socket) != nullptr};
    }

    /// Counts `waiter` among the held reads on `socket`: the puts on credit so far, which the read's reply will
    /// answer for. Empty when the process has forked since it looked whether the read could be held, or is forking
    /// now.
    std::optional<std::uint64_t> enter(int socket, Waiter& waiter) {
        std::lock_guard guard{lock_};
        Claim* claim = standing_claim(socket);
        if (!claim) return std::nullopt;
        held_.push_back(&waiter);
        return claim->credit_puts;
    }
    /// Ends `waiter`'s count among the held reads on `socket`, and takes in its reply's grant, when a reply came,
    /// as `answered` does.
    void leave(int socket, Waiter& waiter, std::uint64_t puts, std::optional<std::uint32_t> credit) {
        std::lock_guard guard{lock_};
        if (credit) answer(socket, puts, *credit);
        held_.erase(std::ranges::find(held_, &waiter));
        if (held_.empty()) reads_ended_.notify_all();
    }
    /// Whether a fork waits for the held reads to end: each cancels its own.
    bool forking() const { return forking_; }

    /// Before a fork: rings every held read, to cancel itself, and waits until each has its reply. The lock is
    /// kept until the fork is done, so that no read is held or claim changed meanwhile, nor left half made.
    void before_fork() {
        std::unique_lock guard{lock_};
        forking_ = true;
        for (Waiter* waiter : held_) waiter->doorbell->ring();
        reads_ended_.wait(guard, [this] { return held_.empty(); });
        guard.release();
    }
    /// After a fork, in the parent and in the child alike.
    void after_fork() {
        ++forks_;
        forking_ = false;
        lock_.unlock();
    }

private:
    struct Claim {
        SocketIdentity identity;
        unsigned forks;                 ///< The forks before it was opened.
        std::uint32_t granted = 0;      ///< The host's credit, in octets since the open.
        std::uint32_t spent = 0;        ///< The octets of puts on credit.
        std::uint64_t credit_puts = 0;  ///< Puts on credit made.
        std::uint64_t answered = 0;     ///< Of those, the ones that a later request's reply has answered for.
    };

    /// `answered`, with the lock held.
    void answer(int socket, std::uint64_t puts, std::uint32_t credit) {
        auto claim = claimed_.find(socket);
        if (claim == claimed_.end()) return;
        claim->second.answered = std::max(claim->second.answered, puts);
        if (claim->second.credit_puts == puts || ahead_by(credit, claim->second.granted) > 0)
            claim->second.granted = credit;
    }

    /// The claim on `socket` while it lets a read be held: no fork since, none under way. The lock is held.
    Claim* standing_claim(int socket) {
        auto claim = claimed_.find(socket);
        if (forking_ || claim == claimed_.end() || claim->second.forks != forks_) return nullptr;
        return &claim->second;
    }

    std::mutex lock_;
    std::condition_variable reads_ended_;
    std::unordered_map<int, Claim> claimed_;
    std::vector<Waiter*> held_;
    std::atomic<bool> forking_{false};
    unsigned forks_ = 0;  ///< How many times the process has forked, or been forked.
};

OwnStreams& own_streams() {
    static OwnStreams streams;
    return streams;
}

pid_t process_id() {
    static const bool followed = [] {
        // The table of sockets and the list of waiting polls are locked through the fork too, so that the child
        // finds neither held by a thread it has not; they are taken only once the held reads have ended, as those
        // need them to end.
        pthread_atfork(
            [] {
                own_streams().before_fork();
                socket_table().lock.lock();
                poll_watches().lock.lock();
            },
            [] {
                poll_watches().lock.unlock();
                socket_table().lock.unlock();
                own_streams().after_fork();
            },
            [] {
                // The polls that wait are the parent's threads', which the child has not.
                poll_watches().watches.clear();
                poll_watches().count = 0;
                poll_watches().lock.unlock();
                socket_table().start_afresh();
                socket_table().lock.unlock();
                own_process = getpid();
                own_streams().after_fork();
            });
        own_process = getpid();
        return true;
    }();
    (void)followed;
    return own_process;
}

/// The right to read a socket, taken for a while: when it ends, the threads that wait for the turn are woken to look
/// at the socket again.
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

/// Marks the socket's end as come.
Arrival channel_ended(SharedSocket& shared) {
    std::lock_guard guard{shared.mailbox};
    shared.gone = true;
    return Arrival::gone;
}

/// A packet from the host that is not a reply or a notice: the channel no longer says what the host does, and no
/// reply on it can be trusted to come. It is cut both ways, so that this call and every later one find the stream
/// ended, as when the host dies, and the host, seeing the program's end, closes the stream.
Arrival channel_broken(int socket, SharedSocket& shared) {
    shutdown(socket, SHUT_RDWR);
    return channel_ended(shared);
}

/// Reads one packet with the reading lock held; `own` is the sequence whose reply the caller wants, 0 for none.
Arrival read_one(int socket, SharedSocket& shared, std::uint32_t own, bool wait, std::optional<FrameView>& frame) {
    auto room = packet_room();
    auto packet = receive_packet(socket, room, wait);
    if (!packet && errno == EAGAIN) return Arrival::nothing;
    if (!packet || packet->size == 0) return channel_ended(shared);
    frame = packet->truncated ? std::nullopt : parse_frame(room.first(packet->size));
    if (!frame) return channel_broken(socket, shared);
    const FrameHeader& header = frame->header;
    if (header.kind == PacketKind::notice) {
        own_streams().grant(socket, header.credit);
        shared.told_of(header.events);
        PollWatch::tell(socket);
        return Arrival::other;
    }
    if (header.kind != PacketKind::reply) return channel_broken(socket, shared);
    // The caller takes in the credit of its own reply as it takes the answer (`OwnStreams::answered`).
    if (own != 0 && header.sequence == own) return Arrival::own;
    own_streams().grant(socket, header.credit);
    std::lock_guard guard{shared.mailbox};
    auto waiter = std::ranges::find(shared.waiters, header.sequence.value(), &std::pair<std::uint32_t, Waiter*>::first);
    // A reply that no thread waits for answers a call given up on, or another process's.
    if (waiter == shared.waiters.end()) return Arrival::other;
    waiter->second->packet = to_octets(room.first(packet->size));
    waiter->second->awaits_notice = true;
    waiter->second->doorbell->ring();
    return Arrival::passed;
}

}  // namespace

void SharedSocket::told_of(std::uint32_t events) {
    std::lock_guard guard{mailbox};
    notice = events;
    for (auto& [sequence, waiter] : waiters)
        if (waiter->awaits_notice && !std::exchange(waiter->notice_read_elsewhere, true)) waiter->doorbell->ring();
    if (watchers.empty()) return;
    const Doorbell* own = &own_doorbell();
    for (NoticeWatch* watch : watchers)
        if (watch->doorbell_ != own && !std::exchange(watch->told_, true)) watch->doorbell_->ring();
}

PollWatch::PollWatch(std::span<const pollfd> entries) : entries_(entries) {
    if (!other_threads_may_call()) return;
    told_.resize(entries.size());
    doorbell_ = &own_doorbell();
    PollWatches& all = poll_watches();
    std::lock_guard guard{all.lock};
    all.watches.push_back(this);
    all.count = all.watches.size();
}

PollWatch::~PollWatch() {
    if (!doorbell_) return;
    PollWatches& all = poll_watches();
    std::lock_guard guard{all.lock};
    std::erase(all.watches, this);
    all.count = all.watches.size();
}

bool PollWatch::take_told(std::vector<bool>& marks) {
    if (!any_told_) return false;
    std::lock_guard guard{poll_watches().lock};
    marks = told_;
    told_.assign(told_.size(), false);
    any_told_ = false;
    return true;
}

int PollWatch::doorbell() const {
    return doorbell_->descriptor();
}

void PollWatch::clear() const {
    doorbell_->clear();
}

void PollWatch::tell(int socket) {
    PollWatches& all = poll_watches();
    if (all.count == 0) return;
    const Doorbell* own = &own_doorbell();
    std::lock_guard guard{all.lock};
    for (PollWatch* watch : all.watches) {
        if (watch->doorbell_ == own) continue;
        bool marked = false;
        for (std::size_t i = 0; i < watch->entries_.size(); ++i)
            if (watch->entries_[i].fd == socket && !watch->told_[i]) marked = watch->told_[i] = true;
        if (!marked) continue;
        watch->any_told_ = true;
        watch->doorbell_->ring();
    }
}

namespace {

/// Whether the host's notice follows the reply in `frame`: it does when a message waits. After a close nothing polls
/// the socket, which goes with it.
bool notice_follows(const FrameView& frame) {
    return (frame.header.events & input_events) && frame.header.call != Call::close;
}

/// The reply in `frame`, read with the reading turn, which is still held: the call returns once the notice behind
/// the reply has made the socket readable, so that a poll right after it sees what the call caused.
Reply finish(int socket, const FrameView& frame) {
    if (notice_follows(frame)) wait_readable(socket, notice_wait);
    return Reply{frame.header, frame.control, frame.data};
}

/// Reads the socket, whose reading turn the caller has, until the reply to `sequence`, which answers for the puts on
/// credit before it (`puts_before`), and finishes it there.
Reply read_own_reply(int socket, SharedSocket& shared, std::uint32_t sequence, std::uint64_t puts_before) {
    for (std::optional<FrameView> frame;;) {
        // The host answers at once what it does not hold, so the reply is seldom there yet: the receive waits
        // for it as the socket's own mode lets it, and only a non-blocking socket, which finds nothing at once, is
        // waited for by poll. A request made non-blocking on a blocking socket (a read of a shared stream once it
        // is readable) so costs one receive, not a receive that finds nothing, a poll and another.
        Arrival arrival = read_one(socket, shared, sequence, true, frame);
        if (arrival == Arrival::own) {
            own_streams().answered(socket, puts_before, frame->header.credit);
            return finish(socket, *frame);
        }
        if (arrival == Arrival::gone || (arrival == Arrival::nothing && !wait_readable(socket)))
            return Reply{.host_gone = true};
    }
}

/// Whether the stream's mode decides how the host answers `call`: a getmsg or a close that may wait in the host
/// must not when the stream is non-blocking. Every other answer is the same in either mode (a put that meets flow
/// control is answered EAGAIN, and the library then asks the mode itself), so its mode is not looked at.
bool mode_decides(Call call) {
    return call == Call::getmsg || call == Call::close;
}

FrameHeader request_header(int socket, const Request& request) {
    FrameHeader header{.kind = PacketKind::request, .call = request.call};
    bool nonblocking = request.nonblocking.value_or(false);
    if (!request.nonblocking && mode_decides(request.call)) {
        int mode = fcntl(socket, F_GETFL);
        nonblocking = mode >= 0 && (mode & O_NONBLOCK);
    }
    if (nonblocking) header.options = to_underlying(CallOption::nonblocking);
    if (request.then_read) header.options |= to_underlying(CallOption::then_read);
    header.options |= request.options;
    header.sequence = next_sequence();
    header.first = request.first;
    header.second = request.second;
    header.third = request.third;
    return header;
}

/// Sends the frame of `request` under `header`, its data part gathered from its pieces when it has them.
bool send_request_frame(int socket, const FrameHeader& header, const Request& request) {
    if (!request.data_pieces.empty()) return send_gathered_frame(socket, header, request.control, request.data_pieces);
    return send_frame(socket, header, request.control, request.data, request.passed);
}

/// Waits until the socket to the host has room for a request, through signals. `reading` is the socket's state when
/// the caller has the reading turn: what the host sends meanwhile is then read, notices and other threads' replies,
/// so that a host that waits for its own packets to be read before it reads more requests is not waited on for
/// ever. False when the host has gone.
bool wait_for_room(int socket, SharedSocket* reading) {
    for (;;) {
        pollfd entry{socket, static_cast<short>(POLLOUT | (reading ? POLLIN : 0)), 0};
        if (poll(&entry, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (entry.revents & (POLLOUT | POLLHUP | POLLERR)) return true;
        for (std::optional<FrameView> frame; reading;) {
            Arrival arrival = read_one(socket, *reading, 0, false, frame);
            if (arrival == Arrival::gone) return false;
            if (arrival == Arrival::nothing) break;
        }
    }
}

/// Sends a frame with `send`, waiting for room while the socket is full when `wait` (`wait_for_room`); errno as the
/// send left it when it could not go.
template <class Send>
bool send_with_room(int socket, bool wait, SharedSocket* reading, Send send) {
    for (;;) {
        if (send()) return true;
        if (errno != EAGAIN || !wait) return false;
        if (!wait_for_room(socket, reading)) {
            errno = EPIPE;
            return false;
        }
    }
}

/// Sends a request; empty, with errno, when it could not go for another reason than the host's end (EAGAIN for a
/// full socket, when the request does not wait for room). `reading` as for `wait_for_room`.
std::optional<Reply> send_request(int socket, const FrameHeader& header, const Request& request,
                                  SharedSocket* reading = nullptr) {
    count_trip(true);
    if (send_with_room(socket, request.wait_for_room, reading,
                       [&] { return send_request_frame(socket, header, request); }))
        return Reply{};
    if (errno == EPIPE || errno == ECONNRESET) return Reply{.host_gone = true};
    return std::nullopt;
}

/// Cancels the held call `sequence`; its reply comes all the same. A host that has gone shows as the socket's end.
void send_cancel(int socket, std::uint32_t sequence) {
    FrameHeader cancel{.kind = PacketKind::request, .call = Call::cancel};
    cancel.sequence = sequence;
    count_trip(false);
    send_with_room(socket, true, nullptr, [&] { return send_frame(socket, cancel); });
}

/// A call's place among the socket's waiters while it waits for a reply that another thread may read, and, for a
/// held read, among the process's held reads, which a fork ends.
class Waiting {
public:
    Waiting(int socket, SharedSocket& shared, std::uint32_t sequence, bool held)
        : socket_(socket), shared_(shared), sequence_(sequence), held_(held) {
        if (held_) {
            auto puts = own_streams().enter(socket, waiter_);
            if (!puts) return;
            puts_before_ = *puts;
        }
        placed_ = true;
        std::lock_guard guard{shared_.mailbox};
        shared_.waiters.emplace_back(sequence_, &waiter_);
    }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() {
        if (!placed_) return;
        end_hold();
        std::lock_guard guard{shared_.mailbox};
        std::erase(shared_.waiters, std::pair{sequence_, &waiter_});
    }

    /// Takes in the credit that the reply grants, once the wait has ended.
    void answered(std::uint32_t credit) { credit_ = credit; }

    /// Ends a held read's count among the process's held reads, once it has its reply or has given up on it.
    void end_hold() {
        if (!std::exchange(held_, false)) return;
        own_streams().leave(socket_, waiter_, puts_before_, credit_);
    }

    /// False when the read may not be held after all: the process has forked, or is forking.
    explicit operator bool() const { return placed_; }

    /// The thread's doorbell, which rings for this wait.
    const Doorbell& doorbell() const { return *waiter_.doorbell; }

    /// Waits for the doorbell: a reply handed over, a turn ended, a fork begun.
    void await_doorbell() const {
        const Doorbell& bell = doorbell();
        // Without a doorbell (no descriptor could be had for it) the wait looks again now and then.
        pollfd entry{bell.descriptor(), POLLIN, 0};
        if (poll(&entry, 1, bell.descriptor() < 0 ? no_doorbell_wait : -1) > 0) bell.clear();
    }

    /// Takes the reading turn if it is free; when it is not, the thread that has it rings at its end. Only a turn
    /// not had at the first try is asked to be rung for, and then tried again, as the thread that had it may have
    /// ended it meanwhile.
    void take_turn(ReadingTurn& turn) {
        turn.try_take();
        if (turn) return;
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

    /// The reply in `frame`, which the thread has without the reading turn. Another thread that reads the socket
    /// meanwhile may take the notice behind it, which ends the wait for that notice as its coming would.
    Reply finish(const FrameView& frame) {
        const Doorbell& bell = doorbell();
        // The doorbell may have rung for the reply and the notice at once, and been heard once.
        while (notice_follows(frame) && !notice_read_elsewhere()) {
            pollfd entries[2] = {{socket_, POLLIN, 0}, {bell.descriptor(), POLLIN, 0}};
            const int ready = poll(entries, 2, notice_wait);
            if (ready == 0 || (ready < 0 && errno != EINTR) || (ready > 0 && entries[0].revents)) break;
            if (ready > 0 && entries[1].revents) bell.clear();
        }
        return Reply{frame.header, frame.control, frame.data};
    }

private:
    bool notice_read_elsewhere() {
        std::lock_guard guard{shared_.mailbox};
        return waiter_.notice_read_elsewhere;
    }

    void set_wants_turn(bool wants) {
        std::lock_guard guard{shared_.mailbox};
        waiter_.wants_turn = wants;
    }

    int socket_;
    SharedSocket& shared_;
    std::uint32_t sequence_;
    bool held_;
    Waiter waiter_{&own_doorbell(), std::nullopt};
    bool placed_ = false;
    std::uint64_t puts_before_ = 0;  ///< The puts on credit before a held read's request, which its reply answers for.
    std::optional<std::uint32_t> credit_;
};

/// How the wait for a held call's reply ended.
struct HeldWait {
    std::optional<FrameView> reply;  ///< Empty when the host has gone.
    bool cancelled = false;          ///< The cancel went, for a signal or for a fork.
    bool interrupted = false;        ///< A signal interrupted the wait.
    /// The thread read the reply itself, and waited for the notice behind it before it let go of the reading turn.
    bool finished = false;
};

/// Waits for the reply to the held call `sequence`, and cancels the call when a signal interrupts the wait or
/// the process is about to fork.
HeldWait wait_for_held_reply(int socket, SharedSocket& shared, Waiting& waiting, std::uint32_t sequence) {
    const Doorbell& doorbell = waiting.doorbell();
    HeldWait wait;
    // Only the thread whose turn it is reads the socket; one that cannot have the turn waits for its doorbell,
    // which rings when the turn ends, its reply has been handed over, or a fork begins. A held read reads only what
    // is there and lets go of the turn, so that it can see a signal or a fork come.
    for (bool looks_at_socket = true;;) {
        // Without a doorbell (no descriptor could be had for it) the wait looks again now and then.
        pollfd entries[2] = {{doorbell.descriptor(), POLLIN, 0}, {socket, POLLIN, 0}};
        int ready = poll(entries, looks_at_socket ? 2 : 1, doorbell.descriptor() < 0 ? no_doorbell_wait : -1);
        if (ready < 0 && errno == EINTR) wait.interrupted = true;
        if (ready > 0 && entries[0].revents) doorbell.clear();
        if ((wait.interrupted || own_streams().forking()) && !wait.cancelled) {
            send_cancel(socket, sequence);
            wait.cancelled = true;
        }

        bool gone = false;
        wait.reply = waiting.handed_over(gone);
        if (wait.reply || gone) return wait;
        ReadingTurn turn{shared, false};
        waiting.take_turn(turn);
        looks_at_socket = static_cast<bool>(turn);
        for (std::optional<FrameView> frame; turn;) {
            Arrival arrival = read_one(socket, shared, sequence, false, frame);
            if (arrival == Arrival::own) {
                // As a call that keeps its turn does: no other thread can take the notice while it waits for it.
                if (notice_follows(*frame)) wait_readable(socket, notice_wait);
                wait.reply = frame;
                wait.finished = true;
                return wait;
            }
            if (arrival == Arrival::gone) return wait;
            // Reading stops after another's reply, so that the notice behind it is left for its caller to see.
            if (arrival != Arrival::other) break;
        }
    }
}

/// Waits for the reply to the call `sequence`, whose request went while another thread had the reading turn: that
/// thread hands the reply over, or the turn comes free and this one reads the socket for it, keeping the turn as a
/// call that had it from the start does. Signals do not end the wait.
Reply wait_for_reply(int socket, SharedSocket& shared, Waiting& waiting, std::uint32_t sequence,
                     std::uint64_t puts_before) {
    for (;;) {
        bool gone = false;
        auto handed = waiting.handed_over(gone);
        ReadingTurn turn{shared, false};
        if (!handed && !gone) {
            waiting.take_turn(turn);
            if (!turn) {
                waiting.await_doorbell();
                continue;
            }
            // The thread that had the turn may have handed the reply over before it let go.
            handed = waiting.handed_over(gone);
        }
        if (handed) {
            turn.end();
            own_streams().answered(socket, puts_before, handed->header.credit);
            return waiting.finish(*handed);
        }
        if (gone) return Reply{.host_gone = true};
        return read_own_reply(socket, shared, sequence, puts_before);
    }
}

}  // namespace

std::optional<Reply> call_host(int socket, const Request& request) {
    FrameHeader header = request_header(socket, request);
    SocketUse shared{socket};
    const std::uint64_t puts_before = own_streams().credit_puts(socket);
    ReadingTurn turn{*shared, false};
    turn.try_take();
    if (turn) {
        auto sent = send_request(socket, header, request, &*shared);
        if (!sent || sent->host_gone) return sent;
        return read_own_reply(socket, *shared, header.sequence, puts_before);
    }
    // Another thread reads the socket, for as long as its own call takes: this call's request goes all the same,
    // and its reply, which may come before that thread's, is handed over.
    Waiting waiting{socket, *shared, header.sequence, false};
    auto sent = send_request(socket, header, request);
    if (!sent || sent->host_gone) return sent;
    return wait_for_reply(socket, *shared, waiting, header.sequence, puts_before);
}

pid_t this_process() {
    return process_id();
}

void claim_stream(int socket, std::uint32_t credit) {
    (void)process_id();
    own_streams().claim(socket, credit);
}

void forget_stream(int socket) {
    own_streams().forget(socket);
}

void forget_last_look() {
    last_look.socket = -1;
}

bool opened_here(int socket) {
    auto identity = identity_of(socket);
    return identity && own_streams().holds(socket, *identity);
}

OwnLook look_at_own(int socket) {
    auto identity = identity_of(socket);
    return identity ? own_streams().look(socket, *identity) : OwnLook{};
}

std::optional<Reply> call_host_held(int socket, const Request& request) {
    FrameHeader header = request_header(socket, request);
    SocketUse shared{socket};
    Waiting waiting{socket, *shared, header.sequence, true};
    if (!waiting) return Reply{.withdrawn = true, .unsent = true};
    auto sent = send_request(socket, header, request);
    if (!sent || sent->host_gone) return sent;
    const HeldWait wait = wait_for_held_reply(socket, *shared, waiting, header.sequence);
    if (wait.reply) waiting.answered(wait.reply->header.credit);
    waiting.end_hold();
    if (!wait.reply) return Reply{.host_gone = true};
    // Cancelled for a fork, not by a signal: the caller reads again, as on any stream that is shared.
    if (wait.cancelled && !wait.interrupted && wait.reply->header.second == EINTR)
        return Reply{.header = wait.reply->header, .withdrawn = true};
    if (wait.finished) return Reply{wait.reply->header, wait.reply->control, wait.reply->data};
    return waiting.finish(*wait.reply);
}

void count_trip(bool waited) {
    ++trips_made;
    if (waited) ++trips_waited;
}

Trips trips() {
    return {trips_made.load(), trips_waited.load()};
}

bool may_tell_of_failure(int socket) {
    int queued = 0;
    if (ioctl(socket, SIOCINQ, &queued) != 0) return true;
    if (queued == 0) return false;
    auto events = standing_notice(socket);
    return !events || (*events & (POLLERR | POLLHUP));
}

bool take_credit(int socket, std::span<const std::size_t> sizes, bool opened) {
    if (!opened || !own_streams().take_credit(socket, sizes)) return false;
    if (!may_tell_of_failure(socket)) return true;
    std::size_t octets = 0;
    for (std::size_t size : sizes) octets += size;
    own_streams().return_credit(socket, octets);
    return false;
}

CreditPut put_on_credit(int socket, const Request& request, std::size_t octets) {
    FrameHeader header = request_header(socket, request);
    header.options |= to_underlying(CallOption::on_credit);
    count_trip(false);
    if (send_request_frame(socket, header, request)) return CreditPut::sent;
    const int error = errno;
    own_streams().return_credit(socket, octets);
    return error == EPIPE || error == ECONNRESET ? CreditPut::host_gone : CreditPut::without_credit;
}

bool puts_unanswered(int socket) {
    return own_streams().unanswered(socket);
}

std::optional<std::uint32_t> standing_notice(int socket) {
    int queued = 0;
    if (ioctl(socket, SIOCINQ, &queued) != 0 || queued != static_cast<int>(sizeof(FrameHeader))) return std::nullopt;
    return first_notice(socket);
}

std::optional<std::uint32_t> first_notice(int socket) {
    std::array<std::uint8_t, sizeof(FrameHeader)> packet{};
    if (recv(socket, packet.data(), packet.size(), MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(packet.size()))
        return std::nullopt;
    auto frame = parse_frame(packet);
    if (!frame || frame->header.kind != PacketKind::notice) return std::nullopt;
    return frame->header.events;
}

NoticeWatch::NoticeWatch(int socket) : socket_(socket) {
    if (!other_threads_may_call()) return;
    doorbell_ = &own_doorbell();
    // The call's own look at the socket stays for its next call to the host.
    const auto identity = identity_for_call(socket);
    if (identity) last_look = {socket, *identity};
    shared_ = use_state(socket, identity, true);
    std::lock_guard guard{shared_->mailbox};
    shared_->watchers.push_back(this);
    // A notice that another thread has read already, and that no call has taken since, counts as one read now.
    told_ = shared_->notice.has_value();
}

NoticeWatch::~NoticeWatch() {
    if (!shared_) return;
    {
        std::lock_guard guard{shared_->mailbox};
        std::erase(shared_->watchers, this);
    }
    end_use(*shared_, true);
}

int NoticeWatch::wait(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (!shared_) {
        pollfd entry{socket_, POLLIN, 0};
        return poll(&entry, 1, milliseconds);
    }
    for (int left = milliseconds;;) {
        if (told()) return 1;
        pollfd entries[2] = {{socket_, POLLIN, 0}, {doorbell_->descriptor(), POLLIN, 0}};
        const int ready = poll(entries, 2, left);
        if (ready < 0) return -1;
        if (ready == 0 || entries[0].revents) return ready == 0 ? 0 : 1;
        doorbell_->clear();
        // A doorbell rung for an earlier wait of the thread's, or for this one: the told mark says which.
        if (milliseconds >= 0) {
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            left = static_cast<int>(std::max<long>(0, rest.count()));
        }
    }
}

bool NoticeWatch::told() {
    std::lock_guard guard{shared_->mailbox};
    return std::exchange(told_, false);
}

bool used_elsewhere(int socket) {
    if (uses_under_way == 0) return false;
    SocketTable& table = socket_table();
    std::lock_guard guard{table.lock};
    auto entry = table.sockets.find(socket);
    return entry != table.sockets.end() && entry->second.shared && entry->second.shared->users > 0;
}

std::optional<std::uint32_t> take_notices(int socket) {
    SocketUse shared{socket};
    ReadingTurn turn{*shared, false};
    turn.try_take();
    std::optional<std::uint32_t> events;
    {
        std::lock_guard guard{shared->mailbox};
        events = std::exchange(shared->notice, std::nullopt);
    }
    // Another thread that reads the socket meanwhile takes in its notices as they come, however long its call waits.
    if (!turn) return events;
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
