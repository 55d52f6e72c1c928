/*
 * Drives interactions from the engine up through the multiplexer's programming interface and
 * compares the octets a user then reads. Connectionless indications and one abort are handed
 * straight to OsiPiUp through the kernel globals GIP, GCP and GSAP, while incoming connections and
 * their data come from the provider's side of a channel. The fixture's tests start the engine
 * first, and registration answers are read off before the checks, so that a later read shows only
 * what the step before it sent up. The last test calls the header builder OsiMkHdr alone, without
 * an engine.
 */
#include <gtest/gtest.h>

#include "../multiplexer_fixture.h"
#include "base/octet_writer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/interaction.h"
#include "engine/kernel/message_conversion.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/transfer.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/engine_assembly.h"
#include "modules/stackmux/opi/answers.h"
#include "modules/stackmux/opi/down_path.h"
#include "modules/stackmux/opi/management.h"
#include "modules/stackmux/run_loop.h"
#include "opi_fixture.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/message_block.h"

namespace kesta::test {
namespace {

/// A segment of `size` octets of `fill`, with its two tag words.
kernel::bcb* segment(std::size_t size, std::uint8_t fill, std::uint16_t tag1, std::uint16_t tag2) {
    // The write pointer has to move past the filled octets, since a block's data ends there. The
    // block itself is moved into the buffer, and the tags come back in octets 8 to 11 of the
    // message that carries this segment.
    auto data = streams::allocb(size, streams::BPRI_MED);
    std::fill_n(data->b_wptr, size, fill);
    data->b_wptr += size;
    kernel::bcb* buffer = kernel::KmxAllocBcb();
    kernel::KmxOsimkb(std::move(data), *buffer);
    buffer->pri1 = tag1;
    buffer->pri2 = tag2;
    return buffer;
}

/// Links segments into one chain.
kernel::BufferChain chain(std::initializer_list<kernel::bcb*> segments) {
    // Links the segments in the order given and hands the head to the BufferChain. An empty list
    // gives a chain with a null head.
    kernel::bcb* previous = nullptr;
    for (kernel::bcb* each : segments) {
        if (previous) previous->next = each;
        previous = each;
    }
    return kernel::BufferChain{segments.size() ? *segments.begin() : nullptr};
}

/// The multiplexer with its programming interface, a started engine and a user registered on the transport SAP.
class OpiUpPathTest : public OpiStreamTest {
protected:
    // The tree is chosen here because the engine is started later, in the test body.
    OpiUpPathTest() { stackmux::use_sap_tree(install_transport_sap); }

    /// A user registered on the transport SAP, its registration's answer read.
    UserStream registered_user() {
        // Reading the answer here empties the stream, so a test's first call of waiting shows only
        // what it caused itself.
        auto user = harness.open("stackmux");
        EXPECT_EQ(user.put(transport_registration, std::nullopt), 0);
        waiting(user);
        return user;
    }

    /// Hands an interaction to the interface as the run loop does, connectionless on the transport SAP.
    void deliver(kernel::CodeWord word, std::size_t parameters, kernel::BufferChain chain1,
                 kernel::BufferChain chain2) {
        // The parameter count is also stored in a single octet, so a caller must keep it at 255 or
        // less.
        kernel::intcb* interaction = kernel::KmxAllocIntcb(static_cast<std::int32_t>(parameters));
        ASSERT_NE(interaction, nullptr);
        interaction->code_word() = word;
        interaction->parameter_length() = static_cast<std::uint8_t>(parameters);
        // Each parameter octet holds its own position, so a dump shows where the parameters begin:
        // in a header of 12 octets, octets 12 and 13 read 00 01.
        for (std::size_t k = 0; k < parameters; ++k) interaction->parameters[k] = static_cast<std::uint8_t>(k);
        interaction->chain1 = std::move(chain1);
        interaction->chain2 = std::move(chain2);
        // The interface takes its input from these globals. A null GCP means that the interaction
        // belongs to no channel, so the receiver has to be found through the SAP in GSAP.
        kernel::GIP = interaction;
        kernel::GCP = nullptr;
        kernel::GSAP = transport_sap;
        stackmux::opi::OsiPiUp(nullptr);
        // An interaction still in GIP after the call is left to the caller to recycle. Clearing
        // GIP afterwards keeps the next delivery from meeting an old pointer.
        if (kernel::GIP) kernel::recycle(kernel::GIP);
        kernel::GIP = nullptr;
    }
};

// Gives the first octets of a dumped message. An octet is two digits and a blank, with no blank
// after the last, so 14 octets are 41 characters. The count must be at least 1: for 0 the length
// wraps and the whole message comes back.
std::string header_of(const std::string& message, std::size_t octets) {
    return message.substr(0, octets * 3 - 1);
}

// Covers the three shapes of a connectionless indication: parameters alone, both buffers, and
// buffer 2 alone. Octets 4 and 5 count buffer 1, octets 6 and 7 count buffer 2, and the parameters
// go up in the first message only.
TEST_F(OpiUpPathTest, AConnectionlessIndicationGoesUpOneMessagePerSegment) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = registered_user();

    // Parameters alone: one message, its block long enough for the next interaction too.
    deliver(0x1000, 40, {}, {});
    auto messages = waiting(user);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(header_of(messages[0], 14), "88 00 10 00 00 00 00 00 00 00 00 00 00 01");
    EXPECT_EQ(messages[0].size(), 52u * 3 - 1) << "12 header octets and 40 of parameters";

    // Two segments of buffer 1 and one of buffer 2: the counts are those before each message's segment.
    deliver(0x1000, 2, chain({segment(100, 0x11, 1, 2), segment(50, 0x22, 3, 4)}), chain({segment(300, 0x33, 5, 6)}));
    messages = waiting(user);
    ASSERT_EQ(messages.size(), 3u);
    // The first message counts everything: 00 96 is 150, the 100 and 50 octets of buffer 1, and 01
    // 2C is the 300 of buffer 2. The second message counts 00 32, the 50 octets left, and the
    // third has none of buffer 1. Bit 0x20 of the type stands on the first two messages but not on
    // the last of buffer 1 alone; the third carries 0x10 for buffer 2.
    EXPECT_EQ(header_of(messages[0], 14), "88 20 10 00 00 96 01 2C 00 01 00 02 00 01");
    EXPECT_EQ(messages[0].substr(messages[0].find('|') + 2, 5), "11 11");
    EXPECT_EQ(header_of(messages[1], 12), "80 20 10 00 00 32 01 2C 00 03 00 04");
    EXPECT_EQ(header_of(messages[2], 12), "80 10 10 00 00 00 01 2C 00 05 00 06");
    // The 12 header and 300 data octets take 935 characters, and the bar between the two parts
    // adds 2 more.
    EXPECT_EQ(messages[2].size(), (12u + 300u) * 3 - 1 + 2);

    // Buffer 2 alone: the first message says so.
    deliver(0x1000, 0, {}, chain({segment(10, 0x44, 0, 0)}));
    messages = waiting(user);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(header_of(messages[0], 8), "88 10 10 00 00 00 00 0A");
}

TEST_F(OpiUpPathTest, ConnectionlessDataForAUserWhoDoesNotReadIsDropped) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = registered_user();
    constexpr std::size_t sent = 400;
    // Nothing is read between the deliveries, so the messages pile up on the stream until it takes
    // no more. The checks below leave the exact limit open.
    for (std::size_t k = 0; k < sent; ++k) deliver(0x1000, 0, chain({segment(1000, 0x11, 0, 0)}), {});
    const auto held = waiting(user).size();
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, sent) << "what the reader could not take stayed out of the host's memory";
    deliver(0x1000, 0, chain({segment(10, 0x11, 0, 0)}), {});
    EXPECT_EQ(waiting(user).size(), 1u) << "once read, the stream takes data again";
}

TEST_F(OpiUpPathTest, AConnectionlessIndicationForAStreamThatCarriesItsConnectionIsConsumedAndTheConnectionStays) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    ASSERT_EQ(user.put(transport_registration, std::nullopt), 0);
    // A whole connect in one message: 12 header octets and 96 of parameters. It gives the
    // registered stream itself a channel, so the stream is no longer free to act as a plain
    // registration.
    ASSERT_EQ(user.put(hex("88 00 21 00 00 00 00 00 00 00 00 00") + Octets(96), std::nullopt), 0);
    waiting(user);
    stackmux::AdmCb* stream = stackmux::bound_streams(transport_sap).first;
    ASSERT_NE(stream->retry.channel, nullptr);
    deliver(0x1000, 4, chain({segment(20, 0x11, 0, 0)}), {});
    EXPECT_TRUE(waiting(user).empty());
    EXPECT_NE(stream->retry.channel, nullptr);
    // The data request proves that the channel still works: the answer 82 23 repeats the request's
    // event, 22 02.
    ASSERT_EQ(user.put(hex("A8 00 22 02 00 00 00 00 00 00 00 00 80"), Octets(4, 0x66)), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 82 23 00 00 00 00 00 00 22 02"});
}

TEST_F(OpiUpPathTest, AConnectionlessIndicationWithoutAnOpiUserIsDropped) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = harness.open("stackmux");
    // The stream is open but never registered, so the SAP has no programming-interface user to
    // receive the indication.
    ASSERT_TRUE(user.open());
    deliver(0x1000, 4, chain({segment(20, 0x11, 0, 0)}), {});
    EXPECT_TRUE(waiting(user).empty());
    EXPECT_TRUE(kernel::engine_started());
}

TEST_F(OpiUpPathTest, ListenersOfOneSapTakeIncomingConnectionsInTurn) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto first = harness.open("stackmux");
    auto second = harness.open("stackmux");
    auto bystander = harness.open("stackmux");
    ASSERT_EQ(first.put(transport_registration, std::nullopt), 0);
    ASSERT_EQ(second.put(transport_registration, std::nullopt), 0);
    waiting(first);
    waiting(second);

    // Each connection arrives on a channel the provider side opened, through the engine's run loop.
    const std::string indication = "88 00 11 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    kernel::chcb* channels[3] = {};
    channels[0] = provider_indicates(transport_sap);
    // Both streams are read before either is judged, because the test does not fix which listener
    // goes first. It asks only that exactly one of them got the connection, and names that one the
    // taker.
    auto on_second = waiting(second);
    auto on_first = waiting(first);
    ASSERT_EQ(on_second.size() + on_first.size(), 1u);
    auto& taker = on_second.empty() ? first : second;
    auto& other = on_second.empty() ? second : first;
    EXPECT_EQ((on_second.empty() ? on_first : on_second)[0], indication);
    channels[1] = provider_indicates(transport_sap);
    EXPECT_EQ(waiting(other), std::vector<std::string>{indication}) << "the other listener's turn";
    EXPECT_TRUE(waiting(taker).empty());
    EXPECT_NE(channels[0]->user.context, nullptr) << "the channel knows its stream";

    // Both listeners hold their one connection: a third finds no receiver and is refused.
    channels[2] = provider_indicates(transport_sap);
    // No listener is free and the bystander never registered, so the third connection may appear
    // on none of the streams.
    EXPECT_TRUE(waiting(first).empty());
    EXPECT_TRUE(waiting(second).empty());
    EXPECT_TRUE(waiting(bystander).empty());
    EXPECT_TRUE(kernel::engine_started());
}

TEST_F(OpiUpPathTest, TheDriverCancelsARegistrationWithItsReason) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = registered_user();
    stackmux::AdmCb* stream = stackmux::bound_streams(transport_sap).first;
    ASSERT_NE(stream, nullptr);
    // The reason passed in is 38, which goes up as 00 26 in octets 8 and 9 of the message. The
    // release flag is left set on the stream.
    EXPECT_EQ(stackmux::opi::OsiRgCap(streams::Message{}, *stream, 38), 3);
    EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 84 41 00 00 00 00 00 26 00 00 00 00 00 00 00 00 00 00"});
    EXPECT_TRUE(stream->flags & stackmux::stream_flag::release);
}

TEST_F(OpiUpPathTest, AConnectionGetsItsChannelWithItsLastConnectMessageAndEndsWithAnAbortUp) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = registered_user();

    // While a connect is unfinished the stream has no channel: a data request, or a discard of the connect that
    // would send its abort, is a protocol error, and the unfinished connection goes with it.
    const Octets connect_begins = hex("88 20 21 00 00 00 00 00 00 00 00 00") + Octets(96);
    struct Case {
        const char* what;
        Octets message;
        std::uint16_t event;
    };
    const Case cases[] = {
        {"data", hex("88 00 22 02 00 00 00 00 00 00 00 00 00"), 0x2202},
        {"an abort that discards the connect", hex("8C 00 24 03 00 00 00 00 00 00 00 00"), 0x2403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Bit 0x20 in the type leaves the connect open for further messages. Each case can begin a
        // fresh one because the error discards the unfinished connection but keeps the
        // registration.
        ASSERT_EQ(user.put(connect_begins, Octets(10, 0x55)), 0);
        EXPECT_TRUE(waiting(user).empty());
        ASSERT_EQ(user.put(c.message, Octets(4, 0x66)), 0);
        EXPECT_EQ(waiting(user), std::vector<std::string>{error_answer(11, c.event)});
    }

    ASSERT_EQ(user.put(connect_begins, Octets(10, 0x55)), 0);
    // The last message hands the connect over; data then goes on the channel.
    ASSERT_EQ(user.put(hex("80 00 21 00 00 00 00 00 00 00 00 00"), std::nullopt), 0);
    EXPECT_TRUE(waiting(user).empty());
    stackmux::AdmCb* stream = stackmux::bound_streams(transport_sap).first;
    ASSERT_NE(stream, nullptr);
    ASSERT_NE(stream->retry.channel, nullptr);
    ASSERT_EQ(user.put(hex("A8 00 22 02 00 00 00 00 00 00 00 00 00"), Octets(4, 0x66)), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 82 23 00 00 00 00 00 00 22 02"});

    // The engine ends the connection: the abort goes up, and the stream is a registration again.
    kernel::intcb* abort = kernel::KmxAllocIntcb(1);
    abort->code_word() = 0x1403;
    abort->parameter_length() = 1;
    // Here the channel is set in GCP and its stream is passed along, unlike a connectionless
    // delivery, where both are null.
    kernel::GIP = abort;
    kernel::GCP = stream->retry.channel;
    kernel::GSAP = transport_sap;
    stackmux::opi::OsiPiUp(stream);
    if (kernel::GIP) kernel::recycle(kernel::GIP);
    kernel::GIP = nullptr;
    kernel::GCP = nullptr;
    auto messages = waiting(user);
    ASSERT_EQ(messages.size(), 1u);
    // Only the 12 header octets are compared, as the test never sets the value of the abort's one
    // parameter octet.
    EXPECT_EQ(header_of(messages[0], 12), "88 00 14 03 00 00 00 00 00 00 00 00");
    EXPECT_EQ(stream->retry.channel, nullptr);
    // That this query is answered shows the registration outlived the connection; the last two
    // octets of the answer, 00 00, are the connection count.
    ASSERT_EQ(user.put(hex("88 00 42 45 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), std::nullopt), 0);
    EXPECT_EQ(waiting(user), std::vector<std::string>{"88 00 82 48 00 00 00 00 00 00 00 00 00 00 00 01 00 01 00 00"})
        << "no connection counted";
}

TEST_F(OpiUpPathTest, NothingOfAConnectionTheUserAbortsIsLeftToReadEvenWhatCrossedTheAbort) {
    [[maybe_unused]] auto operator_stream = started_operator();
    auto user = registered_user();
    const Octets connect = hex("88 00 21 00 00 00 00 00 00 00 00 00") + Octets(96);
    const Octets abort = hex("88 00 24 03 00 00 00 00 00 00 00 00");
    const std::string data_up = "88 10 12 02 00 00 00 0A 00 00 00 00 00 | 00 00 00 00 00 00 00 00 00 00";
    struct Case {
        const char* what;
        bool high_priority;
    };
    for (const Case& c : {Case{"an ordinary abort", false}, Case{"an abort of high priority", true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(user.put(connect, std::nullopt), 0);
        stackmux::AdmCb* stream = stackmux::bound_streams(transport_sap).first;
        ASSERT_NE(stream, nullptr);
        // The channel is kept in a local because the abort clears the stream's own pointer to it.
        kernel::chcb* channel = stream->retry.channel;
        ASSERT_NE(channel, nullptr);
        provider_sends(channel, 0x1202, 1, 10);
        ASSERT_EQ(waiting(user), std::vector<std::string>{data_up});

        // The user flushes its stream before the abort; the peer's data comes up between the two.
        ASSERT_EQ(user.stream().flush(streams::FLUSHRW), 0);
        harness.run();
        // This data arrives after the flush has run, so the flush cannot have removed it. If it is
        // gone after the abort, the abort itself took it away.
        provider_sends(channel, 0x1202, 1, 10);
        ASSERT_EQ(user.put(abort, std::nullopt, c.high_priority), 0);
        EXPECT_TRUE(waiting(user).empty()) << "the aborted connection's data is not read after its abort";
        EXPECT_EQ(stream->retry.channel, nullptr);

        // A new connection at once: what comes up is its own.
        ASSERT_EQ(user.put(connect, std::nullopt), 0);
        ASSERT_NE(stream->retry.channel, nullptr);
        // The channel is read from the stream again, since the new connection has its own. Exactly
        // one data message must come up, with nothing left over from the old connection.
        provider_sends(stream->retry.channel, 0x1202, 1, 10);
        EXPECT_EQ(waiting(user), std::vector<std::string>{data_up});
        // Ends the second connection too, so the next case starts from a bare registration.
        ASSERT_EQ(user.put(abort, std::nullopt), 0);
        EXPECT_TRUE(waiting(user).empty());
    }
}

TEST(OpiAnswerHeader, AnAnswerLongerThanItsRequestsBlockGoesIntoANewOneWithTheRequestsOctets) {
    std::vector<std::string> traces;
    streams::set_log_sink([&](const streams::LogEntry& entry) { traces.push_back(entry.text); });
    streams::set_trace_filter(1, 9);
    const Octets request = hex("A0 00 41 41 00 00 00 00 00 20 00 01");
    // The block is allocated for just the request's 12 octets, while the answer asks for 20.
    streams::Message block = streams::allocb(request.size(), streams::BPRI_MED);
    ASSERT_TRUE(block);
    block->b_wptr = std::copy(request.begin(), request.end(), block->b_wptr);
    streams::Message answer =
        stackmux::opi::OsiMkHdr(std::move(block), 20, {kesta::opi::message_type::MSG_EVENT, OPI_RG_CNF, 0, 0, 0, 0});
    // The sink refers to the local traces, so it is taken off before the answer is checked.
    streams::clear_trace_filter();
    streams::set_log_sink(nullptr);
    ASSERT_TRUE(answer);
    EXPECT_EQ(shown(answer->data()), "88 00 82 43 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(answer->type(), streams::M_PROTO);
    // The trace line stands once for each time the header builder frees a message, so a count of 1
    // shows that the request's block was released exactly once.
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "[OsiBldHdr]: KmxFreeMsg enter\n"), 1);
}

}  // namespace
}  // namespace kesta::test
