/*
 * Drives the streams layer through its user calls and checks what comes back against what the echo
 * driver and the relay module record. A test opens streams through the fixture's harness, puts
 * messages down, lets the echo driver turn them round at the bottom, and reads them at the head;
 * modules, links, timeouts and shortages are then laid over that path. Time stands still until a
 * test advances the harness clock, so the tick at which something happens can be checked exactly.
 * The records of echo and relay are shared by the whole program, which is why the fixture resets
 * them before a test and why some tests clear them halfway. The fixture's destructor closes what a
 * test left open and compares the count of message blocks with the count at the start, so a leak
 * fails the test that made it.
 */
#include "platform/streams/stream.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <csignal>
#include <limits>
#include <map>
#include <random>

#include "base/octet_reader.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/kernel_memory.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"
#include "test_drivers.h"

namespace kesta::test {
namespace {

using namespace streams;

/// A harness with the echo driver and the relay module, whose records start afresh; nothing may leak.
class Streams : public ::testing::Test {
protected:
    // The records and the armed refusal live outside the harness, so they outlast a test. They are
    // reset before anything is added, or a refusal left by a test that stopped early would spoil
    // the next one.
    Streams() {
        echo::record() = {};
        relay::refuse_opens(0);
        harness.add(echo::linkage);
        harness.add(relay::linkage);
        // The node "echo" is a clone: opens of it get a minor of their own, so many streams can be
        // open through it at once. "echo1" stands for minor 1 alone, and "echo-operator" admits
        // privileged openers only.
        harness.add_node("echo", "echo", 0, true);
        harness.add_node("echo1", "echo", 1);
        harness.add_node("echo-operator", "echo", 2, false, NodeAccess::privileged);
    }
    // The streams are closed before the census because messages still queued on them hold blocks.
    // The harness is a member, so it is still whole while this body runs.
    ~Streams() override {
        harness.registry.close_all();
        EXPECT_EQ(block_census(), harness.blocks_at_start());
    }

    StreamsHarness harness;
};

// An absent part and a part of length 0 are different things here, and each must arrive as the
// kind that was sent. The four puts cover both parts, data alone, control alone, and two parts of
// no length.
TEST_F(Streams, MessagesComeBackWithTheirPartsAsSent) {
    UserStream user = harness.open("echo");
    ASSERT_TRUE(user.open());
    ASSERT_EQ(user.put(hex("01 02 03"), hex("AA BB")), 0);
    ASSERT_EQ(user.put(std::nullopt, hex("CC")), 0);
    ASSERT_EQ(user.put(hex("04"), std::nullopt), 0);
    ASSERT_EQ(user.put(hex(""), hex("")), 0);

    auto first = user.get();
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(shown(first.control.value()), "01 02 03");
    EXPECT_EQ(shown(first.data.value()), "AA BB");
    EXPECT_FALSE(first.high_priority);
    auto data_only = user.get();
    EXPECT_FALSE(data_only.control);  // an absent part reads as length -1
    EXPECT_EQ(shown(data_only.data.value()), "CC");
    auto control_only = user.get();
    EXPECT_EQ(shown(control_only.control.value()), "04");
    EXPECT_FALSE(control_only.data);
    auto empty = user.get();
    EXPECT_EQ(empty.control.value().size(), 0u);
    EXPECT_EQ(empty.data.value().size(), 0u);
    // Four puts must give exactly four messages, so a fifth read finds nothing.
    EXPECT_EQ(user.get().error, EAGAIN);
    user.close();
}

TEST_F(Streams, AReadTakesWhatFitsAndTheRestWaitsFirst) {
    UserStream user = harness.open("echo");
    user.put(hex("01 02 03 04"), hex("A1 A2 A3"));
    user.put(hex("09"), hex("B1"));

    // What stays needs no new block: a shortage loses none of it.
    harness.fail_allocb();
    // The control part has 4 octets and room for 2, the data part 3 and room for 1. So 01 02 and
    // A1 are taken, 03 04 and A2 A3 stay, and both "more" flags are set. The shortage is armed
    // after the puts, which need blocks of their own.
    auto part = user.get(2, 1);
    harness.stop_failing();
    EXPECT_EQ(part.more, MORECTL | MOREDATA);
    EXPECT_EQ(shown(part.control.value()), "01 02");
    EXPECT_EQ(shown(part.data.value()), "A1");
    // A message read in part still counts as one: the rest of the first and the whole second make
    // 2.
    EXPECT_EQ(user.stream().waiting().first, 2u);

    // A caller that takes no control part leaves it; the data goes.
    auto data_only = user.get(std::nullopt, 8);
    // The data fitted its room of 8 and is gone, so only the control part is reported as left.
    EXPECT_EQ(data_only.more, MORECTL);
    EXPECT_FALSE(data_only.control);
    EXPECT_EQ(shown(data_only.data.value()), "A2 A3");
    auto rest = user.get();
    EXPECT_EQ(rest.more, 0);
    EXPECT_EQ(shown(rest.control.value()), "03 04");
    EXPECT_FALSE(rest.data);
    // The second message appears only now, which shows that the rest was kept in front of it and
    // not behind.
    EXPECT_EQ(shown(user.get().control.value()), "09");
    user.close();
}

// Each case sends the same message twice, reads it once as a copy and once with the data lent, and
// expects both reads, and whatever they leave behind, to be alike.
TEST_F(Streams, AReadThatIsLentTheDataBlockGivesWhatACopyGives) {
    // A room of nullopt means that the caller does not take that part at all, which is not the
    // same as a room of 0.
    struct Case {
        const char* name;
        std::optional<Octets> control, data;
        std::optional<std::size_t> control_room, data_room;
        bool lent;  // whether the data part can go as its block
    };
    // The last column follows one rule: the block can be lent when there is a data part and all of
    // it fits its room. A1 A2 A3 with room for 1 cannot be lent, while control octets left behind
    // make no difference.
    const Case cases[] = {
        {"both parts", hex("01 02 03"), hex("AA BB"), 256, 4096, true},
        {"data alone", std::nullopt, hex("CC"), 256, 4096, true},
        {"empty data", hex("04"), hex(""), 256, 4096, true},
        {"control left in part", hex("01 02 03 04"), hex("A1 A2"), 2, 8, true},
        {"control left whole", hex("01 02"), hex("A1"), std::nullopt, 8, true},
        {"data left in part", hex("05"), hex("A1 A2 A3"), 256, 1, false},
        {"data left whole", hex("06"), hex("A1"), 256, std::nullopt, false},
        {"no data", hex("07"), std::nullopt, 256, 4096, false},
    };
    // An empty part is shown as "[]" and a missing one as "absent", so a read that confuses the
    // two fails the comparison.
    auto text = [](std::optional<OctetSpan> part) { return part ? "[" + shown(*part) + "]" : "absent"; };
    auto control_of = [](const ReceivedMessage& read) {
        return read.control ? std::optional<OctetSpan>{*read.control} : std::nullopt;
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        UserStream user = harness.open("echo");
        // The read goes to the stream itself so that lend_data can be chosen. The harness is run
        // afterwards to let whatever the read set off finish before the next call.
        auto read = [&](bool lend) {
            EXPECT_EQ(user.put(test.control, test.data), 0);
            ReceivedMessage received = user.stream().get_message(
                {.control_room = test.control_room, .data_room = test.data_room, .lend_data = lend});
            harness.run();
            return received;
        };
        const ReceivedMessage copied = read(false);
        // The rest must be read before the message is put again, or the second read would find the
        // leftovers of the first. Where nothing was left, both of these reads fail alike.
        const ReceivedMessage copied_rest = user.get();  // what stayed of it, if anything
        const ReceivedMessage lent = read(true);
        const ReceivedMessage lent_rest = user.get();
        EXPECT_EQ(static_cast<bool>(lent.lent_data), test.lent);
        // data_part() gives the data in either form, so one comparison serves the copied read and
        // the lent one.
        for (auto [a, b] : {std::pair{&copied, &lent}, std::pair{&copied_rest, &lent_rest}}) {
            EXPECT_EQ(a->error, b->error);
            EXPECT_EQ(text(control_of(*a)), text(control_of(*b)));
            EXPECT_EQ(text(a->data_part()), text(b->data_part()));
            EXPECT_EQ(a->more, b->more);
        }
        EXPECT_EQ(user.get().error, EAGAIN);
        user.close();
    }
}

TEST_F(Streams, HighPriorityOvertakesOrdinaryAndPassesFlowControl) {
    UserStream user = harness.open("echo");
    // With the driver holding, the ordinary message 10 stays in its queue, while the high priority
    // 20 goes past the hold and comes back.
    user.ioctl(echo::hold);
    user.put(hex("10"), std::nullopt);
    EXPECT_EQ(user.put(std::nullopt, hex("99"), true), EINVAL);  // high priority needs a control part
    ASSERT_EQ(user.put(hex("20"), std::nullopt, true), 0);
    // POLLIN is in the mask to show that it is absent: nothing ordinary has reached the head yet.
    EXPECT_EQ(user.poll() & (POLLPRI | POLLIN), POLLPRI);

    // The third argument asks for a high priority message only. The second such read fails because
    // 20 has been taken and there is no other.
    EXPECT_EQ(user.get(256, 4096, true).control.value(), hex("20"));
    EXPECT_EQ(user.get(256, 4096, true).error, EAGAIN);
    user.ioctl(echo::release);
    // After the release, the message that was put first comes up last, and as an ordinary one.
    auto ordinary = user.get();
    EXPECT_EQ(ordinary.control.value(), hex("10"));
    EXPECT_FALSE(ordinary.high_priority);
    user.close();
}

TEST_F(Streams, PartsAreBoundedAndPacketSizesChecked) {
    UserStream user = harness.open("echo");
    // One octet over either limit is enough for ERANGE.
    EXPECT_EQ(user.put(Octets(max_control_part + 1), std::nullopt), ERANGE);
    EXPECT_EQ(user.put(std::nullopt, Octets(max_data_part + 1)), ERANGE);
    EXPECT_EQ(user.put(std::nullopt, std::nullopt), 0);
    EXPECT_EQ(user.get().error, EAGAIN);  // nothing was sent
    user.close();
}

TEST_F(Streams, FlowControlStopsTheWriterAndTheBackEnableFreesIt) {
    UserStream user = harness.open("echo");
    user.ioctl(echo::hold);
    // Ten messages make 1000 octets, still under 1024, so an eleventh is let in and brings the
    // queue to 1100; the twelfth is refused. The limit is tested before a message is added, so a
    // queue can end above it.
    int sent = 0;
    while (user.put(std::nullopt, Octets(100)) == 0) ++sent;
    // The driver's write queue holds 1024 octets: it is full once it has that many.
    EXPECT_EQ(sent, 11);
    EXPECT_EQ(user.put(std::nullopt, Octets(100)), EAGAIN);
    EXPECT_FALSE(user.poll() & POLLOUT);

    bool told = false;
    // The observer is set once the queue is full, so told can only turn true through what the
    // release sets off.
    user.stream().set_observer([&] { told = true; });
    // The driver's queue drains into the head, which has room for all of it, and the writer is told.
    user.ioctl(echo::release);
    EXPECT_TRUE(told);
    EXPECT_TRUE(user.poll() & POLLOUT);
    EXPECT_TRUE(user.poll() & POLLIN);
    // All eleven messages come back whole, so none was lost while the writer was held off.
    for (int i = 0; i < sent; ++i) EXPECT_EQ(user.get().data.value().size(), 100u);
    user.close();
}

TEST_F(Streams, AFullHeadHoldsTheDriverBackUntilTheReaderReads) {
    UserStream user = harness.open("echo");
    // 60 messages of 100 octets: the head takes 5120, then the driver's queue fills, then the writer waits.
    int sent = 0;
    while (user.put(std::nullopt, Octets(100)) == 0) ++sent;
    EXPECT_GT(sent, 51);
    // 51 messages are 5100 octets, just under 5120, so a 52nd still goes up and makes 5200. The
    // driver keeps what follows.
    EXPECT_EQ(user.stream().waiting().first, 52u);
    int received = 0;
    while (user.get().error == 0) ++received;
    // The messages beyond the 52nd were still below when reading began. The counts can agree only
    // if emptying the head sets the driver going again.
    EXPECT_EQ(received, sent);
    EXPECT_TRUE(user.poll() & POLLOUT);
    user.close();
}

// Each row gives the command, the error expected and the data expected. A refusal that carries
// error 0 must still fail, as EINVAL, or the caller would take it for success; the unknown command
// 12345 ends the same way.
TEST_F(Streams, IoctlAnswersAreMatchedByIdAndNakZeroIsEinval) {
    UserStream user = harness.open("echo");
    struct Case {
        std::uint32_t command;
        int error;
        std::string data;
    };
    // The foreign_first row expects the text "right" as well as success, so accepting a wrong
    // answer would show in the data even though the error is 0.
    for (const Case& expected :
         {Case{echo::nak_zero, EINVAL, ""}, Case{echo::nak_busy, EBUSY, ""}, Case{echo::foreign_first, 0, "right"},
          Case{echo::answer_later, 0, ""}, Case{12345, EINVAL, ""}}) {
        IoctlResult result = user.ioctl(expected.command);
        EXPECT_EQ(result.error, expected.error) << expected.command;
        EXPECT_EQ(as_text(result.data), expected.data) << expected.command;
    }
    user.close();
}

TEST_F(Streams, AnUnansweredIoctlTimesOutAndItsLateAnswerIsDropped) {
    UserStream user = harness.open("echo");
    // The handle points to an optional that stays empty until the ioctl ends. It is empty after
    // half a second and filled after a second and a half, so the driver's delay lies between the
    // two.
    auto late = user.start_ioctl(echo::answer_later, {}, 0);
    harness.advance(hz / 2);
    EXPECT_FALSE(*late);
    harness.advance(hz);
    ASSERT_TRUE(*late);
    EXPECT_EQ(late->value().error, 0);

    // A limit shorter than the driver's delay: ETIME, and the answer that comes later is not mistaken for the next.
    auto timed_out = user.start_ioctl(echo::answer_later, {}, 1);
    // This ioctl is started while the first is still waiting, so the late answer to the first
    // arrives when it could be taken for an answer to this one.
    auto next = user.start_ioctl(echo::who);
    harness.advance(hz);
    ASSERT_TRUE(*timed_out);
    EXPECT_EQ(timed_out->value().error, ETIME);
    harness.advance(hz);
    ASSERT_TRUE(*next);
    // The reply to "who" is two 32-bit numbers, 8 octets, while answer_later replies with no data.
    // The size therefore tells which answer was taken.
    EXPECT_EQ(next->value().data.size(), 8u);

    // A limit below -1, which waits for ever, means nothing: it is refused before the driver sees it.
    const std::size_t seen = echo::record().ioctl_commands.size();
    // The values are the one just below -1 and the lowest an int can hold, so both ends of the
    // refused range are tried.
    for (int meaningless : {-2, std::numeric_limits<int>::min()})
        EXPECT_EQ(user.ioctl(echo::who, {}, meaningless).error, EINVAL) << meaningless;
    EXPECT_EQ(echo::record().ioctl_commands.size(), seen);
    user.close();
}

// These commands have calls of their own, such as link and push. Sent as ordinary ioctls they must
// be stopped at the head, so the driver's record has to stay empty.
TEST_F(Streams, HeadCommandsAreRefusedAsIstr) {
    UserStream user = harness.open("echo");
    for (std::uint32_t command : {I_LINK, I_UNLINK, I_PLINK, I_PUNLINK, I_PUSH})
        EXPECT_EQ(user.ioctl(command).error, EINVAL) << command;
    EXPECT_TRUE(echo::record().ioctl_commands.empty());
    user.close();
}

TEST_F(Streams, CredentialsReachTheOpenAndPrivilegedNodesRefuseOthers) {
    UserStream user = harness.open("echo");
    // The answer holds the opener's uid and then 1 for a privileged opener or 0 for another, in
    // that order.
    Octets answer = user.ioctl(echo::who).data;
    OctetReader who{answer};
    EXPECT_EQ(who.u32(), StreamsHarness::user.uid);
    EXPECT_EQ(who.u32(), 0u);
    user.close();

    // The refusal comes from the access given to the node in the fixture: the same driver opens
    // for this user through "echo".
    EXPECT_EQ(harness.open_error("echo-operator"), EACCES);
    UserStream operator_stream = harness.open("echo-operator", StreamsHarness::privileged);
    ASSERT_TRUE(operator_stream.open());
    Octets privileged_answer = operator_stream.ioctl(echo::who).data;
    OctetReader privileged{privileged_answer};
    EXPECT_EQ(privileged.u32(), 0u);
    EXPECT_EQ(privileged.u32(), 1u);
    operator_stream.close();
    EXPECT_EQ(harness.open_error("nowhere"), ENOENT);
}

// Clones must differ in minor, whereas "echo1" names a fixed one. Its second open fails while the
// first lasts and succeeds once that stream has closed and given the minor back.
TEST_F(Streams, ClonesGetTheirOwnMinorsAndATakenMinorIsBusy) {
    UserStream first = harness.open("echo");
    UserStream second = harness.open("echo");
    EXPECT_NE(getminor(first.stream().device()), getminor(second.stream().device()));
    UserStream direct = harness.open("echo1");
    ASSERT_TRUE(direct.open());
    EXPECT_EQ(getminor(direct.stream().device()), 1u);
    EXPECT_EQ(harness.open_error("echo1"), EBUSY);
    direct.close();
    EXPECT_EQ(harness.open_error("echo1"), 0);
    first.close();
    second.close();
}

TEST_F(Streams, AMinorIsOneStreamsWhateverOrderStreamsComeAndGo) {
    // Each step opens a stream under a name (a clone taking the minor given, or the node of minor 1) or closes one;
    // after each, every open stream is the one its device finds, and the EBUSY refusals leave nothing open.
    enum Action { clone, direct, close };
    // The name is the key under which the stream is held until its close step. It is left empty in
    // steps that must be refused, and the minor and error have no bearing on a close.
    struct Step {
        Action action;
        const char* name;
        std::uint32_t minor;
        int error;
    };
    // Minor 1 shows the point of the table: "d" gets it through the node, then "f" as a clone,
    // then "j" and "k" through the node again, and an open by either route is refused while
    // another stream holds it. Only "k" is left open at the end.
    const Step steps[] = {
        {clone, "a", 5, 0},    {clone, "b", 6, 0},    {clone, "", 5, EBUSY},  // the oldest stream's minor
        {clone, "", 6, EBUSY},                                                // the newest's
        {direct, "d", 1, 0},   {clone, "", 1, EBUSY}, {direct, "", 1, EBUSY}, {close, "a", 0, 0},
        {clone, "e", 5, 0},                                                    // a minor given back
        {close, "d", 0, 0},    {clone, "f", 1, 0},    {direct, "", 1, EBUSY},  // a clone holds the node's minor
        {clone, "g", 0, 0},                                                    // the clone node's own minor
        {clone, "", 0, EBUSY}, {clone, "h", 7, 0},    {close, "e", 0, 0},     {close, "g", 0, 0},
        {clone, "i", 0, 0},    {close, "f", 0, 0},    {direct, "j", 1, 0},    {close, "b", 0, 0},
        {close, "i", 0, 0},    {close, "j", 0, 0},    {close, "h", 0, 0},     {direct, "k", 1, 0},
    };
    // Only opens that succeed are entered, so its size is the number of streams the registry must
    // report after each step.
    std::map<std::string, UserStream, std::less<>> held;
    for (std::size_t index = 0; const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "step " << index++);
        if (step.action == close) {
            held.at(step.name).close();
            held.erase(step.name);
        } else {
            // The choice has to be made before the open, since it is the driver's open that takes
            // the minor.
            if (step.action == clone) echo::choose_clone_minor(step.minor);
            Opened opened =
                harness.registry.open(step.action == clone ? "echo" : "echo1", FREAD | FWRITE, StreamsHarness::user);
            harness.run();
            EXPECT_EQ(opened.error, step.error);
            UserStream user{harness, opened.stream, StreamsHarness::user};
            if (user.open()) {
                EXPECT_EQ(getminor(user.stream().device()), step.minor);
                held.emplace(step.name, user);
            }
        }
        // This check also follows the refused opens, so a stream left half open by an EBUSY would
        // make the counts differ.
        EXPECT_EQ(harness.registry.open_streams(), held.size());
        for (const auto& [name, user] : held)
            EXPECT_EQ(harness.registry.stream_with_device(user.stream().device()), &user.stream()) << name;
    }
    for (auto& [name, user] : held) user.close();
}

TEST_F(Streams, ErrorFailsEveryCallUntilClose) {
    UserStream user = harness.open("echo");
    user.put(std::nullopt, hex("01"));
    // An error message of one octet sets the read and write sides alike: 0x47 is 71, which is
    // EPROTO on Linux. Every later call fails with it, and so does the push.
    user.ioctl(echo::raise_error, hex("47"));  // EPROTO
    EXPECT_EQ(user.put(std::nullopt, hex("02")), EPROTO);
    EXPECT_EQ(user.get().error, EPROTO);
    EXPECT_EQ(user.ioctl(echo::who).error, EPROTO);
    EXPECT_EQ(user.push("relay"), EPROTO);
    EXPECT_TRUE(user.poll() & POLLERR);
    user.close();
}

TEST_F(Streams, TwoOctetErrorsSetEachSide) {
    UserStream user = harness.open("echo");
    // With two octets, the first is for the read side and the second for the write side. 00 leaves
    // reading alone and 0x20 is 32, EPIPE.
    user.ioctl(echo::raise_error, hex("00 20"));  // the write side only: EPIPE
    EXPECT_EQ(user.put(std::nullopt, hex("01")), EPIPE);
    // EAGAIN here means that the read side works and merely has nothing to give.
    EXPECT_EQ(user.get().error, EAGAIN);
    user.close();
}

TEST_F(Streams, HangupLetsTheRestBeReadThenGivesEmptyParts) {
    UserStream user = harness.open("echo");
    user.put(std::nullopt, hex("01"));
    user.ioctl(echo::hang_up);
    EXPECT_EQ(user.put(std::nullopt, hex("02")), ENXIO);
    // POLLOUT must be gone because puts now fail, while POLLIN stays as long as the message that
    // came before the hangup is unread.
    EXPECT_EQ(user.poll() & (POLLHUP | POLLIN | POLLOUT), POLLHUP | POLLIN);
    EXPECT_EQ(user.get().data.value(), hex("01"));
    // Once the queue is empty, a hung-up stream gives success with two parts of length 0 instead
    // of EAGAIN. A reader that waits for an error would loop here.
    auto after = user.get();
    EXPECT_EQ(after.error, 0);
    EXPECT_EQ(after.data.value().size(), 0u);
    EXPECT_EQ(after.control.value().size(), 0u);
    user.close();
}

TEST_F(Streams, FlushDropsWhatIsUnreadInOrderWithThePuts) {
    UserStream user = harness.open("echo");
    user.put(std::nullopt, hex("01"));
    user.put(std::nullopt, hex("02"));
    EXPECT_EQ(user.stream().flush(FLUSHRW), 0);
    // No harness.run() is called here between the flush and this put, so the flush has to keep its
    // place in the order: 01 and 02 go, 03 survives.
    user.put(std::nullopt, hex("03"));
    harness.run();
    EXPECT_EQ(user.get().data.value(), hex("03"));
    EXPECT_EQ(user.get().error, EAGAIN);
    // The known values are FLUSHR 1, FLUSHW 2 and FLUSHRW 3; 7 has a bit that none of them has.
    EXPECT_EQ(user.stream().flush(7), EINVAL);
    user.close();
}

TEST_F(Streams, TheHeadTurnsAFlushFromBelowRound) {
    UserStream user = harness.open("echo");
    user.ioctl(echo::hold);
    user.put(std::nullopt, hex("01"));
    user.put(hex("02"), std::nullopt, true);  // echoed at once, waits at the head
    // From below with FLUSHRW: the head drops what it holds and sends FLUSHW down, which empties the driver.
    user.ioctl(echo::flush_up, hex("03"));
    user.ioctl(echo::release);
    // Both messages must be gone: 02 waited at the head and 01 in the driver's queue. Had the
    // flush not been sent back down, the release would have echoed 01 and this read would find it.
    EXPECT_EQ(user.get().error, EAGAIN);
    user.close();
}

TEST_F(Streams, OptionsFromBelowChangeTheHeadsMarksAndReadMode) {
    UserStream user = harness.open("echo");
    StreamOptions options{};
    // so_flags says which fields count, so the three marked here are those given values below, and
    // the others stay out of it.
    options.so_flags = SO_HIWAT | SO_LOWAT | SO_READOPT;
    options.so_hiwat = 200;
    options.so_lowat = 100;
    options.so_readopt = RMSGD;
    user.ioctl(echo::set_options, to_octets(octets_of(options)));
    EXPECT_EQ(user.stream().read_option(), RMSGD);
    EXPECT_EQ(user.stream().head_read()->q_hiwat, 200u);
    // RMSGD and RMSGN are two ways to treat the unread rest of a message, so they cannot both be
    // chosen.
    EXPECT_EQ(user.stream().set_read_option(RMSGD | RMSGN), EINVAL);
    user.close();
}

TEST_F(Streams, SignalsGoToTheProcessesThatAskedForThem) {
    UserStream user = harness.open("echo");
    // Process 77 asks for two events and gets one signal for the ordinary message. Process 78 has
    // both of its requests refused and so must get none.
    EXPECT_EQ(user.stream().set_signals(77, S_INPUT | S_HIPRI), 0);
    EXPECT_EQ(user.stream().set_signals(78, 0), EINVAL);
    EXPECT_EQ(user.stream().set_signals(78, 0x8000), EINVAL);
    user.put(std::nullopt, hex("01"));
    auto signals = user.stream().take_signals();
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0].pid, 77);
    EXPECT_EQ(signals[0].signal, SIGPOLL);
    // Delivering a signal does not use up the request: the process stays registered for both
    // events.
    EXPECT_EQ(user.stream().signals_of(77), S_INPUT | S_HIPRI);
    user.close();
}

TEST_F(Streams, SignalMessagesReachTheirProcessesInTheirTurn) {
    UserStream user = harness.open("echo");
    // Only S_MSG is asked for, so the data message that follows raises no signal that would upset
    // the counts.
    user.stream().set_signals(77, S_MSG);
    user.put(std::nullopt, hex("01"));
    // M_PCSIG at once; M_SIG only once the reader has come to it, behind the data before it.
    user.ioctl(echo::signal_up, {SIGPOLL, SIGUSR1});
    // Taking the signals also empties the list, so the next take shows only what came after this
    // one.
    auto at_once = user.stream().take_signals();
    ASSERT_EQ(at_once.size(), 1u);
    EXPECT_EQ(at_once[0].signal, SIGPOLL);
    EXPECT_EQ(user.get().data.value(), hex("01"));
    // Reading 01 brings the signal message to the front, and it is acted on then, with no further
    // read. It leaves nothing behind to be read as a message.
    auto in_turn = user.stream().take_signals();
    ASSERT_EQ(in_turn.size(), 1u);
    EXPECT_EQ(in_turn[0].signal, SIGUSR1);
    EXPECT_EQ(user.get().error, EAGAIN);
    user.close();
}

TEST_F(Streams, ModulesArePushedFoundAndPoppedAndRefusalsLeaveNoTrace) {
    UserStream user = harness.open("echo");
    // find gives 0 for a module that is known but not on this stream, 1 when it is there, and a
    // negative error for a name nobody registered.
    EXPECT_EQ(user.stream().find("relay"), 0);
    EXPECT_EQ(user.stream().find("nothing"), -EINVAL);
    ASSERT_EQ(user.push("relay"), 0);
    EXPECT_EQ(user.stream().find("relay"), 1);
    EXPECT_EQ(user.stream().look(), "relay");
    EXPECT_EQ(user.push("nothing"), EINVAL);
    EXPECT_EQ(user.push("echo"), EINVAL);  // a driver cannot be pushed

    // The second relay fails in its open, after the push has begun. That it was taken off again
    // shows below, where one pop succeeds and the next finds no module.
    relay::refuse_opens(ENOMEM);
    EXPECT_EQ(user.push("relay"), ENOMEM);
    relay::refuse_opens(0);
    // Traffic passes through the module both ways.
    user.put(hex("01"), hex("02"));
    EXPECT_EQ(user.get().data.value(), hex("02"));
    EXPECT_EQ(user.pop(), 0);
    EXPECT_EQ(user.pop(), EINVAL);
    EXPECT_FALSE(user.stream().look());
    // The limit is nine modules on a stream, and the same module may fill all nine places.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(user.push("relay"), 0);
    EXPECT_EQ(user.push("relay"), EINVAL);
    user.close();
}

TEST_F(Streams, LinkReachesTheMultiplexerAsAnIoctlWithTheLinkBlock) {
    UserStream control = harness.open("echo", StreamsHarness::privileged);
    UserStream lower = harness.open("echo", StreamsHarness::privileged);
    // The queue is noted before the link, so that it can be compared with the one the multiplexer
    // is handed.
    Queue* lower_top = lower.stream().head_write();

    // An ordinary user may not link, although it can open the stream it would link under.
    EXPECT_EQ(harness.open("echo").link(lower).error, EACCES);
    IoctlResult linked = control.link(lower);
    ASSERT_EQ(linked.error, 0);
    EXPECT_EQ(echo::record().links, std::vector{linked.value});
    EXPECT_EQ(echo::record().lower_queues, std::vector{lower_top});
    EXPECT_EQ(control.link(lower).error, EINVAL);  // linked already
    // While it is linked, the lower stream belongs to the multiplexer and refuses its own user's
    // puts.
    EXPECT_EQ(lower.put(std::nullopt, hex("01")), EINVAL);

    // The lower stream lives on under the multiplexer after its descriptor is closed.
    lower.close();
    control.ioctl(echo::send_down, hex("AB"));
    // AB goes from the controller's driver into the lower stream, is echoed by the driver at its
    // bottom and comes up through the controller, so both directions across the link are used.
    EXPECT_EQ(control.get().data.value(), hex("AB"));
    EXPECT_EQ(control.unlink(linked.value).error, 0);
    // Closing the descriptor did not close the lower stream. The unlink takes away its last
    // holder, and that is the one close counted.
    EXPECT_EQ(echo::record().closes, 1);
    control.close();
}

TEST_F(Streams, LinksNestAndRefuseCycles) {
    UserStream top = harness.open("echo", StreamsHarness::privileged);
    UserStream middle = harness.open("echo", StreamsHarness::privileged);
    UserStream bottom = harness.open("echo", StreamsHarness::privileged);
    ASSERT_EQ(middle.link(bottom).error, 0);
    ASSERT_EQ(top.link(middle).error, 0);
    // Top already leads to bottom by way of middle, so linking top under bottom would close a
    // ring. The check has to follow the whole chain, not just the direct link; a stream under
    // itself is the shortest ring.
    EXPECT_EQ(bottom.link(top).error, EINVAL);
    EXPECT_EQ(top.link(top).error, EINVAL);
    // Both lower streams live on linked; closing the top closes the chain below it.
    middle.close();
    bottom.close();
    // The two user closes changed nothing in the count, because middle and bottom are still held
    // by their links.
    EXPECT_EQ(harness.registry.open_streams(), 3u);
    top.close();
    EXPECT_EQ(harness.registry.open_streams(), 0u);
}

TEST_F(Streams, ClosingTheControllerUnlinksNewestFirstEvenIfRefused) {
    UserStream control = harness.open("echo", StreamsHarness::privileged);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < 3; ++i) {
        UserStream lower = harness.open("echo", StreamsHarness::privileged);
        ids.push_back(control.link(lower).value);
        lower.close();
    }
    // From here on the driver refuses unlinks. An explicit one reports this to the caller, but a
    // close cannot be stopped by it and must take every link apart all the same.
    control.ioctl(echo::refuse_unlink);
    EXPECT_EQ(control.unlink(ids[0]).error, EBUSY);
    // The record is cleared so that it holds just the unlinks that the close itself makes.
    echo::record().unlinks.clear();
    control.close();
    EXPECT_EQ(echo::record().unlinks, (std::vector{ids[2], ids[1], ids[0]}));
    EXPECT_EQ(harness.registry.open_streams(), 0u);
    // The three lower streams and the controller make four closes.
    EXPECT_EQ(echo::record().closes, 4);
}

TEST_F(Streams, ClosingEverythingAtOnceTakesTheOldestControllerFirstAndWhatItLeavesOpenInItsTurn) {
    UserStream first = harness.open("echo", StreamsHarness::privileged);
    // Still held by its user: the first's close unlinks it and leaves it open, with a link of its own below it.
    UserStream middle = harness.open("echo", StreamsHarness::privileged);
    UserStream bottom = harness.open("echo", StreamsHarness::privileged);
    const std::int32_t middle_bottom = middle.link(bottom).value;
    bottom.close();
    const std::int32_t first_middle = first.link(middle).value;
    UserStream second = harness.open("echo", StreamsHarness::privileged);
    UserStream under_second = harness.open("echo", StreamsHarness::privileged);
    const std::int32_t second_under = second.link(under_second).value;
    under_second.close();
    // Fifty plain streams fill the registry, so that the order is tested among streams that have
    // no links at all.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(harness.open("echo").open());
    echo::record().unlinks.clear();
    const int closes = echo::record().closes;

    harness.registry.close_all();
    // The middle stream, older than the second controller, is closed before it.
    EXPECT_EQ(echo::record().unlinks, (std::vector{first_middle, middle_bottom, second_under}));
    // Fifty plain streams and the five named ones make 55. Closing the descriptors of bottom and
    // under_second earlier did not count, since their links kept them open.
    EXPECT_EQ(echo::record().closes, closes + 55);
    EXPECT_EQ(harness.registry.open_streams(), 0u);
}

TEST_F(Streams, UnlinkAllTakesEveryLinkAndTheLowerStreamsComeBack) {
    UserStream control = harness.open("echo", StreamsHarness::privileged);
    UserStream first = harness.open("echo", StreamsHarness::privileged);
    UserStream second = harness.open("echo", StreamsHarness::privileged);
    control.link(first);
    control.link(second);
    EXPECT_EQ(control.unlink(MUXID_ALL).error, 0);
    // A second call finds no link left, and that is an error rather than a success with nothing
    // done.
    EXPECT_EQ(control.unlink(MUXID_ALL).error, EINVAL);
    // A linked stream refuses puts, so a message going down and coming back proves that the unlink
    // returned the stream to its user.
    EXPECT_EQ(first.put(std::nullopt, hex("01")), 0);
    EXPECT_EQ(first.get().data.value(), hex("01"));
    first.close();
    second.close();
    control.close();
}

TEST_F(Streams, CloseWaitsABoundedTimeForOutputUnlessNonBlocking) {
    UserStream user = harness.open("echo");
    user.ioctl(echo::hold);
    user.put(std::nullopt, hex("01"));
    bool closed = false;
    // The callback tells when the close is complete, which may be long after the call returns: the
    // held message keeps the output from draining.
    user.stream().close(0, StreamsHarness::user, [&] { closed = true; });
    // One tick before the limit the close must still be waiting; two more ticks bring the clock
    // one past it.
    harness.advance(Stream::close_drain_wait - 1);
    EXPECT_FALSE(closed);
    harness.advance(2);
    EXPECT_TRUE(closed);

    UserStream quick = harness.open("echo");
    quick.ioctl(echo::hold);
    quick.put(std::nullopt, hex("01"));
    closed = false;
    // With FNDELAY the close ends without the clock moving at all, though the same output is held.
    quick.stream().close(FNDELAY, StreamsHarness::user, [&] { closed = true; });
    harness.run();
    EXPECT_TRUE(closed);

    // With no timer to be had, a close does not wait either, rather than never end.
    UserStream stuck = harness.open("echo");
    stuck.ioctl(echo::hold);
    stuck.put(std::nullopt, hex("01"));
    closed = false;
    harness.fail_kmem_alloc();
    stuck.stream().close(0, StreamsHarness::user, [&] { closed = true; });
    // The shortage covers the close call alone, where the timer would be set, and is lifted before
    // the remaining work runs.
    harness.stop_failing();
    harness.run();
    EXPECT_TRUE(closed);
}

TEST_F(Streams, OutputWrittenBeforeACloseGoesFirstWhileItsDrainWaitLasts) {
    // The driver holds what it is sent: its write queue fills until the head refuses puts, and the close is given
    // two more messages that the user wrote and the head could not take. Either the driver's queue never empties,
    // and they are discarded with the rest when the wait ends, or the test empties it as a driver would, and they
    // go down, in order, before the close ends.
    for (bool room_comes : {false, true}) {
        SCOPED_TRACE(room_comes ? "room comes in time" : "room never comes");
        UserStream user = harness.open("echo");
        user.ioctl(echo::hold);
        int filled = 0;
        while (user.put(std::nullopt, Octets(100, 0x55)) == 0) ++filled;
        ASSERT_GT(filled, 0);
        WrittenMessages unwritten;
        unwritten.push_back({hex("01"), hex("A1")});
        unwritten.push_back({std::nullopt, hex("B2")});
        bool closed = false;
        // The unwritten messages are handed over to the close, which has to send them behind what
        // is already queued below.
        user.stream().close(
            0, StreamsHarness::user, [&] { closed = true; }, std::move(unwritten));
        if (!room_comes) {
            harness.advance(Stream::close_drain_wait - 1);
            EXPECT_FALSE(closed);
            harness.advance(2);
            EXPECT_TRUE(closed);
            continue;
        }
        // What reaches the driver, in order: the user's own puts first.
        std::vector<std::string> arrived;
        // The test plays the driver's part from here on. The close is still waiting, so the stream
        // and this queue still exist.
        Queue* driver = user.stream().driver_write();
        // Each pass empties the queue and then gives the close one tick to send more. The loop
        // ends as soon as the close is complete, because the queue must not be touched after that,
        // and ten ticks bound it if the close hangs.
        for (int tick = 0; tick < 10 && !closed; ++tick) {
            // getq hands over the message, so it has to be freed here or the fixture's census
            // would count its blocks. Its blocks are joined with a bar, which makes a control part
            // 01 with data A1 read "01|A1".
            while (Message message = getq(driver)) {
                std::string shown_message;
                for (const MessageBlock* block = message.get(); block; block = block->b_cont)
                    shown_message += (shown_message.empty() ? "" : "|") + shown(block->data());
                arrived.push_back(shown_message);
                freemsg(std::move(message));
            }
            harness.advance(1);
        }
        EXPECT_TRUE(closed) << "the close waited on after its output had gone";
        // The messages that filled the queue come first and the two late ones last, none lost and
        // none sent twice.
        ASSERT_EQ(arrived.size(), static_cast<std::size_t>(filled) + 2);
        EXPECT_EQ(arrived[arrived.size() - 2], "01|A1");
        EXPECT_EQ(arrived.back(), "B2");
    }
}

TEST_F(Streams, ModulesLoadAtFirstUseAndUnloadOnlyWhenUnused) {
    // Adding a module and declaring its nodes does not load it; the first open does.
    EXPECT_EQ(harness.modules.loads("echo"), 0);
    UserStream user = harness.open("echo");
    EXPECT_EQ(harness.modules.loads("echo"), 1);
    // Both settings take effect when relay is next opened. They leave a timeout pending and 48
    // octets unfreed, which the unload has to clean up.
    relay::arm_timeout_on_open(10 * hz);
    relay::leak_on_open(48);
    // Measured after echo has loaded and before the push, so the difference is what relay's open
    // keeps.
    std::size_t kernel_memory = kmem_in_use();
    ASSERT_EQ(user.push("relay"), 0);
    EXPECT_EQ(kmem_in_use(), kernel_memory + 48);
    EXPECT_EQ(relay::opened_since_load(), 1);

    EXPECT_EQ(harness.registry.unload("relay", StreamsHarness::user), EACCES);
    EXPECT_EQ(harness.registry.unload("relay", StreamsHarness::privileged), EBUSY);
    user.pop();
    EXPECT_EQ(harness.registry.unload("echo", StreamsHarness::privileged), EBUSY);  // open, and relay needs it
    EXPECT_EQ(harness.registry.unload("relay", StreamsHarness::privileged), 0);
    EXPECT_FALSE(harness.modules.loaded("relay"));
    // Eleven seconds go past the ten of the timeout. Had it outlived the unload, it would have run
    // into a module that is no longer there.
    harness.advance(11 * hz);
    EXPECT_EQ(relay::timeouts_fired(), 0);  // its timeout and its memory went with it
    EXPECT_EQ(kmem_in_use(), kernel_memory);

    ASSERT_EQ(user.push("relay"), 0);
    EXPECT_EQ(harness.modules.loads("relay"), 2);
    // The count is 1 and not 2 although this is the second push, because a module's own data
    // starts afresh with each load.
    EXPECT_EQ(relay::opened_since_load(), 1);
    user.close();
    EXPECT_EQ(harness.registry.unload("relay", StreamsHarness::privileged), 0);
    int echo_id = harness.registry.list().front().id;
    EXPECT_EQ(harness.registry.unload(echo_id, StreamsHarness::privileged), 0);
    EXPECT_EQ(harness.registry.unload("echo", StreamsHarness::privileged), EINVAL);
    // Its nodes stay, because they were declared; a fresh open loads it again.
    EXPECT_EQ(harness.open_error("echo1"), 0);
    EXPECT_EQ(echo::record().loads, 2);

    auto listed = harness.registry.list();
    // The list keeps both modules although relay is not loaded at this point.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "echo");
    EXPECT_TRUE(listed[0].loaded);
    // The one instance is the stream just opened through "echo1"; the earlier user has closed.
    EXPECT_EQ(listed[0].instances, 1u);
}

TEST_F(Streams, AtTheHostsEndEveryModuleIsReleasedAsAnUnloadWouldReleaseIt) {
    UserStream user = harness.open("echo");
    ASSERT_EQ(user.push("relay"), 0);
    const int releases = echo::record().releases;
    // Called with a stream open and a module on it, so the streams have to be closed before the
    // modules can go.
    harness.registry.unload_all();
    EXPECT_EQ(echo::record().releases, releases + 1);
    EXPECT_FALSE(harness.modules.loaded("relay"));
    EXPECT_FALSE(harness.modules.loaded("echo"));
    EXPECT_EQ(harness.registry.open_streams(), 0u);
}

TEST_F(Streams, AScriptedDriverTakesWritesFeedsReadsAndAnswersIoctls) {
    // The driver is local to the test and gone before the fixture's destructor runs, so the stream
    // above it is closed within the test.
    ScriptedDriver below{"below"};
    harness.add(below);
    below.answer_ioctls([](std::uint32_t command, OctetSpan data) {
        // Command 7 succeeds with value 3 and its own data sent back. Any other command is refused
        // with EPERM, marked by the second member being true.
        return command == 7 ? ScriptedAnswer{0, false, 3, to_octets(data)} : ScriptedAnswer{EPERM, true};
    });
    UserStream user = harness.open("below");
    ASSERT_EQ(user.push("relay"), 0);
    ScriptedUnit& unit = below.unit();
    EXPECT_EQ(unit.opener.uid, StreamsHarness::user.uid);

    user.put(hex("01"), hex("02"));
    auto written = below.take(unit);
    ASSERT_TRUE(written);
    // The control and data parts come down as blocks of one message; gathering them in order gives
    // 01 02.
    EXPECT_EQ(shown(gathered_octets(written->get())), "01 02");
    below.send_up(unit, message_of(M_PCPROTO, hex("0A")));
    EXPECT_EQ(user.get().control.value(), hex("0A"));

    IoctlResult answered = user.ioctl(7, hex("AB"));
    EXPECT_EQ(answered.value, 3);
    EXPECT_EQ(answered.data, hex("AB"));
    EXPECT_EQ(user.ioctl(8).error, EPERM);
    EXPECT_EQ(unit.ioctls, (std::vector<std::uint32_t>{7, 8}));

    // Held, the driver's queue fills, then the relay's, then the writer waits; released, all of it comes down.
    below.hold(unit, true);
    int sent = 0;
    while (user.put(std::nullopt, Octets(256)) == 0) ++sent;
    // 4096 / 256 is 16 messages in one queue and 512 / 256 is 2 in the other, 18 in all. 256
    // divides both limits, so the queues fill exactly, with no overshoot.
    EXPECT_EQ(sent, 4096 / 256 + 512 / 256);
    below.hold(unit, false);
    harness.run();
    // The earlier message was taken out of the unit, so only those sent under the hold are
    // counted.
    EXPECT_EQ(unit.written.size(), static_cast<std::size_t>(sent));
    EXPECT_TRUE(user.poll() & POLLOUT);
    user.close();
    EXPECT_TRUE(unit.closed);
}

int refuse_to_start() {
    return ENOMEM;
}

int not_mine(DeviceInfo*) {
    return -1;
}

// A queue description with no procedures, used for both directions, so a message sent down would
// have nowhere to go.
constexpr QueueInit without_procedures{};
constexpr StreamTab without_put{&without_procedures, &without_procedures, nullptr, nullptr};

// Starts from a copy of echo's linkage, so a failed load can be blamed on what was replaced. A
// null argument takes echo's own function away; it does not keep it.
ModuleLinkage broken(const char* name, int (*init)(), int (*identify)(DeviceInfo*)) {
    ModuleLinkage linkage = echo::linkage;
    linkage.name = name;
    linkage.init = init;
    linkage.identify = identify;
    return linkage;
}

TEST_F(Streams, AModuleThatCannotStartIsNotLoaded) {
    // One that refuses to start, one whose device is not its own, one whose write queue could not take a message.
    const ModuleLinkage drivers[] = {broken("failing", refuse_to_start, nullptr), broken("stranger", nullptr, not_mine),
                                     ModuleLinkage{"hollow", ModuleKind::driver, &without_put}};
    for (const ModuleLinkage& driver : drivers) {
        harness.add(driver);
        harness.add_node(driver.name, driver.name, 0);
        // The open reports ENXIO for all three, whatever the cause. The module must then count as
        // not loaded, which is why unloading it is an error.
        EXPECT_EQ(harness.open_error(driver.name), ENXIO) << driver.name;
        EXPECT_FALSE(harness.modules.loaded(driver.name)) << driver.name;
        EXPECT_EQ(harness.registry.unload(driver.name, StreamsHarness::privileged), EINVAL) << driver.name;
    }
    // A module that needs it cannot come in either.
    ModuleLinkage dependent = relay::linkage;
    dependent.name = "dependent";
    // The dependency is written with its kind in front of the name. It points at the driver above
    // that refuses to start, so the load of relay's copy must fail too.
    dependent.depends_on = "drv/failing";
    harness.add(dependent);
    UserStream user = harness.open("echo");
    EXPECT_EQ(user.push("dependent"), EINVAL);
    EXPECT_FALSE(harness.modules.loaded("dependent"));
    user.close();
}

TEST_F(Streams, AnExceptionOutOfAModuleCostsOnlyThatCall) {
    std::vector<std::string> warnings;
    // The sink refers to the local list, so it is taken off before the assertion below can leave
    // the test.
    set_log_sink([&](const LogEntry& entry) { warnings.push_back(entry.text); });
    UserStream user = harness.open("echo");
    // The exception ends the driver's handling before it answers, so the caller hears nothing and
    // gets ETIME when its limit runs out.
    EXPECT_EQ(user.ioctl(echo::throw_now, {}, 1).error, ETIME);
    set_log_sink(nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "module echo: echo was told to throw; the call that raised it was abandoned");
    // The same stream must still echo afterwards: the exception cost one call and not the stream.
    user.put(std::nullopt, hex("01"));
    EXPECT_EQ(user.get().data.value(), hex("01"));
    user.close();
}

TEST_F(Streams, ShortOfBlocksPutmsgSendsNothing) {
    UserStream user = harness.open("echo");
    harness.fail_allocb(1, 1);  // the control block is had, the data block not
    EXPECT_EQ(user.put(hex("01"), hex("02")), ENOSR);
    harness.stop_failing();
    // Nothing may have gone down, not even the control part whose block was obtained. The
    // fixture's census checks that this block was given back.
    EXPECT_EQ(user.get().error, EAGAIN);
    user.close();
}

}  // namespace
}  // namespace kesta::test

namespace kesta::test {
namespace {

using namespace streams;

/// Many users doing everything in a random order, with blocks and kernel memory now and then short: nothing may
/// crash, leak, or be left open once all have closed.
TEST_F(Streams, ARandomCrowdOfUsersLeavesNothingBehind) {
    // A fixed seed makes a failing run repeatable with the same build. The sequence can differ
    // elsewhere, since the library decides how the distribution maps its numbers and the compiler
    // the order in which arguments are evaluated.
    std::mt19937 random{20261228};
    // Gives a number from 0 to count - 1. The count must not be 0, as count - 1 would wrap round
    // to the largest size; the check for an empty list below ensures that for users.size().
    auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>{0, count - 1}(random); };
    std::vector<UserStream> users;
    for (int step = 0; step < 3000; ++step) {
        if (users.empty() || pick(10) == 0) {
            UserStream opened = harness.open("echo", pick(2) ? StreamsHarness::user : StreamsHarness::privileged);
            if (opened.open()) users.push_back(opened);
            continue;
        }
        std::size_t which = pick(users.size());
        UserStream& user = users[which];
        // About one step in twenty runs short of blocks and one in forty of kernel memory. The
        // results of the calls are ignored, because any of them may rightly be refused.
        if (pick(20) == 0) harness.fail_allocb(1 + pick(3), pick(3));
        if (pick(40) == 0) harness.fail_kmem_alloc(1, pick(2));
        switch (pick(13)) {
        case 0: user.put(Octets(pick(8)), Octets(pick(700)), pick(4) == 0); break;
        case 1: user.put(std::nullopt, Octets(pick(2000))); break;
        case 2: user.get(pick(3), pick(300)); break;
        // FLUSHR is 1, so this gives 1, 2 or 3: the read side, the write side or both.
        case 3: user.stream().flush(FLUSHR + static_cast<int>(pick(3))); break;
        case 4: user.push("relay"); break;
        case 5: user.pop(); break;
        case 6: user.start_ioctl(pick(2) ? echo::hold : echo::release); break;
        case 7: user.start_ioctl(echo::answer_later, {}, 1); break;
        // The stream picked may be the user's own or one already linked, so refusals are exercised
        // along with links.
        case 8: user.link(users[pick(users.size())]); break;
        case 9: user.unlink(MUXID_ALL); break;
        case 10: harness.advance(static_cast<Ticks>(pick(hz))); break;
        case 12: {
            constexpr std::uint32_t commands[] = {echo::hang_up,   echo::raise_error, echo::send_down, echo::flush_up,
                                                  echo::signal_up, echo::set_options, echo::throw_now};
            // The data is 0 to 2 octets with values from 0 to 3, which is often too short for the
            // command, set_options above all.
            user.start_ioctl(commands[pick(std::size(commands))], Octets(pick(3), static_cast<std::uint8_t>(pick(4))));
            break;
        }
        case 11:
            user.close(pick(2) == 0);
            // The erase ends the life of what user refers to, so the close comes first and nothing
            // uses the reference afterwards.
            users.erase(users.begin() + static_cast<std::ptrdiff_t>(which));
            break;
        }
        // A shortage lasts for one step at most, so it hits the call it was armed for and not a
        // later open.
        harness.stop_failing();
    }
    for (auto& user : users) user.close(true);
    // Twenty seconds let ioctls and closes that are still waiting run into their limits before the
    // streams are counted.
    harness.advance(20 * hz);
    EXPECT_EQ(harness.registry.open_streams(), 0u);
}

}  // namespace
}  // namespace kesta::test
