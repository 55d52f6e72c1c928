#include "platform/host/host_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace kesta::host
