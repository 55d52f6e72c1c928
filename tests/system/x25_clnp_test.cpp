// Two stacks on loopback, each the shipped X.25 node for CLNP, whose PDUs travel over the calls of the host's XOT
// driver: an echo from one to the other calls the peer's DTE and the peer answers over the same call, and an
// association over class 4 transport carries data there and back.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "base/files.h"
#include "host_process.h"

namespace kesta::test {
namespace {

constexpr const char* configuration = "/etc/DARIvave/stackplumb/stackplumbd.conf";

struct NodeAddresses {
    std::string dte;
    std::string nsap;
};
const NodeAddresses alpha_addresses{"1111", "49000102000000000101"};
const NodeAddresses beta_addresses{"2222", "49000102000000000201"};

/// The shipped file of an X.25 node for CLNP, for a node whose peer is `peer`: the file's node and its peer swap
/// places for the second node. Each address appears in the file as its digits, a DTE address's also behind its digit
/// count.
std::string x25_node(const NodeAddresses& own, const NodeAddresses& peer) {
    std::string text = read_file(source_path("etc/DARIvave/stackplumb/x25-clnp-node.conf")).value_or("");
    const auto replace_all = [&](const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    };
    replace_all(alpha_addresses.nsap, "@own-nsap@");
    replace_all(alpha_addresses.dte, "@own-dte@");
    replace_all(beta_addresses.nsap, "@peer-nsap@");
    replace_all(beta_addresses.dte, "@peer-dte@");
    replace_all("@own-nsap@", own.nsap);
    replace_all("@own-dte@", own.dte);
    replace_all("@peer-nsap@", peer.nsap);
    replace_all("@peer-dte@", peer.dte);
    return text;
}

/// One node: a stack host in a root of its own with an XOT link to the other, built by stackplumbd.
struct Node {
    Node(const NodeAddresses& own, const NodeAddresses& peer, std::uint16_t xot_port, std::uint16_t peer_port)
        : host{"[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(free_port()) +
               "\n[[x25]]\nlink = 0\nlisten = \"127.0.0.1:" + std::to_string(xot_port) + "\"\nroutes = { \"" +
               peer.dte + "\" = \"127.0.0.1:" + std::to_string(peer_port) + "\" }\n"} {
        host.root.write(configuration, x25_node(own, peer));
    }

    ~Node() {
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
    }

    /// Starts the host and has the daemon build the stack; what failed, if anything did.
    std::optional<std::string> start() {
        host.root.select();
        if (auto started = host.start(); started.status != 0) return "stackhost: " + started.errors;
        if (const int status = run("usr/sbin/stackplumbd", {}, "stackplumbd"); status != 0)
            return "stackplumbd: " + host.root.read("/stackplumbd.err").value_or("");
        auto recorded = host.root.read("/usr/tmp/LCK..kesta");
        daemon = recorded && !recorded->empty() ? std::stoi(*recorded) : 0;
        return std::nullopt;
    }

    /// Runs a program of the build tree against this node to its end: its exit status.
    int run(const std::string& program, std::vector<std::string> arguments, const std::string& name) {
        host.root.select();
        int status = 0;
        waitpid(spawn_program(host.root, build_path(program), std::move(arguments), name), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output(const std::string& name) const { return host.root.read("/" + name + ".out").value_or(""); }

    HostProcess host;
    pid_t daemon = 0;
};

class X25Nodes : public testing::Test {
protected:
    void SetUp() override {
        const std::uint16_t alpha_port = free_port();
        const std::uint16_t beta_port = free_port();
        alpha.emplace(alpha_addresses, beta_addresses, alpha_port, beta_port);
        beta.emplace(beta_addresses, alpha_addresses, beta_port, alpha_port);
        auto failed = alpha->start();
        ASSERT_FALSE(failed) << *failed;
        failed = beta->start();
        ASSERT_FALSE(failed) << *failed;
    }

    std::optional<Node> alpha;
    std::optional<Node> beta;
};

TEST_F(X25Nodes, EchoesPassBothWaysOverACircuit) {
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
}

TEST_F(X25Nodes, AnAssociationOverClassFourCarriesDataBothWays) {
    beta->host.root.select();
    const pid_t echo = spawn_program(beta->host.root, build_path("usr/bin/assoc_echo"),
                                     {"s/s/s/0x" + beta_addresses.nsap}, "assoc_echo");
    ASSERT_TRUE(file_shows(beta->host.root, "/assoc_echo.out", {"waiting for associations"}));
    const int status = alpha->run(
        "usr/bin/assoc_call",
        {"-c", "3", "-s", "1000", "c/c/c/0x" + alpha_addresses.nsap, "s/s/s/0x" + beta_addresses.nsap}, "assoc_call");
    kill(echo, SIGTERM);
    waitpid(echo, nullptr, 0);
    EXPECT_EQ(status, 0) << alpha->host.root.read("/assoc_call.err").value_or("")
                         << beta->host.root.read("/assoc_echo.err").value_or("");
    EXPECT_NE(alpha->output("assoc_call").find("value 3 of 1000 octets came back intact"), std::string::npos)
        << alpha->output("assoc_call");
}

}  // namespace
}  // namespace kesta::test
