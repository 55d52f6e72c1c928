// echoprobe against a played engine whose CLNP entity answers "Ping" as the network layer does, with a clock the
// waits move on; its command line, its host cache, and the installed program without a host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "../../lib/cmd/scripted_stream.h"
#include "base/files.h"
#include "base/octet_writer.h"
#include "lib/cmd/device_mailbox.h"
#include "lib/cmd/mailbox_error.h"
#include "programs/echoprobe/echoprobe.h"
#include "programs/echoprobe/host_cache.h"
#include "support/octets.h"
#include "support/paths.h"

namespace kesta::echoprobe {
namespace {

using test::hex;
using test::PutMessage;
using test::ScriptedStreams;

/// A record of the CLNP entity answering "Ping": class, then items of a tag, a value.
Octets clnp_record(std::uint8_t record_class, std::initializer_list<std::pair<std::uint16_t, Octets>> items) {
    // The eight octets ahead of the items are the same in each record except for the class in the
    // sixth place; a single zero octet closes the record after the last item.
    Octets record{0, 0, 0, 41, 41, record_class, 14, 0x80};
    for (const auto& [tag, value] : items) {
        // The length octet counts the whole value, so an NSAP item carries two lengths: tag 0x602
        // with 49 00 AB becomes 06 02 04 03 49 00 AB.
        OctetWriter{record}.u16(tag).u8(static_cast<std::uint8_t>(value.size())).octets(value);
    }
    record.push_back(0);
    return record;
}

// Two octets, high one first, so 0x0281 gives 02 81; bits above the sixteenth are dropped.
Octets integer(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

/// An NSAP item's value: its own length octet, then the octets.
Octets nsap(const Octets& octets) {
    Octets value{static_cast<std::uint8_t>(octets.size())};
    append(value, octets);
    return value;
}

// Fixture that plays the stack for echoprobe_main in this process. A test queues records in
// `answers`, calls run(), then looks at the status, `output`, `errors` and the commands gathered
// in `texts`.
class Probe : public testing::Test {
protected:
    Probe() {
        // Waits come in milliseconds and the clock counts whole seconds: 2500 moves it by 2,
        // anything under 1000 not at all. A zero or negative timeout leaves it still.
        engine.idle = [this](int timeout) { now += timeout > 0 ? timeout / 1000 : 0; };
        engine.responder = [this](ScriptedStreams& streams, const PutMessage& put) {
            auto& head = streams.heads[put.descriptor];
            // 0x41 in the third control octet marks the registration; every other message is taken
            // for a text command.
            if (put.control[2] == 0x41) {
                if (registration_answer != 0) head.push_back(ScriptedStreams::operator_answer(registration_answer));
                return;
            }
            // The last octet of the data is left out of the recorded text. The data must hold at
            // least one octet, or the range would end before it begins.
            texts.emplace_back(put.data->begin(), put.data->end() - 1);
            // The first text gets the whole queue, in order, and later texts get nothing. A test
            // that calls run() again must therefore fill `answers` anew.
            for (auto& answer : answers) head.push_back(ScriptedStreams::operator_answer(0x826D, answer));
            answers.clear();
        };
    }

    // Returns the exit status. The arguments are taken by value because argv points into their
    // characters, so the vector must not change once argv is filled.
    int run(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "echoprobe");
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = echoprobe_main(static_cast<int>(arguments.size()), argv.data(), [this] { return now; });
        output = testing::internal::GetCapturedStdout();
        errors = testing::internal::GetCapturedStderr();
        // A close takes the descriptor's entry out of the engine's map: the descriptors are taken first.
        std::vector<int> open;
        for (const auto& [descriptor, head] : engine.heads) open.push_back(descriptor);
        // Closes what the program left open, so that a second run in the same test does not meet
        // the heads of the first.
        for (int descriptor : open) cmd::oxmbcl("", descriptor);
        return status;
    }

    test::TemporaryRoot root;
    ScriptedStreams engine;
    std::uint16_t registration_answer = 0x8263;  ///< none when 0
    std::vector<Octets> answers;                 ///< what the engine answers the next text with
    // Grows over all runs of a test, unlike `output` and `errors`, which each run replaces; after
    // a second run look at back().
    std::vector<std::string> texts;
    std::time_t now = 1000;
    std::string output, errors;
};

TEST_F(Probe, AnOwnNsapIsAliveAndItsHostIsKnownAfterwards) {
    // The 0x10E record gives the request its number, 7, and the 0x10F record with the same number
    // is the reply that makes the host alive.
    answers = {clnp_record(1, {{0x10E, integer(7)}}),
               clnp_record(1, {{0x10F, integer(7)}, {0x602, nsap(hex("49 00 AB"))}})};
    EXPECT_EQ(run({"-n", "4900AB", "alpha"}), 0) << errors;
    EXPECT_EQ(output, "alpha is alive\n");
    EXPECT_EQ(texts, std::vector<std::string>{"ping 4900AB ? 4 l "});

    // No -n this time: the NSAP in the text can only come from what the first run stored under
    // "alpha". This reply also shows that the 0x602 item is not needed.
    answers = {clnp_record(1, {{0x10E, integer(8)}}), clnp_record(1, {{0x10F, integer(8)}})};
    EXPECT_EQ(run({"-s", "-d", "100", "alpha"}), 0) << errors;
    EXPECT_EQ(output, "alpha is alive\n");
    EXPECT_EQ(texts.back(), "ping 4900AB ? 100 s ");
}

TEST_F(Probe, AReplyToAnotherRequestIsNotTheAnswer) {
    // Request 7 and reply 6 do not match, so the run ends as if nothing had come.
    answers = {clnp_record(1, {{0x10E, integer(7)}}), clnp_record(1, {{0x10F, integer(6)}})};
    EXPECT_EQ(run({"-n", "4900ab"}), 3);
    EXPECT_EQ(output, "no answer from 4900ab\n");
}

TEST_F(Probe, NoRouteIsStatusTwoWhateverTheCaseOfTheDigits) {
    answers = {clnp_record(2, {{0x607, nsap(hex("49 00 AB"))}})};
    EXPECT_EQ(run({"-n", "4900AB"}), 2);
    EXPECT_EQ(output, "no route to 4900AB\n");
    // Another destination's is not ours; a leading part of ours is not ours either.
    answers = {clnp_record(2, {{0x607, nsap(hex("49 00"))}})};
    // "I" is the single octet 49, while the record names 49 00. The whole length has to agree, so
    // this ends in status 3 and not 2.
    EXPECT_EQ(run({"-N", "I"}), 3);
}

// Item 0x608 names our destination, 0x609 the sender and 0x502 the reason. The sender 49 00 01 is
// printed as digits, "peer" as characters, and reports alone give status 4.
TEST_F(Probe, ErrorReportsArePrintedAtTheEndOfTheirCycle) {
    answers = {
        clnp_record(1, {{0x10E, integer(9)}}),
        clnp_record(1, {{0x608, nsap(hex("49 00 AB"))}, {0x609, nsap(hex("49 00 01"))}, {0x502, integer(0x0281)}}),
        clnp_record(
            1,
            {{0x608, nsap(hex("49 00 AB"))}, {0x609, nsap(to_octets(as_octets("peer")))}, {0x502, integer(0x0155)}})};
    EXPECT_EQ(run({"-n", "4900ab"}), 4);
    EXPECT_EQ(output, "Error received from 490001 Reason: Destination address unknown\n"
                      "Error received from peer Reason: Unspecified\n");
}

TEST_F(Probe, WithoutAnyAnswerSendsEveryTwoCyclesAndGivesUp) {
    EXPECT_EQ(run({"-n", "4900ab"}), 3);
    EXPECT_EQ(output, "no answer from 4900ab\n");
    // Waiting costs no real time here, since each wait only moves `now`.
    EXPECT_EQ(texts.size(), 5u);
}

TEST_F(Probe, SendsCharactersAsTheirOctetsInHexadecimal) {
    // Blanks, commas, quotes and escapes included: none reaches the command as a character.
    for (const auto& [typed, sent] : std::vector<std::pair<std::string, std::string>>{
             {"a b,c", "ping 6120622c63 ? 4 l "}, {"abc", "ping 616263 ? 4 l "}, {"'\\#", "ping 275c23 ? 4 l "}}) {
        // Refilled in each round, because the responder empties the queue with the first text.
        answers = {clnp_record(1, {{0x10E, integer(1)}}), clnp_record(1, {{0x10F, integer(1)}})};
        EXPECT_EQ(run({"-N", typed}), 0) << typed;
        // "a b,c" is 61 20 62 2c 63. These digits are written in lower case, whereas those after
        // -n go out as typed.
        EXPECT_EQ(texts.back(), sent);
    }
}

TEST_F(Probe, ARefusedRegistrationSaysSoPlainly) {
    registration_answer = 0x8862;
    EXPECT_EQ(run({"-n", "4900ab"}), 1);
    EXPECT_EQ(errors, "Failed to register on the OSI stack: the stack refused the registration "
                      "(operating the stack takes privilege)\n");
    EXPECT_TRUE(texts.empty());
}

TEST_F(Probe, ARegistrationThatIsNeverAnsweredFailsAfterAFewSeconds) {
    registration_answer = 0;
    EXPECT_EQ(run({"-n", "4900ab"}), 1);
    EXPECT_EQ(errors, "Failed to register on the OSI stack (event: 00FE)\n");
    // The clock starts at 1000, so the program gave up after five seconds of played waiting.
    EXPECT_EQ(now, 1005);
    EXPECT_TRUE(texts.empty());
}

TEST_F(Probe, AStoppedStackIsAFailedRead) {
    // Replaces the fixture's responder, so `answers` and `texts` play no part here. The
    // registration succeeds, and the next message gets one with both control and data empty.
    engine.responder = [](ScriptedStreams& streams, const PutMessage& put) {
        auto& head = streams.heads[put.descriptor];
        if (put.control[2] == 0x41)
            head.push_back(ScriptedStreams::operator_answer(0x8263));
        else
            head.push_back({Octets{}, Octets{}});
    };
    EXPECT_EQ(run({"-n", "4900ab"}), 1);
    EXPECT_EQ(errors, "Failed to read response from OSI stack\n");
}

TEST_F(Probe, RefusesACommandLineWithAFault) {
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Each case has one fault. 'a' is a hexadecimal digit, so 81 of them fail by length alone and
    // 79 by being odd; "49g0" is even, so only its g counts. An empty message means the usage text
    // alone is expected.
    const Case cases[] = {
        {{}, "At least a host name or a Nsap must be provided\n"},
        {{"-d", "3", "x"}, "Data length must be in the range 4-8192\n"},
        {{"-d", "8193", "x"}, "Data length must be in the range 4-8192\n"},
        {{"-n", std::string(81, 'a')}, "Maximum length for NSAP is 40 octets\n"},
        {{"-n", std::string(79, 'a')}, "-n option requires an even number of hexadecimal digits\n"},
        {{"-n", "49g0"}, "-n should be followed by a hexadecimal string\n"},
        {{"-n", ""}, "-n should be followed by a hexadecimal string\n"},
        {{"-N", ""}, "At least a host name or a Nsap must be provided\n"},
        {{"-N", std::string(43, 'a')}, "Maximum length for NSAP is 40 characters\n"},
        {{"-n", "49", "-n", "50"}, "-n option must be specified only once\n"},
        {{"-n", "49", "-N", "x"}, "-n and -N options are mutually exclusive\n"},
        {{"-x"}, ""},
        {{"-d"}, ""},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(run(each.arguments), 1);
        EXPECT_EQ(errors, std::string{each.message} + usage) << each.message;
    }
    EXPECT_EQ(run({"nosuch"}), 1);
    EXPECT_EQ(errors, "Unknown host nosuch\n");
    // Must stay ahead of the runs below, which do send: it shows that faults and unknown hosts are
    // found before anything reaches the engine.
    EXPECT_TRUE(engine.puts.empty());
    // The longest values that pass, one below those refused above: 42 characters after -N, and
    // 8192 for -d. Status 3 means the request was sent and merely went unanswered.
    EXPECT_EQ(run({"-N", std::string(42, 'a')}), 3);
    EXPECT_EQ(run({"-d", "8192", "-n", "49"}), 3);
    // Words after the host are no fault: the first names the destination.
    EXPECT_EQ(run({"-n", "49", "alpha", "beta"}), 3);
    EXPECT_EQ(output, "no answer from alpha\n");
}

TEST_F(Probe, FillsTheCacheInTurnAndOverwritesTheFirstSlotAtTheHundredAndFirstName) {
    HostCache cache;
    // host0 to host99 fill slots 0 to 99, and host100 goes back to slot 0, which is why host0 is
    // gone and host99 still there.
    for (int i = 0; i < 101; ++i) cache.setnsap("host" + std::to_string(i), "H49" + std::to_string(i));
    EXPECT_EQ(cache.getnsap("host0"), std::nullopt);
    EXPECT_EQ(cache.getnsap("host100"), "H49100");
    EXPECT_EQ(cache.getnsap("host99"), "H4999");
    auto file = root.read(configured_cache);
    ASSERT_TRUE(file);
    // A word of 4 octets and 100 slots of 150. The word, high octet first, is the slot to fill
    // next: 1 after host100 took slot 0.
    EXPECT_EQ(file->size(), 15004u);
    EXPECT_EQ(test::shown(as_octets(std::string_view{*file}.substr(0, 4))), "00 00 00 01");
    // A name of 50 characters is not kept, and looking it up finds nothing.
    cache.setnsap(std::string(50, 'n'), "H49");
    EXPECT_EQ(cache.getnsap(std::string(50, 'n')), std::nullopt);
}

TEST_F(Probe, LeavesALinkedOrShortCacheFileAsItIs) {
    root.write("/tmp/target", "precious");
    // Both places are links, so no cache can be used: the lookup fails, yet a run given its NSAP
    // still succeeds without storing the name.
    std::filesystem::create_symlink(root.path("/tmp/target"), root.path(configured_cache));
    std::filesystem::create_symlink(root.path("/tmp/target"), root.path(fallback_cache));
    EXPECT_EQ(run({"alpha"}), 1);
    EXPECT_EQ(errors, "Unknown host alpha\n");
    answers = {clnp_record(1, {{0x10E, integer(1)}}), clnp_record(1, {{0x10F, integer(1)}})};
    EXPECT_EQ(run({"-n", "49", "alpha"}), 0);
    EXPECT_EQ(root.read("/tmp/target"), "precious");

    std::filesystem::remove(root.path(configured_cache));
    std::filesystem::remove(root.path(fallback_cache));
    root.write(configured_cache, "short");
    answers = {clnp_record(1, {{0x10E, integer(1)}}), clnp_record(1, {{0x10F, integer(1)}})};
    EXPECT_EQ(run({"-n", "49", "alpha"}), 0);
    EXPECT_EQ(root.read(configured_cache), "short");
    // It went to the file under /tmp, which is the caller's own.
    EXPECT_EQ(std::filesystem::file_size(root.path(fallback_cache)), 15004u);
    answers = {clnp_record(1, {{0x10E, integer(2)}}), clnp_record(1, {{0x10F, integer(2)}})};
    // Status 0 without -n shows that the name was read back from the second file, since an unknown
    // host would give 1.
    EXPECT_EQ(run({"alpha"}), 0);
}

TEST_F(Probe, ACacheWordPastItsSlotsIsTakenForTheFirst) {
    std::string file(15004, '\0');
    // The last octet of the word, making it 120 where slots end at 99. Used as it stands it would
    // point to 4 + 120 * 150 = 18004, past the end of the file; the name is expected right after
    // the word instead.
    file[3] = 120;
    root.write(configured_cache, file);
    HostCache cache;
    cache.setnsap("beta", "H49");
    EXPECT_EQ(cache.getnsap("beta"), "H49");
    EXPECT_EQ(root.read(configured_cache)->substr(4, 4), std::string("beta"));
}

// Runs the built program as a separate process, with its error output in a pipe, so nothing of the
// played engine is involved.
TEST(InstalledProbe, WithoutAHostTheNodeDoesNotOpen) {
    test::TemporaryRoot root;
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    std::string program = test::build_path("usr/bin/echoprobe");
    pid_t child = fork();
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        execl(program.c_str(), program.c_str(), "-n", "4900ab", nullptr);
        // Reached only if the program could not be started. It keeps the child from going on as a
        // second test run, and 127 fails the check for status 1.
        _exit(127);
    }
    // The parent's writing end has to go first, or read_all would wait for an end of file that
    // never comes.
    close(errors[1]);
    FileDescriptor reading{errors[0]};
    // Read before waitpid, so that a child with much to write cannot block on a full pipe while
    // the parent waits for it.
    auto text = read_all(reading.get()).value_or("");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(text.starts_with("Failed to open /dev/stackmux (errno: ")) << text;
}

}  // namespace
}  // namespace kesta::echoprobe
