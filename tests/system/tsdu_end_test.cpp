// A raw peer at the shipped RFC 1006 node that ends each TSDU with an empty DT, as ISO 8073 allows: the caller of an
// association that assoc_call made is played again with each TSDU cut into DTs without the end mark, the last as
// long as a DT may be, and an empty DT with the mark behind them, each TPKT in a TCP segment of its own. The
// responder must see each data unit end where the peer ended it, and answer exactly as it answered the caller: a
// session user that took one unit for part of the next would break the association.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "rfc1006_peer.h"
#include "support/octets.h"
#include "support/paths.h"
#include "tcp_tap.h"

namespace kesta::test {
namespace {

using namespace std::chrono_literals;

/// The octets of the TPKT and DT headers in front of a DT's user data.
constexpr std::size_t dt_header_size = 7;
/// The most user data of a DT in TPDUs of 2048 octets, which the caller proposes: past the RFC 1006 method's high
/// water mark, at which a TSDU's part goes up before its end has come.
constexpr std::size_t longest_dt = 2045;

/// The TPKTs of a TCP byte stream, each whole.
std::vector<Octets> tpkts_of(OctetSpan stream) {
    std::vector<Octets> tpkts;
    while (stream.size() >= 4) {
        const std::size_t length = std::size_t{stream[2]} << 8 | stream[3];
        if (length < 4 || length > stream.size()) break;
        tpkts.emplace_back(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
        stream = stream.subspan(length);
    }
    return tpkts;
}

bool is_dt(const Octets& tpkt) {
    return tpkt.size() >= dt_header_size && code_of(tpkt) == tpdu_code::data;
}

/// The user data of the DTs among `tpkts`, joined: what the transport carried for its users.
Octets carried(const std::vector<Octets>& tpkts) {
    Octets data;
    for (const Octets& tpkt : tpkts)
        if (is_dt(tpkt)) data.insert(data.end(), tpkt.begin() + dt_header_size, tpkt.end());
    return data;
}

class TsduEnd : public testing::Test {
protected:
    void SetUp() override {
        auto failed = node.start();
        ASSERT_FALSE(failed) << *failed;
        node.host.root.select();
        echo = spawn_program(node.host.root, build_path("usr/bin/assoc_echo"), {"s/s/s/rk6"}, "assoc_echo");
        ASSERT_TRUE(file_shows(node.host.root, "/assoc_echo.out", {"waiting for associations"}));
        // A caller with one value long enough to travel in several DTs, through a tap at another loopback address.
        TcpTap tap;
        constexpr in_addr_t tap_address = 0x7F000003;
        ASSERT_FALSE(tap.start(tap_address, node.port, node.port));
        ASSERT_EQ(
            node.run("usr/bin/assoc_call", {"-c", "1", "-s", "5000", "c/c/c/rk6", "s/s/s/127.0.0.3"}, "assoc_call"), 0)
            << node.host.root.read("/assoc_call.err").value_or("");
        const auto exchanges = tap.exchanges();
        ASSERT_EQ(exchanges.size(), 1u);
        caller = tpkts_of(exchanges[0].from_caller);
        answers = tpkts_of(exchanges[0].from_target);
        ASSERT_FALSE(caller.empty());
    }
    void TearDown() override {
        if (echo > 0) {
            kill(echo, SIGTERM);
            waitpid(echo, nullptr, 0);
        }
    }

    /// Plays the caller again, each TSDU cut into DTs from its end, so that its last DT is as long as a DT may be,
    /// and ended by an empty DT; what the node answered.
    std::vector<Octets> play_with_empty_ends() {
        // Each TPKT in a TCP segment, and a decoding pass of the method, of its own.
        RawPeer peer{node.port, 10s};
        EXPECT_TRUE(peer.connected());
        Octets tsdu;
        for (const Octets& tpkt : caller) {
            if (!is_dt(tpkt)) {
                peer.send(tpkt);
                std::this_thread::sleep_for(100ms);
                continue;
            }
            tsdu.insert(tsdu.end(), tpkt.begin() + dt_header_size, tpkt.end());
            if ((tpkt[6] & 0x80) == 0) continue;
            for (std::size_t at = tsdu.size() % longest_dt; at <= tsdu.size(); at += longest_dt) {
                const std::size_t from = at < longest_dt ? 0 : at - longest_dt;
                if (at == from) continue;
                peer.send(data_tpkt(OctetSpan{tsdu}.subspan(from, at - from), false));
                std::this_thread::sleep_for(100ms);
            }
            peer.send(data_tpkt({}, true));
            std::this_thread::sleep_for(100ms);
            tsdu.clear();
        }
        // As many TPKTs as the caller was answered with, unless the node falls silent or ends sooner.
        std::vector<Octets> answered;
        while (answered.size() < answers.size()) {
            Octets tpkt = peer.next_tpkt();
            if (tpkt.empty()) break;
            answered.push_back(std::move(tpkt));
        }
        return answered;
    }

    ShippedNode node;
    pid_t echo = 0;
    std::vector<Octets> caller;
    std::vector<Octets> answers;
};

TEST_F(TsduEnd, AnEmptyLastDtEndsEachDataUnitWhereThePeerEndedIt) {
    ASSERT_GT(carried(caller).size(), 5000u) << "the value travels in several DTs";
    const std::vector<Octets> answered = play_with_empty_ends();
    EXPECT_TRUE(carried(answered) == carried(answers))
        << "the responder answered " << carried(answered).size() << " octets in " << answered.size()
        << " TPKTs, the caller was answered " << carried(answers).size() << " in " << answers.size();
}

}  // namespace
}  // namespace kesta::test
