// The installed echoprobe against a real stack host whose engine an operator has started with a network
// address: a probe of that address is answered by the engine's own Ping, and the host's name is kept for the
// next probe; an NSAP that no route reaches is said to have none, also on a node whose ES-IS tables route only its
// own NSAP.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "../../lib/cmd/started_engine.h"
#include "../../system/host_process.h"
#include "lib/cmd/device_mailbox.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"

namespace kesta::echoprobe {
namespace {

constexpr const char* own_nsap = "49000102000000000101";
constexpr std::uint8_t esis_answer = 13;

class ProbedHost : public testing::Test {
protected:
    void SetUp() override {
        auto started = host.start();
        ASSERT_EQ(started.status, 0) << started.errors;
        operator_minor = cmd::start_engine({std::string{"def suf 130 H"} + own_nsap});
        ASSERT_GE(operator_minor, 0);
        // Each of them reaches ES-IS, which answers with a record of the CLNP entity.
        for (const auto& text : routing) {
            auto answer = cmd::operator_text(operator_minor, text);
            ASSERT_TRUE(answer && answer->size() > 6) << text;
            EXPECT_EQ((*answer)[4], 41) << text;
            EXPECT_EQ((*answer)[6], esis_answer) << text;
        }
    }
    void TearDown() override {
        if (operator_minor >= 0) cmd::oxmbcl("", operator_minor);
    }

    /// Runs the installed program: its exit status, with its standard output.
    int probe(std::vector<std::string> arguments) {
        int status = 0;
        waitpid(
            test::spawn_program(host.root, test::build_path("usr/bin/echoprobe"), std::move(arguments), "echoprobe"),
            &status, 0);
        output = host.root.read("/echoprobe.out").value_or("");
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::HostProcess host{"[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(test::free_port()) + "\n"};
    /// Operator commands sent once the engine runs.
    std::vector<std::string> routing;
    int operator_minor = -1;
    std::string output;
};

/// A node whose ES-IS tables hold one rule, which delivers its own NSAP to network SAP 130, as the shipped
/// nodes' files configure it; nothing else is routed.
class RoutedHost : public ProbedHost {
protected:
    RoutedHost() {
        routing = {"e2i set 41 100 0 1 2048 30 30 30 0002", "e2i laup 41 100 0",
                   std::string{"e2i add xgr 41 100 0 H# H"} + own_nsap + " 4 0 1 0 130 5 4 H# H#"};
    }
};

TEST_F(ProbedHost, TheNodesOwnAddressIsAliveByNumberAndThenByName) {
    EXPECT_EQ(probe({"-n", own_nsap, "alpha"}), 0);
    EXPECT_EQ(output, "alpha is alive\n");
    EXPECT_EQ(probe({"alpha"}), 0);
    EXPECT_EQ(output, "alpha is alive\n");
    EXPECT_EQ(probe({"-d", "64", "-n", own_nsap}), 0);
    EXPECT_EQ(output, std::string{own_nsap} + " is alive\n");
}

TEST_F(ProbedHost, AnNsapThatNoRouteReachesIsSaidToHaveNone) {
    // ES-IS routes the node's LAN, on which nothing is configured: no rule reaches the NSAP.
    EXPECT_EQ(probe({"-n", "4900AB"}), 2);
    EXPECT_EQ(output, "no route to 4900AB\n");
}

TEST_F(RoutedHost, OnlyTheNodesOwnNsapIsReachedAndAnotherHasNoRoute) {
    EXPECT_EQ(probe({"-n", own_nsap, "alpha"}), 0);
    EXPECT_EQ(output, "alpha is alive\n");
    EXPECT_EQ(probe({"-n", "4900AB"}), 2);
    EXPECT_EQ(output, "no route to 4900AB\n");
    EXPECT_EQ(probe({"-n", "49000102000000000201"}), 2);
    EXPECT_EQ(output, "no route to 49000102000000000201\n");
}

}  // namespace
}  // namespace kesta::echoprobe
