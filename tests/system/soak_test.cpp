// Mixed traffic on all three networks at once, for as long as $KESTA_SOAK_SECONDS says (20 seconds when it is not
// set; scripts/soak runs it for ten minutes): associations and TLI transfers over RFC 1006 on one node,
// associations over class 4 and CLNP between two LAN nodes on a veth pair in a network of the test's own, and
// associations over class 4 and CLNP over X.25 circuits (XOT) between two more nodes. Every few seconds it samples
// each host's resident memory and its engine's pools and tables. It fails when a host's memory grows past a bound
// after the warm-up, when an engine stops or a host ends, when any transfer fails, or when a stack at rest at the
// end holds more than it did before the traffic.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/drivers/socket_fixture/network_namespace.h"
#include "shipped_nodes.h"
#include "stack_census.h"

namespace kesta::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto default_duration = 20s;
/// The part of the run in which pools and caches fill; memory is judged against its end.
constexpr auto longest_warm_up = 60s;
constexpr auto sample_interval = 5s;
/// How far a host's resident memory may grow after the warm-up, in kilobytes.
constexpr long growth_bound_kb = 16 << 10;
/// How long one round of transfers may take.
constexpr auto round_patience = 120s;

std::chrono::seconds soak_duration() {
    const char* asked = std::getenv("KESTA_SOAK_SECONDS");
    return asked != nullptr ? std::chrono::seconds{std::atol(asked)} : default_duration;
}

/// A program started in a node's root, to be awaited with the others of its round.
struct Started {
    std::string what;
    pid_t child = 0;
};

/// One node of the soak and what was seen of it.
struct SoakNode {
    std::string name;
    StackNode* node = nullptr;
    std::optional<EngineCensus> at_start;
    long warm_kb = -1;  ///< Resident memory at the end of the warm-up.
    long last_kb = -1;
    long largest_after_warm_up_kb = -1;
};

class Soak : public testing::Test {
protected:
    void SetUp() override {
        KESTA_NEED_NETWORK_NAMESPACE();
        auto why_not = make_veth_pair("eth0", "peer0");
        ASSERT_FALSE(why_not) << *why_not;
        lan_alpha.emplace(loopback_tcp_settings(), lan_node("eth", 0, lan_alpha_nsap));
        lan_beta.emplace(loopback_tcp_settings(), lan_node("peer", 0, lan_beta_nsap));
        const std::uint16_t alpha_port = free_port();
        const std::uint16_t beta_port = free_port();
        x25_alpha.emplace(x25_settings(x25_shipped_peer, alpha_port, beta_port),
                          x25_clnp_node(x25_shipped_own, x25_shipped_peer));
        x25_beta.emplace(x25_settings(x25_shipped_own, beta_port, alpha_port),
                         x25_clnp_node(x25_shipped_peer, x25_shipped_own));
        nodes = {{"rfc1006", &rfc1006},
                 {"lan-alpha", &*lan_alpha},
                 {"lan-beta", &*lan_beta},
                 {"x25-alpha", &*x25_alpha},
                 {"x25-beta", &*x25_beta}};
        for (SoakNode& each : nodes) {
            auto failed = each.node->start();
            ASSERT_FALSE(failed) << each.name << ": " << *failed;
        }
        for (auto [node, address] :
             {std::pair<StackNode*, std::string>{&rfc1006, "s/s/s/rk6"},
              std::pair<StackNode*, std::string>{&*lan_beta, "s/s/s/0x" + std::string{lan_beta_nsap}},
              std::pair<StackNode*, std::string>{&*x25_beta, "s/s/s/0x" + x25_shipped_peer.nsap}}) {
            responders.push_back(start(*node, "usr/bin/assoc_echo", {address}, "assoc_echo"));
            ASSERT_TRUE(file_shows(node->host.root, "/assoc_echo.out", {"waiting for associations"}))
                << node->host.root.read("/assoc_echo.err").value_or("");
        }
        // The first round opens what stays open while traffic goes on, such as the X.25 circuits that carry
        // CLNP; the census at rest counts from there.
        const auto failures = run_round();
        ASSERT_TRUE(failures.empty()) << testing::PrintToString(failures);
        for (SoakNode& each : nodes) {
            each.node->host.root.select();
            std::string why;
            each.at_start = take_census(&why);
            ASSERT_TRUE(each.at_start) << each.name << ": " << why;
        }
    }

    void TearDown() override {
        if (tli_sink > 0) responders.push_back(tli_sink);
        for (pid_t responder : responders) {
            kill(responder, SIGTERM);
            waitpid(responder, nullptr, 0);
        }
        x25_alpha.reset();
        x25_beta.reset();
        lan_alpha.reset();
        lan_beta.reset();
        run_ip("link del eth0");
    }

    static pid_t start(StackNode& node, const std::string& program, std::vector<std::string> arguments,
                       const std::string& name) {
        node.host.root.select();
        return spawn_program(node.host.root, build_path(program), std::move(arguments), name);
    }

    /// Starts the transfers of one round on every network at once.
    std::vector<Started> start_round() {
        const std::vector<std::string> values{"-c", "5", "-s", "1000"};
        const auto call = [&](StackNode& node, const std::string& local, const std::string& remote) {
            std::vector<std::string> arguments = values;
            arguments.insert(arguments.end(), {local, remote});
            return start(node, "usr/bin/assoc_call", arguments, "assoc_call");
        };
        std::vector<Started> round;
        round.push_back({"an association over RFC 1006", call(rfc1006, "c/c/c/rk6", "s/s/s/127.0.0.1")});
        round.push_back(
            {"a TLI transfer over RFC 1006",
             start(rfc1006, "bench/tli_bench", {"send", tli_tsel, "127.0.0.1", "4096", "1048576", "1"}, "tli_send")});
        round.push_back({"an association over the LAN", call(*lan_alpha, "c/c/c/0x" + std::string{lan_alpha_nsap},
                                                             "s/s/s/0x" + std::string{lan_beta_nsap})});
        round.push_back({"an association over X.25",
                         call(*x25_alpha, "c/c/c/0x" + x25_shipped_own.nsap, "s/s/s/0x" + x25_shipped_peer.nsap)});
        return round;
    }

    /// The TLI sink takes one connection and ends with it: one is made ready for each round.
    bool ready_tli_sink() {
        std::filesystem::remove(rfc1006.host.root.path("/tli_sink.out"));
        tli_sink = start(rfc1006, "bench/tli_bench", {"sink", tli_tsel}, "tli_sink");
        return file_shows(rfc1006.host.root, "/tli_sink.out", {"serving"});
    }

    /// One round of transfers on every network at once, the TLI sink made ready first: what failed.
    std::vector<std::string> run_round() {
        std::vector<std::string> failures;
        if (!ready_tli_sink()) failures.push_back("no TLI sink");
        std::vector<Started> round = start_round();
        round.push_back({"the TLI sink", std::exchange(tli_sink, 0)});
        for (std::string& failure : await_round(std::move(round))) failures.push_back(std::move(failure));
        return failures;
    }

    /// Waits for every program of a round: what failed, if anything did.
    static std::vector<std::string> await_round(std::vector<Started> round) {
        std::vector<std::string> failures;
        for (auto until = Clock::now() + round_patience; !round.empty() && Clock::now() < until;) {
            std::erase_if(round, [&](const Started& started) {
                int status = 0;
                if (waitpid(started.child, &status, WNOHANG) != started.child) return false;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures.push_back(started.what);
                return true;
            });
            std::this_thread::sleep_for(20ms);
        }
        for (const Started& late : round) {
            failures.push_back(late.what + " (did not end)");
            kill(late.child, SIGKILL);
            waitpid(late.child, nullptr, 0);
        }
        return failures;
    }

    /// Samples every node; prints one line for all; false when a host has ended or an engine does not answer.
    bool sample(std::chrono::seconds at, bool warm_up_over) {
        std::string line = "t=" + std::to_string(at.count()) + "s";
        bool alive = true;
        for (SoakNode& each : nodes) {
            const pid_t host = each.node->host.pid();
            each.last_kb = status_kilobytes(host, "VmRSS");
            if (warm_up_over) {
                if (each.warm_kb < 0) each.warm_kb = each.last_kb;
                each.largest_after_warm_up_kb = std::max(each.largest_after_warm_up_kb, each.last_kb);
            }
            each.node->host.root.select();
            const auto census = take_census();
            alive = alive && each.last_kb > 0 && census;
            line += "  " + each.name + " rss=" + std::to_string(each.last_kb) +
                    "kB hwm=" + std::to_string(status_kilobytes(host, "VmHWM")) + "kB";
            if (census)
                line += " held=" + std::to_string(census->buffers_held) +
                        " spare=" + std::to_string(census->spare_frames) + "/" +
                        std::to_string(census->spare_buffer_blocks);
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        return alive;
    }

    static constexpr const char* lan_alpha_nsap = "49000102000000000101";
    static constexpr const char* lan_beta_nsap = "49000102000000000201";
    static constexpr const char* tli_tsel = "soak";
    ShippedNode rfc1006;
    std::optional<StackNode> lan_alpha;
    std::optional<StackNode> lan_beta;
    std::optional<StackNode> x25_alpha;
    std::optional<StackNode> x25_beta;
    std::vector<SoakNode> nodes;
    std::vector<pid_t> responders;
    pid_t tli_sink = 0;
};

TEST_F(Soak, MixedTrafficOnAllThreeNetworksKeepsMemoryFlatAndEveryEngineRunning) {
    const auto duration = soak_duration();
    const auto warm_up = std::min<Clock::duration>(longest_warm_up, duration / 3);
    const auto begun = Clock::now();
    auto next_sample = begun;
    int rounds = 0;
    std::vector<std::string> failures;
    bool alive = true;
    while (alive && Clock::now() - begun < duration) {
        const auto at = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun);
        if (Clock::now() >= next_sample) {
            alive = sample(at, Clock::now() - begun >= warm_up);
            next_sample += sample_interval;
        }
        for (const std::string& failure : run_round())
            failures.push_back("round " + std::to_string(rounds) + ": " + failure);
        if (failures.size() > 10) break;
        ++rounds;
    }
    alive = alive && sample(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun), true);
    std::printf("%d rounds in %lld s\n", rounds,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun).count()));

    EXPECT_TRUE(alive) << "a host ended or an engine stopped answering";
    EXPECT_TRUE(failures.empty()) << testing::PrintToString(failures);
    for (SoakNode& each : nodes) {
        EXPECT_EQ(each.node->host.root.read("/var/log/stackhost.log").value_or("").find("KESTA CRASH"),
                  std::string::npos)
            << each.name;
        EXPECT_LT(each.largest_after_warm_up_kb - each.warm_kb, growth_bound_kb)
            << each.name << " grew from " << each.warm_kb << " kB after the warm-up";
        std::printf("%s: %ld kB after the warm-up, at most %ld kB after it, %ld kB at the end\n", each.name.c_str(),
                    each.warm_kb, each.largest_after_warm_up_kb, each.last_kb);
        // At rest, each stack holds no more than it did before the traffic.
        each.node->host.root.select();
        std::optional<EngineCensus> census;
        for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
            census = take_census();
            if (census && census->holds_what(*each.at_start)) break;
        }
        ASSERT_TRUE(census) << each.name;
        EXPECT_TRUE(census->holds_what(*each.at_start)) << each.name << " before:\n"
                                                        << each.at_start->shown() << "after:\n"
                                                        << census->shown();
    }
}

}  // namespace
}  // namespace kesta::test
