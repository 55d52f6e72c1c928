// Remote operations over RFC 1006 through a whole running stack: a ROSE responder speaking raw messages on
// /dev/stackmux (service 29, without the flow-control module) on a node whose configuration puts the ROSE SAP under
// the listening session SAP, called by an association-library endpoint that carries ROSE APDUs as its P-DATA.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/assoc.h>
#include <kesta/streams.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "../../lib/assoc/played_host.h"
#include "../../system/host_process.h"
#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

constexpr std::uint16_t osipi = 0x8000, event_bit = 0x0800, more = 0x0020, buffer2 = 0x0010;

pid_t spawn(const std::string& program, const std::string& log) {
    pid_t child = fork();
    if (child == 0) {
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::string path = program;
        char* argv[] = {path.data(), nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    return child;
}

int exit_status(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// One OPI message: the header's fields, the parameter block behind it, and the data part.
struct Message {
    std::uint16_t type = 0;
    std::uint16_t event = 0;
    std::uint16_t pi1 = 0;
    std::uint16_t pi2 = 0;
    Octets block;
    Octets data;
};

/// A stream of the test on /dev/stackmux, spoken in raw messages.
class RawStream {
public:
    RawStream() : fd_(str_open("/dev/stackmux", O_RDWR)) {}
    ~RawStream() {
        if (fd_ >= 0) str_close(fd_);
    }
    bool open() const { return fd_ >= 0; }

    bool put(const Message& message) {
        Octets control;
        OctetWriter out(control);
        out.u16(message.type).u16(message.event).zeros(4).u16(message.pi1).u16(message.pi2).octets(message.block);
        strbuf control_part{0, static_cast<int>(control.size()), reinterpret_cast<char*>(control.data())};
        Octets data = message.data;
        strbuf data_part{0, static_cast<int>(data.size()), reinterpret_cast<char*>(data.data())};
        return str_putmsg(fd_, &control_part, message.data.empty() ? nullptr : &data_part, 0) == 0;
    }

    /// The next message, waiting two seconds at most.
    std::optional<Message> get() {
        pollfd entry{fd_, POLLIN | POLLPRI, 0};
        if (poll(&entry, 1, 2000) <= 0) return std::nullopt;
        Octets control(4096), data(65536);
        strbuf control_part{static_cast<int>(control.size()), 0, reinterpret_cast<char*>(control.data())};
        strbuf data_part{static_cast<int>(data.size()), 0, reinterpret_cast<char*>(data.data())};
        int flags = 0;
        if (str_getmsg(fd_, &control_part, &data_part, &flags) < 0) return std::nullopt;
        control.resize(static_cast<std::size_t>(std::max(control_part.len, 0)));
        data.resize(static_cast<std::size_t>(std::max(data_part.len, 0)));
        OctetReader in{control};
        Message message;
        message.type = in.u16().value_or(0);
        message.event = in.u16().value_or(0);
        in.skip(4);
        message.pi1 = in.u16().value_or(0);
        message.pi2 = in.u16().value_or(0);
        message.block.assign(control.begin() + std::min<std::size_t>(12, control.size()), control.end());
        message.data = std::move(data);
        return message;
    }

    /// Every message of the next interaction, up to the one without the more bit.
    std::vector<Message> interaction() {
        std::vector<Message> messages;
        while (auto message = get()) {
            messages.push_back(std::move(*message));
            if ((messages.back().type & more) == 0) break;
        }
        return messages;
    }

private:
    int fd_;
};

/// The selectors a call names: presentation, session, transport.
struct Called {
    const char* p = "Cros";
    const char* s = "s2";
    const char* t = "s2";
};

class RoseStack : public ::testing::Test {
protected:
    void SetUp() override {}

    /// Starts the stack, with the ROSE SAP under the listening session SAP when `answering`.
    void start(bool answering) {
        port = free_port();
        host.emplace("[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n");
        ASSERT_EQ(host->start().status, 0);
        // The ROSE SAP under the listening session SAP, defined before the stack starts.
        std::string configuration = contents(source_path("etc/DARIvave/stackplumb/stackplumbd.conf"));
        const std::string start = "initoper \"start\" on opdv";
        const auto at = configuration.find(start);
        ASSERT_NE(at, std::string::npos);
        if (answering) configuration.insert(at, "initoper \"def sap 261 251 Cros 80 60 29\" on opdv\n");
        host->root.write("/etc/DARIvave/stackplumb/stackplumbd.conf", configuration);
        pid_t builder = spawn(build_path("usr/sbin/stackplumbd"), host->root.path("/var/log/stackplumbd.out"));
        if (exit_status(builder) != 0) {
            const std::string log = contents(host->root.path("/var/log/stackhost.log"));
            if (log.find("not supported") != std::string::npos) GTEST_SKIP() << "the stack lacks access methods";
            FAIL() << contents(host->root.path("/var/log/stackplumbd.out")) << log;
        }
        auto lock = host->root.read("/usr/tmp/LCK..kesta");
        daemon = lock && !lock->empty() ? std::stoi(*lock) : 0;
        ASSERT_GT(daemon, 0);
    }

    void TearDown() override {
        if (caller >= 0) ap_close(caller);
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            exit_status(daemon);
        }
    }

    /// Registers the raw stream as a ROSE responder on SAP 261 (OPI 0x4141, service 29) at the presentation selector
    /// and the coded session address (session selector, transport selector, NSAP); whether the engine granted it.
    static bool register_responder(RawStream& stream, std::string_view selector = "Cros",
                                   const Octets& session_address = hex("02 73 32 02 73 32 03 72 6b 36")) {
        constexpr std::uint16_t responder_kind = 137;
        constexpr std::uint32_t rose_sap = 261, rose_service = 29;
        const Octets psl = Octets{static_cast<std::uint8_t>(selector.size())} + to_octets(as_octets(selector));
        Octets block;
        OctetWriter out(block);
        out.u16(responder_kind).zeros(2).u32(rose_sap).u32(rose_service).zeros(4).octets(psl).octets(session_address);
        if (!stream.put({osipi | event_bit, 0x4141, 0x0020, 0x0001, block, {}})) return false;
        const auto answer = stream.get();
        return answer && answer->event == 0x8243;
    }

    /// Opens the caller, an association-library endpoint, and asks for an association with the called selectors on
    /// this node, proposing context 1 (1.0.9506.2.1) besides ACSE's.
    void call_rose_sap(Called called = {}) {
        caller = ap_open("/dev/stackmux", O_RDWR);
        ASSERT_GE(caller, 0) << ap_error();
        ASSERT_EQ(ap_init_env(caller, nullptr, 0), 0);
        ASSERT_EQ(ap_set_env(caller, AP_ROLE_ALLOWED, AP_INITIATOR), 0);
        Address local{"c3", "c3", "c3", "rk6"};
        ASSERT_EQ(ap_set_env(caller, AP_BIND_PADDR, local.attribute()), 0) << ap_error();
        objid_t name{}, abstract{}, basic{};
        const auto set_objid = [](objid_t& objid, const Octets& encoding) {
            objid.length = static_cast<long>(encoding.size());
            std::memcpy(objid.b.short_buf, encoding.data(), encoding.size());
        };
        set_objid(name, hex("06 05 28 ca 22 02 03"));
        set_objid(abstract, hex("06 05 28 ca 22 02 01"));
        set_objid(basic, hex("06 02 51 01"));
        ASSERT_EQ(ap_set_env(caller, AP_CNTX_NAME, reinterpret_cast<unsigned long>(&name)), 0) << ap_error();
        objid_t* transfers[] = {&basic};
        ap_cdl_item_t item{1, &abstract, 1, transfers};
        ap_cdl_t list{1, &item};
        ASSERT_EQ(ap_set_env(caller, AP_PCDL, reinterpret_cast<unsigned long>(&list)), 0) << ap_error();
        Address peer{called.p, called.s, called.t, ""};
        unsigned char loopback_octets[] = {127, 0, 0, 1};
        peer.parts[3] = {4, loopback_octets};
        ASSERT_EQ(ap_set_env(caller, AP_REM_PADDR, peer.attribute()), 0) << ap_error();
        ap_cdata_t cdata{};
        ASSERT_EQ(ap_snd(caller, A_ASSOC_REQ, &cdata, nullptr, 0), 0) << ap_error();
    }

    std::optional<HostProcess> host;
    std::uint16_t port = 0;
    pid_t daemon = 0;
    int caller = -1;
};

TEST_F(RoseStack, WithoutItsDefinitionTheRoseSapOnlyCallsOut) {
    start(false);
    if (HasFatalFailure() || IsSkipped()) return;
    RawStream responder;
    ASSERT_TRUE(responder.open());
    // The shipped tree's path to the ROSE SAP: session selector "prs", no transport selector, RFC 1006. A responder
    // is granted on it, but the session SAP it stands under takes no incoming connections.
    ASSERT_TRUE(register_responder(responder, "", hex("03 70 72 73 00 03 72 6b 36")));
    call_rose_sap({"", "prs", ""});
    EXPECT_FALSE(responder.get()) << "no indication reaches the ROSE user";
    ap_cdata_t cdata{};
    unsigned long sptype = 0;
    int flags = 0;
    Octets data(1 << 16, 0);
    ap_ubuf_t ubuf{static_cast<unsigned>(data.size()), 0, data.data()};
    ASSERT_EQ(ap_rcv(caller, &sptype, &cdata, &ubuf, &flags), 0) << ap_error();
    EXPECT_FALSE(sptype == A_ASSOC_CNF && cdata.assoc_cnf.res == 0) << "the call is not accepted";
}

TEST_F(RoseStack, DefinedUnderTheListeningSessionSapItAnswersACallAndItsOperations) {
    start(true);
    if (HasFatalFailure() || IsSkipped()) return;
    RawStream responder;
    ASSERT_TRUE(responder.open());
    ASSERT_TRUE(register_responder(responder)) << "the ROSE SAP takes no responder";

    call_rose_sap();

    // The indication reaches the raw ROSE stream, which accepts both contexts.
    const auto indication = responder.interaction();
    ASSERT_FALSE(indication.empty()) << contents(host->root.path("/var/log/stackhost.log"));
    EXPECT_EQ(indication[0].event, 0x1100);
    Octets block(116, 0);
    block[15] = 0x80;
    block[16] = 0x02;
    block[96] = 0x01;  // chain 1: the result list
    block[97] = 0x01;  // chain 2: the application context name
    for (int at = 100; at < 116; ++at) block[at] = 0xff;
    ASSERT_TRUE(
        responder.put({osipi | event_bit | more, 0x2201, 0, 0, block, hex("05 00 00 01 00 01 05 00 00 03 00 01")}));
    ASSERT_TRUE(responder.put({osipi | buffer2, 0x2201, 0, 0, {}, hex("28 ca 22 02 03")}));

    ap_cdata_t cdata{};
    unsigned long sptype = 0;
    int flags = 0;
    Octets data(1 << 16, 0);
    ap_ubuf_t ubuf{static_cast<unsigned>(data.size()), 0, data.data()};
    ASSERT_EQ(ap_rcv(caller, &sptype, &cdata, &ubuf, &flags), 0) << ap_error();
    ASSERT_EQ(sptype, A_ASSOC_CNF);
    ASSERT_EQ(cdata.assoc_cnf.res, 0);

    // RO-INVOKE of operation 3, invoke identifier 5, in context 1, as the caller's P-DATA.
    Octets invoke = hex("61 0f 30 0d 02 01 01 a0 08 a1 06 02 01 05 02 01 03");
    ap_ubuf_t sent{static_cast<unsigned>(invoke.size()), static_cast<unsigned>(invoke.size()), invoke.data()};
    ASSERT_EQ(ap_snd(caller, P_DATA_REQ, &cdata, &sent, 0), 0) << ap_error();
    std::optional<Message> operation;
    for (int read = 0; read < 4 && (!operation || operation->event != 0x1221); ++read) operation = responder.get();
    ASSERT_TRUE(operation);
    ASSERT_EQ(operation->event, 0x1221);
    OctetReader fields{operation->block};
    fields.skip(8);
    EXPECT_EQ(fields.u32(), 5u) << "invoke identifier";
    EXPECT_EQ(fields.u32(), 3u) << "operation";
    EXPECT_EQ(fields.u32(), 1u) << "context";

    // Its RO-RESULT reaches the caller as the RORS value.
    Octets result(20, 0);
    result[7] = 5;   // invoke identifier
    result[11] = 3;  // operation
    result[15] = 1;  // context
    result[19] = 0x20;
    ASSERT_TRUE(responder.put({osipi | event_bit, 0x22a2, 0, 0, result, {}}));
    do {
        ubuf.len = 0;
        ASSERT_EQ(ap_rcv(caller, &sptype, &cdata, &ubuf, &flags), 0) << ap_error();
    } while (sptype != P_DATA_IND && sptype != A_ABORT_IND && sptype != A_PABORT_IND);
    ASSERT_EQ(sptype, P_DATA_IND);
    EXPECT_EQ(shown(Octets(data.begin(), data.begin() + ubuf.len)), shown(hex("a2 03 02 01 05")));
}

}  // namespace
}  // namespace kesta::test
