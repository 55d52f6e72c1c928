// Senders that never stop, towards readers that never read, on a stack built from the shipped configuration: a raw
// TCP peer that floods TPKTs at a transport connection whose TPI user takes nothing, one whose TSDU never ends, a
// TPI user that sends to a raw peer that reads nothing, and an association whose responder stops receiving while its
// caller sends. Flow control must hold each sender back (or the stack cut it off), so that the host's resident
// memory stays under a fixed bound, and once the reader reads again every octet arrives.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "rfc1006_peer.h"
#include "stack_census.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

/// What each raw peer or transport user offers.
constexpr std::size_t offered = 200u << 20;
/// What the caller of an association sends in all: far more than it can send in the moments before its responder
/// stops, and once the responder goes on all of it must arrive, which takes a while under the sanitizers. The
/// optimised build moves some 200 MB a second, and would send 64 MB before the stop.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t association_total = 64u << 20;
#else
constexpr std::size_t association_total = 1u << 30;
#endif
/// How far the host's resident memory may grow above what it was once the connection stood, in kilobytes: the
/// queues of one connection and the sanitizer's own quarantine, nowhere near what is offered.
constexpr long growth_bound_kb = 48 << 10;
/// How far it may grow while a sender is held back: far less than a sender that is not held back offers meanwhile.
constexpr long flat_bound_kb = 4 << 10;
/// The user data of each DT the raw peer sends: a TPDU of 2048 octets less its header.
constexpr std::size_t dt_data_size = 2045;
/// The TPKT and DT headers in front of the user data of a DT.
constexpr std::size_t dt_header_size = 7;
/// How long a sender must make no headway to count as held back: far longer than a loaded machine keeps a running
/// sender from the processor.
constexpr auto held_back_after = 2s;

/// The largest and the last resident size of the host over the samples taken.
struct MemoryWatch {
    explicit MemoryWatch(pid_t host) : host{host}, start{status_kilobytes(host, "VmRSS")}, peak{start} {}

    void sample() { peak = std::max(peak, status_kilobytes(host, "VmRSS")); }
    long growth() const { return peak - start; }

    pid_t host;
    long start;
    long peak;
};

/// Waits, sampling the host's memory, until what `headway` reads has stood still for `held_back_after` while
/// `sending` holds: whether that came within a minute.
bool held_back(const std::function<std::uint64_t()>& headway, const std::function<bool()>& sending,
               MemoryWatch& memory) {
    for (auto until = Clock::now() + 60s; sending() && Clock::now() < until;) {
        const std::uint64_t before = headway();
        for (auto still = Clock::now() + held_back_after; headway() == before && Clock::now() < still;) {
            std::this_thread::sleep_for(100ms);
            memory.sample();
        }
        if (headway() == before && sending()) return true;
    }
    return false;
}

/// What moves while an association's data flows through a stack whose RFC 1006 listener has the port given, from a
/// caller to a responder on the same stack: the engine's census, and the octets queued in either direction of
/// each loopback TCP connection to that port (/proc/net/tcp), folded into one number. It stands still once
/// everything on the way is held.
std::uint64_t association_flow(std::uint16_t port) {
    const auto census = take_census();
    std::uint64_t flow = std::hash<std::string>{}(census ? census->shown() : std::string{});
    std::ifstream table{"/proc/net/tcp"};
    std::string line;
    std::getline(table, line);  // The heading.
    while (std::getline(table, line)) {
        unsigned local_port = 0, remote_port = 0;
        unsigned long transmit = 0, receive = 0;
        if (std::sscanf(line.c_str(), " %*u: %*x:%x %*x:%x %*x %lx:%lx", &local_port, &remote_port, &transmit,
                        &receive) == 4 &&
            (local_port == port || remote_port == port))
            flow = flow * 31 + (local_port ^ remote_port << 16) + (transmit << 32 ^ receive);
    }
    return flow;
}

/// A transport user of the RFC 1006 provider on /dev/itotdev, in TPI messages.
class TpiUser {
public:
    TpiUser() : stream_{str_open("/dev/itotdev", O_RDWR)} {}
    ~TpiUser() {
        if (stream_ >= 0) str_close(stream_);
    }
    TpiUser(const TpiUser&) = delete;
    TpiUser& operator=(const TpiUser&) = delete;

    bool opened() const { return stream_ >= 0; }

    /// Binds the TSEL on the RFC 1006 network as a listener, and learns the stream's acceptor id.
    bool listen(std::string_view tsel) {
        Octets address{static_cast<std::uint8_t>(tsel.size())};
        append(address, as_octets(tsel));
        address.push_back(3);
        append(address, as_octets(std::string_view{"rk6"}));
        Octets bind = primitive(tpi::TBindReq{tpi::T_BIND_REQ, static_cast<std::int32_t>(address.size()),
                                              static_cast<std::int32_t>(sizeof(tpi::TBindReq)), 1});
        append(bind, address);
        if (!put(bind) || next_primitive() != tpi::T_BIND_ACK) return false;
        tpi::TCapabilityReq capability;
        capability.CAP_bits1 = tpi::TC1_ACCEPTOR_ID;
        if (!put(primitive(capability), {}, RS_HIPRI) || next_primitive() != tpi::T_CAPABILITY_ACK) return false;
        acceptor_ = word(offsetof(tpi::TCapabilityAck, ACCEPTOR_id));
        return true;
    }

    /// Accepts the next connection indication on the listening stream itself.
    bool accept() {
        if (next_primitive() != tpi::T_CONN_IND) return false;
        tpi::TConnRes response;
        response.ACCEPTOR_id = acceptor_;
        response.SEQ_number = word(offsetof(tpi::TConnInd, SEQ_number));
        return put(primitive(response)) && next_primitive() == tpi::T_OK_ACK;
    }

    /// Sends one TSDU in one T_DATA_REQ, waiting while flow control holds it back; false when the stream fails.
    bool send(OctetSpan tsdu) { return put(primitive(tpi::TData{tpi::T_DATA_REQ, 0}), tsdu); }

    /// Takes the data of T_DATA_INDs until `wanted` octets have come or none comes for `patience`: how many came.
    std::size_t take(std::size_t wanted, std::chrono::milliseconds patience) {
        std::size_t taken = 0;
        while (taken < wanted) {
            const auto type = next_primitive(patience);
            if (type != tpi::T_DATA_IND) break;
            taken += data_length_;
        }
        return taken;
    }

private:
    bool put(const Octets& control, OctetSpan data = {}, int flags = 0) {
        strbuf control_part{0, static_cast<int>(control.size()),
                            reinterpret_cast<char*>(const_cast<std::uint8_t*>(control.data()))};
        strbuf data_part{0, static_cast<int>(data.size()),
                         reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()))};
        return str_putmsg(stream_, &control_part, data.empty() ? nullptr : &data_part, flags) == 0;
    }

    /// The primitive of the next message, or -1 when none comes in time.
    std::int32_t next_primitive(std::chrono::milliseconds patience = 10s) {
        pollfd ready{stream_, POLLIN | POLLPRI, 0};
        if (str_poll(&ready, 1, static_cast<int>(patience.count())) != 1) return -1;
        strbuf control_part{static_cast<int>(control_.size()), 0, reinterpret_cast<char*>(control_.data())};
        strbuf data_part{static_cast<int>(data_.size()), 0, reinterpret_cast<char*>(data_.data())};
        int flags = 0;
        if (str_getmsg(stream_, &control_part, &data_part, &flags) < 0) return -1;
        control_length_ = static_cast<std::size_t>(std::max(control_part.len, 0));
        data_length_ = static_cast<std::size_t>(std::max(data_part.len, 0));
        return word(0);
    }

    std::int32_t word(std::size_t at) const {
        if (at + 4 > control_length_) return -1;
        return static_cast<std::int32_t>(std::uint32_t{control_[at]} << 24 | std::uint32_t{control_[at + 1]} << 16 |
                                         std::uint32_t{control_[at + 2]} << 8 | control_[at + 3]);
    }

    int stream_;
    std::int32_t acceptor_ = 0;
    Octets control_ = Octets(STR_MAX_CONTROL);
    Octets data_ = Octets(STR_MAX_DATA);
    std::size_t control_length_ = 0;
    std::size_t data_length_ = 0;
};

class Flood : public testing::Test {
protected:
    void SetUp() override {
        auto failed = node.start();
        ASSERT_FALSE(failed) << *failed;
        std::string why;
        baseline = take_census(&why);
        ASSERT_TRUE(baseline) << why;
    }

    void TearDown() override {
        for (pid_t program : programs) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        if (!baseline) return;
        // Once its users are gone, the stack holds no more than it did before them.
        std::optional<EngineCensus> census;
        for (auto until = Clock::now() + 30s; Clock::now() < until; std::this_thread::sleep_for(200ms)) {
            census = take_census();
            if (census && census->holds_what(*baseline)) break;
        }
        ASSERT_TRUE(census);
        EXPECT_TRUE(census->holds_what(*baseline)) << "before:\n" << baseline->shown() << "after:\n" << census->shown();
        end_daemon(std::exchange(node.daemon, 0));
        EXPECT_EQ(node.host.stop(), 0) << "the host did not end cleanly";
    }

    pid_t spawn(const std::string& program, std::vector<std::string> arguments, const std::string& name) {
        node.host.root.select();
        const pid_t child = spawn_program(node.host.root, build_path(program), std::move(arguments), name);
        programs.push_back(child);
        return child;
    }

    /// Whether a program that `spawn` started has not ended yet; it stays to be awaited.
    static bool running(pid_t program) {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    /// Waits for a program that `spawn` started: its exit status, or -1 when it has not ended in time.
    int await(pid_t program, std::chrono::seconds patience) {
        for (auto until = Clock::now() + patience; Clock::now() < until; std::this_thread::sleep_for(100ms)) {
            int status = 0;
            if (waitpid(program, &status, WNOHANG) == program) {
                std::erase(programs, program);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        return -1;
    }

    ShippedNode node;
    std::optional<EngineCensus> baseline;
    std::vector<pid_t> programs;
};

TEST_F(Flood, ARawPeerFloodingTpktsAtAUserThatDoesNotReadIsHeldBackAndLosesNothing) {
    TpiUser user;
    ASSERT_TRUE(user.opened());
    ASSERT_TRUE(user.listen("flood"));
    RawPeer peer{node.port};
    ASSERT_TRUE(peer.connected());
    peer.send(connect_request("flood"));
    ASSERT_TRUE(user.accept());
    ASSERT_EQ(code_of(peer.next_tpkt()), tpdu_code::connection_confirm);

    // The peer sends until the stack has taken what is offered or has taken nothing for six seconds.
    MemoryWatch memory{node.host.pid()};
    const Octets dt = data_tpkt(Octets(dt_data_size, 0x5A));
    std::size_t sent = 0;
    std::size_t into_dt = 0;  // Of the DT under way.
    for (int stalls = 0; sent < offered && stalls < 3;) {
        const std::size_t taken = peer.send(OctetSpan{dt}.subspan(into_dt));
        sent += taken;
        into_dt = (into_dt + taken) % dt.size();
        stalls = into_dt == 0 ? 0 : stalls + 1;
        memory.sample();
    }
    EXPECT_LT(sent, offered) << "nothing held the peer back";
    EXPECT_LT(memory.growth(), growth_bound_kb) << "the host grew from " << memory.start << " kB";
    std::printf("the stack took %zu octets of %zu before it held the peer back; the host grew by %ld kB\n", sent,
                offered, memory.growth());
    std::fflush(stdout);

    // The user reads at last, and every DT that the peer sent whole arrives, and the one it had begun. The peer
    // finishes that one while the user takes the others, trying again for as long as the user takes: TCP wakes a held
    // sender only once much of its send buffer is free, which can take longer than the peer waits in one send. The
    // user begins once the first try has ended, which the stack holds back while nobody reads, so that the peer
    // always has to try again.
    const std::size_t whole = sent / dt.size();
    std::atomic<bool> tried{false};
    std::atomic<bool> taking{true};
    std::thread finishing{[&] {
        std::size_t at = into_dt;
        do {
            if (at != 0) at = (at + peer.send(OctetSpan{dt}.subspan(at))) % dt.size();
            tried = true;
            tried.notify_one();
        } while (at != 0 && taking);
    }};
    tried.wait(false);
    const std::size_t expected = (whole + (into_dt != 0 ? 1 : 0)) * dt_data_size;
    EXPECT_EQ(user.take(expected, 10s), expected);
    taking = false;
    finishing.join();
    memory.sample();
    EXPECT_LT(memory.growth(), growth_bound_kb);
    peer.reset();
}

TEST_F(Flood, APeerWhoseTsduNeverEndsIsCutOff) {
    spawn("usr/bin/assoc_echo", {"s/s/s/rk6"}, "assoc_echo");
    ASSERT_TRUE(file_shows(node.host.root, "/assoc_echo.out", {"waiting for associations"}));
    RawPeer peer{node.port};
    peer.send(connect_request("s"));
    ASSERT_EQ(code_of(peer.next_tpkt()), tpdu_code::connection_confirm);

    // DTs that never end their TSDU, towards the session entity, which collects a TSDU whole before it decodes it.
    MemoryWatch memory{node.host.pid()};
    const Octets dt = data_tpkt(Octets(dt_data_size, 0x5A), false);
    std::size_t sent = 0;
    for (std::size_t taken = dt.size(); sent < offered && taken == dt.size(); sent += taken) {
        taken = peer.send(dt);
        memory.sample();
    }
    EXPECT_LT(sent, offered);
    EXPECT_TRUE(peer.ended_by_stack());
    EXPECT_LT(memory.growth(), growth_bound_kb);
}

TEST_F(Flood, AUserSendingToAPeerThatNeverReadsIsHeldBackAndLosesNothing) {
    TpiUser user;
    ASSERT_TRUE(user.opened());
    ASSERT_TRUE(user.listen("flood"));
    // The peer reads only what has come, and waits long for the rest of a TPKT on a loaded machine.
    RawPeer peer{node.port, 30s};
    peer.send(connect_request("flood"));
    ASSERT_TRUE(user.accept());
    ASSERT_EQ(code_of(peer.next_tpkt()), tpdu_code::connection_confirm);

    // The user sends TSDUs without end while the peer reads nothing.
    MemoryWatch memory{node.host.pid()};
    std::atomic<std::size_t> given{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    std::thread sender{[&] {
        const Octets tsdu(8192, 0xA5);
        while (!stop && given < offered && user.send(tsdu)) given += tsdu.size();
        ended = true;
    }};
    // The user is held back once its send stays under way while what it gave stands still.
    EXPECT_TRUE(held_back([&] { return given.load(); }, [&] { return !ended; }, memory))
        << "nothing held the user back: it gave " << given << " octets" << (ended ? ", and its sending ended" : "");
    const std::size_t given_when_full = given;
    const long filled = status_kilobytes(node.host.pid(), "VmRSS");
    for (auto until = Clock::now() + 8s; Clock::now() < until; std::this_thread::sleep_for(100ms)) memory.sample();
    EXPECT_LT(given - given_when_full, std::size_t{1} << 20) << "the user went on once held back";
    EXPECT_LT(status_kilobytes(node.host.pid(), "VmRSS") - filled, flat_bound_kb);
    EXPECT_LT(memory.growth(), growth_bound_kb);

    // The peer reads at last: the sender ends with the TSDU under way, and every octet it gave arrives, in DTs.
    stop = true;
    std::size_t arrived = 0;
    for (auto until = Clock::now() + 60s; !(ended && arrived >= given) && Clock::now() < until;) {
        pollfd readable{peer.descriptor(), POLLIN, 0};
        if (poll(&readable, 1, 100) != 1) continue;
        const Octets tpkt = peer.next_tpkt();
        if (code_of(tpkt) != tpdu_code::data) break;
        arrived += tpkt.size() - dt_header_size;
    }
    sender.join();
    EXPECT_EQ(arrived, given.load());
    std::printf("the user gave %zu octets before it was held back; the host grew by %ld kB\n", given_when_full,
                memory.growth());
    std::fflush(stdout);
}

TEST_F(Flood, AnAssociationWhoseResponderStopsReceivingHoldsItsCallerBackAndCompletesWhenItGoesOn) {
    const pid_t server = spawn("bench/assoc_bench", {"serve", "s/s/s/rk6", "1"}, "server");
    ASSERT_TRUE(file_shows(node.host.root, "/server.out", {"serving"}))
        << node.host.root.read("/server.err").value_or("");
    MemoryWatch memory{node.host.pid()};
    const pid_t caller =
        spawn("bench/assoc_bench",
              {"bulk", "c/c/c/rk6", "s/s/s/127.0.0.1", "8192", std::to_string(association_total), "1"}, "caller");

    // Once both ends of the association hold a session connection, the responder stops.
    constexpr int session_entity = 50;
    const int before = baseline->entities_in_use.at(session_entity).first;
    bool associated = false;
    for (auto until = Clock::now() + 20s; !associated && Clock::now() < until; std::this_thread::sleep_for(100ms)) {
        const auto census = take_census();
        associated = census && census->entities_in_use.at(session_entity).first >= before + 2;
    }
    ASSERT_TRUE(associated);
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(kill(server, SIGSTOP), 0);

    // The queues towards the responder fill until the caller waits; then, for eight seconds in which it could have
    // sent everything, the host stays as it is.
    EXPECT_TRUE(held_back([&] { return association_flow(node.port); }, [&] { return running(caller); }, memory))
        << "nothing held the caller back" << (running(caller) ? "" : ": it ended");
    const long filled = status_kilobytes(node.host.pid(), "VmRSS");
    for (auto until = Clock::now() + 8s; Clock::now() < until; std::this_thread::sleep_for(100ms)) memory.sample();
    EXPECT_EQ(await(caller, 0s), -1) << "the caller ended while the responder was stopped";
    EXPECT_LT(status_kilobytes(node.host.pid(), "VmRSS") - filled, flat_bound_kb);
    EXPECT_LT(memory.growth(), growth_bound_kb) << "the host grew from " << memory.start << " kB";
    const long held_back = memory.growth();

    // The responder goes on, and all that the caller sends arrives intact.
    ASSERT_EQ(kill(server, SIGCONT), 0);
    int status = -1;
    for (auto until = Clock::now() + 240s; status == -1 && Clock::now() < until;) {
        memory.sample();
        status = await(caller, 1s);
    }
    EXPECT_EQ(status, 0) << "caller: " << node.host.root.read("/caller.err").value_or("")
                         << "responder: " << node.host.root.read("/server.err").value_or("")
                         << "host: " << node.host.root.read("/var/log/stackhost.log").value_or("");
    EXPECT_LT(memory.growth(), growth_bound_kb) << "the host grew from " << memory.start << " kB";
    std::printf("the host grew by %ld kB while the responder was stopped, by %ld kB over the whole transfer\n",
                held_back, memory.growth());
    std::fflush(stdout);
}

}  // namespace
}  // namespace kesta::test
