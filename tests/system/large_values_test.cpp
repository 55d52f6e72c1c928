// Two nodes on loopback that speak ISO transport over TCP (RFC 1006), alpha at 127.0.0.1 and beta at 127.0.0.2 on
// one port, built from the shipped configuration. Their associations carry values many times longer than one
// primitive of the programming interface counts, and than the session queues in TSDUs: each arrives whole, and no
// side aborts.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <optional>
#include <string>

#include "base/files.h"
#include "host_process.h"

namespace kesta::test {
namespace {

std::string shipped_configuration() {
    return read_file(source_path("etc/DARIvave/stackplumb/stackplumbd.conf")).value_or("");
}

std::string tcp_settings(const std::string& address, std::uint16_t port) {
    return "[tcp]\naddress = \"" + address + "\"\nport = " + std::to_string(port) + "\n";
}

class LargeValues : public ::testing::Test {
protected:
    void SetUp() override {
        const std::uint16_t port = free_port();
        alpha.emplace(tcp_settings("127.0.0.1", port), shipped_configuration());
        beta.emplace(tcp_settings("127.0.0.2", port), shipped_configuration());
        for (StackNode* node : {&*alpha, &*beta}) {
            const auto failure = node->start();
            ASSERT_FALSE(failure) << *failure;
        }
    }

    /// Starts a responder on beta that says `serving` once it is bound; its process id.
    pid_t responder(const std::string& program, std::vector<std::string> arguments, const std::string& serving) {
        beta->host.root.select();
        const pid_t started = spawn_program(beta->host.root, build_path(program), std::move(arguments), "responder");
        EXPECT_TRUE(file_shows(beta->host.root, "/responder.out", {serving}))
            << beta->host.root.read("/responder.err").value_or("");
        return started;
    }

    void end(pid_t responder) {
        kill(responder, SIGTERM);
        waitpid(responder, nullptr, 0);
    }

    std::string said(const std::string& name) const {
        return alpha->host.root.read("/" + name + ".err").value_or("") +
               beta->host.root.read("/responder.err").value_or("");
    }

    std::optional<StackNode> alpha;
    std::optional<StackNode> beta;
};

TEST_F(LargeValues, ValuesOfAMegabyteGoThereAndBackWhole) {
    const pid_t echo = responder("usr/bin/assoc_echo", {"s/s/s/rk6"}, "waiting for associations");
    const int status =
        alpha->run("usr/bin/assoc_call", {"-c", "4", "-s", "1048576", "c/c/c/rk6", "s/s/s/127.0.0.2"}, "assoc_call");
    end(echo);
    EXPECT_EQ(status, 0) << said("assoc_call");
    EXPECT_NE(alpha->output("assoc_call").find("value 4 of 1048576 octets came back intact"), std::string::npos)
        << alpha->output("assoc_call");
}

TEST_F(LargeValues, AStreamOfLargeValuesReachesTheResponderIntact) {
    const pid_t sink = responder("bench/assoc_bench", {"serve", "s/s/s/rk6", "1"}, "serving");
    for (const char* size : {"262144", "4194304"}) {
        const int status = alpha->run("bench/assoc_bench",
                                      {"bulk", "c/c/c/rk6", "s/s/s/127.0.0.2", size, "16777216", "1"}, "assoc_bench");
        EXPECT_EQ(status, 0) << size << ": " << said("assoc_bench");
        EXPECT_NE(alpha->output("assoc_bench").find("bulk_mbps"), std::string::npos) << alpha->output("assoc_bench");
    }
    end(sink);
}

}  // namespace
}  // namespace kesta::test
