// The command line of the built framewatch, where it ends before any trace source is read.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/paths.h"
#include "support/text.h"

namespace kesta::test {
namespace {

struct Run {
    int status = -1;
    std::string out;
    std::string error;
};

// Runs the built program through the shell, so the shell splits the arguments into words and sends
// the two output streams to separate files. The files lie in a root made for this one call and
// must be read before it returns.
Run framewatch(const std::string& arguments) {
    TemporaryRoot root;
    std::string command = build_path("usr/bin/framewatch") + " " + arguments + " >" + root.path("/out") + " 2>" +
                          root.path("/error") + " </dev/null";
    int status = std::system(command.c_str());
    // std::system gives back a wait status, not an exit code. A child that did not exit normally
    // becomes -1, which no test here expects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, root.read("/out").value_or(""),
            root.read("/error").value_or("")};
}

TEST(FramewatchCommandLine, RefusalsEndWithStatusOne) {
    auto none = framewatch("");
    EXPECT_EQ(none.status, 1);
    // The complaint goes to standard output, while the usage text goes to standard error.
    EXPECT_EQ(none.out, "No filter expression\n");
    EXPECT_TRUE(holds_in_order(none.error, {"Usage: framewatch [-a] [-t] [-u] [-v] [-x] [-T]\n",
                                            "       multicast less greater provider pdu{,_in,_out}\n"}));

    // Five fields where an ethernet address has six. The whole of standard error is compared, so a
    // usage text after the refusal would fail the test.
    auto mac = framewatch("srcmac 1:2:3:4:5");
    EXPECT_EQ(mac.status, 1);
    EXPECT_EQ(mac.error, "framewatch: 1:2:3:4:5 is not a legal ethernet address\n");

    std::string many;
    for (int i = 0; i < 101; ++i) many += " esis";
    auto long_expression = framewatch(many);
    EXPECT_EQ(long_expression.status, 1);
    EXPECT_EQ(long_expression.error, "framewatch: parsing error\n");

    auto missing_count = framewatch("-c");
    EXPECT_EQ(missing_count.status, 1);
    EXPECT_TRUE(holds_in_order(missing_count.error, {"Usage: framewatch"}));

    // A count or a length that is not a number is refused, not read as 0.
    for (const auto& [mistyped, refusal] : {std::pair{"-c abc clnp", "framewatch: -c takes a number, not \"abc\"\n"},
                                            {"-c -3 clnp", "framewatch: -c takes a number, not \"-3\"\n"},
                                            {"-x -l 64k clnp", "framewatch: -l takes a number, not \"64k\"\n"}}) {
        auto run = framewatch(mistyped);
        EXPECT_EQ(run.status, 1) << mistyped;
        // Nothing on standard output means that the run ended before the "Parsed: " line.
        EXPECT_EQ(run.out, "") << mistyped;
        EXPECT_TRUE(holds_in_order(run.error, {refusal, "Usage: framewatch"})) << run.error;
    }

    // Three parts where a dotted IP address has four.
    auto bad_address = framewatch("-f 10.1.2 tcp");
    EXPECT_EQ(bad_address.status, 1);
    EXPECT_EQ(bad_address.error, "framewatch: 10.1.2 is not a legal IP address\n");
}

TEST(FramewatchCommandLine, ADeviceThatCannotBeOpenedEndsTheRun) {
    auto run = framewatch("-i /nonexistent clnp or esis and tp");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(holds_in_order(
        run.out, {"Parsed: ( clnp or ( esis and tp ) )\n", "Could not open requested device /nonexistent: errno "}));
    // The tree is printed before the device is opened, the interface line only after a successful
    // open.
    EXPECT_EQ(run.out.find("Using interface"), std::string::npos);
    EXPECT_TRUE(holds_in_order(run.error, {"framewatch: ", "framewatch: could not open trace device.\n"}));

    // Words side by side are joined by "and", grouped from the right. Here the interface line does
    // appear, although the run still ends with status 1.
    auto tap = framewatch("-i /dev/rfcsn tcp tp ses");
    EXPECT_EQ(tap.status, 1);
    EXPECT_TRUE(holds_in_order(tap.out, {"Parsed: ( tcp and ( tp and ses ) )\n", "Using interface /dev/rfcsn\n"}));
}

}  // namespace
}  // namespace kesta::test
