// The association library's system calls served by a STREAMS layer inside the test: the library's descriptors are
// streams of the harness, and every wait it makes drives the harness (and whatever the test pumps beside it) on the
// hand-driven clock until the stream has news, or until nothing has happened for a long while.
//
// This header names neither the library's view of streams nor the STREAMS layer's own, whose names clash.
#pragma once

#include <poll.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/octets.h"

namespace kesta::test {

class StreamsHarness;

class HarnessedLibrary {
public:
    /// `pump` runs what is ready outside the harness (sockets, say) and answers whether anything was.
    HarnessedLibrary(StreamsHarness& harness, std::function<bool()> pump);
    ~HarnessedLibrary();
    HarnessedLibrary(const HarnessedLibrary&) = delete;
    HarnessedLibrary& operator=(const HarnessedLibrary&) = delete;

    /// How long a wait goes on with nothing happening before it ends with no news: ten minutes of the clock, longer
    /// than any timer of the stack that ends a connection or gives back what it held.
    static constexpr long patience_ticks = 10 * 60 * 100;

    /// Runs the harness and the pump until neither has anything left to do now; whether either had.
    bool run_ready();
    /// Runs what is ready, then moves the clock on a tick when nothing was.
    void step();
    /// Steps until `done` holds or nothing has happened for the patience; whether it holds.
    bool drive_until(const std::function<bool()>& done);
    /// Steps until nothing has happened for the patience.
    void settle();
    /// Whether a descriptor of the library has a message waiting, or has been hung up.
    bool has_news(int fd);

    /// Waits of the library that ended for want of news: each stands for a user left hanging.
    int waits_without_end = 0;

    /// What a getmsg took: its result (the more bits, or -1 with the error), and the parts, absent when missing.
    struct Taken {
        int result = -1;
        int error = 0;
        std::optional<Octets> control;
        std::optional<Octets> data;
        bool high_priority = false;
    };

    /// The calls the library makes; each answers 0 or the error number, unless it says otherwise.
    int open(std::string_view path, bool non_blocking, int& fd);
    int close(int fd);
    int push(int fd, std::string_view module);
    int flush(int fd, int which);
    int putmsg(int fd, std::optional<Octets> control, std::optional<Octets> data, bool high_priority);
    Taken getmsg(int fd, std::optional<std::size_t> control_room, std::optional<std::size_t> data_room,
                 bool high_priority_only);
    /// poll(2): the count of ready entries, or -1 with the error in `error`.
    int poll(pollfd* fds, nfds_t count, int timeout, int& error);

private:
    struct Streams;
    short ready_events(const pollfd& entry);

    StreamsHarness& harness_;
    std::function<bool()> pump_;
    std::unique_ptr<Streams> streams_;
};

/// Puts the library's calls on `library`, until the returned guard goes.
std::shared_ptr<void> serve_library_calls(HarnessedLibrary& library);

}  // namespace kesta::test
