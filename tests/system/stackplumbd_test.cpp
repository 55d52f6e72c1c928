// stackplumbd and the init script on a real stack host: the daemon's hand-over to its background process, the
// lock, the backups, the status left at the end, a second start, and a port that is already taken.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/printf.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/files.h"
#include "host_process.h"
#include "messages/tpi.h"
#include "platform/drivers/socket_fixture/network_namespace.h"
#include "support/octets.h"
#include "support/text.h"

namespace kesta::test {
namespace {

std::string settings_for(std::uint16_t port) {
    return "[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n";
}

/// A stack that serves RFC 1006 on what the host's TCP has for port 102, with a pool of one.
constexpr const char* tcp_only_file = "# listener and pool\n"
                                      "tcpdev = \"/dev/tcp\" type ositcp conind_number 2\n"
                                      "tcpres1 = \"/dev/tcp\" type ositcp\n";

constexpr const char* configuration = "/etc/DARIvave/stackplumb/stackplumbd.conf";

/// The smallest file that serves RFC 1006 on a started engine: a listener and a pool of two.
constexpr const char* smallest_file = "timerdev = \"/dev/ticker\" type timer\n"
                                      "opdv = \"/dev/stackmux0\" type oper\n"
                                      "tcpdev = \"/dev/tcp\" type ositcp conind_number 2\n"
                                      "initoper \"start\" on opdv\n"
                                      "stack = \"/dev/stackmux1\" type kestax\n"
                                      "link timerdev under stack\n"
                                      "link tcpdev under stack\n"
                                      "tcpres1 = \"/dev/tcp\" type ositcp\n"
                                      "link tcpres1 under stack\n"
                                      "tcpres2 = \"/dev/tcp\" type ositcp\n"
                                      "link tcpres2 under stack\n"
                                      "close opdv\n";

/// Runs a program to its end: its exit status and what it wrote on standard error. `in_child` runs in the child
/// before the program starts.
StartResult run(const std::string& program, std::vector<std::string> arguments = {},
                const std::function<void()>& in_child = {}) {
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) return {};
    arguments.insert(arguments.begin(), program);
    pid_t child = fork();
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        if (in_child) in_child();
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(errors[1]);
    FileDescriptor reading{errors[0]};
    // The daemon's background process keeps standard error only while it is verbose, so this read ends with the
    // first process.
    auto text = read_all(reading.get()).value_or("");
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

StartResult start_daemon(std::vector<std::string> arguments = {}, const std::function<void()>& in_child = {}) {
    return run(build_path("usr/sbin/stackplumbd"), std::move(arguments), in_child);
}

bool accepts_connections(std::uint16_t port) {
    FileDescriptor socket{::socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

class StackDaemon : public testing::Test {
protected:
    void SetUp() override {
        port = free_port();
        host.emplace(settings_for(port));
        ASSERT_EQ(host->start().status, 0);
        host->root.write(configuration, tcp_only_file);
    }

    /// The background daemon's process id, from the lock file.
    pid_t daemon_pid() const {
        auto recorded = host->root.read("/usr/tmp/LCK..kesta");
        return recorded && !recorded->empty() ? std::stoi(*recorded) : 0;
    }

    /// SIGTERM to the daemon, and its exit status; the test reaps it, as the host's subreaper.
    int stop_daemon(pid_t daemon, int signal = SIGTERM) const {
        kill(daemon, signal);
        int status = 0;
        if (waitpid(daemon, &status, 0) != daemon) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::uint16_t port = 0;
    std::optional<HostProcess> host;
};

TEST_F(StackDaemon, ServesUntilSigtermAndLeavesItsStatus) {
    host->root.write(configuration, smallest_file);
    auto started = start_daemon();
    ASSERT_EQ(started.status, 0) << started.errors;
    pid_t daemon = daemon_pid();
    ASSERT_GT(daemon, 0);
    EXPECT_EQ(kill(daemon, 0), 0);
    // The lock file is the daemon's, mode 0644.
    struct stat lock {};
    ASSERT_EQ(stat(host->root.path("/usr/tmp/LCK..kesta").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 0777, 0644u);
    // The daemon has copied the file to its backup before the start returns.
    EXPECT_EQ(host->root.read("/var/DARIvave/stackplumb/stackplumbd.bak"), smallest_file);
    EXPECT_TRUE(accepts_connections(port));

    EXPECT_EQ(stop_daemon(daemon), 0);
    EXPECT_FALSE(host->root.read("/usr/tmp/LCK..kesta"));
    EXPECT_EQ(host->root.read("/tmp/stackplumbd.status"), "0");
    EXPECT_FALSE(accepts_connections(port));
}

/// A LAN device on the interface eth0 of a network of the test's own, with a group address enabled.
constexpr const char* lan_file = "opdv = \"/dev/stackmux0\" type oper\n"
                                 "lan0 = \"/dev/llc\" type dlpi lsap 0xfe macdev \"%s\" ppa %d fla 2 nla 255\n"
                                 "set multicast 0x09002b000004 lan0\n";

/// A LAN node as the daemon starts it: the LAN device and the timer linked under the started engine, and ES-IS
/// routing on the LAN with a route of last resort to all end systems.
constexpr const char* lan_node_file = "timerdev = \"/dev/ticker\" type timer\n"
                                      "opdv = \"/dev/stackmux0\" type oper\n"
                                      "lan0 = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth\" ppa 0 fla 2 nla 255\n"
                                      "set multicast 0x09002b000004 lan0\n"
                                      "sendoper \"def suf 130 H49000102000000000101\" on opdv\n"
                                      "initoper \"start\" on opdv\n"
                                      "stack = \"/dev/stackmux1\" type kestax\n"
                                      "link timerdev under stack\n"
                                      "initoper \"e2i set 41 100 2 1 218 30 30 30 0002\" on opdv\n"
                                      "initoper \"e2i res 41 100 2 50 50 50 50\" on opdv\n"
                                      "sendoper \"e2i laup 41 100 2\" on opdv\n"
                                      "sendoper \"e2i add xgr 41 100 32767 H# H# 0 2 1 1 0 0 0 H# H#\" on opdv\n"
                                      "link lan0 under stack\n"
                                      "close opdv\n";

class LanDaemon : public StackDaemon {
protected:
    void SetUp() override {
        KESTA_NEED_NETWORK_NAMESPACE();
        auto why_not = make_veth_pair("eth0", "peer0");
        ASSERT_FALSE(why_not) << *why_not;
        StackDaemon::SetUp();
    }
};

TEST_F(LanDaemon, PlumbsALanDeviceOverAnInterfaceOfTheHost) {
    host->root.write(configuration, fmt::sprintf(lan_file, "eth", 0));
    auto started = start_daemon();
    ASSERT_EQ(started.status, 0) << started.errors;
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);

    // Started, with the LAN under the engine.
    host->root.write(configuration, lan_node_file);
    started = start_daemon();
    ASSERT_EQ(started.status, 0) << started.errors;
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);

    // An interface the host lacks fails the attach; a driver it lacks, the open.
    host->root.write(configuration, fmt::sprintf(lan_file, "eth", 7));
    started = start_daemon();
    EXPECT_EQ(started.status, 1);
    EXPECT_NE(started.errors.find("stackplumbd: Error attempting to llc_attach on lan0"), std::string::npos)
        << started.errors;
    host->root.write(configuration, fmt::sprintf(lan_file, "tokenring", 0));
    started = start_daemon();
    EXPECT_EQ(started.status, 1);
    EXPECT_NE(started.errors.find("stackplumbd: Error on opening Ethernet driver"), std::string::npos)
        << started.errors;
}

/// Sends one LLC frame from the far end of the veth pair: a CLNP DT to the all-end-systems group.
void send_from_far_end() {
    const Octets frame =
        hex("09 00 2B 00 00 04  02 00 00 00 00 02  00 33  FE FE 03"
            "81 28 01 32 BC 00 30 BA 7F 0A 49 00 01 02 00 00 00 00 01 01 0A 49 00 01 02 00 00 00 00 02 01"
            "12 34 00 00 00 30 CD 01 05 01 02 03 04 05 06 07 08");
    FileDescriptor socket{::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0)};
    sockaddr_ll place{};
    place.sll_family = AF_PACKET;
    place.sll_ifindex = static_cast<int>(if_nametoindex("peer0"));
    place.sll_halen = 6;
    sendto(socket.get(), frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&place), sizeof place);
}

TEST_F(LanDaemon, FramewatchTracesTheFramesTheLanBrings) {
    host->root.write(configuration, fmt::sprintf(lan_file, "eth", 0));
    ASSERT_EQ(start_daemon().status, 0);
    const std::string printed = host->root.path("/tmp/framewatch.out");
    const std::string program = build_path("usr/bin/framewatch");
    pid_t watcher = fork();
    if (watcher == 0) {
        int output = ::open(printed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(output, STDOUT_FILENO);
        execl(program.c_str(), "framewatch", "-u", "-c", "1", "clnp", nullptr);
        _exit(127);
    }
    // Until the tracer has asked for records, frames pass untraced: the far end sends until one is printed.
    int status = -1;
    for (int turn = 0; turn < 100 && waitpid(watcher, &status, WNOHANG) == 0; ++turn) {
        send_from_far_end();
        usleep(50'000);
    }
    if (status == -1) {
        kill(watcher, SIGKILL);
        waitpid(watcher, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto text = read_file(printed).value_or("");
    EXPECT_NE(text.find("CLNP  Rcvd 48 bytes, 49000102000000000201 => 49000102000000000101"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Priority option: 5"), std::string::npos) << text;
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
}

const Octets all_end_systems = hex("09 00 2B 00 00 04");

/// A raw socket on the far end of the veth pair, which waits at most a tenth of a second for a frame.
class FarEnd {
public:
    FarEnd() : socket_{::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL))} {
        sockaddr_ll place{};
        place.sll_family = AF_PACKET;
        place.sll_protocol = htons(ETH_P_ALL);
        place.sll_ifindex = static_cast<int>(if_nametoindex("peer0"));
        EXPECT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&place), sizeof place), 0) << std::strerror(errno);
        const timeval wait{0, 100'000};
        setsockopt(socket_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        ifreq request{};
        std::strncpy(request.ifr_name, "peer0", IFNAMSIZ - 1);
        if (ioctl(socket_.get(), SIOCGIFHWADDR, &request) == 0) {
            const auto* address = reinterpret_cast<const std::uint8_t*>(request.ifr_hwaddr.sa_data);
            mac_.assign(address, address + 6);
        }
    }

    /// Sends a CLNP PDU to the group of all end systems, in an 802.3 frame with the LLC header of SAP 0xFE.
    void send(const Octets& pdu) {
        Octets frame = hex("09 00 2B 00 00 04");
        append(frame, mac_);
        const auto length = static_cast<std::uint16_t>(pdu.size() + 3);
        frame.push_back(static_cast<std::uint8_t>(length >> 8));
        frame.push_back(static_cast<std::uint8_t>(length));
        append(frame, hex("FE FE 03"));
        append(frame, pdu);
        if (frame.size() < 60) frame.resize(60);
        sockaddr_ll place{};
        place.sll_family = AF_PACKET;
        place.sll_ifindex = static_cast<int>(if_nametoindex("peer0"));
        place.sll_halen = 6;
        sendto(socket_.get(), frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&place), sizeof place);
    }

    /// The CLNP PDUs that came to this end's address, or to all end systems, within a tenth of a second, without the
    /// 802.3 and LLC headers.
    std::vector<Octets> received() {
        std::vector<Octets> pdus;
        std::array<std::uint8_t, 2048> frame{};
        for (;;) {
            const ssize_t got = recv(socket_.get(), frame.data(), frame.size(), 0);
            if (got <= 0) return pdus;
            const OctetSpan octets{frame.data(), static_cast<std::size_t>(got)};
            if (octets.size() < 18 || octets[14] != 0xFE || same_octets(octets.subspan(6, 6), mac_)) continue;
            if (!same_octets(octets.first(6), mac_) && !same_octets(octets.first(6), all_end_systems)) continue;
            const std::size_t length = static_cast<std::size_t>(octets[12] << 8 | octets[13]);
            if (length < 3 || 14 + length > octets.size()) continue;
            pdus.push_back(to_octets(octets.subspan(17, length - 3)));
        }
    }

    /// Sends the PDU until a PDU that `wanted` accepts comes back, for at most five seconds.
    std::optional<Octets> exchange(const Octets& pdu, const std::function<bool(const Octets&)>& wanted) {
        for (int turn = 0; turn < 50; ++turn) {
            send(pdu);
            for (const Octets& answer : received())
                if (wanted(answer)) return answer;
        }
        return std::nullopt;
    }

private:
    FileDescriptor socket_;
    Octets mac_;
};

const Octets our_nsap = hex("49 00 01 02 00 00 00 00 01 01");
const Octets peer_nsap = hex("49 00 01 02 00 00 00 00 02 01");

/// A CLNP echo request from the peer to us (ISO 8473 clause 6.19) with `extra` octets of data after its own.
Octets echo_request(std::size_t extra = 0) {
    Octets request = hex("81 1F 01 32 1E 00 27 00 00 0A");
    append(request, our_nsap);
    request.push_back(0x0A);
    append(request, peer_nsap);
    append(request, hex("00 00 00 00 00 00 00 01"));
    append(request, pattern(extra));
    request[5] = static_cast<std::uint8_t>(request.size() >> 8);
    request[6] = static_cast<std::uint8_t>(request.size());
    return request;
}

bool is_echo_reply(const Octets& pdu) {
    return pdu.size() > 4 && pdu[4] == 0x9F;
}

/// A CLNP DT from the peer carrying a class 4 CR (ISO 8073 clause 13.3) for a TSEL that nobody serves.
Octets connect_request_to_nobody() {
    Octets dt = hex("81 14 01 32 9C 00 00 00 00 0A");
    append(dt, our_nsap);
    dt.push_back(0x0A);
    append(dt, peer_nsap);
    append(dt, hex("12 34 00 00 00 00 CD 01 00"));
    dt[1] = static_cast<std::uint8_t>(dt.size());
    const std::size_t total_at = dt.size() - 5;
    append(dt, hex("0D E0 00 00 12 34 40 C0 01 09 C2 02 7A 7A"));
    dt[5] = 0;
    dt[6] = static_cast<std::uint8_t>(dt.size());
    dt[total_at] = 0;
    dt[total_at + 1] = static_cast<std::uint8_t>(dt.size());
    return dt;
}

/// Whether a PDU is a CLNP DT holding the DR that refuses that CR.
bool is_refusal(const Octets& pdu) {
    return pdu.size() > 44 && (pdu[4] & 0x1F) == 0x1C && pdu[pdu[1] + 1] == 0x80;
}

TEST_F(LanDaemon, TheStartedEngineAnswersEchoRequestsAndConnectRequestsOverTheLan) {
    host->root.write(configuration, lan_node_file);
    auto started = start_daemon();
    ASSERT_EQ(started.status, 0) << started.errors;
    FarEnd peer;

    // A long-term echo request comes back as the data of an echo reply.
    const Octets request = echo_request();
    const auto reply = peer.exchange(request, is_echo_reply);
    ASSERT_TRUE(reply);
    EXPECT_EQ(shown(OctetSpan{*reply}.first(7)), "81 28 01 32 9F 00 4F");
    EXPECT_EQ(to_octets(OctetSpan{*reply}.subspan(40)), request);

    // The class 4 entity behind CLNP refuses a CR for a TSEL that nobody serves, with a DR to its reference.
    const auto refusal = peer.exchange(connect_request_to_nobody(), is_refusal);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(shown(OctetSpan{*refusal}.subspan((*refusal)[1], 4)), "0A 80 12 34");
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
}

TEST_F(LanDaemon, EveryEchoRequestOfABurstIsAnswered) {
    host->root.write(configuration, lan_node_file);
    auto started = start_daemon();
    ASSERT_EQ(started.status, 0) << started.errors;
    FarEnd peer;
    ASSERT_TRUE(peer.exchange(echo_request(), is_echo_reply));
    while (!peer.received().empty()) {
    }
    // Ten requests of a kilobyte at once: more than the engine's LAN stream holds before it reads them.
    constexpr std::size_t burst = 10;
    const Octets request = echo_request(1000);
    for (std::size_t index = 0; index < burst; ++index) peer.send(request);
    std::size_t replies = 0;
    for (int quiet = 0; quiet < 10 && replies < burst;) {
        const auto answers = peer.received();
        quiet = answers.empty() ? quiet + 1 : 0;
        for (const Octets& answer : answers) replies += is_echo_reply(answer);
    }
    EXPECT_EQ(replies, burst);
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
}

TEST_F(LanDaemon, FramewatchFollowsAConnectionWhileAStoppedTracerHoldsNothingBackAndAStrangerMayNotTrace) {
    // A root is open to every user, as / is; a temporary one starts closed.
    ASSERT_EQ(chmod(host->root.path().c_str(), 0755), 0);
    host->root.write(configuration, lan_node_file);
    auto started = start_daemon();
    ASSERT_EQ(started.status, 0) << started.errors;
    FarEnd peer;
    const auto watched = [&] { return host->root.read("/framewatch.out").value_or(""); };
    pid_t watcher =
        spawn_program(host->root, build_path("usr/bin/framewatch"), {"-u", "-t", "clnp", "or", "tp"}, "framewatch");
    ASSERT_TRUE(file_shows(host->root, "/framewatch.out", {"Protocol"}))
        << watched() << host->root.read("/framewatch.err").value_or("");

    // The connect request and its refusal, each through CLNP into the transport layer.
    ASSERT_TRUE(peer.exchange(connect_request_to_nobody(), is_refusal));
    EXPECT_TRUE(file_shows(host->root, "/framewatch.out",
                           {"CLNP", "49000102000000000201 => 49000102000000000101", "Connect Request", "CLNP",
                            "49000102000000000101 => 49000102000000000201", "Disconnect Request"}))
        << watched();

    // A tracer that reads nothing: echo requests of a kilobyte, a few at a time so that no buffer of the engine
    // runs over, are each answered, and its stream only loses records.
    ASSERT_EQ(kill(watcher, SIGSTOP), 0);
    const Octets request = echo_request(1000);
    constexpr int bursts = 40;
    constexpr int burst_size = 4;
    std::size_t replies = 0;
    for (int burst = 0; burst < bursts; ++burst) {
        for (int index = 0; index < burst_size; ++index) peer.send(request);
        for (const Octets& answer : peer.received()) replies += is_echo_reply(answer);
    }
    EXPECT_EQ(replies, std::size_t{bursts * burst_size});
    ASSERT_EQ(kill(watcher, SIGCONT), 0);

    // It goes on with what comes after, once it has printed what its stream held.
    bool seen = false;
    for (int attempt = 0; attempt < 20 && !seen; ++attempt) {
        ASSERT_TRUE(peer.exchange(connect_request_to_nobody(), is_refusal));
        seen = file_shows(host->root, "/framewatch.out", {"Disconnect Request", "Disconnect Request"},
                          std::chrono::seconds(2));
    }
    EXPECT_TRUE(seen) << watched();
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);

    EXPECT_EQ(run_as_stranger(host->root, build_path("usr/bin/framewatch"), {"clnp"}, "stranger"), 1);
    EXPECT_NE(
        host->root.read("/stranger.out").value_or("").find("Could not open requested device /dev/llc: errno 13\n"),
        std::string::npos);
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
}

/// The descriptors of a process that are sockets, as streams are.
int sockets_of(pid_t process) {
    int sockets = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd")) {
        std::error_code error;
        auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().starts_with("socket:")) ++sockets;
    }
    return sockets;
}

TEST_F(StackDaemon, StartsTheLoggerWithoutItsStreamsAndEndsItAtTheEnd) {
    // The logger's record appears whole: a reader could otherwise find the file made and not yet written.
    host->root.write("/usr/sbin/logkeeper", "#!/bin/sh\necho $$ >\"$KESTA_ROOT/tmp/logkeeper.new\"\n"
                                            "mv \"$KESTA_ROOT/tmp/logkeeper.new\" \"$KESTA_ROOT/tmp/logkeeper.pid\"\n"
                                            "exec sleep 60\n");
    ASSERT_EQ(chmod(host->root.path("/usr/sbin/logkeeper").c_str(), 0755), 0);
    ASSERT_EQ(start_daemon().status, 0);
    pid_t daemon = daemon_pid();
    // The daemon gives the logger two seconds to open its mailbox.
    std::optional<std::string> recorded;
    for (int waited = 0; waited < 500 && !(recorded = host->root.read("/tmp/logkeeper.pid")); ++waited) usleep(10'000);
    ASSERT_TRUE(recorded);
    pid_t logger = std::stoi(*recorded);
    EXPECT_EQ(kill(logger, 0), 0);
    EXPECT_EQ(sockets_of(logger), 0);
    for (int waited = 0; waited < 500 && !host->root.read("/var/DARIvave/stackplumb/stackplumbd.bak"); ++waited)
        usleep(10'000);
    // The copy's end is not taken for the logger's.
    EXPECT_EQ(kill(logger, 0), 0);

    EXPECT_EQ(stop_daemon(daemon), 0);
    EXPECT_NE(kill(logger, 0), 0);
    EXPECT_EQ(host->root.read("/tmp/stackplumbd.status"), "0");
}

TEST_F(StackDaemon, TheBackupsAreInPlaceWhenTheStartReturns) {
    // A logger that the daemon gives two seconds to open its mailbox makes a copy left for later plain to see.
    host->root.write("/usr/sbin/logkeeper", "#!/bin/sh\nexec sleep 60\n");
    ASSERT_EQ(chmod(host->root.path("/usr/sbin/logkeeper").c_str(), 0755), 0);
    host->root.write("/var/DARIvave/stackplumb/stackplumbd.bak", "# what the stack ran before\n");
    host->root.write(configuration, smallest_file);

    ASSERT_EQ(start_daemon().status, 0);
    EXPECT_EQ(host->root.read("/var/DARIvave/stackplumb/stackplumbd.bak"), smallest_file);
    EXPECT_EQ(host->root.read("/var/DARIvave/stackplumb/stackplumbd.bak-"), "# what the stack ran before\n");
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
}

TEST_F(StackDaemon, ABackupThatCannotBeWrittenWholeIsRemovedAndTheOlderOneKept) {
    // The disk fills while the copy runs: a configuration longer than the files the daemon may write.
    constexpr rlim_t room = 16 * 1024;
    std::string long_file = smallest_file;
    while (long_file.size() < 4 * room) long_file += "# a comment that fills the file past the room the disk has\n";
    host->root.write(configuration, long_file);
    host->root.write("/var/DARIvave/stackplumb/stackplumbd.bak", "# what the stack ran before\n");

    auto started = start_daemon({}, [] {
        const rlimit file_size{room, room};
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_FSIZE, &file_size);
        setrlimit(RLIMIT_CORE, &no_core);
    });
    ASSERT_EQ(started.status, 0) << started.errors;
    // Without the backup the console reads the configuration file, which is what runs; a part of it would pass
    // for a smaller stack.
    EXPECT_FALSE(host->root.read("/var/DARIvave/stackplumb/stackplumbd.bak"));
    EXPECT_EQ(host->root.read("/var/DARIvave/stackplumb/stackplumbd.bak-"), "# what the stack ran before\n");
    EXPECT_TRUE(accepts_connections(port));
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
}

/// The daemon's files in the root's /tmp, by name.
std::vector<std::string> mini_configurations(const TemporaryRoot& root) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(root.path("/tmp")))
        if (entry.path().filename().string().starts_with("stackplumbd.") &&
            entry.path().filename() != "stackplumbd.status")
            found.push_back(entry.path().filename());
    return found;
}

TEST_F(StackDaemon, WithoutAFileStartsTheEngineThroughTheOperatorChannel) {
    auto started = start_daemon({"-e"});
    ASSERT_EQ(started.status, 0) << started.errors;
    EXPECT_EQ(mini_configurations(host->root).size(), 1u);
    EXPECT_FALSE(host->root.read("/var/DARIvave/stackplumb/stackplumbd.bak"));
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
    EXPECT_TRUE(mini_configurations(host->root).empty());
    EXPECT_EQ(host->root.read("/tmp/stackplumbd.status"), "0");
}

TEST_F(StackDaemon, ACommandTheEngineRefusesIsLoggedAndTheFileGoesOn) {
    host->root.write(configuration, "opdv = \"/dev/stackmux0\" type oper\n"
                                    "sendoper \"bogus words\" on opdv\n"
                                    "sendoper \"show buf\" on opdv\n"
                                    "close opdv\n");
    auto started = start_daemon();
    ASSERT_EQ(started.status, 0) << started.errors;
    EXPECT_NE(started.errors.find("stackplumbd: The engine refused \"bogus words\": KESTA_C: Keywords="),
              std::string::npos)
        << started.errors;
    EXPECT_EQ(started.errors.find("refused \"show buf\""), std::string::npos) << started.errors;
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
}

TEST_F(StackDaemon, ASecondStartFailsAndTheFirstGoesOnServing) {
    ASSERT_EQ(start_daemon().status, 0);
    pid_t daemon = daemon_pid();
    auto second = start_daemon();
    EXPECT_NE(second.status, 0);
    EXPECT_NE(second.errors.find("osi daemon is already running."), std::string::npos) << second.errors;
    EXPECT_EQ(daemon_pid(), daemon);
    EXPECT_TRUE(accepts_connections(port));

    // Once the daemon is killed outright, a start works again.
    EXPECT_EQ(stop_daemon(daemon, SIGKILL), 128 + SIGKILL);
    ASSERT_EQ(start_daemon().status, 0);
    EXPECT_TRUE(accepts_connections(port));
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
}

// How fast the stack boots is measured by scripts/bench; here twenty starts in a row must each come up whole.
TEST_F(StackDaemon, StartsAndStopsTwentyTimesInARow) {
    host->root.write(configuration, smallest_file);
    for (int restart = 0; restart < 20; ++restart) {
        auto started = start_daemon();
        ASSERT_EQ(started.status, 0) << restart << started.errors;
        EXPECT_TRUE(accepts_connections(port)) << restart;
        ASSERT_EQ(stop_daemon(daemon_pid()), 0) << restart;
        EXPECT_EQ(host->root.read("/tmp/stackplumbd.status"), "0") << restart;
    }
}

/// TPI words, big-endian, as a control part begins.
Octets words(std::initializer_list<std::int32_t> values) {
    Octets octets;
    for (std::int32_t value : values)
        for (int shift = 24; shift >= 0; shift -= 8) octets.push_back(static_cast<std::uint8_t>(value >> shift));
    return octets;
}

/// The primitive of the next TPI message on a stream, within five seconds (-1 for none), and its data.
std::int32_t tpi_answer(int stream, Octets* data = nullptr) {
    pollfd entry{stream, POLLIN | POLLPRI, 0};
    if (str_poll(&entry, 1, 5000) != 1) return -1;
    Octets control(STR_MAX_CONTROL), received(STR_MAX_DATA);
    strbuf control_part{static_cast<int>(control.size()), 0, reinterpret_cast<char*>(control.data())};
    strbuf data_part{static_cast<int>(received.size()), 0, reinterpret_cast<char*>(received.data())};
    int flags = 0;
    if (str_getmsg(stream, &control_part, &data_part, &flags) < 0 || control_part.len < 4) return -1;
    if (data) data->assign(received.begin(), received.begin() + std::max(data_part.len, 0));
    return static_cast<std::int32_t>(control[0] << 24 | control[1] << 16 | control[2] << 8 | control[3]);
}

/// Puts a TPI message on a stream.
bool tpi_put(int stream, const Octets& control, const Octets& data = {}) {
    strbuf control_part{0, static_cast<int>(control.size()),
                        reinterpret_cast<char*>(const_cast<std::uint8_t*>(control.data()))};
    strbuf data_part{0, static_cast<int>(data.size()), reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()))};
    return str_putmsg(stream, &control_part, data.empty() ? nullptr : &data_part, 0) == 0;
}

// The shipped file gives the node its CLNP NSAP: users of the connectionless transport bind transport addresses
// at it, and a datagram from one reaches the other through CLNP's delivery on this node.
TEST_F(StackDaemon, TheShippedConfigurationGivesTheNodeAnNsapThatClnpDeliversTo) {
    host->root.write(configuration, contents(source_path("etc/DARIvave/stackplumb/stackplumbd.conf")));
    auto started = start_daemon();
    ASSERT_EQ(started.status, 0) << started.errors;
    // A transport address of the connectionless provider: the TSEL, then the NSAP, each after its length.
    const Octets nsap = hex("49 00 01 02 00 00 00 00 01 01");
    const auto address = [&](char selector) { return Octets{1, static_cast<std::uint8_t>(selector), 10} + nsap; };
    const auto bind_request = [](const Octets& at) {
        return words({tpi::T_BIND_REQ, static_cast<std::int32_t>(at.size()), 16, 0}) + at;
    };
    int sender = str_open("/dev/cltsdev", O_RDWR);
    int receiver = str_open("/dev/cltsdev", O_RDWR);
    ASSERT_GE(sender, 0);
    ASSERT_GE(receiver, 0);
    ASSERT_TRUE(tpi_put(sender, bind_request(address('a'))));
    EXPECT_EQ(tpi_answer(sender), tpi::T_BIND_ACK);
    ASSERT_TRUE(tpi_put(receiver, bind_request(address('b'))));
    EXPECT_EQ(tpi_answer(receiver), tpi::T_BIND_ACK);

    const Octets to = address('b');
    const Octets datagram = hex("68 65 6C 6C 6F");
    ASSERT_TRUE(
        tpi_put(sender, words({tpi::T_UNITDATA_REQ, static_cast<std::int32_t>(to.size()), 20, 0, 0}) + to, datagram));
    Octets arrived;
    EXPECT_EQ(tpi_answer(receiver, &arrived), tpi::T_UNITDATA_IND);
    EXPECT_EQ(shown(arrived), shown(datagram));
    str_close(sender);
    str_close(receiver);
    EXPECT_EQ(stop_daemon(daemon_pid()), 0);
}

/// X.25 over the host's own XOT driver: a listener and a pool stream of /dev/x25, bound to DTE 1234 on link 0.
class X25Daemon : public testing::Test {
protected:
    static std::string npi_device(const char* name, const char* clauses) {
        // The provider's 36-octet address record: link 0, no flags, four digits 1234, no extension.
        return fmt::sprintf("%s = \"/dev/x25\" type npi address 0x0000000000041234%s%s\n", name, std::string(56, '0'),
                            clauses);
    }

    std::uint16_t port = free_port();
    std::uint16_t xot_port = free_port();
    HostProcess host{settings_for(port) + fmt::sprintf("\n[[x25]]\nlink = 0\nlisten = \"127.0.0.1:%d\"\n", xot_port)};
};

TEST_F(X25Daemon, LinksStreamsOfTheX25DriverWithWhatTheirBindTaught) {
    ASSERT_EQ(host.start().status, 0);
    host.root.write(configuration, "timerdev = \"/dev/ticker\" type timer\n"
                                   "opdv = \"/dev/stackmux0\" type oper\n" +
                                       npi_device("npilisten", " conind_number 2") + npi_device("npi1", "") +
                                       "initoper \"start\" on opdv\n"
                                       "stack = \"/dev/stackmux1\" type kestax\n"
                                       "link timerdev under stack\n"
                                       "link npilisten under stack\n"
                                       "link npi1 under stack\n"
                                       "close opdv\n");
    auto started = start_daemon();
    ASSERT_EQ(started.status, 0) << started.errors;
    // The access method accepts a stream only with the sizes that N_INFO_ACK gave.
    EXPECT_TRUE(file_shows(host.root, "/var/log/stackhost.log",
                           {"Context dedicated to the listener", "Context available for handling connections"}));
    auto daemon = std::stoi(host.root.read("/usr/tmp/LCK..kesta").value_or("0"));
    kill(daemon, SIGTERM);
    int status = -1;
    ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(StackDaemon, FailedStartsSayWhy) {
    struct Case {
        std::string file;
        std::vector<std::string> arguments;
        int status;
        std::string error;
    };
    for (const auto& [file, arguments, status, error] :
         {Case{"link x under stack\n", {}, 1, "stackplumbd: Can't find device x"},
          Case{
              "t = \"/dev/ticker\" type timer\ninitoper \"start\" on t\n", {}, 1, "Command not sent to an oper device"},
          Case{tcp_only_file, {"-f", "/etc/none.conf"}, ENOENT, "Failed to open configuration file (/etc/none.conf)"},
          Case{tcp_only_file, {"-f", "/etc"}, EISDIR, "Failed to open configuration file (/etc)"},
          Case{tcp_only_file, {"surplus"}, EINVAL, "invalid agruments"}, Case{tcp_only_file, {"-t", "x"}, 1, "Usage: "},
          Case{tcp_only_file, {"-t", "dn"}, 1, "Usage: "},
          Case{"a = \"/dev/tcp\" type ositcp\n# no newline at the end", {}, 0, ""},
          Case{"a = \"/dev/tcp\" type ositcp\nb = \"" + std::string(600, 'x') + "\"\n", {}, 1, "Error on line 2"},
          Case{"a = \"/dev/tcp\n", {}, 1, "Error on line"},
          Case{"a = \"/dev/tcp\" type ositcp conind_number 007\n", {}, 1, "Internal error default state"}}) {
        host->root.write(configuration, file);
        auto started = start_daemon(arguments);
        EXPECT_EQ(started.status, status) << file;
        EXPECT_NE(started.errors.find(error), std::string::npos) << started.errors;
        if (started.status == 0) {
            EXPECT_EQ(stop_daemon(daemon_pid()), 0);
        }
        // A failed start leaves no process id behind for a later one to mistake for a daemon.
        EXPECT_FALSE(host->root.read("/usr/tmp/LCK..kesta")) << file;
    }
}

// Whatever stops the start, a mistyped word, a word the lexer refuses, a device that does not answer as it should,
// the operator is told the file and the line of the statement, once.
TEST_F(StackDaemon, WhatStopsTheStartIsNamedWithItsFileAndLine) {
    const std::string opdv = "opdv = \"/dev/stackmux0\" type oper\n";
    for (const auto& [file, line] :
         {std::pair{opdv + "a = \"/dev/tcp\" type\n", 3}, std::pair{opdv + "trace maybe\n", 3},
          std::pair{opdv + "b = \"" + std::string(600, 'x') + "\"\n", 2},
          std::pair{opdv + "a = \"/dev/tcp\" type ositcp conind_number 007\n", 2},
          std::pair{opdv + "opdv2 = \"/dev/ticker\" type oper\n", 3},
          std::pair{opdv + "t = \"/dev/ticker\" type timer\ninitoper \"start\" on t\n", 4},
          std::pair{opdv + "link x under stack\n", 3}}) {
        host->root.write(configuration, file);
        auto started = start_daemon();
        EXPECT_EQ(started.status, 1) << file;
        const std::string position = fmt::sprintf("error in %s at line %d", configuration, line);
        const auto first = started.errors.find(position);
        EXPECT_NE(first, std::string::npos) << file << started.errors;
        EXPECT_EQ(started.errors.find(position, first + 1), std::string::npos) << started.errors;
    }
}

TEST_F(StackDaemon, WithoutAHostItSaysHowToStartOne) {
    host->stop();
    auto started = start_daemon();
    EXPECT_EQ(started.status, ENXIO);
    EXPECT_TRUE(holds_in_order(started.errors, {"the stack host does not run", "init script", "stackhost --daemon"}))
        << started.errors;
    EXPECT_FALSE(host->root.read("/usr/tmp/LCK..kesta"));
}

TEST_F(StackDaemon, AnOrdinaryUserIsToldWhyItMayNotStartTheDaemon) {
    ASSERT_EQ(chmod(host->root.path().c_str(), 0755), 0);
    EXPECT_EQ(run_as_stranger(host->root, build_path("usr/sbin/stackplumbd"), {}, "stranger"), 1);
    const std::string said = host->root.read("/stranger.err").value_or("");
    EXPECT_TRUE(holds_in_order(said, {"Failed to open lock file /usr/tmp/LCK..kesta", "Permission denied"})) << said;
    EXPECT_FALSE(host->root.read("/usr/tmp/LCK..kesta"));
    // Where anyone may write the lock, as in a system's shared /usr/tmp, the host refuses the unloading of the
    // modules that a start which failed after the engine's start left loaded.
    host->root.write("/etc/failing.conf", "opdv = \"/dev/stackmux0\" type oper\ninitoper \"start\" on opdv\n"
                                          "link x under opdv\n");
    ASSERT_EQ(start_daemon({"-f", "/etc/failing.conf"}).status, 1);
    ASSERT_EQ(chmod(host->root.path("/usr/tmp").c_str(), 01777), 0);
    EXPECT_EQ(run_as_stranger(host->root, build_path("usr/sbin/stackplumbd"), {}, "stranger"), EACCES);
    const std::string told = host->root.read("/stranger.err").value_or("");
    EXPECT_TRUE(holds_in_order(told, {"unable to unload all the osi modules", "operating the stack takes privilege"}))
        << told;
    EXPECT_FALSE(host->root.read("/usr/tmp/LCK..kesta"));
}

TEST_F(StackDaemon, APortTakenEndsTheStart) {
    FileDescriptor taken{::socket(AF_INET, SOCK_STREAM, 0)};
    int reuse = 1;
    setsockopt(taken.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken.get(), 1), 0);
    auto started = start_daemon();
    EXPECT_EQ(started.status, 1);
    EXPECT_NE(started.errors.find("during OSITCP initialization"), std::string::npos) << started.errors;
}

/// The init script, which starts the host itself; its processes are left to the system to reap.
class InitScript : public testing::Test {
protected:
    void SetUp() override {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        setenv("KESTA_PROGRAMS", build_path("usr/sbin").c_str(), 1);
        port = free_port();
        root.write("/etc/DARIvave/stackplumb/stackhost.toml", settings_for(port));
        root.write(configuration, tcp_only_file);
    }
    void TearDown() override { script("stop"); }

    StartResult script(const std::string& action) { return run(source_path("etc/init.d/stackplumb"), {action}); }

    /// Whether the process a pid file names runs.
    bool runs(const std::string& pid_file) const {
        auto recorded = root.read(pid_file);
        return recorded && !recorded->empty() && kill(std::stoi(*recorded), 0) == 0;
    }

    TemporaryRoot root;
    std::uint16_t port = 0;
};

TEST_F(InitScript, StartsStopsRestartsAndTellsTheStatus) {
    EXPECT_EQ(script("stop").status, 0);
    EXPECT_EQ(script("status").status, 3);

    auto started = script("start");
    ASSERT_EQ(started.status, 0) << started.errors;
    EXPECT_EQ(script("status").status, 0);
    EXPECT_TRUE(accepts_connections(port));
    auto again = script("start");
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.errors.find("already runs"), std::string::npos) << again.errors;
    EXPECT_TRUE(accepts_connections(port));

    auto restarted = script("restart");
    EXPECT_EQ(restarted.status, 0) << restarted.errors;
    EXPECT_TRUE(accepts_connections(port));

    EXPECT_EQ(script("stop").status, 0);
    EXPECT_EQ(script("status").status, 3);
    EXPECT_FALSE(runs("/var/run/stackhost.pid"));
    EXPECT_EQ(root.read("/tmp/stackplumbd.status"), "0");
    EXPECT_EQ(script("stop").status, 0);
}

/// Whether process `pid` holds a descriptor of the file that `descriptor` of this process is open on.
bool holds_file_of(pid_t pid, int descriptor) {
    struct stat own {};
    if (fstat(descriptor, &own) != 0) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator{fmt::sprintf("/proc/%d/fd", pid), error}) {
        struct stat held {};
        if (stat(entry.path().c_str(), &held) == 0 && held.st_dev == own.st_dev && held.st_ino == own.st_ino)
            return true;
    }
    return false;
}

// The boot script's caller (a shell, a CI runner) may leave a pipe open whose reader waits for its end: the host and
// the daemon outlive the script, and keep none of it.
TEST_F(InitScript, TheStackKeepsNoDescriptorThatItsStarterLeftOpen) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);  // not closed on exec: the script and what it starts have it
    FileDescriptor reading{ends[0]}, writing{ends[1]};
    auto started = script("start");
    ASSERT_EQ(started.status, 0) << started.errors;
    const auto host = root.read("/var/run/stackhost.pid"), daemon = root.read("/usr/tmp/LCK..kesta");
    ASSERT_TRUE(host && daemon);
    EXPECT_FALSE(holds_file_of(std::stoi(*host), reading.get())) << "stackhost";
    EXPECT_FALSE(holds_file_of(std::stoi(*daemon), reading.get())) << "stackplumbd";
    writing.reset();
    char octet = 0;
    EXPECT_EQ(read(reading.get(), &octet, 1), 0) << "a writer is left: " << strerror(errno);
    EXPECT_TRUE(accepts_connections(port));
}

TEST_F(InitScript, AStackThatApplicationsHoldIsLeftRunningUntilTheyAreGone) {
    ASSERT_EQ(script("start").status, 0);
    // An operator stream stands in for an application: no application node opens before the engine is started.
    int application = str_open("/dev/stackmux0", O_RDWR);
    ASSERT_GE(application, 0) << strerror(errno);

    auto refused = script("stop");
    EXPECT_EQ(refused.status, 17) << refused.errors;
    EXPECT_EQ(root.read("/tmp/stackplumbd.status"), std::to_string(EBUSY));
    EXPECT_TRUE(runs("/var/run/stackhost.pid"));

    str_close(application);
    EXPECT_EQ(script("stop").status, 0);
    EXPECT_FALSE(runs("/var/run/stackhost.pid"));
}

TEST_F(InitScript, AStackLeftRunningForItsApplicationsHangsThemUpAndRefusesNewOpens) {
    root.write(configuration, smallest_file);
    ASSERT_EQ(script("start").status, 0);
    // An operator's stream is hung up with the applications'.
    std::vector<int> held;
    for (const char* node : {"/dev/stackmux", "/dev/stackmux0"}) {
        held.push_back(str_open(node, O_RDWR));
        ASSERT_GE(held.back(), 0) << node << ": " << strerror(errno);
    }

    ASSERT_EQ(script("stop").status, 17);
    for (int stream : held) {
        pollfd hung_up{stream, POLLIN, 0};
        EXPECT_EQ(str_poll(&hung_up, 1, 5000), 1);
        EXPECT_TRUE(hung_up.revents & POLLHUP);
        str_close(stream);
    }
    // Nothing would answer a new stream's requests, so no node opens: the program learns it at once, as it does
    // when no stack was built.
    for (const char* node : {"/dev/stackmux", "/dev/stackmux0", "/dev/stackmux1", "/dev/cltsdev", "/dev/itotdev"}) {
        errno = 0;
        int refused = str_open(node, O_RDWR);
        EXPECT_LT(refused, 0) << node;
        EXPECT_EQ(errno, ENXIO) << node;
        if (refused >= 0) str_close(refused);
    }

    // Once they are gone, a start builds a fresh stack on the host that was left, and every node opens again.
    auto started = script("start");
    ASSERT_EQ(started.status, 0) << started.errors;
    for (const char* node : {"/dev/stackmux", "/dev/stackmux0", "/dev/cltsdev"}) {
        int opened = str_open(node, O_RDWR);
        EXPECT_GE(opened, 0) << node << ": " << strerror(errno);
        if (opened >= 0) str_close(opened);
    }
    EXPECT_EQ(script("stop").status, 0);
    EXPECT_FALSE(runs("/var/run/stackhost.pid"));
}

TEST_F(InitScript, AnOrdinaryUserIsToldThatItMayNotSeeOrStopTheStack) {
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    ASSERT_EQ(script("start").status, 0);
    const std::string host = std::to_string(std::stoi(root.read("/var/run/stackhost.pid").value_or("0")));
    const std::string init_script = source_path("etc/init.d/stackplumb");
    for (const auto& [action, verb] :
         {std::pair{"status", "see"}, {"stop", "stop"}, {"start", "start"}, {"restart", "restart"}}) {
        EXPECT_EQ(run_as_stranger(root, init_script, {action}, "stranger"), 4) << action;
        const std::string said = root.read("/stranger.err").value_or("");
        EXPECT_NE(said.find(std::string{"may not "} + verb + " the stack: stackhost (process " + host +
                            ", recorded in /var/run/stackhost.pid) runs as another user"),
                  std::string::npos)
            << said;
        EXPECT_EQ(root.read("/stranger.out").value_or(""), "") << action;
        EXPECT_TRUE(runs("/var/run/stackhost.pid")) << action;
        EXPECT_TRUE(runs("/usr/tmp/LCK..kesta")) << action;
    }
    EXPECT_TRUE(accepts_connections(port));

    // With nothing running, it may still not start or stop a stack whose records it may not write.
    ASSERT_EQ(script("stop").status, 0);
    for (const char* action : {"start", "stop"}) {
        EXPECT_EQ(run_as_stranger(root, init_script, {action}, "stranger"), 4) << action;
        const std::string said = root.read("/stranger.err").value_or("");
        EXPECT_NE(said.find("/var/run, where it keeps its records, is not this user's to write"), std::string::npos)
            << said;
    }
    EXPECT_FALSE(runs("/var/run/stackhost.pid"));
}

TEST_F(InitScript, AFailedStartSaysWhyAndLeavesNothingRunning) {
    root.write(configuration, "link x under stack\n");
    auto started = script("start");
    EXPECT_EQ(started.status, 1);
    EXPECT_NE(started.errors.find("stackplumbd: Can't find device x"), std::string::npos) << started.errors;
    EXPECT_FALSE(runs("/var/run/stackhost.pid"));
    EXPECT_FALSE(runs("/usr/tmp/LCK..kesta"));
}

// Two starts at once: the first starts the host, and before its daemon runs the second finds that host and builds
// the stack on it. The first start's daemon then finds the lock taken; the host it started now serves the other's
// stack and is left to it. The first start's daemon is held at a gate, a FIFO that the test opens once the first
// start has come to it and writes once the second start has returned.
TEST_F(InitScript, AStartThatAnotherStartOvertookLeavesTheOthersStackServing) {
    const std::string programs = root.path("/held-programs");
    const std::string gate = root.path("/gate");
    std::filesystem::create_directories(programs);
    std::filesystem::create_symlink(build_path("usr/sbin/stackhost"), programs + "/stackhost");
    root.write("/held-programs/stackplumbd",
               "#!/bin/sh\nread opened <" + gate + "\nexec " + build_path("usr/sbin/stackplumbd") + " \"$@\"\n");
    ASSERT_EQ(chmod((programs + "/stackplumbd").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);

    StartResult first;
    std::thread first_start{[&] {
        first = run("/usr/bin/env", {"KESTA_PROGRAMS=" + programs, source_path("etc/init.d/stackplumb"), "start"});
    }};
    // Opening the gate waits for its reader: the first start has started its host and come to its daemon.
    FileDescriptor held{::open(gate.c_str(), O_WRONLY)};
    ASSERT_TRUE(held);
    auto second = script("start");
    ASSERT_EQ(write(held.get(), "\n", 1), 1);
    held.reset();
    first_start.join();

    EXPECT_EQ(second.status, 0) << second.errors;
    EXPECT_EQ(first.status, 1) << first.errors;
    EXPECT_NE(first.errors.find("the stack already runs"), std::string::npos) << first.errors;
    EXPECT_EQ(script("status").status, 0);
    EXPECT_TRUE(accepts_connections(port));
}

/// A process of the test's own that has nothing to do with the stack: it sleeps until the test ends it.
class Bystander {
public:
    /// Returns once the child runs `sleep`: until the kernel has set up its new command line in the exec, the
    /// process shows an empty one, which the init script rightly takes for one it may not see.
    Bystander() : pid_{fork()} {
        if (pid_ == 0) {
            execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        const std::string sleeping{"sleep\0"
                                   "600\0",
                                   10};
        const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
        while (pid_ > 0 && untouched() && read_file(cmdline).value_or("") != sleeping) sched_yield();
    }
    ~Bystander() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    Bystander(const Bystander&) = delete;
    Bystander& operator=(const Bystander&) = delete;

    pid_t pid() const { return pid_; }
    /// Whether it still sleeps: no signal has ended or stopped it.
    bool untouched() const {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG | WUNTRACED) == 0;
    }

private:
    pid_t pid_;
};

TEST_F(InitScript, RecordsThatNameAnotherProcessAreStaleAndThatProcessIsNeverSignalled) {
    Bystander bystander;
    ASSERT_GT(bystander.pid(), 0);
    const auto record_bystander = [&] {
        for (const char* file : {"/var/run/stackhost.pid", "/usr/tmp/LCK..kesta"})
            root.write(file, std::to_string(bystander.pid()) + "\n");
    };

    record_bystander();
    auto status = script("status");
    EXPECT_EQ(status.status, 3);
    EXPECT_NE(status.errors.find("the stale record is removed"), std::string::npos) << status.errors;
    EXPECT_FALSE(root.read("/var/run/stackhost.pid"));
    EXPECT_FALSE(root.read("/usr/tmp/LCK..kesta"));

    record_bystander();
    auto stopped = script("stop");
    EXPECT_EQ(stopped.status, 0) << stopped.errors;
    EXPECT_NE(stopped.errors.find("/var/run/stackhost.pid names process " + std::to_string(bystander.pid()) +
                                  ", which is not this root's stackhost"),
              std::string::npos)
        << stopped.errors;
    EXPECT_NE(stopped.errors.find("LCK..kesta names process " + std::to_string(bystander.pid()) +
                                  ", which is not this root's stackplumbd"),
              std::string::npos)
        << stopped.errors;
    EXPECT_FALSE(root.read("/var/run/stackhost.pid"));
    EXPECT_FALSE(root.read("/usr/tmp/LCK..kesta"));
    EXPECT_TRUE(bystander.untouched());

    // Nor does a stale record keep the stack from starting.
    record_bystander();
    auto started = script("start");
    EXPECT_EQ(started.status, 0) << started.errors;
    EXPECT_TRUE(accepts_connections(port));
    EXPECT_TRUE(bystander.untouched());
}

TEST_F(InitScript, RecordsOverwrittenWhileTheStackRunsStillNameTheProcessesThatHoldThem) {
    ASSERT_EQ(script("start").status, 0);
    const int host = std::stoi(root.read("/var/run/stackhost.pid").value_or("0"));
    ASSERT_GT(host, 0);
    Bystander bystander;
    ASSERT_GT(bystander.pid(), 0);
    // In place, as `echo N >file` writes them: the files stay those that the host and the daemon hold locked.
    for (const char* record : {"/var/run/stackhost.pid", "/usr/tmp/LCK..kesta"}) {
        std::ofstream overwritten(root.path(record), std::ios::trunc);
        overwritten << bystander.pid() << "\n";
    }

    auto status = script("status");
    EXPECT_EQ(status.status, 0) << status.errors;
    EXPECT_EQ(status.errors.find("stale"), std::string::npos) << status.errors;
    // Taken for stale, the host's record would be removed, and the next start would put a second host on the root.
    auto stopped = script("stop");
    EXPECT_EQ(stopped.status, 0) << stopped.errors;
    for (int waited = 0; waited < 500 && std::filesystem::exists("/proc/" + std::to_string(host)); ++waited)
        usleep(10'000);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(host))) << "the host still runs";
    EXPECT_TRUE(bystander.untouched());
}

TEST_F(InitScript, AnOrdinaryUserIsNotToldThatAStackRunsWhereStaleRecordsNameAnotherUsersProcess) {
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    Bystander bystander;
    ASSERT_GT(bystander.pid(), 0);
    const std::string pid = std::to_string(bystander.pid());
    for (const char* file : {"/var/run/stackhost.pid", "/usr/tmp/LCK..kesta"}) root.write(file, pid + "\n");

    EXPECT_EQ(run_as_stranger(root, source_path("etc/init.d/stackplumb"), {"status"}, "stranger"), 3);
    const std::string said = root.read("/stranger.err").value_or("");
    EXPECT_NE(said.find("/var/run/stackhost.pid names process " + pid +
                        ", which is not this root's stackhost; nobody may not remove the stale record"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("runs as another user"), std::string::npos) << said;
    EXPECT_EQ(root.read("/stranger.out").value_or(""), "stackplumb: the stack is not running\n");
    EXPECT_TRUE(root.read("/var/run/stackhost.pid"));
    EXPECT_TRUE(bystander.untouched());
}

TEST_F(InitScript, TheStackOfAnotherRootIsNotThisRootsAndIsLeftRunning) {
    ASSERT_EQ(script("start").status, 0);
    const auto host = root.read("/var/run/stackhost.pid");
    const auto daemon = root.read("/usr/tmp/LCK..kesta");
    ASSERT_TRUE(host && daemon);

    TemporaryRoot other;  // (which its making selects)
    other.write("/var/run/stackhost.pid", *host);
    other.write("/usr/tmp/LCK..kesta", *daemon);
    auto stopped = run(source_path("etc/init.d/stackplumb"), {"stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.errors;
    EXPECT_NE(stopped.errors.find("the stale record is removed"), std::string::npos) << stopped.errors;
    root.select();
    EXPECT_TRUE(runs("/var/run/stackhost.pid"));
    EXPECT_TRUE(runs("/usr/tmp/LCK..kesta"));
    EXPECT_TRUE(accepts_connections(port));
}

TEST_F(InitScript, AStackStartedFromOtherProgramFilesIsStillThisRootsWhileItHoldsItsRecords) {
    ASSERT_EQ(script("start").status, 0);
    const auto host = root.read("/var/run/stackhost.pid");
    ASSERT_TRUE(host);
    // The programs named now are other files (an upgrade moved them, or another tree is named): the processes that
    // hold this root's records locked are its stack all the same, never stale records to be forgotten.
    for (const char* program : {"/elsewhere/stackhost", "/elsewhere/stackplumbd"})
        root.write(program, "#!/bin/sh\nexit 1\n");
    setenv("KESTA_PROGRAMS", root.path("/elsewhere").c_str(), 1);

    auto status = script("status");
    EXPECT_EQ(status.status, 0) << status.errors;
    auto stopped = script("stop");
    EXPECT_EQ(stopped.status, 0) << stopped.errors;
    EXPECT_EQ(stopped.errors.find("stale"), std::string::npos) << stopped.errors;
    const auto state = read_file("/proc/" + *host + "/stat").value_or("");
    EXPECT_TRUE(state.empty() || state.substr(state.rfind(')') + 2, 1) == "Z") << "the host still runs: " << state;
    setenv("KESTA_PROGRAMS", build_path("usr/sbin").c_str(), 1);
}

TEST_F(InitScript, ARootNamedFromTheWorkingDirectoryIsTheDirectoryItNames) {
    const std::filesystem::path absolute = root.path();
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(absolute.parent_path());
    auto relative = [&] { setenv("KESTA_ROOT", absolute.filename().c_str(), 1); };

    relative();
    auto started = script("start");
    ASSERT_EQ(started.status, 0) << started.errors;
    EXPECT_TRUE(accepts_connections(port));
    const auto host = root.read("/var/run/stackhost.pid");
    ASSERT_TRUE(host);
    // The stack so started is the same root's whichever way the root is named.
    root.select();
    EXPECT_EQ(script("status").status, 0);
    relative();
    EXPECT_EQ(script("status").status, 0);
    auto stopped = script("stop");
    EXPECT_EQ(stopped.status, 0) << stopped.errors;
    EXPECT_EQ(stopped.errors.find("stale"), std::string::npos) << stopped.errors;
    // Ended, though whoever reaps it may not have yet.
    const auto state = read_file("/proc/" + *host + "/stat").value_or("");
    EXPECT_TRUE(state.empty() || state.substr(state.rfind(')') + 2, 1) == "Z") << state;

    std::filesystem::current_path(previous);
    root.select();
}

// A root that is no directory (a name mistyped) is refused by every action, rather than found without a stack: a
// stop there would say that the stack is stopped while the one meant runs on.
TEST_F(InitScript, ARootThatIsNoDirectoryIsRefused) {
    ASSERT_EQ(script("start").status, 0);
    const std::string mistyped = root.path() + ".mistyped";
    for (const std::string& named : {mistyped, std::string{"relative.mistyped"}}) {
        setenv("KESTA_ROOT", named.c_str(), 1);
        for (const char* action : {"stop", "start", "status", "restart"}) {
            auto refused = script(action);
            EXPECT_EQ(refused.status, 1) << named << " " << action;
            EXPECT_EQ(refused.errors, "stackplumb: the root " + named + " is not a directory\n") << named << action;
        }
    }
    root.select();
    EXPECT_EQ(script("status").status, 0) << "the stack meant runs on";
    EXPECT_EQ(script("stop").status, 0);
}

TEST_F(InitScript, ARootNamedFromTheWorkingDirectoryIsNotOneThatCdpathFinds) {
    const std::filesystem::path absolute = root.path();
    const auto previous = std::filesystem::current_path();
    // A directory of the same name elsewhere, which a cd that searched CDPATH would take first.
    const std::filesystem::path decoy = absolute.string() + ".cdpath";
    std::filesystem::create_directories(decoy / absolute.filename());
    std::filesystem::current_path(absolute.parent_path());
    setenv("CDPATH", decoy.c_str(), 1);
    setenv("KESTA_ROOT", absolute.filename().c_str(), 1);

    auto started = script("start");
    EXPECT_EQ(started.status, 0) << started.errors;
    EXPECT_TRUE(root.read("/var/run/stackhost.pid")) << "the host's record is the working directory's root's";
    EXPECT_EQ(script("stop").status, 0);

    unsetenv("CDPATH");
    std::filesystem::current_path(previous);
    root.select();
    script("stop");
    std::filesystem::remove_all(decoy);
}

TEST_F(InitScript, ARootNamedThroughALinkOrDotsIsTheDirectoryItNames) {
    const std::filesystem::path absolute = root.path();
    const std::filesystem::path link = absolute.string() + ".link";
    std::filesystem::create_directory_symlink(absolute, link);
    const std::string named_by_link = link.string();
    const std::string named_by_dots =
        absolute.parent_path().string() + "//./" + absolute.filename().string() + "/../" + absolute.filename().string();

    auto started = script("start");
    ASSERT_EQ(started.status, 0) << started.errors;
    const auto host = root.read("/var/run/stackhost.pid");
    ASSERT_TRUE(host);
    // The running stack is this root's however the root is named; its records stay where they are.
    for (const std::string& name : {named_by_link, named_by_dots}) {
        setenv("KESTA_ROOT", name.c_str(), 1);
        auto status = script("status");
        EXPECT_EQ(status.status, 0) << name << ": " << status.errors;
        EXPECT_EQ(status.errors.find("stale"), std::string::npos) << status.errors;
    }
    root.select();
    EXPECT_TRUE(runs("/var/run/stackhost.pid"));
    EXPECT_TRUE(runs("/usr/tmp/LCK..kesta"));

    setenv("KESTA_ROOT", named_by_link.c_str(), 1);
    auto stopped = script("stop");
    EXPECT_EQ(stopped.status, 0) << stopped.errors;
    EXPECT_EQ(stopped.errors.find("stale"), std::string::npos) << stopped.errors;
    const auto state = read_file("/proc/" + *host + "/stat").value_or("");
    EXPECT_TRUE(state.empty() || state.substr(state.rfind(')') + 2, 1) == "Z") << state;

    root.select();
    std::filesystem::remove(link);
}

TEST_F(InitScript, AStackWhoseHostWasKilledStartsAgain) {
    ASSERT_EQ(script("start").status, 0);
    auto host = root.read("/var/run/stackhost.pid");
    ASSERT_TRUE(host);
    kill(std::stoi(*host), SIGKILL);
    while (kill(std::stoi(*host), 0) == 0) usleep(10000);
    // The daemon outlives its host, serving nothing: the status says so rather than that nothing runs.
    std::string said;
    auto* status = popen((source_path("etc/init.d/stackplumb") + " status").c_str(), "r");
    ASSERT_NE(status, nullptr);
    char line[512];
    while (fgets(line, sizeof line, status)) said += line;
    EXPECT_EQ(WEXITSTATUS(pclose(status)), 3);
    auto daemon = root.read("/usr/tmp/LCK..kesta").value_or("");
    daemon = daemon.substr(0, daemon.find('\n'));
    EXPECT_NE(said.find("its host has gone, and stackplumbd (process " + daemon + ") is left"), std::string::npos)
        << said;
    auto started = script("start");
    EXPECT_EQ(started.status, 0) << started.errors;
    EXPECT_TRUE(accepts_connections(port));
}

}  // namespace
}  // namespace kesta::test
