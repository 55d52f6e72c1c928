// Two nodes on loopback that speak ISO transport over TCP (RFC 1006), alpha at 127.0.0.1 and beta at 127.0.0.2 on
// one port, each started by its init script as a user would. In the midst of a bulk transfer from alpha to beta one
// party is ended with SIGKILL: the calling or the answering application, alpha's daemon or host, or beta's host.
// Every party left sees an abort, an error return or a hang-up within a bounded time; the init script brings the
// stack back and an association then passes; at the end the stacks stop, which they do only once no stream is left
// open, and nothing they ran is left running. The applications are the association library's sample programs, and
// two of the test's own on /dev/itotdev, through the transport layer interface and TPI.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>
#include <kesta/tli.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "base/files.h"
#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "host_process.h"
#include "support/text.h"

namespace kesta::test {
namespace {

using Clock = std::chrono::steady_clock;

/// How long a party left may take to notice what happened: far more than any of them needs.
constexpr std::chrono::seconds patience{20};

/// The exit status of a process of this test, a child or a daemon it adopted as their subreaper, once it has ended
/// (128 + the signal that ended it; -1 when another reaped it); none when it still runs after `wait`.
std::optional<int> end_of(pid_t process, std::chrono::milliseconds wait = patience) {
    constexpr std::chrono::milliseconds pause{20};
    for (const auto deadline = Clock::now() + wait;; std::this_thread::sleep_for(pause)) {
        int status = 0;
        const pid_t ended = waitpid(process, &status, WNOHANG);
        if (ended == process) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (ended < 0 && kill(process, 0) != 0 && errno == ESRCH) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

/// Whether any of `texts` appears in what a program wrote to the root's "/NAME.out" and "/NAME.err" within `wait`.
bool says_any(const TemporaryRoot& root, const std::string& name, const std::vector<std::string_view>& texts,
              std::chrono::milliseconds wait = patience) {
    constexpr std::chrono::milliseconds pause{20};
    for (const auto deadline = Clock::now() + wait;; std::this_thread::sleep_for(pause)) {
        const std::string said =
            root.read("/" + name + ".out").value_or("") + root.read("/" + name + ".err").value_or("");
        for (std::string_view text : texts)
            if (said.find(text) != std::string::npos) return true;
        if (Clock::now() >= deadline) return false;
    }
}

/// A node: the shipped settings and configuration (a listener and a pool of 32 on RFC 1006) in a root of its own,
/// with its own loopback address on the port shared by both nodes.
class Node {
public:
    Node(std::string address, std::uint16_t port) : address{std::move(address)} {
        const std::string shipped = "etc/DARIvave/stackplumb/";
        root.write("/" + shipped + "stackhost.toml", read_file(source_path(shipped + "stackhost.toml")).value_or("") +
                                                         "\n[tcp]\naddress = \"" + this->address +
                                                         "\"\nport = " + std::to_string(port) + "\n");
        root.write("/" + shipped + "stackplumbd.conf",
                   read_file(source_path(shipped + "stackplumbd.conf")).value_or(""));
    }

    /// Runs the init script with `action` to its end: its exit status, or none when it did not end in time.
    std::optional<int> init_script(const std::string& action) {
        root.select();
        const pid_t script = spawn_program(root, source_path("etc/init.d/stackplumb"), {action}, "stackplumb");
        return end_of(script, std::chrono::seconds(60));
    }

    /// What the init script said last.
    std::string script_said() const {
        return root.read("/stackplumb.out").value_or("") + root.read("/stackplumb.err").value_or("");
    }

    /// The host and the daemon that the root's pid and lock files name; 0 when there is none.
    pid_t host() const { return recorded("/var/run/stackhost.pid"); }
    pid_t daemon() const { return recorded("/usr/tmp/LCK..kesta"); }

    /// Starts a program of the build tree against this node, its output in the root's "/NAME.out" and "/NAME.err".
    pid_t spawn(const std::string& program, std::vector<std::string> arguments, const std::string& name) const {
        root.select();
        return spawn_program(root, build_path(program), std::move(arguments), name);
    }

    TemporaryRoot root;
    const std::string address;

private:
    pid_t recorded(const std::string& file) const {
        const std::string text = root.read(file).value_or("");
        return text.empty() ? 0 : std::stoi(text);
    }
};

// The test's own programs on /dev/itotdev: the caller connects and sends TSDUs until something ends the
// connection; the answerer accepts one connection after another and takes what comes. Each says, on its standard
// output, what it saw: a disconnect indication, or the end of its stream.

constexpr const char* transport_node = "/dev/itotdev";
constexpr std::string_view tli_selector = "bulk";
/// The network of ISO transport over TCP, as a bind names it.
constexpr std::string_view rfc1006_network = "rk6";
constexpr std::size_t tsdu_size = 4096;
/// TSDUs sent before the caller says it is in the midst of the transfer.
constexpr int tsdus_before_saying = 20;

/// A transport address of the RFC 1006 provider: the selector and the network address, each behind its length.
Octets transport_address(std::string_view tsel, OctetSpan network) {
    Octets address;
    OctetWriter{address}.length_prefixed(as_octets(tsel)).length_prefixed(network);
    return address;
}

/// A TPI endpoint of a child process.
class TpiEndpoint {
public:
    /// Opens and binds an endpoint through the transport layer interface; exits when that fails.
    TpiEndpoint(const Octets& address, unsigned connect_indications) : fd_{t_open(transport_node, O_RDWR, nullptr)} {
        if (fd_ < 0) quit("t_open");
        struct t_bind request {
            {0, static_cast<unsigned>(address.size()),
             reinterpret_cast<char*>(const_cast<std::uint8_t*>(address.data()))},
                connect_indications
        };
        if (t_bind(fd_, &request, nullptr) != 0) quit("t_bind");
    }

    /// Sends a primitive, with data if any; false when the stream refuses it.
    bool put(const Octets& control, OctetSpan data = {}, bool high_priority = false) const {
        strbuf control_part{0, static_cast<int>(control.size()),
                            reinterpret_cast<char*>(const_cast<std::uint8_t*>(control.data()))};
        strbuf data_part{0, static_cast<int>(data.size()),
                         reinterpret_cast<char*>(const_cast<std::uint8_t*>(data.data()))};
        return str_putmsg(fd_, &control_part, data.empty() ? nullptr : &data_part, high_priority ? RS_HIPRI : 0) == 0;
    }

    /// The type of the next primitive, waiting for it; none at the end of the stream or when it fails. Its control
    /// part stays in `control`.
    std::optional<std::int32_t> next() {
        control_.resize(STR_MAX_CONTROL);
        data_.resize(STR_MAX_DATA);
        strbuf control_part{static_cast<int>(control_.size()), 0, reinterpret_cast<char*>(control_.data())};
        strbuf data_part{static_cast<int>(data_.size()), 0, reinterpret_cast<char*>(data_.data())};
        int flags = 0;
        if (str_getmsg(fd_, &control_part, &data_part, &flags) < 0) return std::nullopt;
        control_.resize(static_cast<std::size_t>(std::max(control_part.len, 0)));
        if (control_.empty() && data_part.len <= 0) return std::nullopt;
        return word(0);
    }

    /// A word of the last primitive's control part; -1 past its end.
    std::int32_t word(std::size_t at) const {
        OctetReader in{control_};
        if (!in.skip(at)) return -1;
        return static_cast<std::int32_t>(in.u32().value_or(0xFFFFFFFF));
    }

    /// Waits for the stream to take more, or to have something to read; whether it can take more.
    bool can_send() const {
        pollfd wanted{fd_, POLLIN | POLLPRI | POLLOUT, 0};
        if (str_poll(&wanted, 1, -1) < 0) return false;
        return (wanted.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) == 0;
    }

    [[noreturn]] static void quit(const char* step) {
        std::printf("%s failed: %s (%s)\n", step, t_strerror(t_errno), std::strerror(errno));
        std::fflush(stdout);
        _exit(1);
    }

private:
    int fd_;
    Octets control_;
    Octets data_;
};

/// Says why the connection ended, from the primitive that ended it; the exit status of a TPI program.
int tell_end(std::optional<std::int32_t> primitive) {
    if (primitive == tpi::T_DISCON_IND) {
        std::printf("the connection was disconnected\n");
        return 3;
    }
    if (!primitive) {
        std::printf("the stream has ended: %s\n", std::strerror(errno));
        return 4;
    }
    std::printf("primitive %d came\n", *primitive);
    return 5;
}

/// Connects to the answerer at `peer` and sends TSDUs until the connection or the stream ends.
int tpi_caller(const std::string& peer) {
    std::uint8_t network[4];
    if (inet_pton(AF_INET, peer.c_str(), network) != 1) return 2;
    TpiEndpoint endpoint{{}, 0};
    const Octets destination = transport_address(tli_selector, network);
    tpi::TConnReq request;
    request.DEST_length = static_cast<std::int32_t>(destination.size());
    request.DEST_offset = static_cast<std::int32_t>(sizeof request);
    Octets message = to_octets(octets_of(request));
    append(message, destination);
    if (!endpoint.put(message)) return tell_end(std::nullopt);
    for (std::int32_t wanted : {tpi::T_OK_ACK, tpi::T_CONN_CON})
        if (auto came = endpoint.next(); came != wanted) return tell_end(came);
    std::printf("connected\n");
    const Octets tsdu(tsdu_size, 0x5A);
    const Octets data_request = to_octets(octets_of(tpi::TData{tpi::T_DATA_REQ, 0}));
    for (int sent = 0;;) {
        if (!endpoint.can_send()) return tell_end(endpoint.next());
        if (!endpoint.put(data_request, tsdu)) {
            std::printf("sending failed: %s\n", std::strerror(errno));
            return 1;
        }
        if (++sent == tsdus_before_saying) std::printf("sent %d TSDUs\n", sent);
    }
}

/// Accepts one connection after another on the answerer's selector and takes their TSDUs; ends with its stream.
int tpi_answerer() {
    TpiEndpoint endpoint{transport_address(tli_selector, as_octets(rfc1006_network)), 1};
    endpoint.put(to_octets(octets_of(tpi::TCapabilityReq{.CAP_bits1 = tpi::TC1_ACCEPTOR_ID})), {}, true);
    if (auto came = endpoint.next(); came != tpi::T_CAPABILITY_ACK) return tell_end(came);
    const std::int32_t acceptor = endpoint.word(offsetof(tpi::TCapabilityAck, ACCEPTOR_id));
    std::printf("serving\n");
    for (;;) {
        if (auto came = endpoint.next(); came != tpi::T_CONN_IND) return tell_end(came);
        tpi::TConnRes response;
        response.ACCEPTOR_id = acceptor;
        response.SEQ_number = endpoint.word(offsetof(tpi::TConnInd, SEQ_number));
        endpoint.put(to_octets(octets_of(response)));
        if (auto came = endpoint.next(); came != tpi::T_OK_ACK) return tell_end(came);
        std::printf("accepted a connection\n");
        std::optional<std::int32_t> came;
        while ((came = endpoint.next()) == tpi::T_DATA_IND) {
        }
        if (tell_end(came) != 3) return 1;
    }
}

/// Runs a TPI program in a child against `node`, its output in the root's "/NAME.out"; its process id.
template <class Program>
pid_t spawn_tpi(const Node& node, const std::string& name, Program program) {
    node.root.select();
    const pid_t child = fork();
    if (child != 0) return child;
    if (!std::freopen(node.root.path("/" + name + ".out").c_str(), "w", stdout)) _exit(126);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int status = program();
    std::fflush(stdout);
    _exit(status);
}

/// The applications of a transfer.
enum class Interface { association_library, transport_layer_interface };

/// Who is killed.
enum class Victim { caller, answerer, calling_daemon, calling_host, answering_host };

/// What a party left must do: say that the transfer ended, and also end, or go on (a responder serves on).
enum class Survivor { ends, serves_on, killed };

struct Case {
    const char* test_name;
    Victim victim;
    Survivor caller;
    Survivor answerer;
};

constexpr Case cases[]{
    {"TheCallingApplication", Victim::caller, Survivor::killed, Survivor::serves_on},
    {"TheAnsweringApplication", Victim::answerer, Survivor::ends, Survivor::killed},
    {"TheCallingNodesDaemon", Victim::calling_daemon, Survivor::ends, Survivor::serves_on},
    {"TheCallingNodesHost", Victim::calling_host, Survivor::ends, Survivor::serves_on},
    {"TheAnsweringNodesHost", Victim::answering_host, Survivor::ends, Survivor::ends},
};

/// What each kind of application says when its transfer ends without its consent.
const std::vector<std::string_view> association_ended{"the association was lost", "the peer aborted the association",
                                                      "the association ended with an",
                                                      "the stack has ended the endpoint's stream", "failed"};
const std::vector<std::string_view> connection_ended{"the connection was disconnected", "the stream has ended",
                                                     "failed"};

/// One case: an application interface and a party to kill.
using CaseParameters = std::tuple<Interface, Case>;

class KillInMidTransfer : public testing::TestWithParam<CaseParameters> {
protected:
    void SetUp() override {
        // The daemons leave the init script; as their subreaper the test reaps them and sees them end.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        setenv("KESTA_PROGRAMS", build_path("usr/sbin").c_str(), 1);
        const std::uint16_t port = free_port();
        alpha.emplace("127.0.0.1", port);
        beta.emplace("127.0.0.2", port);
    }

    void TearDown() override {
        for (Node* node : {&*alpha, &*beta}) node->init_script("stop");
        for (pid_t process : started)
            if (!end_of(process, std::chrono::seconds(0))) {
                kill(process, SIGKILL);
                end_of(process);
            }
    }

    Interface interface() const { return std::get<Interface>(GetParam()); }
    const Case& kill_case() const { return std::get<Case>(GetParam()); }

    /// Starts both nodes; whether they serve.
    testing::AssertionResult start_nodes() {
        for (Node* node : {&*alpha, &*beta}) {
            if (auto status = node->init_script("start"); status != 0)
                return testing::AssertionFailure() << node->address << ": " << node->script_said();
            note_stack(*node);
        }
        return testing::AssertionSuccess();
    }

    /// Keeps the processes of a node's stack, so that the test sees each of them end.
    void note_stack(const Node& node) {
        for (pid_t process : {node.host(), node.daemon()})
            if (process > 0) started.push_back(process);
    }

    /// Starts the answering application on beta and the calling one on alpha, and waits until the transfer is under
    /// way.
    testing::AssertionResult start_transfer() {
        if (interface() == Interface::association_library) {
            answerer = beta->spawn("usr/bin/assoc_echo", {"s/s/s/rk6"}, "answerer");
            started.push_back(answerer);
            if (!says_any(beta->root, "answerer", {"waiting for associations"}))
                return testing::AssertionFailure() << "assoc_echo does not serve";
            caller = alpha->spawn(
                "usr/bin/assoc_call",
                {"-c", "1000000", "-s", std::to_string(tsdu_size), "c/c/c/rk6", "s/s/s/" + beta->address}, "caller");
            started.push_back(caller);
            if (!says_any(alpha->root, "caller", {"value 20 of 4096 octets came back intact"}))
                return testing::AssertionFailure() << "assoc_call does not pass values";
        } else {
            answerer = spawn_tpi(*beta, "answerer", tpi_answerer);
            started.push_back(answerer);
            if (!says_any(beta->root, "answerer", {"serving"}))
                return testing::AssertionFailure()
                       << "the TPI answerer does not serve: " << beta->root.read("/answerer.out").value_or("");
            caller = spawn_tpi(*alpha, "caller", [&] { return tpi_caller(beta->address); });
            started.push_back(caller);
            if (!says_any(alpha->root, "caller", {"sent 20 TSDUs"}))
                return testing::AssertionFailure()
                       << "the TPI caller does not send: " << alpha->root.read("/caller.out").value_or("");
        }
        return testing::AssertionSuccess();
    }

    /// The process the case kills.
    pid_t victim() const {
        switch (kill_case().victim) {
        case Victim::caller: return caller;
        case Victim::answerer: return answerer;
        case Victim::calling_daemon: return alpha->daemon();
        case Victim::calling_host: return alpha->host();
        case Victim::answering_host: return beta->host();
        }
        return 0;
    }

    /// Whether a party left did what it must, within the bounded time.
    void expect_survivor(Survivor survivor, pid_t process, const Node& node, const std::string& name) {
        if (survivor == Survivor::killed) return;
        const auto& ended = interface() == Interface::association_library ? association_ended : connection_ended;
        EXPECT_TRUE(says_any(node.root, name, ended))
            << "the " << name << " did not see the transfer end: " << node.root.read("/" + name + ".out").value_or("")
            << node.root.read("/" + name + ".err").value_or("");
        const auto status = end_of(process, survivor == Survivor::ends ? patience : std::chrono::seconds(0));
        if (survivor == Survivor::ends) {
            ASSERT_TRUE(status) << "the " << name << " hangs";
            EXPECT_NE(*status, 0) << "the " << name << " ended as though the transfer had passed";
        } else {
            EXPECT_FALSE(status) << "the " << name << " stopped serving";
        }
    }

    /// Has assoc_echo on beta answer an association from assoc_call on alpha; whether it passed.
    testing::AssertionResult association_passes() {
        const pid_t echo = beta->spawn("usr/bin/assoc_echo", {"s/s/s/rk6"}, "echo");
        started.push_back(echo);
        if (!says_any(beta->root, "echo", {"waiting for associations"}))
            return testing::AssertionFailure()
                   << "assoc_echo does not serve: " << beta->root.read("/echo.err").value_or("");
        const pid_t call = alpha->spawn("usr/bin/assoc_call",
                                        {"-c", "3", "-s", "1000", "c/c/c/rk6", "s/s/s/" + beta->address}, "call");
        started.push_back(call);
        const auto status = end_of(call);
        kill(echo, SIGTERM);
        end_of(echo);
        if (status == 0) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "assoc_call: " << alpha->root.read("/call.out").value_or("")
                                           << alpha->root.read("/call.err").value_or("");
    }

    std::optional<Node> alpha;
    std::optional<Node> beta;
    pid_t caller = 0;
    pid_t answerer = 0;
    /// Every process of the test's stacks and applications.
    std::vector<pid_t> started;
};

TEST_P(KillInMidTransfer, EveryPartyLeftSeesTheEndAndTheInitScriptBringsTheStackBack) {
    ASSERT_TRUE(start_nodes());
    ASSERT_TRUE(start_transfer());
    const pid_t killed = victim();
    const pid_t calling_daemon = alpha->daemon();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    EXPECT_TRUE(end_of(killed));

    expect_survivor(kill_case().caller, caller, *alpha, "caller");
    expect_survivor(kill_case().answerer, answerer, *beta, "answerer");

    // The init script, started as a user would after the kill, brings back the stack of the node that lost its
    // daemon or its host, and ends a daemon whose host has gone.
    for (Node* node : {&*alpha, &*beta}) {
        const auto started_again = node->init_script("start");
        ASSERT_TRUE(started_again) << "the init script hangs";
        const bool was_running = node->script_said().find("already runs") != std::string::npos;
        EXPECT_TRUE(*started_again == 0 || was_running) << node->script_said();
        note_stack(*node);
        EXPECT_EQ(node->init_script("status"), 0) << node->script_said();
    }
    if (kill_case().victim == Victim::calling_host) {
        EXPECT_TRUE(end_of(calling_daemon)) << "the orphaned daemon runs on";
    }
    EXPECT_TRUE(association_passes());

    // A responder that served on is ended; then the stacks stop, which they do only once no stream is left open in
    // them, and nothing the test started runs on.
    if (kill_case().answerer == Survivor::serves_on) {
        kill(answerer, SIGTERM);
        EXPECT_TRUE(end_of(answerer));
    }
    for (Node* node : {&*alpha, &*beta}) EXPECT_EQ(node->init_script("stop"), 0) << node->script_said();
    for (pid_t process : started) EXPECT_TRUE(end_of(process)) << "process " << process << " runs on";
}

std::string case_name(const testing::TestParamInfo<CaseParameters>& info) {
    const auto& [interface, kill_case] = info.param;
    return std::string{interface == Interface::association_library ? "Association" : "Tpi"} + "_" + kill_case.test_name;
}

INSTANTIATE_TEST_SUITE_P(Kills, KillInMidTransfer,
                         testing::Combine(testing::Values(Interface::association_library,
                                                          Interface::transport_layer_interface),
                                          testing::ValuesIn(cases)),
                         case_name);

}  // namespace
}  // namespace kesta::test
