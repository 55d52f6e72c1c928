// The host's loop: the order of its events' handlers, the STREAMS layer's deferred work and the work that waits for
// it; and the TCP driver's watches of its sockets.
#include "platform/host/host_loop.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/post.hpp>
#include <string>
#include <vector>

#include "base/files.h"
#include "platform/host/asio_reactor.h"

namespace kesta::test {
namespace {

TEST(HostLoop, WorkAfterTheDeferredWorkFollowsItAndWhatItAsksForWaitsForTheEvents) {
    streams::Scheduler scheduler;
    host::HostLoop loop{scheduler};
    std::vector<std::string> order;
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, ends), 0);
    FileDescriptor near{ends[0]}, far{ends[1]};
    host::AsioReactor reactor{loop.io()};

    asio::post(loop.io(), [&] {
        order.emplace_back("event");
        scheduler.defer([&] { order.emplace_back("deferred"); });
        loop.after_deferred_work([&] {
            order.emplace_back("after");
            // Input that has come meanwhile is served before the work that this work asks for: a program that
            // always has its next request there keeps no other waiting.
            ASSERT_EQ(write(far.get(), "x", 1), 1);
            reactor.when_readable(near.get(), [&] { order.emplace_back("input"); });
            scheduler.defer([&] { order.emplace_back("its deferred"); });
            loop.after_deferred_work([&] {
                order.emplace_back("asked for");
                loop.stop();
            });
        });
    });
    loop.run();
    reactor.forget(near.get());
    EXPECT_EQ(order, (std::vector<std::string>{"event", "deferred", "after", "its deferred", "input", "asked for"}));
}

TEST(AsioReactor, AfterAWatchForWritingAWatchForReadingIsToldOfInputThatCameBeforeIt) {
    asio::io_context io;
    host::AsioReactor reactor{io};
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    FileDescriptor near{ends[0]}, far{ends[1]};
    int writable = 0, readable = 0;
    auto run = [&] {
        io.restart();
        io.poll();
    };

    reactor.when_writable(near.get(), [&] { ++writable; });
    run();
    EXPECT_EQ(writable, 1);
    // Input that came before the watch for reading is told, and the socket's room to write is not.
    ASSERT_EQ(write(far.get(), "x", 1), 1);
    reactor.when_readable(near.get(), [&] { ++readable; });
    run();
    EXPECT_EQ(readable, 1);
    char octet;
    ASSERT_EQ(read(near.get(), &octet, 1), 1);
    reactor.when_readable(near.get(), [&] { ++readable; });
    run();
    EXPECT_EQ(readable, 1) << "told of input that had been read";
    ASSERT_EQ(write(far.get(), "y", 1), 1);
    run();
    EXPECT_EQ(readable, 2);
    // Both watches at once, and writing watched again.
    reactor.when_readable(near.get(), [&] { ++readable; });
    reactor.when_writable(near.get(), [&] { ++writable; });
    run();
    EXPECT_EQ(writable, 2);
    EXPECT_EQ(readable, 3) << "the second input, still unread";
    reactor.forget(near.get());
}

TEST(AsioReactor, ASocketsFirstWatchForReadingIsToldAfterTheDeferredWorkWithoutAWaitAndTheNextWatchWaits) {
    streams::Scheduler scheduler;
    host::HostLoop loop{scheduler};
    host::AsioReactor reactor{loop.io(),
                              [&](std::function<void()> work) { loop.after_deferred_work(std::move(work)); }};
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    FileDescriptor near{ends[0]}, far{ends[1]};
    std::vector<std::string> order;
    // What each telling finds on the socket.
    auto look = [&](const std::string& watch) {
        char octet;
        order.push_back(watch + (read(near.get(), &octet, 1) == 1 ? ": input" : ": nothing"));
    };

    asio::post(loop.io(), [&] {
        reactor.when_readable(near.get(), [&] {
            look("first");
            if (order.back() != "first: nothing") return loop.stop();
            reactor.when_readable(near.get(), [&] {
                look("second");
                loop.stop();
            });
        });
        loop.after_deferred_work([&] {
            order.emplace_back("after the deferred work");
            // Input comes a turn later: a watch that waits is told of it.
            loop.after_deferred_work([&] {
                order.emplace_back("input sent");
                ASSERT_EQ(write(far.get(), "x", 1), 1);
            });
        });
    });
    loop.run();
    reactor.forget(near.get());
    EXPECT_EQ(order,
              (std::vector<std::string>{"first: nothing", "after the deferred work", "input sent", "second: input"}));
}

}  // namespace
}  // namespace kesta::test
