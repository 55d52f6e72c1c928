// The installed host as programs meet it: a daemon per root, /dev/tcp between two programs, modules loaded from
// shared objects, privileged nodes, and clients that misbehave.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <kesta/streams.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/octet_reader.h"
#include "host_process.h"
#include "platform/client/host_link.h"
#include "support/octets.h"
#include "support/text.h"

namespace kesta::test {
namespace {

using namespace tpi;

std::string settings_for(std::uint16_t port) {
    return "[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(port) +
           "\n[nodes.testmux]\ndriver = \"testmux\"\nprivileged = false\n[variables]\ntestmod_step = 3\n";
}

int put(int stream, std::optional<Octets> control, std::optional<Octets> data = {}, int flags = 0) {
    strbuf c{0, control ? static_cast<int>(control->size()) : -1,
             control ? reinterpret_cast<char*>(control->data()) : nullptr};
    strbuf d{0, data ? static_cast<int>(data->size()) : -1, data ? reinterpret_cast<char*>(data->data()) : nullptr};
    return str_putmsg(stream, &c, &d, flags);
}

/// A message read whole (with waiting).
struct Received {
    Octets control;
    Octets data;
    std::int32_t type() const { return control.size() < 4 ? -1 : *OctetReader{control}.number<std::int32_t>(4); }
};

Received next(int stream) {
    Received message{Octets(4096), Octets(65536)};
    strbuf c{4096, 0, reinterpret_cast<char*>(message.control.data())};
    strbuf d{65536, 0, reinterpret_cast<char*>(message.data.data())};
    int flags = 0;
    if (str_getmsg(stream, &c, &d, &flags) < 0) return {};
    message.control.resize(std::max(c.len, 0));
    message.data.resize(std::max(d.len, 0));
    return message;
}

int open_tcp() {
    int stream = str_open("/dev/tcp", O_RDWR);
    EXPECT_GE(stream, 0) << strerror(errno);
    return stream;
}

void bind(int stream, std::uint16_t port, std::int32_t conind) {
    ASSERT_EQ(put(stream, primitive(TBindReq{T_BIND_REQ, 16, 16, conind}, loopback(port)), std::nullopt, RS_HIPRI), 0);
    ASSERT_EQ(next(stream).type(), T_BIND_ACK);
}

/// A caller connected to 127.0.0.1:102, and the stream that accepted it on `listener`.
std::pair<int, int> connect_pair(int listener) {
    int caller = open_tcp();
    bind(caller, 0, 0);
    EXPECT_EQ(put(caller, primitive(TConnReq{T_CONN_REQ, 16, 20, 0, 0}, loopback(102))), 0);
    EXPECT_EQ(next(caller).type(), T_OK_ACK);
    auto indication = next(listener);
    EXPECT_EQ(indication.type(), T_CONN_IND);
    auto sequence = read_record<TConnInd>(indication.control)->SEQ_number;
    int acceptor = open_tcp();
    bind(acceptor, 0, 0);
    EXPECT_EQ(put(acceptor, primitive(TCapabilityReq{T_CAPABILITY_REQ, TC1_ACCEPTOR_ID})), 0);
    auto capability = next(acceptor);
    auto id = read_record<TCapabilityAck>(capability.control)->ACCEPTOR_id;
    EXPECT_EQ(put(listener, primitive(TConnRes{T_CONN_RES, id, 0, 0, sequence})), 0);
    EXPECT_EQ(next(listener).type(), T_OK_ACK);
    EXPECT_EQ(next(caller).type(), T_CONN_CON);
    return {caller, acceptor};
}

/// The octet at `position` of the long transfer.
std::uint8_t octet_at(std::size_t position) {
    return static_cast<std::uint8_t>(position * 7 + position / 65536);
}

std::size_t count_of(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

int exit_status_of(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class StackHost : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = host.start();
        ASSERT_EQ(started.status, 0) << started.errors;
    }
    void TearDown() override {
        // 0 also says that the leak check found nothing.
        EXPECT_EQ(host.stop(), 0);
    }

    std::uint16_t port = free_port();
    HostProcess host{settings_for(port)};
};

TEST_F(StackHost, ServesOneRootAtATimeAndStartsAgainAfterACrash) {
    auto second = host.start();
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.errors.find("another host serves this root"), std::string::npos) << second.errors;
    host.kill_hard();
    auto again = host.start();
    EXPECT_EQ(again.status, 0) << again.errors;
    int stream = open_tcp();
    EXPECT_EQ(str_close(stream), 0);
}

/// The command that rotates the host's log by the shipped rule, its paths moved into the root; forced, as a full
/// file would make it rotate. Empty when the rule is missing.
std::string shipped_rotation(const TemporaryRoot& root) {
    std::string rule = read_file(source_path("etc/logrotate.d/stackhost")).value_or("");
    if (rule.empty()) return {};
    for (auto at = rule.find("/var/"); at != std::string::npos; at = rule.find("/var/", at + root.path().size() + 1))
        rule.insert(at, root.path());
    root.write("/rotation.conf", rule);
    return "logrotate -s " + root.path("/rotation.state") + " -f " + root.path("/rotation.conf") + " 2>&1";
}

TEST_F(StackHost, TheShippedRotationMovesTheLogAsideAndTheHostWritesAFreshOne) {
    const std::string command = shipped_rotation(host.root);
    ASSERT_FALSE(command.empty());
    for (int rotation = 1; rotation <= 2; ++rotation) {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(file_shows(host.root, "/var/log/stackhost.log", {"opened var/log/stackhost.log again on SIGHUP"}))
            << rotation;
        EXPECT_EQ(kill(host.pid(), 0), 0) << "SIGHUP ended the host";
    }
    // The first rotation's file was kept compressed at the second; what the host writes now goes to the new file.
    EXPECT_TRUE(host.root.read("/var/log/stackhost.log.2.gz"));
    EXPECT_NE(host.root.read("/var/log/stackhost.log.1").value_or("").find("again on SIGHUP"), std::string::npos);
    int stream = open_tcp();
    EXPECT_EQ(str_close(stream), 0);
    EXPECT_EQ(host.stop(), 0);
    EXPECT_TRUE(holds_in_order(host.root.read("/var/log/stackhost.log").value_or(""),
                               {"again on SIGHUP", "stopping on TERM", "stopped"}))
        << host.root.read("/var/log/stackhost.log").value_or("");
    EXPECT_EQ(host.root.read("/var/log/stackhost.log.1").value_or("").find("stopping"), std::string::npos);
    EXPECT_EQ(host.start().status, 0);
}

TEST_F(StackHost, TheShippedRotationSignalsNoOtherProcessThatAStaleRecordNames) {
    const std::string command = shipped_rotation(host.root);
    ASSERT_FALSE(command.empty());
    // The record names a process that is not a host, as one left by a host that died names whatever the system
    // has since given its number to: SIGHUP would end it.
    const pid_t other = fork();
    if (other == 0) {
        pause();
        _exit(0);
    }
    const std::string recorded = host.root.read("/var/run/stackhost.pid").value_or("");
    host.root.write("/var/run/stackhost.pid", std::to_string(other) + "\n");
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_TRUE(host.root.read("/var/log/stackhost.log.1")) << "nothing was rotated";
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the rotation signalled a process that is not the host";
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    host.root.write("/var/run/stackhost.pid", recorded);
}

TEST(StackHostSettings, ABadSettingIsRefusedWithItsLine) {
    struct Case {
        const char* settings;
        const char* refusal;
    } cases[] = {
        {"admin_group = 5\n", "stackhost.toml:1: admin_group must be a string"},
        {"[tcp]\nport = 70000\n", "stackhost.toml:2: port must be an integer from 1 to 65535"},
        {"[tcp]\nadress = \"127.0.0.1\"\n", "stackhost.toml:2: unknown key \"tcp.adress\""},
        {"[tcp\n", "stackhost.toml:1:"},
        {"[variables]\nRK6_PduSz_Refuse = 0\nStackmuxSendPrioo = 0\n",
         "stackhost.toml:3: no module declares a variable \"StackmuxSendPrioo\""},
        {"[variables]\nkesta_module_linkage = 1\n",
         "stackhost.toml:2: no module declares a variable \"kesta_module_linkage\""},
        {"[variables]\nStackmuxSendPrio = 7\n", "stackhost.toml:2: StackmuxSendPrio must be an integer from 0 to 1"},
        {"[variables]\nStackmuxSendPrio = \"on\"\n",
         "stackhost.toml:2: StackmuxSendPrio must be an integer from 0 to 1"},
    };
    for (const auto& c : cases) {
        HostProcess host{std::string{c.settings}};
        auto started = host.start();
        EXPECT_EQ(started.status, 1);
        EXPECT_NE(started.errors.find(c.refusal), std::string::npos) << started.errors;
    }
}

// A trace that names no module the host has, or no level, is refused before the host serves; what names one starts.
TEST(StackHostTraces, ATraceThatNamesNothingKnownIsRefusedBeforeTheHostServes) {
    struct Case {
        const char* trace;
        const char* refusal;
    } cases[] = {
        {"999", "stackhost: --trace 999: no module traces under the id 999\n"},
        {"1:12", "stackhost: --trace 1:12: the levels are 0 to 9\n"},
        {"mux", "stackhost: --trace mux: give all, or a module's log id with a level after a colon\n"},
    };
    for (const auto& c : cases) {
        HostProcess host;
        auto started = host.start({"--trace", c.trace});
        EXPECT_EQ(started.status, 1) << c.trace;
        EXPECT_EQ(started.errors, c.refusal);
        EXPECT_FALSE(host.root.read("/var/run/stackhost.pid")) << c.trace;
    }
    for (const char* trace : {"all", "1", "7:8", "5010"}) {
        HostProcess host;
        auto started = host.start({"--trace", trace});
        EXPECT_EQ(started.status, 0) << trace << ": " << started.errors;
        EXPECT_EQ(host.stop(), 0) << trace;
    }
}

TEST_F(StackHost, TwoProgramsTalkThroughTcpInTpi) {
    int listener = open_tcp();
    bind(listener, 102, 1);
    pid_t caller_program = fork();
    if (caller_program == 0) {
        // The other program: calls, says hello, waits for the answer, and disconnects.
        int caller = str_open("/dev/tcp", O_RDWR);
        if (caller < 0) _exit(1);
        put(caller, primitive(TBindReq{T_BIND_REQ, 16, 16, 0}, loopback(0)), std::nullopt, RS_HIPRI);
        if (next(caller).type() != T_BIND_ACK) _exit(2);
        put(caller, primitive(TConnReq{T_CONN_REQ, 16, 20, 0, 0}, loopback(102)));
        if (next(caller).type() != T_OK_ACK || next(caller).type() != T_CONN_CON) _exit(3);
        put(caller, primitive(TData{T_DATA_REQ, 0}), Octets{'h', 'e', 'l', 'l', 'o'});
        auto answer = next(caller);
        if (answer.type() != T_DATA_IND || answer.data != Octets{'y', 'e', 's'}) _exit(4);
        put(caller, primitive(TDisconReq{T_DISCON_REQ, -1}));
        if (next(caller).type() != T_OK_ACK) _exit(5);
        _exit(0);
    }
    auto indication = next(listener);
    ASSERT_EQ(indication.type(), T_CONN_IND);
    int acceptor = open_tcp();
    bind(acceptor, 0, 0);
    ASSERT_EQ(put(acceptor, primitive(TCapabilityReq{T_CAPABILITY_REQ, TC1_ACCEPTOR_ID})), 0);
    auto id = read_record<TCapabilityAck>(next(acceptor).control)->ACCEPTOR_id;
    ASSERT_EQ(
        put(listener, primitive(TConnRes{T_CONN_RES, id, 0, 0, read_record<TConnInd>(indication.control)->SEQ_number})),
        0);
    ASSERT_EQ(next(listener).type(), T_OK_ACK);
    Octets heard;
    while (heard.size() < 5) {
        auto data = next(acceptor);
        ASSERT_EQ(data.type(), T_DATA_IND);
        append(heard, data.data);
    }
    EXPECT_EQ(heard, (Octets{'h', 'e', 'l', 'l', 'o'}));
    ASSERT_EQ(put(acceptor, std::nullopt, Octets{'y', 'e', 's'}), 0);
    EXPECT_EQ(next(acceptor).type(), T_ORDREL_IND);
    EXPECT_EQ(exit_status_of(caller_program), 0);
    for (int stream : {acceptor, listener}) str_close(stream);
}

TEST_F(StackHost, AHundredMegabytesReachASlowReaderWhileTheHostsMemoryStaysFlat) {
    constexpr std::size_t total = 100 << 20;
    constexpr std::size_t piece = 65536;
    int listener = open_tcp();
    bind(listener, 102, 1);
    auto [caller, acceptor] = connect_pair(listener);
    pid_t writer = fork();
    if (writer == 0) {
        Octets block(piece);
        for (std::size_t sent = 0; sent < total; sent += piece) {
            for (std::size_t i = 0; i < piece; ++i) block[i] = octet_at(sent + i);
            if (put(caller, primitive(TData{T_DATA_REQ, 0}), block) != 0) _exit(1);
        }
        _exit(0);
    }
    // The reader takes small bites: each message in parts of 4 kilobytes.
    long least = host.resident_kilobytes(), most = least;
    std::size_t received = 0;
    bool intact = true;
    Octets room(4096), control(64);
    while (received < total && intact) {
        strbuf c{64, 0, reinterpret_cast<char*>(control.data())};
        strbuf d{4096, 0, reinterpret_cast<char*>(room.data())};
        int flags = 0;
        ASSERT_GE(str_getmsg(acceptor, &c, &d, &flags), 0) << strerror(errno);
        for (int i = 0; i < std::max(d.len, 0); ++i) intact = intact && room[i] == octet_at(received + i);
        received += std::max(d.len, 0);
        if (received % (8 << 20) < 4096) {
            long now = host.resident_kilobytes();
            least = std::min(least, now);
            most = std::max(most, now);
        }
    }
    EXPECT_TRUE(intact) << "at " << received;
    EXPECT_EQ(received, total);
    EXPECT_EQ(exit_status_of(writer), 0);
    RecordProperty("host_resident_kilobytes_least", std::to_string(least));
    RecordProperty("host_resident_kilobytes_most", std::to_string(most));
    EXPECT_LT(most - least, 48 * 1024) << "kilobytes from " << least << " to " << most;
    for (int stream : {caller, acceptor, listener}) str_close(stream);
}

TEST_F(StackHost, AModuleIsLoadedPushedLinkedRefusedUnloadWhileUsedAndFreshAfterUnload) {
    auto count = [](int stream) {
        strioctl command{1, 0, 0, nullptr};
        return str_ioctl(stream, I_STR, &command);
    };
    int upper = str_open("/dev/testmux", O_RDWR);
    ASSERT_GE(upper, 0) << strerror(errno);
    ASSERT_EQ(str_ioctl(upper, I_PUSH, "testmod"), 0);
    EXPECT_EQ(str_ioctl(upper, I_FIND, "testmod"), 1);
    // The settings make each count 3 more.
    EXPECT_EQ(count(upper), 3);
    EXPECT_EQ(count(upper), 6);
    int lower = str_open("/dev/testmux", O_RDWR);
    ASSERT_GE(lower, 0);
    EXPECT_GE(str_ioctl(upper, I_LINK, lower), 0) << strerror(errno);
    str_close(lower);  // the link keeps it

    str_module_info modules[8];
    int loaded = str_modules(modules, 8);
    ASSERT_GE(loaded, 2);
    EXPECT_TRUE(std::ranges::any_of(std::span{modules, static_cast<std::size_t>(std::min(loaded, 8))},
                                    [](auto& module) { return std::string_view{module.name} == "testmod"; }));
    EXPECT_EQ(str_unload("testmod"), -1);
    EXPECT_EQ(errno, EBUSY);

    str_close(upper);  // unlinks the lower stream, pops the module
    EXPECT_EQ(str_unload("testmod"), 0) << strerror(errno);
    EXPECT_EQ(str_unload("testmod"), -1);
    EXPECT_EQ(errno, EINVAL);

    int again = str_open("/dev/testmux", O_RDWR);
    ASSERT_EQ(str_ioctl(again, I_PUSH, "testmod"), 0);
    EXPECT_EQ(count(again), 3);
    str_close(again);
}

TEST_F(StackHost, APushOfAModuleWithoutItsFileIsRefusedAndTheLogSaysWhichFileAndWhy) {
    int stream = str_open("/dev/testmux", O_RDWR);
    ASSERT_GE(stream, 0) << strerror(errno);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(str_ioctl(stream, I_PUSH, "absentmd"), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    // A question about it loads nothing, and so tells nothing.
    EXPECT_EQ(str_ioctl(stream, I_FIND, "absentmd"), -1);
    EXPECT_EQ(errno, EINVAL);
    // Users may name modules without end; the log tells of a bounded number of them.
    for (int name = 0; name < 80; ++name)
        EXPECT_EQ(str_ioctl(stream, I_PUSH, ("absent" + std::to_string(name)).c_str()), -1);
    str_close(stream);
    ASSERT_TRUE(file_shows(host.root, "/var/log/stackhost.log",
                           {"cannot load module absentmd: ", "/absentmd.so: No such file or directory",
                            "further modules that cannot be loaded go unlogged"}));
    const std::string log = host.root.read("/var/log/stackhost.log").value_or("");
    EXPECT_EQ(count_of(log, "cannot load module absentmd:"), 1u) << log;
    EXPECT_EQ(count_of(log, "cannot load module absent"), 64u) << log;
    EXPECT_EQ(count_of(log, "go unlogged"), 1u) << log;
}

TEST_F(StackHost, AnUnprivilegedUserIsRefusedThePrivilegedNodes) {
    // A root is open to every user, as / is; a temporary one starts closed.
    ASSERT_EQ(chmod(host.root.path().c_str(), 0755), 0);
    pid_t stranger = fork();
    if (stranger == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        if (str_open("/dev/tcp", O_RDWR) != -1 || errno != EACCES) _exit(1);
        if (str_open("/dev/stackmux0", O_RDWR) != -1 || errno != EACCES) _exit(2);
        int open_node = str_open("/dev/testmux", O_RDWR);
        if (open_node < 0) _exit(3);
        if (str_unload("testmux") != -1 || errno != EACCES) _exit(4);
        _exit(0);
    }
    EXPECT_EQ(exit_status_of(stranger), 0);
}

TEST(StackHostAdminGroup, ItsMembersArePrivileged) {
    HostProcess host{"admin_group = \"nogroup\"\n"};
    ASSERT_EQ(chmod(host.root.path().c_str(), 0755), 0);
    auto started = host.start();
    ASSERT_EQ(started.status, 0) << started.errors;
    pid_t member = fork();
    if (member == 0) {
        // The group is the process's own (65534 is nogroup), and the user is no one in particular.
        gid_t none[] = {65534};
        if (setgroups(1, none) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int stream = str_open("/dev/tcp", O_RDWR);
        _exit(stream >= 0 ? 0 : 1);
    }
    EXPECT_EQ(exit_status_of(member), 0);
    EXPECT_EQ(host.stop(), 0);
}

// A host serves only with its pid file, the lock that keeps a second host off the root, and with its log: where it
// cannot keep either, it says which file, why and what to do, and ends before it serves.
TEST(StackHostFiles, AHostThatCannotKeepItsFilesSaysWhichAndWhyAndDoesNotServe) {
    constexpr std::string_view advice =
        "; start it as a user who may write there, or give it a root of its own in KESTA_ROOT\n";
    {
        TemporaryRoot root;
        ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
        EXPECT_EQ(run_as_stranger(root, build_path("usr/sbin/stackhost"), {"--daemon"}, "stackhost"), 1);
        EXPECT_EQ(root.read("/stackhost.err").value_or(""), "stackhost: cannot keep its pid file " +
                                                                root.path("/var/run/stackhost.pid") +
                                                                ": Permission denied" + std::string{advice});
        EXPECT_EQ(str_open("/dev/tcp", O_RDWR), -1);
        EXPECT_EQ(errno, ENXIO);
    }
    {
        HostProcess host;
        host.root.write("/var/run/stackhost.pid", "");
        ASSERT_EQ(chown(host.root.path("/var/run/stackhost.pid").c_str(), 65534, 65534), 0);
        auto started = host.start();
        EXPECT_EQ(started.status, 1);
        EXPECT_EQ(started.errors, "stackhost: cannot keep its pid file " + host.root.path("/var/run/stackhost.pid") +
                                      ": it is not a regular file of this user's own" + std::string{advice});
    }
    {
        HostProcess host;
        ASSERT_EQ(mkdir(host.root.path("/var/log/stackhost.log").c_str(), 0755), 0);
        auto started = host.start();
        EXPECT_EQ(started.status, 1);
        EXPECT_EQ(started.errors, "stackhost: cannot keep its log " + host.root.path("/var/log/stackhost.log") +
                                      ": Is a directory" + std::string{advice});
        EXPECT_FALSE(host.root.read("/var/run/stackhost.pid"));
        EXPECT_EQ(str_open("/dev/tcp", O_RDWR), -1);
        EXPECT_EQ(errno, ENXIO);
    }
}

TEST_F(StackHost, MisbehavingClientsCostOnlyTheirOwnStreams) {
    int good = str_open("/dev/testmux", O_RDWR);
    ASSERT_GE(good, 0);
    // Garbage, an oversized frame, and a client killed while it waits in a call.
    for (auto size : {std::size_t{3}, host_link::max_frame + 10}) {
        FileDescriptor raw = host_link::connect_to_host();
        ASSERT_TRUE(raw);
        Octets garbage(size, 0x5A);
        send(raw.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL);
    }
    pid_t waiting = fork();
    if (waiting == 0) {
        int stream = str_open("/dev/testmux", O_RDWR);
        next(stream);  // nothing ever comes
        _exit(0);
    }
    pid_t silent = fork();
    if (silent == 0) {
        // Writes and never reads what comes back.
        int stream = str_open("/dev/testmux", O_RDWR | O_NONBLOCK);
        for (int i = 0; i < 10000; ++i) put(stream, Octets(64, 1));
        pause();
        _exit(0);
    }
    kill(waiting, SIGKILL);
    exit_status_of(waiting);
    ASSERT_EQ(put(good, Octets{'o', 'k'}), 0);
    EXPECT_EQ(next(good).control, (Octets{'o', 'k'}));
    kill(silent, SIGKILL);
    exit_status_of(silent);
    str_close(good);
}

}  // namespace
}  // namespace kesta::test
