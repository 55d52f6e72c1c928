#include "platform/host/host_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/streams/kernel_log.h"
#include "platform/streams/scheduler.h"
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
    ASSERT_TRUE(ask_for_traces("5010"));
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

// What modules log in a turn waits for the turn's end and is written then, in one piece; a line of the host's own
// comes after what waits, and a panic is written at once.
TEST(HostLog, TheLinesOfModulesWaitForTheEndOfTheTurnAndKeepTheirOrder) {
    test::TemporaryRoot root;
    streams::Scheduler scheduler;
    log_to(open_host_log());
    auto logged = [&] { return lines_of(root.read("/var/log/stackhost.log").value_or("")); };
    int module = 0;  // the scheduler only keeps which module runs; no module of the layer is needed for it
    auto* before = scheduler.enter_module(reinterpret_cast<streams::ModuleRecord*>(&module));
    streams::cmn_err(streams::CE_NOTE, "one");
    streams::strlog(1, 0, 0, streams::SL_ERROR, "two");
    EXPECT_TRUE(logged().empty());
    scheduler.run();
    EXPECT_EQ(logged().size(), 2u);
    streams::cmn_err(streams::CE_NOTE, "three");
    scheduler.enter_module(before);
    streams::cmn_err(streams::CE_NOTE, "four, the host's own");
    scheduler.run();
    log_to({});

    auto lines = logged();
    ASSERT_EQ(lines.size(), 4u);
    const char* texts[] = {"one", "[1] two", "three", "four, the host's own"};
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].ends_with(std::string{" stackhost: "} + texts[i])) << lines[i];
}

// A host that ends on a fault has written out the lines that waited for the end of the turn.
TEST(HostLogDeathTest, AFaultWritesOutTheLinesThatWait) {
    test::TemporaryRoot root;
    EXPECT_DEATH(
        {
            streams::Scheduler scheduler;
            log_to(open_host_log());
            int module = 0;
            scheduler.enter_module(reinterpret_cast<streams::ModuleRecord*>(&module));
            streams::cmn_err(streams::CE_NOTE, "the last line before the fault");
            std::abort();
        },
        "");
    auto lines = lines_of(root.read("/var/log/stackhost.log").value_or(""));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("the last line before the fault")) << lines[0];
}

}  // namespace
}  // namespace kesta::host
