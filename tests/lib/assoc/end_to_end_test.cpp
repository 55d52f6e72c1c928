// Associations through a whole running stack: stackhost with the stack that stackplumbd builds from the shipped
// configuration, RFC 1006 on the loopback. The sample programs carry a megabyte each way, endpoints of the test
// itself see a refusal and an abort, and the calling side of a capture of real equipment is replayed at a
// responder.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <kesta/assoc.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "../../system/host_process.h"
#include "base/files.h"
#include "base/octet_reader.h"
#include "base/octet_writer.h"
#include "played_host.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

/// Starts a program with its standard output and error in `log`; its process id.
pid_t spawn(const std::string& program, std::vector<std::string> arguments, const std::string& log) {
    // The program's own path becomes argv[0], so callers pass only the real arguments.
    arguments.insert(arguments.begin(), program);
    pid_t child = fork();
    if (child == 0) {
        // The log is emptied at each start, which lets a test reuse one path for several runs
        // without reading an earlier run's output.
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit ends the child without running the test program's
        // exit handlers or flushing its copied buffers, and 127 shows up as the exit status.
        _exit(127);
    }
    return child;
}

/// Waits, a second at most for each step, until `path` holds `text`.
bool appears(const std::string& path, const std::string& text) {
    // Looks up to 200 times, 25 milliseconds apart, so it gives up after about five seconds. The
    // poll without descriptors is just a sleep.
    for (int waited = 0; waited < 200; ++waited) {
        if (contents(path).find(text) != std::string::npos) return true;
        poll(nullptr, 0, 25);
    }
    return false;
}

// Gives each test a stack of its own: a host process listening on a free loopback port, and the
// daemon that built the stack on it. Tests open their endpoints through endpoint(), which records
// them for closing.
class WholeStack : public ::testing::Test {
protected:
    void SetUp() override {
        port = free_port();
        host.emplace("[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(port) + "\n");
        ASSERT_EQ(host->start().status, 0);
        // The shipped configuration has to be in the host's root before build_stack runs the
        // daemon.
        host->root.write("/etc/DARIvave/stackplumb/stackplumbd.conf",
                         contents(source_path("etc/DARIvave/stackplumb/stackplumbd.conf")));
        // The default tree names every access method; an engine without one of them does not start.
        const BuiltStack built = build_stack(*host);
        // Lacking access methods skip the test; another failure to build makes it fail, with the
        // reason in the message.
        if (built.lacks_methods) GTEST_SKIP() << "the stack lacks access methods";
        ASSERT_EQ(built.failure, "");
        daemon = built.daemon;
    }

    void TearDown() override {
        // The endpoints are closed while the stack still stands, before the daemon is ended.
        for (int fd : endpoints) ap_close(fd);
        end_daemon(daemon);
    }

    /// An endpoint of the test bound to `local`; skips the test while the stack registers no association users.
    int endpoint(const char* p, const char* s, const char* t, long roles) {
        int fd = ap_open("/dev/stackmux", O_RDWR);
        EXPECT_GE(fd, 0) << ap_error();
        // Recorded before the address is bound, so that the descriptor is closed even when the
        // bind is refused and -1 is returned.
        endpoints.push_back(fd);
        EXPECT_EQ(ap_init_env(fd, nullptr, 0), 0);
        EXPECT_EQ(ap_set_env(fd, AP_ROLE_ALLOWED, static_cast<unsigned long>(roles)), 0);
        Address local{p, s, t, "rk6"};
        // A refused bind is not counted as a failure here. The caller gets -1 and decides; the
        // tests skip on it.
        if (ap_set_env(fd, AP_BIND_PADDR, local.attribute()) != 0) return -1;
        return fd;
    }

    std::optional<HostProcess> host;
    // The TCP port of the RFC 1006 listener, which the replay test connects to directly.
    std::uint16_t port = 0;
    // 0 stands for no daemon; a test that ends the daemon itself sets it back.
    pid_t daemon = 0;
    // Every descriptor still in here is closed in TearDown, so a test that closes one itself has
    // to take it out.
    std::vector<int> endpoints;
};

TEST_F(WholeStack, TheOperatorNodeIsNoEndpointThoughItsMinorIsZeroToo) {
    // Cleared first, so that the EINVAL found below is known to come from this open.
    errno = 0;
    EXPECT_EQ(ap_open("/dev/stackmux0", O_RDWR), -1);
    EXPECT_EQ(ap_errno, static_cast<unsigned long>(EINVAL));
    EXPECT_EQ(errno, EINVAL);
    // The ordinary node opens on the same stack, which shows that the refusal concerned the
    // operator node and not a stack that is down.
    const int fd = ap_open("/dev/stackmux", O_RDWR);
    EXPECT_GE(fd, 0) << ap_error();
    endpoints.push_back(fd);
}

TEST_F(WholeStack, TheSamplesCarryAMegabyteEachWay) {
    // A trial bind at an address the samples do not use: if the stack refuses it, there is nothing
    // to test yet.
    if (endpoint("probe", "probe", "probe", AP_RESPONDER) < 0) GTEST_SKIP() << "the stack takes no associations yet";
    const std::string echo_log = host->root.path("/var/log/assoc_echo.log");
    pid_t echo = spawn(build_path("usr/bin/assoc_echo"), {"s/s/s/rk6"}, echo_log);
    // The call may start only once the echo program is ready, or it would find nobody at s/s/s.
    ASSERT_TRUE(appears(echo_log, "waiting for associations")) << contents(echo_log);
    const std::string call_log = host->root.path("/var/log/assoc_call.log");
    pid_t call =
        spawn(build_path("usr/bin/assoc_call"), {"-c", "2", "-s", "1048576", "c/c/c/rk6", "s/s/s/127.0.0.1"}, call_log);
    EXPECT_EQ(exit_status(call), 0) << contents(call_log) << contents(echo_log);
    EXPECT_NE(contents(call_log).find("value 2 of 1048576 octets came back intact"), std::string::npos);
    EXPECT_NE(contents(call_log).find("released"), std::string::npos);
    // The echo program serves until it is told to stop. Its log is read after it has exited, when
    // everything has been written.
    kill(echo, SIGTERM);
    exit_status(echo);
    EXPECT_NE(contents(echo_log).find("released the association"), std::string::npos);
}

TEST_F(WholeStack, ASampleWhoseAddressTheStackRefusesSaysWhatMayHaveCausedIt) {
    if (endpoint("s", "s", "s", AP_RESPONDER) < 0) GTEST_SKIP() << "the stack takes no associations yet";
    // A mistyped NSAP; an address that another user's endpoint holds is refused the same way.
    const std::string log = host->root.path("/var/log/assoc_echo.log");
    pid_t echo = spawn(build_path("usr/bin/assoc_echo"), {"s/s/s/nosuchnet"}, log);
    // The sample ends with status 1 when the stack refuses it; status 2 is for wrong usage.
    EXPECT_EQ(exit_status(echo), 1) << contents(log);
    EXPECT_NE(contents(log).find("the stack refused the address s/s/s/nosuchnet: its NSAP is none of this node's"),
              std::string::npos)
        << contents(log);
}

TEST(Samples, AMistypedCountOrSizeIsRefusedWithTheUsageAndTheRangeOfEach) {
    TemporaryRoot root;
    const std::string log = root.path("/assoc_call.log");
    // The values cover trailing letters, a sign, an empty string, one more than each maximum
    // (1073741824 and 16777216), and a number too large for 32 bits.
    for (const auto& [option, value] : {std::pair{"-c", "2x"},
                                        {"-c", "-1"},
                                        {"-c", ""},
                                        {"-c", "1073741825"},
                                        {"-s", "1k"},
                                        {"-s", "16777217"},
                                        {"-s", "99999999999"}}) {
        // The addresses are well formed, so the refusal is due to the option. No stack runs here,
        // and status 2 shows that the program stops before it needs one.
        pid_t call = spawn(build_path("usr/bin/assoc_call"), {option, value, "c/c/c/rk6", "s/s/s/127.0.0.1"}, log);
        EXPECT_EQ(exit_status(call), 2) << option << " " << value << ": " << contents(log);
        const std::string said = contents(log);
        // The usage must be the first thing printed, with nothing before it.
        EXPECT_TRUE(said.starts_with("usage: assoc_call [-c count] [-s size] LOCAL REMOTE\n")) << said;
        EXPECT_NE(said.find("-c count       how many values to send, from 0 to 1073741824"), std::string::npos) << said;
        EXPECT_NE(said.find("-s size        the octets of each value, from 0 to 16777216"), std::string::npos) << said;
    }
}

TEST(Samples, AskedForHelpOrGivenAnUnknownOptionTheySayHowTheyAreUsed) {
    TemporaryRoot root;
    const std::string log = root.path("/sample.log");
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"assoc_call", {"--help"}}, {"assoc_echo", {"--help"}}, {"assoc_echo", {"-h"}}, {"assoc_echo", {"-x"}}};
    for (const auto& [program, arguments] : cases) {
        pid_t sample = spawn(build_path("usr/bin/" + program), arguments, log);
        // Asking for help ends with status 2, just as an unknown option does.
        EXPECT_EQ(exit_status(sample), 2) << program << " " << arguments[0] << ": " << contents(log);
        EXPECT_TRUE(contents(log).starts_with("usage: " + program + " "))
            << program << " " << arguments[0] << ": " << contents(log);
    }
}

TEST(Samples, AnAddressPartIsReadWholeUpToTheRoomOfAPart) {
    TemporaryRoot root;
    const std::string log = root.path("/assoc_call.log");
    // 64 hexadecimal digits make 32 octets.
    const std::string tsel32 = "0x" + std::string(64, 'a');  // the longest transport selector, in hexadecimal
    const std::string text65(65, 't');
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Past the parser, the call needs the stack, which this root does not run.
        {"c/c/" + tsel32 + "/rk6", "ap_open failed"},
        {"c/c/0x" + std::string(130, 'a') + "/rk6", "c/c/0x" + std::string(130, 'a') + "/rk6: part 3 is longer"},
        {"c/c/" + text65 + "/rk6", "c/c/" + text65 + "/rk6: part 3 is longer than the 64 octets a part may have"},
        {"c/c/0xabc/rk6", "c/c/0xabc/rk6: part 3 is neither text nor 0x"},
    };
    // The 32-octet selector passes the parser and fails only at ap_open. The 130 digits make 65
    // octets, one more than a part may have, as does the text of 65 letters; 0xabc has an odd
    // number of digits. The message must begin with the expected text, so it names the address as
    // it was typed.
    for (const auto& [local, said] : cases) {
        pid_t call = spawn(build_path("usr/bin/assoc_call"), {local, "s/s/s/127.0.0.1"}, log);
        EXPECT_EQ(exit_status(call), 1) << local << ": " << contents(log);
        EXPECT_TRUE(contents(log).starts_with(said)) << local << ": " << contents(log);
    }
}

TEST_F(WholeStack, AStackThatDiesInMidTransferEndsTheSamplesWithTheReason) {
    if (endpoint("probe", "probe", "probe", AP_RESPONDER) < 0) GTEST_SKIP() << "the stack takes no associations yet";
    const std::string echo_log = host->root.path("/var/log/assoc_echo.log");
    pid_t echo = spawn(build_path("usr/bin/assoc_echo"), {"s/s/s/rk6"}, echo_log);
    ASSERT_TRUE(appears(echo_log, "waiting for associations")) << contents(echo_log);
    const std::string call_log = host->root.path("/var/log/assoc_call.log");
    // 100000 values of 65536 octets come to more than six gigabytes, so that the transfer is still
    // running when the stack is killed.
    pid_t call = spawn(build_path("usr/bin/assoc_call"),
                       {"-c", "100000", "-s", "65536", "c/c/c/rk6", "s/s/s/127.0.0.1"}, call_log);
    // One value has come back, so data is flowing in both directions and the association is
    // certainly established.
    ASSERT_TRUE(appears(call_log, "value 1 of 65536 octets came back intact")) << contents(call_log);
    host->kill_hard();
    kill(daemon, SIGTERM);
    exit_status(daemon);
    // The daemon has been waited for; without this TearDown would try to end it a second time.
    daemon = 0;
    EXPECT_EQ(exit_status(call), 1) << contents(call_log);
    EXPECT_EQ(exit_status(echo), 1) << contents(echo_log);
    // The program must name the abort as the reason, and must not go on to try a release on an
    // association that is gone.
    const std::string said = contents(call_log);
    EXPECT_NE(said.find("the association ended with an A-P-ABORT indication"), std::string::npos) << said;
    EXPECT_EQ(said.find("A-RELEASE"), std::string::npos) << "nothing is left to release: " << said;
}

/// The test's own caller and responder, driven one after the other: every step of one waits on the other's.
class OwnEndpoints : public WholeStack {
protected:
    void SetUp() override {
        WholeStack::SetUp();
        // A failure or skip in the base SetUp only returns from that function, so it has to be
        // checked before the stack is used.
        if (HasFatalFailure() || IsSkipped()) return;
        responder = endpoint("s2", "s2", "s2", AP_RESPONDER);
        if (responder < 0) GTEST_SKIP() << "the stack takes no associations yet";
        caller = endpoint("c2", "c2", "c2", AP_INITIATOR);
        ASSERT_GE(caller, 0) << ap_error();
        static const unsigned char name[] = {0x06, 0x03, 0x88, 0x37, 0x01};
        static const unsigned char abstract[] = {0x06, 0x03, 0x88, 0x37, 0x02};
        static const unsigned char basic[] = {0x06, 0x02, 0x51, 0x01};
        set_objid(context_name, name, sizeof name);
        set_objid(abstract_syntax, abstract, sizeof abstract);
        set_objid(transfer_syntax, basic, sizeof basic);
        ASSERT_EQ(ap_set_env(caller, AP_CNTX_NAME, reinterpret_cast<unsigned long>(&context_name)), 0) << ap_error();
        objid_t* transfers[] = {&transfer_syntax};
        // The proposal is context 1, the one that data_value writes into its values. The library
        // adds the ACSE context to it.
        ap_cdl_item_t item{1, &abstract_syntax, 1, transfers};
        ap_cdl_t list{1, &item};
        ASSERT_EQ(ap_set_env(caller, AP_PCDL, reinterpret_cast<unsigned long>(&list)), 0) << ap_error();
        Address peer{"s2", "s2", "s2", ""};
        unsigned char loopback_octets[] = {127, 0, 0, 1};
        // The remote NSAP is the four binary octets of the loopback address. It replaces the empty
        // text part that the Address was built with.
        peer.parts[3] = {4, loopback_octets};
        ASSERT_EQ(ap_set_env(caller, AP_REM_PADDR, peer.attribute()), 0) << ap_error();
    }

    static void set_objid(objid_t& objid, const unsigned char* encoding, long length) {
        // Meant for encodings that fit in short_buf; those given here have four or five octets.
        objid = {};
        objid.length = length;
        std::memcpy(objid.b.short_buf, encoding, static_cast<std::size_t>(length));
    }

    /// Takes a primitive whole.
    unsigned long receive(int fd, ap_cdata_t& cdata, Octets& data) {
        unsigned long sptype = 0;
        int flags = 0;
        // Room for 65536 octets, which must hold the whole primitive, since the buffer does not
        // grow between the calls.
        data.assign(1 << 16, 0);
        ap_ubuf_t ubuf{static_cast<unsigned>(data.size()), 0, data.data()};
        // The same buffer is passed again while AP_MORE is set. At the end its len is the total of
        // all pieces, and data is cut down to it.
        do {
            EXPECT_EQ(ap_rcv(fd, &sptype, &cdata, &ubuf, &flags), 0) << ap_error();
        } while (flags & AP_MORE);
        data.resize(ubuf.len);
        return sptype;
    }

    /// Answers every context the caller proposed, ACSE's included, with acceptance.
    void accept_every_context() {
        ap_cdl_t proposed{};
        ASSERT_EQ(ap_get_env(responder, AP_PCDL, &proposed), 0);
        std::vector<ap_cdrl_item_t> results;
        // Results go by position, so there is one for each proposed context, in the same order,
        // each taking the first transfer syntax offered.
        for (int i = 0; i < proposed.size_ap_cdl; ++i) results.push_back({0, proposed.m_ap_cdl[i].m_t_sytx[0], 0});
        ap_cdrl_t answer{static_cast<int>(results.size()), results.data()};
        ASSERT_EQ(ap_set_env(responder, AP_PCDRL, reinterpret_cast<unsigned long>(&answer)), 0) << ap_error();
        // The answers point at transfer syntaxes inside proposed, so it can be freed only after
        // they have been set.
        ap_free(AP_PCDL, &proposed);
    }

    /// Asks for an association and takes the indication at the responder, which accepts every context.
    void associate_up_to_the_answer() {
        // Stops with the responder still owing its response, so that a test can choose between
        // accepting and refusing.
        ap_cdata_t cdata{};
        ASSERT_EQ(ap_snd(caller, A_ASSOC_REQ, &cdata, nullptr, 0), 0) << ap_error();
        Octets data;
        ASSERT_EQ(receive(responder, cdata, data), A_ASSOC_IND);
        accept_every_context();
    }

    /// Associates the caller with the responder, which accepts.
    void associate() {
        // A fatal failure in a helper returns only from the helper; this passes it on, so that no
        // response is sent for an indication that never came.
        ASSERT_NO_FATAL_FAILURE(associate_up_to_the_answer());
        // Zeroed data means result 0, acceptance.
        ap_cdata_t cdata{};
        ASSERT_EQ(ap_snd(responder, A_ASSOC_RSP, &cdata, nullptr, 0), 0) << ap_error();
        Octets data;
        ASSERT_EQ(receive(caller, cdata, data), A_ASSOC_CNF);
        ASSERT_EQ(cdata.assoc_cnf.res, 0);
    }

    // -1 until SetUp has opened them; TearDown closes them through endpoints.
    int caller = -1, responder = -1;
    // Members and not locals of SetUp, so that they last as long as the endpoints do.
    objid_t context_name{}, abstract_syntax{}, transfer_syntax{};
};

TEST_F(OwnEndpoints, UserInformationTravelsWithTheAssociationBothWays) {
    // BE 0A announces ten octets: 28 08 and the eight that follow. The definite length lets the
    // test see that the entity codes the outer layer anew.
    Octets request_information = hex("BE 0A 28 08 02 01 01 81 03 41 42 43");
    ap_ubuf_t ubuf{static_cast<unsigned>(request_information.size()), static_cast<unsigned>(request_information.size()),
                   request_information.data()};
    ap_cdata_t cdata{};
    ASSERT_EQ(ap_snd(caller, A_ASSOC_REQ, &cdata, &ubuf, 0), 0) << ap_error();
    Octets data;
    ASSERT_EQ(receive(responder, cdata, data), A_ASSOC_IND);
    // User information comes up with the indefinite length the entity gives it (ISO 8825-1 8.1.3.6).
    EXPECT_EQ(shown(data), "BE 80 28 08 02 01 01 81 03 41 42 43 00 00");
    // The reported length is that of the new encoding, 14 octets where 12 were sent.
    EXPECT_EQ(cdata.assoc_ind.udata_length, static_cast<long>(data.size()));
    accept_every_context();
    // One octet longer than the request's information and with other contents, so that the two
    // cannot be mistaken for each other.
    Octets response_information = hex("BE 0B 28 09 02 01 01 81 04 44 45 46 47");
    ubuf = {static_cast<unsigned>(response_information.size()), static_cast<unsigned>(response_information.size()),
            response_information.data()};
    // The indication filled cdata; it is cleared so that none of it goes out as part of the
    // response, whose result must be 0.
    cdata = {};
    ASSERT_EQ(ap_snd(responder, A_ASSOC_RSP, &cdata, &ubuf, 0), 0) << ap_error();
    cdata = {};
    ASSERT_EQ(receive(caller, cdata, data), A_ASSOC_CNF);
    EXPECT_EQ(cdata.assoc_cnf.res, 0);
    EXPECT_EQ(shown(data), "BE 80 28 09 02 01 01 81 04 44 45 46 47 00 00");
}

TEST_F(OwnEndpoints, ARefusalArrivesWithItsResultSourceAndDiagnostic) {
    associate_up_to_the_answer();
    ap_cdata_t cdata{};
    cdata.assoc_rsp.res = 1;
    // The result and the diagnostic differ, so that a mix-up of the two fields would show.
    cdata.assoc_rsp.diag = 2;
    ASSERT_EQ(ap_snd(responder, A_ASSOC_RSP, &cdata, nullptr, 0), 0) << ap_error();
    Octets data;
    cdata = {};
    ASSERT_EQ(receive(caller, cdata, data), A_ASSOC_CNF);
    EXPECT_EQ(cdata.assoc_cnf.res, 1);
    // The responder never sets a source; it is added on the way and says that the refusal came
    // from the user and not from the provider.
    EXPECT_EQ(cdata.assoc_cnf.res_src, AP_ACSE_SERV_USER);
    EXPECT_EQ(cdata.assoc_cnf.diag, 2);
    long state = 0;
    ASSERT_EQ(ap_get_env(caller, AP_STATE, &state), 0);
    // After a refusal the caller is back in the idle state.
    EXPECT_EQ(state, AP_IDLE);
}

TEST_F(OwnEndpoints, AnAbortCarriesItsUserData) {
    ASSERT_NO_FATAL_FAILURE(associate());
    ap_cdata_t cdata{};
    Octets data;
    Octets abort_data = hex("BE 0A 28 08 02 01 01 81 03 41 42 43");
    ap_ubuf_t ubuf{static_cast<unsigned>(abort_data.size()), static_cast<unsigned>(abort_data.size()),
                   abort_data.data()};
    ASSERT_EQ(ap_snd(caller, A_ABORT_REQ, &cdata, &ubuf, 0), 0) << ap_error();
    cdata = {};
    ASSERT_EQ(receive(responder, cdata, data), A_ABORT_IND);
    // The user information comes back with the indefinite length the entity gives it (ISO 8825-1 8.1.3.6).
    EXPECT_EQ(shown(data), "BE 80 28 08 02 01 01 81 03 41 42 43 00 00");
}

TEST_F(OwnEndpoints, ClosingAnAssociatedEndpointAbortsTheAssociationAtThePeer) {
    ASSERT_NO_FATAL_FAILURE(associate());
    ap_cdata_t cdata{};
    Octets data;
    ASSERT_EQ(ap_close(caller), 0);
    // Already closed, so it is taken off the list; otherwise TearDown would close the same number
    // again.
    std::erase(endpoints, caller);
    cdata = {};
    // No user sent an abort, so the peer sees the provider's, A_PABORT_IND, and not A_ABORT_IND.
    EXPECT_EQ(receive(responder, cdata, data), A_PABORT_IND);
    long state = 0;
    ASSERT_EQ(ap_get_env(responder, AP_STATE, &state), 0);
    EXPECT_EQ(state, AP_IDLE);
}

TEST_F(OwnEndpoints, ReleaseRequestsThatCollideEndTheAssociationWhenTheInitiatorAnswersFirst) {
    ASSERT_NO_FATAL_FAILURE(associate());
    ap_cdata_t cdata{};
    Octets data;
    const auto state_of = [](int fd) {
        long state = -1;
        EXPECT_EQ(ap_get_env(fd, AP_STATE, &state), 0) << ap_error();
        return state;
    };
    // Both requests go out before either side has read anything, which is what makes them collide.
    for (int fd : {caller, responder}) {
        cdata = {};
        cdata.release_req.rsn = 0;
        ASSERT_EQ(ap_snd(fd, A_RELEASE_REQ, &cdata, nullptr, 0), 0) << ap_error();
    }
    // Sends a release response and checks the state it leads to. Result 1 is used because a zeroed
    // structure could not be told from a result of 0.
    const auto answer = [&](int fd, long next_state) {
        cdata = {};
        cdata.release_rsp.res = 1;
        ASSERT_EQ(ap_snd(fd, A_RELEASE_RSP, &cdata, nullptr, 0), 0) << ap_error();
        EXPECT_EQ(state_of(fd), next_state);
    };
    // ISO 8649 clause 9.2.3: the association-initiator answers the peer's request first; the acceptor answers once
    // its own request is confirmed.
    ASSERT_EQ(receive(caller, cdata, data), A_RELEASE_IND);
    EXPECT_EQ(state_of(caller), AP_RELEASE_COLLISION);
    answer(caller, AP_WAIT_RELEASE_CNF);
    ASSERT_EQ(receive(responder, cdata, data), A_RELEASE_IND);
    EXPECT_EQ(state_of(responder), AP_RELEASE_COLLISION);
    // Cleared, so that the result 1 checked below must come from the confirmation.
    cdata = {};
    ASSERT_EQ(receive(responder, cdata, data), A_RELEASE_CNF);
    EXPECT_EQ(cdata.release_cnf.res, 1);
    EXPECT_EQ(state_of(responder), AP_WAIT_RELEASE_RSP);
    answer(responder, AP_IDLE);
    cdata = {};
    ASSERT_EQ(receive(caller, cdata, data), A_RELEASE_CNF);
    EXPECT_EQ(cdata.release_cnf.res, 1);
    EXPECT_EQ(state_of(caller), AP_IDLE);
}

/// A P-DATA value of `size` octets in context 1, coded as the application codes it (ISO 8823 PDV-list).
Octets data_value(std::size_t size) {
    // Built from the inside out, since each layer's length counts what it encloses. 82 announces
    // two length octets, used even for small sizes. With 30 octets the value takes 34, the list
    // 37, the sequence 41 and the whole 45. The sequence is size + 11 octets long and must fit in
    // 16 bits, so size may be at most 65524.
    Octets value = hex("81 82");
    OctetWriter{value}.u16(static_cast<std::uint16_t>(size));
    value.insert(value.end(), size, 0x5A);
    // 02 01 01 is the integer 1, the presentation context identifier.
    Octets list = hex("02 01 01") + value;
    Octets sequence = hex("30 82");
    OctetWriter{sequence}.u16(static_cast<std::uint16_t>(list.size()));
    sequence = sequence + list;
    Octets whole = hex("61 82");
    OctetWriter{whole}.u16(static_cast<std::uint16_t>(sequence.size()));
    return whole + sequence;
}

TEST_F(OwnEndpoints, AnAssociationMadeAtOnceAfterAnAbortIsNotEndedByTheAbortedOnesData) {
    // The peer's data crosses the caller's abort; the caller associates again at once on the same endpoint.
    constexpr int rounds = 40;
    Octets value = data_value(5000);
    Octets small = data_value(30);
    ASSERT_NO_FATAL_FAILURE(associate());
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        // The rounds go through four patterns in turn: eight large values, one large, eight small,
        // one small. This varies how much data is still on its way when the abort is sent.
        Octets& sent = round % 4 < 2 ? value : small;
        for (int k = 0; k < (round % 2 ? 1 : 8); ++k) {
            ap_ubuf_t ubuf{static_cast<unsigned>(sent.size()), static_cast<unsigned>(sent.size()), sent.data()};
            ASSERT_EQ(ap_snd(responder, P_DATA_REQ, nullptr, &ubuf, 0), 0) << ap_error();
        }
        ap_cdata_t cdata{};
        // The caller aborts without having read the responder's data.
        ASSERT_EQ(ap_snd(caller, A_ABORT_REQ, &cdata, nullptr, 0), 0) << ap_error();
        Octets data;
        unsigned long sptype = 0;
        // Reads on until something other than data arrives, which must be the abort.
        do {
            cdata = {};
            sptype = receive(responder, cdata, data);
        } while (sptype == P_DATA_IND);
        ASSERT_EQ(sptype, A_ABORT_IND);
        // The responder is at rest again once it has taken the abort, so the next association can
        // be made on the same two endpoints.
        ASSERT_NO_FATAL_FAILURE(associate_up_to_the_answer());
        cdata = {};
        ASSERT_EQ(ap_snd(responder, A_ASSOC_RSP, &cdata, nullptr, 0), 0) << ap_error();
        cdata = {};
        // If the old association's data ended the new one, an abort would arrive here in place of
        // the confirmation; the message then shows its source and reason.
        ASSERT_EQ(receive(caller, cdata, data), A_ASSOC_CNF)
            << "source " << cdata.pabort_ind.src << ", reason " << cdata.pabort_ind.rsn;
        ASSERT_EQ(cdata.assoc_cnf.res, 0);
    }
}

/// The TCP payloads that one side of a capture sent, in order.
std::vector<Octets> payloads_from(const std::string& capture, std::uint16_t source_port) {
    // A file that cannot be read or has another format gives no payloads, which the caller has to
    // check for.
    std::ifstream in(capture, std::ios::binary);
    const Octets file((std::istreambuf_iterator<char>(in)), {});
    std::vector<Octets> out;
    OctetReader pcap(file);
    auto magic = pcap.u32();
    // The reader takes numbers high octet first, so the magic of a little-endian file appears
    // reversed. The 20 octets skipped are the rest of the 24-octet file header.
    if (!magic || *magic != 0xd4c3b2a1 || !pcap.skip(20)) return out;  // little-endian microsecond captures only
    auto little = [](OctetSpan octets) {
        return static_cast<std::uint32_t>(octets[0] | octets[1] << 8 | octets[2] << 16 | octets[3] << 24);
    };
    while (!pcap.empty()) {
        // Each frame is preceded by 16 octets, with the captured length at offset 8. A record cut
        // off at the end of the file ends the loop, and what was gathered so far is returned.
        auto record = pcap.take(16);
        if (!record) break;
        auto frame = pcap.take(little(record->subspan(8, 4)));
        if (!frame) break;
        OctetReader ethernet(*frame);
        // Skips the two hardware addresses and keeps only IPv4 frames.
        if (!ethernet.skip(12) || ethernet.u16() != 0x0800) continue;
        auto version = ethernet.peek();
        if (!version) continue;
        OctetSpan ip = ethernet.rest();
        // The low half of the first octet counts 32-bit words: 0x45 gives 5 * 4 = 20 octets.
        const std::size_t ip_header = (*version & 0x0f) * 4u;
        // Protocol 6 is TCP. The 20 octets beyond the IP header are the smallest TCP header, so
        // the fields read below lie inside the frame.
        if (ip.size() < ip_header + 20 || ip[9] != 6) continue;
        const std::size_t ip_length = static_cast<std::size_t>(ip[2] << 8 | ip[3]);
        // The IP length cuts off the padding of short Ethernet frames. A bare acknowledgement of
        // 40 octets is padded to 46, and the 6 extra octets would otherwise pass for payload.
        OctetSpan tcp = ip.subspan(ip_header, std::min(ip_length, ip.size()) - ip_header);
        const std::size_t tcp_header = (tcp[12] >> 4) * 4u;
        // The upper half of octet 12 gives the TCP header's length in words. Segments from the
        // other side, and those without payload, are left out.
        if ((tcp[0] << 8 | tcp[1]) != source_port || tcp.size() <= tcp_header) continue;
        out.emplace_back(tcp.begin() + static_cast<std::ptrdiff_t>(tcp_header), tcp.end());
    }
    return out;
}

/// What arrives on `socket` within a short wait.
Octets arrivals(int socket, int wait_ms) {
    Octets got;
    pollfd entry{socket, POLLIN, 0};
    // Waits up to wait_ms for the first octets, then 100 milliseconds after each piece, so an
    // answer in several pieces is collected without the full wait each time. A closed connection
    // or an error ends it with what has arrived.
    while (poll(&entry, 1, wait_ms) == 1) {
        std::uint8_t buffer[4096];
        ssize_t n = recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
        wait_ms = 100;
    }
    return got;
}

TEST_F(WholeStack, TheCallingSideOfARealLinkIsAcceptedAndItsDataDelivered) {
    auto capture = capture_path("control-centre-link.pcap");
    if (!capture) GTEST_SKIP() << "the capture is not at hand";
    if (endpoint("probe", "probe", "probe", AP_RESPONDER) < 0) GTEST_SKIP() << "the stack takes no associations yet";
    // 1089 is the TCP port from which the calling side of this capture sends.
    const std::vector<Octets> calling = payloads_from(*capture, 1089);
    // Too few segments would mean that the capture was not understood, and the replay would prove
    // nothing.
    ASSERT_GT(calling.size(), 4u);
    const std::string echo_log = host->root.path("/var/log/assoc_echo.log");
    // The replayed octets are fixed, so the echo program has to be bound to the selectors that
    // they call.
    pid_t echo = spawn(build_path("usr/bin/assoc_echo"), {"0x00000002/0x0002/0x0002/rk6"}, echo_log);
    ASSERT_TRUE(appears(echo_log, "waiting for associations")) << contents(echo_log);

    // A plain socket takes the place of the calling stack, since the octets are sent just as they
    // were recorded.
    FileDescriptor link{socket(AF_INET, SOCK_STREAM, 0)};
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(link.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    Octets answers;
    // Answers are awaited after each segment, so that the replay keeps the turns of a dialogue and
    // does not send the connection request and the data in one burst.
    for (const Octets& segment : calling) {
        ASSERT_EQ(send(link.get(), segment.data(), segment.size(), 0), static_cast<ssize_t>(segment.size()));
        // A segment of four octets is a TPKT header whose TPDU follows in the next one.
        if (segment.size() > 4) append(answers, arrivals(link.get(), 2000));
    }
    kill(echo, SIGTERM);
    exit_status(echo);
    EXPECT_NE(contents(echo_log).find("accepted an association"), std::string::npos) << contents(echo_log);
    // TPKTs that came back: a CC, then DTs carrying the session accept and the echoed data.
    std::size_t dts = 0;
    bool confirmed = false;
    // Walks the collected answers packet by packet. Octets 2 and 3 of the header give the length
    // with the header's own four octets included.
    for (OctetReader in(answers); in.remaining() >= 4;) {
        auto header = in.take(4);
        const std::size_t length = static_cast<std::size_t>((*header)[2] << 8 | (*header)[3]);
        // A length under 4 takes nothing, which the size check below turns into the end of the
        // walk, as does a packet that is cut short.
        auto tpdu = in.take(length >= 4 ? length - 4 : 0);
        if (!tpdu || tpdu->size() < 2) break;
        // The second octet of a TPDU is its code. A connection confirm is D in the upper half,
        // with the lower half masked off; a data TPDU is compared as the whole octet F0.
        if (((*tpdu)[1] & 0xf0) == 0xd0) confirmed = true;
        if ((*tpdu)[1] == 0xf0) ++dts;
    }
    EXPECT_TRUE(confirmed) << shown(answers);
    EXPECT_GE(dts, 2u) << "the accept and at least one value sent back: " << shown(answers);
}

}  // namespace
}  // namespace kesta::test
