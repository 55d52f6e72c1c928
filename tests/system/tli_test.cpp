// The transport layer interface as a program outside the project meets it: the library and its headers installed in
// a root, a C99 program built against them with the flags of pkg-config kesta-tli, run against the shipped node
// (RFC 1006 on loopback, and the connectionless provider at the node's NSAP).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_process.h"
#include "shipped_nodes.h"
#include "support/paths.h"

namespace kesta::test {
namespace {

/// The NSAP that the shipped configuration gives the node.
constexpr const char* shipped_nsap = "49000102000000000101";

class InstalledTli : public testing::Test {
protected:
    /// Installs the build into a root of the suite's own and builds the program there; what failed, if anything.
    static void SetUpTestSuite() {
        const std::string build = build_path("");
        const std::string script =
            "set -e; DESTDIR='" + installed.path("") + "' cmake --install '" + build +
            "' >/dev/null; export PKG_CONFIG_PATH='" + installed.path("/usr/lib/pkgconfig") +
            "'; cc -std=c99 -pedantic -Wall -Werror " KESTA_TEST_C_FLAGS " $(pkg-config --cflags kesta-tli) -o '" +
            program() + "' '" + source_path("tests/system/tli_program.c") + "' $(pkg-config --libs kesta-tli)";
        built = std::system(script.c_str()) == 0;
    }

    void SetUp() override {
        ASSERT_TRUE(built) << "the program does not build against the installed library";
        auto failed = node.start();
        ASSERT_FALSE(failed) << *failed;
    }

    static std::string program() { return installed.path("/tli_program"); }

    /// Runs the program against the node: its exit status; what it said goes into the failure.
    int run(std::vector<std::string> arguments, const std::string& name) {
        node.host.root.select();
        int status = 0;
        waitpid(spawn_program(node.host.root, program(), std::move(arguments), name), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    /// Runs the program's `mode` against the node, which must pass; what it said is shown.
    void expect_passes(const std::string& mode, const std::string& argument) {
        EXPECT_EQ(run({mode, argument}, mode), 0) << said(mode);
        std::printf("%s", said(mode).c_str());
    }

    std::string said(const std::string& name) const {
        return node.host.root.read("/" + name + ".out").value_or("") +
               node.host.root.read("/" + name + ".err").value_or("");
    }

    static inline TemporaryRoot installed;
    static inline bool built = false;
    ShippedNode node;
};

TEST_F(InstalledTli, ACallerAndAListenerConnectExchangeTsdusAndDisconnectOverRfc1006) {
    expect_passes("cots", "127.0.0.1");
}

TEST_F(InstalledTli, UnitDataGoesBetweenTwoEndpointsAtTheNodesNsapAndAnUndeliverableUnitComesBack) {
    expect_passes("clts", shipped_nsap);
}

TEST_F(InstalledTli, EndpointsFollowTheDescriptorsModeAndANonBlockingSenderMeetsFlowControl) {
    expect_passes("modes", "127.0.0.1");
}

TEST_F(InstalledTli, ExpeditedDataGoesBothWaysOverClass4AtTheNodesNsap) {
    expect_passes("class4", shipped_nsap);
}

TEST_F(InstalledTli, ADisconnectionBehindUnreadDataStopsSendsAndReceivesAsTLookTellsIt) {
    expect_passes("ends", "127.0.0.1");
}

TEST_F(InstalledTli, CallsOnAConnectionCallOrIndicationThatThePeerHasEndedFailWithTLookUntilTRcvdis) {
    expect_passes("ended", "127.0.0.1");
}

TEST_F(InstalledTli, ACaughtSignalEndsABlockingListenConnectReceiveOrSendWithEintrAndTakesNothing) {
    expect_passes("signals", "127.0.0.1");
}

}  // namespace
}  // namespace kesta::test
