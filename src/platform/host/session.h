// One client socket: the calls of one program on one stream, or its questions to the host.
#pragma once

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/client/frames.h"
#include "platform/client/host_link.h"
#include "platform/host/outgoing_packet.h"
#include "platform/host/stream_port.h"

namespace kesta::host {

class SessionTable;

/// Reads a client's requests in order, hands them to the STREAMS layer and answers them. A call whose answer
/// comes later (an ioctl, a close) holds the requests behind it; a blocking getmsg waits without holding them, and
/// is answered when a message comes. Behind a put on credit that waits for room, what does not depend on its output
/// (reads, polls, high-priority puts) is served past it. Bad frames, and a client that has gone, close the stream;
/// nothing a client does reaches any other.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(asio::io_context& loop, FileDescriptor socket, Caller caller, std::string name, SessionTable& table);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    void start();
    /// The stream this session serves, once it is open.
    HostedStream* stream() const { return stream_.get(); }
    const std::string& name() const { return name_; }
    /// Ends the session at once: the host is stopping.
    void dismantle();

private:
    void wait_for_requests();
    /// While a call holds the requests behind it, watches the client's socket for its hangup alone: a program that
    /// has gone while its put waited for room sends no close, and room may never come. What it sent still goes, and
    /// its stream is closed as its close would close it.
    void watch_for_hangup();
    /// The program has gone while a call held the requests behind it.
    void client_gone();
    /// Whether the session reads on behind a put on credit that waits for room: a program whose puts went on credit
    /// goes on, and what it asks that does not depend on that output, or its close, must not wait for room that may
    /// never come. Puts on credit are read past and kept, up to `read_ahead_limit`; requests that pass the waiting
    /// output are served as they come; the requests of any other kind are kept in their turn, and the first that holds
    /// a descriptor passed with it ends the reading.
    bool reads_ahead() const;
    /// Waits for the next request behind the put that waits for room, or for the program's hangup.
    void wait_to_read_ahead();
    /// Waits for the client's socket to become readable, with `*asked` set meanwhile, then calls `then` unless the
    /// session has ended; a failed wait ends it.
    template <class Then>
    void when_readable(bool Session::*asked, Then then);
    /// Reads the requests that wait behind the put that waits for room. Puts on credit wait their turn in
    /// `read_ahead_`, as the request that ends the reading does; a request that does not depend on that output is
    /// served at once, and a close is carried out at once, with the puts that wait as its unwritten output.
    void read_ahead();
    /// Serves a request read behind a put that waits for room that does not depend on that put's output; the
    /// next request is read in a later turn of the loop.
    void serve_past_waiting_output(const host_link::FrameView& request, FileDescriptor passed);
    /// Puts the high-priority messages of a putmsgs request at once, past flow control, while the batch in hand
    /// waits for room; the answer says how many went.
    void put_high_priority_now(const host_link::FrameView& request);
    /// The close of a program read behind puts on credit that wait for room: those puts' messages, in order, go to
    /// the stream's close, which writes them as room comes within its drain wait and discards what has not gone.
    void close_behind_held_puts(const host_link::FrameHeader& close);
    /// The messages of the puts on credit held so far, in order: what of the batch in hand has not gone, then those
    /// read ahead. Their credit is taken; a put that the host would have refused ends them, with its error left for
    /// the close.
    streams::WrittenMessages take_held_puts();
    void handle_close(const host_link::FrameHeader& request, streams::WrittenMessages unwritten);
    /// Whether every request read ahead and not yet carried out is a put on credit.
    bool holds_only_puts_on_credit() const;
    /// Whether requests read behind a put that waited for room wait their turn.
    bool has_read_ahead() const { return read_ahead_ && read_ahead_->next < read_ahead_->requests.size(); }
    /// Looks for the next request once the STREAMS layer's deferred work of this turn is done: reads it when it is
    /// `expected` there, or when new input came meanwhile, whose notice the look then owes; otherwise waits for one
    /// as `wait_for_requests` does.
    void look_for_requests(bool expected);
    /// The look of `look_for_requests`, once the deferred work is done.
    void read_looked_for();
    friend class SessionTable;
    void read_requests();
    void handle(const host_link::FrameView& request, FileDescriptor passed);
    void handle_open(const host_link::FrameView& request);
    void handle_question(const host_link::FrameView& request);
    void handle_putmsg(const host_link::FrameView& request);
    void handle_putmsgs(const host_link::FrameView& request);
    void handle_putchain(const host_link::FrameView& request);
    /// Puts the next message of the chain in hand and waits for its answer; a put that fails ends the chain.
    void put_next_link();
    /// Takes the answer to the chain's last put, if one is there: it ends the chain, or the next message goes in a
    /// later turn of the loop. False if it must wait.
    bool try_chain_answer(const host_link::FrameHeader& read);
    /// Answers a request with the error of a failed put on credit that no request has been told of yet; false when
    /// there is none, or the request is carried out all the same.
    bool answer_with_put_failure(const host_link::FrameView& request);
    /// Puts the messages of the putmsgs in hand, in order, each as a putmsg of its own would be: flow control is
    /// asked at every one. Puts on credit that meet it wait for the stream to become writable, holding the
    /// messages and requests behind them; a put without credit that meets it ends the request with EAGAIN.
    void put_pieces();
    /// Runs `step` in a later turn of the loop if the session goes on and the put it carries on, `in_hand` (the
    /// chain), is still there; then answers the getmsgs that can be answered, and runs `then`.
    template <typename InHand>
    void step_in_later_turn(InHand Session::*in_hand, void (Session::*step)(), void (Session::*then)());
    /// Ends the putmsgs in hand: the reply, or for puts on credit the error left to the next request.
    void finish_batch(int error);
    /// The credit granted so far, in octets counted from the open (modulo 2^32): what the put side's flow control
    /// admits now beyond what puts on credit brought.
    std::uint32_t credit();
    /// The stream's poll events, with POLLERR while a put on credit's failure waits to be told.
    std::uint32_t events();
    /// A getmsg, and what it requires of the next message when it asked for that one too.
    struct GetRequest {
        host_link::FrameHeader header;
        std::optional<host_link::NextRead> next;
    };
    void handle_getmsg(const GetRequest& request);
    /// Answers the getmsg `request` if a message can be given or the stream has failed or hung up; false if it
    /// must wait.
    bool try_getmsg(const GetRequest& request);
    /// Answers the waiting getmsgs that can be answered now, oldest first.
    void serve_waiting_gets();
    /// Answers the getmsg `request` that read `message` and asked for the next message too, with that one when
    /// it may be read.
    void reply_with_next(const GetRequest& request, const streams::ReceivedMessage& message);
    void cancel_get(std::uint32_t sequence);
    void handle_ioctl(const host_link::FrameView& request, FileDescriptor passed);
    /// I_SETSIG of the process `asking` (0: the one that opened the stream): `channel` is a socket of the program's,
    /// which it has made raise SIGPOLL in it whenever a packet comes, and which it passes with a request that asks
    /// for events.
    int set_signals(std::uint32_t events, pid_t asking, FileDescriptor channel);
    /// Raises in each program the SIGPOLL that the stream's news have brought it.
    void raise_signals();
    /// Calls `done` with the answer of the asynchronous call `start` begins, with the requests behind it held. The
    /// wait of an `interruptible` call ends when its program goes, as a signal would end it: the requests behind it
    /// are read, and its answer, if one comes, is dropped.
    void answer_later(const host_link::FrameHeader& request,
                      const std::function<void(std::function<void(IoctlResult)>)>& start, bool interruptible = false);

    struct Answer {
        int error = 0;
        int result = 0;
        int third = 0;
        std::optional<OctetSpan> control;
        std::optional<OctetSpan> data;
    };
    void reply(const host_link::FrameHeader& request, const Answer& answer);
    /// Sends `reply`, whose `first`, `second` and `third` are filled in, as the reply to `request`, with the
    /// notice then due.
    void send_reply(const host_link::FrameHeader& request, OutgoingPacket& reply);
    /// Sends the notice that is due. One of new input alone waits while a request that the session reads in the
    /// loop's next turn waits unread in the client's socket: the notice then due follows that request.
    void update_notices();
    /// Whether the stream's `events` call for a notice of input: of input the client has had no notice of, or of a
    /// change to the input it was told of.
    bool tells_input(std::uint32_t events) const;
    /// The events of `events` that the client awaits, or wants a signal for as they come.
    std::uint32_t awaited_of(std::uint32_t events) const;
    /// Whether the stream's `events` call for a notice of new input alone: input has come beside what the client
    /// was told of, none of that has gone, the stream has neither failed nor hung up, and nothing awaited has come.
    bool tells_only_new_input(std::uint32_t events) const;
    /// Whether the session reads the client's next request in the loop's next turn: no call holds the requests
    /// behind it, and no answer waits for room.
    bool reads_next_turn() const;
    /// Whether something the client sent waits unread in its socket.
    bool request_waits();
    /// The notice that the stream's `events`, as they are now, call for, if any: of input the client has had no
    /// notice of, of a change to the input it was told of (so that the last notice in its socket always tells the
    /// input as it is), or of an awaited event.
    std::optional<host_link::FrameHeader> due_notice(std::uint32_t events);
    /// Sends packets in order, each gathered from its parts, in one write; those the client's socket has no room
    /// for wait, in copies.
    void send(std::span<const OutgoingPacket> packets);
    void wait_for_room();
    void end();

    asio::io_context& loop_;
    asio::posix::stream_descriptor socket_;
    Caller caller_;
    std::string name_;
    SessionTable& table_;
    std::unique_ptr<HostedStream> stream_;
    std::deque<Octets> unsent_;            ///< Packets the client's socket had no room for yet.
    std::deque<GetRequest> waiting_gets_;  ///< Blocking getmsgs that no message has answered yet.
    /// A putmsgs request in hand, or a put on credit that waits for room: its messages' parts, and how far it has
    /// come.
    struct PutBatch {
        host_link::FrameHeader request;
        bool on_credit = false;
        std::vector<host_link::PieceLengths> lengths;
        /// The messages' parts: in the request's packet while it is read, in `kept` once they wait for room.
        OctetSpan parts;
        Octets kept;
        std::size_t done = 0;    ///< Messages put.
        std::size_t offset = 0;  ///< Where the next message's parts start in `parts`.
    };
    std::optional<PutBatch> batch_;
    /// A putchain request in hand: its messages, the test of their answers, and the message put last.
    struct PutChain {
        host_link::FrameHeader request;
        host_link::AnswerTest test;
        std::vector<host_link::PieceLengths> lengths;
        Octets parts;
        std::size_t put = 0;     ///< The index of the message put last.
        std::size_t offset = 0;  ///< Where the next message's parts start in `parts`.
    };
    /// A request read behind a put that waits for room, kept until its turn.
    struct ReadAhead {
        Octets packet;
        FileDescriptor passed;
        bool put_on_credit = false;
    };
    /// The requests read behind a put that waits for room, from `next` on.
    struct ReadAheadQueue {
        std::vector<ReadAhead> requests;
        std::size_t next = 0;
        std::size_t octets = 0;  ///< The octets of the packets from `next` on.
    };
    std::unique_ptr<ReadAheadQueue> read_ahead_;  ///< Made only behind a put that waits for room, as few need it.
    std::unique_ptr<PutChain> chain_;             ///< Made only for the chain, as few sessions have one.
    bool waiting_for_room_ = false;               ///< The batch in hand waits for the stream to become writable.
    int put_failure_ = 0;                         ///< The error of a put on credit, for the next request.
    std::uint32_t awaited_answer_ = 0;            ///< The call of `answer_later` whose answer is awaited, or 0.
    std::uint32_t last_answer_ = 0;               ///< The number given to the last call of `answer_later`.
    bool awaited_interruptible_ = false;          ///< That call's wait ends when its program goes.
    std::uint32_t taken_ = 0;                     ///< Octets of puts on credit taken.
    bool waiting_ = false;                        ///< Reading has been asked for.
    bool request_expected_ = false;               ///< The look asked for reads without being told of a request.
    bool looking_ = false;                        ///< A look for the next request waits for the deferred work.
    bool notice_held_ = false;                    ///< A notice of new input waits for that look's read.
    bool after_put_ = false;                      ///< The notices due after a put that the look follows are asked.
    bool message_given_ = false;                  ///< A getmsg has been answered with a message.
    bool watching_ = false;                       ///< The client's hangup is watched for.
    bool reading_ahead_ = false;                  ///< Reading behind a put that waits for room has been asked for.
    bool held_ = false;                           ///< A call's answer is awaited; later requests wait.
    bool notified_ = false;                       ///< A notice of input is in the client's socket, unread.
    bool request_found_ = false;    ///< The client's socket was found to hold a request since it was last read.
    std::uint32_t told_input_ = 0;  ///< The input events (POLLIN, POLLPRI, POLLERR, POLLHUP) of that notice.
    bool ended_ = false;
    bool closing_ = false;      ///< The client's close is under way.
    bool client_gone_ = false;  ///< The program went while a call held its requests; they go past flow control.
    bool closed_ = false;       ///< The stream has been closed at the client's request.
    std::uint32_t armed_ = 0;   ///< Events the client waits for, to be told once.
    /// A process that asked for SIGPOLL, and the socket through which it is raised (`set_signals`).
    struct SignalChannel {
        pid_t process = 0;
        FileDescriptor channel;
        /// The host saw the process that the channel signals when it came: it has ended once the host no longer
        /// does. A process of another namespace is never seen.
        bool owner_seen = false;
    };
    std::vector<SignalChannel> signal_channels_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// The open sessions, by the names of their clients' sockets, and the service they use.
class SessionTable {
public:
    /// Takes work to run once the STREAMS layer's deferred work of this turn is done, before the loop looks at its
    /// events again.
    using AfterDeferredWork = std::function<void(std::function<void()>)>;

    /// Without `after_deferred_work`, such work is posted to the loop, and runs after its next look at the events.
    explicit SessionTable(StreamService& service, AfterDeferredWork after_deferred_work = {})
        : service_(service), after_deferred_work_(std::move(after_deferred_work)) {}

    StreamService& service() { return service_; }
    /// Runs `work` after the deferred work of this turn, from `loop`.
    void after_deferred_work(asio::io_context& loop, std::function<void()> work);
    /// Has `session` look for its client's next request after the deferred work of this turn, from `loop`.
    void look_after_deferred_work(asio::io_context& loop, std::shared_ptr<Session> session);
    void add(std::shared_ptr<Session> session);
    void remove(const std::string& name);
    Session* find(const std::string& name) const;
    std::size_t size() const { return sessions_.size(); }
    /// Ends every session at once.
    void dismantle();

private:
    StreamService& service_;
    AfterDeferredWork after_deferred_work_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    std::deque<std::shared_ptr<Session>> looking_;  ///< Sessions that look for a request after the deferred work.
};

}  // namespace kesta::host
