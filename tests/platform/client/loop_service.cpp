/*
 * Runs a small stream host inside the test process, whose streams hand what is written to them
 * back to their reader. LoopHost owns an event loop on its own thread, with a listener and
 * sessions that call LoopService, which opens a LoopStream per accepted path. A stream keeps its
 * queue and switches in a LoopState owned by the LoopRecord, so tests can steer it and still look
 * at it after the stream is gone. Completions are posted to the loop and so arrive after the call
 * that caused them. Outside threads reach this state by posting to the loop.
 */
#include "loop_service.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <thread>

#include "platform/host/listener.h"
#include "platform/host/session.h"

#include <fcntl.h>
#include <poll.h>

#include "platform/client/host_link.h"

namespace kesta::test {

namespace {

// The two are separate bits, so one read can report both: 3 when control and data are each left
// over.
constexpr int more_control = 1;
constexpr int more_data = 2;

/// Takes up to `room` octets of a part; what is left stays in it.
std::optional<Octets> take_part(std::optional<Octets>& part, std::optional<std::size_t> room, int more, int& flags) {
    if (!part) return std::nullopt;
    // No room given means the reader did not ask for this part. Octets in it stay and are flagged;
    // an empty part is not flagged, so it goes with its message.
    if (!room) {
        if (!part->empty()) flags |= more;
        return std::nullopt;
    }
    // With 10 octets and room for 4, four are taken, six stay and the flag is set. A part taken
    // whole remains present but empty, so a later read of the same message reports an empty part,
    // not an absent one.
    std::size_t size = std::min(*room, part->size());
    Octets taken{part->begin(), part->begin() + static_cast<long>(size)};
    part->erase(part->begin(), part->begin() + static_cast<long>(size));
    if (!part->empty()) flags |= more;
    return taken;
}

class LoopStream : public host::HostedStream {
public:
    LoopStream(asio::io_context& loop, LoopState& state) : loop_(loop), state_(state) {}

    int put_message(const host::OutgoingMessage& message) override {
        // The order decides which error wins: a hang-up hides a set error, and both come before
        // the checks of size and flow control.
        if (state_.hung_up) return ENXIO;
        if (state_.error) return state_.error;
        const std::size_t octets =
            (message.control ? message.control->size() : 0) + (message.data ? message.data->size() : 0);
        if (octets > state_.largest) return ERANGE;
        // The limit is compared with what is already queued, not with the sum. At limit 100 with
        // 99 queued, a message of 50 octets is still accepted and leaves 149. High-priority
        // messages pass regardless.
        if (!message.high_priority && !message.past_flow_control && state_.queued >= state_.limit) return EAGAIN;
        LoopMessage copy{message.control ? std::optional{to_octets(*message.control)} : std::nullopt,
                         message.data ? std::optional{to_octets(*message.data)} : std::nullopt, message.high_priority};
        // A message's coming raises SIGPOLL in those that asked for its kind, as at a stream head.
        const std::uint32_t event = copy.high_priority ? streams::S_HIPRI : streams::S_INPUT | streams::S_RDNORM;
        for (auto [pid, asked] : signal_requests_)
            if (asked & event) signals_.push_back({pid, SIGPOLL});
        // A high-priority message goes ahead of the ordinary ones and is not counted in queued;
        // get_message must likewise not subtract it, or the count would fall below zero and wrap.
        if (copy.high_priority) {
            state_.head.push_front(std::move(copy));
        } else {
            state_.queued += copy.control.value_or(Octets{}).size() + copy.data.value_or(Octets{}).size();
            state_.head.push_back(std::move(copy));
        }
        // The first put of a turn posts the reset, so puts made before that handler runs count as
        // one turn, and the highest such count is kept.
        if (state_.puts_this_turn++ == 0) asio::post(loop_, [&state = state_] { state.puts_this_turn = 0; });
        state_.most_puts_in_a_turn = std::max(state_.most_puts_in_a_turn, state_.puts_this_turn);
        // Posted, so that the observer does not run inside the put. The handler captures the state
        // and not the stream, because the stream may be destroyed before it runs.
        asio::post(loop_, [&state = state_] { state.changed(); });
        if (state_.after_put) asio::post(loop_, state_.after_put);
        return 0;
    }

    host::ReceivedMessage get_message(const host::MessageRequest& request) override {
        ++state_.reads_asked;
        if (state_.error) return {.error = state_.error};
        if (state_.head.empty() || (request.high_priority_only && !state_.head.front().high_priority)) {
            // An empty queue after a hang-up reads as two empty parts without an error, the usual
            // end of file of a stream head. A reader that wants whole ordinary messages gets
            // EAGAIN instead.
            if (state_.hung_up && !request.whole_ordinary_only) return {.control = Octets{}, .data = Octets{}};
            return {.error = EAGAIN};
        }
        LoopMessage& first = state_.head.front();
        // Such a request takes a message complete or not at all: a high-priority one, or a part
        // that has no room or too little, leaves the queue untouched.
        if (request.whole_ordinary_only) {
            auto fits = [](const std::optional<Octets>& part, std::optional<std::size_t> room) {
                return !part || (room && part->size() <= *room);
            };
            if (first.high_priority || !fits(first.control, request.control_room) ||
                !fits(first.data, request.data_room))
                return {.error = EAGAIN};
        }
        host::ReceivedMessage received{.high_priority = first.high_priority};
        // Sizes before and after tell how much this read took. Reading 200 octets of a 500-octet
        // message lowers queued by 200, and the rest stays at the head for the next read.
        std::size_t before = first.control.value_or(Octets{}).size() + first.data.value_or(Octets{}).size();
        received.control = take_part(first.control, request.control_room, more_control, received.more);
        received.data = take_part(first.data, request.data_room, more_data, received.more);
        std::size_t after = first.control.value_or(Octets{}).size() + first.data.value_or(Octets{}).size();
        if (!first.high_priority) state_.queued -= before - after;
        // From here on the reference to the first message may be dead, so the sizes have to be
        // worked out above.
        if (received.more == 0) state_.head.pop_front();
        // A read may have made room, which a waiting writer or a close that is still draining
        // needs to hear of.
        asio::post(loop_, [&state = state_] { state.changed(); });
        return received;
    }

    short poll_events() const override {
        short events = 0;
        // One look at the front is enough, as high-priority messages are placed there: POLLPRI and
        // POLLIN exclude each other.
        if (!state_.head.empty()) events |= state_.head.front().high_priority ? POLLPRI : POLLIN;
        // The same comparison as in put_message, so POLLOUT is reported exactly when flow control
        // would let an ordinary message in.
        if (state_.queued < state_.limit) events |= POLLOUT;
        if (state_.error) events |= POLLERR;
        if (state_.hung_up) events |= POLLHUP;
        return events;
    }

    std::size_t write_room() const override {
        if (state_.hung_up || state_.error || state_.queued >= state_.limit) return 0;
        return std::min<std::size_t>(state_.limit - state_.queued, 65536);
    }

    void set_observer(std::function<void()> observer) override { state_.observer = std::move(observer); }

    /// Command 1 answers the data reversed, with the value 7; any other is refused with EPERM. Always later.
    void ioctl(const host::StreamIoctl& request, const host::Caller&, host::IoctlDone done) override {
        // The refusal stands for each command that no branch below handles.
        host::IoctlResult result{.error = EPERM};
        // One that no module ever answers.
        if (request.command == 4) {
            // The completion is dropped without being called, so the caller's ioctl stays open;
            // the counter lets a test see that it got here.
            ++state_.ioctls_unanswered;
            return;
        }
        if (request.command == 1) result = {0, 7, Octets{request.data.rbegin(), request.data.rend()}};
        // A module's answer may be longer than any program's room for it.
        if (request.command == 3) result = {0, 8, Octets(70000, 0x5a)};
        asio::post(loop_, [done = std::move(done), result] { done(result); });
    }

    void link(host::HostedStream& lower, const host::Caller& caller, host::IoctlDone done) override {
        int error = caller.privileged ? 0 : EACCES;
        // The cast relies on the lower stream coming from this service too. What is kept is a
        // pointer to its state, which lives on in the record when that stream is closed.
        if (!error) state_.linked.push_back(&static_cast<LoopStream&>(lower).state_);
        asio::post(loop_, [done = std::move(done), error] { done({error, error ? 0 : 42, {}}); });
    }

    void unlink(int, const host::Caller&, host::IoctlDone done) override {
        // The link's number is ignored: one unlink removes all links of this stream.
        state_.linked.clear();
        asio::post(loop_, [done = std::move(done)] { done({}); });
    }

    int push(std::string_view name, const host::Caller&) override {
        if (name != "fcgate") return EINVAL;
        state_.modules.emplace_back(name);
        return 0;
    }
    int pop(const host::Caller&) override {
        if (state_.modules.empty()) return EINVAL;
        state_.modules.pop_back();
        return 0;
    }
    // A known module gives 1 or 0 for present or not, and an unknown name a negative error, so the
    // sign separates failure from absence.
    int find(std::string_view name) const override {
        if (name != "fcgate") return -EINVAL;
        return std::ranges::count(state_.modules, name) > 0;
    }
    int flush(int which) override {
        // Flushing acts on the read side alone. It drops high-priority messages as well, and
        // queued returns to 0 because nothing remains to be counted.
        if (which & FLUSHR) {
            state_.head.clear();
            state_.queued = 0;
        }
        return 0;
    }
    int set_read_option(std::uint32_t) override { return 0; }
    int set_signals(pid_t pid, std::uint32_t events) override {
        // A process has at most one entry: a new request replaces the old one, and a request for
        // no events just removes it.
        std::erase_if(signal_requests_, [pid](const auto& request) { return request.first == pid; });
        if (events != 0) signal_requests_.emplace_back(pid, events);
        return 0;
    }
    std::vector<streams::PendingSignal> take_signals() override { return std::exchange(signals_, {}); }

    // The drain function holds a pointer to this stream while the state outlives it, so it has to
    // go before the stream does.
    ~LoopStream() override { state_.drain = nullptr; }

    void close(bool nonblocking, const host::Caller&, std::function<void()> done,
               streams::WrittenMessages unwritten) override {
        // From here on changes are no longer reported to the observer; the drain function takes
        // over the watching.
        state_.observer = nullptr;
        for (auto& message : unwritten)
            state_.unwritten.push_back({std::move(message.control), std::move(message.data)});
        state_.drain_wait_over = nonblocking;
        // This runs at each change until it finishes. With room it moves unwritten messages into
        // the queue; if some are left and the wait is not over, it returns and tries again at the
        // next change. Once the wait is over, the remaining ones are discarded.
        state_.drain = [this, done = std::move(done)] {
            while (!state_.unwritten.empty() && state_.queued < state_.limit) {
                LoopMessage& next = state_.unwritten.front();
                // The octets are counted before the move empties the message.
                state_.queued += next.control.value_or(Octets{}).size() + next.data.value_or(Octets{}).size();
                state_.head.push_back(std::move(next));
                state_.unwritten.pop_front();
            }
            if (!state_.unwritten.empty() && !state_.drain_wait_over) return;
            state_.unwritten.clear();
            state_.closed = true;
            // Clearing the stored function destroys it while it is doing its work. That holds up
            // because changed() calls a copy, which keeps the captured completion alive for the
            // next line.
            state_.drain = nullptr;
            asio::post(loop_, done);
            if (state_.behind_close) asio::post(loop_, std::exchange(state_.behind_close, nullptr));
        };
        // The first attempt is made at once. If all fits, the state is marked closed before this
        // call returns, while the completion still comes later through the loop.
        state_.changed();
    }

private:
    static constexpr int FLUSHR = 1;
    asio::io_context& loop_;
    LoopState& state_;
    /// I_SETSIG: the events each process asked for, and the signals their coming has raised since the host looked.
    std::vector<std::pair<pid_t, std::uint32_t>> signal_requests_;
    std::vector<streams::PendingSignal> signals_;
};

class LoopService : public host::StreamService {
public:
    LoopService(asio::io_context& loop, LoopRecord& record) : loop_(loop), record_(record) {}

    host::Opened open(std::string_view path, int flags, const host::Caller& caller) override;
    std::optional<host::NodeFacts> stat(std::string_view path) const override;
    std::vector<host::ModuleFacts> modules() const override;
    int unload(std::string_view name, const host::Caller& caller) override;

private:
    asio::io_context& loop_;
    LoopRecord& record_;
};

}  // namespace

void LoopState::changed() {
    if (observer) observer();
    // The close's look may end it, and its own function with it.
    if (auto look = drain) look();
}

// A pending close then queues what fits, drops the rest and completes. With no close pending this
// just notifies the observer.
void LoopState::end_drain_wait() {
    drain_wait_over = true;
    changed();
}

host::Opened LoopService::open(std::string_view path, int, const host::Caller& caller) {
    // Noted before the checks, so that refused opens leave their trace too.
    record_.last_caller_privileged = caller.privileged;
    if (path == "/dev/refusing") return {.error = ENXIO};
    if (path == "/dev/admin" && !caller.privileged) return {.error = EACCES};
    if (path != "/dev/loop" && path != "/dev/admin") return {.error = ENOENT};
    auto& streams = record_.streams;
    // States are held by pointer, so the references in open streams stay valid when the vector
    // grows. They are not removed on close, which also keeps the number returned below, 1 for the
    // first stream, from being given out twice.
    streams.push_back(std::make_unique<LoopState>());
    return {0, std::make_unique<LoopStream>(loop_, *streams.back()), static_cast<std::uint32_t>(streams.size())};
}

std::optional<host::NodeFacts> LoopService::stat(std::string_view path) const {
    // A driver that refuses every open still has its clone node; the operator's node is not a clone.
    if (path == "/dev/loop" || path == "/dev/refusing") return host::NodeFacts{.major = 5, .minor = 0, .clone = true};
    if (path == "/dev/admin") return host::NodeFacts{.major = 5, .minor = 0, .clone = false, .privileged = true};
    return std::nullopt;
}

std::vector<host::ModuleFacts> LoopService::modules() const {
    return {{1, 2, "loop"}, {2, 0, "fcgate"}};
}

int LoopService::unload(std::string_view name, const host::Caller&) {
    if (name == "loop") return EBUSY;
    return name == "fcgate" ? 0 : EINVAL;
}

// Members are destroyed from the last to the first, so the order matters: listener, sessions and
// service go before the record and the loop they refer to.
struct LoopHost::Running {
    asio::io_context loop;
    LoopRecord record;
    LoopService service{loop, record};
    host::SessionTable sessions{service};
    std::unique_ptr<host::Listener> listener;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
};

LoopHost::LoopHost() : running_(std::make_unique<Running>()) {
    // The socket is listening before the constructor returns, so a test can connect at once. A
    // failure throws with the errno of the attempt.
    auto socket = host_link::listen_for_streams(host_link::socket_directory());
    if (!socket) throw std::system_error(errno, std::generic_category(), "listen");
    running_->listener = std::make_unique<host::Listener>(running_->loop, std::move(socket), running_->sessions,
                                                          host::PrivilegeRule{geteuid()});
    running_->listener->start();
    // Without the guard, run() would return as soon as the loop had nothing to do. It must be in
    // place before the thread starts, and the thread comes last so that it finds everything set
    // up.
    running_->work.emplace(running_->loop.get_executor());
    running_->thread = std::thread{[this] { running_->loop.run(); }};
}

LoopHost::~LoopHost() {
    // Dismantling is done on the loop's thread, so it has to come while that thread still runs.
    // The join then has to precede the destruction of Running, as destroying a joinable thread
    // ends the process.
    stop();
    running_->work.reset();
    running_->loop.stop();
    running_->thread.join();
}

void LoopHost::stop() {
    in_host([this](LoopRecord&) {
        // The listener stops first, so that no new session can appear while the existing ones are
        // taken down.
        running_->listener->stop();
        running_->sessions.dismantle();
        return 0;
    });
}

// No lock guards the record. While the loop runs, another thread should read or change it through
// an action posted to the loop.
LoopRecord& LoopHost::record() {
    return running_->record;
}

// Returns without waiting for the action, which runs later on the loop's thread; what it refers to
// must live until then.
void LoopHost::run_in_host(std::function<void()> action) {
    asio::post(running_->loop, std::move(action));
}

}  // namespace kesta::test
