#include "platform/host/host_log.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <csignal>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/host/host_loop.h"
#include "platform/streams/kernel_log.h"
#include "support/paths.h"

namespace kesta::host {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream{text};
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Every text is one line of the file, in the order logged, stamped with the local time; a trace names its module.
// Each is in the file as soon as it is logged.
TEST(HostLog, EachTextIsAStampedLineInTheFileAtOnce) {
    test::TemporaryRoot root;
    log_to(open_host_log());
    ASSERT_EQ(ask_for_traces("5010", {5010}), std::nullopt);
    const std::string long_text(3000, 'x');
    streams::cmn_err(streams::CE_NOTE, "first, with its ends of line dropped\n\n");
    EXPECT_EQ(root.read("/var/log/stackhost.log").value_or("").size(),
              std::string{"YYYY-MM-DD HH:MM:SS stackhost: first, with its ends of line dropped\n"}.size());
    streams::strlog(5010, 0, 1, streams::SL_TRACE, "a trace of %s", "tcp");
    streams::strlog(5011, 0, 1, streams::SL_TRACE, "a trace nobody asked for");
    streams::cmn_err(streams::CE_WARN, "%s", long_text);
    streams::cmn_err(streams::CE_CONT, "short after long");
    log_to({});
    streams::clear_trace_filter();

    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d stackhost: )";
    const std::vector<std::string> expected{stamp + "first, with its ends of line dropped",
                                            stamp + R"(\[5010\] a trace of tcp)", stamp + long_text,
                                            stamp + "short after long"};
    auto lines = lines_of(root.read("/var/log/stackhost.log").value_or(""));
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex{expected[i]})) << lines[i];
}

// `--trace` asks for every module, or for one that the host knows by its log id, up to a level of 0 to 9; any other
// word is refused with a line that says what is wrong, and keeps nothing.
TEST(HostLog, ATraceRequestMustNameAKnownModuleAndALevel) {
    const std::set<std::uint16_t> known{1, 7};
    for (std::string_view good : {"all", "1", "7", "1:0", "1:9"}) {
        EXPECT_EQ(ask_for_traces(good, known), std::nullopt) << good;
        streams::clear_trace_filter();
    }
    struct Case {
        std::string_view request;
        std::string_view refusal;
    } cases[] = {
        {"999", "--trace 999: no module traces under the id 999"},
        {"2:5", "--trace 2:5: no module traces under the id 2"},
        {"1:10", "--trace 1:10: the levels are 0 to 9"},
        {"1:", "--trace 1:: the levels are 0 to 9"},
        {"1:x", "--trace 1:x: the levels are 0 to 9"},
        {"multiplexer", "--trace multiplexer: give all, or a module's log id with a level after a colon"},
        {"", "--trace : give all, or a module's log id with a level after a colon"},
        {"-1", "--trace -1: give all, or a module's log id with a level after a colon"},
        {"70000", "--trace 70000: give all, or a module's log id with a level after a colon"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask_for_traces(c.request, known).value_or("accepted"), c.refusal);
        EXPECT_FALSE(streams::trace_filter_set) << c.request;
    }
}

std::vector<std::string> texts_of(const std::optional<std::string>& file) {
    std::vector<std::string> texts;
    for (const auto& line : lines_of(file.value_or(""))) {
        auto prefix = line.find(" stackhost: ");
        texts.push_back(prefix == std::string::npos ? line : line.substr(prefix + 12));
    }
    return texts;
}

using Texts = std::vector<std::string>;

// The lines of a turn go to the file together: before the host answers a program, when the turn ends, however it
// ends, and before a reopening moves the log to a new file; the new file begins with the reopening's own line.
TEST(HostLog, LinesHeldByATurnReachTheFileBeforeTheHostAnswersOrGoesOn) {
    test::TemporaryRoot root;
    log_to(open_host_log());
    auto logged = [&] { return texts_of(root.read("/var/log/stackhost.log")); };
    {
        HeldLogLines held;
        streams::cmn_err(streams::CE_NOTE, "first");
        streams::cmn_err(streams::CE_WARN, "second");
        EXPECT_EQ(logged(), Texts{});
        streams::flush_log();  // as the host does before it answers a program
        EXPECT_EQ(logged(), (Texts{"first", "second"}));
        streams::cmn_err(streams::CE_NOTE, "third");
        EXPECT_EQ(logged(), (Texts{"first", "second"}));
    }
    EXPECT_EQ(logged(), (Texts{"first", "second", "third"}));
    streams::cmn_err(streams::CE_NOTE, "fourth, at once");
    EXPECT_EQ(logged().size(), 4u);

    try {
        HeldLogLines held;
        streams::cmn_err(streams::CE_NOTE, "before a throw");
        throw std::runtime_error{"the turn ends early"};
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(logged().back(), "before a throw");

    {
        // A turn that logs much does not hold it all: the lines go out whole once they pass the size held.
        HeldLogLines held;
        const std::string long_text(40 * 1024, 'x');
        streams::cmn_err(streams::CE_NOTE, "%s", long_text);
        EXPECT_EQ(logged().size(), 5u);
        streams::cmn_err(streams::CE_NOTE, "%s", long_text);
        EXPECT_EQ(logged().size(), 7u);
        EXPECT_EQ(logged().back(), long_text);
    }

    {
        HeldLogLines held;
        streams::cmn_err(streams::CE_NOTE, "before the move");
        ASSERT_EQ(
            std::rename(root.path("/var/log/stackhost.log").c_str(), root.path("/var/log/stackhost.log.1").c_str()), 0);
        reopen_host_log();
        streams::cmn_err(streams::CE_NOTE, "after the move");
    }
    log_to({});
    EXPECT_EQ(texts_of(root.read("/var/log/stackhost.log.1")).back(), "before the move");
    EXPECT_EQ(logged(), (Texts{"opened var/log/stackhost.log again on SIGHUP", "after the move"}));
}

// Whatever ends the host, what its turn held is in the file first: a panic (with its own line), an abort, a bad
// access. A fault then ends the host as it would have.
TEST(HostLogDeathTest, WhatEndsTheHostWritesTheHeldLinesFirst) {
    const auto panic = [] { streams::cmn_err(streams::CE_PANIC, "a fault no input can cause"); };
    struct Case {
        const char* what;
        std::function<void()> end;
        Texts logged;
    };
    const Case cases[] = {
        {"a panic", panic, {"held", "a fault no input can cause"}},
        {"an abort", [] { raise(SIGABRT); }, {"held"}},
        {"a bad access", [] { raise(SIGSEGV); }, {"held"}},
        {"a bus error", [] { raise(SIGBUS); }, {"held"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TemporaryRoot root;
        EXPECT_DEATH(
            {
                log_to(open_host_log());
                HeldLogLines held;
                streams::cmn_err(streams::CE_NOTE, "held");
                c.end();
            },
            "");
        EXPECT_EQ(texts_of(root.read("/var/log/stackhost.log")), c.logged);
    }
}

// The loop's turn holds its lines and writes them before it waits for the next event.
TEST(HostLog, TheLoopWritesATurnsLinesBeforeItWaits) {
    test::TemporaryRoot root;
    log_to(open_host_log());
    streams::Scheduler scheduler;
    HostLoop loop{scheduler};
    Texts during, next_turn;
    asio::post(loop.io(), [&] {
        streams::cmn_err(streams::CE_NOTE, "in a handler");
        scheduler.defer([&] { streams::cmn_err(streams::CE_NOTE, "in its deferred work"); });
        asio::post(loop.io(), [&] {
            next_turn = texts_of(root.read("/var/log/stackhost.log"));
            loop.stop();
        });
        during = texts_of(root.read("/var/log/stackhost.log"));
    });
    loop.run();
    log_to({});
    EXPECT_EQ(during, Texts{});
    EXPECT_EQ(next_turn, (Texts{"in a handler", "in its deferred work"}));
}

}  // namespace
}  // namespace kesta::host
