// Two stacks on loopback, each the shipped X.25 node for CLNP, whose PDUs travel over the calls of the host's XOT
// driver: an echo from one to the other calls the peer's DTE and the peer answers over the same call, and an
// association over class 4 transport carries data there and back.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "base/files.h"
#include "shipped_nodes.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

const X25Addresses& alpha_addresses = x25_shipped_own;
const X25Addresses& beta_addresses = x25_shipped_peer;

class X25Nodes : public testing::Test {
protected:
    void SetUp() override {
        alpha_port = free_port();
        const std::uint16_t beta_port = free_port();
        alpha.emplace(x25_settings(beta_addresses, alpha_port, beta_port),
                      x25_clnp_node(alpha_addresses, beta_addresses));
        beta.emplace(x25_settings(alpha_addresses, beta_port, alpha_port),
                     x25_clnp_node(beta_addresses, alpha_addresses));
        auto failed = alpha->start();
        ASSERT_FALSE(failed) << *failed;
        failed = beta->start();
        ASSERT_FALSE(failed) << *failed;
    }

    pid_t start_echo();
    void expect_call_echoed(const std::string& count, const std::string& size);
    /// One association as `expect_call_echoed` makes it, towards a responder started for it and ended after it.
    void expect_echoed(const std::string& count, const std::string& size);

    std::uint16_t alpha_port = 0;
    std::optional<StackNode> alpha;
    std::optional<StackNode> beta;
};

TEST_F(X25Nodes, EchoesPassBothWaysOverACircuit) {
    alpha->host.root.select();
    const pid_t watcher = spawn_program(alpha->host.root, build_path("usr/bin/framewatch"),
                                        {"-u", "-i", "/dev/x25", "x25", "or", "clnp"}, "framewatch");
    ASSERT_TRUE(file_shows(alpha->host.root, "/framewatch.out", {"Protocol"}))
        << alpha->host.root.read("/framewatch.err").value_or("");
    EXPECT_EQ(alpha->run("usr/bin/echoprobe", {"-n", beta_addresses.nsap}, "echoprobe"), 0)
        << alpha->output("echoprobe") << alpha->host.root.read("/var/log/stackhost.log").value_or("");
    EXPECT_EQ(alpha->output("echoprobe"), beta_addresses.nsap + " is alive\n");
    EXPECT_EQ(beta->run("usr/bin/echoprobe", {"-n", alpha_addresses.nsap}, "echoprobe"), 0)
        << beta->output("echoprobe");
    EXPECT_EQ(beta->output("echoprobe"), alpha_addresses.nsap + " is alive\n");
    // One circuit carried both ways: alpha called, beta accepted, and beta's echo went back over that call.
    const std::string calling = alpha->host.root.read("/var/log/stackhost.log").value_or("");
    const std::string called = beta->host.root.read("/var/log/stackhost.log").value_or("");
    EXPECT_NE(calling.find("X25 connection established"), std::string::npos) << calling;
    EXPECT_NE(called.find("Accepting X25 connection"), std::string::npos) << called;
    EXPECT_EQ(called.find("Initiating X25 connection"), std::string::npos) << called;

    // The call carries the protocol identifier of CLNP and circuit number 0, and the echo follows its acceptance.
    EXPECT_TRUE(file_shows(alpha->host.root, "/framewatch.out",
                           {"CALL REQUEST", "5 bytes user data:", "81 04 02 00 00", "CALL ACCEPT", " DATA", "CLNP"}))
        << alpha->host.root.read("/framewatch.out").value_or("");
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
}

/// Starts a responder on beta that answers associations one after another; its process id.
pid_t X25Nodes::start_echo() {
    beta->host.root.select();
    const pid_t echo = spawn_program(beta->host.root, build_path("usr/bin/assoc_echo"),
                                     {"s/s/s/0x" + beta_addresses.nsap}, "assoc_echo");
    EXPECT_TRUE(file_shows(beta->host.root, "/assoc_echo.out", {"waiting for associations"}))
        << beta->host.root.read("/assoc_echo.err").value_or("");
    return echo;
}

/// One association from alpha, opened, used and closed as a user does: `count` values of `size` octets over
/// class 4 there and back, each intact.
void X25Nodes::expect_call_echoed(const std::string& count, const std::string& size) {
    const int status = alpha->run(
        "usr/bin/assoc_call",
        {"-c", count, "-s", size, "c/c/c/0x" + alpha_addresses.nsap, "s/s/s/0x" + beta_addresses.nsap}, "assoc_call");
    EXPECT_EQ(status, 0) << alpha->host.root.read("/assoc_call.err").value_or("")
                         << beta->host.root.read("/assoc_echo.err").value_or("");
    EXPECT_NE(alpha->output("assoc_call").find("value " + count + " of " + size + " octets came back intact"),
              std::string::npos)
        << alpha->output("assoc_call");
}

void X25Nodes::expect_echoed(const std::string& count, const std::string& size) {
    const pid_t echo = start_echo();
    expect_call_echoed(count, size);
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
}

TEST_F(X25Nodes, AnAssociationOverClassFourCarriesDataBothWays) {
    expect_echoed("3", "1000");
}

// Many times what one TSDU fragment, the session's queue or one interaction of the programming interface holds.
TEST_F(X25Nodes, AValueOfAMegabyteGoesOverClassFourThereAndBackWhole) {
    expect_echoed("1", "1048576");
}

// Associations one after another on the same nodes and call, each opened, used and closed: three towards one
// responder, then each towards a responder started afresh as the one before ends.
TEST_F(X25Nodes, AssociationsOneAfterAnotherEachCarryTheirValues) {
    const pid_t echo = start_echo();
    for (const char* size : {"1000", "70000", "1000"}) {
        SCOPED_TRACE(size);
        expect_call_echoed("2", size);
    }
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        expect_echoed("2", "1000");
    }
}

TEST_F(X25Nodes, FramewatchTracesAWholeAssociationOnTheX25SourceLayerByLayer) {
    alpha->host.root.select();
    const pid_t watcher =
        spawn_program(alpha->host.root, build_path("usr/bin/framewatch"),
                      {"-u", "-t", "-i", "/dev/x25", "cons", "or", "clnp", "tp", "ses", "pres+"}, "framewatch");
    ASSERT_TRUE(file_shows(alpha->host.root, "/framewatch.out", {"Protocol"}))
        << alpha->host.root.read("/framewatch.err").value_or("");
    beta->host.root.select();
    const pid_t echo = spawn_program(beta->host.root, build_path("usr/bin/assoc_echo"),
                                     {"s/s/s/0x" + beta_addresses.nsap}, "assoc_echo");
    ASSERT_TRUE(file_shows(beta->host.root, "/assoc_echo.out", {"waiting for associations"}));
    // One small value: a reader that falls behind loses records, and this one must see every packet.
    const int status = alpha->run(
        "usr/bin/assoc_call",
        {"-c", "1", "-s", "100", "c/c/c/0x" + alpha_addresses.nsap, "s/s/s/0x" + beta_addresses.nsap}, "assoc_call");
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
    EXPECT_EQ(status, 0) << alpha->host.root.read("/assoc_call.err").value_or("");

    // The call for CLNP, then every PDU of the association in X.25 DATA packets, through CLNP to ACSE.
    EXPECT_TRUE(file_shows(
        alpha->host.root, "/framewatch.out",
        {"X.25  Sent PDU, link 0", "CALL REQUEST,  DST:2222, SRC:1111, ", "5 bytes user data:", "81 04 02 00 00",
         "CALL ACCEPT", "DATA (0, 0)", "CLNP  Sent 70 bytes, 49000102000000000101 => 49000102000000000201",
         "TP    Sent 30 bytes, Connect Request", "TP    Rcvd 19 bytes, Connect Confirm",
         "TP    Rcvd 6 bytes, Disconnect Confirm"}))
        << alpha->output("framewatch");
    kill(watcher, SIGTERM);
    waitpid(watcher, nullptr, 0);
    EXPECT_TRUE(shows_small_association(alpha->output("framewatch"))) << alpha->output("framewatch");
    EXPECT_EQ(alpha->output("framewatch").find("**"), std::string::npos) << alpha->output("framewatch");
}

/// Reads exactly `size` octets from `socket`, or fewer when it ends or times out.
Octets read_octets(int socket, std::size_t size) {
    Octets octets(size);
    std::size_t have = 0;
    while (have < size) {
        const ssize_t got = recv(socket, octets.data() + have, size - have, 0);
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    octets.resize(have);
    return octets;
}

TEST_F(X25Nodes, ACallForNoSubnetworkUserIsClearedWithDiagnostic245) {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    const timeval limit{10, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(alpha_port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
    // RFC 1613 header, then a call request on channel 1 from DTE 3333 to 1111 whose user data names a protocol
    // that no SN-SAP of the node selects.
    const Octets call = hex("0000 000D  10 01 0B  44 1111 3333  00  CC 00 00 00");
    ASSERT_EQ(send(socket, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t>(call.size()));
    const Octets header = read_octets(socket, 4);
    ASSERT_EQ(header.size(), 4u) << alpha->host.root.read("/var/log/stackhost.log").value_or("");
    const Octets clear = read_octets(socket, static_cast<std::size_t>(header[2] << 8 | header[3]));
    ASSERT_GE(clear.size(), 5u);
    EXPECT_EQ(shown(OctetSpan{clear}.first(3)), shown(hex("10 01 13")));
    EXPECT_EQ(clear[4], 245) << shown(clear);
    close(socket);
    // The host writes a turn's log lines once the turn is done, which may be after the clear has reached us.
    EXPECT_TRUE(file_shows(alpha->host.root, "/var/log/stackhost.log", {"N_CONN_IND denied, sap failure (pid = 204)."}))
        << alpha->host.root.read("/var/log/stackhost.log").value_or("");
}

}  // namespace
}  // namespace kesta::test
