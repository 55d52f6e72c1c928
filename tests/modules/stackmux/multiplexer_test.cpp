/*
 * Tests the loaded multiplexer from outside, through opens, puts, ioctls and links, and looks into
 * the engine's globals where a stream cannot show the result. The usual path is that an operator
 * registers on minor 0 and sends Start, after which clone opens act as users and minor 1 as the
 * daemon. The daemon allocates a lower context with `ALLOC_MOD` and then links a stream to it, in
 * that order. Further groups cover the operator list, timer ticks that fail, random input, access
 * methods that answer later, and unlinks by mux index. Engine state is global, so the unload at
 * the end of each test is what gives the next one a fresh engine.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <map>
#include <vector>

#include "engine/kernel/contexts.h"
#include "engine/kernel/default_sap_tree.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/entity.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "messages/prelink_block.h"
#include "messages/stream_ioctls.h"
#include "modules/stackmux/access_methods.h"
#include "modules/stackmux/control/compat_mode.h"
#include "modules/stackmux/control/operator_channel.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/entry_points.h"
#include "modules/stackmux/stackmux_module.h"
#include "modules/stackmux/stream_blocks.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/ticker/ticker.h"
#include "multiplexer_fixture.h"
#include "support/streams/scripted_driver.h"

namespace kesta::test {
namespace {

using namespace streams;
using Messages = std::vector<std::string>;

constexpr auto privileged = StreamsHarness::privileged;
constexpr auto user = StreamsHarness::user;
// Matched as part of a log line. The tests expect it once for a whole shutdown, however many
// streams are refused.
constexpr const char* down_warning = "[Kmxwuput]: WARNING KESTA is down, messages from all stack users rejected";

class Multiplexer : public MultiplexerTest {};

TEST_F(Multiplexer, OnlyTheOperatorsMinorOpensBeforeTheEngineStarts) {
    EXPECT_EQ(harness.open_error("stackmux"), ENXIO);
    EXPECT_EQ(harness.open_error("stackmux1", privileged), ENXIO);
    EXPECT_EQ(harness.open_error("stackmux0", user), EACCES);
    UserStream operator_stream = register_operator();
    EXPECT_EQ(getminor(operator_stream.stream().device()), 0u);
    // The operator's minor takes one stream at a time; after the close below it can be opened
    // again.
    EXPECT_NE(harness.open_error("stackmux0", privileged), 0);
    operator_stream.close();
    EXPECT_TRUE(harness.open("stackmux0", privileged).open());
}

TEST_F(Multiplexer, TheInformationRoutinesGiveTheHandleOnlyOnceAttachedButAlwaysTheInstance) {
    using streams::DeviceInfoQuery;
    struct Driver {
        const streams::ModuleLinkage* linkage;
        const char* node;
    };
    for (auto [linkage, node] :
         {Driver{&stackmux::stackmux_linkage, "stackmux0"}, Driver{&ticker::ticker_linkage, "ticker"}}) {
        SCOPED_TRACE(linkage->name);
        ASSERT_NE(linkage->getinfo, nullptr);
        const streams::DeviceInfo* info = nullptr;
        int instance = -1;
        // Called on the linkage directly, before any open has attached the driver: the handle is
        // refused, while the instance number is already known.
        EXPECT_EQ(linkage->getinfo(DeviceInfoQuery::device_info, 0, &info, &instance), -1);
        EXPECT_EQ(linkage->getinfo(DeviceInfoQuery::instance, 0, &info, &instance), 0);
        EXPECT_EQ(instance, 0);
        UserStream stream = harness.open(node, privileged);  // loads and attaches the driver
        ASSERT_TRUE(stream.open());
        EXPECT_EQ(harness.registry.device_info(linkage->name, DeviceInfoQuery::device_info, 0, &info, &instance), 0);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(streams::ddi_get_name(info), linkage->name);
    }
}

TEST_F(Multiplexer, AnIoctlBeforeTheStartIsRefusedWithSix) {
    UserStream operator_stream = register_operator();
    // The same error 6 that the daemon's ioctls get after the engine has gone down.
    EXPECT_EQ(operator_stream.ioctl(300, hex("00 00 00 00")).error, 6);
    EXPECT_EQ(logged("[Kmxwuput]: WARNING KESTA is not started"), 1);
}

TEST_F(Multiplexer, TheStartCommandStartsTheEngineAndClonesGetMinorsFromTwo) {
    UserStream operator_stream = register_operator();
    const auto answers = command(operator_stream, "Start");
    EXPECT_TRUE(kernel::engine_started());
    EXPECT_FALSE(answers.empty());
    UserStream first = harness.open("stackmux");
    UserStream second = harness.open("stackmux");
    ASSERT_TRUE(first.open() && second.open());
    // Minors 0 and 1 belong to the operator and the daemon, so the clones start at 2.
    EXPECT_EQ(getminor(first.stream().device()), 2u);
    EXPECT_EQ(getminor(second.stream().device()), 3u);
}

TEST_F(Multiplexer, AStackWithoutALoopbackSapStartsWithoutTheLoopbackMethod) {
    UserStream operator_stream = register_operator();
    command(operator_stream, "Start");
    ASSERT_TRUE(kernel::engine_started());
    // The fixture's tree holds SAP 90 alone, which names the timer method, so nothing asks for
    // loopback.
    EXPECT_EQ(stackmux::access_method_desc(kernel::access_method::loopback), nullptr);
}

TEST_F(Multiplexer, OperatorRegistrationsGrantNoCapabilityAndNeedPrivilege) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    struct Case {
        const char* what;
        const char* node;
        Credentials credentials;
        const char* request;
        const char* answer;
    };
    // In a request, the word before the mode tells a capability request, 00 10, from a plain
    // registration, 00 00. A refusal carries a code in octets 8 and 9: 00 70 on the operator's
    // minor, 00 6F on a clone. The first octet A8 asks for an acknowledgement; the answer then
    // begins with A8, or with 98 if it is a refusal, while a request that begins with 88 gets 88
    // in both cases.
    const Case cases[]{
        {"capability on the operator's minor", "stackmux0", privileged,
         "88 00 42 63 00 00 00 00 00 20 00 01 00 10 01 00", "88 00 82 65 00 00 00 00 00 70 00 00 00 10 01 00"},
        {"capability on a clone", "stackmux", privileged, "88 00 41 61 00 00 00 00 00 20 00 01 00 10 00 FF",
         "88 00 88 62 00 00 00 00 00 6F 00 00 00 10 00 00"},
        {"an unprivileged operator", "stackmux", user, "88 00 41 61 00 00 00 00 00 20 00 01 00 00 00 FF",
         "88 00 88 62 00 00 00 00 00 6F 00 00 00 10 00 00"},
        {"a status query", "stackmux0", privileged, "88 00 42 65 00 00 00 00 00 20 00 01 00 00 00 00",
         "88 00 82 68 00 00 00 00 00 00 00 00 00 10 01 00"},
        // A request that asks for an acknowledgement gets it in the answer's type: positive, or negative on an error.
        {"an acknowledged status query", "stackmux0", privileged, "A8 00 42 65 00 00 00 00 00 20 00 01 00 00 00 00",
         "A8 00 82 68 00 00 00 00 00 00 00 00 00 10 01 00"},
        {"an acknowledged capability on a clone", "stackmux", privileged,
         "A8 00 41 61 00 00 00 00 00 20 00 01 00 10 00 FF", "98 00 88 62 00 00 00 00 00 6F 00 00 00 10 00 00"},
        {"an acknowledged registration", "stackmux", privileged, "A8 00 41 61 00 00 00 00 00 20 00 01 00 00 00 FF",
         "A8 00 82 63 00 00 00 00 00 00 00 00 00 10 00 FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Minor 0 is held by `operator_stream` and cannot be opened a second time, so its cases
        // reuse that stream and `other` stays empty.
        const bool own = std::string_view{c.node} == "stackmux0";
        UserStream other = own ? UserStream{harness, nullptr, privileged} : harness.open(c.node, c.credentials);
        UserStream& stream = own ? operator_stream : other;
        ASSERT_EQ(stream.put(hex(c.request), std::nullopt), 0);
        EXPECT_EQ(waiting(stream), Messages{c.answer});
    }
}

TEST_F(Multiplexer, AnswersGoToTheirOperatorAndCopiesToThoseThatAskForThem) {
    UserStream daemon_operator = start_engine();
    [[maybe_unused]] UserStream console = harness.open("stackmux", privileged);
    ASSERT_EQ(console.put(hex("88 00 41 61 00 00 00 00 00 20 00 01 00 00 00 FF"), std::nullopt), 0);
    EXPECT_EQ(waiting(console), Messages{"88 00 82 63 00 00 00 00 00 00 00 00 00 10 00 FF"});

    // The daemon's registration (mode 0x100) takes copies of others' answers; the console's (0xFF) takes none.
    EXPECT_FALSE(command(console, "DSap 90").empty());
    // Reading the copies also clears them away, so the next command finds just its own answer at
    // the daemon's stream.
    EXPECT_FALSE(waiting(daemon_operator).empty());
    EXPECT_FALSE(command(daemon_operator, "DSap 90").empty());
    EXPECT_TRUE(waiting(console).empty());
}

TEST_F(Multiplexer, TheTimerLinkedUnderTheDaemonClocksTheEngine) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    [[maybe_unused]] UserStream daemon = link_timer();
    const auto before = kernel::GTIME;
    // `link_timer()` has closed the ticker's own descriptor, so these ticks reach the engine
    // through the link alone.
    harness.advance(3 * hz);
    EXPECT_GT(kernel::GTIME, before);
}

TEST_F(Multiplexer, TheDaemonsIoctlsRefuseWhatTheyCannotDo) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    [[maybe_unused]] UserStream daemon = harness.open("stackmux1", privileged);
    UserStream timer = harness.open("ticker", privileged);
    // No `ALLOC_MOD` has been sent yet, so there is no pending context for the link to take.
    EXPECT_EQ(daemon.link(timer).error, 126);
    Octets unknown = timer_prelink();
    // Octet 3 is the low end of the big-endian method number at the start of the block. 13 names
    // no method that can be allocated.
    unknown[3] = 13;
    EXPECT_EQ(daemon.ioctl(messages::ALLOC_MOD, unknown).error, EINVAL);
    // Four octets hold the method number and nothing more, which is too short for a prelink block.
    EXPECT_EQ(daemon.ioctl(messages::ALLOC_MOD, hex("00 00 00 05")).error, 22);
    EXPECT_EQ(daemon.ioctl(messages::REL_MOD).error, 126);
    EXPECT_EQ(daemon.ioctl(messages::ALLOC_MOD, timer_prelink()).error, 0);
    // A second allocation succeeds but does not add up with the first: one `REL_MOD` releases what
    // is pending, and the next finds nothing and gets 126.
    EXPECT_EQ(daemon.ioctl(messages::ALLOC_MOD, timer_prelink()).error, 0);
    EXPECT_EQ(daemon.ioctl(messages::REL_MOD).error, 0);
    EXPECT_EQ(daemon.ioctl(messages::REL_MOD).error, 126);
    EXPECT_EQ(daemon.ioctl(299).error, 121);
}

TEST_F(Multiplexer, AnyStreamMayAskForTheCompatibilityMode) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    [[maybe_unused]] UserStream console = harness.open("stackmux");
    // All ones asks for the current mode without setting it, and the answer holds that mode, 0
    // here.
    const IoctlResult query = console.ioctl(300, hex("FF FF FF FF"));
    EXPECT_EQ(query.error, 0);
    EXPECT_EQ(shown(query.data), "00 00 00 00");
    EXPECT_EQ(console.ioctl(301, hex("00 00 00 00")).error, 121);
    // The same ioctl without its data word is refused with 22.
    EXPECT_EQ(console.ioctl(300).error, 22);
}

TEST_F(Multiplexer, TheCompatibilityModeSetBeforeTheLoadKeepsSap200FromBeingMounted) {
    // Replaces the fixture's tree with the timer SAP alone, and has to come before the open that
    // loads the module.
    stackmux::use_sap_tree(kernel::install_default_sap_tree);
    for (const std::int32_t mode : {1, 0}) {
        SCOPED_TRACE(mode);
        compat_mode = mode;
        // The first open loads the module, which reads the mode once.
        UserStream operator_stream = harness.open("stackmux0", privileged);
        ASSERT_TRUE(operator_stream.open());
        // The mode is a global that later loads would read as well. It can go back to 0 here
        // because the load has already taken it over.
        compat_mode = 0;
        ASSERT_NE(kernel::sap_at(200), nullptr);
        // SAP 200 is in the table in both rounds. Just its mark differs: absent with mode 1, set
        // with mode 0.
        EXPECT_EQ(kernel::sap_at(200)->is_marked(), mode == 0);
        EXPECT_TRUE(kernel::sap_at(251)->is_marked()) << "the other templates stay";
        operator_stream.close();
        // The next round loads a fresh module; the fixture unloads the last.
        if (mode == 1) {
            ASSERT_EQ(harness.registry.unload("stackmux", privileged), 0);
        }
    }
}

TEST_F(Multiplexer, AUserWhoBreaksTheInterfaceGetsAProtocolErrorAndTheEngineGoesOn) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    struct Case {
        const char* what;
        std::optional<Octets> control;
        std::optional<Octets> data;
    };
    // Three octets end in the middle of the event, which occupies octets 2 and 3. The second case
    // has a data part with no control part to say what it is.
    const Case cases[]{
        {"a 3-octet primitive", hex("88 00 41"), std::nullopt},
        {"data on a programming-interface stream", std::nullopt, hex("01 02 03 04")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserStream stream = harness.open("stackmux");
        // The put itself succeeds; the error shows at the stream head on the next read.
        ASSERT_EQ(stream.put(c.control, c.data), 0);
        EXPECT_EQ(stream.get().error, EPROTO);
        stream.close();
    }
    EXPECT_TRUE(kernel::engine_started());
    // Another stream is still served, so the error stayed with the one that caused it.
    EXPECT_FALSE(command(operator_stream, "DSap 90").empty());
}

TEST_F(Multiplexer, ClosingTheDaemonsStreamEndsTheEngineAndHangsUpEveryUser) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    [[maybe_unused]] UserStream console = harness.open("stackmux");
    [[maybe_unused]] UserStream daemon = link_timer();
    // No stop is called here: the engine still counts as started at the end of the test, and the
    // streams learn of the loss through the hang-up.
    daemon.close();
    // The users and the operator are told at once, so that none of them waits for an answer that cannot come.
    for (UserStream* user : {&console, &operator_stream}) {
        EXPECT_NE(user->poll() & POLLHUP, 0);
        EXPECT_EQ(user->put(hex("88 00 42 65 00 00 00 00 00 00 00 00 00 00 00 00"), std::nullopt), ENXIO);
        EXPECT_EQ(user->ioctl(300, hex("00 00 00 00")).error, ENXIO);
    }
    // Their messages no longer reach the driver, so the refusal of all of them is logged when they are hung up.
    EXPECT_EQ(logged(down_warning), 1);
    // The engine itself has not stopped, yet nothing will answer a new stream: no node opens.
    ASSERT_TRUE(kernel::engine_started());
    EXPECT_FALSE(harness.open("stackmux").open());
    EXPECT_FALSE(harness.open("stackmux1", StreamsHarness::privileged).open());
}

TEST_F(Multiplexer, AnEngineStopInsideAnEntryEndsThereAndHangsUpEveryUser) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    [[maybe_unused]] UserStream console = harness.open("stackmux");
    [[maybe_unused]] UserStream other = harness.open("stackmux");
    UserStream daemon = harness.open("stackmux1", StreamsHarness::privileged);
    ASSERT_TRUE(daemon.open());
    // Event 0x4999, which the test's interface answers with `osiexit()`. The put still returns 0,
    // so the stop ends inside the entry and control comes back to the caller.
    ASSERT_EQ(console.put(hex("88 00 49 99 00 00 00 00 00 00 00 00"), std::nullopt), 0);
    EXPECT_FALSE(kernel::engine_started());
    EXPECT_EQ(logged("KESTA CRASH"), 1);
    for (UserStream* user : {&console, &other, &operator_stream}) {
        EXPECT_NE(user->poll() & POLLHUP, 0);
        EXPECT_EQ(user->put(hex("88 00 42 65 00 00 00 00 00 00 00 00 00 00 00 00"), std::nullopt), ENXIO);
    }
    // The daemon's stream stays, to release its lower streams: what it asks is refused, with one warning for all.
    for (int asked = 0; asked < 2; ++asked) EXPECT_EQ(daemon.ioctl(messages::ALLOC_MOD, timer_prelink()).error, 6);
    EXPECT_EQ(logged(down_warning), 1);
    // A stream opened afterwards finds no engine to serve it.
    EXPECT_FALSE(harness.open("stackmux").open());
}

TEST_F(Multiplexer, UnloadWaitsForTheLastStreamAndALoadStartsAFreshEngine) {
    {
        [[maybe_unused]] UserStream operator_stream = start_engine();
        [[maybe_unused]] UserStream console = harness.open("stackmux");
        // Both the operator's stream and the console's are open at this point.
        EXPECT_EQ(harness.registry.unload("stackmux", privileged), EBUSY);
        EXPECT_TRUE(harness.open("stackmux").open());
    }
    // After this the unload is accepted, and the next open loads the module again with an engine
    // that has not been started.
    harness.registry.close_all();
    EXPECT_EQ(harness.registry.unload("stackmux", privileged), 0);
    EXPECT_FALSE(kernel::engine_started());
    // The operator has to register and send Start again, because nothing of the first engine
    // carries over.
    [[maybe_unused]] UserStream operator_stream = start_engine();
    EXPECT_TRUE(harness.open("stackmux").open());
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

using namespace streams;
using Messages = std::vector<std::string>;

class OperatorChannel : public MultiplexerTest {
protected:
    /// A console on the clone node, registered with `mode`.
    UserStream console_with_mode(const char* mode) {
        UserStream console = harness.open("stackmux", StreamsHarness::privileged);
        // `mode` is the hex text of the last two octets, so "00 00" completes the 16-octet
        // registration.
        EXPECT_EQ(console.put(hex(std::string{"88 00 41 61 00 00 00 00 00 20 00 01 00 00 "} + mode), std::nullopt), 0);
        EXPECT_EQ(waiting(console).size(), 1u);
        return console;
    }
};

TEST_F(OperatorChannel, AnOperatorWhoBreaksTheInterfaceLeavesTheOperatorList) {
    [[maybe_unused]] UserStream daemon_operator = start_engine();
    UserStream console = console_with_mode("00 00");
    // The daemon's operator and the console.
    EXPECT_EQ(stackmux::OPRCB.operator_count, 2u);
    ASSERT_EQ(console.put(hex("88 00 42"), std::nullopt), 0);
    EXPECT_EQ(console.get().error, EPROTO);
    EXPECT_EQ(stackmux::OPRCB.operator_count, 1u);
    // What remains is the daemon's operator; the console's mode 00 00 had taken reports too, and
    // its share is gone with it.
    EXPECT_EQ(stackmux::OPRCB.report_count, 1u);
}

TEST_F(OperatorChannel, AModeChangeReplacesTheOldMode) {
    UserStream daemon_operator = start_engine();
    // Mode 0x100, from the registration, takes copies of answers.
    EXPECT_EQ(stackmux::OPRCB.answer_copy_count, 1u);
    ASSERT_EQ(daemon_operator.put(hex("88 00 42 63 00 00 00 00 00 20 00 01 00 00 00 FF"), std::nullopt), 0);
    EXPECT_EQ(waiting(daemon_operator), Messages{"88 00 82 64 00 00 00 00 00 00 00 00 00 10 00 FF"});
    // Mode 0xFF takes neither copies nor reports, so both counts fall to 0 though the operator
    // stays registered.
    EXPECT_EQ(stackmux::OPRCB.answer_copy_count, 0u);
    EXPECT_EQ(stackmux::OPRCB.report_count, 0u);
}

TEST_F(OperatorChannel, TheReportWriterKnowsWhetherAnyOperatorTakesReports) {
    UserStream daemon_operator = start_engine();
    EXPECT_TRUE(kernel::bmr.reports_taken);
    ASSERT_EQ(daemon_operator.put(hex("88 00 42 63 00 00 00 00 00 20 00 01 00 00 00 FF"), std::nullopt), 0);
    EXPECT_EQ(waiting(daemon_operator).size(), 1u);
    // The single operator has just switched to mode 0xFF, so nobody takes reports until the
    // console registers with 00 00.
    EXPECT_FALSE(kernel::bmr.reports_taken);
    UserStream console = console_with_mode("00 00");
    EXPECT_TRUE(kernel::bmr.reports_taken);
    console.close();
    EXPECT_FALSE(kernel::bmr.reports_taken);
}

TEST_F(OperatorChannel, AMessageAnOperatorCannotTakeIsCountedInItsNextOne) {
    UserStream daemon_operator = start_engine();
    // With a limit of 1, a second message for an unread stream is dropped and counted instead of
    // queued.
    stackmux::OPRCB.send_limit = 1;
    EXPECT_EQ(command(daemon_operator, "DSap 90").size(), 1u);
    // Two answers arrive before the operator reads: the second finds its stream head full.
    Octets text = to_octets(as_octets("DSap 90"));
    text.push_back(0);
    ASSERT_EQ(daemon_operator.put(hex("88 00 42 66 00 00 00 00 00 00 00 00"), text), 0);
    ASSERT_EQ(daemon_operator.put(hex("88 00 42 66 00 00 00 00 00 00 00 00"), text), 0);
    EXPECT_EQ(waiting(daemon_operator).size(), 1u);
    // The stream has been read empty, so this answer gets through and carries the count of the one
    // dropped before it.
    ASSERT_EQ(daemon_operator.put(hex("88 00 42 66 00 00 00 00 00 00 00 00"), text), 0);
    const auto next = waiting(daemon_operator);
    ASSERT_EQ(next.size(), 1u);
    // The header: the report event, and in its parameter words no lost report and one lost answer.
    EXPECT_EQ(next[0].substr(0, 11), "88 00 82 6D");
    // Each octet is shown as two digits and a space, so position 36 is octet 12 and eleven
    // characters cover octets 12 to 15.
    EXPECT_EQ(next[0].substr(36, 11), "00 00 00 01");
}

TEST_F(OperatorChannel, ARefusedCommandIsAnsweredWithItsHelp) {
    UserStream daemon_operator = start_engine();
    const auto answer = command(daemon_operator, "Nonsense");
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_GT(answer[0].size(), 8u);
}

TEST_F(Multiplexer, AfterTheEngineIsDownTheDaemonsCloseStillReleasesItsLowerStreams) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    UserStream console = harness.open("stackmux");
    UserStream daemon = link_timer();
    // Stops the engine first, through event 0x4999, so the close below has to release the timer's
    // context without a running engine.
    ASSERT_EQ(console.put(hex("88 00 49 99 00 00 00 00 00 00 00 00"), std::nullopt), 0);
    ASSERT_FALSE(kernel::engine_started());
    daemon.close();
    EXPECT_EQ(kernel::GCB.first_entity->first_context, nullptr);
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

TEST_F(Multiplexer, TicksMissedByTheTimerAreNotCaughtUp) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    [[maybe_unused]] UserStream daemon = link_timer();
    harness.advance(2 * streams::hz);
    const auto before = kernel::GTIME;
    harness.advance(streams::hz);
    // Measured rather than assumed: what one tick adds to the clock once the timer has settled.
    const auto one_tick = kernel::GTIME - before;
    ASSERT_GT(one_tick, 0u);

    // Three ticks fall due while no block can be had; the one after them counts them, and moves the clock once.
    harness.fail_allocb(3);
    harness.advance(3 * streams::hz);
    harness.stop_failing();
    // Read after the failed ticks, so the difference below covers the one tick that follows them.
    // A clock that caught up would show four times `one_tick`.
    const auto after_misses = kernel::GTIME;
    harness.advance(streams::hz);
    EXPECT_EQ(kernel::GTIME - after_misses, one_tick);
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

TEST_F(Multiplexer, RandomMessagesAndIoctlsLeaveTheEngineRunningAndNothingHeld) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    UserStream daemon = harness.open("stackmux1", StreamsHarness::privileged);
    UserStream user_stream = harness.open("stackmux");
    for (unsigned seed = 1; seed <= 200; ++seed) {
        // Zero to 69 octets. At seeds 70 and 140 the noise is empty, and the put below is left
        // out.
        const Octets noise = pattern(seed % 70, seed);
        Octets prelink = pattern(messages::prelink_block_size, seed);
        // With the three high octets cleared the method number is `seed % 16`, so 0 to 15. Plain
        // noise would hardly ever name an installed method.
        prelink[0] = prelink[1] = prelink[2] = 0;
        prelink[3] = static_cast<std::uint8_t>(seed % 16);
        // Every third seed allocates; the others send codes from 290 to 309. Odd seeds carry the
        // prelink block, even ones the noise.
        daemon.ioctl(seed % 3 == 0 ? messages::ALLOC_MOD : 290 + seed % 20, seed % 2 ? prelink : noise);
        user_stream.ioctl(300 + seed % 3, noise);
        // The test's own interface stops the engine on one event; noise that names it is left out.
        const bool names_stop = noise.size() >= 4 && noise[2] == 0x49 && noise[3] == 0x99;
        if (!noise.empty() && !names_stop) user_stream.put(noise, seed % 4 == 0 ? std::optional{noise} : std::nullopt);
        // After a protocol error the stream is of no further use, so a new one takes its place and
        // the later seeds still reach the driver.
        if (user_stream.get().error == EPROTO) {
            user_stream.close();
            user_stream = harness.open("stackmux");
        }
    }
    EXPECT_TRUE(kernel::engine_started());
    EXPECT_EQ(logged("KESTA CRASH"), 0);
    // Gives back a context that an earlier `ALLOC_MOD` may have left pending. With none pending it
    // is refused, which does no harm here.
    daemon.ioctl(messages::REL_MOD);
    EXPECT_EQ(kernel::GCB.first_entity->first_context, nullptr);
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

/// An access method whose allocate answers later: it keeps the daemon's ioctl.
struct HeldIoctl {
    streams::Queue* queue = nullptr;
    streams::Message message;
} held;

// Moving the message out leaves the caller with nothing to answer, and `answers_later` tells it
// not to try.
int allocate_later(streams::Queue* queue, streams::Message& ioctl, stackmux::Lctx&, OctetSpan) {
    held.queue = queue;
    held.message = std::move(ioctl);
    return stackmux::method_result::answers_later;
}
constexpr stackmux::AccessMethodDesc answering_later{.name = "LAM_LATER", .allocate = allocate_later};
// The index in the table of methods, and so also the number the prelink block has to carry.
constexpr int later_method = 7;

TEST_F(Multiplexer, AnIoctlTheAccessMethodKeepsIsAnsweredWhenTheMethodSaysSo) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    stackmux::install_access_method(later_method, &answering_later);
    UserStream daemon = harness.open("stackmux1", StreamsHarness::privileged);
    Octets prelink = timer_prelink();
    prelink[3] = later_method;
    auto answer = daemon.start_ioctl(messages::ALLOC_MOD, prelink);
    // No value yet: the daemon's ioctl is still waiting, and its message lies in `held`.
    EXPECT_FALSE(answer->has_value());
    ASSERT_TRUE(held.message);
    // The move also empties `held`, which would otherwise keep a block beyond the fixture's final
    // count.
    stackmux::ioctl_ack(held.queue, std::move(held.message));
    harness.run();
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ((*answer)->error, 0);
    // The late acknowledgement left the context pending like any other allocation, so it can be
    // released.
    EXPECT_EQ(daemon.ioctl(messages::REL_MOD).error, 0);
    stackmux::install_access_method(later_method, nullptr);
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

TEST_F(Multiplexer, ADirectOpenTakesItsOwnMinorBelowTheUnitCountOnce) {
    [[maybe_unused]] UserStream operator_stream = start_engine();
    // Not clone nodes: the opened stream gets the minor of the node itself. Minor 7 is refused
    // while its first stream is open, and 2048 because it is not below the unit count.
    harness.add_node("stackmux7", "stackmux", 7);
    harness.add_node("stackmux2048", "stackmux", 2048);
    UserStream seventh = harness.open("stackmux7");
    ASSERT_TRUE(seventh.open());
    EXPECT_EQ(streams::getminor(seventh.stream().device()), 7u);
    EXPECT_NE(harness.open_error("stackmux7"), 0);
    EXPECT_NE(harness.open_error("stackmux2048"), 0);
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

/// An access method that keeps the lower context of each link by its mux index, and notes what each unlink found;
/// it refuses the unlink of `refused_index`.
struct LinkRecord {
    // Keeps plain pointers to contexts the engine owns. They hold good only while the context is
    // in use.
    std::map<std::int32_t, stackmux::Lctx*> linked;
    std::vector<std::int32_t> unlinked;
    // -1 stands for no refusal.
    std::int32_t refused_index = -1;
} links;

int record_link(streams::Queue*, streams::Message&, stackmux::Lctx& stream) {
    links.linked[stream.mux_index] = &stream;
    return stackmux::method_result::done;
}

int record_unlink(streams::Queue*, streams::Message&, stackmux::Lctx& stream) {
    // Noted before the outcome is decided, so a refused unlink is recorded as well.
    links.unlinked.push_back(stream.mux_index);
    return stream.mux_index == links.refused_index ? stackmux::method_result::refused : stackmux::method_result::done;
}

// Has no allocate routine, and an `ALLOC_MOD` for it still succeeds.
constexpr stackmux::AccessMethodDesc recording{.name = "LAM_RECORD", .link = record_link, .unlink = record_unlink};
constexpr int recording_method = 8;

class Unlinks : public MultiplexerTest {
protected:
    // The members are initialised before this body runs, so the engine is started and the timer
    // linked by the time the method is installed.
    Unlinks() {
        harness.add(below, streams::NodeAccess::privileged);
        links = LinkRecord{};
        stackmux::install_access_method(recording_method, &recording);
    }
    ~Unlinks() override {
        // The scripted driver goes before the harness: its streams close while it is there.
        harness.registry.close_all();
        // Comes after the close, since closing the daemon's stream can still unlink streams that
        // use this method.
        stackmux::install_access_method(recording_method, nullptr);
    }

    /// Links a new scripted stream of the recording method under the daemon's stream; its mux index.
    std::int32_t link_stream() {
        Octets prelink = timer_prelink();
        prelink[3] = recording_method;
        // Leaves one pending context, which the link below takes. Calls therefore cannot overlap:
        // each allocation is used up before the next.
        EXPECT_EQ(daemon.ioctl(messages::ALLOC_MOD, prelink).error, 0);
        UserStream lower = harness.open(below.name(), StreamsHarness::privileged);
        const streams::IoctlResult linked = daemon.link(lower);
        EXPECT_EQ(linked.error, 0);
        lower.close();
        // The mux index, by which a later unlink names this stream.
        return linked.value;
    }

    static int lower_contexts() {
        // Counts the timer's context too, not just those of the recording method.
        int count = 0;
        for (const kernel::xcb* context = kernel::GCB.first_entity->first_context; context; context = context->next)
            ++count;
        return count;
    }

    // Declared before the streams, so it is destroyed after them.
    ScriptedDriver below{"lowest"};
    // The timer linked first holds the first lower context, whose unlink would end the engine.
    UserStream operator_stream = start_engine();
    // Has to follow `operator_stream`, because the daemon's minor does not open before the engine
    // has started.
    UserStream daemon = link_timer();
};

TEST_F(Unlinks, EachUnlinkFindsTheContextLinkedUnderItsIndexWhateverTheOrder) {
    std::vector<std::int32_t> indexes;
    for (int stream = 0; stream < 5; ++stream) indexes.push_back(link_stream());
    // Six: the timer's context and the five just linked.
    const int linked = lower_contexts();
    links.refused_index = indexes[3];
    // The refused unlink keeps its context; no later unlink may take it for another stream's.
    const struct {
        std::size_t stream;
        int error;
        int contexts_left;
    } steps[] = {{2, 0, linked - 1}, {0, 0, linked - 2}, {3, 125, linked - 2}, {4, 0, linked - 3}, {1, 0, linked - 4}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.stream);
        EXPECT_EQ(daemon.unlink(indexes[step.stream]).error, step.error);
        ASSERT_FALSE(links.unlinked.empty());
        // The context handed to the method must be the one linked under this index, not merely one
        // that happens to be free to go.
        EXPECT_EQ(links.unlinked.back(), indexes[step.stream]);
        EXPECT_EQ(lower_contexts(), step.contexts_left);
    }
    EXPECT_EQ(links.unlinked.size(), std::size(steps));
    EXPECT_TRUE(kernel::engine_started());
}

TEST_F(Unlinks, AnUnlinkWhoseContextTheEngineGaveBackFindsNoOtherStreamsContext) {
    const std::int32_t gone = link_stream();
    stackmux::Lctx* context = links.linked.at(gone);
    // Read before the context is given back, for the comparison with its successor below.
    const std::int16_t number = context->number;
    // Both queues of the lower stream point at the context. They are cut loose first, so that
    // nothing on the stream reaches it once it is gone.
    streams::RD(context->lower_write_queue)->q_ptr = nullptr;
    streams::WR(context->lower_write_queue)->q_ptr = nullptr;
    stackmux::act_for_lower_streams();
    // The link itself still stands, so the daemon holds an index with no context behind it.
    kernel::osirxcb(context);
    // The next stream takes the number given back, under an index of its own.
    const std::int32_t next = link_stream();
    // Makes sure the test has its point: the new context has the old number, so a search by number
    // would find the wrong stream.
    ASSERT_EQ(links.linked.at(next)->number, number);
    const int linked = lower_contexts();
    EXPECT_EQ(daemon.unlink(gone).error, 126);
    EXPECT_EQ(logged("FATAL ERROR UNLINK FAILED"), 1);
    // The unlink failed before reaching the method, so the other stream's context was never
    // offered to it.
    EXPECT_TRUE(links.unlinked.empty());
    EXPECT_EQ(lower_contexts(), linked);
    // The stream that took over the number can still be unlinked under its own index.
    EXPECT_EQ(daemon.unlink(next).error, 0);
    EXPECT_EQ(links.unlinked, std::vector<std::int32_t>{next});
    EXPECT_EQ(lower_contexts(), linked - 1);
}

}  // namespace
}  // namespace kesta::test
