// /dev/x25 inside a test: a call from one stream over a real loopback XOT connection back into the same driver,
// where a listener receives it and another stream accepts it.
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
// (first: <sys/socket.h> makes macros of two names of TPI.)

#include "platform/drivers/x25/x25_driver.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <fmt/printf.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "messages/npi.h"
#include "messages/x25_driver.h"
#include "modules/nlmap/nlmap.h"
#include "platform/drivers/socket_fixture/descriptor_shortage.h"
#include "platform/drivers/socket_fixture/poll_reactor.h"
#include "platform/streams/allocation_faults.h"
#include "platform/streams/kernel_log.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"
#include "support/x25/x25_address.h"

namespace kesta::test {
namespace {

namespace xd = x25_driver;

template <WireRecord Layout>
Octets fixed(const Layout& layout) {
    return to_octets(octets_of(layout));
}

class X25Driver : public ::testing::Test {
protected:
    X25Driver() {
        xot::use_reactor(&reactor);
        xot::use_links({{0, listen_address(), {{"5678", "127.0.0.1:" + std::to_string(port)}}}});
        harness.add(xot::x25_driver());
        harness.add_node("x25", "x25", 0, true);
    }
    ~X25Driver() override { xot::use_reactor(nullptr); }

    /// Pumps the sockets and runs the streams until `done` holds, for three seconds at most; whether it holds.
    bool pump_until(const std::function<bool()>& done) {
        for (int turn = 0; turn < 300; ++turn) {
            if (done()) return true;
            reactor.pump(10);
            harness.run();
        }
        return done();
    }
    /// The next message at a stream's head, pumping the sockets until one comes.
    streams::ReceivedMessage next(UserStream& stream) {
        streams::ReceivedMessage message;
        if (pump_until([&] { return (message = stream.get(1024, 8192)).error != EAGAIN; })) return message;
        return {.error = ETIME};
    }
    sockaddr_in listen_address() const {
        sockaddr_in listen{};
        listen.sin_family = AF_INET;
        listen.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listen.sin_port = htons(port);
        return listen;
    }
    static std::uint8_t command_of(const streams::ReceivedMessage& message) {
        return message.control && message.control->size() >= 2 ? (*message.control)[1] : 0xFF;
    }
    /// The NPI primitive of a message that came up through the NPI module; -1 for one without control part.
    static std::int32_t primitive_of(const streams::ReceivedMessage& message) {
        return message.control ? read_padded_record<npi::NPrimitiveOnly>(*message.control).PRIM_type.value() : -1;
    }
    /// Pushes the NPI module on a stream and binds it to the address `digits`; the token the bind gave.
    std::int32_t bind_npi(UserStream& stream, std::int32_t conind, std::int32_t flags, std::string_view digits) {
        EXPECT_EQ(stream.push("nlmap"), 0);
        npi::NBindReq bind;
        bind.ADDR_length = 36;
        bind.ADDR_offset = sizeof bind;
        bind.CONIND_number = conind;
        bind.BIND_flags = flags;
        stream.put(fixed(bind) + octets_of(x25_address(digits)), std::nullopt);
        const auto answer = next(stream);
        EXPECT_EQ(primitive_of(answer), npi::N_BIND_ACK);
        return answer.control ? read_padded_record<npi::NBindAck>(*answer.control).TOKEN_value.value() : 0;
    }
    /// Under the NPI module: a default listener and a stream that accepts by token, both of "5678", and a caller
    /// of "1234".
    struct NpiStreams {
        UserStream listener;
        UserStream acceptor;
        UserStream caller;
        std::int32_t token = 0;
    };
    NpiStreams npi_streams() {
        harness.add(nlmap::linkage());
        NpiStreams streams{harness.open("x25"), harness.open("x25"), harness.open("x25")};
        bind_npi(streams.listener, 4, npi::DEFAULT_LISTENER, "5678");
        streams.token = bind_npi(streams.acceptor, 0, npi::TOKEN_REQUEST, "5678");
        bind_npi(streams.caller, 0, 0, "1234");
        return streams;
    }
    void close_all(NpiStreams& streams) {
        streams.caller.close(true);
        streams.acceptor.close(true);
        streams.listener.close(true);
        harness.run();
        while (reactor.pump(1)) harness.run();
    }

    /// A privileged stream that receives the trace records.
    UserStream tracing_stream() {
        UserStream stream = harness.open("x25", StreamsHarness::privileged);
        EXPECT_EQ(stream.ioctl(xd::trace_ioctl, hex("01")).error, 0);
        return stream;
    }
    /// Carries `units` data units of 1000 octets, eight packets each, on a call of the driver to itself while a
    /// tracer reads none of its records: the data packets' records it then holds.
    std::size_t data_records_kept(int units);
    /// Puts a call to 5678, with no user data, on `caller`.
    static void call_out(UserStream& caller) {
        xd::Call call;
        call.called = x25_address("5678");
        caller.put(fixed(call), std::nullopt);
    }
    /// A listen for every call.
    void listen_for_all(UserStream& listener) {
        listener.put(fixed(xd::Listen{xd::control, xd::N_Xlisten, {}, 4, 0}), hex("01 01"));
        ASSERT_EQ(command_of(next(listener)), xd::N_Xlisten);
    }
    /// A call from `caller` to 5678, offered on the listening stream and accepted on `acceptor`; `sending` is given
    /// the put of the call to make.
    void connect(
        UserStream& listener, UserStream& acceptor, UserStream& caller,
        const std::function<void(const std::function<void()>&)>& sending = [](const auto& put) { put(); }) {
        xd::Call call;
        call.called = x25_address("5678");
        sending([&] { caller.put(fixed(call), hex("C1")); });
        ASSERT_NO_FATAL_FAILURE(accept_offered(listener, acceptor));
        ASSERT_EQ(command_of(next(caller)), xd::N_CC);
    }
    /// Accepts on `acceptor` the call offered on the listening stream.
    void accept_offered(UserStream& listener, UserStream& acceptor) {
        const auto incoming = next(listener);
        ASSERT_EQ(command_of(incoming), xd::N_CI);
        xd::Accept accept;
        accept.connection_id = read_padded_record<xd::Call>(*incoming.control).connection_id;
        acceptor.put(fixed(accept), std::nullopt);
    }
    /// Data messages at a stream's head until `size` octets have come.
    Octets receive(UserStream& stream, std::size_t size) {
        Octets arrived;
        while (arrived.size() < size) {
            const auto data = next(stream);
            if (command_of(data) != xd::N_Data) {
                ADD_FAILURE() << "no data, but command " << int{command_of(data)};
                break;
            }
            append(arrived, *data.data);
        }
        return arrived;
    }

    std::uint16_t port = free_port();
    PollReactor reactor;
    StreamsHarness harness;
};

TEST_F(X25Driver, ACallOverXotIsAcceptedOnAPoolStreamAndCarriesDataAndAClear) {
    UserStream listener = harness.open("x25");
    UserStream pool = harness.open("x25");
    UserStream caller = harness.open("x25");
    listener.put(fixed(xd::Listen{xd::control, xd::N_Xlisten, {}, 4, 0}), hex("01 01"));
    ASSERT_EQ(command_of(next(listener)), xd::N_Xlisten);

    xd::Call call;
    call.called = x25_address("5678");
    call.calling = x25_address("1234");
    caller.put(fixed(call), hex("81 04 02 00 00"));
    const auto incoming = next(listener);
    ASSERT_EQ(command_of(incoming), xd::N_CI);
    const auto offered = read_padded_record<xd::Call>(*incoming.control);
    EXPECT_EQ(shown(octets_of(offered.called)), shown(octets_of(x25_address("5678"))));
    EXPECT_EQ(shown(*incoming.data), shown(hex("81 04 02 00 00")));

    xd::Accept accept;
    accept.connection_id = offered.connection_id;
    pool.put(fixed(accept), std::nullopt);
    ASSERT_EQ(command_of(next(caller)), xd::N_CC);

    caller.put(fixed(xd::Data{xd::data_class, xd::N_Data, 1, 0, 1}), hex("AA BB"));
    const auto data = next(pool);
    ASSERT_EQ(command_of(data), xd::N_Data);
    EXPECT_NE((*data.control)[2], 0);
    EXPECT_NE((*data.control)[4], 0);
    EXPECT_EQ(shown(*data.data), shown(hex("AA BB")));

    xd::Clear clear;
    clear.diagnostic = 0xF1;
    pool.put(fixed(clear), std::nullopt);
    const auto cleared = next(caller);
    ASSERT_EQ(command_of(cleared), xd::N_DI);
    EXPECT_EQ((*cleared.control)[3], 0xF1);
    EXPECT_EQ(command_of(next(pool)), xd::N_DC);
}

/// A trace record as the driver sends it up: its header and the packet.
struct Traced {
    xot::X25TraceRecord record;
    Octets packet;
};

/// What a trace stream holds now, without waiting.
std::vector<Traced> drain(UserStream& tracer) {
    std::vector<Traced> all;
    for (auto message = tracer.get(1024, 8192); message.error == 0; message = tracer.get(1024, 8192)) {
        EXPECT_TRUE(message.control && message.control->size() == sizeof(xot::X25TraceRecord));
        if (!message.control || !message.data) continue;
        all.push_back({read_padded_record<xot::X25TraceRecord>(*message.control), *message.data});
    }
    return all;
}

TEST_F(X25Driver, APrivilegedTracerSeesEveryPacketBothWaysAndEachCircuitHasItsOwnChannel) {
    UserStream stranger = harness.open("x25");
    EXPECT_EQ(stranger.ioctl(xd::trace_ioctl, hex("01")).error, EPERM);
    UserStream tracer = tracing_stream();

    UserStream listener = harness.open("x25");
    ASSERT_NO_FATAL_FAILURE(listen_for_all(listener));
    std::vector<UserStream> callers, acceptors;
    for (int index = 0; index < 2; ++index) {
        callers.push_back(harness.open("x25"));
        acceptors.push_back(harness.open("x25"));
        ASSERT_NO_FATAL_FAILURE(connect(listener, acceptors.back(), callers.back()));
        callers.back().put(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), hex("AA BB"));
        ASSERT_EQ(command_of(next(acceptors.back())), xd::N_Data);
    }

    // Calling itself, the driver sends and receives each packet: every one is traced twice, once each way.
    for (int turn = 0; turn < 20; ++turn) {
        reactor.pump(10);
        harness.run();
    }
    const std::vector<Traced> traced = drain(tracer);
    std::map<std::uint16_t, int> calls_by_channel;
    int sent = 0, received = 0;
    for (const Traced& record : traced) {
        EXPECT_EQ(record.record.record_type, 200);
        EXPECT_EQ(record.record.link.value(), 0u);
        const auto packet = xot::decode_packet(record.packet);
        ASSERT_TRUE(packet) << shown(record.packet);
        (record.record.received != 0 ? received : sent) += 1;
        if (packet->type == xot::PacketType::call_request && record.record.received == 0)
            ++calls_by_channel[packet->channel];
        if (packet->type == xot::PacketType::data) {
            EXPECT_EQ(shown(packet->user_data), shown(hex("AA BB")));
        }
    }
    EXPECT_EQ(calls_by_channel.size(), 2u);
    EXPECT_EQ(sent, received);
    EXPECT_GE(sent, 6);  // two calls, two acceptances, two data packets at least

    // Once it stops, the tracer sees nothing more.
    ASSERT_EQ(tracer.ioctl(xd::trace_ioctl, hex("00")).error, 0);
    callers[0].put(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), hex("CC"));
    ASSERT_EQ(command_of(next(acceptors[0])), xd::N_Data);
    EXPECT_TRUE(drain(tracer).empty());
}

std::size_t X25Driver::data_records_kept(int units) {
    UserStream tracer = tracing_stream();
    UserStream listener = harness.open("x25");
    UserStream pool = harness.open("x25");
    UserStream caller = harness.open("x25");
    listen_for_all(listener);
    connect(listener, pool, caller);
    drain(tracer);
    const Octets unit = pattern(1000);
    for (int index = 0; index < units && !testing::Test::HasFatalFailure(); ++index) {
        caller.put(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), unit);
        EXPECT_EQ(shown(receive(pool, unit.size())), shown(unit));
    }
    std::size_t kept = 0;
    for (const Traced& record : drain(tracer)) {
        const auto packet = xot::decode_packet(record.packet);
        if (packet && packet->type == xot::PacketType::data) ++kept;
    }
    return kept;
}

TEST_F(X25Driver, ATracerThatFallsBehindForAWhileLosesNoRecord) {
    // 20 units are 160 packets, each traced twice: some 50 000 octets of records, far more than an ordinary
    // stream's head holds, wait for the tracer meanwhile.
    constexpr int units = 20;
    EXPECT_EQ(data_records_kept(units), 2u * 8 * units);
}

TEST_F(X25Driver, ATracerThatDoesNotReadLosesRecordsAndNeverSlowsTheCalls) {
    // 400 units are 3200 packets, each traced twice: far more than the tracer's stream holds.
    constexpr int units = 400;
    const std::size_t kept = data_records_kept(units);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, 2u * 8 * units);
}

TEST_F(X25Driver, ALinkOfModulo128NumbersItsCallsSoBothWays) {
    xot::use_links(
        {{0, listen_address(), {{"5678", "127.0.0.1:" + std::to_string(port)}}, xot::Modulo::one_twenty_eight}});
    UserStream tracer = tracing_stream();
    UserStream listener = harness.open("x25");
    UserStream pool = harness.open("x25");
    UserStream caller = harness.open("x25");
    ASSERT_NO_FATAL_FAILURE(listen_for_all(listener));
    ASSERT_NO_FATAL_FAILURE(connect(listener, pool, caller));

    // 3000 octets are 24 packets: the numbers pass 7 in both directions' acknowledgements.
    const Octets unit = pattern(3000);
    caller.put(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), unit);
    EXPECT_EQ(shown(receive(pool, unit.size())), shown(unit));
    const std::vector<Traced> traced = drain(tracer);
    ASSERT_FALSE(traced.empty());
    std::uint8_t highest = 0;
    for (const Traced& record : traced) {
        const auto packet = xot::decode_packet(record.packet);
        ASSERT_TRUE(packet) << shown(record.packet);
        EXPECT_EQ(packet->modulo, xot::Modulo::one_twenty_eight);
        if (packet->type == xot::PacketType::data) highest = std::max(highest, packet->ps);
    }
    EXPECT_GE(highest, 8);
}

TEST_F(X25Driver, EachLinkListensAtItsOwnPlaceAndCallsCarryItsNumber) {
    // Link 0 routes to the listening place of link 4, which has none of its own routes.
    const std::uint16_t second_port = free_port();
    sockaddr_in second = listen_address();
    second.sin_port = htons(second_port);
    xot::use_links({{0, listen_address(), {{"5678", "127.0.0.1:" + std::to_string(second_port)}}},
                    {4, second, {}, xot::Modulo::one_twenty_eight}});
    UserStream tracer = tracing_stream();
    UserStream listener = harness.open("x25");
    UserStream pool = harness.open("x25");
    UserStream caller = harness.open("x25");
    ASSERT_NO_FATAL_FAILURE(listen_for_all(listener));
    call_out(caller);
    const auto incoming = next(listener);
    ASSERT_EQ(command_of(incoming), xd::N_CI);
    const auto offered = read_padded_record<xd::Call>(*incoming.control);
    EXPECT_EQ(offered.called.link.value(), 4u);
    xd::Accept accept;
    accept.connection_id = offered.connection_id;
    pool.put(fixed(accept), std::nullopt);
    ASSERT_EQ(command_of(next(caller)), xd::N_CC);

    // Each packet is traced with its link: sent on link 0, received on link 4, and the answers the other way.
    std::map<std::pair<std::uint32_t, bool>, int> records;
    for (const Traced& record : drain(tracer)) ++records[{record.record.link.value(), record.record.received != 0}];
    EXPECT_GT((records[{0, false}]), 0);
    EXPECT_GT((records[{4, true}]), 0);
    EXPECT_GT((records[{4, false}]), 0);
    EXPECT_GT((records[{0, true}]), 0);
    for (std::int32_t link : {0, 4}) {
        xd::LinkConfiguration query{};
        query.link = link;
        EXPECT_EQ(pool.ioctl(xd::link_configuration_ioctl, fixed(query)).error, 0) << link;
    }
}

TEST_F(X25Driver, TheLinkConfigurationIsGivenForItsLinkOnly) {
    UserStream stream = harness.open("x25");
    xd::LinkConfiguration query{};
    auto answer = stream.ioctl(xd::link_configuration_ioctl, fixed(query));
    ASSERT_EQ(answer.error, 0);
    ASSERT_EQ(answer.data.size(), sizeof query);
    EXPECT_NE(read_padded_record<xd::LinkConfiguration>(answer.data).data_unit_size.value(), 0);
    query.link = 5;
    EXPECT_NE(stream.ioctl(xd::link_configuration_ioctl, fixed(query)).error, 0);
}

TEST_F(X25Driver, AListeningPlaceAnotherProgramHoldsIsToldToTheOperator) {
    const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in place = listen_address();
    ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&place), sizeof place), 0) << strerror(errno);
    ASSERT_EQ(::listen(holder, 1), 0);
    std::vector<std::string> warnings;
    streams::set_log_sink([&](const streams::LogEntry& entry) { warnings.push_back(entry.text); });
    EXPECT_TRUE(harness.open("x25").open());
    streams::set_log_sink(nullptr);
    close(holder);
    const std::string expected =
        fmt::sprintf("x25: link 0 takes no calls: it cannot listen at 127.0.0.1:%u: %s", port, strerror(EADDRINUSE));
    EXPECT_NE(std::ranges::find(warnings, expected), warnings.end()) << fmt::format("{}", fmt::join(warnings, "\n"));
}

// A link that cannot take a waiting call's connection for want of descriptors tells of it once and looks again after
// a while: it does not spin on the connection that stays readable, and takes the call once descriptors can be had.
TEST_F(X25Driver, ALinkShortOfDescriptorsWaitsAWhileBeforeItAcceptsAgain) {
    UserStream listener = harness.open("x25");
    UserStream caller = harness.open("x25");
    ASSERT_NO_FATAL_FAILURE(listen_for_all(listener));
    call_out(caller);
    harness.run();  // the call's own connection is made, towards the driver's listening place
    std::vector<std::string> warnings;
    streams::set_log_sink([&](const streams::LogEntry& entry) { warnings.push_back(entry.text); });
    // Looks after a wait that find the lack still there say nothing more.
    ASSERT_TRUE(run_without_descriptors(reactor, harness, streams::hz));

    streams::set_log_sink(nullptr);
    EXPECT_EQ(std::ranges::count_if(warnings, [](const std::string& line) { return line.find("accept") != line.npos; }),
              1)
        << "the link tried again at once, turn after turn: " << fmt::format("{}", fmt::join(warnings, "\n"));

    harness.advance(streams::hz);
    EXPECT_EQ(command_of(next(listener)), xd::N_CI);
}

TEST_F(X25Driver, WhatArrivesWhileMemoryIsShortGoesUpOnceThereIsSome) {
    UserStream listener = harness.open("x25");
    UserStream pool = harness.open("x25");
    UserStream caller = harness.open("x25");
    ASSERT_NO_FATAL_FAILURE(listen_for_all(listener));
    // Every block the driver asks for is refused until what the peer sent reaches it.
    const auto short_of_memory_while = [&](const std::function<void()>& send) {
        send();
        const std::size_t asked = streams::allocations_asked(streams::Allocator::message_blocks);
        streams::fail_allocations(streams::Allocator::message_blocks);
        const bool arrived =
            pump_until([&] { return streams::allocations_asked(streams::Allocator::message_blocks) != asked; });
        streams::stop_failing_allocations(streams::Allocator::message_blocks);
        ASSERT_TRUE(arrived);
    };

    ASSERT_NO_FATAL_FAILURE(connect(listener, pool, caller, short_of_memory_while));
    ASSERT_NO_FATAL_FAILURE(short_of_memory_while([&] {
        caller.put(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), hex("AA BB"));
    }));
    EXPECT_EQ(shown(receive(pool, 2)), shown(hex("AA BB")));
}

TEST_F(X25Driver, AWriterToAPeerThatTakesNothingIsHeldBackAndLosesNothing) {
    UserStream listener = harness.open("x25");
    UserStream pool = harness.open("x25");
    UserStream caller = harness.open("x25");
    ASSERT_NO_FATAL_FAILURE(listen_for_all(listener));
    ASSERT_NO_FATAL_FAILURE(connect(listener, pool, caller));
    const auto settle = [&] {
        harness.run();
        while (reactor.pump(1)) harness.run();
    };
    // The pool stream reads nothing: once its head is full the driver answers RNR, and the caller's window stays
    // shut. A megabyte is far more than the streams' queues hold between the two users.
    constexpr int most_units = 1000;
    Octets sent;
    int taken = 0;
    for (; taken < most_units; ++taken) {
        const Octets unit = pattern(1000, static_cast<unsigned>(taken + 1));
        if (caller.put(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), unit) == EAGAIN) break;
        append(sent, unit);
        settle();
    }
    ASSERT_LT(taken, most_units) << "the writer was never held back";
    // Held back it stays while the peer is busy, however long that is.
    for (int turn = 0; turn < 20; ++turn) settle();
    EXPECT_EQ(caller.put(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), hex("AA")), EAGAIN);

    // Once the pool reads, every octet arrives, in order, and the caller may write again.
    EXPECT_TRUE(receive(pool, sent.size()) == sent) << "the data arrived altered or out of order";
    EXPECT_TRUE(pump_until([&] {
        return caller.put(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), hex("BB")) == 0;
    }));
    EXPECT_EQ(shown(receive(pool, 1)), shown(hex("BB")));
}

/// Before the call is connected, or while the caller's last interrupt is unconfirmed (X.25 clause 6.8), the call
/// takes no interrupt: the next waits on its stream, with what follows it.
class HeldInterrupt : public X25Driver, public testing::WithParamInterface<bool> {};

TEST_P(HeldInterrupt, WaitsWithWhatFollowsItUntilTheCallTakesItAndThenGoesInOrder) {
    const bool behind_an_interrupt = GetParam();
    const Octets interrupt = fixed(xd::Header{xd::data_class, xd::N_EData});
    UserStream listener = harness.open("x25");
    UserStream pool = harness.open("x25");
    UserStream caller = harness.open("x25");
    ASSERT_NO_FATAL_FAILURE(listen_for_all(listener));
    const auto write_interrupt_and_data = [&] {
        caller.put(interrupt, hex("02"));
        caller.put(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), hex("03"));
    };
    if (behind_an_interrupt) {
        ASSERT_NO_FATAL_FAILURE(connect(listener, pool, caller));
        caller.put(interrupt, hex("01"));
        ASSERT_EQ(shown(*next(pool).data), "01");
        write_interrupt_and_data();
        for (int turn = 0; turn < 20; ++turn) {
            reactor.pump(1);
            harness.run();
        }
        EXPECT_EQ(pool.get(1024, 8192).error, EAGAIN) << "something overtook the waiting interrupt";
        pool.put(fixed(xd::Header{xd::data_class, xd::N_EAck}), std::nullopt);
        EXPECT_EQ(command_of(next(caller)), xd::N_EAck);
    } else {
        ASSERT_NO_FATAL_FAILURE(connect(listener, pool, caller, [&](const auto& put) {
            put();
            write_interrupt_and_data();
        }));
    }
    const auto second = next(pool);
    EXPECT_EQ(command_of(second), xd::N_EData);
    EXPECT_EQ(second.data ? shown(*second.data) : "", "02");
    const auto after = next(pool);
    EXPECT_EQ(command_of(after), xd::N_Data);
    EXPECT_EQ(after.data ? shown(*after.data) : "", "03");
}

INSTANTIATE_TEST_SUITE_P(Waits, HeldInterrupt, testing::Values(false, true), [](const auto& info) {
    return std::string{info.param ? "BehindAnUnconfirmedInterrupt" : "BeforeTheCallIsConnected"};
});

/// The NPI module over the driver, whose caller's data the driver holds for a peer that takes none (its stream
/// reads nothing, so its driver answers RNR), and which then holds back all that follows that data. A disconnect,
/// which discards that data, must not wait behind it for a peer that may never take it; nor a reset, which discards
/// it too.
TEST_F(X25Driver, UnderTheNpiModuleADisconnectOrResetDoesNotWaitBehindDataAPeerTakesNone) {
    harness.add(nlmap::linkage());
    const auto settle = [&] {
        harness.run();
        while (reactor.pump(1)) harness.run();
    };
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "disconnect");
        UserStream listener = harness.open("x25");
        UserStream acceptor = harness.open("x25");
        UserStream caller = harness.open("x25");
        ASSERT_NO_FATAL_FAILURE(listen_for_all(listener));
        ASSERT_EQ(caller.push("nlmap"), 0);
        npi::NBindReq bind;
        bind.ADDR_length = 36;
        bind.ADDR_offset = sizeof bind;
        ASSERT_EQ(caller.put(fixed(bind) + octets_of(x25_address("1234")), std::nullopt), 0);
        ASSERT_EQ(primitive_of(next(caller)), npi::N_BIND_ACK);
        npi::NConnReq request;
        request.DEST_length = 36;
        request.DEST_offset = sizeof request;
        ASSERT_EQ(caller.put(fixed(request) + octets_of(x25_address("5678")), std::nullopt), 0);
        ASSERT_NO_FATAL_FAILURE(accept_offered(listener, acceptor));
        ASSERT_EQ(primitive_of(next(caller)), npi::N_CONN_CON);
        int units = 0;
        for (; units < 1000; ++units) {
            if (caller.put(fixed(npi::NData{npi::N_DATA_REQ, 0}), pattern(1000, static_cast<unsigned>(units))) ==
                EAGAIN)
                break;
            settle();
        }
        ASSERT_LT(units, 1000) << "the caller was never held back";

        UserStream tracer = tracing_stream();
        // As the multiplexer puts it: an M_PROTO, past the stream head's flow control.
        const Octets asked =
            reset ? fixed(npi::NResetReq{npi::N_RESET_REQ, 0}) : fixed(npi::NDisconReq{npi::N_DISCON_REQ, 0, 0, 0, 0});
        streams::putnext(caller.stream().head_write(), streams::message_of(streams::MessageType::M_PROTO, asked));
        // The request leaves at once. The peer's driver confirms a clear itself, however full its user's stream; a
        // reset it indicates to that stream, which answers once it has read the data before it.
        if (reset) {
            constexpr std::uint8_t reset_request = 0x1B;
            EXPECT_TRUE(pump_until([&] {
                return std::ranges::any_of(drain(tracer), [](const Traced& traced) {
                    return traced.packet.size() >= 3 && traced.packet[2] == reset_request;
                });
            })) << "the reset waits behind the data";
            ASSERT_TRUE(pump_until([&] {
                const auto indication = acceptor.get(1024, 8192);
                return indication.error == 0 && command_of(indication) == xd::N_RI;
            })) << "the reset never reached the peer";
            acceptor.put(Octets{xd::control, xd::N_RC, 0, 0}, std::nullopt);
            EXPECT_EQ(primitive_of(next(caller)), npi::N_RESET_CON);
        } else {
            const auto answer = next(caller);
            ASSERT_EQ(primitive_of(answer), npi::N_OK_ACK) << "the disconnect waits behind the data";
            EXPECT_EQ(read_padded_record<npi::NOkAck>(*answer.control).CORRECT_prim.value(), npi::N_DISCON_REQ);
        }
        tracer.close(true);
        caller.close(true);
        acceptor.close(true);
        listener.close(true);
        settle();
    }
}

/// Two users of the NPI module, on a call over the driver that asks for receipt confirmation, each sending data with
/// the D-bit that the other has not acknowledged: each end's circuit withholds the P(R) that would confirm the
/// peer's data, so each window is shut, and the data held below each module holds its user back. Only the users'
/// acknowledgements can open the windows again: each must go down past its own held data, or the call is stuck
/// for good.
TEST_F(X25Driver, UnderTheNpiModuleADataAcknowledgementDoesNotWaitBehindDataItsPeerHolds) {
    NpiStreams streams = npi_streams();
    auto& [listener, acceptor, caller, token] = streams;
    npi::NConnReq request;
    request.DEST_length = 36;
    request.DEST_offset = sizeof request;
    request.CONN_flags = npi::REC_CONF_OPT;
    ASSERT_EQ(caller.put(fixed(request) + octets_of(x25_address("5678")), std::nullopt), 0);
    const auto indication = next(listener);
    ASSERT_EQ(primitive_of(indication), npi::N_CONN_IND);
    npi::NConnRes response;
    response.TOKEN_value = token;
    response.SEQ_number = read_padded_record<npi::NConnInd>(*indication.control).SEQ_number;
    response.CONN_flags = npi::REC_CONF_OPT;
    ASSERT_EQ(listener.put(fixed(response), std::nullopt), 0);
    ASSERT_EQ(primitive_of(next(listener)), npi::N_OK_ACK);
    ASSERT_EQ(primitive_of(next(acceptor)), npi::N_OK_ACK);
    ASSERT_EQ(primitive_of(next(caller)), npi::N_CONN_CON);

    // What each user has been told: data it must confirm, and confirmations of its own.
    struct End {
        UserStream& stream;
        int confirmations_owed = 0;
        int confirmations_received = 0;
        bool held = false;
    };
    std::array<End, 2> ends{End{caller}, End{acceptor}};
    const auto read_all = [&] {
        for (End& end : ends) {
            for (auto message = end.stream.get(1024, 8192); message.error == 0; message = end.stream.get(1024, 8192)) {
                if (primitive_of(message) == npi::N_DATACK_IND) ++end.confirmations_received;
                if (primitive_of(message) == npi::N_DATA_IND &&
                    (read_padded_record<npi::NData>(*message.control).DATA_xfer_flags.value() & npi::N_RC_FLAG) != 0)
                    ++end.confirmations_owed;
            }
        }
    };
    const auto settle = [&] {
        for (int turn = 0; turn < 20; ++turn) {
            reactor.pump(1);
            harness.run();
            read_all();
        }
    };
    for (int units = 0; units < 1000 && !(ends[0].held && ends[1].held); ++units) {
        for (End& end : ends) {
            if (end.held) continue;
            end.held = end.stream.put(fixed(npi::NData{npi::N_DATA_REQ, npi::N_RC_FLAG}),
                                      pattern(1000, static_cast<unsigned>(units))) == EAGAIN;
        }
        settle();
    }
    ASSERT_TRUE(ends[0].held && ends[1].held) << "the windows never shut";
    for (const End& end : ends) {
        ASSERT_GT(end.confirmations_owed, 0);
        ASSERT_EQ(end.confirmations_received, 0);
    }

    // Each acknowledges what it was given, as the multiplexer puts it: an M_PROTO past the stream head's flow
    // control, which its own held data has closed.
    for (End& end : ends) {
        for (; end.confirmations_owed > 0; --end.confirmations_owed)
            streams::putnext(
                end.stream.stream().head_write(),
                streams::message_of(streams::MessageType::M_PROTO, fixed(npi::NPrimitiveOnly{npi::N_DATACK_REQ})));
    }
    EXPECT_TRUE(pump_until([&] {
        read_all();
        return ends[0].confirmations_received > 0 && ends[1].confirmations_received > 0;
    })) << "an acknowledgement waits behind its user's data";
    // The windows opened: each end's held data moves again, and the peer is given more to confirm.
    EXPECT_TRUE(pump_until([&] {
        read_all();
        return ends[0].confirmations_owed > 0 && ends[1].confirmations_owed > 0;
    }));
    close_all(streams);
}

/// On the called side a stream has no call until its acceptance binds one to it (the listener's offered call is
/// not yet its own): data written before that is a stream's data without a call, sent nowhere, and neither reaches
/// the caller early nor disturbs the call once accepted.
TEST_F(X25Driver, DataWrittenBeforeTheCallIsAcceptedNeverReachesTheCaller) {
    UserStream listener = harness.open("x25");
    UserStream pool = harness.open("x25");
    UserStream caller = harness.open("x25");
    ASSERT_NO_FATAL_FAILURE(listen_for_all(listener));
    xd::Call call;
    call.called = x25_address("5678");
    caller.put(fixed(call), hex("C1"));
    const auto incoming = next(listener);
    ASSERT_EQ(command_of(incoming), xd::N_CI);
    const Octets data = fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0});
    pool.put(data, hex("AA"));
    listener.put(data, hex("BB"));
    harness.run();
    xd::Accept accept;
    accept.connection_id = read_padded_record<xd::Call>(*incoming.control).connection_id;
    pool.put(fixed(accept), std::nullopt);
    ASSERT_EQ(command_of(next(caller)), xd::N_CC);
    pool.put(data, hex("CC"));
    const auto first = next(caller);
    ASSERT_EQ(command_of(first), xd::N_Data) << "the call was disturbed";
    EXPECT_EQ(shown(*first.data), "CC");
}

/// The NPI user names throughputs by direction, the calling-to-called first (the source of the caller's QOS
/// records); between two users of the module the directions arrive as they were asked, in the call and in its
/// acceptance, whichever way the module's bytes of the driver's messages stand.
TEST_F(X25Driver, UnderTheNpiModuleThroughputsArriveInTheDirectionsTheyWereAskedFor) {
    NpiStreams streams = npi_streams();
    auto& [listener, acceptor, caller, token] = streams;

    npi::QosRange asked;
    asked.throughput_calling_target = 9600;
    asked.throughput_called_target = 1200;
    npi::NConnReq request;
    request.DEST_length = 36;
    request.DEST_offset = sizeof request;
    request.QOS_length = sizeof asked;
    request.QOS_offset = sizeof request + 36;
    ASSERT_EQ(caller.put(fixed(request) + octets_of(x25_address("5678")) + fixed(asked), std::nullopt), 0);
    const auto indication = next(listener);
    ASSERT_EQ(primitive_of(indication), npi::N_CONN_IND);
    const auto offered = read_padded_record<npi::NConnInd>(*indication.control);
    ASSERT_EQ(offered.QOS_length.value(), static_cast<std::int32_t>(sizeof(npi::QosRange)));
    const auto called_qos = read_padded_record<npi::QosRange>(
        OctetSpan{*indication.control}.subspan(static_cast<std::size_t>(offered.QOS_offset.value())));
    EXPECT_EQ(called_qos.throughput_calling_target.value(), 9600);
    EXPECT_EQ(called_qos.throughput_called_target.value(), 1200);

    npi::QosSelection accepted;
    accepted.throughput_calling = 4800;
    accepted.throughput_called = 2400;
    npi::NConnRes response;
    response.TOKEN_value = token;
    response.SEQ_number = offered.SEQ_number;
    response.QOS_length = sizeof accepted;
    response.QOS_offset = sizeof response;
    ASSERT_EQ(listener.put(fixed(response) + fixed(accepted), std::nullopt), 0);
    ASSERT_EQ(primitive_of(next(listener)), npi::N_OK_ACK);
    ASSERT_EQ(primitive_of(next(acceptor)), npi::N_OK_ACK);
    const auto confirmation = next(caller);
    ASSERT_EQ(primitive_of(confirmation), npi::N_CONN_CON);
    const auto confirmed = read_padded_record<npi::NConnCon>(*confirmation.control);
    ASSERT_EQ(confirmed.QOS_length.value(), static_cast<std::int32_t>(sizeof(npi::QosSelection)));
    const auto caller_qos = read_padded_record<npi::QosSelection>(
        OctetSpan{*confirmation.control}.subspan(static_cast<std::size_t>(confirmed.QOS_offset.value())));
    EXPECT_EQ(caller_qos.throughput_calling.value(), 4800);
    EXPECT_EQ(caller_qos.throughput_called.value(), 2400);

    close_all(streams);
}

TEST_F(X25Driver, ACallToAPeerThatIsNotThereIsCleared) {
    xot::use_links({{0, std::nullopt, {{"5678", "127.0.0.1:" + std::to_string(free_port())}}}});
    UserStream caller = harness.open("x25");
    call_out(caller);
    EXPECT_EQ(command_of(next(caller)), xd::N_DI);
}

}  // namespace
}  // namespace kesta::test
