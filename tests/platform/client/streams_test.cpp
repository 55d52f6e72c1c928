// The library against a host whose nodes are loops: the contract of each call, as programs rely on it.
#include <kesta/streams.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>

#include "loop_service.h"
#include "platform/client/batched_puts.h"
#include "platform/client/host_calls.h"
#include "platform/client/host_link.h"
#include "platform/client/open_and_push.h"
#include "platform/client/put_and_await.h"
#include "platform/client/read_ahead.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

/// A part of a message to send.
strbuf part(std::string_view text) {
    return {0, static_cast<int>(text.size()), const_cast<char*>(text.data())};
}

/// Room for a part to read.
struct Room {
    explicit Room(int size) : octets(std::max(size, 1)), buffer{size, -2, octets.data()} {}
    std::string text() const { return buffer.len < 0 ? "<absent>" : std::string(octets.data(), buffer.len); }
    std::vector<char> octets;
    strbuf buffer;
};

bool readable(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return poll(&entry, 1, 0) == 1;
}

/// Whether str_poll finds input at once: unlike a plain poll, it sees what puts on credit have brought.
bool input_waits(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    return str_poll(&entry, 1, 0) == 1;
}

/// The calls of this process so far that waited for the host's answer.
unsigned long waited_calls() {
    str_host_calls count{};
    str_host_call_count(&count);
    return count.waited;
}

/// Holds the host's thread up from its making until `release`, so that what programs send waits unread; `run` has
/// the held thread do something meanwhile, as the host would without reading its clients' sockets.
class HeldUpHost {
public:
    explicit HeldUpHost(LoopHost& host)
        : thread_{[this, &host] {
              host.in_host([this](LoopRecord& record) {
                  std::unique_lock lock{mutex_};
                  entered_ = true;
                  changed_.notify_all();
                  for (;;) {
                      changed_.wait(lock, [this] { return task_ || released_; });
                      if (!task_) break;
                      task_(record);
                      task_ = nullptr;
                      changed_.notify_all();
                  }
                  if (last_) last_(record);
                  return 0;
              });
          }} {
        std::unique_lock lock{mutex_};
        changed_.wait(lock, [this] { return entered_; });
    }
    HeldUpHost(const HeldUpHost&) = delete;
    HeldUpHost& operator=(const HeldUpHost&) = delete;
    ~HeldUpHost() {
        if (thread_.joinable()) release();
    }

    /// Has the held host do `task`, and waits until it has.
    void run(std::function<void(LoopRecord&)> task) {
        std::unique_lock lock{mutex_};
        task_ = std::move(task);
        changed_.notify_all();
        changed_.wait(lock, [this] { return !task_; });
    }

    /// Lets the host go on, once it has done `last`.
    void release(std::function<void(LoopRecord&)> last = {}) {
        {
            std::lock_guard guard{mutex_};
            last_ = std::move(last);
            released_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    std::function<void(LoopRecord&)> task_;
    std::function<void(LoopRecord&)> last_;
    std::thread thread_;
};

/// A stream that has hung up reads as a message of two empty parts.
void expect_hung_up(int stream) {
    Room control{8}, data{8};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.buffer.len, 0);
    EXPECT_EQ(data.buffer.len, 0);
}

/// The next packet that the host sent on `stream`, read into `room`, as a frame whose parts lie there.
std::optional<host_link::FrameView> next_frame(int stream, Octets& room) {
    auto packet = host_link::receive_packet(stream, room, true);
    EXPECT_TRUE(packet);
    auto frame = packet ? host_link::parse_frame(OctetSpan{room}.first(packet->size)) : std::nullopt;
    EXPECT_TRUE(frame);
    return frame;
}

class Streams : public ::testing::Test {
protected:
    /// Every call on `stream` finds it hung up: a put fails with ENXIO, a read gives two empty parts, poll POLLHUP.
    void expect_hung_up_to_every_call(int stream) {
        EXPECT_EQ(put(stream, "c", ""), -1);
        EXPECT_EQ(errno, ENXIO);
        expect_hung_up(stream);
        pollfd entry{stream, POLLIN, 0};
        EXPECT_EQ(str_poll(&entry, 1, 0), 1);
        EXPECT_TRUE(entry.revents & POLLHUP);
    }

    int open_loop(int flags = O_RDWR) {
        int descriptor = str_open("/dev/loop", flags);
        EXPECT_GE(descriptor, 0) << strerror(errno);
        return descriptor;
    }

    int put(int descriptor, std::string_view control, std::string_view data, int flags = 0) {
        strbuf c = part(control), d = part(data);
        return str_putmsg(descriptor, &c, &d, flags);
    }

    /// Reads the next messages at the head of `stream`, whose control parts must be `texts`, in order.
    void expect_controls(int stream, std::initializer_list<const char*> texts) {
        for (const char* text : texts) {
            Room control{8}, data{8};
            int flags = 0;
            ASSERT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
            EXPECT_EQ(control.text(), text);
        }
    }

    /// Takes the first message at the head of the newest loop stream, as a reader in the host would, making room for
    /// puts that wait; its control part's text.
    std::string take_first_at_head() {
        return host.in_host([](LoopRecord& record) {
            LoopState& state = *record.streams.back();
            std::string text{as_text(*state.head.front().control)};
            state.queued -= text.size();
            state.head.pop_front();
            state.changed();
            return text;
        });
    }

    /// Sets the flow control of the newest loop stream, `stream`: a put that finds `limit` octets or more waiting
    /// at the head is refused. Credit granted before stays granted; a call that waits for its reply renews it.
    void set_limit(int stream, std::size_t limit) {
        host.in_host([&](LoopRecord& record) { return record.streams.back()->limit = limit; });
        ASSERT_EQ(str_ioctl(stream, I_SRDOPT, RNORM), 0);
    }

    /// Starts a process that runs `program` and ends with what it answers. The host's thread forks it while the
    /// test's waits, so that no other thread is inside the allocator, whose lock the child would inherit taken.
    pid_t start_process(const std::function<int()>& program) {
        return host.in_host([&](LoopRecord&) {
            pid_t process = fork();
            if (process == 0) _exit(program());
            return process;
        });
    }

    /// A loop stream whose flow control admits `limit` octets at its head, on which `filling` (when given) and then
    /// "waits" have been put on credit: the second waits in the host for room.
    int open_with_put_waiting_for_room(std::size_t limit, std::string_view filling = {}, int flags = O_RDWR) {
        int stream = open_loop(flags);
        set_limit_quietly(limit);
        if (!filling.empty()) {
            EXPECT_EQ(put(stream, filling, ""), 0);
        }
        EXPECT_EQ(put(stream, "waits", ""), 0);
        return stream;
    }
    /// What `look` answers of the newest loop stream, asked in the host's thread; `look` may change it too.
    template <class Look>
    auto newest_stream(Look look) {
        return host.in_host([&](LoopRecord& record) { return look(*record.streams.back()); });
    }
    std::size_t head_size() {
        return newest_stream([](const LoopState& state) { return state.head.size(); });
    }
    bool stream_closed() {
        return newest_stream([](const LoopState& state) { return state.closed; });
    }
    /// Sets the newest stream's flow control as `set_limit` does, but with no call on the stream: the credit that
    /// the host granted before stays as it was.
    void set_limit_quietly(std::size_t limit) {
        newest_stream([limit](LoopState& state) { return state.limit = limit; });
    }

    /// A loop stream on which "1234567" waits at the head and "waits", put on the credit left, waits in the host for
    /// room: the stream has no credit left.
    int open_without_credit_behind_put_waiting_for_room() {
        int stream = open_loop();
        set_limit(stream, 8);
        EXPECT_EQ(put(stream, "1234567", ""), 0);
        set_limit_quietly(4);
        EXPECT_EQ(put(stream, "waits", ""), 0);
        return stream;
    }

    /// Empties the head of the newest loop stream and lifts its flow control, so that what waits for room goes.
    void make_room() {
        newest_stream([](LoopState& state) {
            state.head.clear();
            state.queued = 0;
            state.limit = 1 << 20;
            state.changed();
            return 0;
        });
    }

    /// Makes `call` on `stream` in a thread of its own, and returns once its request has gone and the thread reads
    /// the socket for its answer, having taken the notices waiting there.
    std::future<int> call_in_thread(int stream, const std::function<int(int)>& call) {
        auto octets_in = [stream](unsigned long request) {
            int octets = 0;
            EXPECT_EQ(ioctl(stream, request, &octets), 0);
            return octets;
        };
        HeldUpHost held_up{host};
        const int before = octets_in(SIOCOUTQ);
        auto answer = std::async(std::launch::async, [stream, call] { return call(stream); });
        while (octets_in(SIOCOUTQ) == before || octets_in(SIOCINQ) != 0) std::this_thread::yield();
        return answer;
    }

    LoopHost host;
};

TEST_F(Streams, MessagesComeBackWhole) {
    int stream = open_loop();
    ASSERT_EQ(put(stream, "control", "data"), 0);
    Room control{64}, data{64};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.text(), "control");
    EXPECT_EQ(data.text(), "data");
    EXPECT_EQ(flags, 0);

    // A part not sent is absent at the other end, and reads as length -1.
    strbuf only_data = part("alone");
    ASSERT_EQ(str_putmsg(stream, nullptr, &only_data, 0), 0);
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.buffer.len, -1);
    EXPECT_EQ(data.text(), "alone");
    EXPECT_EQ(str_close(stream), 0);
}

TEST_F(Streams, ReadsInPartsLeaveTheRestAtTheHead) {
    int stream = open_loop();
    ASSERT_EQ(put(stream, "0123456789", "abcdefghij"), 0);
    Room control{4}, data{6};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), MORECTL | MOREDATA);
    EXPECT_EQ(control.text(), "0123");
    EXPECT_EQ(data.text(), "abcdef");
    EXPECT_TRUE(readable(stream));
    // Leaving the data part where it is.
    Room wide{64};
    EXPECT_EQ(str_getmsg(stream, &wide.buffer, nullptr, &flags), MOREDATA);
    EXPECT_EQ(wide.text(), "456789");
    EXPECT_EQ(str_getmsg(stream, &wide.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(wide.buffer.len, 0);
    EXPECT_EQ(data.text(), "ghij");
    EXPECT_FALSE(readable(stream));
    str_close(stream);
}

TEST_F(Streams, AControlPartLargerThanAPutTakesIsReadInParts) {
    // A driver or module may bring up a control part longer than one put takes; it is read as any other part,
    // in pieces as large as a frame carries.
    int stream = open_loop();
    const std::string control(host_link::max_control + 904, 'c');
    newest_stream([&](LoopState& state) {
        state.head.push_back({to_octets(as_octets(control)), to_octets(as_octets(std::string_view{"d"})), false});
        state.queued += control.size() + 1;
        state.changed();
        return 0;
    });
    Room wide{8192}, data{8};
    int flags = 0;
    ASSERT_EQ(str_getmsg(stream, &wide.buffer, &data.buffer, &flags), MORECTL) << strerror(errno);
    EXPECT_EQ(wide.buffer.len, static_cast<int>(host_link::max_control));
    EXPECT_EQ(data.text(), "d");
    ASSERT_EQ(str_getmsg(stream, &wide.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(wide.buffer.len, 904);
    EXPECT_FALSE(readable(stream));
    EXPECT_EQ(str_close(stream), 0);
}

TEST_F(Streams, HighPriorityComesFirst) {
    int stream = open_loop();
    ASSERT_EQ(put(stream, "ordinary", ""), 0);
    ASSERT_EQ(put(stream, "urgent", "", RS_HIPRI), 0);
    Room control{64}, data{64};
    int flags = RS_HIPRI;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.text(), "urgent");
    EXPECT_EQ(flags, RS_HIPRI);
    // Asking for high priority only, with none there, does not take the ordinary one.
    ASSERT_EQ(fcntl(stream, F_SETFL, O_NDELAY), 0);
    flags = RS_HIPRI;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), -1);
    EXPECT_EQ(errno, EAGAIN);
    flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.text(), "ordinary");
    str_close(stream);
}

TEST_F(Streams, TheDescriptorIsReadableExactlyWhileAMessageWaits) {
    int stream = open_loop();
    EXPECT_FALSE(readable(stream));
    ASSERT_EQ(put(stream, "one", ""), 0);
    ASSERT_EQ(put(stream, "two", ""), 0);
    // The puts return on credit, before the host has taken them; str_poll waits until it has.
    EXPECT_TRUE(input_waits(stream));
    EXPECT_TRUE(readable(stream));
    Room control{64}, data{64};
    int flags = 0;
    ASSERT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_TRUE(readable(stream));
    ASSERT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_FALSE(readable(stream));
    str_close(stream);
}

TEST_F(Streams, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    int stream = open_loop();
    Octets big(STR_MAX_DATA + 1);
    strbuf too_long{0, static_cast<int>(big.size()), reinterpret_cast<char*>(big.data())};
    strbuf data = part("x");
    struct Case {
        const strbuf* control;
        const strbuf* data;
        int flags;
        int error;
    } cases[] = {
        {nullptr, &too_long, 0, ERANGE},
        {nullptr, &data, RS_HIPRI, EINVAL},  // high priority needs a control part
        {&data, &data, 0x40, EINVAL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(str_putmsg(stream, c.control, c.data, c.flags), -1);
        EXPECT_EQ(errno, c.error);
    }
    EXPECT_FALSE(readable(stream));
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_EQ(str_putmsg(pipe_ends[1], &data, &data, 0), -1);
    EXPECT_EQ(errno, ENOSTR);
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(str_getmsg(-1, nullptr, nullptr, &flags), -1);
    EXPECT_EQ(errno, EBADF);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    str_close(stream);
}

TEST_F(Streams, FlowControlHoldsOrdinaryMessagesOnly) {
    int stream = open_loop(O_RDWR | O_NONBLOCK);
    set_limit(stream, 4);
    ASSERT_EQ(put(stream, "12345", ""), 0);
    EXPECT_EQ(put(stream, "more", ""), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(put(stream, "urgent", "", RS_HIPRI), 0);
    pollfd entry{stream, POLLOUT | POLLIN | POLLPRI, 0};
    EXPECT_EQ(str_poll(&entry, 1, 0), 1);
    EXPECT_EQ(entry.revents, POLLPRI);

    // A blocking writer waits until the reader has made room.
    ASSERT_EQ(fcntl(stream, F_SETFL, 0), 0);
    std::thread reader{[&] {
        Room control{64}, data{64};
        for (int taken = 0; taken < 2;) {
            int flags = 0;
            int reading = str_open("/dev/loop", O_RDWR);  // another stream goes on meanwhile
            ASSERT_GE(reading, 0);
            str_close(reading);
            if (str_getmsg(stream, &control.buffer, &data.buffer, &flags) == 0) ++taken;
        }
    }};
    EXPECT_EQ(put(stream, "after", ""), 0);
    reader.join();
    entry = {stream, POLLOUT | POLLIN, 0};
    EXPECT_EQ(str_poll(&entry, 1, 1000), 1);
    EXPECT_EQ(entry.revents, POLLIN);
    str_close(stream);
}

TEST_F(Streams, SeveralPutsInOneCallAreThoseSeparatePuts) {
    int stream = open_loop(O_RDWR | O_NONBLOCK);
    strbuf one = part("one"), two = part("2"), three = part("three"), empty = part("");
    strmsg messages[] = {{&one, &one}, {nullptr, &two}, {&three, nullptr}, {nullptr, nullptr}, {&empty, &empty}};
    int sent = -1;
    ASSERT_EQ(str_putmsgs(stream, messages, 5, 0, &sent), 0);
    EXPECT_EQ(sent, 5);
    EXPECT_TRUE(input_waits(stream));  // as after str_putmsg, str_poll shows what the puts did
    const char* expected[][2] = {{"one", "one"}, {"<absent>", "2"}, {"three", "<absent>"}, {"", ""}};
    for (const auto& [control_text, data_text] : expected) {
        Room control{64}, data{64};
        int flags = 0;
        ASSERT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
        EXPECT_EQ(control.text(), control_text);
        EXPECT_EQ(data.text(), data_text);
    }
    EXPECT_FALSE(readable(stream));

    // The first message that a put would refuse ends the call, after those before it have gone.
    Octets big(STR_MAX_DATA + 1);
    strbuf too_long{0, static_cast<int>(big.size()), reinterpret_cast<char*>(big.data())};
    strmsg refused[] = {{&one, nullptr}, {nullptr, &too_long}, {&three, nullptr}};
    EXPECT_EQ(str_putmsgs(stream, refused, 3, 0, &sent), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(str_putmsgs(stream, messages, 1, RS_HIPRI, &sent), 0);
    EXPECT_EQ(str_putmsgs(stream, &messages[1], 1, RS_HIPRI, &sent), -1);  // high priority needs a control part
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(sent, 0);
    for (int expected_flags : {RS_HIPRI, 0}) {
        Room control{64}, data{64};
        int flags = 0;
        ASSERT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
        EXPECT_EQ(control.text(), "one");
        EXPECT_EQ(flags, expected_flags);
    }
    EXPECT_FALSE(readable(stream));
    // So too behind more messages than one send takes from where they lie, and for a part that has no buffer.
    strbuf nowhere{0, 4, nullptr};
    for (auto [bad, error] : {std::pair{&too_long, ERANGE}, std::pair{&nowhere, EFAULT}}) {
        std::vector<strmsg> many(40, strmsg{&one, nullptr});
        many.push_back({nullptr, bad});
        many.push_back({&three, nullptr});
        EXPECT_EQ(str_putmsgs(stream, many.data(), static_cast<int>(many.size()), 0, &sent), -1);
        EXPECT_EQ(errno, error);
        EXPECT_EQ(sent, 40);
        for (int taken = 0; taken < 40; ++taken) expect_controls(stream, {"one"});
        EXPECT_FALSE(readable(stream));
    }

    // Flow control stops a non-blocking call at the message it holds back; a blocking one waits for room.
    set_limit(stream, 4);
    strbuf filling = part("12345"), more = part("more");
    strmsg held[] = {{&filling, nullptr}, {&more, nullptr}, {&three, nullptr}};
    EXPECT_EQ(str_putmsgs(stream, held, 3, 0, &sent), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(sent, 1);
    ASSERT_EQ(fcntl(stream, F_SETFL, 0), 0);
    std::thread reader{[&] {
        Room control{64}, data{64};
        for (int taken = 0; taken < 3;) {
            int flags = 0;
            if (str_getmsg(stream, &control.buffer, &data.buffer, &flags) == 0) ++taken;
        }
    }};
    EXPECT_EQ(str_putmsgs(stream, &held[1], 2, 0, &sent), 0);
    EXPECT_EQ(sent, 2);
    reader.join();

    // An error on the stream fails the call as it fails a put.
    host.in_host([&](LoopRecord& record) {
        auto& state = *record.streams.back();
        state.error = EPROTO;
        state.changed();
        return 0;
    });
    EXPECT_EQ(str_putmsgs(stream, messages, 2, 0, &sent), -1);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(sent, 0);
    str_close(stream);
}

TEST_F(Streams, ABlockingReadWaitsForTheNextMessage) {
    int stream = open_loop();
    int writer = open_loop();
    host.in_host([&](LoopRecord& record) {
        auto& first = *record.streams.front();
        // The writer's stream delivers at the reader's head, as a driver would, a while after the read began.
        first.limit = 1 << 20;
        return 0;
    });
    std::thread later{[&] {
        while (!host.in_host([&](LoopRecord& record) { return record.streams.front()->observer != nullptr; }))
            std::this_thread::yield();
        host.in_host([&](LoopRecord& record) {
            auto& state = *record.streams.front();
            state.head.push_back({Octets{'h', 'i'}, std::nullopt, false});
            state.changed();
            return 0;
        });
    }};
    Room control{8}, data{8};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.text(), "hi");
    later.join();
    str_close(writer);
    str_close(stream);
}

/// A blocking read in a thread of its own, and what it got.
struct HeldRead {
    HeldRead(int stream, int wanted_flags = 0) : flags(wanted_flags) {
        thread = std::thread{[this, stream] {
            result = str_getmsg(stream, &control.buffer, &data.buffer, &flags);
            error = errno;
            done = true;
        }};
    }
    ~HeldRead() {
        if (thread.joinable()) thread.join();
    }
    void join() { thread.join(); }

    Room control{64}, data{64};
    int flags;
    int result = 0;
    int error = 0;
    std::atomic<bool> done{false};
    std::thread thread;
};

class HeldReads : public Streams {
protected:
    /// Waits until the host has tried `count` reads on the stream it opened `index`th, and found nothing for the
    /// last.
    void wait_for_reads(std::size_t count, std::size_t index = 0) {
        while (!host.in_host([&](LoopRecord& record) {
            return record.streams.size() > index && record.streams[index]->reads_asked >= count;
        }))
            std::this_thread::yield();
    }

    std::size_t reads_asked(std::size_t index) {
        return host.in_host([&](LoopRecord& record) { return record.streams.at(index)->reads_asked; });
    }
};

TEST_F(HeldReads, OtherCallsOnTheStreamGoOnMeanwhile) {
    int stream = open_loop();
    HeldRead read{stream};
    wait_for_reads(1);
    pollfd entry{stream, POLLIN | POLLOUT, 0};
    EXPECT_EQ(str_poll(&entry, 1, 0), 1);
    EXPECT_EQ(entry.revents, POLLOUT);
    char octets[8] = "ab";
    strioctl command{1, 0, 2, octets};
    EXPECT_EQ(str_ioctl(stream, I_STR, &command), 7);
    ASSERT_EQ(fcntl(stream, F_SETFL, O_NONBLOCK), 0);
    Room control{8}, data{8};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), -1);
    EXPECT_EQ(errno, EAGAIN);
    ASSERT_EQ(fcntl(stream, F_SETFL, 0), 0);
    EXPECT_FALSE(read.done);
    // The loop brings the put back to its own head, where the held read takes it.
    ASSERT_EQ(put(stream, "put", "meanwhile"), 0);
    read.join();
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.control.text(), "put");
    EXPECT_EQ(read.data.text(), "meanwhile");
    EXPECT_FALSE(readable(stream));
    str_close(stream);
}

TEST_F(HeldReads, AHighPriorityReadWaitsForHighPriorityAlone) {
    int stream = open_loop();
    ASSERT_EQ(put(stream, "ordinary", ""), 0);
    HeldRead read{stream, RS_HIPRI};
    wait_for_reads(1);
    ASSERT_EQ(put(stream, "urgent", "", RS_HIPRI), 0);
    read.join();
    EXPECT_EQ(read.result, 0);
    EXPECT_EQ(read.control.text(), "urgent");
    EXPECT_EQ(read.flags, RS_HIPRI);
    // The ordinary message waits on, and the descriptor says so.
    EXPECT_TRUE(readable(stream));
    HeldRead next{stream};
    next.join();
    EXPECT_EQ(next.control.text(), "ordinary");
    EXPECT_FALSE(readable(stream));
    str_close(stream);
}

TEST_F(HeldReads, AnErrorOrAHangupEndsTheWait) {
    struct Case {
        int error;
        bool hung_up;
        int result;
    } cases[] = {{EPROTO, false, -1}, {0, true, 0}};
    for (const auto& c : cases) {
        int stream = open_loop();
        HeldRead read{stream};
        while (!host.in_host([&](LoopRecord& record) { return record.streams.back()->reads_asked >= 1; }))
            std::this_thread::yield();
        host.in_host([&](LoopRecord& record) {
            auto& state = *record.streams.back();
            state.error = c.error;
            state.hung_up = c.hung_up;
            state.changed();
            return 0;
        });
        read.join();
        EXPECT_EQ(read.result, c.result);
        EXPECT_EQ(read.result < 0 ? read.error : 0, c.error);
        if (c.hung_up) {
            EXPECT_EQ(read.control.buffer.len, 0);
        }
        // The read that the failure ended took the host's word of it: a put after it fails at once all the same.
        EXPECT_EQ(put(stream, "late", ""), -1);
        EXPECT_EQ(errno, c.hung_up ? ENXIO : c.error);
        str_close(stream);
    }
}

/// SIGUSR1 caught by a handler that does nothing, while it lives: a signal that only interrupts.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &before_);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &before_, nullptr); }

    /// Signals the reading thread until its read has ended, and expects it to have ended with EINTR.
    static void interrupt(HeldRead& read) {
        while (!read.done) {
            pthread_kill(read.thread.native_handle(), SIGUSR1);
            std::this_thread::yield();
        }
        read.join();
        EXPECT_EQ(read.result, -1);
        EXPECT_EQ(read.error, EINTR);
    }

private:
    struct sigaction before_ {};
};

TEST_F(HeldReads, ASignalCancelsTheReadAndLosesNoMessage) {
    InterruptingSignal signal;
    int stream = open_loop();
    {
        HeldRead read{stream};
        wait_for_reads(1);
        InterruptingSignal::interrupt(read);
        EXPECT_FALSE(readable(stream));
    }
    // A signal that comes as the message does: the read either has it, or was interrupted and leaves it at the
    // head; either way each message is read once, in order.
    std::vector<std::string> taken;
    for (int round = 0; round < 50; ++round) {
        std::string text = "message " + std::to_string(round);
        std::size_t asked = host.in_host([&](LoopRecord& record) { return record.streams.front()->reads_asked; });
        HeldRead read{stream};
        wait_for_reads(asked + 1);
        pthread_kill(read.thread.native_handle(), SIGUSR1);
        ASSERT_EQ(put(stream, text, ""), 0);
        read.join();
        if (read.result == 0) {
            taken.push_back(read.control.text());
            continue;
        }
        ASSERT_EQ(read.error, EINTR);
        HeldRead again{stream};
        again.join();
        taken.push_back(again.control.text());
    }
    for (int round = 0; round < 50; ++round)
        EXPECT_EQ(taken[static_cast<std::size_t>(round)], "message " + std::to_string(round));
    EXPECT_FALSE(readable(stream));
    str_close(stream);
}

TEST_F(HeldReads, AfterAForkAReadWaitsInTheProgram) {
    InterruptingSignal signal;
    int stream = open_loop();
    // The stream is shared now: a read held in the host could be answered to the child.
    pid_t child = start_process([] { return 0; });
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    {
        HeldRead read{stream};
        InterruptingSignal::interrupt(read);
    }
    HeldRead read{stream};
    ASSERT_EQ(put(stream, "after", "fork"), 0);
    read.join();
    EXPECT_EQ(read.control.text(), "after");
    EXPECT_EQ(read.data.text(), "fork");
    EXPECT_EQ(reads_asked(0), 1u);
    str_close(stream);
}

/// A cue from one process to another: one octet through a pipe.
class Cue {
public:
    Cue() { EXPECT_EQ(pipe2(ends_, O_CLOEXEC), 0); }
    Cue(const Cue&) = delete;
    Cue& operator=(const Cue&) = delete;
    ~Cue() {
        close(ends_[0]);
        close(ends_[1]);
    }
    void give() {
        char octet = 1;
        EXPECT_EQ(write(ends_[1], &octet, 1), 1);
    }
    /// False when every process that could give it has ended.
    bool take() {
        close(std::exchange(ends_[1], -1));
        char octet;
        return read(ends_[0], &octet, 1) == 1;
    }

private:
    int ends_[2]{-1, -1};
};

/// A process a test started, ended with the test when a failed step leaves it waiting or stopped.
struct ChildProcess {
    explicit ChildProcess(pid_t started) : pid(started) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    /// Waits for it to end, and tells how it did.
    int wait() {
        int status = 0;
        EXPECT_GT(waitpid(std::exchange(pid, -1), &status, 0), 0);
        return status;
    }

    pid_t pid;
};

TEST_F(HeldReads, AForkEndsTheHeldReadsAndLosesNoMessage) {
    // A program forks while two threads of it wait in the host for messages, on two streams. The messages come
    // while the program is stopped, and the child reads each socket meanwhile, passing over every reply that is
    // not its own.
    const std::string texts[] = {"first", "second"};
    Cue fork_now, forked, child_may_call, child_has_called;
    ChildProcess program{start_process([&] {
        int streams[] = {str_open("/dev/loop", O_RDWR), str_open("/dev/loop", O_RDWR)};
        HeldRead first{streams[0]}, second{streams[1]};
        fork_now.take();
        pid_t child = fork();
        if (child == 0) {
            child_may_call.take();
            bool answered = true;
            for (int stream : streams) {
                char octets[8] = "ab";
                strioctl command{1, 0, 2, octets};
                answered = str_ioctl(stream, I_STR, &command) == 7 && answered;
            }
            child_has_called.give();
            _exit(answered ? 0 : 1);
        }
        forked.give();
        first.join();
        second.join();
        int status = 0;
        bool child_done = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        bool had_both = first.result == 0 && first.control.text() == texts[0] && second.result == 0 &&
                        second.control.text() == texts[1];
        return !child_done ? 2 : had_both ? 0 : 1;
    })};
    wait_for_reads(1, 0);
    wait_for_reads(1, 1);
    fork_now.give();
    ASSERT_TRUE(forked.take());
    ASSERT_EQ(kill(program.pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(program.pid, &status, WUNTRACED), program.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    host.in_host([&](LoopRecord& record) {
        for (std::size_t i = 0; i < 2; ++i) {
            record.streams[i]->head.push_back({to_octets(as_octets(texts[i])), std::nullopt, false});
            record.streams[i]->changed();
        }
        return 0;
    });
    child_may_call.give();
    ASSERT_TRUE(child_has_called.take());
    ASSERT_EQ(kill(program.pid, SIGCONT), 0);
    // Once the messages have left their heads, their replies are on their way to whoever reads for them; the
    // host's end then ends a read that nothing would answer any more.
    while (!host.in_host(
        [&](LoopRecord& record) { return record.streams[0]->head.empty() && record.streams[1]->head.empty(); }))
        std::this_thread::yield();
    host.stop();
    status = program.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a read lost its message; 2: the child's calls failed";
}

TEST_F(HeldReads, AChildCallsOnAStreamWhoseCallWasUnderWayAtTheFork) {
    // A thread's call waits for its reply, which the host, held up, does not give until the process has forked;
    // the child calls on the stream once the parent's call is over.
    int stream = open_loop();
    // The host is held up before the call begins, so that it cannot read the request before the test has seen it
    // go.
    HeldUpHost held_up{host};
    char octets[8] = "ab";
    strioctl command{1, 0, 2, octets};
    int parent_result = 0;
    std::thread caller{[&] { parent_result = str_ioctl(stream, I_STR, &command); }};
    // The request has gone once the socket holds octets that the host has not read.
    for (int unread = 0; unread == 0;) {
        ASSERT_EQ(ioctl(stream, SIOCOUTQ, &unread), 0);
        std::this_thread::yield();
    }
    // No other thread can be inside the allocator now: the host's waits for its cue, the caller for its reply.
    Cue parent_done;
    ChildProcess child{fork()};
    if (child.pid == 0) {
        parent_done.take();
        // A child left waiting for a lock of the parent's call is ended by the alarm.
        alarm(30);
        char own_octets[8] = "cd";
        strioctl own_command{1, 0, 2, own_octets};
        _exit(str_ioctl(stream, I_STR, &own_command) == 7 ? 0 : 1);
    }
    held_up.release();
    caller.join();
    EXPECT_EQ(parent_result, 7);
    parent_done.give();
    int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    str_close(stream);
}

TEST_F(HeldReads, AStreamReceivedInPlaceOfOneClosedPlainlyIsNotTakenForOwn) {
    InterruptingSignal signal;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    // The other process opens its stream and passes it over; it is the host's first.
    pid_t other = start_process([&] {
        int stream = str_open("/dev/loop", O_RDWR);
        return stream >= 0 && host_link::send_frame(pair[1], {}, {}, {}, stream) ? 0 : 1;
    });
    Octets room(host_link::max_frame);
    auto packet = host_link::receive_packet(pair[0], room, true);
    ASSERT_TRUE(packet && packet->passed);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    close(pair[0]);
    close(pair[1]);

    // This process's own stream goes with a plain close, and the number comes to name the one received.
    int own = open_loop();
    close(own);
    ASSERT_EQ(dup2(packet->passed.get(), own), own);
    packet->passed.reset();
    {
        HeldRead read{own};
        InterruptingSignal::interrupt(read);
    }
    EXPECT_EQ(reads_asked(0), 0u);
    HeldRead read{own};
    ASSERT_EQ(put(own, "shared", ""), 0);
    read.join();
    EXPECT_EQ(read.control.text(), "shared");
    EXPECT_EQ(reads_asked(0), 1u);
    str_close(own);
}

TEST_F(Streams, PollTakesStreamsAndOrdinaryDescriptorsTogether) {
    int stream = open_loop();
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    pollfd entries[] = {{stream, POLLIN, 0}, {pipe_ends[0], POLLIN, 0}, {-1, POLLIN, 0}};
    EXPECT_EQ(str_poll(entries, 3, 0), 0);
    ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
    EXPECT_EQ(str_poll(entries, 3, 0), 1);
    EXPECT_EQ(entries[1].revents, POLLIN);
    // Another kind of descriptor shows only what it is asked for: the readable pipe asked for POLLPRI alone holds
    // a poll that waits until its time is up, and a number not open shows POLLNVAL.
    int closed = dup(pipe_ends[1]);
    close(closed);
    pollfd others[] = {{pipe_ends[0], POLLPRI, 0}, {closed, POLLIN, 0}};
    EXPECT_EQ(str_poll(others, 1, 20), 0);
    EXPECT_EQ(others[0].revents, 0);
    EXPECT_EQ(str_poll(others, 2, 20), 1);
    EXPECT_EQ(others[0].revents, 0);
    EXPECT_EQ(others[1].revents, POLLNVAL);
    ASSERT_EQ(put(stream, "c", "d"), 0);
    EXPECT_EQ(str_poll(entries, 3, -1), 2);
    EXPECT_EQ(entries[0].revents, POLLIN);
    EXPECT_EQ(entries[2].revents, 0);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    str_close(stream);
}

TEST_F(Streams, PollSeesTheHeadAsItIsAfterItChangedUnasked) {
    struct Case {
        const char* name;
        std::function<void(LoopState&)> change;
        short wanted;
        short events;
    } cases[] = {
        {"flushed from below", [](LoopState& state) { state.head.clear(), state.queued = 0; }, POLLIN, 0},
        {"failed", [](LoopState& state) { state.error = EPROTO; }, POLLIN, POLLIN | POLLERR},
        {"urgent ahead",
         [](LoopState& state) {
             state.head.push_front({Octets{'u'}, std::nullopt, true});
         },
         POLLIN | POLLPRI, POLLPRI},
    };
    for (const auto& c : cases) {
        int stream = open_loop();
        ASSERT_EQ(put(stream, "ordinary", ""), 0);
        ASSERT_TRUE(input_waits(stream));
        host.in_host([&](LoopRecord& record) {
            c.change(*record.streams.back());
            record.streams.back()->changed();
            return 0;
        });
        pollfd entry{stream, c.wanted, 0};
        EXPECT_EQ(str_poll(&entry, 1, 0), c.events ? 1 : 0) << c.name;
        EXPECT_EQ(entry.revents, c.events) << c.name;
        EXPECT_EQ(readable(stream), c.events != 0) << c.name;
        str_close(stream);
    }
}

TEST_F(Streams, APollForOutputAloneLeavesTheInputToBeSeenByTheNextPollForIt) {
    int stream = open_loop();
    ASSERT_EQ(put(stream, "waiting", ""), 0);
    ASSERT_TRUE(input_waits(stream));
    set_limit(stream, 1);
    // No room to write: the poll for output finds nothing it wants, and quiets the socket meanwhile.
    pollfd output{stream, POLLOUT, 0};
    EXPECT_EQ(str_poll(&output, 1, 0), 0);
    EXPECT_EQ(str_poll(&output, 1, 50), 0);
    // The message still waits, and a poll for input says so, at once or waiting.
    EXPECT_TRUE(input_waits(stream));
    EXPECT_EQ(str_poll(&output, 1, 0), 0);
    pollfd input{stream, POLLIN, 0};
    EXPECT_EQ(str_poll(&input, 1, 1000), 1);
    EXPECT_EQ(input.revents, POLLIN);
    str_close(stream);
}

TEST_F(Streams, AnErrorAndAHangupReachEveryCall) {
    int stream = open_loop();
    host.in_host([&](LoopRecord& record) {
        auto& state = *record.streams.back();
        state.error = EPROTO;
        state.changed();
        return 0;
    });
    EXPECT_TRUE(readable(stream));
    EXPECT_EQ(put(stream, "c", ""), -1);
    EXPECT_EQ(errno, EPROTO);
    pollfd entry{stream, POLLIN, 0};
    EXPECT_EQ(str_poll(&entry, 1, 0), 1);
    EXPECT_EQ(entry.revents, POLLERR);
    host.in_host([&](LoopRecord& record) {
        auto& state = *record.streams.back();
        state.error = 0;
        state.hung_up = true;
        return 0;
    });
    EXPECT_EQ(put(stream, "c", ""), -1);
    EXPECT_EQ(errno, ENXIO);
    expect_hung_up(stream);
    str_close(stream);
}

TEST_F(Streams, IoctlsReachTheStream) {
    int stream = open_loop();
    char octets[16] = "abc";
    strioctl command{1, 0, 3, octets};
    EXPECT_EQ(str_ioctl(stream, I_STR, &command), 7);
    EXPECT_EQ(command.ic_len, 3);
    EXPECT_EQ(std::string(octets, 3), "cba");
    command = {2, 0, 0, octets};
    EXPECT_EQ(str_ioctl(stream, I_STR, &command), -1);
    EXPECT_EQ(errno, EPERM);
    // A time limit below -1, which waits for ever, means nothing: the command does not go.
    for (int meaningless : {-2, INT_MIN}) {
        command = {1, meaningless, 3, octets};
        EXPECT_EQ(str_ioctl(stream, I_STR, &command), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(std::string(octets, 3), "cba");
    }
    // An answer longer than the room for one comes cut to that room.
    std::vector<char> room(STR_MAX_IOCTL + 1, 0);
    command = {3, 0, 0, room.data()};
    EXPECT_EQ(str_ioctl(stream, I_STR, &command), 8);
    EXPECT_EQ(command.ic_len, STR_MAX_IOCTL);
    EXPECT_EQ(room[STR_MAX_IOCTL - 1], 0x5a);
    EXPECT_EQ(room[STR_MAX_IOCTL], 0);

    EXPECT_EQ(str_ioctl(stream, I_FIND, "fcgate"), 0);
    EXPECT_EQ(str_ioctl(stream, I_PUSH, "fcgate"), 0);
    EXPECT_EQ(str_ioctl(stream, I_FIND, "fcgate"), 1);
    EXPECT_EQ(str_ioctl(stream, I_PUSH, "nosuchmodule"), -1);  // longer than a module name
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(str_ioctl(stream, I_POP), 0);
    EXPECT_EQ(str_ioctl(stream, I_POP), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(str_ioctl(stream, 0x1234, 0), -1);
    EXPECT_EQ(errno, EINVAL);

    ASSERT_EQ(put(stream, "gone", ""), 0);
    EXPECT_EQ(str_ioctl(stream, I_FLUSH, FLUSHRW), 0);
    EXPECT_FALSE(readable(stream));
    str_close(stream);
}

TEST_F(Streams, LinkingPassesTheLowerStreamItself) {
    int upper = open_loop();
    int lower = open_loop();
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_EQ(str_ioctl(upper, I_LINK, pipe_ends[0]), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(str_ioctl(upper, I_LINK, lower), 42);
    bool linked = host.in_host([&](LoopRecord& record) {
        auto& streams = record.streams;
        return streams[0]->linked.size() == 1 && streams[0]->linked[0] == streams[1].get();
    });
    EXPECT_TRUE(linked);
    EXPECT_EQ(str_ioctl(upper, I_UNLINK, MUXID_ALL), 0);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    str_close(lower);
    str_close(upper);
}

TEST_F(Streams, OpensAreRefusedPlainly) {
    struct Case {
        const char* path;
        int error;
    } cases[] = {{"/dev/refusing", ENXIO}, {"/dev/nothing", ENOENT}, {nullptr, EFAULT}};
    for (const auto& c : cases) {
        EXPECT_EQ(str_open(c.path, O_RDWR), -1);
        EXPECT_EQ(errno, c.error) << (c.path ? c.path : "null");
    }
    // The test runs as the host's own user, and so is privileged.
    int admin = str_open("/dev/admin", O_RDWR);
    EXPECT_GE(admin, 0);
    EXPECT_TRUE(host.in_host([&](LoopRecord& record) { return record.last_caller_privileged; }));
    str_close(admin);
}

TEST_F(Streams, NodesAndModulesCanBeAskedAbout) {
    str_node_status status{};
    EXPECT_EQ(str_stat("/dev/loop", &status), 0);
    EXPECT_EQ(status.major, 5u);
    EXPECT_EQ(status.clone, 1);
    EXPECT_EQ(str_stat("/dev/none", &status), -1);
    EXPECT_EQ(errno, ENOENT);

    str_module_info modules[1];
    EXPECT_EQ(str_modules(modules, 1), 2);
    EXPECT_STREQ(modules[0].name, "loop");
    EXPECT_EQ(modules[0].open_streams, 2);
    EXPECT_EQ(str_unload("loop"), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(str_unload("fcgate"), 0);
}

TEST_F(Streams, AStreamIsAnOrdinaryDescriptor) {
    int stream = open_loop();
    EXPECT_TRUE(fcntl(stream, F_GETFD) & FD_CLOEXEC);
    // A child goes on using it after the parent has let it be.
    pid_t child = start_process([&] { return put(stream, "from child", "") == 0 ? 0 : 1; });
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    Room control{64}, data{64};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.text(), "from child");

    // A plain close is a close, and the number can be used again.
    close(stream);
    while (!host.in_host([&](LoopRecord& record) { return record.streams.back()->closed; })) std::this_thread::yield();
    int again = open_loop();
    EXPECT_EQ(put(again, "x", ""), 0);
    str_close(again);
}

TEST_F(Streams, TheNumberOfAStreamClosedPlainlyIsTakenForWhatItNamesNow) {
    // The library's record of its own stream stays under the number after a plain close; a call must not take the
    // socket that comes to bear that number, closed or another, for the stream.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    int stream = open_loop();
    ASSERT_EQ(put(stream, "credit", ""), 0);
    close(stream);
    int flags = 0;
    Room control{64};
    for (int expected : {EBADF, ENOSTR}) {
        if (expected == ENOSTR) {
            ASSERT_EQ(dup2(pair[0], stream), stream);
        }
        EXPECT_EQ(put(stream, "stray", ""), -1);
        EXPECT_EQ(errno, expected);
        EXPECT_EQ(str_getmsg(stream, &control.buffer, nullptr, &flags), -1);
        EXPECT_EQ(errno, expected);
        if (expected == EBADF) {
            EXPECT_EQ(str_close(stream), -1);
            EXPECT_EQ(errno, EBADF);
        }
    }
    // A close of what the number names now closes it as a plain close would.
    EXPECT_EQ(str_close(stream), 0);
    EXPECT_EQ(fcntl(stream, F_GETFD), -1);
    // Nothing went to the other end of the socket that stood in the stream's place.
    EXPECT_FALSE(readable(pair[1]));
    close(pair[0]);
    close(pair[1]);
}

TEST_F(Streams, WhenTheHostDiesStreamsHangUp) {
    int stream = open_loop();
    host.stop();
    expect_hung_up_to_every_call(stream);
    EXPECT_EQ(str_open("/dev/loop", O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
    str_close(stream);
}

TEST_F(Streams, AFullDescriptorTableIsToldAsSuchAndNotAsNoHost) {
    // In a process of its own, whose limit leaves room for a few streams only.
    pid_t child = start_process([] {
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(highest) + 4;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
        std::vector<int> streams;
        for (int stream; (stream = str_open("/dev/loop", O_RDWR)) >= 0;) streams.push_back(stream);
        if (streams.empty()) return 11;
        if (errno != EMFILE) return 12;
        str_node_status status{};
        if (str_stat("/dev/loop", &status) != -1 || errno != EMFILE) return 13;
        // The host was there all along.
        str_close(streams.back());
        return str_open("/dev/loop", O_RDWR) >= 0 ? 0 : 14;
    });
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Streams, AStreamClosedThroughOneOfItsDescriptorsHasHungUpForTheOthers) {
    // Descriptors that dup makes name one stream: a plain close of one leaves the stream to the others, while
    // str_close of any closes the stream itself, at once for every descriptor of it.
    for (int round = 0; round < 3; ++round) {
        for (bool close_the_copy : {false, true}) {
            SCOPED_TRACE(close_the_copy ? "the copy closed" : "the first closed");
            int stream = open_loop();
            int copy = dup(stream);
            close(dup(stream));
            ASSERT_EQ(put(copy, "both", ""), 0);
            expect_controls(stream, {"both"});
            int survivor = close_the_copy ? stream : copy;
            // The host keeps the socket a moment after it has answered the close; the first stream's put, on
            // credit, is made in that moment.
            std::promise<void> put_made;
            if (close_the_copy)
                host.in_host([&](LoopRecord& record) {
                    return record.streams.back()->behind_close = [made = put_made.get_future().share()] {
                        made.wait();
                    };
                });
            ASSERT_EQ(str_close(close_the_copy ? copy : stream), 0);
            EXPECT_EQ(put(survivor, "late", ""), -1);
            EXPECT_EQ(errno, ENXIO);
            put_made.set_value();
            expect_hung_up_to_every_call(survivor);
            EXPECT_EQ(str_close(survivor), 0);
        }
    }
}

TEST_F(Streams, ThreadsCallingThroughSeveralDescriptorsOfOneStreamEachGetTheirOwnAnswers) {
    // One thread reads, each read waiting in the host, through the descriptor that opened the stream; another puts
    // and asks through a copy of it. Each answer reaches the thread that waits for it, whichever thread reads the
    // socket when it comes: none is lost, and no call waits for ever.
    constexpr int rounds = 300;
    int stream = open_loop();
    int copy = dup(stream);
    auto reader = std::async(std::launch::async, [&] {
        int got = 0;
        for (int round = 0; round < rounds; ++round) {
            Room control{8}, data{8};
            int flags = 0;
            if (str_getmsg(stream, &control.buffer, &data.buffer, &flags) != 0 || control.text() != "m") break;
            ++got;
        }
        return got;
    });
    auto writer = std::async(std::launch::async, [&] {
        int done = 0;
        for (int round = 0; round < rounds; ++round) {
            if (put(copy, "m", "") != 0 || str_ioctl(copy, I_FIND, "fcgate") != 0) break;
            ++done;
        }
        return done;
    });
    const auto bound = std::chrono::seconds(30);
    const bool ended =
        reader.wait_for(bound) == std::future_status::ready && writer.wait_for(bound) == std::future_status::ready;
    EXPECT_TRUE(ended) << "a call waits for an answer that another thread read and dropped";
    // A call left waiting finds the stream hung up.
    if (!ended) str_close(stream);
    EXPECT_EQ(reader.get(), rounds);
    EXPECT_EQ(writer.get(), rounds);
    if (ended) str_close(stream);
    close(copy);
}

TEST_F(Streams, ARecordWithoutRoomAndAPollOfNoEntriesAreEfault) {
    int stream = open_loop();
    ASSERT_EQ(put(stream, "kept", "too"), 0);
    Room room{8};
    strbuf nowhere{8, 4, nullptr};
    int flags = 0;
    for (auto [control, data] : {std::pair{&nowhere, &room.buffer}, std::pair{&room.buffer, &nowhere}}) {
        EXPECT_EQ(str_getmsg(stream, control, data, &flags), -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_EQ(str_putmsg(stream, control, data, 0), -1);
        EXPECT_EQ(errno, EFAULT);
        // A put whose answer could only be written there is not sent.
        strbuf request = part("sent");
        strmsg chain[] = {{&request, nullptr}};
        const str_answer_test test{0, 0, ""};
        int tried = -1, put_failed = 0;
        EXPECT_EQ(str_put_and_await(stream, &request, nullptr, control, data, &flags, &put_failed), -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_EQ(put_failed, 1);
        put_failed = 0;
        EXPECT_EQ(str_put_chain(stream, chain, 1, &test, control, data, &flags, &tried, &put_failed), -1);
        EXPECT_EQ(errno, EFAULT);
        EXPECT_EQ(tried, 0);
        EXPECT_EQ(put_failed, 1);
    }
    // What the reads were to take is still at the head, and no put went.
    expect_controls(stream, {"kept"});
    EXPECT_FALSE(input_waits(stream));
    EXPECT_EQ(str_poll(nullptr, 3, 0), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(str_poll(nullptr, 0, 0), 0);
    str_close(stream);
}

TEST_F(Streams, AHostThatDiesWithAMessageUnreadStillHangsTheStreamUp) {
    int stream = open_loop();
    ASSERT_EQ(put(stream, "one", ""), 0);
    ASSERT_TRUE(input_waits(stream));
    ASSERT_TRUE(readable(stream));
    host.stop();
    // The notice of the message is still on the socket, but the message died with the host.
    pollfd entry{stream, POLLIN, 0};
    EXPECT_EQ(str_poll(&entry, 1, 0), 1);
    EXPECT_EQ(entry.revents, POLLHUP);
    str_close(stream);
}

TEST_F(Streams, GarbageCostsOnlyTheStreamThatSentIt) {
    int good = open_loop();
    auto send_raw = [](OctetSpan packet) {
        FileDescriptor raw = host_link::connect_to_host();
        EXPECT_TRUE(raw);
        EXPECT_EQ(send(raw.get(), packet.data(), packet.size(), MSG_NOSIGNAL), static_cast<ssize_t>(packet.size()));
        // The host ends the session: the socket reads its end.
        char octet;
        EXPECT_EQ(recv(raw.get(), &octet, 1, 0), 0);
    };
    send_raw(hex("01 02 03"));
    send_raw(Octets(host_link::max_frame + 100, 0x01));
    auto lying = host_link::encode_frame({.kind = host_link::PacketKind::request, .call = host_link::Call::open});
    lying[28] = 0x7F;  // a data length far beyond the packet
    send_raw(lying);

    // Blocking reads without end, more than the threads of any program could make, end only their own stream.
    {
        int reading = open_loop();
        bool ended = false;
        for (int read = 0; read < 5000 && !ended; ++read)
            ended = !host_link::send_frame(
                reading,
                {.kind = host_link::PacketKind::request, .call = host_link::Call::getmsg, .second = 8, .third = 8});
        timeval limit{5, 0};
        ASSERT_EQ(setsockopt(reading, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
        Octets room(host_link::max_frame);
        std::optional<host_link::Packet> packet;
        while ((packet = host_link::receive_packet(reading, room, true)) && packet->size != 0) {
        }
        // The host's end of the socket closed, with reads of ours unread there or not.
        EXPECT_TRUE(packet || errno == ECONNRESET)
            << "the host still serves a stream that has sent 5000 reads: " << strerror(errno);
        close(reading);
    }

    // Puts whose lengths do not add up to what came are refused whole, and the stream goes on.
    int batching = open_loop();
    host_link::PieceLengths lengths{4, 10};
    const Octets parts = hex("01 02 03 04 05");
    ASSERT_TRUE(host_link::send_frame(batching,
                                      {.kind = host_link::PacketKind::request, .call = host_link::Call::putmsgs},
                                      octets_of(lengths), parts));
    Octets room(host_link::max_frame);
    auto reply = host_link::receive_packet(batching, room, true);
    ASSERT_TRUE(reply);
    auto frame = host_link::parse_frame(OctetSpan{room}.first(reply->size));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->header.second, EINVAL);
    EXPECT_EQ(frame->header.first, 0);
    EXPECT_FALSE(readable(batching));
    EXPECT_EQ(put(batching, "still", "here"), 0);
    str_close(batching);
    EXPECT_EQ(put(good, "still", "here"), 0);
    str_close(good);
}

/// SIGPOLL, blocked in the calling thread: made before the host's thread starts, so that only sigtimedwait takes it.
sigset_t blocked_sigpoll() {
    sigset_t poll_signal;
    sigemptyset(&poll_signal);
    sigaddset(&poll_signal, SIGPOLL);
    EXPECT_EQ(pthread_sigmask(SIG_BLOCK, &poll_signal, nullptr), 0);
    return poll_signal;
}

/// A stream of a host whose SIGPOLL only the test's sigtimedwait takes.
class StreamsWithSignals : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(stream, 0) << strerror(errno); }
    void TearDown() override { str_close(stream); }

    const sigset_t poll_signal = blocked_sigpoll();
    LoopHost host;
    int stream = str_open("/dev/loop", O_RDWR);
};

TEST_F(StreamsWithSignals, InputRaisesSigpollWhenAskedFor) {
    EXPECT_EQ(str_ioctl(stream, I_SETSIG, 0x4000), -1);
    EXPECT_EQ(errno, EINVAL);
    ASSERT_EQ(str_ioctl(stream, I_SETSIG, S_INPUT | S_HIPRI), 0);
    strbuf control = part("wake");
    ASSERT_EQ(str_putmsg(stream, &control, nullptr, 0), 0);
    timespec limit{10, 0};
    EXPECT_EQ(sigtimedwait(&poll_signal, nullptr, &limit), SIGPOLL);
}

TEST_F(StreamsWithSignals, OnlyTheEventsAskedForRaiseSigpoll) {
    ASSERT_EQ(str_ioctl(stream, I_SETSIG, S_HIPRI), 0);
    const timespec none{0, 0}, a_while{0, 200'000'000};
    while (sigtimedwait(&poll_signal, nullptr, &none) == SIGPOLL) {
    }
    // The answers to the program's own calls are no input.
    ASSERT_EQ(str_ioctl(stream, I_SRDOPT, RNORM), 0);
    pollfd entry{stream, POLLOUT, 0};
    ASSERT_EQ(str_poll(&entry, 1, 0), 1);
    EXPECT_EQ(sigtimedwait(&poll_signal, nullptr, &a_while), -1) << "SIGPOLL for the answers of calls";
    // An ordinary message is not what the stream asked to be told of; a high-priority one is.
    strbuf control = part("ordinary");
    ASSERT_EQ(str_putmsg(stream, &control, nullptr, 0), 0);
    EXPECT_EQ(sigtimedwait(&poll_signal, nullptr, &a_while), -1) << "SIGPOLL for an ordinary message";
    control = part("urgent");
    ASSERT_EQ(str_putmsg(stream, &control, nullptr, RS_HIPRI), 0);
    timespec limit{10, 0};
    EXPECT_EQ(sigtimedwait(&poll_signal, nullptr, &limit), SIGPOLL);
    // A handler's reads of what raised the signal raise none: the urgent message, then the ordinary one.
    Room room{16};
    for (const char* expected : {"urgent", "ordinary"}) {
        int flags = 0;
        ASSERT_EQ(str_getmsg(stream, &room.buffer, nullptr, &flags), 0);
        EXPECT_EQ(room.text(), expected);
    }
    EXPECT_EQ(sigtimedwait(&poll_signal, nullptr, &a_while), -1) << "SIGPOLL for the program's reads";
    // Asking for none leaves the stream quiet.
    ASSERT_EQ(str_ioctl(stream, I_SETSIG, 0), 0);
    control = part("urgent again");
    ASSERT_EQ(str_putmsg(stream, &control, nullptr, RS_HIPRI), 0);
    EXPECT_EQ(sigtimedwait(&poll_signal, nullptr, &a_while), -1) << "SIGPOLL after I_SETSIG 0";
}

TEST_F(StreamsWithSignals, EachProcessThatSharesAStreamIsSignalledForWhatItAskedFor) {
    ASSERT_EQ(str_ioctl(stream, I_SETSIG, S_INPUT), 0);
    int asked[2];
    ASSERT_EQ(pipe2(asked, O_CLOEXEC), 0);
    // The child asks for its own signals on the stream it shares, and waits for one; the mask is inherited.
    const pid_t child = host.in_host([&](LoopRecord&) {
        pid_t process = fork();
        if (process == 0) {
            // The child holds the host's sockets too: a host that has failed would leave it waiting for ever.
            alarm(20);
            const char octet = str_ioctl(stream, I_SETSIG, S_INPUT) == 0 ? 1 : 0;
            if (write(asked[1], &octet, 1) != 1 || octet == 0) _exit(1);
            const timespec limit{10, 0};
            _exit(sigtimedwait(&poll_signal, nullptr, &limit) == SIGPOLL ? 0 : 2);
        }
        return process;
    });
    ASSERT_GT(child, 0);
    char octet = 0;
    ASSERT_EQ(read(asked[0], &octet, 1), 1);
    EXPECT_EQ(octet, 1);
    strbuf control = part("both");
    ASSERT_EQ(str_putmsg(stream, &control, nullptr, 0), 0);
    const timespec limit{10, 0};
    EXPECT_EQ(sigtimedwait(&poll_signal, nullptr, &limit), SIGPOLL) << "the parent's request was taken for the child's";
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(asked[0]);
    close(asked[1]);
}

TEST_F(StreamsWithSignals, TheRequestsOfProcessesThatHaveEndedMakeRoomForNewOnes) {
    ASSERT_EQ(str_ioctl(stream, I_SETSIG, S_INPUT), 0);
    // Far more children than the processes whose requests a stream keeps, one after another, each ending.
    for (int child = 0; child < 24; ++child) {
        const pid_t process = host.in_host([&](LoopRecord&) {
            pid_t forked = fork();
            if (forked == 0) {
                alarm(20);  // as above
                _exit(str_ioctl(stream, I_SETSIG, S_INPUT) == 0 ? 0 : 1);
            }
            return forked;
        });
        int status = 0;
        ASSERT_EQ(waitpid(process, &status, 0), process);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child << ": " << strerror(EAGAIN);
    }
    strbuf control = part("still");
    ASSERT_EQ(str_putmsg(stream, &control, nullptr, 0), 0);
    const timespec limit{10, 0};
    EXPECT_EQ(sigtimedwait(&poll_signal, nullptr, &limit), SIGPOLL);
}

TEST_F(Streams, APutOnCreditIsTakenBeforeTheNextCall) {
    int stream = open_loop(O_RDWR | O_NONBLOCK);
    Room control{64}, data{64};
    int flags = 0;
    const unsigned long waited = waited_calls();
    ASSERT_EQ(put(stream, "one", ""), 0);
    EXPECT_EQ(waited_calls(), waited) << "the put waited for the host";
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.text(), "one");

    // A poll that finds another descriptor ready at once sees what the put brought all the same.
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], "x", 1), 1);
    ASSERT_EQ(put(stream, "polled", ""), 0);
    pollfd entries[] = {{pipe_ends[0], POLLIN, 0}, {stream, POLLIN, 0}};
    EXPECT_EQ(str_poll(entries, 2, -1), 2);
    EXPECT_EQ(entries[1].revents, POLLIN);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);

    // A flush after the put takes what the put brought.
    ASSERT_EQ(put(stream, "two", ""), 0);
    ASSERT_EQ(str_ioctl(stream, I_FLUSH, FLUSHR), 0);
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), -1);
    EXPECT_EQ(errno, EAGAIN);

    // A close after the put: the host took the put first.
    ASSERT_EQ(put(stream, "three", ""), 0);
    EXPECT_EQ(str_close(stream), 0);
    EXPECT_EQ(host.in_host([](LoopRecord& record) {
        const auto& head = record.streams.back()->head;
        return head.size() == 1 && head.front().control == Octets{'t', 'h', 'r', 'e', 'e'};
    }),
              true);
}

TEST_F(Streams, AProgramThatWaitsForWhatItsPutBroughtNeedsNoChange) {
    // Written for puts that wait, it puts and then blocks until the answer is at the head. Its put now returns while
    // the host has yet to read it; however the program then waits, the answer comes.
    constexpr int a_long_while = 10000;
    auto by_epoll = [](int stream) {
        int watcher = epoll_create1(EPOLL_CLOEXEC);
        epoll_event event{.events = EPOLLIN, .data = {.fd = stream}};
        EXPECT_EQ(epoll_ctl(watcher, EPOLL_CTL_ADD, stream, &event), 0);
        epoll_event ready{};
        const int count = epoll_wait(watcher, &ready, 1, a_long_while);
        close(watcher);
        return count;
    };
    struct Case {
        const char* name;
        int mode;
        std::function<int(int stream)> wait;  ///< The descriptors found ready; none for a blocking read.
    } cases[] = {
        {"a blocking read", O_RDWR, nullptr},
        {"str_poll", O_RDWR | O_NONBLOCK,
         [](int stream) {
             pollfd entry{stream, POLLIN, 0};
             return str_poll(&entry, 1, a_long_while);
         }},
        {"poll", O_RDWR | O_NONBLOCK,
         [](int stream) {
             pollfd entry{stream, POLLIN, 0};
             return poll(&entry, 1, a_long_while);
         }},
        {"epoll", O_RDWR | O_NONBLOCK, by_epoll},
    };
    // A put that the stream refuses brings no answer: the wait ends all the same, and the read tells the put's error.
    for (bool refused : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string{c.name} + (refused ? ", the put refused" : ""));
            int stream = open_loop(c.mode);
            if (refused) host.in_host([](LoopRecord& record) { return record.streams.back()->largest = 4; });
            auto held_up = std::make_unique<HeldUpHost>(host);
            ASSERT_EQ(put(stream, "question", "asked"), 0);
            // The host reads the put before, while or after the program begins to wait.
            std::thread releaser{[&] { held_up->release(); }};
            if (c.wait) {
                EXPECT_EQ(c.wait(stream), 1);
            }
            Room control{16}, data{16};
            int flags = 0;
            EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), refused ? -1 : 0);
            const int error = errno;
            releaser.join();
            if (refused) {
                EXPECT_EQ(error, ERANGE);
            } else {
                EXPECT_EQ(control.text(), "question");
                EXPECT_EQ(data.text(), "asked");
            }
            str_close(stream);
        }
    }
}

TEST_F(Streams, CreditEndsWhereFlowControlWould) {
    int stream = open_loop(O_RDWR | O_NONBLOCK);
    set_limit(stream, 4);
    const unsigned long waited = waited_calls();
    ASSERT_EQ(put(stream, "12", ""), 0);
    ASSERT_EQ(put(stream, "345", ""), 0);  // credit is left, as room is below the mark: it may go past it
    EXPECT_EQ(waited_calls(), waited);
    EXPECT_EQ(put(stream, "6", ""), -1);
    EXPECT_EQ(errno, EAGAIN);

    // A blocking put without credit waits for it, until a reader has made room.
    ASSERT_EQ(fcntl(stream, F_SETFL, 0), 0);
    std::thread reader{[&] {
        Room control{8}, data{8};
        int flags = 0;
        EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
        EXPECT_EQ(control.text(), "12");
    }};
    EXPECT_EQ(put(stream, "6", ""), 0);
    reader.join();
    expect_controls(stream, {"345", "6"});
    str_close(stream);
}

TEST_F(Streams, ANonBlockingStreamWhoseSocketToTheHostIsFullHasNotHungUp) {
    int stream = open_loop(O_RDWR | O_NONBLOCK);
    const std::size_t limit = 1 << 20;
    set_limit(stream, limit);
    std::size_t puts = 0;
    {
        // The host reads nothing meanwhile: small puts on credit fill the socket to it before the credit ends.
        HeldUpHost held_up{host};
        while (put(stream, "x", "") == 0) ASSERT_LT(++puts, limit);
        EXPECT_EQ(errno, EAGAIN);
        pollfd entry{stream, POLLIN | POLLOUT, 0};
        EXPECT_GE(str_poll(&entry, 1, 0), 0);
        EXPECT_EQ(entry.revents & (POLLHUP | POLLERR), 0) << "revents " << entry.revents;
        held_up.release();
    }
    // Once the host has read them, the stream takes more, and every put is at the head.
    pollfd entry{stream, POLLOUT, 0};
    EXPECT_EQ(str_poll(&entry, 1, 5000), 1);
    EXPECT_EQ(entry.revents, POLLOUT);
    EXPECT_EQ(head_size(), puts);
    EXPECT_EQ(str_close(stream), 0);
}

TEST_F(Streams, CallsThatMustHaveTheirAnswerWaitForRoomOnAFullSocketToTheHost) {
    struct Outcome {
        int result;
        int error;
    };
    struct Case {
        const char* name;
        std::function<void(LoopState&)> meanwhile;  ///< Done by the host before it reads on, after the puts.
        std::function<int(int)> call;
        Outcome expected;
    };
    const Case cases[] = {
        {"I_FIND", nullptr, [](int stream) { return str_ioctl(stream, I_FIND, "fcgate"); }, {0, 0}},
        {"a read of the message waiting",
         nullptr,
         [](int stream) {
             Room control{16}, data{16};
             int flags = 0;
             const int got = str_getmsg(stream, &control.buffer, &data.buffer, &flags);
             return got == 0 && control.text() == "first" ? 1 : got;
         },
         {1, 0}},
        {"a put once the driver has put the stream in error",
         [](LoopState& state) {
             state.error = EPROTO;
             state.changed();
         },
         [this](int stream) { return put(stream, "late", ""); },
         {-1, EPROTO}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int stream = open_loop(O_RDWR | O_NONBLOCK);
        const std::size_t limit = 1 << 20;
        set_limit(stream, limit);
        ASSERT_EQ(put(stream, "first", ""), 0);
        pollfd entry{stream, POLLIN, 0};
        ASSERT_EQ(str_poll(&entry, 1, 5000), 1);
        std::future<Outcome> answer;
        {
            HeldUpHost held_up{host};
            std::size_t puts = 0;
            while (put(stream, "x", "") == 0) ASSERT_LT(++puts, limit);
            ASSERT_EQ(errno, EAGAIN);
            if (c.meanwhile) held_up.run([&](LoopRecord& record) { c.meanwhile(*record.streams.back()); });
            // What the socket shows is told without the host: the input, and no room for a put.
            entry = {stream, POLLIN | POLLOUT, 0};
            EXPECT_EQ(str_poll(&entry, 1, 0), 1);
            EXPECT_EQ(entry.revents & ~POLLERR, POLLIN);
            answer = std::async(std::launch::async, [&c, stream] {
                const int result = c.call(stream);
                return Outcome{result, result < 0 ? errno : 0};
            });
            EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
                << "did not wait for the host to read";
            held_up.release();
        }
        const Outcome outcome = answer.get();
        EXPECT_EQ(outcome.result, c.expected.result);
        EXPECT_EQ(outcome.error, c.expected.error);
        str_close(stream);
    }
}

TEST_F(Streams, AHighPriorityPutWaitsUntilWhatItBroughtIsAtTheHead) {
    // Without credit, as on a stream that a fork shares, a put returns once the put procedures have run: a plain
    // poll shows at once what they brought.
    strbuf urgent = part("urgent");
    strmsg messages[] = {{&urgent, nullptr}};
    const std::pair<const char*, std::function<int(int stream)>> puts[] = {
        {"str_putmsg", [this](int stream) { return put(stream, "urgent", "", RS_HIPRI); }},
        {"str_putmsgs", [&](int stream) { return str_putmsgs(stream, messages, 1, RS_HIPRI, nullptr); }},
    };
    for (const auto& [name, put_urgently] : puts) {
        SCOPED_TRACE(name);
        int stream = open_loop();
        const unsigned long waited = waited_calls();
        ASSERT_EQ(put_urgently(stream), 0);
        EXPECT_EQ(waited_calls(), waited + 1) << "the put went on credit";
        pollfd entry{stream, POLLIN, 0};
        EXPECT_EQ(poll(&entry, 1, 0), 1) << "the put returned before the host had put its message";
        str_close(stream);
    }
}

TEST_F(Streams, TheModeThatAPlainFcntlSetsBetweenCallsGovernsTheNextCall) {
    // The library reads the mode only where a call would wait: a put that flow control stops, a read that finds
    // nothing. Set with a plain fcntl after the open, the mode governs them as if the stream had been opened so.
    int stream = open_loop();
    set_limit(stream, 4);
    ASSERT_EQ(put(stream, "12345", ""), 0);
    ASSERT_TRUE(input_waits(stream));  // the credit is spent, and the stream is full
    ASSERT_EQ(fcntl(stream, F_SETFL, O_NONBLOCK), 0);
    EXPECT_EQ(put(stream, "more", ""), -1);
    EXPECT_EQ(errno, EAGAIN);
    strbuf first = part("a"), second = part("b");
    strmsg messages[] = {{&first, nullptr}, {&second, nullptr}};
    int sent = -1;
    EXPECT_EQ(str_putmsgs(stream, messages, 2, 0, &sent), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(sent, 0);
    expect_controls(stream, {"12345"});
    Room control{8}, data{8};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), -1);
    EXPECT_EQ(errno, EAGAIN);

    // Made blocking again, a read waits for the message that a put of another thread brings.
    ASSERT_EQ(fcntl(stream, F_SETFL, 0), 0);
    std::thread writer{[&] { EXPECT_EQ(put(stream, "late", ""), 0); }};
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.text(), "late");
    writer.join();
    str_close(stream);
}

TEST_F(Streams, PutsThatTheCreditDoesNotAdmitAllGoTogetherInOneRequestThatWaits) {
    int stream = open_loop();
    set_limit(stream, 4);
    ASSERT_EQ(put(stream, "123", ""), 0);  // one octet of credit is left
    ASSERT_TRUE(input_waits(stream));      // and the host has taken the put
    // The host makes room that the program has not been told of, so that the request's messages all go.
    host.in_host([](LoopRecord& record) {
        record.streams.back()->head.clear();
        return record.streams.back()->queued = 0;
    });
    strbuf first = part("ab"), second = part("cd");
    strmsg messages[] = {{&first, nullptr}, {&second, nullptr}};
    str_host_calls before{};
    str_host_call_count(&before);
    int sent = -1;
    ASSERT_EQ(str_putmsgs(stream, messages, 2, 0, &sent), 0);
    EXPECT_EQ(sent, 2);
    str_host_calls after{};
    str_host_call_count(&after);
    EXPECT_EQ(after.calls - before.calls, 1u) << "the first went on credit, the second in a request of its own";
    EXPECT_EQ(after.waited - before.waited, 1u);
    expect_controls(stream, {"ab", "cd"});
    str_close(stream);
}

TEST_F(Streams, TheMessagesOfOneCallAllReachTheStreamBeforeItsDeferredWork) {
    // As a value's blocks then leave the stack together. Flow control is still asked at each: a message that the
    // stream cannot take waits, and those behind it, and they follow in order once there is room.
    strbuf one = part("one"), two = part("two"), three = part("three");
    strmsg messages[] = {{&one, nullptr}, {&two, nullptr}, {&three, nullptr}};
    for (bool on_credit : {true, false}) {
        SCOPED_TRACE(on_credit ? "on credit" : "waiting for the answer");
        int stream = open_loop();
        if (!on_credit) set_limit(stream, 1);
        set_limit_quietly(1 << 20);
        int sent = -1;
        ASSERT_EQ(str_putmsgs(stream, messages, 3, 0, &sent), 0);
        EXPECT_EQ(sent, 3);
        expect_controls(stream, {"one", "two", "three"});
        EXPECT_EQ(host.in_host([](LoopRecord& record) { return record.streams.back()->most_puts_in_a_turn; }), 3u);

        // The stream takes less than the program was told: the third waits in the host for room, and goes once
        // the head has some.
        set_limit_quietly(4);
        ASSERT_EQ(str_putmsgs(stream, messages, 3, 0, &sent), 0);
        EXPECT_EQ(sent, 3);
        auto at_head = [&] { return head_size(); };
        while (at_head() < 2) {
        }
        EXPECT_EQ(at_head(), 2u);
        EXPECT_EQ(take_first_at_head(), "one");
        expect_controls(stream, {"two", "three"});
        str_close(stream);
    }
}

TEST_F(Streams, InputThatComesWhileARequestWaitsUnreadIsToldByItsAnswer) {
    // A notice sent before the answer would only wake the program first; a hangup is told at once all the same.
    int stream = open_loop();
    auto arrives = [](LoopRecord& record) {
        auto& state = *record.streams.back();
        state.head.push_back({std::nullopt, Octets{'n', 'e', 'w'}});
        state.queued += 3;
        state.changed();
    };
    auto hangs_up = [](LoopRecord& record) {
        record.streams.back()->hung_up = true;
        record.streams.back()->changed();
    };
    Octets room(host_link::max_frame);
    auto next_packet = [&] {
        auto frame = next_frame(stream, room);
        return frame ? frame->header : host_link::FrameHeader{};
    };
    host_link::FrameHeader read{.kind = host_link::PacketKind::request, .call = host_link::Call::getmsg};
    read.second = 64;
    read.third = 64;
    for (auto [event, first_kind] :
         {std::pair{std::function<void(LoopRecord&)>{arrives}, host_link::PacketKind::reply},
          std::pair{std::function<void(LoopRecord&)>{hangs_up}, host_link::PacketKind::notice}}) {
        read.sequence = read.sequence.value() + 1;
        {
            HeldUpHost held_up{host};
            ASSERT_TRUE(host_link::send_frame(stream, read));
            held_up.release(event);
        }
        host_link::FrameHeader first = next_packet();
        EXPECT_EQ(first.kind, first_kind);
        if (first.kind == host_link::PacketKind::notice) first = next_packet();
        EXPECT_EQ(first.kind, host_link::PacketKind::reply);
        EXPECT_EQ(first.sequence.value(), read.sequence.value());
        if (first_kind == host_link::PacketKind::reply) {
            // That request read, input that comes while none waits is told at once.
            host.in_host([&](LoopRecord& record) {
                arrives(record);
                return 0;
            });
            pollfd told{stream, POLLIN, 0};
            ASSERT_EQ(poll(&told, 1, 5000), 1);
            EXPECT_EQ(next_packet().kind, host_link::PacketKind::notice);
        }
    }
    str_close(stream);
}

TEST_F(Streams, InputThatAPutBringsToTheHeadAtOnceIsToldAfterTheWorkThatThePutSetOff) {
    // A loop's put is at its head at once, as the acknowledgement of a response is. Its notice waits for the work
    // that the put set off (the TPDU a peer waits for), and then for the read the program sent meanwhile, which tells
    // of the input by its answer alone; with no read there, the notice goes.
    using host_link::PacketKind;
    int stream = open_loop();
    Octets room(host_link::max_frame);
    host_link::FrameHeader read{.kind = PacketKind::request, .call = host_link::Call::getmsg};
    read.second = 64;
    read.third = 64;
    const host_link::FrameHeader put_on_credit{.kind = PacketKind::request,
                                               .call = host_link::Call::putmsg,
                                               .options = to_underlying(host_link::CallOption::on_credit)};
    for (bool read_behind : {true, false}) {
        SCOPED_TRACE(read_behind ? "a read sent in the put's turn" : "no read");
        read.sequence = read.sequence.value() + 1;
        host.in_host([&](LoopRecord& record) {
            record.streams.back()->after_put = [&, read_behind] {
                if (read_behind) {
                    EXPECT_TRUE(host_link::send_frame(stream, read));
                }
            };
            return 0;
        });
        ASSERT_TRUE(host_link::send_frame(stream, put_on_credit, std::nullopt, as_octets(std::string_view{"ack"})));
        pollfd told{stream, POLLIN, 0};
        ASSERT_EQ(poll(&told, 1, 5000), 1);
        auto first = next_frame(stream, room);
        ASSERT_TRUE(first);
        if (!read_behind) {
            EXPECT_EQ(first->header.kind, PacketKind::notice);
            EXPECT_TRUE(first->header.events.value() & POLLIN);
            ASSERT_TRUE(host_link::send_frame(stream, read));
            first = next_frame(stream, room);
            ASSERT_TRUE(first);
        }
        EXPECT_EQ(first->header.kind, PacketKind::reply) << "the program was woken ahead of its answer";
        EXPECT_EQ(first->header.sequence.value(), read.sequence.value());
        ASSERT_TRUE(first->data);
        EXPECT_EQ(as_text(*first->data), "ack");
        // Nothing follows once the host has done all it was given.
        host.in_host([](LoopRecord&) { return 0; });
        EXPECT_EQ(poll(&told, 1, 0), 0);
    }
    str_close(stream);
}

TEST_F(Streams, AFailureOfPutsOnCreditComesWithTheNextCall) {
    int stream = open_loop();
    {
        // The stream fails before the host has read a burst of puts that went on credit.
        HeldUpHost held_up{host};
        for (int put_number = 0; put_number < 20; ++put_number) ASSERT_EQ(put(stream, "burst", ""), 0);
        held_up.release([](LoopRecord& record) {
            record.streams.back()->error = EPROTO;
            record.streams.back()->changed();
        });
    }
    Room control{8}, data{8};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), -1);
    EXPECT_EQ(errno, EPROTO);
    // Every call after the error fails as it would have without credit, and a put at once.
    const unsigned long waited = waited_calls();
    EXPECT_EQ(put(stream, "after", ""), -1);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(waited_calls(), waited + 1) << "the put after the error went on credit";
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), -1);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(head_size(), 0u);
    str_close(stream);
}

TEST_F(Streams, TheNextCallFailsWithTheErrnoThatAPutOnCreditWouldHaveHad) {
    // The host meets the failure after both puts have returned: an M_ERROR or a hangup that comes while they are on
    // their way, or a message that the stream refuses. Whatever the next call is, it fails with the errno that the
    // put would have had and is not carried out; a close is carried out, and fails with it too.
    struct Failure {
        const char* name;
        int error;
        std::function<void(LoopState&)> strike;
        std::function<void(int stream)> afterwards;  ///< What the stream is once the failure has been told.
    } failures[] = {
        {"M_ERROR", EPROTO, [](LoopState& state) { state.error = EPROTO; },
         [](int stream) {
             Room control{8}, data{8};
             int flags = 0;
             EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), -1);
             EXPECT_EQ(errno, EPROTO);
         }},
        {"hangup", ENXIO, [](LoopState& state) { state.hung_up = true; }, expect_hung_up},
        // Only the second put is refused; the first is at the head, and the failed call took nothing of it.
        {"refused message", ERANGE, [](LoopState& state) { state.largest = 8; },
         [this](int stream) { expect_controls(stream, {"first"}); }},
    };
    struct NextCall {
        const char* name;
        std::function<int(int stream)> call;
        bool closes = false;
    } next_calls[] = {
        {"getmsg",
         [](int stream) {
             Room control{8}, data{8};
             int flags = 0;
             return str_getmsg(stream, &control.buffer, &data.buffer, &flags);
         }},
        {"ioctl", [](int stream) { return str_ioctl(stream, I_FLUSH, FLUSHR); }},
        {"high-priority put", [this](int stream) { return put(stream, "urgent", "", RS_HIPRI); }},
        {"close", str_close, true},
    };
    for (const auto& failure : failures) {
        for (const auto& next : next_calls) {
            SCOPED_TRACE(std::string{failure.name} + ", then " + next.name);
            int stream = open_loop();
            {
                HeldUpHost held_up{host};
                ASSERT_EQ(put(stream, "first", ""), 0);
                ASSERT_EQ(put(stream, "much too long", ""), 0);
                held_up.release([&](LoopRecord& record) {
                    failure.strike(*record.streams.back());
                    record.streams.back()->changed();
                });
            }
            EXPECT_EQ(next.call(stream), -1);
            EXPECT_EQ(errno, failure.error);
            if (next.closes) {
                EXPECT_TRUE(stream_closed());
                EXPECT_EQ(fcntl(stream, F_GETFD), -1) << "the descriptor outlived its failed close";
                continue;
            }
            failure.afterwards(stream);
            str_close(stream);
        }
    }
}

TEST_F(Streams, AHangupThatTheDescriptorShowsFailsAPutAtOnce) {
    int stream = open_loop();
    host.in_host([](LoopRecord& record) {
        record.streams.back()->hung_up = true;
        record.streams.back()->changed();
        return 0;
    });
    ASSERT_TRUE(readable(stream));
    EXPECT_EQ(put(stream, "late", ""), -1);
    EXPECT_EQ(errno, ENXIO);
    expect_hung_up(stream);
    str_close(stream);
}

// An M_ERROR or a hangup that a call has already met stays met: a put after it fails at once, although the call took
// the host's notice of it from the socket.
TEST_F(Streams, AFailureThatACallHasMetFailsThePutsAfterItAtOnce) {
    struct FirstCall {
        const char* name;
        std::function<void(int stream)> call;
    } first_calls[] = {
        {"poll",
         [](int stream) {
             pollfd entry{stream, POLLIN, 0};
             EXPECT_EQ(str_poll(&entry, 1, 0), 1);
         }},
        {"getmsg",
         [](int stream) {
             Room control{8}, data{8};
             int flags = 0;
             str_getmsg(stream, &control.buffer, &data.buffer, &flags);
         }},
    };
    for (bool hangup : {false, true}) {
        for (const auto& first : first_calls) {
            SCOPED_TRACE(std::string{hangup ? "hangup" : "M_ERROR"} + ", then " + first.name);
            int stream = open_loop();
            host.in_host([&](LoopRecord& record) {
                auto& state = *record.streams.back();
                if (hangup)
                    state.hung_up = true;
                else
                    state.error = EPROTO;
                state.changed();
                return 0;
            });
            ASSERT_TRUE(readable(stream));
            first.call(stream);
            for (int put_number = 0; put_number < 2; ++put_number) {
                EXPECT_EQ(put(stream, "late", ""), -1);
                EXPECT_EQ(errno, hangup ? ENXIO : EPROTO);
            }
            str_close(stream);
        }
    }
    // A put on credit that the stream refused: a poll shows POLLERR and leaves the failure to the next call, a put.
    int stream = open_loop();
    host.in_host([](LoopRecord& record) { return record.streams.back()->largest = 8; });
    ASSERT_EQ(put(stream, "much too long", ""), 0);
    pollfd entry{stream, POLLIN, 0};
    EXPECT_EQ(str_poll(&entry, 1, 1000), 1);
    EXPECT_EQ(entry.revents, POLLERR);
    EXPECT_EQ(put(stream, "short", ""), -1);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(put(stream, "short", ""), 0);
    expect_controls(stream, {"short"});
    str_close(stream);
}

TEST_F(Streams, PutsDroppedAfterARefusedPutOnCreditLeaveTheCreditWhole) {
    int stream = open_loop();
    set_limit(stream, 100);
    host.in_host([](LoopRecord& record) { return record.streams.back()->largest = 10; });
    const unsigned long waited = waited_calls();
    {
        // The stream refuses the first put; the rest of the credit goes on puts that the host then drops.
        HeldUpHost held_up{host};
        ASSERT_EQ(put(stream, "much too long", ""), 0);
        for (int put_number = 0; put_number < 18; ++put_number) ASSERT_EQ(put(stream, "burst", ""), 0);
        EXPECT_EQ(waited_calls(), waited) << "the burst outran the credit";
    }
    Room control{8}, data{8};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), -1);
    EXPECT_EQ(errno, ERANGE);
    ASSERT_EQ(head_size(), 0u);

    // The stream is whole, and its room is what it was: the next puts go on credit as before the refusal.
    const unsigned long waited_after = waited_calls();
    for (int put_number = 0; put_number < 10; ++put_number) ASSERT_EQ(put(stream, "after", ""), 0);
    EXPECT_EQ(waited_calls(), waited_after) << "the dropped puts' octets were lost from the credit";
    for (int put_number = 0; put_number < 10; ++put_number) expect_controls(stream, {"after"});
    str_close(stream);
}

TEST_F(Streams, AHostThatEndsWithPutsInFlightHangsTheStreamUp) {
    int stream = open_loop();
    std::thread stopper;
    {
        HeldUpHost held_up{host};
        for (int put_number = 0; put_number < 10; ++put_number) ASSERT_EQ(put(stream, "in flight", ""), 0);
        stopper = std::thread{[&] { host.stop(); }};
    }
    stopper.join();
    EXPECT_EQ(put(stream, "after", ""), -1);
    EXPECT_EQ(errno, ENXIO);
    expect_hung_up(stream);
    EXPECT_EQ(str_close(stream), 0);
}

TEST_F(Streams, AProgramThatGoesWhileItsPutWaitsForRoomLeavesNoStreamOpen) {
    // The program's last put on credit waits in the host for room that never comes, and the program is gone: its
    // socket closes with no close request behind the put. What it sent goes all the same, past flow control, and the
    // host closes the stream as the program's close would.
    int stream = open_with_put_waiting_for_room(4, "12345");
    auto closed = [&] { return stream_closed(); };
    // The first put is at the head once the host has read both.
    while (head_size() < 1) {
    }
    EXPECT_FALSE(closed());
    ASSERT_EQ(close(stream), 0);
    // Each look lets the host's loop take a turn; the hangup is there for the first.
    int looks = 0;
    while (!closed() && ++looks < 1000) {
    }
    EXPECT_TRUE(closed()) << "the stream stayed open after its program had gone";
    EXPECT_EQ(head_size(), 2u) << "the put that waited for room was lost with its program";
}

TEST_F(Streams, AProgramThatGoesWhileItsIoctlWaitsForEverLeavesNoStreamOpen) {
    // An ioctl that waits with no limit is ended by its program's death, as a signal ends that wait: the stream
    // closes, and what the program sent behind the ioctl goes first, another such ioctl too.
    int stream = open_loop();
    using host_link::Call;
    using host_link::PacketKind;
    for (int ioctl = 0; ioctl < 2; ++ioctl)
        ASSERT_TRUE(host_link::send_frame(
            stream, {.kind = PacketKind::request, .call = Call::ioctl, .first = I_STR, .second = 4, .third = -1}));
    ASSERT_TRUE(host_link::send_frame(
        stream,
        {.kind = PacketKind::request, .call = Call::putmsg, .options = to_underlying(host_link::CallOption::on_credit)},
        as_octets(std::string_view{"behind"})));
    while (newest_stream([](const LoopState& state) { return state.ioctls_unanswered; }) == 0) {
    }
    ASSERT_EQ(close(stream), 0);
    int looks = 0;
    while (!stream_closed() && ++looks < 1000) {
    }
    EXPECT_TRUE(stream_closed()) << "the stream stayed open after its program had gone";
    EXPECT_EQ(head_size(), 1u) << "what the program sent behind the ioctl was lost";
}

TEST_F(Streams, WhatAProgramSentBehindAPutThatWaitedForRoomAllGoesInOrderOnceItHasGone) {
    // Behind the put that waits for room, the program sends more puts on credit and goes, leaving unread in its
    // socket the notice of input that its first put brought: each of its puts reaches the stream, in order, before
    // the stream is closed.
    int stream = open_loop();
    set_limit_quietly(4);
    const std::vector<std::string> sent{"12345", "waits", "third", "fourth"};
    for (const auto& text : sent) ASSERT_EQ(put(stream, text, ""), 0);
    while (head_size() < 1) {
    }
    ASSERT_EQ(close(stream), 0);
    auto closed = [&] { return stream_closed(); };
    int looks = 0;
    while (!closed() && ++looks < 1000) {
    }
    EXPECT_TRUE(closed()) << "the stream stayed open after its program had gone";
    auto at_head = host.in_host([](LoopRecord& record) {
        std::vector<std::string> texts;
        for (const auto& message : record.streams.back()->head)
            texts.emplace_back(message.control ? as_text(*message.control) : std::string_view{});
        return texts;
    });
    EXPECT_EQ(at_head, sent) << "what the program sent before it went was lost or reordered";
}

TEST_F(Streams, ACloseBehindPutsThatWaitForRoomWaitsOnlyTheStreamsDrainWait) {
    // The stream takes less than the program was told: its second put waits in the host for room, and the third
    // behind it. The program's close is carried out all the same, with those two as output it has written: they
    // reach the head as room comes, in order, and the close ends once they have; or, where the head is never read,
    // the close ends when its drain wait does, and they are discarded.
    for (bool room_comes : {true, false}) {
        SCOPED_TRACE(room_comes ? "room comes in time" : "room never comes");
        int stream = open_loop();
        set_limit_quietly(4);
        for (const char* text : {"12345", "waits", "third"}) ASSERT_EQ(put(stream, text, ""), 0);
        auto closing = std::async(std::launch::async, [stream] { return str_close(stream); });
        // The host has the close once it holds the two puts as the close's output; each look lets its loop take a
        // turn.
        int looks = 0;
        while (host.in_host([](LoopRecord& record) { return record.streams.back()->unwritten.size(); }) < 2 &&
               ++looks < 100000) {
        }
        if (looks == 100000) host.stop();  // which ends the close
        ASSERT_LT(looks, 100000) << "the close waited behind the puts for room";
        auto head = [&] {
            return host.in_host([](LoopRecord& record) {
                std::vector<std::string> texts;
                for (const auto& message : record.streams.back()->head)
                    texts.emplace_back(message.control ? as_text(*message.control) : std::string_view{});
                return texts;
            });
        };
        EXPECT_EQ(head(), std::vector<std::string>{"12345"});
        EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
            << "the close did not wait for its output";
        std::vector<std::string> read;
        auto read_first = [&] { read.push_back(take_first_at_head()); };
        if (room_comes) {
            read_first();
            EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout)
                << "the close ended with output still to go";
            read_first();
            read_first();
            EXPECT_EQ(read, (std::vector<std::string>{"12345", "waits", "third"}));
        } else {
            host.in_host([](LoopRecord& record) {
                record.streams.back()->end_drain_wait();
                return 0;
            });
            EXPECT_EQ(head(), std::vector<std::string>{"12345"}) << "output went though the head had no room";
        }
        EXPECT_EQ(closing.get(), 0);
        EXPECT_TRUE(stream_closed());
        EXPECT_TRUE(host.in_host([](LoopRecord& record) { return record.streams.back()->unwritten.empty(); }));
    }
}

TEST_F(Streams, ANonBlockingCloseBehindPutsThatWaitForRoomDiscardsThemAtOnce) {
    int stream = open_loop();
    set_limit_quietly(4);
    for (const char* text : {"12345", "waits", "third"}) ASSERT_EQ(put(stream, text, ""), 0);
    ASSERT_EQ(fcntl(stream, F_SETFL, O_NONBLOCK), 0);
    auto closing = std::async(std::launch::async, [stream] { return str_close(stream); });
    const bool ended = closing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) host.stop();  // which ends the close
    ASSERT_TRUE(ended) << "the close waited for room";
    EXPECT_EQ(closing.get(), 0);
    EXPECT_EQ(host.in_host([](LoopRecord& record) {
        const LoopState& state = *record.streams.back();
        return state.closed && state.head.size() == 1 && state.unwritten.empty();
    }),
              true)
        << "the puts that waited went, or the stream stayed open";
}

TEST_F(Streams, RequestsBehindAPutThatWaitsForRoomOtherThanACloseWaitTheirTurn) {
    // The host reads on behind the put that waits, but carries out nothing it reads there before that put has gone.
    int stream = open_with_put_waiting_for_room(4, "12345");
    ASSERT_EQ(put(stream, "third", ""), 0);
    auto flushing = std::async(std::launch::async, [stream] { return str_ioctl(stream, I_FLUSH, FLUSHRW); });
    EXPECT_EQ(flushing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the flush passed the puts that wait for room";
    // The head is read, and has room for both: the puts go, in order, and then the flush, which empties the head of
    // them.
    host.in_host([](LoopRecord& record) {
        LoopState& state = *record.streams.back();
        state.head.pop_front();
        state.queued = 0;
        state.limit = 1 << 20;
        state.changed();
        return 0;
    });
    EXPECT_EQ(flushing.get(), 0);
    EXPECT_EQ(head_size(), 0u) << "the flush came before the puts it followed";
    EXPECT_EQ(str_close(stream), 0);
}

TEST_F(Streams, ACallBehindAPutThatWaitsForRoomStillEndsAsItWouldHave) {
    // The stream takes less than the program was told: its put on credit waits in the host for room, which only a
    // read of the head would make. A call made behind it ends as it would have without that put: a read at once on
    // a non-blocking stream and by a signal on a blocking one, a high-priority put past flow control. None waits
    // for the room, as the program's own put would not have.
    InterruptingSignal signal;
    struct Case {
        const char* name;
        int mode;
        bool interrupted;
        std::function<int(int stream)> call;
        int result;
        int error;
    } cases[] = {
        {"a non-blocking read", O_RDWR | O_NONBLOCK, false, nullptr, -1, EAGAIN},
        {"a read interrupted by a signal", O_RDWR, true, nullptr, -1, EINTR},
        {"a high-priority put", O_RDWR, false, [this](int stream) { return put(stream, "urgent", "", RS_HIPRI); }, 0,
         0},
        {"high-priority puts in one call", O_RDWR, false,
         [](int stream) {
             strbuf one = part("one"), two = part("two");
             strmsg messages[] = {{&one, nullptr}, {&two, nullptr}};
             int sent = 0;
             return str_putmsgs(stream, messages, 2, RS_HIPRI, &sent) == 0 ? sent : -1;
         },
         2, 0},
        {"a poll that does not wait", O_RDWR, false,
         [](int stream) {
             pollfd entry{stream, POLLIN | POLLOUT, 0};
             return str_poll(&entry, 1, 0);
         },
         0, 0},
        {"a question of the modules", O_RDWR, false, [](int stream) { return str_ioctl(stream, I_FIND, "fcgate"); }, 0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int stream = open_with_put_waiting_for_room(0, {}, c.mode);
        std::atomic<bool> done{false};
        int result = 0, error = 0;
        std::thread caller{[&] {
            if (c.call) {
                result = c.call(stream);
            } else {
                Room control{8}, data{8};
                int flags = 0;
                result = str_getmsg(stream, &control.buffer, &data.buffer, &flags);
            }
            error = errno;
            done = true;
        }};
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < give_up) {
            if (c.interrupted) pthread_kill(caller.native_handle(), SIGUSR1);
            std::this_thread::yield();
        }
        const bool ended = done;
        // Room comes: the put goes, and ends a call that still waits.
        host.in_host([](LoopRecord& record) {
            record.streams.back()->limit = 1 << 20;
            record.streams.back()->changed();
            return 0;
        });
        caller.join();
        EXPECT_TRUE(ended) << "the call waited behind the put for room";
        EXPECT_EQ(result, c.result);
        if (c.result < 0) {
            EXPECT_EQ(error, c.error);
        }
        str_close(stream);
    }
}

TEST_F(Streams, ASignalEndsAReadBehindARequestThatKeepsItsTurnBehindAPutThatWaitsForRoom) {
    // The put on credit waits in the host for room; a flush of another thread, read behind it, keeps its turn. A
    // blocking read made meanwhile is still served past both, and a signal ends it, as it would have without them.
    InterruptingSignal signal;
    int stream = open_with_put_waiting_for_room(0);
    auto unread = [stream] {
        int octets = 0;
        EXPECT_EQ(ioctl(stream, SIOCOUTQ, &octets), 0);
        return octets;
    };
    std::future<int> flushing;
    std::optional<HeldRead> read;
    {
        // The host is held up, so that it surely reads the flush before the read.
        HeldUpHost held_up{host};
        const int before = unread();
        flushing = std::async(std::launch::async, [stream] { return str_ioctl(stream, I_FLUSH, FLUSHRW); });
        while (unread() == before) std::this_thread::yield();
        const int with_flush = unread();
        read.emplace(stream);
        while (unread() == with_flush) std::this_thread::yield();
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!read->done && std::chrono::steady_clock::now() < give_up) {
        pthread_kill(read->thread.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    const bool ended = read->done;
    // Room comes: the put goes, and then the flush, which empties the head of it.
    host.in_host([](LoopRecord& record) {
        record.streams.back()->limit = 1 << 20;
        record.streams.back()->changed();
        return 0;
    });
    read->join();
    EXPECT_TRUE(ended) << "the read's cancel waited behind the flush for room";
    EXPECT_EQ(read->result, -1);
    EXPECT_EQ(read->error, EINTR);
    EXPECT_EQ(flushing.get(), 0);
    EXPECT_EQ(head_size(), 0u) << "the flush came before the put it followed";
    EXPECT_EQ(str_close(stream), 0);
}

TEST_F(Streams, AThreadThatWaitsForItsAnswerHoldsNoOtherThreadBack) {
    // A put on credit waits in the host for room, and behind it the call of one thread, which keeps its turn, waits
    // for its answer. Another thread's calls that the host serves past them go meanwhile, and each is answered
    // before the answer that the first thread waits for, which comes once there is room.
    struct Call {
        const char* name;
        std::function<int(int stream)> call;
        int result;
    };
    const Call waiting[] = {
        {"a flush", [](int stream) { return str_ioctl(stream, I_FLUSH, FLUSHW); }, 0},
        {"an ioctl for the modules",
         [](int stream) {
             char octets[8] = "ab";
             strioctl command{1, 0, 2, octets};
             return str_ioctl(stream, I_STR, &command);
         },
         7},
        {"a put without credit", [this](int stream) { return put(stream, "third", ""); }, 0},
    };
    const Call passing[] = {
        {"a poll that does not wait",
         [](int stream) {
             pollfd entry{stream, POLLIN | POLLOUT, 0};
             return str_poll(&entry, 1, 0) == 1 ? entry.revents : -1;
         },
         POLLIN},
        {"a question of the modules", [](int stream) { return str_ioctl(stream, I_FIND, "fcgate"); }, 0},
        {"a change of the read mode", [](int stream) { return str_ioctl(stream, I_SRDOPT, RNORM); }, 0},
        {"signals asked for", [](int stream) { return str_ioctl(stream, I_SETSIG, 0); }, 0},
        {"a poll for input alone",
         [](int stream) {
             pollfd entry{stream, POLLIN, 0};
             return str_poll(&entry, 1, 0) == 1 ? entry.revents : -1;
         },
         POLLIN},
        {"a poll that waits for input",
         [](int stream) {
             pollfd entry{stream, POLLIN, 0};
             return str_poll(&entry, 1, -1) == 1 ? entry.revents : -1;
         },
         POLLIN},
        {"a high-priority put", [this](int stream) { return put(stream, "urgent", "", RS_HIPRI); }, 0},
        {"a poll that waits for high priority, which another thread puts",
         [this](int stream) {
             auto urgent = std::async(std::launch::async, [&] { return put(stream, "urgent", "", RS_HIPRI); });
             pollfd entry{stream, POLLPRI, 0};
             const int polled = str_poll(&entry, 1, -1);
             return urgent.get() == 0 && polled == 1 ? entry.revents : -1;
         },
         POLLPRI},
    };
    for (const Call& first : waiting) {
        SCOPED_TRACE(first.name);
        int stream = open_without_credit_behind_put_waiting_for_room();
        auto waits = call_in_thread(stream, first.call);
        for (const Call& then : passing) {
            SCOPED_TRACE(then.name);
            auto answer = std::async(std::launch::async, [&] { return then.call(stream); });
            const bool answered = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            if (!answered) make_room();  // which ends both calls
            EXPECT_TRUE(answered) << "the call waited behind the other thread's";
            EXPECT_EQ(answer.get(), then.result);
        }
        EXPECT_EQ(waits.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the first call was answered before there was room";
        make_room();
        EXPECT_EQ(waits.get(), first.result);
        EXPECT_EQ(str_close(stream), 0);
    }
}

TEST_F(Streams, APollThatWaitsSeesInputWhoseNoticeACallBegunAfterItTook) {
    // One thread's str_poll waits for input. Another thread's call, begun after it, waits for its answer behind a
    // put that waits for room, and reads the socket meanwhile: a message that comes to the head has its notice taken
    // by that call on its way, and the poll ends all the same.
    int stream = open_with_put_waiting_for_room(0);
    auto octets_out = [stream] {
        int octets = 0;
        EXPECT_EQ(ioctl(stream, SIOCOUTQ, &octets), 0);
        return octets;
    };
    std::future<int> polling, flushing;
    std::atomic<pid_t> flushing_thread{0};
    {
        // The host is held up, so that the poll has surely begun, and looked at the stream, before the flush.
        HeldUpHost held_up{host};
        int before = octets_out();
        // Bounded, so that a poll left waiting ends.
        polling = std::async(std::launch::async, [stream] {
            pollfd entry{stream, POLLIN | POLLOUT, 0};
            return str_poll(&entry, 1, 10000) == 1 ? entry.revents : -1;
        });
        while (octets_out() == before) std::this_thread::yield();
        before = octets_out();
        flushing = std::async(std::launch::async, [&flushing_thread, stream] {
            flushing_thread = gettid();
            return str_ioctl(stream, I_FLUSH, FLUSHW);
        });
        while (octets_out() == before) std::this_thread::yield();
    }
    // The flush's thread reads the socket once the poll's first look has had its answer.
    auto receiving = [&flushing_thread] {
        std::ifstream call{"/proc/self/task/" + std::to_string(flushing_thread.load()) + "/syscall"};
        long number = -1;
        return call >> number && number == SYS_recvmsg;
    };
    while (!receiving()) std::this_thread::yield();
    newest_stream([](LoopState& state) {
        state.head.push_back({to_octets(as_octets("came")), std::nullopt, false});
        state.changed();
        return 0;
    });
    EXPECT_EQ(polling.get(), POLLIN) << "the poll waited for the other thread's answer";
    make_room();
    EXPECT_EQ(flushing.get(), 0);
    EXPECT_EQ(str_close(stream), 0);
}

TEST_F(Streams, APollIsToldOfANoticeTakenWhileItsOwnQuestionWaitedForItsAnswer) {
    // A poll waits for input on two streams, each behind a put that waits for room. On the first another thread's
    // flush waits for its answer and reads the socket, so the poll's own question about that stream waits for the
    // flush's thread to hand its answer over. Meanwhile a flush begun on the second reads the notice of a message that
    // comes there: the poll is told of it while its question still waits, and ends all the same.
    auto octets = [](int stream, unsigned long request) {
        int octets = 0;
        EXPECT_EQ(ioctl(stream, request, &octets), 0);
        return octets;
    };
    auto task_file = [](pid_t thread, const char* name) {
        return std::ifstream{"/proc/self/task/" + std::to_string(thread) + "/" + name};
    };
    auto receiving = [&](pid_t thread) {
        auto call = task_file(thread, "syscall");
        long number = -1;
        return call >> number && number == SYS_recvmsg;
    };
    // How many times the thread has waited: once more after it has been woken and waits again.
    auto waits_of = [&](pid_t thread) {
        auto status = task_file(thread, "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
        return -1L;
    };
    // The host holds back a notice of new input while a request waits unread in the socket, which the second
    // flush's may still do as the message comes: the course is tried until that notice went at once.
    bool told_in_time = false;
    for (int attempt = 0; attempt < 50 && !told_in_time; ++attempt) {
        int first = open_with_put_waiting_for_room(0);
        auto first_flush = call_in_thread(first, [](int stream) { return str_ioctl(stream, I_FLUSH, FLUSHW); });
        int second = open_with_put_waiting_for_room(0);
        pollfd entries[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
        std::future<int> polling, second_flush;
        std::atomic<pid_t> flushing_thread{0};
        {
            HeldUpHost held_up{host};
            int before = octets(first, SIOCOUTQ);
            // Bounded, so that a poll left waiting ends; it ends long before its bound when it was told.
            polling = std::async(std::launch::async, [&entries] { return str_poll(entries, 2, 20000); });
            while (octets(first, SIOCOUTQ) == before) std::this_thread::yield();
            before = octets(second, SIOCOUTQ);
            second_flush = std::async(std::launch::async, [&flushing_thread, second] {
                flushing_thread = gettid();
                return str_ioctl(second, I_FLUSH, FLUSHW);
            });
            while (octets(second, SIOCOUTQ) == before) std::this_thread::yield();
            while (flushing_thread == 0 || !receiving(flushing_thread)) std::this_thread::yield();
            // The message comes before the host answers the poll's question, and the second flush's thread reads
            // its notice before that answer goes.
            held_up.release([&](LoopRecord& record) {
                const long waited = waits_of(flushing_thread);
                LoopState& state = *record.streams.back();
                state.head.push_back({to_octets(as_octets("came")), std::nullopt, false});
                state.changed();
                const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
                while (std::chrono::steady_clock::now() < give_up && !told_in_time)
                    told_in_time = octets(second, SIOCINQ) == 0 && waits_of(flushing_thread) > waited &&
                                   receiving(flushing_thread);
            });
        }
        if (told_in_time) {
            EXPECT_EQ(polling.wait_for(std::chrono::seconds(10)), std::future_status::ready)
                << "the poll waited on though it had been told";
        }
        EXPECT_EQ(polling.get(), 1);
        EXPECT_EQ(entries[0].revents, 0);
        EXPECT_EQ(entries[1].revents, POLLIN);
        host.in_host([](LoopRecord& record) {
            for (auto& state : record.streams) {
                state->head.clear();
                state->queued = 0;
                state->limit = 1 << 20;
                state->changed();
            }
            return 0;
        });
        EXPECT_EQ(first_flush.get(), 0);
        EXPECT_EQ(second_flush.get(), 0);
        EXPECT_EQ(str_close(first), 0);
        EXPECT_EQ(str_close(second), 0);
    }
    EXPECT_TRUE(told_in_time) << "the notice never went while the poll's question waited";
}

TEST_F(Streams, AReadOfASharedStreamSeesInputThatAnotherThreadsWaitTookTheNoticeOf) {
    // On a stream shared after fork, a blocking read waits in the program for input. Another thread's call, which
    // waits for its answer behind a put that waits for room, reads the socket meanwhile and takes the notice of the
    // message at the head: the read, and one for high priority, end all the same.
    struct Case {
        const char* name;
        int flags;
        const char* expected;
    } cases[] = {{"a read", 0, "1234567"}, {"a read for high priority", RS_HIPRI, "urgent"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int stream = open_without_credit_behind_put_waiting_for_room();
        pid_t child = start_process([] { return 0; });
        ASSERT_EQ(waitpid(child, nullptr, 0), child);
        auto flushing = call_in_thread(stream, [](int stream) { return str_ioctl(stream, I_FLUSH, FLUSHW); });
        std::optional<HeldRead> read;
        read.emplace(stream, c.flags);
        if (c.flags == RS_HIPRI) {
            EXPECT_EQ(put(stream, "urgent", "", RS_HIPRI), 0);
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!read->done && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
        const bool ended = read->done;
        make_room();
        read.reset();
        EXPECT_TRUE(ended) << "the read waited for the other thread's answer";
        EXPECT_EQ(flushing.get(), 0);
        EXPECT_EQ(str_close(stream), 0);
    }
}

TEST_F(Streams, ReadsServedPastAPutThatWaitsForRoomKeepTheOrderOfWhatTheProgramSees) {
    // The first put fills the stream; the second waits in the host for room. A poll and a read behind it see the
    // head as it is, the read makes room for both that put and the next, and the waiting put goes first.
    int stream = open_with_put_waiting_for_room(8, "12345678");
    pollfd entry{stream, POLLIN | POLLOUT, 0};
    ASSERT_EQ(str_poll(&entry, 1, 0), 1);
    EXPECT_EQ(entry.revents, POLLIN) << "the poll did not show the stream as it is behind the waiting put";
    expect_controls(stream, {"12345678"});
    ASSERT_EQ(put(stream, "third", ""), 0);
    expect_controls(stream, {"waits", "third"});
    EXPECT_EQ(str_close(stream), 0);
}

TEST_F(Streams, AfterAForkPutsWaitAndComeAfterThoseOnCredit) {
    int stream = open_loop();
    ChildProcess child{-1};
    {
        HeldUpHost held_up{host};
        ASSERT_EQ(put(stream, "parent 1", ""), 0);
        ASSERT_EQ(put(stream, "parent 2", ""), 0);
        // No other thread can be inside the allocator: the host's waits to be released, its caller for the host.
        child.pid = fork();
        if (child.pid == 0) {
            alarm(30);
            const unsigned long waited = waited_calls();
            if (put(stream, "child", "") != 0 || waited_calls() != waited + 1) _exit(1);
            for (const char* text : {"parent 1", "parent 2", "child"}) {
                Room control{16}, data{16};
                int flags = 0;
                if (str_getmsg(stream, &control.buffer, &data.buffer, &flags) != 0 || control.text() != text) _exit(2);
            }
            _exit(0);
        }
    }
    int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "1: the child's put; 2: the order; " << status;
    // The parent shares the stream now, and waits for its puts too.
    const unsigned long waited = waited_calls();
    EXPECT_EQ(put(stream, "parent 3", ""), 0);
    EXPECT_EQ(waited_calls(), waited + 1);
    str_close(stream);
}

TEST_F(Streams, ASignalInterruptsAPutThatWaitsForCredit) {
    InterruptingSignal signal;
    int stream = open_loop();
    set_limit(stream, 4);
    ASSERT_EQ(put(stream, "12345", ""), 0);
    std::atomic<bool> done{false};
    int result = 0, error = 0;
    std::thread putter{[&] {
        result = put(stream, "x", "");
        error = errno;
        done = true;
    }};
    while (!done) {
        pthread_kill(putter.native_handle(), SIGUSR1);
        std::this_thread::yield();
    }
    putter.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EINTR);
    // The message at the head still shows, though the wait quieted the socket while it waited for room.
    EXPECT_TRUE(readable(stream));
    // All or nothing: the interrupted put did not go.
    ASSERT_EQ(fcntl(stream, F_SETFL, O_NONBLOCK), 0);
    Room control{8}, data{8};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), 0);
    EXPECT_EQ(control.text(), "12345");
    EXPECT_EQ(str_getmsg(stream, &control.buffer, &data.buffer, &flags), -1);
    EXPECT_EQ(errno, EAGAIN);
    str_close(stream);
}

TEST_F(Streams, AQuestionLeavesItsConnectionForTheOpenThatPushes) {
    str_host_calls before{};
    str_host_call_count(&before);
    str_node_status status{};
    ASSERT_EQ(str_stat("/dev/loop", &status), 0);
    ASSERT_EQ(str_stat("/dev/loop", &status), 0);
    int push_failed = -1;
    int stream = str_open_pushed("/dev/loop", O_RDWR, "fcgate", &push_failed);
    ASSERT_GE(stream, 0) << strerror(errno);
    EXPECT_EQ(push_failed, 0);
    str_host_calls after{};
    str_host_call_count(&after);
    EXPECT_EQ(after.calls - before.calls, 4u) << "one connection, two questions and the open on it";
    EXPECT_EQ(str_ioctl(stream, I_FIND, "fcgate"), 1);
    str_close(stream);

    // A push that fails fails the open, and says so; a refused open does not.
    EXPECT_EQ(str_open_pushed("/dev/loop", O_RDWR, "other", &push_failed), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(push_failed, 1);
    EXPECT_EQ(str_open_pushed("/dev/refusing", O_RDWR, "fcgate", &push_failed), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(push_failed, 0);
}

TEST_F(Streams, AnOpenOfTheNodeRequiredAsksItsStatusInTheSameCall) {
    const str_node_status clone_node{5, 0, 1, 0};
    str_host_calls before{};
    str_host_call_count(&before);
    int step = -1;
    str_node_status found{};
    int stream = str_open_node("/dev/loop", O_RDWR, "fcgate", &clone_node, &found, &step);
    ASSERT_GE(stream, 0) << strerror(errno);
    str_host_calls after{};
    str_host_call_count(&after);
    EXPECT_EQ(after.calls - before.calls, 2u) << "one connection and one request";
    EXPECT_EQ(str_ioctl(stream, I_FIND, "fcgate"), 1);
    str_close(stream);

    // Each failure names its step; only the wrong node tells what the node is, and only a good node is opened.
    const str_node_status other_minor{5, 1, 1, 0};
    const struct {
        const char* path;
        const str_node_status* required;
        const char* module;
        int error;
        int step;
    } cases[] = {
        {"/dev/nothing", &clone_node, "fcgate", ENOENT, STR_STATUS_FAILED},
        {"/dev/admin", &clone_node, "fcgate", EINVAL, STR_NOT_THAT_NODE},
        {"/dev/loop", &other_minor, "fcgate", EINVAL, STR_NOT_THAT_NODE},
        {"/dev/refusing", &clone_node, "fcgate", ENXIO, STR_OPEN_FAILED},
        {"/dev/loop", &clone_node, "other", EINVAL, STR_PUSH_FAILED},
    };
    const std::size_t opened = host.in_host([](LoopRecord& record) { return record.streams.size(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        found = {9, 9, 9, 9};
        step = -1;
        EXPECT_EQ(str_open_node(c.path, O_RDWR, c.module, c.required, &found, &step), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(step, c.step);
        if (c.step == STR_NOT_THAT_NODE) {
            EXPECT_EQ(found.major, 5u);
            EXPECT_EQ(found.minor, 0u);
            EXPECT_EQ(found.clone, std::string_view{c.path} == "/dev/loop" ? 1 : 0);
        }
    }
    EXPECT_EQ(host.in_host([](LoopRecord& record) { return record.streams.size(); }), opened + 1)
        << "only the open whose push failed reached the driver";

    // Without a host it is the status that fails, as a question would.
    host.stop();
    EXPECT_EQ(str_open_node("/dev/loop", O_RDWR, "fcgate", &clone_node, &found, &step), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(step, STR_STATUS_FAILED);
}

TEST_F(Streams, APutAndTheReadOfItsAnswerAreOneCall) {
    // The loop answers a put with the message itself; a stream in non-blocking mode waits for it all the same.
    for (int mode : {O_RDWR, O_RDWR | O_NONBLOCK}) {
        SCOPED_TRACE(mode);
        int stream = open_loop(mode);
        str_host_calls before{};
        str_host_call_count(&before);
        strbuf request = part("request");
        Room control{16}, data{16};
        int flags = -1, put_failed = -1;
        ASSERT_EQ(str_put_and_await(stream, &request, nullptr, &control.buffer, &data.buffer, &flags, &put_failed), 0)
            << strerror(errno);
        EXPECT_EQ(control.text(), "request");
        EXPECT_EQ(data.buffer.len, -1);
        EXPECT_EQ(flags, 0);
        EXPECT_EQ(put_failed, 0);
        str_host_calls after{};
        str_host_call_count(&after);
        if (mode == O_RDWR) {
            EXPECT_EQ(after.calls - before.calls, 1u) << "the put and the read went apart";
        }
        EXPECT_FALSE(input_waits(stream));

        // A put that fails says so, and reads nothing.
        host.in_host([](LoopRecord& record) {
            record.streams.back()->error = EPROTO;
            record.streams.back()->changed();
            return 0;
        });
        EXPECT_EQ(str_put_and_await(stream, &request, nullptr, &control.buffer, &data.buffer, &flags, &put_failed), -1);
        EXPECT_EQ(errno, EPROTO);
        EXPECT_EQ(put_failed, 1);
        str_close(stream);
    }
}

/// A chain of puts, each answered by the loop with the message itself, ended by an answer that starts "yes".
struct Chain {
    explicit Chain(std::vector<std::string> texts) : texts(std::move(texts)) {
        for (const std::string& text : this->texts) parts.push_back(part(text));
        for (const strbuf& control : parts) messages.push_back({&control, nullptr});
    }
    int run(int stream, int room = 16) {
        control = Room{room};
        flags = tried = put_failed = -1;
        return str_put_chain(stream, messages.data(), static_cast<int>(messages.size()), &test, &control.buffer,
                             nullptr, &flags, &tried, &put_failed);
    }
    std::vector<std::string> texts;
    std::vector<strbuf> parts;
    std::vector<strmsg> messages;
    const str_answer_test test{0, 3, "yes"};
    Room control{16};
    int flags = -1, tried = -1, put_failed = -1;
};

TEST_F(Streams, AChainOfPutsStopsAtTheFirstAnswerThatMeetsItsTest) {
    const struct {
        std::vector<std::string> texts;
        int tried;
        const char* answer;
    } cases[] = {
        {{"no 1", "no 2", "no 3", "no 4"}, 3, "no 4"},
        {{"yes 1", "no 2"}, 0, "yes 1"},
        {{"no 1", "yes 2", "yes 3"}, 1, "yes 2"},
    };
    for (int mode : {O_RDWR, O_RDWR | O_NONBLOCK}) {
        int stream = open_loop(mode);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.answer);
            Chain chain{c.texts};
            str_host_calls before{};
            str_host_call_count(&before);
            ASSERT_EQ(chain.run(stream), 0) << strerror(errno);
            str_host_calls after{};
            str_host_call_count(&after);
            EXPECT_EQ(after.calls - before.calls, 1u) << "the tries went apart";
            EXPECT_EQ(chain.tried, c.tried);
            EXPECT_EQ(chain.put_failed, 0);
            EXPECT_EQ(chain.flags, 0);
            EXPECT_EQ(chain.control.text(), c.answer);
            EXPECT_FALSE(input_waits(stream)) << "an answer was left, or a message put after the one that ended it";
        }
        str_close(stream);
    }
}

TEST_F(Streams, AChainEndsAtAnAnswerLeftInPartAndAtAFailedPut) {
    int stream = open_loop();
    Chain chain{{"no, and longer than its room", "yes"}};
    EXPECT_EQ(chain.run(stream, 8), MORECTL);
    EXPECT_EQ(chain.tried, 0);
    EXPECT_EQ(chain.control.text(), "no, and ");
    Room rest{32};
    int flags = 0;
    EXPECT_EQ(str_getmsg(stream, &rest.buffer, nullptr, &flags), 0);
    EXPECT_FALSE(input_waits(stream));

    host.in_host([](LoopRecord& record) {
        record.streams.back()->error = EPROTO;
        record.streams.back()->changed();
        return 0;
    });
    EXPECT_EQ(chain.run(stream), -1);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(chain.put_failed, 1);
    EXPECT_EQ(chain.tried, 0);
    str_close(stream);

    // A host that has gone fails the chain's first put.
    int orphan = open_loop();
    host.stop();
    EXPECT_EQ(chain.run(orphan), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(chain.put_failed, 1);
    str_close(orphan);
}

TEST_F(Streams, ASignalDuringAChainNeitherEndsItNorRepeatsAPut) {
    InterruptingSignal signal;
    int stream = open_loop();
    for (int round = 0; round < 20; ++round) {
        Chain chain{{"no 1", "no 2", "no 3", "yes 4"}};
        std::atomic<bool> done{false};
        int result = -2;
        std::optional<HeldUpHost> held_up;
        held_up.emplace(host);
        std::thread runner{[&] {
            result = chain.run(stream);
            done = true;
        }};
        // Signals while the host holds the chain, and then while it goes through it.
        for (int i = 0; i < 20 && !done; ++i) {
            pthread_kill(runner.native_handle(), SIGUSR1);
            std::this_thread::yield();
        }
        held_up.reset();
        while (!done) {
            pthread_kill(runner.native_handle(), SIGUSR1);
            std::this_thread::yield();
        }
        runner.join();
        ASSERT_EQ(result, 0) << strerror(errno);
        EXPECT_EQ(chain.tried, 3);
        EXPECT_EQ(chain.control.text(), "yes 4");
        ASSERT_FALSE(input_waits(stream)) << "a put was repeated, or an answer left";
    }
    str_close(stream);
}

/// A read that may take the next message with it: more follows when the second octet of a control part is lower
/// case.
struct ReadWithNext {
    int run(int stream, int data_room = 16) {
        first_control = Room{16};
        first_data = Room{data_room};
        next.control = {16, -2, next_control.data()};
        next.data = {16, -2, next_data.data()};
        flags = 0;
        return str_getmsg_and_next(stream, &first_control.buffer, &first_data.buffer, &flags, &next);
    }
    std::string next_text(const strbuf& part) const {
        return part.len < 0 ? "<absent>" : std::string(part.buf, static_cast<std::size_t>(part.len));
    }
    Room first_control{16}, first_data{16};
    std::array<char, 16> next_control{}, next_data{};
    str_next_read next{1, 0x20, {}, {}, -1};
    int flags = 0;
};

TEST_F(Streams, APartThatSaysMoreFollowsIsReadWithTheNext) {
    for (int mode : {O_RDWR, O_RDWR | O_NONBLOCK}) {
        SCOPED_TRACE(mode);
        int stream = open_loop(mode);
        ASSERT_EQ(put(stream, "xa", "one"), 0);
        ASSERT_EQ(put(stream, "xA", "two"), 0);
        ASSERT_TRUE(input_waits(stream));
        ReadWithNext read;
        str_host_calls before{};
        str_host_call_count(&before);
        ASSERT_EQ(read.run(stream), 0) << strerror(errno);
        str_host_calls after{};
        str_host_call_count(&after);
        EXPECT_EQ(after.calls - before.calls, 1u);
        EXPECT_EQ(read.first_control.text(), "xa");
        EXPECT_EQ(read.first_data.text(), "one");
        ASSERT_EQ(read.next.read, 1);
        EXPECT_EQ(read.next_text(read.next.control), "xA");
        EXPECT_EQ(read.next_text(read.next.data), "two");
        EXPECT_FALSE(readable(stream)) << "the socket still tells of a message";
        str_close(stream);
    }
}

TEST_F(Streams, TheNextMessageIsReadOnlyWhenItIsThereWholeAndOfTheSameInteraction) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, bool>> puts;  // control part, high priority; each with data "data"
        int data_room;
        std::size_t left;  // messages at the head after the read
    } cases[] = {
        {"not there yet", {{"xa", false}}, 16, 0},
        {"the first ends its interaction", {{"xA", false}, {"xA", false}}, 16, 1},
        {"the first is of high priority", {{"xa", false}, {"xa", true}}, 16, 1},
        {"the first fills its room", {{"xa", false}, {"xA", false}}, 4, 1},
        {"the first is read in part", {{"xa", false}, {"xA", false}}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int stream = open_loop();
        for (const auto& [control, high] : c.puts) ASSERT_EQ(put(stream, control, "data", high ? RS_HIPRI : 0), 0);
        ReadWithNext read;
        ASSERT_GE(read.run(stream, c.data_room), 0) << strerror(errno);
        EXPECT_EQ(read.next.read, 0);
        EXPECT_EQ(read.next.control.len, -2) << "the next message's room was written";
        std::size_t left = head_size();
        EXPECT_EQ(left, c.left) << "a message besides the first was taken";
        str_close(stream);
    }

    // Both messages come back in one reply, whose limit the first's parts keep to together: a first message as
    // large as a put may be is read in part, and the rest with the next read.
    {
        int stream = open_loop();
        ASSERT_EQ(put(stream, "xa", std::string(STR_MAX_DATA, 'd')), 0);
        ReadWithNext read;
        ASSERT_EQ(read.run(stream, STR_MAX_DATA), MOREDATA);
        EXPECT_EQ(read.first_data.buffer.len, STR_MAX_DATA - 16);
        Room rest{64};
        int flags = 0;
        ASSERT_EQ(str_getmsg(stream, nullptr, &rest.buffer, &flags), 0);
        EXPECT_EQ(rest.buffer.len, 16);
        str_close(stream);
    }

    // A next message larger than its room stays at the head, whole.
    int stream = open_loop();
    ASSERT_EQ(put(stream, "xa", "one"), 0);
    ASSERT_EQ(put(stream, "xA", std::string(17, 'd')), 0);
    ReadWithNext read;
    ASSERT_EQ(read.run(stream, 64), 0);
    EXPECT_EQ(read.next.read, 0);
    EXPECT_TRUE(readable(stream));
    str_close(stream);
}

TEST(StreamsWithoutHost, OpenFailsAtOnce) {
    TemporaryRoot root;
    EXPECT_EQ(str_open("/dev/loop", O_RDWR), -1);
    EXPECT_EQ(errno, ENXIO);
}

/// A host that opens one stream and answers the first call on it with `answer`, a packet of its own making; then it
/// waits for the program to end the channel, or for `patience` to run out.
class HostWithOneAnswer {
public:
    explicit HostWithOneAnswer(Octets answer)
        : listening_(host_link::listen_for_streams(host_link::socket_directory())),
          thread_{[this, answer = std::move(answer)] { ended_by_program_ = serve(answer); }} {}
    HostWithOneAnswer(const HostWithOneAnswer&) = delete;
    HostWithOneAnswer& operator=(const HostWithOneAnswer&) = delete;
    ~HostWithOneAnswer() {
        if (thread_.joinable()) thread_.join();
    }

    /// Whether the program ended the channel before the host gave up on it; once the host has served.
    bool ended_by_program() {
        thread_.join();
        return ended_by_program_;
    }

    static constexpr int patience = 5000;

private:
    bool serve(const Octets& answer) {
        pollfd waiting{listening_.get(), POLLIN, 0};
        if (poll(&waiting, 1, patience) != 1) return false;
        FileDescriptor channel{accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC)};
        Octets room(host_link::max_frame);
        auto request = [&] {
            auto packet = host_link::receive_packet(channel.get(), room, true);
            return packet ? host_link::parse_frame(OctetSpan{room}.first(packet->size)) : std::nullopt;
        };
        auto open = request();
        if (!open) return false;
        // No credit: the program's puts wait for their answer.
        host_link::send_frame(channel.get(), {.kind = host_link::PacketKind::reply,
                                              .call = host_link::Call::open,
                                              .sequence = open->header.sequence,
                                              .first = 2});
        if (!request()) return false;
        send(channel.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
        pollfd channel_end{channel.get(), POLLIN, 0};
        if (poll(&channel_end, 1, patience) != 1) return false;
        return host_link::receive_packet(channel.get(), room, false).value_or(host_link::Packet{.size = 1}).size == 0;
    }

    FileDescriptor listening_;
    bool ended_by_program_ = false;
    std::thread thread_;
};

TEST(StreamsOnABrokenChannel, AnAnswerThatIsNoFrameEndsTheCallAndTheStreamAsAHostThatDies) {
    TemporaryRoot root;
    auto lying = host_link::encode_frame({.kind = host_link::PacketKind::reply, .call = host_link::Call::putmsg});
    lying[32] = 0x7F;  // a data length far beyond the packet
    const struct {
        const char* what;
        Octets answer;
    } answers[] = {
        {"shorter than a header", hex("02 03 00")},
        {"with lengths that do not add up", lying},
        {"longer than any frame", Octets(host_link::max_frame + 100, 0x02)},
        {"of a kind the host does not send",
         host_link::encode_frame({.kind = host_link::PacketKind::request, .call = host_link::Call::putmsg})},
    };
    for (const auto& [what, answer] : answers) {
        for (bool reading : {false, true}) {
            SCOPED_TRACE(std::string{"an answer "} + what + (reading ? " to a read" : " to a put"));
            HostWithOneAnswer host{answer};
            const int stream = str_open("/dev/loop", O_RDWR);
            ASSERT_GE(stream, 0) << strerror(errno);
            strbuf control = part("c");
            if (reading) {
                expect_hung_up(stream);
            } else {
                EXPECT_EQ(str_putmsg(stream, &control, nullptr, 0), -1);
                EXPECT_EQ(errno, ENXIO);
            }
            EXPECT_TRUE(host.ended_by_program()) << "the program waited on for an answer";
            // Every call after it finds the stream hung up.
            EXPECT_EQ(str_putmsg(stream, &control, nullptr, 0), -1);
            EXPECT_EQ(errno, ENXIO);
            expect_hung_up(stream);
            pollfd entry{stream, POLLIN, 0};
            EXPECT_EQ(str_poll(&entry, 1, 0), 1);
            EXPECT_TRUE(entry.revents & POLLHUP);
            str_close(stream);
        }
    }
}

TEST(StreamsInALongRoot, TheHostIsReachedAllTheSame) {
    TemporaryRoot outer;
    std::string deep = outer.path("/" + std::string(60, 'a') + "/" + std::string(60, 'b'));
    std::filesystem::create_directories(deep + "/var/run");
    setenv("KESTA_ROOT", deep.c_str(), 1);
    ASSERT_GT(host_link::socket_directory().size(), sizeof(sockaddr_un::sun_path));
    auto socket = host_link::listen_for_streams(host_link::socket_directory());
    ASSERT_TRUE(socket) << strerror(errno);
    FileDescriptor client = host_link::connect_to_host();
    EXPECT_TRUE(client) << strerror(errno);
    EXPECT_TRUE(host_link::is_stream(client.get()));
}

}  // namespace
}  // namespace kesta::test
