/*
 * Pushes fcgate on simulated streams and checks how it paces an application against the engine
 * below. Requests are put at the stream head and indications sent up from a scripted driver, and
 * each test then compares what came down with what can be read above. On the way down a data
 * request uses up the stream's readiness, and later ones wait until something from below restores
 * it; on the way up, data indications are answered with ready requests. Reading either side
 * empties it, so a check covers only what passed since the last one, and the earlier steps of a
 * test decide what the later ones see. Further tests cover shortage of memory, limits on log
 * lines, an abort refused while it is still going down, and the limit on open streams.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/octet_writer.h"
#include "messages/opi_header.h"
#include "modules/flowgate/categories.h"
#include "modules/flowgate/gate.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

using namespace kesta::streams;
using kesta::flowgate::fc_cat;
using kesta::flowgate::FcCategory;

/// An OPI header with the given words and nothing behind it.
Octets header(std::uint16_t type, std::uint16_t event, std::uint16_t pi1 = 0) {
    // Six 16-bit words, high octet first, twelve octets in all. For example type 0x8800 with event
    // 0x2202 gives 88 00 22 02 and eight zero octets, and pi1 would fill the ninth and tenth.
    Octets octets;
    OctetWriter{octets}.u16(type).u16(event).u16(0).u16(0).u16(pi1).u16(0);
    return octets;
}

// Two bits tell the segments apart: 0x0800 marks a first segment and 0x0020 says that more follow.
// A whole message is thus 0x8800, a first segment 0x8820, a middle one 0x8020 and the last one
// 0x8000.
constexpr std::uint16_t event_message = 0x8800;
constexpr std::uint16_t more_segments = 0x8820;
constexpr std::uint16_t following = 0x8000;
const std::string ready_request = "88 00 22 18 00 00 00 00 00 00 00 00";

/// A stream of a stand-in for the multiplexer (which the module needs loaded), with the module pushed on it.
class FlowgateTest : public testing::Test {
protected:
    // The module and the driver must be added before a stream can be opened, and the stream must
    // be open before the push, so user gets its value here and not in its initializer.
    FlowgateTest() {
        harness.add(kesta::flowgate::linkage());
        harness.add(below);
        user = harness.open("stackmux");
        EXPECT_EQ(user.push("fcgate"), 0);
    }

    ScriptedUnit& unit() { return below.unit(0); }

    /// The control part of each message that came down since the last call, with its priority.
    std::vector<std::string> taken() {
        // Taking the messages removes them from the driver. High priority shows as a leading
        // exclamation mark, so one comparison of strings checks order, content and priority
        // together.
        std::vector<std::string> shown_messages;
        while (auto message = below.take(unit())) {
            std::string text = is_high_priority((*message)->type()) ? "! " : "";
            shown_messages.push_back(text + shown((*message)->data()));
        }
        return shown_messages;
    }

    // The data, if there is any, is linked behind the control block as one M_DATA block. The run
    // afterwards lets the queues be served, so that the caller sees the finished effect.
    void send_up(const Octets& control, MessageType type = M_PROTO, std::size_t data = 0) {
        auto message = message_of(type, control);
        if (data) linkb(message, message_of(M_DATA, Octets(data, 0x5A)));
        below.send_up(unit(), std::move(message));
        harness.run();
    }

    /// The events of the messages waiting at the stream head, read in order.
    std::vector<std::uint16_t> read_events() {
        // Ends at the first error, such as an empty stream head, or at a message without control.
        // The event is the second word of the header: octets 12 and 02 give 0x1202. The control
        // must therefore have at least four octets.
        std::vector<std::uint16_t> events;
        for (;;) {
            auto received = user.get();
            if (received.error || !received.control) return events;
            events.push_back(static_cast<std::uint16_t>((*received.control)[2] << 8 | (*received.control)[3]));
        }
    }

    ScriptedDriver below{"stackmux"};  // outlives the harness, which closes the streams still open on it
    StreamsHarness harness;
    UserStream user{harness, nullptr, {}};
};

TEST(FlowgateCategories, EventsFallIntoTheirCategoriesAndOthersIntoNone) {
    struct Case {
        std::uint16_t event;
        FcCategory category;
    };
    // 0x2282 is the marked form in which the module sends a 0x2202 down, and it belongs to no
    // paced category. The last two cases are the ends of the range.
    for (auto [event, category] :
         {Case{0x2202, FcCategory::paced_data}, Case{0x220E, FcCategory::paced_data},
          Case{0x1219, FcCategory::paced_data}, Case{0x120D, FcCategory::ordered}, Case{0x1806, FcCategory::ordered},
          Case{0x121A, FcCategory::ready}, Case{0x221B, FcCategory::expedited}, Case{0x2420, FcCategory::abort},
          Case{0x8441, FcCategory::cancellation}, Case{0x4421, FcCategory::deregistration},
          Case{0x2201, FcCategory::accept_response}, Case{0x8422, FcCategory::error_answer},
          Case{0x2282, FcCategory::other}, Case{0x1209, FcCategory::other}, Case{0x0000, FcCategory::other},
          Case{0xFFFF, FcCategory::other}}) {
        SCOPED_TRACE(event);
        EXPECT_EQ(fc_cat(event), category);
    }
}

TEST_F(FlowgateTest, OneDataRequestLeavesMarkedPerReadyIndicationAndTheIndicationStaysBelowTheApplication) {
    // A new stream is ready, so the first request leaves at once with its event changed from
    // 0x2202 to 0x2282, and the second waits. The ready indication releases the second and is used
    // up in the module, so nothing arrives at the stream head.
    EXPECT_EQ(user.put(header(event_message, 0x2202), Octets(10, 1)), 0);
    EXPECT_EQ(user.put(header(event_message, 0x2202), Octets(10, 2)), 0);
    EXPECT_EQ(taken(), std::vector<std::string>{"88 00 22 82 00 00 00 00 00 00 00 00"});
    send_up(header(event_message, OPI_READY_INDICATION));
    EXPECT_EQ(taken(), std::vector<std::string>{"88 00 22 82 00 00 00 00 00 00 00 00"});
    EXPECT_TRUE(read_events().empty());
}

TEST_F(FlowgateTest, ASegmentedRequestSpendsTheReadyOnlyWithItsLastSegment) {
    // The first three puts are one request in three segments and go down together on one ready.
    // The fourth is a new request and has to wait.
    user.put(header(more_segments, 0x2202), Octets(5, 1));
    user.put(header(0x8020, 0x2202), Octets(5, 2));
    user.put(header(following, 0x2202), Octets(5, 3));
    user.put(header(event_message, 0x2202), Octets(5, 4));
    EXPECT_EQ(taken().size(), 3u);
    // An ordered data-phase event keeps its place behind it, and leaves with the ready after the one it spends.
    user.put(header(event_message, 0x2207), Octets(5, 5));
    EXPECT_TRUE(taken().empty());
    // The first ready goes to the paced request at the head of the queue. Only the next one
    // releases 0x2207, which keeps its event unmarked.
    send_up(header(event_message, OPI_READY_INDICATION));
    EXPECT_EQ(taken(), std::vector<std::string>{"88 00 22 82 00 00 00 00 00 00 00 00"});
    send_up(header(event_message, OPI_READY_INDICATION));
    EXPECT_EQ(taken(), std::vector<std::string>{"88 00 22 07 00 00 00 00 00 00 00 00"});
}

TEST_F(FlowgateTest, EachIndicationThatGoesUpAsksTheEngineForTheNext) {
    send_up(header(more_segments, 0x1202), M_PROTO, 100);
    EXPECT_TRUE(taken().empty()) << "the ready request follows the last segment";
    send_up(header(following, 0x1202), M_PROTO, 100);
    EXPECT_EQ(taken(), std::vector<std::string>{"! " + ready_request});
    // An expedited indication is answered with its own response, 0x221B, instead of a ready
    // request. Both kinds of answer go down as high priority, and the indications themselves still
    // reach the reader in order.
    send_up(header(event_message, 0x121B), M_PROTO, 10);
    EXPECT_EQ(taken(), std::vector<std::string>{"! 88 00 22 1B 00 00 00 00 00 00 00 00"});
    EXPECT_EQ(read_events(), (std::vector<std::uint16_t>{0x1202, 0x1202, 0x121B}));
}

TEST_F(FlowgateTest, AnOrderlyEndAsksForNothingAndMakesTheWriterReadyWithoutWhatWaited) {
    // The first request spends the ready and the second waits. The 0x1806 from below then brings
    // down neither a ready request nor the waiting message, and the third request finds the stream
    // ready.
    user.put(header(event_message, 0x2202), Octets(5, 1));
    user.put(header(event_message, 0x2202), Octets(5, 2));
    taken();
    send_up(header(event_message, 0x1806));
    EXPECT_TRUE(taken().empty());
    user.put(header(event_message, 0x2202), Octets(5, 3));
    EXPECT_EQ(taken().size(), 1u) << "ready again, and the request that waited was flushed";
}

TEST_F(FlowgateTest, AReaderThatStopsStallsTheEngineWithoutLosingAnIndication) {
    // Fill the stream head: the indications that do not fit wait in the module and ask for nothing more.
    std::size_t sent = 0;
    // 200 indications of 1000 octets are more than the stream head takes. Those that got through
    // have asked for the next, so fewer than 200 requests are counted at this point.
    while (sent < 200) {
        send_up(header(event_message, 0x1202), M_PROTO, 1000);
        ++sent;
    }
    auto requests_while_full = taken().size();
    EXPECT_LT(requests_while_full, sent);
    // Reading makes room, and the indications held in the module move up and send their ready
    // requests. The second call of taken() must therefore come after the reading, and the two
    // counts add up to 200.
    auto events = read_events();
    EXPECT_EQ(events.size(), sent) << "nothing was lost";
    EXPECT_EQ(requests_while_full + taken().size(), sent) << "one ready request per indication, once read";
}

TEST_F(FlowgateTest, AnErrorAnswerMakesTheWriterReadyAndSendsWhatWaitedAheadOfLaterRequests) {
    user.put(header(event_message, 0x2202), Octets(5, 1));
    user.put(header(event_message, 0x2202), Octets(5, 2));
    taken();
    // The answer does two things: it releases the waiting request as a ready indication would, and
    // unlike one it also goes on to the application.
    send_up(header(event_message, OPI_ERR, 22), M_PCPROTO);
    EXPECT_EQ(taken(), std::vector<std::string>{"88 00 22 82 00 00 00 00 00 00 00 00"});
    EXPECT_EQ(read_events(), std::vector<std::uint16_t>{OPI_ERR});
}

TEST_F(FlowgateTest, AnAbortResetsTheStreamUnlessTheMultiplexerRefusedIt) {
    user.put(header(event_message, 0x2202), Octets(5, 1));
    user.put(header(event_message, 0x2202), Octets(5, 2));
    taken();
    // The abort passes the request that is waiting and goes down alone with its event unmarked.
    // The reset follows it, so the third request does not have to wait for a ready indication.
    user.put(header(event_message, 0x2403), std::nullopt);
    EXPECT_EQ(taken(), std::vector<std::string>{"88 00 24 03 00 00 00 00 00 00 00 00"});
    user.put(header(event_message, 0x2202), Octets(5, 3));
    EXPECT_EQ(taken().size(), 1u) << "ready and open again, the waiting request flushed";
}

TEST_F(FlowgateTest, DataWrittenAfterAnAbortFromBelowIsDroppedUntilTheNextConnectionAndSpendsNoReady) {
    // Only the first segment is written before the connection ends, so the module is in the middle
    // of a request when 0x1407 arrives.
    user.put(header(more_segments, 0x2202), Octets(5, 1));
    EXPECT_EQ(taken().size(), 1u);
    // The association is lost while the application is still writing: the rest of its request, and a whole one
    // after it, belong to the ended connection.
    send_up(header(event_message, 0x1407));
    EXPECT_EQ(read_events(), std::vector<std::uint16_t>{0x1407});
    user.put(header(following, 0x2202), Octets(5, 2));
    user.put(header(event_message, 0x2202), Octets(5, 3));
    EXPECT_TRUE(taken().empty()) << "the multiplexer would drop them unanswered";
    // The next connection's requests go as ever, on the initiator's side and on the responder's.
    for (std::uint16_t set_up : {std::uint16_t{0x2100}, std::uint16_t{0x2201}}) {
        SCOPED_TRACE(set_up);
        user.put(header(event_message, set_up), std::nullopt);
        user.put(header(event_message, 0x2202), Octets(5, 4));
        EXPECT_EQ(taken().back(), "88 00 22 82 00 00 00 00 00 00 00 00");
        // Ends the connection again, so that the second round also starts from the dropping state.
        // Reading the indication leaves the stream head empty for it.
        send_up(header(event_message, 0x1403));
        (void)read_events();
    }
}

TEST_F(FlowgateTest, AnAbortOfThePacketFormEndsOneConnectionOfManyAndStopsNoData) {
    // The type has 0x4000 set on top of a whole message's 0x8800. With that bit the same 0x1407
    // goes up but does not start the dropping that it causes in the plain form.
    constexpr std::uint16_t packet_event = 0xC800;
    send_up(header(packet_event, 0x1407));
    EXPECT_EQ(read_events(), std::vector<std::uint16_t>{0x1407});
    user.put(header(packet_event, 0x2202), Octets(5, 1));
    EXPECT_EQ(taken().size(), 1u);
}

TEST_F(FlowgateTest, ADeregistrationWaitsBehindPacedDataAsAnOrdinaryMessageAndLeavesAsPriority) {
    user.put(header(event_message, 0x2202), Octets(5, 1));
    user.put(header(event_message, 0x2202), Octets(5, 2));
    taken();
    // The message is put as high priority, and STREAMS would queue it ahead of ordinary messages
    // if it kept that type. It must instead stay behind the second data request, so it takes two
    // ready indications to bring it down, and it is high priority again when it leaves.
    user.put(header(event_message, OPI_DEREGISTER), std::nullopt, true);
    EXPECT_TRUE(taken().empty());
    send_up(header(event_message, OPI_READY_INDICATION));
    EXPECT_EQ(taken(), std::vector<std::string>{"88 00 22 82 00 00 00 00 00 00 00 00"});
    send_up(header(event_message, OPI_READY_INDICATION));
    EXPECT_EQ(taken(), std::vector<std::string>{"! 88 00 44 21 00 00 00 00 00 00 00 00"});
}

TEST_F(FlowgateTest, AShortMessageIsNeverClassified) {
    // Four octets are not a whole header, even though they hold the event 0x2202. Both messages go
    // down unmarked without a ready between them, and the short 0x1202 sent up brings no ready
    // request.
    user.put(hex("88 00 22 02"), Octets(5, 1));
    user.put(hex("88 00 22 02"), Octets(5, 1));
    EXPECT_EQ(taken(), (std::vector<std::string>{"88 00 22 02", "88 00 22 02"}));
    send_up(hex("88 00 12 02"), M_PROTO, 5);
    EXPECT_TRUE(taken().empty());
}

TEST_F(FlowgateTest, WithoutMemoryForTheReadyRequestTheIndicationWaitsAndTheWriterIsBlockedUntilTheCallback) {
    // The indication is built before allocation starts to fail, because building it needs memory
    // too.
    auto indication = message_of(M_PROTO, header(event_message, 0x1202));
    harness.fail_allocb();
    below.send_up(unit(), std::move(indication));
    harness.run();
    EXPECT_TRUE(read_events().empty()) << "the indication waits for its ready request";
    EXPECT_EQ(user.put(header(event_message, 0x2202), Octets(5, 1)), EAGAIN) << "the writer is held";
    // Once memory is back, the run lets the held indication go up with exactly one ready request,
    // and the writer's next put is accepted.
    harness.stop_failing();
    harness.run();
    EXPECT_EQ(read_events(), std::vector<std::uint16_t>{0x1202});
    EXPECT_EQ(taken(), std::vector<std::string>{"! " + ready_request});
    EXPECT_EQ(user.put(header(event_message, 0x2202), Octets(5, 1)), 0);
}

TEST_F(FlowgateTest, AReadyIndicationKeptAsSpareServesWhenMemoryIsShort) {
    // The ready indication that answers this request is used up by the module, which can keep its
    // block. The steps that follow are those of the previous test, but now the indication goes up
    // while allocation still fails, because the ready request is made from the kept block.
    user.put(header(event_message, 0x2202), Octets(5, 1));
    send_up(header(event_message, OPI_READY_INDICATION));
    auto indication = message_of(M_PROTO, header(event_message, 0x1202));
    harness.fail_allocb();
    below.send_up(unit(), std::move(indication));
    harness.run();
    harness.stop_failing();
    EXPECT_EQ(read_events(), std::vector<std::uint16_t>{0x1202});
    EXPECT_EQ(taken(), (std::vector<std::string>{"88 00 22 82 00 00 00 00 00 00 00 00", "! " + ready_request}));
}

/// The module's stream, with the lines it has the host log.
class FlowgateLog : public FlowgateTest {
protected:
    // The sink holds a pointer to this object. The fixture below has already pushed its module by
    // now, so lines start with what comes after the set-up.
    FlowgateLog() {
        set_log_sink([this](const LogEntry& entry) { lines.push_back(entry.text); });
    }
    // The sink must go before lines is destroyed. The harness in the base class is destroyed later
    // still, and closing its streams could log into a vector that no longer exists.
    ~FlowgateLog() override { set_log_sink(nullptr); }

    // Counts the lines that contain the text, not its occurrences, so a short text such as "left
    // out" matches every kind of summary.
    int logged(std::string_view text) const {
        return static_cast<int>(std::ranges::count_if(
            lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    /// What fcgate takes for no primitive of its own: it passes them on, and each one costs a line.
    void put_unsupported(UserStream& stream, int count) {
        for (int sent = 0; sent < count; ++sent) ASSERT_EQ(stream.put(header(event_message, 0x4222), std::nullopt), 0);
    }

    std::vector<std::string> lines;
};

TEST_F(FlowgateLog, AStreamHasTenLinesWrittenInFiveSecondsAndTheCountOfTheRestWhenTheyEnd) {
    constexpr const char* unsupported = "fc_wupt: non-supported primitives: 0";
    put_unsupported(user, 25);
    EXPECT_EQ(taken().size(), 25u) << "a line left out holds back no message";
    EXPECT_EQ(logged(unsupported), 10);
    EXPECT_EQ(logged("left out"), 0);

    // Another stream has a bound of its own.
    UserStream other = harness.open("stackmux");
    ASSERT_EQ(other.push("fcgate"), 0);
    put_unsupported(other, 1);
    EXPECT_EQ(logged(unsupported), 11);

    // One tick before the five seconds are over nothing is told yet. The next tick brings the
    // count, 25 - 10 = 15.
    harness.advance(5 * hz - 1);
    EXPECT_EQ(logged("left out"), 0);
    harness.advance(1);
    EXPECT_EQ(logged("fcgate: 15 more lines of one stream left out in 5 seconds."), 1);
    EXPECT_EQ(logged("left out"), 1);

    // The next window begins with the next line; what it leaves out is told at the latest when the stream closes.
    put_unsupported(user, 12);
    EXPECT_EQ(logged(unsupported), 21);
    user.close();
    EXPECT_EQ(logged("fcgate: 2 more lines of one stream left out in 5 seconds."), 1);
    harness.advance(5 * hz);
    EXPECT_EQ(logged("left out"), 2);
}

TEST_F(FlowgateLog, StreamAfterStreamWritesNoMoreThanTheModulesBoundAndTheCountOfTheRest) {
    constexpr const char* unsupported = "fc_wupt: non-supported primitives: 0";
    // A program that opens stream after stream, each with its own window: the bound of them all holds.
    user.close();
    for (int stream = 0; stream < 40; ++stream) {
        UserStream next = harness.open("stackmux");
        ASSERT_EQ(next.push("fcgate"), 0);
        put_unsupported(next, 11);
        next.close();
    }
    // The forty streams produce 40 * 11 = 440 lines, their summaries included. As many as the
    // module's limit are written, and the rest is told in one line only when the module's window
    // has passed.
    const int limit = static_cast<int>(kesta::flowgate::module_report_limits.lines);
    EXPECT_EQ(logged(unsupported) + logged("of one stream left out"), limit);
    EXPECT_EQ(logged("of its streams left out"), 0);
    harness.advance(kesta::flowgate::module_report_limits.window);
    // Of each stream, ten lines and the one that counted its eleventh.
    const std::string rest = "fcgate: " + std::to_string(40 * 11 - limit) + " more lines of its streams left out";
    EXPECT_EQ(logged(rest + " in 5 seconds."), 1);

    // The next window starts with the next line.
    UserStream last = harness.open("stackmux");
    ASSERT_EQ(last.push("fcgate"), 0);
    const int before = logged(unsupported);
    put_unsupported(last, 3);
    EXPECT_EQ(logged(unsupported), before + 3);
}

/// A multiplexer that refuses every abort at once, answering on the same thread while the abort goes down, and
/// keeps whatever else it is given.
namespace refusing {

// STREAMS calls plain functions without an object, so what they record has to live at namespace
// level. It outlasts a test, which is why the test clears it first.
std::vector<Octets> written;
Queue* read_queue = nullptr;

// The answer is an OPI_ERR whose last two octets repeat the refused event, 24 03. qreply sends it
// up before this function returns, so fcgate receives it while its own sending of the abort is
// still under way. The abort is not recorded, so the number of written messages counts only what
// was accepted.
void write_put(Queue* queue, Message message) {
    auto header = read_record<opi::MessageHeader>(message->data());
    if (header && header->Event == 0x2403) {
        Octets answer = hex("88 00 84 22 00 00 00 00 00 0B 24 03");
        return qreply(queue, message_of(M_PCPROTO, answer));
    }
    written.push_back(to_octets(message->data()));
}

int open(Queue* queue, DeviceNumber* device, int, int, const Credentials*) {
    *device = makedevice(getmajor(*device), 1);
    // Kept so that the test can send messages up from the driver's own read queue. qprocson must
    // follow before the put procedures of this queue pair may run.
    read_queue = queue;
    qprocson(queue);
    return 0;
}

int close(Queue* queue, int, const Credentials*) {
    qprocsoff(queue);
    return 0;
}

constexpr ModuleInfo info{9002, "stackmux", 0, INFPSZ, 4096, 1024};
// STREAMS takes open and close from the read side, and the put procedure for messages coming down
// from the write side.
constexpr QueueInit read_init{nullptr, nullptr, open, close, &info};
constexpr QueueInit write_init{write_put, nullptr, nullptr, nullptr, &info};
constexpr StreamTab table{&read_init, &write_init, nullptr, nullptr};
constexpr ModuleLinkage linkage{"stackmux", ModuleKind::driver, &table, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace refusing

TEST(FlowgateRefusals, AnErrorAnswerWhileAnAbortGoesDownCancelsTheResetThatWouldFollowIt) {
    refusing::written.clear();
    StreamsHarness harness;
    harness.add(kesta::flowgate::linkage());
    harness.add(refusing::linkage);
    harness.add_node("stackmux", "stackmux", 0, true);
    auto user = harness.open("stackmux");
    ASSERT_EQ(user.push("fcgate"), 0);
    // The first request goes down and the second waits, so one message is recorded. The refused
    // abort adds none, and the refusal reaches the application without releasing the waiting
    // request.
    user.put(header(event_message, 0x2202), Octets(5, 1));
    user.put(header(event_message, 0x2202), Octets(5, 2));
    ASSERT_EQ(refusing::written.size(), 1u);
    user.put(header(event_message, 0x2403), std::nullopt);
    auto answer = user.get();
    ASSERT_TRUE(answer.control);
    EXPECT_EQ(shown(*answer.control), "88 00 84 22 00 00 00 00 00 0B 24 03");
    EXPECT_EQ(refusing::written.size(), 1u);
    // A ready indication now shows whether that request survived. A reset after the abort would
    // have flushed it, and the count would stay at one.
    putnext(refusing::read_queue, message_of(M_PROTO, header(event_message, OPI_READY_INDICATION)));
    harness.run();
    EXPECT_EQ(refusing::written.size(), 2u) << "the request that waited was kept, not flushed by a reset";
    user.close();
}

TEST(FlowgateOpens, TheOpenPastTheLastControlBlockFails) {
    ScriptedDriver below{"stackmux"};
    StreamsHarness harness;
    harness.add(kesta::flowgate::linkage());
    harness.add(below);
    // Keeps the streams open, since each one with the module pushed holds a control block. The
    // extra stream itself can still be opened on the driver; it is the push that fails.
    std::vector<UserStream> streams;
    for (std::size_t opened = 0; opened < kesta::flowgate::max_streams; ++opened) {
        streams.push_back(harness.open("stackmux"));
        ASSERT_EQ(streams.back().push("fcgate"), 0);
    }
    auto one_more = harness.open("stackmux");
    EXPECT_NE(one_more.push("fcgate"), 0);
    // Closing one stream frees a block, and the push that failed before succeeds on the same
    // stream. With streams still using the module, unloading it is refused even to a privileged
    // caller.
    streams.front().close();
    EXPECT_EQ(one_more.push("fcgate"), 0) << "a closed stream's block is free again";
    EXPECT_EQ(harness.registry.unload("fcgate", StreamsHarness::privileged), EBUSY);
}

}  // namespace
}  // namespace kesta::test
