/*
 * Runs the daemon against FakeStreams and checks the octets, links, ioctls and log lines that come
 * out. Execution puts one configuration text through lexer, parser and statement executor, and
 * keeps the streams and log lines for the assertions. start() enters higher up, calling run_daemon
 * with a command line and files under a temporary root, which brings in the lock file, the
 * unloading of modules and the exit statuses. The logging and lock tests use real named pipes,
 * files and a forked process, because a record lock conflicts only with locks of other processes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <sstream>

#include "base/files.h"
#include "fake_streams.h"
#include "lib/config/parser.h"
#include "messages/dlpi.h"
#include "messages/npi.h"
#include "messages/prelink_block.h"
#include "messages/tpi.h"
#include "programs/stackplumbd/daemon.h"
#include "programs/stackplumbd/lan_init.h"
#include "programs/stackplumbd/statement_executor.h"
#include "programs/stackplumbd/x25_init.h"
#include "support/octets.h"
#include "support/paths.h"

namespace kesta::plumb {
namespace {

using kesta::test::hex;
using kesta::test::shown;

/// Another process that holds a lock of `length` octets from `offset` on a file, as a logging daemon holds its
/// mailbox and a running daemon its lock file, until it goes out of scope.
class LockHolder {
public:
    // The child goes through the lock call before it writes its one octet, so the parent's
    // blocking read returns only after that call. Without this handshake a test could look at the
    // file before the child had got to it.
    LockHolder(const std::string& path, int flags, off_t offset, off_t length) {
        int ready[2];
        if (pipe(ready) != 0) return;
        process_ = fork();
        if (process_ == 0) {
            FileDescriptor file(::open(path.c_str(), flags, 0644));
            // lockf counts from the current file position, so the seek chooses the first octet of
            // the range. A length of 0 reaches to the end of the file and beyond.
            lseek(file.get(), offset, SEEK_SET);
            lockf(file.get(), F_TLOCK, length);
            [[maybe_unused]] auto said = write(ready[1], "x", 1);
            // The lock lasts only as long as the process that holds it, so the child has to stay
            // alive until the destructor kills it.
            pause();
            _exit(0);
        }
        char byte;
        locked_ = process_ > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        close(ready[1]);
    }
    // A copy would kill and reap the same process a second time.
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() {
        // Covers a failed pipe as well as a failed fork. Without it, kill would be called with -1,
        // which signals every process the caller may signal.
        if (process_ <= 0) return;
        kill(process_, SIGKILL);
        // Reaping the child makes sure that it has ended, and its lock with it, before the
        // destructor returns.
        waitpid(process_, nullptr, 0);
    }

    bool locked() const { return locked_; }

private:
    pid_t process_ = -1;
    bool locked_ = false;
};

/// The smallest configuration that serves RFC 1006.
constexpr const char* rfc1006_file = "timerdev = \"/dev/ticker\" type timer\n"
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

/// One execution of a configuration text against fake streams.
class Execution {
public:
    // Gives 0 for a text that parses to its end, 1 for a syntax or language error, and the exit's
    // own status when a statement ends the daemon. Changes to settings or streams belong before
    // this call, as the statements take effect while the text is parsed.
    int run(const std::string& text) {
        std::istringstream input{text};
        config::Lexer lexer{input, config::Dialect::daemon};
        plumbing.emplace(settings, log, streams, [&lexer] { return lexer.line(); });
        StatementExecutor executor{*plumbing};
        // Syntax errors go into the same log as the daemon's own messages, so logged() and
        // all_lines() show them when a run fails unexpectedly.
        config::Parser parser{lexer, executor, [this](int line, const std::string& unexpected) {
                                  log.error("syntax error on line " + std::to_string(line) + ": " + unexpected);
                              }};
        try {
            return parser.parse() ? 0 : 1;
        } catch (const DaemonExit& exit) {
            return exit.status();
        } catch (const config::LanguageError&) {
            return 1;
        }
    }

    /// Whether a system-log line holds `text`.
    bool logged(std::string_view text) const {
        return std::ranges::any_of(lines, [&](const auto& line) { return line.find(text) != std::string::npos; });
    }
    std::string all_lines() const {
        std::string all;
        for (const auto& line : lines) all += line + "\n";
        return all;
    }

    /// The link-type blocks sent to the stack device, in order.
    std::vector<Octets> blocks() const {
        // Other ioctls, such as the one that sets a LAN's subnetwork, are recorded in the same
        // list and passed over here.
        std::vector<Octets> found;
        for (const auto& ioctl : streams.ioctls)
            if (ioctl.command == static_cast<int>(messages::ALLOC_MOD)) found.push_back(ioctl.data);
        return found;
    }

    test::FakeStreams streams;
    std::vector<std::string> lines;
    // Receives the log's second sink, where the LAN test looks for debug output; the first sink
    // fills lines.
    std::string errors;
    Settings settings{.config_path = "/etc/DARIvave/stackplumb/stackplumbd.conf"};
    // Both sinks capture this, so an Execution has to stay where it was made: a copy's log would
    // go on writing into the original.
    DaemonLog log{[this](const std::string& line) { lines.push_back(line); },
                  [this](const std::string& text) { errors += text; }};
    // Optional because it can be built only once run() has a lexer to take line numbers from. As
    // the last member it is destroyed first, ahead of the streams and the log that were handed to
    // it.
    std::optional<Plumbing> plumbing;
};

TEST(StatementExecution, BuildsTheSmallestRfc1006Stack) {
    Execution execution;
    ASSERT_EQ(execution.run(rfc1006_file), 0) << execution.all_lines();

    EXPECT_EQ(execution.streams.texts, std::vector<std::string>{"start"});
    auto blocks = execution.blocks();
    // One block for each link statement, in file order: the timer, the listening TCP stream, then
    // the two TCP streams without a listen count.
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(shown(std::span{blocks[0]}.first(8)), shown(hex("00000005 00000000")));
    // The second word, 0x2000, is the fake's TIDU size of 8192. The third is the listen count: 2
    // for the stream declared with conind_number 2, and 0 in the last block, whose stream has
    // none.
    EXPECT_EQ(shown(std::span{blocks[1]}.first(12)), shown(hex("0000000A 00002000 00000002")));
    EXPECT_EQ(shown(std::span{blocks[3]}.first(12)), shown(hex("0000000A 00002000 00000000")));
    for (const auto& block : blocks) EXPECT_EQ(block.size(), messages::prelink_block_size);

    // The TIDU size is asked once; only the listening stream is bound, to port 102 on every address.
    auto tcp = execution.streams.opened("/dev/tcp");
    ASSERT_EQ(tcp.size(), 3u);
    const auto& listener = execution.streams.streams.at(tcp[0]);
    // The first request asks for the provider's sizes and the second is the bind.
    ASSERT_EQ(listener.controls.size(), 2u);
    EXPECT_TRUE(listener.high_priority[0]);
    // The bind's address is 16 octets long and starts at offset 16, right after the four words.
    // The listen count is 2, the port 0x0066 is 102, and the zeros behind it are the address.
    EXPECT_EQ(shown(listener.controls[1]),
              shown(hex("0000001A 00000010 00000010 00000002 0002 0066 00000000 0000000000000000")));
    EXPECT_TRUE(execution.streams.streams.at(tcp[1]).controls.empty());

    // Every lower stream is linked under the stack device and closed; so is the operator device.
    auto stack = execution.streams.opened("/dev/stackmux1").at(0);
    EXPECT_EQ(execution.streams.links.size(), 4u);
    for (auto [upper, lower] : execution.streams.links) {
        EXPECT_EQ(upper, stack);
        EXPECT_FALSE(execution.streams.streams.at(lower).open);
    }
    EXPECT_FALSE(execution.streams.streams.at(execution.streams.opened("/dev/stackmux0").at(0)).open);
    EXPECT_TRUE(execution.streams.streams.at(stack).open);
}

TEST(StatementExecution, TheOperatorRegistersAndAsksOnce) {
    Execution execution;
    ASSERT_EQ(execution.run("opdv = \"/dev/stackmux0\" type oper\n"
                            "initoper \"start\" on opdv\n"
                            "sendoper \"show sap\" on opdv\n"),
              0);
    // The operator device is the only stream opened, so the first entry of the map is its own.
    const auto& controls = execution.streams.streams.begin()->second.controls;
    // Two statements give four requests: the registration, the query whether the engine has
    // started, and one request for each text. The second statement neither registers nor queries
    // again.
    ASSERT_EQ(controls.size(), 4u);
    EXPECT_EQ(shown(controls[0]), shown(hex("8800 4161 0000 0000 0020 0001 0000 0100")));
    EXPECT_EQ(shown(controls[1]), shown(hex("8800 4222 0000 0000 0000 0000 0000 0000")));
    EXPECT_EQ(shown(controls[2]), shown(hex("8800 4266 0000 0000 0000 0000 0000 0000")));
    EXPECT_EQ(execution.streams.texts, (std::vector<std::string>{"start", "show sap"}));
}

TEST(StatementExecution, InitialTextsAreSkippedOnARunningEngine) {
    Execution execution;
    // The fake now answers the started query with 1.
    execution.streams.engine_started = true;
    // The device "nowhere" is not declared. The run still ends with 0, so a skipped initoper does
    // not even look up its device, while sendoper is carried out whatever the engine's state.
    ASSERT_EQ(execution.run("opdv = \"/dev/stackmux0\" type oper\n"
                            "initoper \"start\" on opdv\n"
                            "initoper \"x\" on nowhere\n"
                            "sendoper \"show sap\" on opdv\n"),
              0);
    EXPECT_EQ(execution.streams.texts, std::vector<std::string>{"show sap"});
}

TEST(StatementExecution, ARefusedCommandIsLoggedWithItsLineAndTheFileGoesOn) {
    Execution execution;
    // A text answer of the kernel's help code, whose help item holds the refusal.
    std::string help = "KESTA_C: Keywords= Debug E2I";
    // The item is its code 8206, a length octet and the text. The help text has 28 characters, so
    // the length is 29 to take in its NUL. The first zero appended below is that NUL, and the
    // second closes the record.
    Octets record = hex("0000 00 06 00 80 0E 00") + hex("8206") + Octets{static_cast<std::uint8_t>(help.size() + 1)};
    append(record, as_octets(help));
    record.push_back(0);
    record.push_back(0);
    execution.streams.text_answer = record;
    // Each text is now followed by three messages in the queue. Any left unread would be taken for
    // the answer to the next text.
    execution.streams.extra_text_answers = 2;
    ASSERT_EQ(execution.run("opdv = \"/dev/stackmux0\" type oper\n"
                            "sendoper \"bogus\" on opdv\n"
                            "sendoper \"start\" on opdv\n"),
              0);
    EXPECT_TRUE(execution.logged("error in /etc/DARIvave/stackplumb/stackplumbd.conf at line 3"))
        << execution.all_lines();
    EXPECT_TRUE(execution.logged("refused \"bogus\": KESTA_C: Keywords= Debug E2I")) << execution.all_lines();
    // The surplus answers were drained, so each text read its own.
    EXPECT_EQ(execution.streams.texts.size(), 2u);
    EXPECT_TRUE(execution.streams.streams.begin()->second.answers.empty());
}

TEST(StatementExecution, AKernelAnswerThatRefusesADefinitionIsLogged) {
    Execution execution;
    // The kernel (kind and number 99) answers a title that does not fit its entity with code 39 and no items.
    execution.streams.text_answer = hex("0000 00 63 63 80 27 00  00");
    // In the record above, 63 63 is 99 twice and 27 is 39, the number that the logged message
    // gives in decimal. The last zero stands where an item would otherwise begin.
    ASSERT_EQ(execution.run("opdv = \"/dev/stackmux0\" type oper\n"
                            "initoper \"def lecb_title 50 Cabc\" on opdv\n"),
              0);
    EXPECT_TRUE(
        execution.logged("refused \"def lecb_title 50 Cabc\": the entity has no room for that title (answer 39)"))
        << execution.all_lines();
}

TEST(StatementExecution, ATextTheInterfaceRefusesIsLoggedAndTheFileGoesOn) {
    // The interface answers a text longer than its 256 octets with an OPI_ERR alone, and no text answer follows.
    struct Case {
        // The error number the fake puts in its OPI_ERR, next to the wording expected in the log
        // for it.
        std::uint16_t error;
        const char* reason;
    };
    constexpr Case cases[]{
        {OPI_E_BUFFER1_LENGTH, "the text is longer than the engine takes (error 88)"},
        {OPI_E_BUFFER1_ONE_SEGMENT, "the engine took no such text (error 84)"},
    };
    for (const auto& [error, reason] : cases) {
        Execution execution;
        execution.streams.text_error = error;
        // The fake refuses by text_error alone and does not measure the text. The 300 characters
        // make the case realistic and check that a long text is logged in full.
        const std::string text(300, 'a');
        ASSERT_EQ(execution.run("opdv = \"/dev/stackmux0\" type oper\n"
                                "sendoper \"" +
                                text +
                                "\" on opdv\n"
                                "sendoper \"show buf\" on opdv\n"),
                  0)
            << execution.all_lines();
        EXPECT_TRUE(execution.logged("at line 3")) << execution.all_lines();
        EXPECT_TRUE(execution.logged("refused \"" + text + "\": " + reason)) << execution.all_lines();
        // Both texts reached the stream, so the first refusal did not stop the run.
        EXPECT_EQ(execution.streams.texts.size(), 2u);
    }
}

TEST(StatementExecution, AnEchoWithoutARouteIsNoRefusal) {
    Execution execution;
    // The echo answers code 14 too, from the class 4 entity (kind 6, number 41), with the NSAP it found no route to.
    execution.streams.text_answer = hex("0000 00 06 29 80 0E 00  0607 03 49 00 AB  00");
    // The code octet 0E is the one the refused command above is answered with, so the code alone
    // cannot mean a refusal. The item carries the three octets 49 00 AB, the very address that the
    // ping names.
    ASSERT_EQ(execution.run("opdv = \"/dev/stackmux0\" type oper\n"
                            "sendoper \"ping 4900AB ? 8 l \" on opdv\n"),
              0);
    EXPECT_FALSE(execution.logged("refused")) << execution.all_lines();
}

struct FatalCase {
    // Also becomes the test's name, so it has to be unique and made of letters, digits and
    // underscores only.
    const char* name;
    std::string file;
    std::string message;
    // Changes the fake's answers before the text runs; left empty when the defaults already lead
    // to the error.
    std::function<void(test::FakeStreams&)> arrange = {};
};

class FatalStatement : public testing::TestWithParam<FatalCase> {};

// A syntax error also gives status 1, so it is the message that shows the statement itself was
// fatal. The location is matched without its line number, because the cases fail on different
// lines.
TEST_P(FatalStatement, EndsTheDaemonWithItsMessage) {
    Execution execution;
    if (GetParam().arrange) GetParam().arrange(execution.streams);
    EXPECT_EQ(execution.run(GetParam().file), 1);
    EXPECT_TRUE(execution.logged(GetParam().message)) << execution.all_lines();
    EXPECT_TRUE(execution.logged("stackplumbd: error in /etc/DARIvave/stackplumb/stackplumbd.conf at line"))
        << execution.all_lines();
}

const std::string stack_line = "stack = \"/dev/stackmux1\" type kestax\n";

// Most cases break a rule of the language, such as linking a name twice. Others need the provider
// to misbehave: port_taken has it bind 5000 although 102 was asked for, which the daemon reports
// as a port in use. In slot_too_large, 300 is over the 255 that an octet can hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatalStatement,
    testing::Values(
        FatalCase{"unknown_lower", stack_line + "link x under stack\n", "stackplumbd: Can't find device x"},
        FatalCase{"linked_twice",
                  stack_line + "t = \"/dev/ticker\" type timer\nlink t under stack\nlink t under stack\n",
                  "stackplumbd: t is already linked"},
        FatalCase{"untyped", stack_line + "t = \"/dev/ticker\"\nlink t under stack\n",
                  "stackplumbd: Must specify device type for linking under KESTAX stack device"},
        FatalCase{"itself", stack_line + "s2 = \"/dev/stackmux1\" type kestax\nlink s2 under stack\n",
                  "stackplumbd: Can't link KESTA stack under itself!"},
        FatalCase{"operator_under_stack", stack_line + "o = \"/dev/stackmux0\" type oper\nlink o under stack\n",
                  "stackplumbd: Internal error statement_executor.cpp"},
        FatalCase{"push_closed", "t = \"/dev/ticker\"\nclose t\npush \"m\" on t\n",
                  "stackplumbd: Can't push module m once t is closed/linked"},
        FatalCase{"no_node", "t = \"/dev/nothing\" type timer\n", "stackplumbd: Failed to open device /dev/nothing",
                  [](auto& streams) { streams.missing.insert("/dev/nothing"); }},
        FatalCase{"port_taken", "tcp = \"/dev/tcp\" type ositcp conind_number 2\n",
                  "stackplumbd: OSITCP error during initialization (port 102 already used).",
                  [](auto& streams) { streams.bound_port = 5000; }},
        FatalCase{"alloc_refused", stack_line + "t = \"/dev/ticker\" type timer\nlink t under stack\n",
                  "stackplumbd: Fatal error. Can't specify link type",
                  [](auto& streams) { streams.refuse_alloc = true; }},
        FatalCase{"slot_too_large",
                  stack_line + "l = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth\" fla 300\nlink l under stack\n",
                  "do not fit in an octet"},
        FatalCase{"operator_text_on_timer", "t = \"/dev/ticker\" type timer\ninitoper \"start\" on t\n",
                  "stackplumbd: ERROR: Command not sent to an oper device"},
        FatalCase{"multicast_on_tcp", "tcp = \"/dev/tcp\" type ositcp\nset multicast 0x09002b000004 tcp\n",
                  "stackplumbd: Can only set multicast address for lli, extendedlli and dlpi types"}),
    [](const auto& info) { return std::string{info.param.name}; });

// A second close is forgiven, whereas a push on a closed device, as in push_closed above, ends the
// daemon.
TEST(StatementExecution, ClosingTwiceWarnsAndGoesOn) {
    Execution execution;
    ASSERT_EQ(execution.run("t = \"/dev/ticker\"\nclose t\nclose t\n"), 0);
    EXPECT_TRUE(execution.logged("stackplumbd: WARNING: Device t already closed and/or linked"));
}

TEST(StatementExecution, ANameDeclaredAgainWhileItsDeviceIsOpenIsWarnedOf) {
    struct Case {
        const char* file;
        bool warned;
    };
    // Only the first case leaves a device open behind the name. A close frees the name, and so
    // does a link, since linking closes the daemon's own stream to the lower device.
    constexpr Case cases[]{
        {"t = \"/dev/ticker\"\nt = \"/dev/ticker\"\n", true},
        {"t = \"/dev/ticker\"\nclose t\nt = \"/dev/ticker\"\n", false},
        {"stack = \"/dev/stackmux1\" type kestax\nt = \"/dev/ticker\" type timer\nlink t under stack\n"
         "t = \"/dev/ticker\" type timer\n",
         false},
    };
    for (const auto& [file, warned] : cases) {
        Execution execution;
        ASSERT_EQ(execution.run(file), 0) << execution.all_lines();
        EXPECT_EQ(execution.logged("WARNING: t is declared again while its device is open"), warned)
            << file << execution.all_lines();
        if (warned) {
            EXPECT_TRUE(execution.logged("at line 3")) << execution.all_lines();  // the lexer is past the newline
        }
    }
}

TEST(StatementExecution, TheStartedQueryMustBeAnswered) {
    Execution execution;
    execution.streams.responders["/dev/stackmux0"] = [](test::FakeStreams& fake, int stream, OctetSpan control) {
        auto answer = read_padded_record<OperatorMessage>(control);
        // The registration is confirmed, so the run gets as far as the started query, which then
        // receives an event that is no answer to it. That event appears in the message in
        // hexadecimal, as evt=8862.
        answer.header.Event = answer.header.Event.value() == operator_event::registration
                                  ? operator_event::registration_confirm
                                  : operator_event::registration_refuse;
        fake.answer(stream, to_octets(octets_of(answer)));
    };
    EXPECT_EQ(execution.run("opdv = \"/dev/stackmux0\" type oper\ninitoper \"start\" on opdv\n"), 1);
    EXPECT_TRUE(execution.logged("stackplumbd: kestaxd : Fatal Error, Cannot reach kestax, evt=8862"));
}

TEST(LanInitialisation, PutsTheMacStreamUnderLlcAndLearnsItsAddress) {
    Execution execution;
    ASSERT_EQ(execution.run("stack = \"/dev/stackmux1\" type kestax\n"
                            "lan = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth\" fla 3\n"
                            "set multicast 0x09002b000004 lan\n"
                            "link lan under stack\n"),
              0)
        << execution.all_lines();
    auto mac = execution.streams.opened("/dev/eth").at(0);
    auto llc = execution.streams.opened("/dev/llc").at(0);
    // The MAC stream is attached to unit 0, while the LLC stream below is attached to unit 3, the
    // number given as fla.
    EXPECT_EQ(shown(execution.streams.streams.at(mac).controls.at(0)), shown(hex("0000000B 00000000")));
    const auto& controls = execution.streams.streams.at(llc).controls;
    ASSERT_EQ(controls.size(), 3u);
    EXPECT_EQ(shown(controls[0]), shown(hex("0000000B 00000003")));
    // The bind carries the lsap option, 0xFE, in its second word.
    EXPECT_EQ(shown(controls[1]), shown(hex("00000001 000000FE 00000000 0002 0000 00000000")));
    // The multicast address is 6 octets long at offset 0x0C, which is 12, directly behind the
    // three words of the request.
    EXPECT_EQ(shown(controls[2]), shown(hex("0000001D 00000006 0000000C 09002B000004")));
    ASSERT_GE(execution.streams.ioctls.size(), 2u);
    EXPECT_EQ(execution.streams.ioctls[0].command, llc_set_subnetwork);
    // The slot from fla 3 is the second word of the subnetwork request.
    EXPECT_EQ(shown(execution.streams.ioctls[0].data), shown(hex("02000000 00000003 00000001")));
    auto block = execution.blocks().at(0);
    // The SAP is followed by the fla slot 03, by FF for the nla that was not given, and by the
    // station's MAC address. The bind acknowledgement gave that address with the SAP octet FE
    // behind it, which is not part of the block.
    EXPECT_EQ(shown(std::span{block}.first(20)), shown(hex("00000007 000000FE 00000000 03 FF 08002B112233")));
}

TEST(LanInitialisation, TheSubnetworkIsTheFlaSlotUnlessItHasNone) {
    // The value 255 stands for no slot. With fla 255 the subnetwork is taken from nla, and when
    // nla is not given either, its 255 is used as it is.
    for (auto [options, bound] : {std::pair{"fla 3", "stackplumbd: Bind with fla = 3\n"},
                                  std::pair{"fla 255 nla 4", "stackplumbd: Bind with nla = 4\n"},
                                  std::pair{"fla 255", "stackplumbd: Bind with nla = 255\n"}}) {
        Execution execution;
        // Has to be set before run(), since the bind line is looked for in the debug output of
        // that run.
        execution.settings.debug = true;
        execution.run(std::string{"lan = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth\" "} + options + "\n");
        EXPECT_NE(execution.errors.find(bound), std::string::npos) << options << "\n" << execution.errors;
    }
}

TEST(LanInitialisation, ABindAcknowledgementMustHoldTheAddressAskedFor) {
    struct Case {
        const char* name;
        const char* acknowledgement;
        const char* error;
    };
    // Each acknowledgement breaks one rule. The first holds a proper 7-octet address at offset
    // 0x18, but it ends in FC where FE was asked for, although its SAP word says FE. The second
    // places 7 octets at offset 0x70, which is 112, in a message of 24 octets. The third has an
    // address of 2 octets, fewer than the 6 of a MAC address.
    for (auto [name, acknowledgement, error] :
         {Case{"another SAP", "00000004 000000FE 00000007 00000018 00000000 00000000 08002B112233 FC",
               "stackplumbd: llc_bind: Ack Lsap not equal to Req Lsap"},
          Case{"address outside", "00000004 000000FE 00000007 00000070 00000000 00000000",
               "Error attempting to llc_bind on lan"},
          Case{"address too short", "00000004 000000FE 00000002 00000018 00000000 00000000 0800",
               "DL_BIND_ACK without a MAC address"}}) {
        Execution execution;
        auto& llc = execution.streams.responders["/dev/llc"];
        // The lambda keeps a copy of the default responder, taken before the assignment replaces
        // it. A reference would lead back to the lambda itself and recurse without end on each
        // request other than a bind.
        llc = [base = llc, answer = hex(acknowledgement)](test::FakeStreams& fake, int stream, OctetSpan control) {
            if (read_padded_record<sbe32>(control).value() != dlpi::DL_BIND_REQ) return base(fake, stream, control);
            fake.answer(stream, answer);
        };
        EXPECT_EQ(execution.run("lan = \"/dev/llc\" type dlpi lsap 0xfe\n"), 1) << name;
        EXPECT_TRUE(execution.logged(error)) << name << "\n" << execution.all_lines();
    }
}

TEST(X25Initialisation, BindFlagsFollowTheListenCountAndTheMarker) {
    struct Case {
        int conind;
        bool is_default;
        bool match_only;
        std::int32_t flags;
    };
    // In these cases 2 is set when the listen count is exactly 0, and 1 when the address is the
    // default one or when there is a count without match_only. So a count of 0 with the default
    // address gives 2 + 1 = 3, and -3 is treated like any other nonzero count.
    for (auto [conind, is_default, match_only, flags] :
         {Case{0, false, false, 2}, Case{4, false, false, 1}, Case{4, false, true, 0}, Case{0, true, false, 3},
          Case{-3, false, false, 1}}) {
        config::DeviceOptions options;
        options.conind = conind;
        options.address_is_default = is_default;
        EXPECT_EQ(x25_bind_flags(options, match_only), flags) << conind << is_default << match_only;
    }
}

TEST(X25Initialisation, LearnsTokenAndSizesForTheLinkTypeBlock) {
    Execution execution;
    ASSERT_EQ(execution.run("stack = \"/dev/stackmux1\" type kestax\n"
                            "x = \"/dev/x25\" type npi address 0x1234 conind_number 4\n"
                            "link x under stack\n"),
              0)
        << execution.all_lines();
    const auto& x25 = execution.streams.streams.at(execution.streams.opened("/dev/x25").at(0));
    EXPECT_EQ(x25.pushed, std::vector<std::string>{"nlmap"});
    // The address is 2 octets long at offset 0x14, which is 20, behind the five words. The listen
    // count is 4 and the flags are 1, as in the table above for a count of 4.
    EXPECT_EQ(shown(x25.controls.at(0)), shown(hex("00000006 00000002 00000014 00000004 00000001 1234")));
    auto block = execution.blocks().at(0);
    // Token 0x77 comes from the bind acknowledgement, and the two sizes of 0x400, which is 1024,
    // from the information answer. The listen count 4 and the address 1234 close the compared
    // part.
    EXPECT_EQ(shown(std::span{block}.first(26)),
              shown(hex("0000000C 00000077 00000400 00000400 00000000 00000004 1234")));
}

TEST(X25Initialisation, TheMappingModuleIsPushedOnceAndTheTraceModuleWhenAsked) {
    Execution execution;
    execution.settings.push_npi_trace = true;
    // A node whose streams come with the mapping module on them.
    execution.streams.modules_at_open["/dev/x25m"] = {"nlmap"};
    // Responders are found by node path, so the second node needs its own entry; without one its
    // requests would stay unanswered.
    execution.streams.responders["/dev/x25m"] = execution.streams.responders["/dev/x25"];
    ASSERT_EQ(execution.run("x = \"/dev/x25\" type npi address 0x1234\n"
                            "y = \"/dev/x25m\" type npi address 0x5678\n"),
              0)
        << execution.all_lines();
    const auto& x = execution.streams.streams.at(execution.streams.opened("/dev/x25").at(0));
    const auto& y = execution.streams.streams.at(execution.streams.opened("/dev/x25m").at(0));
    EXPECT_EQ(x.pushed, (std::vector<std::string>{"nlmap", "trc"}));
    // The trace setting applies to the whole run, yet y gets no trc: a stream that already has the
    // mapping module on it is given neither module.
    EXPECT_EQ(y.pushed, std::vector<std::string>{"nlmap"});
    EXPECT_EQ(y.controls.size(), 2u);  // bound and asked for its sizes all the same
}

TEST(X25Initialisation, AFailureEndsOnlyThatDevice) {
    Execution execution;
    // Every request gets this same message, which is not the acknowledgement that a bind waits
    // for.
    execution.streams.responders["/dev/x25"] = [](test::FakeStreams& fake, int stream, OctetSpan) {
        fake.answer(stream, hex("00000012 00000006 00000001 00000000"));
    };
    // The run ends with 0 and goes on to open the timer. A failed LAN bind or a TCP port in use
    // ends the daemon with 1 instead.
    ASSERT_EQ(execution.run("x = \"/dev/x25\" type npi address 0x1234\n"
                            "t = \"/dev/ticker\" type timer\n"),
              0);
    EXPECT_TRUE(execution.logged("stackplumbd: Failed to bind to NPI driver"));
    EXPECT_TRUE(execution.logged("error in /etc/DARIvave/stackplumb/stackplumbd.conf at line 2"))
        << execution.all_lines();
    EXPECT_EQ(execution.streams.opened("/dev/ticker").size(), 1u);
}

TEST(Rfc1006Tracing, TcpGoesUnderTheTraceDriverAfterItsBlock) {
    Execution execution;
    ASSERT_EQ(execution.run("trace \"/dev/rfcsn\"\n"
                            "stack = \"/dev/stackmux1\" type kestax\n"
                            "tcp = \"/dev/tcp\" type ositcp\n"
                            "link tcp under stack\n"),
              0)
        << execution.all_lines();
    auto stack = execution.streams.opened("/dev/stackmux1").at(0);
    auto tcp = execution.streams.opened("/dev/tcp").at(0);
    auto trace = execution.streams.opened("/dev/rfcsn").at(0);
    // Links are recorded in the order they are made: TCP goes under the trace driver first, and
    // the trace driver then goes under the stack in its place.
    EXPECT_EQ(execution.streams.links, (std::vector<std::pair<int, int>>{{trace, tcp}, {stack, trace}}));
    // The trace driver gets no link-type block of its own; the only one is that of the TCP device.
    EXPECT_EQ(execution.blocks().size(), 1u);
    EXPECT_FALSE(execution.streams.streams.at(trace).open);
}

TEST(DaemonLogging, RecordsHaveTheMailboxForm) {
    // The word 0000000F counts the 15 octets of text: 11 for the name, its NUL, 2 for "hi" and
    // another NUL. The expected text gives its length outright, because the NUL inside would
    // otherwise end it early.
    EXPECT_EQ(shown(log_record(0x1234, 0, 0, "stackplumbd", "hi")),
              shown(hex("00000080 0000270F 00001234 0000 FF18 0000 0008 0000000F FFFFFFFF"
                        "00000000 00000000") +
                    as_octets(std::string_view{"stackplumbd\0hi\0", 15})));
    EXPECT_EQ(shown(end_record(0x1234)),
              shown(hex("00000000 0000270F 00001234 0000 FF13 0000 0000 FFFFFFFF FFFFFFFF")));
    // An empty text, and numbers out of range, give no record at all. 0x10000 is the first value
    // that does not fit in 16 bits.
    EXPECT_TRUE(log_record(1, 0, 0, "stackplumbd", "").empty());
    EXPECT_TRUE(log_record(1, 10, 0, "stackplumbd", "x").empty());
    EXPECT_TRUE(log_record(1, 0, 0x10000, "stackplumbd", "x").empty());
}

TEST(DaemonLogging, OnlyANamedPipeOfOurOwnIsAMailbox) {
    kesta::test::TemporaryRoot root;
    auto fifo = root.path("/tmp/logkeeper.mbx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A pipe without a reader does not open; one with a reader that holds no lock has no logging daemon.
    EXPECT_FALSE(open_mailbox(fifo));
    // O_NONBLOCK lets the reading end open at once, although nobody has the pipe open for writing
    // yet.
    FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(reader);
    EXPECT_TRUE(open_mailbox(fifo));
    Mailboxes mailboxes{fifo, std::string{}};
    EXPECT_FALSE(mailboxes.send(0, 0, "stackplumbd", "nobody holds the lock"));

    root.write("/tmp/plain", "x");
    EXPECT_FALSE(open_mailbox(root.path("/tmp/plain")));
    // The link points to the very pipe accepted above, so it is refused for being a link and not
    // for what lies behind it.
    ASSERT_EQ(symlink(fifo.c_str(), root.path("/tmp/link").c_str()), 0);
    EXPECT_FALSE(open_mailbox(root.path("/tmp/link")));
}

TEST(DaemonLogging, ALoggerHoldingItsMailboxGetsTheRecordsAndTheEnd) {
    kesta::test::TemporaryRoot root;
    auto fifo = root.path("/tmp/logkeeper.mbx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The logging daemon: it holds the lock on its mailbox and leaves the reading to the test.
    LockHolder logger{fifo, O_RDWR, 0, 0};
    ASSERT_TRUE(logger.locked());
    FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    // The reader has to be open by now, since a pipe without one does not open as a mailbox.
    Mailboxes mailboxes{fifo, std::string{}};
    EXPECT_TRUE(mailboxes.send(0, 0, "stackplumbd", "starting daemon"));
    EXPECT_EQ(mailboxes.record_process(), getpid());
    EXPECT_TRUE(mailboxes.end());
    // A pipe keeps no boundaries between writes, so a single read takes both records: 64 octets
    // for the message and 28 for the end record, well within 256.
    Octets received(256);
    auto length = read(reader.get(), received.data(), received.size());
    received.resize(static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
    EXPECT_EQ(shown(received),
              shown(log_record(getpid(), 0, 0, "stackplumbd", "starting daemon") + end_record(getpid())));
}

TEST(DaemonLogging, TheDaemonsOwnLinesGoToTheSystemLogUntilTheLoggerRuns) {
    Execution execution;
    execution.log.message("hello");
    EXPECT_EQ(execution.lines, std::vector<std::string>{"stackplumbd: hello"});
    // After detaching, trace text goes to the system log just as it was given, without the
    // "stackplumbd: " in front, and none of it reaches the errors.
    execution.log.detach();
    execution.log.trace("quiet\n");
    EXPECT_EQ(execution.lines.back(), "quiet\n");
    EXPECT_TRUE(execution.errors.empty());
}

/// The daemon's start, up to the point where it would become a background process.
struct Start {
    // What run_daemon returned. Each test here gives it a start that fails, so that it does
    // return.
    int status;
    std::string errors;
};

Start start(kesta::test::TemporaryRoot& root, std::vector<std::string> arguments, test::FakeStreams& streams) {
    root.select();
    // The program name goes in before any pointer is taken: an insertion can move the strings, and
    // argv would then point at their old places.
    arguments.insert(arguments.begin(), "stackplumbd");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::string errors;
    DaemonLog log{[](const std::string&) {}, [&](const std::string& text) { errors += text; }};
    int status = run_daemon(static_cast<int>(arguments.size()), argv.data(), streams, log);
    return {status, errors};
}

TEST(DaemonStart, ExitStatusesOfAFailedStart) {
    kesta::test::TemporaryRoot root;
    root.write("/etc/bad.conf", "stack = \"/dev/stackmux1\" type kestax\nlink x under stack\n");
    test::FakeStreams streams;
    auto missing = start(root, {"-f", "/etc/none.conf"}, streams);
    // A configuration that cannot be opened or read gives the system's error number as the exit
    // status. A refused option or a failed statement gives 1.
    EXPECT_EQ(missing.status, ENOENT);
    EXPECT_NE(missing.errors.find("Failed to open configuration file (/etc/none.conf)"), std::string::npos);
    // The reason follows, with the file as it lies under the root.
    EXPECT_NE(missing.errors.find("stackplumbd: " + root.path("/etc/none.conf") + ": No such file or directory"),
              std::string::npos)
        << missing.errors;
    auto directory = start(root, {"-f", "/etc"}, streams);
    EXPECT_EQ(directory.status, EISDIR);
    EXPECT_NE(directory.errors.find("stackplumbd: " + root.path("/etc") + ": Is a directory"), std::string::npos)
        << directory.errors;
    EXPECT_EQ(start(root, {"-f", "/etc/bad.conf", "surplus"}, streams).status, EINVAL);
    EXPECT_EQ(start(root, {"-q"}, streams).status, 1);
    EXPECT_EQ(start(root, {"-qv"}, streams).status, 1);  // refused inside a cluster: the next start reads afresh
    auto bad = start(root, {"-f", "/etc/bad.conf"}, streams);
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.errors.find("stackplumbd: Can't find device x"), std::string::npos) << bad.errors;
    // A failed start takes its lock file away.
    struct stat status {};
    // A nonzero result from stat means the file is no longer there.
    EXPECT_NE(stat(root.path("/usr/tmp/LCK..kesta").c_str(), &status), 0);
}

// The -e configuration is a file of the root's /tmp; messages name it as the daemon's other files, without the root.
TEST(DaemonStart, TheMiniConfigurationIsNamedWithoutTheRootAndGoesWithAFailedStart) {
    kesta::test::TemporaryRoot root;
    // Makes sure that /tmp exists under the root, because the daemon writes its mini configuration
    // there.
    root.write("/tmp/.keep", "");
    test::FakeStreams streams;
    streams.responders["/dev/stackmux0"] = [](test::FakeStreams&, int, OctetSpan) {};  // the registration fails
    auto failed = start(root, {"-D", "-e"}, streams);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.errors.find("create the mini conf file on /tmp/stackplumbd."), std::string::npos) << failed.errors;
    EXPECT_NE(failed.errors.find("stackplumbd: error in /tmp/stackplumbd."), std::string::npos) << failed.errors;
    // Only the beginning of the name is compared, as the part after the dot is not known here. The
    // .keep file does not match and may stay.
    for (const auto& entry : std::filesystem::directory_iterator(root.path("/tmp")))
        EXPECT_FALSE(entry.path().filename().string().starts_with("stackplumbd.")) << entry.path();
}

TEST(DaemonStart, MemoryThatCannotBeHadEndsTheStartLikeAFailedStatement) {
    kesta::test::TemporaryRoot root;
    root.write("/etc/oom.conf", "opdv = \"/dev/stackmux0\" type oper\n");
    test::FakeStreams streams;
    // The exception leaves through put, in the middle of a statement, as a failed allocation there
    // would.
    streams.responders["/dev/stackmux0"] = [](test::FakeStreams&, int, OctetSpan) { throw std::bad_alloc{}; };
    auto failed = start(root, {"-f", "/etc/oom.conf"}, streams);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.errors.find("stackplumbd: Out of memory!"), std::string::npos) << failed.errors;
    struct stat status {};
    EXPECT_NE(stat(root.path("/usr/tmp/LCK..kesta").c_str(), &status), 0) << "the lock file goes with the start";
}

// A disk too full to take the daemon's process id: the start says why, and leaves no empty lock file behind, which
// would name no daemon.
TEST(DaemonStart, ALockFileThatCannotTakeTheProcessIdGoesWithTheStart) {
    // The files are written first, because the limit set below would also keep the test from
    // writing them.
    kesta::test::TemporaryRoot root;
    root.write("/etc/unread.conf", "link x under y\n");
    root.write("/usr/tmp/.keep", "");
    test::FakeStreams streams;
    // No file may grow: the write of the process id fails as on a full disk (EFBIG here, not a signal).
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    rlimit none = limit;
    // Only the soft limit goes down. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    auto failed = start(root, {"-f", "/etc/unread.conf"}, streams);
    // Both settings apply to the whole test process, so they are put back before the first
    // assertion can write anything to a file.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.errors.find("Can't write process id in lockfile /usr/tmp/LCK..kesta"), std::string::npos)
        << failed.errors;
    EXPECT_NE(failed.errors.find(std::strerror(EFBIG)), std::string::npos) << failed.errors;
    struct stat status {};
    EXPECT_NE(stat(root.path("/usr/tmp/LCK..kesta").c_str(), &status), 0) << "the empty lock file is left behind";
}

TEST(DaemonStart, TheStacksModulesAreUnloadedBeforeTheFileRuns) {
    kesta::test::TemporaryRoot root;
    root.write("/etc/bad.conf", "link x under y\n");
    test::FakeStreams streams;
    streams.loaded = {{1, "stackmux"}, {2, "ticker"}, {3, "tcp"}, {4, "vcdev"}};
    start(root, {"-f", "/etc/bad.conf"}, streams);
    // The multiplexer is loaded first but unloaded last, after the stack's other modules, and tcp
    // stays loaded. The start itself fails on the file afterwards, which shows that the unloading
    // comes before any statement runs.
    EXPECT_EQ(streams.unloaded, (std::vector<std::string>{"ticker", "vcdev", "stackmux"}));
}

TEST(DaemonStart, ALockHeldElsewhereStopsASecondStartBeforeItUnloadsAnything) {
    kesta::test::TemporaryRoot root;
    root.write("/etc/bad.conf", "link x under y\n");
    test::FakeStreams streams;
    streams.loaded = {{1, "stackmux"}};
    // Creates the lock file and holds its first two octets, so the start meets the lock whichever
    // of them it tries.
    LockHolder holder{root.path("/usr/tmp/LCK..kesta"), O_WRONLY | O_CREAT, 0, 2};
    ASSERT_TRUE(holder.locked());
    auto second = start(root, {"-f", "/etc/bad.conf"}, streams);
    EXPECT_EQ(second.status, 255);
    EXPECT_NE(second.errors.find("osi daemon is already running."), std::string::npos);
    // The lock has to be tried before the unloading, or a second start would pull the modules out
    // from under the running daemon.
    EXPECT_TRUE(streams.unloaded.empty());
}

// Anyone may write in a shared lock directory (a system's /usr/tmp): what another user left or planted at the lock
// file's name is never written through, yet keeps no daemon from starting; a daemon of another user that holds it
// is one that runs.
TEST(DaemonStart, ALockFileOfAnotherUserIsReplacedUnlessItsDaemonHoldsIt) {
    if (geteuid() != 0) GTEST_SKIP() << "making a file of another user takes root";
    constexpr uid_t other = 65534;
    kesta::test::TemporaryRoot root;
    root.write("/etc/bad.conf", "link x under y\n");
    root.write("/etc/target", "kept\n");
    const auto lock_path = root.path("/usr/tmp/LCK..kesta");
    // World-writable with the sticky bit, the usual mode of a shared temporary directory.
    ASSERT_EQ(chmod(root.path("/usr/tmp").c_str(), 01777), 0);
    const std::vector<std::pair<const char*, std::function<void()>>> planted{
        {"an empty file", [&] { root.write("/usr/tmp/LCK..kesta", ""); }},
        {"a symbolic link", [&] { ASSERT_EQ(symlink(root.path("/etc/target").c_str(), lock_path.c_str()), 0); }},
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(lock_path.c_str(), 0644), 0); }},
        {"a second name of another file",
         [&] { ASSERT_EQ(link(root.path("/etc/target").c_str(), lock_path.c_str()), 0); }},
    };
    for (const auto& [kind, plant] : planted) {
        plant();
        // lchown changes a symbolic link itself, where chown would follow it to the target. For
        // the second name it changes the target too, as both names are one file.
        ASSERT_EQ(lchown(lock_path.c_str(), other, other), 0) << kind;
        test::FakeStreams streams;
        auto started = start(root, {"-f", "/etc/bad.conf"}, streams);
        EXPECT_EQ(started.status, 1) << kind << ": " << started.errors;
        // Getting as far as the statement about x shows that the planted file did not keep the
        // daemon from taking its lock.
        EXPECT_NE(started.errors.find("Can't find device x"), std::string::npos) << kind << ": " << started.errors;
        // Both links lead to this file, so a process id written through either of them would show
        // here.
        EXPECT_EQ(root.read("/etc/target"), "kept\n") << kind;
        // Clears the name for the next case, since creating a link or a pipe fails where something
        // already exists.
        unlink(lock_path.c_str());
        // Undoes the change of owner that the case of the second name made to the target.
        ASSERT_EQ(chown(root.path("/etc/target").c_str(), 0, 0), 0);
    }

    root.write("/usr/tmp/LCK..kesta", "");
    ASSERT_EQ(chown(lock_path.c_str(), other, other), 0);
    // A running daemon holds octet 1.
    LockHolder holder{lock_path, O_WRONLY, 1, 1};
    ASSERT_TRUE(holder.locked());
    test::FakeStreams streams;
    auto second = start(root, {"-f", "/etc/bad.conf"}, streams);
    EXPECT_EQ(second.status, 255) << second.errors;
    EXPECT_NE(second.errors.find("osi daemon is already running."), std::string::npos) << second.errors;
    struct stat status {};
    ASSERT_EQ(stat(lock_path.c_str(), &status), 0);
    // The owner is unchanged, so the held file was left in place and not replaced by one of our
    // own.
    EXPECT_EQ(status.st_uid, other);
}

}  // namespace
}  // namespace kesta::plumb
