// Two LAN nodes whose frames pass a relay that loses, repeats and reorders them, on links that may go down and come
// back: an association over class 4 carries two megabytes there and back with every octet once and in order, within
// a bounded time. A link that stays down past the transport's limits ends the association on both nodes with an
// abort, not a hang, and the nodes serve a new one once it is back.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "frame_relay.h"
#include "host_process.h"
#include "platform/drivers/socket_fixture/network_namespace.h"
#include "shipped_nodes.h"
#include "support/text.h"

namespace kesta::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr const char* alpha_nsap = "49000102000000000101";
constexpr const char* beta_nsap = "49000102000000000201";

/// Class 4 for a LAN: TPDUs of 1024 octets and a credit quantum as large, so that the credit reaches 15; a first
/// retransmission after two seconds, before any round trip has been measured (a time-out of one tick may run out at
/// the very next tick); and a window timer of two seconds, which repeats in time an AK that reopened a closed window
/// and was lost (by default the sender would wait 50 seconds for it).
const std::vector<std::string> lan_transport{"vary ent 41 parm 2 3", "vary ent 41 parm 1 15", "vary ent 41 parm 5 3",
                                             "vary ent 41 parm 3 2", "vary ent 41 parm 9 2"};

/// A transfer through the relay: its faults, whether alpha's link goes down on the way and for how long, and
/// whether the nodes are the shipped tuned LAN node (TPDUs of 8192 octets, each in six CLNP segments, AKs delayed to
/// every eighth DT, no congestion window) in place of the LAN node with `lan_transport`.
struct Transfer {
    const char* name;
    FaultMix mix;
    seconds down{0};
    bool tuned = false;
};

/// The values assoc_call sends, each echoed back: two megabytes each way.
constexpr int value_count = 32;
constexpr int value_size = 65536;
/// When alpha's link goes down: once this many DTs have passed the relay, about a quarter of the transfer.
constexpr std::uint64_t dts_before_the_fall = 1000;

class LossyBridge : public testing::TestWithParam<Transfer> {
protected:
    /// Alpha on eth0, beta on peer0, and the relay between relay0 and relay1, the other ends of their veths.
    void start(FaultMix mix, const std::vector<std::string>& settings, const std::string& file = "lan-node.conf") {
        KESTA_NEED_NETWORK_NAMESPACE();
        for (const auto& [end, other] : {std::pair{"eth0", "relay0"}, std::pair{"peer0", "relay1"}}) {
            auto why_not = make_veth_pair(end, other);
            ASSERT_FALSE(why_not) << *why_not;
        }
        auto why_not = relay.start("relay0", "relay1", mix);
        ASSERT_FALSE(why_not) << *why_not;
        alpha.emplace(node_settings(), lan_node("eth", 0, alpha_nsap, settings, file));
        beta.emplace(node_settings(), lan_node("peer", 0, beta_nsap, settings, file));
        for (StackNode* node : {&*alpha, &*beta}) {
            auto failed = node->start();
            ASSERT_FALSE(failed) << *failed;
        }
        beta->host.root.select();
        echo = spawn_program(beta->host.root, build_path("usr/bin/assoc_echo"), {std::string{"s/s/s/0x"} + beta_nsap},
                             "assoc_echo");
        ASSERT_TRUE(file_shows(beta->host.root, "/assoc_echo.out", {"waiting for associations"}));
    }

    void TearDown() override {
        if (echo > 0) {
            kill(echo, SIGTERM);
            waitpid(echo, nullptr, 0);
        }
        alpha.reset();
        beta.reset();
        run_ip("link del eth0");
        run_ip("link del peer0");
    }

    static std::string node_settings() {
        return "[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(free_port()) + "\n";
    }

    /// Starts assoc_call on alpha for `count` values of `size` octets.
    pid_t call(int count, int size) {
        alpha->host.root.select();
        return spawn_program(alpha->host.root, build_path("usr/bin/assoc_call"),
                             {"-c", std::to_string(count), "-s", std::to_string(size),
                              std::string{"c/c/c/0x"} + alpha_nsap, std::string{"s/s/s/0x"} + beta_nsap},
                             "assoc_call");
    }

    /// The caller's exit status once it has ended, or -1 when it is still running at `deadline` (it is then
    /// killed). `on_the_way` is asked every tenth of a second while it runs.
    template <typename Check>
    int await(pid_t caller, Clock::time_point deadline, Check on_the_way) {
        for (;;) {
            int status = 0;
            if (waitpid(caller, &status, WNOHANG) == caller) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (Clock::now() > deadline) {
                kill(caller, SIGKILL);
                waitpid(caller, nullptr, 0);
                return -1;
            }
            on_the_way();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string caller_output() const { return alpha->output("assoc_call"); }
    std::string errors() const {
        return alpha->host.root.read("/assoc_call.err").value_or("") +
               beta->host.root.read("/assoc_echo.err").value_or("") +
               alpha->host.root.read("/var/log/stackhost.log").value_or("") +
               beta->host.root.read("/assoc_echo.out").value_or("") +
               beta->host.root.read("/var/log/stackhost.log").value_or("");
    }

    /// What the relay did and saw, for the test's record.
    void record(const std::string& name, Clock::duration took) {
        const RelayCounts seen = relay.counts();
        const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
        std::printf("%s: %lld ms; %llu frames, %llu lost, %llu repeated, %llu held back; %llu DTs, %llu of them "
                    "retransmitted\n",
                    name.c_str(), static_cast<long long>(milliseconds), static_cast<unsigned long long>(seen.frames),
                    static_cast<unsigned long long>(seen.lost), static_cast<unsigned long long>(seen.repeated),
                    static_cast<unsigned long long>(seen.held_back), static_cast<unsigned long long>(seen.dts),
                    static_cast<unsigned long long>(seen.dts_again));
        std::fflush(stdout);
        RecordProperty("milliseconds", static_cast<int>(milliseconds));
        RecordProperty("retransmitted", static_cast<int>(seen.dts_again));
    }

    FrameRelay relay;
    std::optional<StackNode> alpha;
    std::optional<StackNode> beta;
    pid_t echo = 0;
};

TEST_P(LossyBridge, EveryOctetArrivesOnceAndInOrder) {
    const Transfer& transfer = GetParam();
    if (transfer.tuned)
        start(transfer.mix, {}, "lan-node-tuned.conf");
    else
        start(transfer.mix, lan_transport);
    if (HasFatalFailure() || IsSkipped()) return;

    const auto begun = Clock::now();
    const pid_t caller = call(value_count, value_size);
    std::optional<Clock::time_point> fell;
    bool back = false;
    const int status = await(caller, begun + seconds(240), [&] {
        if (transfer.down.count() == 0 || back) return;
        if (!fell && relay.dts() >= dts_before_the_fall) {
            ASSERT_TRUE(run_ip("link set eth0 down"));
            fell = Clock::now();
        } else if (fell && Clock::now() - *fell >= transfer.down) {
            ASSERT_TRUE(run_ip("link set eth0 up"));
            back = true;
        }
    });
    record(transfer.name, Clock::now() - begun);
    EXPECT_EQ(status, 0) << errors();
    if (transfer.down.count() != 0) {
        EXPECT_TRUE(back) << "the transfer ended before the link came back";
    }
    // assoc_call compares each value that comes back with the one it sent, octet for octet.
    EXPECT_TRUE(holds_in_order(caller_output(), {"associated\n", "value 1 of 65536 octets came back intact\n",
                                                 "value 32 of 65536 octets came back intact\n", "released\n"}))
        << caller_output();
}

const Transfer transfers[]{
    {"clean", {}},
    {"lossy", {.lost = 20, .seed = 7}},
    {"repeating", {.repeated = 30, .seed = 11}},
    {"reordering", {.held_back = 50, .seed = 13}},
    {"all_three", {.lost = 10, .repeated = 10, .held_back = 20, .seed = 17}},
    {"link_down_and_up", {}, seconds(5)},
    {"link_down_and_up_while_lossy", {.lost = 10, .repeated = 10, .held_back = 20, .seed = 19}, seconds(8)},
    {"tuned_clean", {}, seconds(0), true},
    {"tuned_all_three", {.lost = 10, .repeated = 10, .held_back = 20, .seed = 23}, seconds(0), true},
};

INSTANTIATE_TEST_SUITE_P(Faults, LossyBridge, testing::ValuesIn(transfers),
                         [](const testing::TestParamInfo<Transfer>& info) { return std::string{info.param.name}; });

/// With a retransmission bound of 3, a connection whose every retransmission is lost ends some 15 seconds after its
/// first one, and a silent one after 12 window periods of 2 seconds.
class LinkThatStaysDown : public LossyBridge {};

TEST_F(LinkThatStaysDown, EndsTheAssociationOnBothNodesAndTheyServeAgainOnceItIsBack) {
    std::vector<std::string> settings = lan_transport;
    settings.push_back("vary ent 41 parm 0 3");
    start({}, settings);
    if (HasFatalFailure() || IsSkipped()) return;

    const pid_t caller = call(value_count, value_size);
    std::optional<Clock::time_point> fell;
    const int status = await(caller, Clock::now() + seconds(120), [&] {
        if (!fell && relay.dts() >= dts_before_the_fall) {
            ASSERT_TRUE(run_ip("link set eth0 down"));
            fell = Clock::now();
        }
    });
    ASSERT_TRUE(fell) << caller_output() << errors();
    record("stays_down_alpha", Clock::now() - *fell);
    EXPECT_EQ(status, 1) << errors();
    EXPECT_LT(Clock::now() - *fell, seconds(40));
    EXPECT_NE(alpha->host.root.read("/assoc_call.err").value_or("").find("assoc_call: the association ended with an "),
              std::string::npos)
        << errors();
    // Beta learns of the end from its own limits: its retransmissions, or its peer's silence.
    EXPECT_TRUE(file_shows(beta->host.root, "/assoc_echo.out", {"accepted an association", "the association was lost"},
                           seconds(60)))
        << errors();
    record("stays_down_beta", Clock::now() - *fell);

    ASSERT_TRUE(run_ip("link set eth0 up"));
    const int again = await(call(2, 1000), Clock::now() + seconds(60), [] {});
    EXPECT_EQ(again, 0) << errors();
    EXPECT_NE(caller_output().find("value 2 of 1000 octets came back intact"), std::string::npos) << caller_output();
}

}  // namespace
}  // namespace kesta::test
