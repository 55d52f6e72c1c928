// A stream: its head, the modules pushed on it and its driver, and what the user does with it.
//
// The head is where the host's client calls arrive: put a message as putmsg would, take the next as getmsg would,
// the ioctls, the poll state and close. None of them blocks: where a user would wait, the call says so (EAGAIN,
// or an answer that comes later) and the host waits for the stream's news, which it hears of through the
// observer, from the loop. Every answer that the stream gives later is delivered from the loop as well, never
// from inside a put or service procedure.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messages/stream_ioctls.h"
#include "platform/streams/credentials.h"
#include "platform/streams/kernel_mutex.h"
#include "platform/streams/queue.h"
#include "platform/streams/scheduler.h"

namespace kesta::streams {

struct ModuleRecord;

/// What putmsg sends: a control part, a data part, either of which may be absent.
struct OutgoingMessage {
    std::optional<OctetSpan> control;
    std::optional<OctetSpan> data;
    bool high_priority = false;  ///< RS_HIPRI: sent as M_PCPROTO past flow control; needs a control part.
    /// Put though the queue below is full: what a program that has gone sent before it went.
    bool past_flow_control = false;
};

/// A message that the user wrote and the stream has not taken yet, kept whole: a put that waits for room.
struct WrittenMessage {
    std::optional<Octets> control;
    std::optional<Octets> data;
};
/// Such messages, oldest first.
using WrittenMessages = std::vector<WrittenMessage>;

/// What getmsg asks for: how much of each part the caller has room for (none: it takes no such part).
struct MessageRequest {
    std::optional<std::size_t> control_room;
    std::optional<std::size_t> data_room;
    bool high_priority_only = false;
    /// Only an ordinary message not yet begun that fits whole in the rooms; EAGAIN for any other.
    bool whole_ordinary_only = false;
    /// A data part that is one block, taken whole, may be lent as that block instead of copied.
    bool lend_data = false;
    /// Storage for a copied control part and data part, which a reader keeps from one read to the next so that a
    /// read need not allocate: a part is made in its storage, and `ReceivedMessage::control` or `data` takes that
    /// over, for the reader to keep again.
    Octets* control_storage = nullptr;
    Octets* data_storage = nullptr;
};

/// What getmsg gives: 0 or an error number (EAGAIN when nothing waits), and the parts; an absent part is one
/// that the message did not have. What did not fit stays at the head, to be read next.
struct ReceivedMessage {
    int error = 0;
    std::optional<Octets> control;
    std::optional<Octets> data;
    int more = 0;  ///< MORECTL and MOREDATA.
    bool high_priority = false;
    /// The data part's block when it was lent (`MessageRequest::lend_data`); `data` is then absent.
    Message lent_data;

    /// The data part, copied or lent.
    std::optional<OctetSpan> data_part() const {
        if (lent_data) return lent_data->data();
        return data ? std::optional<OctetSpan>{*data} : std::nullopt;
    }
};

/// The end of an ioctl: 0 or an error number, the value it returns and the data that comes back (I_STR).
struct IoctlResult {
    int error = 0;
    int value = 0;
    Octets data;
};
using IoctlDone = std::function<void(IoctlResult)>;

/// An I_STR: the command, its data, and how long to wait for the answer (0: the default; `no_time_limit`: for ever;
/// below that, EINVAL).
struct StreamIoctl {
    static constexpr int no_time_limit = -1;
    std::uint32_t command = 0;
    Octets data;
    int timeout_seconds = 0;
};

/// A signal that the host is to send to a process of the user's.
struct PendingSignal {
    pid_t pid;
    int signal;
};

using StreamId = std::uint64_t;

/// One stream. The host reaches it only through these operations and never keeps it past its close.
struct Node;

class Stream {
public:
    /// The default wait for an ioctl's answer, and the longest wait of a close for its output to drain.
    static constexpr Ticks ioctl_wait = 15 * hz;
    static constexpr Ticks close_drain_wait = 15 * hz;
    /// The most modules on one stream.
    static constexpr std::size_t max_pushed = 9;
    /// The head's read-side water marks until a module sets others with M_SETOPTS.
    static constexpr std::size_t head_high_water = 5120;
    static constexpr std::size_t head_low_water = 1024;

    Stream(ModuleRecord& driver, const Node& node, DeviceNumber device);
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream();

    StreamId id() const { return id_; }
    DeviceNumber device() const { return device_; }
    const std::string& node_name() const { return node_name_; }

    // The user's side.

    /// putmsg: 0, or the error number (EAGAIN under flow control, ERANGE for a part too long, EINVAL for a
    /// high-priority message with no control part, ENOSR when no block can be had, ENXIO after a hangup, the
    /// stream's error after an M_ERROR). All or nothing.
    int put_message(const OutgoingMessage& message);
    /// getmsg.
    ReceivedMessage get_message(const MessageRequest& request);
    /// The poll events (POLLIN, POLLRDNORM, POLLPRI, POLLOUT, POLLWRNORM, POLLERR, POLLHUP) that hold now.
    short poll_events();
    /// The octets that ordinary puts may still bring before flow control refuses one: the room below the
    /// high-water mark of the first queue that counts, `unbounded_room` when none does, 0 when a put would fail.
    std::size_t write_room();
    static constexpr std::size_t unbounded_room = 65536;
    /// Called from the loop whenever the poll events or the pending signals may have changed.
    void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }
    /// The signals to send that the stream's news have raised since the last call.
    std::vector<PendingSignal> take_signals() { return std::exchange(signals_, {}); }

    /// I_STR: sends the command down as M_IOCTL; `done` is called from the loop with the answer.
    void ioctl(const StreamIoctl& request, const Credentials& credentials, IoctlDone done);
    /// I_LINK: links `lower` under this stream's multiplexing driver; the result's value is the multiplexer id. It
    /// and I_UNLINK wait for the driver's answer with no time limit, so that both sides always agree on a link.
    void link(Stream& lower, const Credentials& credentials, IoctlDone done);
    /// I_UNLINK of one link by its multiplexer id, or of all (MUXID_ALL).
    void unlink(int mux_id, const Credentials& credentials, IoctlDone done);
    /// I_PUSH: 0, EINVAL for an unknown module or too many, ENXIO when its open refuses.
    int push(std::string_view name, const Credentials& credentials);
    /// I_POP: 0, or EINVAL with no module pushed.
    int pop(const Credentials& credentials);
    /// I_FIND: 1 or 0, or -EINVAL when no module has that name.
    int find(std::string_view name) const;
    /// I_LOOK: the name of the top module, if there is one.
    std::optional<std::string> look() const;
    /// I_FLUSH with FLUSHR, FLUSHW or FLUSHRW: 0 or EINVAL.
    int flush(int which);
    /// I_SRDOPT: 0 or EINVAL.
    int set_read_option(std::uint32_t option);
    /// I_GRDOPT.
    std::uint32_t read_option() const { return read_option_; }
    /// I_SETSIG for one process (events 0 cancel): 0, or EINVAL for unknown events or a cancel of nothing. The pid
    /// is the caller's own, as the host knows it from the peer credentials, never a number the user gave.
    int set_signals(pid_t pid, std::uint32_t events);
    /// I_GETSIG: the events, or nullopt if the process asked for none.
    std::optional<std::uint32_t> signals_of(pid_t pid) const;
    /// I_NREAD: the number of messages at the head, and the data octets of the first.
    std::pair<std::size_t, std::size_t> waiting() const;
    /// The user's close (`flag` holds FNDELAY when the descriptor was non-blocking). `done` is called from the loop
    /// once the stream is gone, or at once for a linked stream, which lives on until it is unlinked. `unwritten` is
    /// ordinary output that the user wrote and that waits for room above the head: it goes down, in order, as room
    /// comes, before the output below it counts as drained, and what of it has not gone when the close's drain wait
    /// ends is discarded with the rest.
    void close(int flag, const Credentials& credentials, std::function<void()> done, WrittenMessages unwritten = {});

    // For the framework.
    /// Calls the driver's open; 0 or the error number for the user.
    int open_driver(int flag, int kind, const Credentials& credentials);
    Queue* head_read() { return &head_.read; }
    Queue* head_write() { return &head_.write; }
    /// The write queue of the driver, the top queue of a multiplexer's links.
    Queue* driver_write();
    /// The lock that `freezestr` takes.
    KernelMutex* lock() { return &freeze_lock_; }
    bool linked() const { return linked_under_ != nullptr; }
    /// Adds the ids of the streams linked below this one, and of those linked below them, to `below`.
    void add_streams_below(std::vector<StreamId>& below) const;
    /// Closes at once, without waiting: unlinked after its descriptor went, or the host is ending.
    void dismantle();
    /// What arrives at the head from below.
    void head_read_put(Message message);
    /// Back-enabled: the user may write again.
    void writable_again();

private:
    /// Whether the message at the head is ordinary, not yet begun, and fits whole in the rooms of `request`.
    bool fits_whole(const MessageRequest& request) const;
    struct Layer;
    struct Link;
    struct PendingIoctl;
    enum class Side { read, write, either };

    int user_side_error(Side side) const;
    void relink();
    int open_layer(Layer& layer, DeviceNumber* device, int flag, int kind, const Credentials& credentials);
    void close_layer(Layer& layer, int flag, const Credentials& credentials);
    void remove_top(const Credentials& credentials);

    void flush_head();

    void start_ioctl(std::unique_ptr<PendingIoctl> pending);
    void send_next_ioctl();
    void answer_ioctl(Message answer);
    void finish_ioctl(IoctlResult result);
    void fail_ioctls(int error);

    std::pair<Message, std::uint32_t> link_request(std::uint32_t command, Stream& lower, std::int32_t mux_id,
                                                   const Credentials& credentials);
    bool linked_below(const Stream& other) const;
    void turn_into_mux_lower(Stream& lower);
    void restore_head();
    void unlink_newest(IoctlDone done, bool first, const Credentials& credentials);
    void unlink_one(const Link& link, const Credentials& credentials, IoctlDone done);
    void unlink_all_at_close();
    void detach_lower(std::int32_t mux_id);

    /// putmsg's work once the stream is known to be writable by its user.
    int put_down(const OutgoingMessage& message);
    /// Sends down what the close holds of the user's output while the head's write side has room.
    void write_held_output();
    bool output_drained() const;
    void wait_for_drain();
    void finish_close(int flag, const Credentials& credentials, std::function<void()> done);

    void set_up_head();
    void take_flush(Message message);
    void take_error(const MessageBlock& message);
    void take_options(const MessageBlock& message);
    void take_signal(const MessageBlock& message);
    void deliver_leading_signals();
    void raise(std::uint32_t events, int signal = 0);
    void tell_observer();

    StreamId id_;
    std::string node_name_;
    DeviceNumber device_;
    QueuePair head_;
    std::vector<std::unique_ptr<Layer>> layers_;  ///< The driver first, then the modules upwards.
    std::vector<Link> links_;                     ///< The links this stream controls, oldest first.
    Stream* linked_under_ = nullptr;              ///< The controlling stream when this one is linked below it.
    bool being_linked_ = false;
    bool user_closed_ = false;
    bool closing_ = false;
    TimeoutId drain_timer_ = 0;
    /// What the user's close asked for, while it waits for the output to drain.
    struct Closer {
        int flag = 0;
        Credentials credentials;
        std::function<void()> done;
        Ticks deadline = 0;
        /// The user's output that waited for room above the head and has not gone, the oldest last: it goes first.
        WrittenMessages unwritten;
    } closer_;

    Message partial_;  ///< What a reader left of a message, read before anything else.
    bool partial_high_ = false;
    int read_error_ = 0;
    int write_error_ = 0;
    bool hung_up_ = false;
    std::uint32_t read_option_ = RNORM;
    bool no_delay_option_ = false;
    std::vector<std::pair<pid_t, std::uint32_t>> signal_requests_;
    std::vector<PendingSignal> signals_;
    std::function<void()> observer_;
    bool news_pending_ = false;
    KernelMutex freeze_lock_;

    std::unique_ptr<PendingIoctl> ioctl_;  ///< The one ioctl whose answer is awaited.
    std::deque<std::unique_ptr<PendingIoctl>> waiting_ioctls_;
};

}  // namespace kesta::streams
