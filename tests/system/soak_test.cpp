// Mixed traffic on all three networks at once, for as long as $KESTA_SOAK_SECONDS says (20 seconds when it is not
// set; scripts/soak runs it for ten minutes): associations and TLI transfers over RFC 1006 on one node, over class 4
// and CLNP between two LAN nodes on a veth pair in a network of the test's own, and over class 4 and CLNP across
// X.25 circuits (XOT) between two more nodes, each round all at once. Every few seconds it samples
// each host's resident memory and its engine's pools and tables. It fails when a host's memory grows past a bound
// after the warm-up, when an engine stops or a host ends, when any transfer fails, or when a stack at rest at the
// end holds more than it did before the traffic (the X.25 circuits are waited for until they are cleared as idle).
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
/// How long a stack may take to be at rest after the traffic: an X.25 circuit is cleared once it has been idle
/// over a whole idle check, and the checks come every minute.
constexpr auto at_rest_patience = 150s;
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
    const StackNode* node = nullptr;
    std::string name;  ///< Of its output files in the node's root.

    /// What went wrong, with what the program said on its standard error.
    std::string failure(std::string_view how = "") const {
        const std::string said = node != nullptr ? node->host.root.read("/" + name + ".err").value_or("") : "";
        return what + std::string{how} + (said.empty() ? "" : ": " + said);
    }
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
        const std::string lan_alpha_address = "0x" + std::string{lan_alpha_nsap};
        const std::string lan_beta_address = "0x" + std::string{lan_beta_nsap};
        const std::string x25_alpha_address = "0x" + x25_shipped_own.nsap;
        const std::string x25_beta_address = "0x" + x25_shipped_peer.nsap;
        paths = {{"over RFC 1006", &rfc1006, &rfc1006, "rk6", "rk6", "127.0.0.1"},
                 {"over the LAN", &*lan_alpha, &*lan_beta, lan_alpha_address, lan_beta_address, lan_beta_address},
                 {"over X.25", &*x25_alpha, &*x25_beta, x25_alpha_address, x25_beta_address, x25_beta_address}};
        for (const Path& path : paths) {
            StackNode& called = *path.called;
            responders.push_back(start(called, "usr/bin/assoc_echo", {"s/s/s/" + path.bound}, "assoc_echo"));
            ASSERT_TRUE(file_shows(called.host.root, "/assoc_echo.out", {"waiting for associations"}))
                << called.host.root.read("/assoc_echo.err").value_or("");
        }
        for (SoakNode& each : nodes) {
            each.node->host.root.select();
            std::string why;
            each.at_start = take_census(&why);
            ASSERT_TRUE(each.at_start) << each.name << ": " << why;
        }
    }

    void TearDown() override {
        for (const Path& path : paths)
            if (path.sink > 0) responders.push_back(path.sink);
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

    /// One network of the soak: the node that calls and the node that answers, with their addresses.
    struct Path {
        std::string network;
        StackNode* calling;
        StackNode* called;
        std::string local;   ///< The network of the caller's address: "rk6" over RFC 1006, else "0x" and the NSAP.
        std::string bound;   ///< The network of the called node's address, as its programs bind it.
        std::string remote;  ///< The same, as the caller names it: the IPv4 address over RFC 1006.
        pid_t sink = 0;      ///< The TLI sink of the round, which takes one connection and ends with it.
    };

    /// Makes a TLI sink ready on each path, then starts an association and a TLI transfer on each at once.
    std::vector<Started> start_round() {
        std::vector<Started> round;
        for (Path& path : paths) {
            StackNode& called = *path.called;
            std::filesystem::remove(called.host.root.path("/tli_sink.out"));
            std::vector<std::string> sink{"sink", tli_tsel};
            if (path.bound != "rk6") sink.push_back(path.bound);
            path.sink = start(called, "bench/tli_bench", sink, "tli_sink");
            round.push_back({"the TLI sink " + path.network, path.sink, &called, "tli_sink"});
            if (!file_shows(called.host.root, "/tli_sink.out", {"serving"}))
                round.push_back({"no TLI sink " + path.network, 0});
        }
        for (Path& path : paths) {
            const std::string local = "c/c/c/" + path.local;
            const std::string remote = "s/s/s/" + path.remote;
            round.push_back(
                {"an association " + path.network,
                 start(*path.calling, "usr/bin/assoc_call", {"-c", "5", "-s", "1000", local, remote}, "assoc_call"),
                 path.calling, "assoc_call"});
            std::vector<std::string> send{"send", tli_tsel, path.remote, "4096", tli_total, "1"};
            if (path.local != "rk6") send.push_back(path.local);
            round.push_back({"a TLI transfer " + path.network,
                             start(*path.calling, "bench/tli_bench", send, "tli_send"), path.calling, "tli_send"});
        }
        return round;
    }

    /// Waits for every program of a round: what failed, if anything did.
    static std::vector<std::string> await_round(std::vector<Started> round) {
        std::vector<std::string> failures;
        for (auto until = Clock::now() + round_patience; !round.empty() && Clock::now() < until;) {
            std::erase_if(round, [&](const Started& started) {
                if (started.child <= 0) {
                    failures.push_back(started.what);
                    return true;
                }
                int status = 0;
                if (waitpid(started.child, &status, WNOHANG) != started.child) return false;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failures.push_back(started.failure());
                return true;
            });
            std::this_thread::sleep_for(20ms);
        }
        for (const Started& late : round) {
            failures.push_back(late.failure(" (did not end)"));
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
    /// Octets of each TLI transfer: class 4 across X.25 carries about 250 kB a second under the sanitizers.
    static constexpr const char* tli_total = "262144";
    ShippedNode rfc1006;
    std::optional<StackNode> lan_alpha;
    std::optional<StackNode> lan_beta;
    std::optional<StackNode> x25_alpha;
    std::optional<StackNode> x25_beta;
    std::vector<SoakNode> nodes;
    std::vector<Path> paths;
    std::vector<pid_t> responders;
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
        for (const std::string& failure : await_round(start_round()))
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
        // At rest, each stack holds no more than it did before the traffic, once the X.25 circuits that carried
        // CLNP are cleared as idle.
        each.node->host.root.select();
        std::optional<EngineCensus> census;
        for (auto until = Clock::now() + at_rest_patience; Clock::now() < until; std::this_thread::sleep_for(1s)) {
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
