// The trace multiplexer in a running host, between a stream that stands for the stack and the host's TCP: framewatch
// sees the RFC 1006 traffic of a connection to a peer on the loopback, while the traffic itself goes on unchanged.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "../../system/host_process.h"
#include "base/files.h"
#include "base/octet_reader.h"
#include "kesta/streams.h"
#include "support/octets.h"
#include "support/text.h"

namespace kesta::test {
namespace {

using namespace tpi;

int put(int stream, Octets control, std::optional<Octets> data = {}) {
    strbuf c{0, static_cast<int>(control.size()), reinterpret_cast<char*>(control.data())};
    strbuf d{0, data ? static_cast<int>(data->size()) : -1, data ? reinterpret_cast<char*>(data->data()) : nullptr};
    return str_putmsg(stream, &c, &d, 0);
}

/// The primitive type of the next message that comes up a stream (with waiting), and its data.
std::pair<std::int32_t, Octets> next(int stream) {
    Octets control(4096);
    Octets data(65536);
    strbuf c{4096, 0, reinterpret_cast<char*>(control.data())};
    strbuf d{65536, 0, reinterpret_cast<char*>(data.data())};
    int flags = 0;
    if (str_getmsg(stream, &c, &d, &flags) < 0 || c.len < 4) return {-1, {}};
    data.resize(static_cast<std::size_t>(std::max(d.len, 0)));
    return {*OctetReader{control}.number<std::int32_t>(4), data};
}

/// A peer that listens on a loopback port of its own.
struct Peer {
    FileDescriptor listener{::socket(AF_INET, SOCK_STREAM, 0)};
    std::uint16_t port = 0;

    Peer() {
        sockaddr_in address{.sin_family = AF_INET};
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener.get(), 1) != 0 ||
            getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
    }
};

// A connect request and its confirmation in TPKTs (RFC 1006 clause 6, ISO 8073 clause 13.3 and 13.4).
constexpr std::string_view connect_request = "03 00 00 16 11 e0 00 00 00 01 00 c0 01 0b c1 02 00 01 c2 02 12 34";
constexpr std::string_view connect_confirm = "03 00 00 0b 06 d0 00 01 00 07 00";

TEST(LiveTrace, FramewatchSeesAConnectionThroughTheMultiplexer) {
    HostProcess host{"[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(free_port()) + "\n"};
    ASSERT_EQ(host.start().status, 0);
    Peer peer;
    ASSERT_NE(peer.port, 0);

    int stack = str_open("/dev/rfcsn", O_RDWR);
    ASSERT_GE(stack, 0) << std::strerror(errno);
    int tcp = str_open("/dev/tcp", O_RDWR);
    ASSERT_GE(tcp, 0) << std::strerror(errno);
    ASSERT_GE(str_ioctl(stack, I_LINK, tcp), 0) << std::strerror(errno);
    str_close(tcp);

    pid_t watcher = spawn_program(host.root, build_path("usr/bin/framewatch"),
                                  {"-u", "-t", "-i", "/dev/rfcsn", "tcp", "tp"}, "framewatch");
    ASSERT_TRUE(file_shows(host.root, "/framewatch.out", {"Using interface /dev/rfcsn\n", "Protocol"}))
        << host.root.read("/framewatch.out").value_or("") << host.root.read("/framewatch.err").value_or("");

    ASSERT_EQ(put(stack, primitive(TBindReq{T_BIND_REQ, 16, 16, 0}, loopback(0))), 0);
    EXPECT_EQ(next(stack).first, T_BIND_ACK);
    ASSERT_EQ(put(stack, primitive(TConnReq{T_CONN_REQ, 16, 20, 0, 0}, loopback(peer.port))), 0);
    EXPECT_EQ(next(stack).first, T_OK_ACK);
    FileDescriptor accepted{accept(peer.listener.get(), nullptr, nullptr)};
    ASSERT_GE(accepted.get(), 0);
    EXPECT_EQ(next(stack).first, T_CONN_CON);

    // The request reaches the peer unchanged, and the peer's confirmation reaches the stack.
    ASSERT_EQ(put(stack, primitive(TData{T_DATA_REQ, 0}), hex(connect_request)), 0);
    Octets received(22);
    ASSERT_EQ(read(accepted.get(), received.data(), received.size()), 22);
    EXPECT_EQ(received, hex(connect_request));
    const Octets confirm = hex(connect_confirm);
    ASSERT_EQ(write(accepted.get(), confirm.data(), confirm.size()), static_cast<ssize_t>(confirm.size()));
    auto [type, data] = next(stack);
    EXPECT_EQ(type, T_DATA_IND);
    EXPECT_EQ(data, confirm);

    EXPECT_TRUE(file_shows(host.root, "/framewatch.out",
                           {"version 3, ", "Connect Request, 1 => 0", "version 3, ", "Connect Confirm"}))
        << host.root.read("/framewatch.out").value_or("");

    // A burst that TCP hands up in reads of up to 64 KiB is traced whole: every TPDU of it is printed, up to the
    // disconnect request at its end.
    constexpr std::size_t burst_tpdus = 20;  // more than one read, and less than the tracer's stream head holds
    Octets burst;
    for (std::size_t i = 0; i < burst_tpdus; ++i) burst = burst + (hex("03 00 10 00 02 f0 80") + Octets(4096 - 7));
    burst = burst + hex("03 00 00 0b 06 80 00 01 00 07 00");
    ASSERT_EQ(write(accepted.get(), burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    for (std::size_t got = 0; got < burst.size();) {
        auto [indication, octets] = next(stack);
        ASSERT_EQ(indication, T_DATA_IND);
        got += octets.size();
    }
    ASSERT_TRUE(file_shows(host.root, "/framewatch.out", {"Disconnect Request"}))
        << host.root.read("/framewatch.out").value_or("") << host.root.read("/framewatch.err").value_or("");
    const std::string traced = host.root.read("/framewatch.out").value_or("");
    std::size_t data_tpdus = 0;
    for (auto at = traced.find("Data, TPDU-NR 0"); at != std::string::npos; at = traced.find("Data, TPDU-NR 0", at + 1))
        ++data_tpdus;
    EXPECT_EQ(data_tpdus, burst_tpdus);
    EXPECT_EQ(traced.find("**"), std::string::npos) << traced;

    // A tracer that reads nothing holds no traffic back: 300 units of 2000 octets all reach the peer.
    ASSERT_EQ(kill(watcher, SIGSTOP), 0);
    const Octets unit = pattern(2000);
    std::size_t arrived = 0;
    Octets piece(65536);
    for (int index = 0; index < 300; ++index) {
        ASSERT_EQ(put(stack, primitive(TData{T_DATA_REQ, 0}), unit), 0);
        while (arrived < (index + 1) * unit.size()) {
            const ssize_t got = read(accepted.get(), piece.data(), piece.size());
            ASSERT_GT(got, 0);
            arrived += static_cast<std::size_t>(got);
        }
    }
    EXPECT_EQ(arrived, 300 * unit.size());
    ASSERT_EQ(kill(watcher, SIGCONT), 0);

    kill(watcher, SIGTERM);
    int status = 0;
    waitpid(watcher, &status, 0);
    str_close(stack);
    EXPECT_EQ(host.stop(), 0);
}

TEST(LiveTrace, AStrangerMayNotTrace) {
    HostProcess host{"[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(free_port()) + "\n"};
    // A root is open to every user, as / is; a temporary one starts closed.
    ASSERT_EQ(chmod(host.root.path().c_str(), 0755), 0);
    ASSERT_EQ(host.start().status, 0);
    EXPECT_EQ(run_as_stranger(host.root, build_path("usr/bin/framewatch"), {"-i", "/dev/rfcsn", "tcp"}, "stranger"), 1);
    EXPECT_TRUE(holds_in_order(host.root.read("/stranger.out").value_or(""),
                               {"Could not open requested device /dev/rfcsn: errno 13\n"}));
    EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace kesta::test
