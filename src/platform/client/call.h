// One call from a program to the host on a stream's socket: the request, and the wait for its reply.
//
// Threads of a process may share a stream. One thread reads the socket at a time: a call reads it until its own
// reply when no other thread does, and otherwise sends its request all the same and waits, however long the call of
// the thread that reads takes, as one that the host holds (a blocking getmsg) always does. Whichever thread reads a
// reply that is not its own hands it to the thread that waits for it, so that the replies may come in any order.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/octets.h"
#include "platform/client/frames.h"

namespace kesta::host_link {

/// The answer to a call. Its parts stay valid until the thread's next call.
struct Reply {
    FrameHeader header;
    std::optional<OctetSpan> control;
    std::optional<OctetSpan> data;
    bool host_gone = false;  ///< The host closed the stream, or died: no header came.
    /// A read was not held after all, or a fork ended it in the host before a message came: it is to be made
    /// again as one that waits in the program. The header is then the cancelled call's answer, if it had one.
    bool withdrawn = false;
    bool unsent = false;  ///< Withdrawn before the request went.

    int error() const { return header.second; }
};

/// What a program sends.
struct Request {
    Call call{};
    std::int32_t first = 0;
    std::int32_t second = 0;
    std::int32_t third = 0;
    std::optional<OctetSpan> control;
    std::optional<OctetSpan> data;
    /// The data part as pieces that lie apart, sent one after another from where they lie, in place of `data` when
    /// there are any: a putmsgs request's parts, straight from the caller's messages.
    std::span<const OctetSpan> data_pieces;
    int passed = -1;  ///< A descriptor to pass along, or -1.
    /// Whether the request waits for room when the socket to the host is full, as it would for its answer. A full
    /// socket is the host still reading earlier requests: flow control of the requests, never a hangup. A request
    /// that does not wait fails then with EAGAIN, unsent.
    bool wait_for_room = true;
    /// Whether the stream is in non-blocking mode for this call, when the caller has already looked. Left empty, the
    /// mode is looked at for a getmsg or a close only, the calls whose answer it decides; any other request is sent
    /// as of a blocking stream, which its answer does not depend on.
    std::optional<bool> nonblocking;
    bool then_read = false;    ///< A putmsg answered by a blocking getmsg after it (`CallOption::then_read`).
    std::uint8_t options = 0;  ///< Further `CallOption` bits that the call's numbers depend on.
};

/// Sends `request` on `socket` and waits for its reply, however long it takes; notices and answers to calls that
/// were given up on are passed over. Non-blocking mode is read from the socket now unless the request tells it.
/// Empty, with errno, only when
/// the request could not be sent for another reason than the host's end.
std::optional<Reply> call_host(int socket, const Request& request);

/// This process's id, followed across forks without asking the system at each call.
pid_t this_process();

/// Marks `socket` as a stream this process has opened, with the credit its host granted at the open, and forgets it
/// again at its close. Only such a stream puts on credit, and only until the process forks. A read may wait in the
/// host only on such a stream, and only until the process forks: a read held for one of several processes that
/// share a stream could be answered to another that reads the socket meanwhile, or outlive its process, and take a
/// message with it either way. The claim is of the socket itself, not of its number: a stream received from
/// another process into the number of one closed with a plain close is shared.
void claim_stream(int socket, std::uint32_t credit);
void forget_stream(int socket);
/// Ends what the calling thread's library call learnt of its descriptor's socket, which the state of that socket's
/// calls is then taken by: each library call begins and ends with it.
void forget_last_look();

/// Whether `socket` is the very socket of a stream this process claimed under that number, by the socket's device
/// and inode: a number closed and given to another socket does not pass, a stream included. It is then a stream,
/// and one look at it answers both questions that a call asks at its start. A call learns this once, at its start;
/// `opened` below is what it learnt.
bool opened_here(int socket);

/// What the one look at a socket at a call's start tells of it.
struct OwnLook {
    bool opened = false;  ///< `opened_here`.
    /// And a blocking read on it may wait in the host (`call_host_held`): the process has not forked since it
    /// opened the stream, nor is forking now. A fork after the look withdraws the read, unsent.
    bool unshared = false;
};
OwnLook look_at_own(int socket);

/// Sends a getmsg that the host holds until a message can be given, the stream fails or hangs up, and waits for
/// its reply while the other threads' calls on the stream go on. A signal that interrupts the wait cancels the
/// request: the reply then has the error EINTR, unless the host had already answered, which is returned.
/// A fork cancels every held read first, and waits until each has its reply; one that the cancel answered comes
/// back `withdrawn`, as does one that a fork came before.
std::optional<Reply> call_host_held(int socket, const Request& request);

/// How a put on credit went.
enum class CreditPut {
    sent,            ///< It is on its way; the host takes it before the stream's next request.
    without_credit,  ///< It did not go: it must be made as a call that waits for its reply.
    host_gone,       ///< The host has closed the stream.
};

/// Takes credit for puts of `sizes` octets on `socket`, in order, as one request: whether they may all go on
/// credit. A message goes while any credit is left, as flow control admits one while a queue is below its
/// high-water mark; messages that the credit does not admit all go together in one request that waits, which costs
/// no more than a request for the rest would, and spares the one on credit. Only a stream that this process
/// opened, has not shared by a fork since, and whose socket tells of no error or hangup puts on credit; the socket
/// is looked at only for puts that the credit admits. `opened` is `opened_here`.
bool take_credit(int socket, std::span<const std::size_t> sizes, bool opened);

/// Sends `request`, a putmsg or putmsgs of `octets` in all for which credit was taken, without waiting for
/// anything; when it cannot go, the credit is given back. The host answers only a failure, to the stream's next
/// request.
CreditPut put_on_credit(int socket, const Request& request, std::size_t octets);

/// Whether puts on credit have gone on `socket` that no reply has answered for yet: a reply to a request sent after
/// a put answers for it, as the host takes a stream's requests in order.
bool puts_unanswered(int socket);

/// The trips to the host so far: every request, and every connection.
struct Trips {
    unsigned long made = 0;
    unsigned long waited = 0;  ///< Those whose answer the caller waited for.
};
Trips trips();
void count_trip(bool waited);

/// Whether the socket may tell of an error or a hangup that a put must not pass: anything in it but one notice of
/// other events. The host tells of both in a notice at once.
bool may_tell_of_failure(int socket);

/// The stream's events as the one packet in `socket` tells them, when that packet is a notice: the host keeps the
/// last notice in a client's socket true to the head's input, so a lone notice says what the host would. Empty
/// when the socket holds nothing, or more than that one notice.
std::optional<std::uint32_t> standing_notice(int socket);

/// The events of the first packet in `socket`, when it is a notice, leaving it there: what the host told when it
/// sent it, which later notices may have changed. Empty when the socket holds nothing, or a reply first.
std::optional<std::uint32_t> first_notice(int socket);

/// The events that the last notices on `socket` reported, reading them all; the host's end gives POLLHUP. Empty
/// when none was there. While another thread reads the socket, those that it has read.
std::optional<std::uint32_t> take_notices(int socket);

/// Whether another thread of this process is in a call on `socket` now, and may read the notices there on its way to
/// its own reply, which the socket then no longer shows. Asked of the descriptor's number, without a look at it.
bool used_elsewhere(int socket);

class Doorbell;
struct SharedSocket;

/// A thread's watch over a stream's socket while it waits for the stream's events. Another thread of the process
/// that reads the socket on its way to its own reply takes the notices there, and the socket no longer shows them:
/// the watch is told of each, and `take_notices` gives what they said.
class NoticeWatch {
public:
    explicit NoticeWatch(int socket);
    NoticeWatch(const NoticeWatch&) = delete;
    NoticeWatch& operator=(const NoticeWatch&) = delete;
    ~NoticeWatch();

    /// Waits up to `milliseconds` (-1: no limit) until the socket is readable or another thread has read a notice
    /// from it since the last wait: 1 then, 0 when the time ran out, -1 with errno when a signal came first.
    int wait(int milliseconds);

private:
    friend struct SharedSocket;
    /// Whether another thread has read a notice since the last wait, which this forgets.
    bool told();

    int socket_;
    /// None while the process has one thread: no other can read the socket, and the wait is the system's poll.
    std::shared_ptr<SharedSocket> shared_;
    const Doorbell* doorbell_ = nullptr;
    bool told_ = false;  ///< Guarded by the socket's state.
};

/// A thread's watch over the descriptors of a poll while it waits, as `NoticeWatch` is over one stream's socket: a
/// notice that another thread reads from one of them marks that descriptor, and rings `doorbell`. The descriptors are
/// known by their numbers alone, so that a poll over many streams looks at none of them to be told.
class PollWatch {
public:
    explicit PollWatch(std::span<const pollfd> entries);
    PollWatch(const PollWatch&) = delete;
    PollWatch& operator=(const PollWatch&) = delete;
    ~PollWatch();

    /// The marks of the descriptors from which another thread has read a notice since the last look, one for each,
    /// into `marks`; they are cleared. False, with `marks` as they were, when none is marked.
    bool take_told(std::vector<bool>& marks);
    /// Whether the watch is kept: only while other threads may make calls. A poll in a process of one thread is
    /// told of nothing, and has no doorbell to wait for.
    bool active() const { return doorbell_ != nullptr; }
    /// Whether a descriptor is marked: the doorbell may have been heard by another wait of the thread's since.
    bool pending() const { return any_told_; }
    /// What rings when one is marked: a descriptor that is then readable, to be cleared by `clear`.
    int doorbell() const;
    void clear() const;

    /// Marks the entries of every other thread's watch that have `socket`, from which a notice was read.
    static void tell(int socket);

private:
    std::span<const pollfd> entries_;
    std::vector<bool> told_;  ///< Guarded by the watches' lock.
    std::atomic<bool> any_told_{false};
    const Doorbell* doorbell_ = nullptr;  ///< None while the watch is not kept.
};

}  // namespace kesta::host_link
