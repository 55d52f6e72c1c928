// The STREAMS layer inside a test: modules built into the test program, a clock moved by hand, allocations that
// fail on demand, and streams used as a user's descriptor would use them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/streams/allocation_faults.h"
#include "platform/streams/registry.h"
#include "platform/streams/scheduler.h"
#include "platform/streams/stream.h"
#include "support/streams/scripted_driver.h"

namespace kesta::test {

/// Modules whose linkage the test program holds, loaded by name and counted.
class BuiltInModules : public streams::ModuleSource {
public:
    void add(const streams::ModuleLinkage& linkage) { linkages_[linkage.name] = &linkage; }
    const streams::ModuleLinkage* load(std::string_view name) override;
    void unload(std::string_view name) override;
    bool has(std::string_view name) const override { return linkages_.contains(std::string{name}); }

    /// How often a module was loaded, and whether it is now.
    int loads(std::string_view name) const;
    bool loaded(std::string_view name) const;

private:
    std::map<std::string, const streams::ModuleLinkage*, std::less<>> linkages_;
    std::map<std::string, int, std::less<>> loads_;
    std::map<std::string, bool, std::less<>> loaded_;
};

class StreamsHarness;

/// Whether a message taken from a stream head is the end of a stream that has been hung up: it reads as a message
/// whose two parts are empty, again and again, so a loop that takes every message waiting must stop at it.
inline bool ends_stream(const streams::ReceivedMessage& message) {
    return message.error == 0 && message.control && message.control->empty() && message.data && message.data->empty();
}

/// One open stream, as a user's descriptor sees it. The loop runs after each call, as the host runs it after each
/// request of a client.
class UserStream {
public:
    UserStream(StreamsHarness& harness, streams::Stream* stream, streams::Credentials credentials)
        : harness_(&harness), stream_(stream), credentials_(credentials) {}

    streams::Stream& stream() const { return *stream_; }
    bool open() const { return stream_ != nullptr; }

    int put(std::optional<Octets> control, std::optional<Octets> data, bool high_priority = false);
    streams::ReceivedMessage get(std::optional<std::size_t> control_room = 256,
                                 std::optional<std::size_t> data_room = 4096, bool high_priority_only = false);
    /// An I_STR, waiting for its answer while the clock moves on tick by tick, up to a minute.
    streams::IoctlResult ioctl(std::uint32_t command, Octets data = {}, int timeout_seconds = 0);
    /// An I_STR whose answer is not awaited: the result is filled in once it comes.
    std::shared_ptr<std::optional<streams::IoctlResult>> start_ioctl(std::uint32_t command, Octets data = {},
                                                                     int timeout_seconds = 0);
    streams::IoctlResult link(UserStream& lower);
    streams::IoctlResult unlink(int mux_id);
    int push(std::string_view name);
    int pop();
    short poll();
    /// Closes, waiting as a blocking close waits (up to its limit) unless `no_delay`.
    void close(bool no_delay = false);

private:
    streams::IoctlResult await(std::shared_ptr<std::optional<streams::IoctlResult>> result);

    StreamsHarness* harness_;
    streams::Stream* stream_;
    streams::Credentials credentials_;
};

/// A STREAMS layer with its own registry and scheduler, for one test.
class StreamsHarness {
public:
    static constexpr streams::Credentials user{1000, 1000, 4242, false};
    static constexpr streams::Credentials privileged{0, 0, 4343, true};

    StreamsHarness();
    ~StreamsHarness();

    BuiltInModules modules;
    streams::Scheduler scheduler;
    streams::Registry registry{modules};

    /// Makes a built-in module or driver known; for a driver, also a node for each given name and minor.
    void add(const streams::ModuleLinkage& linkage);
    /// Makes a scripted driver known, with its clone node.
    void add(const ScriptedDriver& driver, streams::NodeAccess access = streams::NodeAccess::anyone);
    void add_node(std::string name, std::string driver, std::uint32_t minor, bool clone = false,
                  streams::NodeAccess access = streams::NodeAccess::anyone);

    /// Opens a node: a stream, or the error number.
    UserStream open(std::string_view node, streams::Credentials credentials = user, int flag = 0);
    int open_error(std::string_view node, streams::Credentials credentials = user);

    void run() { scheduler.run(); }
    /// Moves the clock on by `ticks`, one at a time, running what falls due.
    void advance(streams::Ticks ticks);

    /// Makes `allocb` (or `kmem_alloc`) fail `failures` times after `successes` more successes.
    void fail_allocb(std::size_t failures = streams::without_end, std::size_t successes = 0);
    void fail_kmem_alloc(std::size_t failures = streams::without_end, std::size_t successes = 0);
    void stop_failing();

    /// The blocks in existence when the harness was made, to compare at the end.
    streams::BlockCensus blocks_at_start() const { return census_; }

private:
    streams::BlockCensus census_;
};

}  // namespace kesta::test
