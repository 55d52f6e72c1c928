/*
 * Keeps a table from descriptor numbers to user streams of the harness and answers each call by
 * looking up its descriptor there, with EBADF or POLLNVAL when it is missing. A blocking call is a
 * loop: try the stream, and on EAGAIN hand drive_until a condition on the stream's poll bits, then
 * try again. drive_until alternates the work that is ready now with jumps of the clock to the next
 * timeout. When it gives up, the blocked call fails and adds to waits_without_end.
 */
#include "harnessed_library.h"

#include <algorithm>
#include <cerrno>
#include <map>

#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

constexpr std::string_view device_prefix = "/dev/";
// Ties the tick rate written out in the header to the layer's own hz, so that 10 * 60 * 100 =
// 60000 ticks stays ten minutes or the build stops.
static_assert(HarnessedLibrary::patience_ticks == 10 * 60 * streams::hz);

}  // namespace

struct HarnessedLibrary::Streams {
    struct Open {
        UserStream stream;
        bool non_blocking = false;
    };
    std::map<int, Open> by_fd;
    // Numbers start past the three standard descriptors and are not reused after a close, so a
    // stale one gets EBADF and not another stream.
    int next_fd = 3;

    // The pointer stays good while other descriptors come and go, since map entries do not move;
    // only erasing this entry ends it.
    Open* find(int fd) {
        auto found = by_fd.find(fd);
        return found == by_fd.end() ? nullptr : &found->second;
    }
};

HarnessedLibrary::HarnessedLibrary(StreamsHarness& harness, std::function<bool()> pump)
    : harness_(harness), pump_(std::move(pump)), streams_(std::make_unique<Streams>()) {}

HarnessedLibrary::~HarnessedLibrary() {
    for (auto& [fd, open] : streams_->by_fd) open.stream.close(true);
}

bool HarnessedLibrary::run_ready() {
    bool any = false;
    for (;;) {
        // Asked before run(), which may use up the work. The loop ends only on a pass where both
        // sides had nothing, because what one does may give the other work.
        const bool harness_had = !harness_.scheduler.idle();
        harness_.run();
        const bool pump_had = pump_ && pump_();
        if (!harness_had && !pump_had) return any;
        any = true;
    }
}

void HarnessedLibrary::step() {
    if (!run_ready()) harness_.advance(1);
}

bool HarnessedLibrary::drive_until(const std::function<bool()>& done) {
    long quiet = 0;
    while (!done()) {
        if (run_ready()) {
            quiet = 0;
            continue;
        }
        // Nothing is ready, and nothing outside the harness can become so before its next timeout: the clock
        // moves straight to it. What the timeout does is news only when it reaches a socket or a user.
        const auto next = harness_.scheduler.next_timeout();
        if (!next) return false;
        // A timeout already due would give a wait of zero or less; at least one tick keeps the
        // loop moving.
        const streams::Ticks wait = std::max<streams::Ticks>(1, *next - harness_.scheduler.now());
        // Tested before the clock moves: with quiet at 59000, a wait of 2000 would make 61000,
        // over 60000, so the drive ends here.
        if (quiet + wait > patience_ticks) return false;
        harness_.scheduler.advance_clock(wait);
        // Run here and not left to run_ready, so that a timer's own work does not reset quiet.
        // Otherwise a timer that keeps rearming itself would hold the drive open for ever.
        harness_.run();
        quiet += wait;
    }
    return true;
}

void HarnessedLibrary::settle() {
    drive_until([] { return false; });
}

bool HarnessedLibrary::has_news(int fd) {
    return ready_events({fd, POLLIN | POLLPRI, 0}) != 0;
}

int HarnessedLibrary::open(std::string_view path, bool non_blocking, int& fd) {
    if (!path.starts_with(device_prefix)) return ENOENT;
    path.remove_prefix(device_prefix.size());
    const streams::Opened opened = harness_.registry.open(path, streams::FREAD | streams::FWRITE, StreamsHarness::user);
    harness_.run();
    if (opened.stream == nullptr) return opened.error;
    fd = streams_->next_fd++;
    streams_->by_fd.emplace(fd, Streams::Open{UserStream{harness_, opened.stream, StreamsHarness::user}, non_blocking});
    return 0;
}

int HarnessedLibrary::close(int fd) {
    Streams::Open* open = streams_->find(fd);
    if (open == nullptr) return EBADF;
    open->stream.close(open->non_blocking);
    streams_->by_fd.erase(fd);
    return 0;
}

int HarnessedLibrary::push(int fd, std::string_view module) {
    Streams::Open* open = streams_->find(fd);
    return open == nullptr ? EBADF : open->stream.push(module);
}

int HarnessedLibrary::flush(int fd, int which) {
    Streams::Open* open = streams_->find(fd);
    if (open == nullptr) return EBADF;
    const int error = open->stream.stream().flush(which);
    harness_.run();
    return error;
}

int HarnessedLibrary::putmsg(int fd, std::optional<Octets> control, std::optional<Octets> data, bool high_priority) {
    Streams::Open* open = streams_->find(fd);
    if (open == nullptr) return EBADF;
    for (;;) {
        // The parts are passed without being moved from, since a later round may have to put them
        // again.
        const int error = open->stream.put(control, data, high_priority);
        // A blocking put waits out flow control, as the host's would.
        if (error != EAGAIN || open->non_blocking) return error;
        if (!drive_until([&] { return (open->stream.poll() & POLLOUT) != 0; })) {
            ++waits_without_end;
            return EAGAIN;
        }
    }
}

HarnessedLibrary::Taken HarnessedLibrary::getmsg(int fd, std::optional<std::size_t> control_room,
                                                 std::optional<std::size_t> data_room, bool high_priority_only) {
    Streams::Open* open = streams_->find(fd);
    if (open == nullptr) return {.error = EBADF};
    for (;;) {
        streams::ReceivedMessage received = open->stream.get(control_room, data_room, high_priority_only);
        if (received.error == 0)
            return {received.more, 0, std::move(received.control), std::move(received.data), received.high_priority};
        if (received.error != EAGAIN || open->non_blocking) return {.error = received.error};
        // A hangup or an error ends the wait too, so that the next get can report it.
        if (!drive_until([&] { return (open->stream.poll() & (POLLIN | POLLPRI | POLLHUP | POLLERR)) != 0; })) {
            ++waits_without_end;
            return {.error = EAGAIN};
        }
    }
}

short HarnessedLibrary::ready_events(const pollfd& entry) {
    Streams::Open* open = streams_->find(entry.fd);
    if (open == nullptr) return POLLNVAL;
    // POLLHUP and POLLERR are reported whether or not the entry asked for them, as poll(2) does.
    return static_cast<short>(open->stream.poll() & (entry.events | POLLHUP | POLLERR));
}

int HarnessedLibrary::poll(pollfd* fds, nfds_t count, int timeout, int& error) {
    const auto ready = [&] {
        int ready_count = 0;
        for (nfds_t k = 0; k < count; ++k) {
            fds[k].revents = ready_events(fds[k]);
            if (fds[k].revents != 0) ++ready_count;
        }
        return ready_count;
    };
    run_ready();
    if (int ready_count = ready(); ready_count > 0 || timeout == 0) return ready_count;
    if (timeout > 0) {
        // Milliseconds become ticks, rounded down but at least one: at 100 ticks a second, 250 ms
        // is 25 ticks and 5 ms is 1.
        const streams::Ticks ticks = std::max<streams::Ticks>(1, timeout * streams::hz / 1000);
        for (streams::Ticks tick = 0; tick < ticks; ++tick) {
            step();
            if (int ready_count = ready(); ready_count > 0) return ready_count;
        }
        return 0;
    }
    // A wait without end that nothing will ever end: the library sees a failed poll rather than hang the test.
    if (!drive_until([&] { return ready() > 0; })) {
        ++waits_without_end;
        error = ETIME;
        return -1;
    }
    return ready();
}

}  // namespace kesta::test
