// Two nodes on loopback that speak ISO transport over TCP (RFC 1006), alpha at 127.0.0.1 and beta at 127.0.0.2 on
// one port, built from the shipped configuration. Their associations carry values many times longer than one
// primitive of the programming interface counts, and than the session queues in TSDUs: each arrives whole, and no
// side aborts. A value without end, towards a responder that has stopped reading, holds its caller back while the
// hosts' memory stays under a fixed bound.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/files.h"
#include "host_process.h"
#include "stack_census.h"

namespace kesta::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
    for (const char* size : {"262144", "4194304", "67108864"}) {
        const int status = alpha->run("bench/assoc_bench",
                                      {"bulk", "c/c/c/rk6", "s/s/s/127.0.0.2", size, "16777216", "1"}, "assoc_bench");
        EXPECT_EQ(status, 0) << size << ": " << said("assoc_bench");
        EXPECT_NE(alpha->output("assoc_bench").find("bulk_mbps"), std::string::npos) << alpha->output("assoc_bench");
    }
    end(sink);
}

TEST_F(LargeValues, AValueWithoutEndTowardsAResponderThatStopsReadingHoldsItsCallerBack) {
    const pid_t sink = responder("bench/assoc_bench", {"serve", "s/s/s/rk6", "1"}, "serving");
    alpha->host.root.select();
    const std::string progress = alpha->host.root.path("/endless.given");
    const pid_t caller = spawn_program(alpha->host.root, build_path("tests/endless_value"),
                                       {"c/c/c/rk6", "s/s/s/127.0.0.2", progress}, "endless");
    const bool associated = file_shows(alpha->host.root, "/endless.out", {"associated"});
    ASSERT_EQ(kill(sink, SIGSTOP), 0);
    auto given = [&] { return std::stoull("0" + contents(progress)); };
    auto sending = [&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(caller), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    const pid_t hosts[] = {alpha->host.pid(), beta->host.pid()};
    long start[2], peak[2];
    for (int i = 0; i < 2; ++i) start[i] = peak[i] = status_kilobytes(hosts[i], "VmRSS");
    auto sample = [&] {
        for (int i = 0; i < 2; ++i) peak[i] = std::max(peak[i], status_kilobytes(hosts[i], "VmRSS"));
    };

    // Held back: what the caller has given stands still for two seconds while its put is under way, within a
    // minute in which an unchecked sender gives gigabytes.
    bool held = false;
    for (auto until = Clock::now() + 60s; associated && !held && sending() && Clock::now() < until;) {
        const auto before = given();
        for (auto still = Clock::now() + 2s; given() == before && Clock::now() < still;) {
            std::this_thread::sleep_for(100ms);
            sample();
        }
        held = given() == before && sending();
    }
    const auto given_when_held = given();
    for (auto until = Clock::now() + 5s; Clock::now() < until; std::this_thread::sleep_for(100ms)) sample();
    const bool still_sending = sending();
    const auto given_at_end = given();
    kill(caller, SIGKILL);
    waitpid(caller, nullptr, 0);
    kill(sink, SIGCONT);
    end(sink);

    EXPECT_TRUE(associated) << said("endless");
    EXPECT_TRUE(held) << "nothing held the caller back: it gave " << given_when_held << " octets"
                      << (still_sending ? "" : ", and it ended: ") << said("endless");
    EXPECT_TRUE(still_sending) << "the caller's put failed: " << said("endless");
    EXPECT_LT(given_at_end - given_when_held, 1ull << 20) << "the caller went on once held back";
    for (int i = 0; i < 2; ++i)
        EXPECT_LT(peak[i] - start[i], 48 << 10) << (i == 0 ? "alpha" : "beta") << " grew from " << start[i] << " kB";
    std::printf("the caller gave %llu octets of its value before it was held back; the hosts grew by %ld and %ld kB\n",
                given_when_held, peak[0] - start[0], peak[1] - start[1]);
    std::fflush(stdout);
}

}  // namespace
}  // namespace kesta::test
