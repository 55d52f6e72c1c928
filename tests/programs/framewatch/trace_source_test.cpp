// framewatch on a trace source of a running host.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "../../system/host_process.h"
#include "support/text.h"

namespace kesta::test {
namespace {

// Two nodes share the driver tracesrc, which sends LAN or RFC 1006 records according to the ioctl
// command it receives. testmux is there as a node that refuses to trace.
constexpr const char* settings = "[nodes.tracesrc]\ndriver = \"tracesrc\"\nprivileged = false\n"
                                 "[nodes.rfcsn]\ndriver = \"tracesrc\"\nprivileged = false\n"
                                 "[nodes.testmux]\ndriver = \"testmux\"\nprivileged = false\n";

struct Run {
    int status = -1;
    std::string out;
    std::string error;
};

// Each run truncates the same two files in the host's root, so runs must follow one another, and
// each result is read before the next begins.
Run framewatch(const HostProcess& host, const std::string& arguments) {
    std::string command = build_path("usr/bin/framewatch") + " " + arguments + " >" + host.root.path("/out") + " 2>" +
                          host.root.path("/error") + " </dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, host.root.read("/out").value_or(""),
            host.root.read("/error").value_or("")};
}

TEST(TraceSource, FramesArePrintedUntilTheCountOrTheHangUp) {
    HostProcess host{settings};
    ASSERT_EQ(host.start().status, 0);

    auto one = framewatch(host, "-t -c 1 -i /dev/tracesrc esis");
    // Htime 30 comes from the octets 0x00 0x1E of the source's hello, and the NSAP from its last
    // three.
    EXPECT_EQ(one.status, 0) << one.error;
    EXPECT_TRUE(
        holds_in_order(one.out, {"Parsed: esis\n", "Protocol  \n", "ESH Version 01, Htime 30", "NSAP[0] 490001"}))
        << one.out;
    // The source sends two hellos, so a second "ESH" would mean that -c 1 did not stop the run.
    EXPECT_EQ(one.out.find("ESH", one.out.find("ESH") + 1), std::string::npos) << one.out;

    // Without a count the hang-up ends the run, still with status 0. Both hellos are printed, so
    // the record of an unknown type between them does not end the trace.
    auto all = framewatch(host, "-t -i /dev/tracesrc esis");
    EXPECT_EQ(all.status, 0) << all.error;
    EXPECT_TRUE(holds_in_order(all.out, {"ESH Version 01", "ESH Version 01", "Error from Trace stream\n"})) << all.out;

    // -T shows microseconds between frames, and CLNP PDUs that are whole go straight to the compact transport line.
    auto fast = framewatch(host, "-T -i /dev/tracesrc clnp");
    EXPECT_EQ(fast.status, 0) << fast.error;
    // The record has 33 octets. Without the 3 of LLC, 30 are left for CLNP, and its header of
    // 0x17, or 23, leaves 7 for the disconnect request.
    EXPECT_TRUE(holds_in_order(
        fast.out, {"D-Time   Protocol  \n", "        0 CLNP  Rcvd 30 bytes, \n", "Rcvd 7 bytes, DR, 1 => 2, "}))
        << fast.out;
    EXPECT_EQ(fast.out.find("Tflag failed"), std::string::npos) << fast.out;

    auto tap = framewatch(host, "-t -i /dev/rfcsn tcp tp ses");
    EXPECT_EQ(tap.status, 0) << tap.error;
    // The data TPKT is 12 octets long and its first record brings 4, hence the 8 still needed.
    EXPECT_TRUE(holds_in_order(
        tap.out, {"Using interface /dev/rfcsn\n", "version 3, ", "Connect Request, 1 => 0", "need 8 more bytes",
                  "Data, TPDU-NR 0, EOT: yes", "Give token, ", "Error from Trace stream\n"}))
        << tap.out;

    // A node that is no trace source refuses the start of tracing; a node that is not there cannot be opened.
    auto other = framewatch(host, "-i /dev/testmux esis");
    EXPECT_EQ(other.status, 1);
    // On Linux, 22 is EINVAL.
    EXPECT_TRUE(holds_in_order(other.out, {"Problem with setting up trace stream: errno 22\n"}));
    EXPECT_TRUE(holds_in_order(other.error, {"framewatch: could not open trace device.\n"}));
    auto missing = framewatch(host, "-i /dev/tracesrc_none esis");
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(holds_in_order(missing.out, {"Could not open requested device /dev/tracesrc_none: errno "}));
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace kesta::test
