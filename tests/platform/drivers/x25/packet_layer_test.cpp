#include "platform/drivers/x25/packet_layer.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "support/octets.h"
#include "support/x25/x25_address.h"

namespace kesta::xot {
namespace {

namespace xd = x25_driver;
using test::hex;
using test::shown;

template <WireRecord Layout>
DriverMessage message_of(const Layout& layout, Octets data = {}) {
    return {to_octets(octets_of(layout)), std::move(data)};
}

template <WireRecord Layout>
Layout read(const DriverMessage& message) {
    return read_padded_record<Layout>(message.control);
}

/// Two hosts, "A" and "B", whose XOT connections are joined in memory; what goes up their streams is kept.
class Hosts : public testing::Test {
protected:
    struct Host : PacketLayerHost {
        Hosts* hosts = nullptr;
        PacketLayer* self = nullptr;
        PacketLayer* other = nullptr;
        std::map<UnitId, std::deque<DriverMessage>> received;
        /// Port 1998 is the listening place of the peer's first link, 1999 that of its second.
        std::optional<ConnectionId> connect(const std::string& peer) override {
            if (peer != "B:1998" && peer != "A:1998" && peer != "B:1999") return std::nullopt;
            const ConnectionId id = hosts->next_connection++;
            other->connection_opened(id, peer.ends_with(":1999") ? 1 : 0);
            return id;
        }
        void trace(std::int32_t link, bool received, OctetSpan) override {
            (received ? received_on : sent_on).push_back(link);
        }
        std::vector<std::int32_t> sent_on;  ///< The link of each packet traced.
        std::vector<std::int32_t> received_on;
        void send(ConnectionId connection, OctetSpan octets) override {
            hosts->wire.push_back({other, connection, to_octets(octets)});
        }
        void close(ConnectionId connection) override { hosts->wire.push_back({other, connection, std::nullopt}); }
        void up(UnitId unit, DriverMessage message) override {
            writer[unit].push_back("up " + std::to_string(message.control.at(1)));
            received[unit].push_back(std::move(message));
            // A stream may answer at once, from inside the layer's own call, as a module's put can.
            if (answer) answer(unit, received[unit].back());
        }
        std::function<void(UnitId, const DriverMessage&)> answer;
        void ready_for_data(UnitId unit) override { writer[unit].push_back("ready"); }
        void discard_data(UnitId unit) override { writer[unit].push_back("discard"); }
        /// What each stream was told, in order: its messages up ("up" and the command) and the ends of its waits.
        std::map<UnitId, std::vector<std::string>> writer;
    };
    struct InFlight {
        PacketLayer* to;
        ConnectionId connection;
        std::optional<Octets> octets;  ///< None: the connection closes.
    };

    Hosts() {
        host_a.hosts = host_b.hosts = this;
        host_a.self = host_b.other = &a;
        host_b.self = host_a.other = &b;
    }

    /// Carries what is on the wire until nothing is.
    void run() {
        while (!wire.empty()) {
            InFlight next = std::move(wire.front());
            wire.pop_front();
            if (next.octets) {
                next.to->from_network(next.connection, *next.octets);
            } else {
                next.to->connection_closed(next.connection);
            }
        }
    }
    static std::optional<DriverMessage> take(Host& host, UnitId unit) {
        auto& waiting = host.received[unit];
        if (waiting.empty()) return std::nullopt;
        DriverMessage message = std::move(waiting.front());
        waiting.pop_front();
        return message;
    }
    static std::uint8_t command_of(const DriverMessage& message) { return message.control.at(1); }
    /// The facility field of the last packet put on the wire.
    Octets facilities_sent() const {
        if (wire.empty() || !wire.back().octets) return {};
        const auto packet = decode_packet(OctetSpan{*wire.back().octets}.subspan(xot_header_size));
        return packet ? packet->facilities : Octets{};
    }

    void listen(PacketLayer& layer, Host& host, UnitId unit, const Octets& data = hex("01 01")) {
        layer.from_unit(unit, message_of(xd::Listen{xd::control, xd::N_Xlisten, {}, 4, 0}, data));
        ASSERT_EQ(read<xd::Listen>(*take(host, unit)).result.value(), 0);
    }
    /// A calls "5678" from unit 10; B's listener is unit 1; the id B gave the call.
    std::uint32_t offer(const Octets& user_data = hex("C1")) {
        listen(b, host_b, 1);
        xd::Call call;
        call.called = test::x25_address("5678");
        call.calling = test::x25_address("1234");
        call.facilities.packet_size[0] = 8;
        call.facilities.packet_size[1] = 8;
        a.from_unit(10, message_of(call, user_data));
        run();
        const auto incoming = take(host_b, 1);
        EXPECT_TRUE(incoming);
        return incoming ? read<xd::Call>(*incoming).connection_id.value() : 0;
    }
    /// A call to "5678" from A's unit `caller` that no listener takes: it is cleared back to its caller.
    void expect_call_cleared(UnitId caller) {
        xd::Call call;
        call.called = test::x25_address("5678");
        a.from_unit(caller, message_of(call, hex("C1")));
        run();
        EXPECT_FALSE(take(host_b, 1));
        EXPECT_EQ(command_of(*take(host_a, caller)), xd::N_DI);
    }
    /// The call accepted by B's unit 2, or by another of its units.
    std::uint32_t connect(UnitId acceptor = 2) {
        const std::uint32_t id = offer();
        xd::Accept accept;
        accept.connection_id = id;
        b.from_unit(acceptor, message_of(accept));
        run();
        EXPECT_EQ(command_of(*take(host_a, 10)), xd::N_CC);
        return id;
    }

    Host host_a;
    Host host_b;
    PacketLayer a{{0, {{"56", "B:1998"}}, {}}, host_a};
    PacketLayer b{{0, {{"12", "A:1998"}}, {}}, host_b};
    std::deque<InFlight> wire;
    ConnectionId next_connection = 1;
};

TEST_F(Hosts, ACallIsOfferedToTheListenerWithItsAddressesFacilitiesAndData) {
    listen(b, host_b, 1);
    xd::Call call;
    call.called = test::x25_address("5678");
    call.calling = test::x25_address("1234");
    call.facilities.packet_size[0] = 8;
    call.facilities.packet_size[1] = 8;
    call.throughput_present = 1;
    call.throughput_source = 10;
    call.throughput_destination = 9;
    a.from_unit(10, message_of(call, hex("C1 02")));
    run();
    const auto incoming = take(host_b, 1);
    ASSERT_TRUE(incoming);
    ASSERT_EQ(incoming->control.size(), sizeof(xd::Call));
    const auto offered = read<xd::Call>(*incoming);
    EXPECT_NE(offered.connection_id.value(), 0u);
    EXPECT_EQ(offered.qos_valid, 1);
    EXPECT_EQ(shown(octets_of(offered.called)), shown(octets_of(test::x25_address("5678"))));
    EXPECT_EQ(shown(octets_of(offered.calling)), shown(octets_of(test::x25_address("1234"))));
    // Sizes and windows come up with their presence bits.
    EXPECT_EQ(offered.facilities.presence, npi::sizes_present);
    EXPECT_EQ(offered.facilities.packet_size[0], 8);
    // Class 10 was asked from the caller to the called DTE: it comes up where the mapping module takes the called
    // user's source from.
    EXPECT_EQ(offered.throughput_destination, 10);
    EXPECT_EQ(offered.throughput_source, 9);
    EXPECT_EQ(shown(incoming->data), shown(hex("C1 02")));
}

TEST_F(Hosts, ThroughputClassesKeepTheirDirectionsFromTheUsersDownToThePeersUp) {
    // A asks class 10 (9600 bit/s) from itself to B and class 7 (1200 bit/s) back; the facility on the wire is
    // 0x02 0x7A (X.25 clause 7.2.2.3: the calling-to-called class in the low half). The mapping module reads an
    // incoming call's byte 86 (`throughput_destination`) and an acceptance's byte 49 (`throughput_destination`)
    // as the calling-to-called class, and writes it in bytes 85 and 50 (`throughput_source`) going down.
    listen(b, host_b, 1);
    xd::Call call;
    call.called = test::x25_address("5678");
    call.calling = test::x25_address("1234");
    call.throughput_present = 1;
    call.throughput_source = 10;
    call.throughput_destination = 7;
    a.from_unit(10, message_of(call));
    EXPECT_EQ(shown(facilities_sent()), shown(hex("02 7A")));
    run();
    const auto incoming = take(host_b, 1);
    ASSERT_TRUE(incoming);
    const auto offered = read<xd::Call>(*incoming);
    EXPECT_EQ(offered.throughput_present, 1);
    EXPECT_EQ(offered.throughput_destination, 10);
    EXPECT_EQ(offered.throughput_source, 7);

    // B accepts class 9 (4800 bit/s) from A to B and class 8 (2400 bit/s) back.
    xd::Accept accept;
    accept.connection_id = offered.connection_id;
    accept.throughput_present = 1;
    accept.throughput_source = 9;
    accept.throughput_destination = 8;
    b.from_unit(2, message_of(accept));
    EXPECT_EQ(shown(facilities_sent()), shown(hex("02 89")));
    run();
    const auto connected = take(host_a, 10);
    ASSERT_TRUE(connected);
    ASSERT_EQ(command_of(*connected), xd::N_CC);
    const auto accepted = read<xd::Accept>(*connected);
    EXPECT_EQ(accepted.throughput_present, 1);
    EXPECT_EQ(accepted.throughput_destination, 9);
    EXPECT_EQ(accepted.throughput_source, 8);
}

TEST_F(Hosts, ACallAcceptedOnAnotherStreamCarriesDataWithItsBits) {
    connect();
    xd::Data data;
    data.more = 1;
    data.qualifier = 1;
    a.from_unit(10, message_of(data, hex("AB CD")));
    a.from_unit(10, message_of(xd::Data{}, hex("EF")));
    run();
    auto first = take(host_b, 2);
    ASSERT_TRUE(first);
    const auto header = read<xd::Data>(*first);
    EXPECT_NE(header.more, 0);
    EXPECT_NE(header.qualifier, 0);
    EXPECT_EQ(shown(first->data), shown(hex("AB CD")));
    EXPECT_EQ(shown(take(host_b, 2)->data), shown(hex("EF")));
    EXPECT_FALSE(take(host_b, 1));  // nothing of the circuit reaches the listener any more
}

TEST_F(Hosts, AClearArrivesWithItsDiagnosticAndIsConfirmedToItsSender) {
    connect();
    xd::Clear clear;
    clear.diagnostic = 0xF1;
    b.from_unit(2, message_of(clear, hex("EE")));
    run();
    const auto indication = take(host_a, 10);
    ASSERT_TRUE(indication);
    const auto cleared = read<xd::Clear>(*indication);
    EXPECT_EQ(cleared.xl_command, xd::N_DI);
    EXPECT_EQ(cleared.originator, xd::user_origin);
    EXPECT_EQ(cleared.reason, 0xF1);
    EXPECT_EQ(cleared.diagnostic, 0xF1);
    EXPECT_EQ(shown(indication->data), shown(hex("EE")));
    EXPECT_EQ(command_of(*take(host_b, 2)), xd::N_DC);
    EXPECT_EQ(a.calls(), 0u);
    EXPECT_EQ(b.calls(), 0u);
    // Both streams take a new call.
    connect();
}

TEST_F(Hosts, ARefusalOnTheListenerIsNotAnsweredAndClearsTheCaller) {
    const std::uint32_t id = offer();
    xd::Clear refusal;
    refusal.connection_id = id;
    refusal.diagnostic = 245;
    b.from_unit(1, message_of(refusal));
    run();
    EXPECT_FALSE(take(host_b, 1));
    const auto cleared = take(host_a, 10);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(read<xd::Clear>(*cleared).diagnostic, 245);
}

TEST_F(Hosts, RequestsThatFindNothingAreStillAnswered) {
    xd::Call unroutable;
    unroutable.called = test::x25_address("9999");
    a.from_unit(10, message_of(unroutable));
    auto answer = take(host_a, 10);
    ASSERT_TRUE(answer);
    EXPECT_EQ(command_of(*answer), xd::N_DI);

    // Semi-octets above 9 are no digits of an X.121 address.
    xd::Call hexadecimal;
    hexadecimal.called = test::x25_address("56A8");
    a.from_unit(10, message_of(hexadecimal));
    EXPECT_EQ(command_of(*take(host_a, 10)), xd::N_DI);
    EXPECT_EQ(a.calls(), 0u);

    xd::Accept stale;
    stale.connection_id = 77;
    a.from_unit(11, message_of(stale));
    answer = take(host_a, 11);
    ASSERT_TRUE(answer);
    EXPECT_EQ(read<xd::Clear>(*answer).connection_id.value(), 77u);

    a.from_unit(12, message_of(xd::Clear{}));
    EXPECT_EQ(command_of(*take(host_a, 12)), xd::N_DC);

    a.from_unit(13, message_of(xd::PvcAttach{}));
    EXPECT_NE(read<xd::PvcAttach>(*take(host_a, 13)).result.value(), 0);

    a.from_unit(14, message_of(xd::Listen{xd::control, xd::N_Xlisten, {}, 1, 0}, hex("05")));
    EXPECT_EQ(read<xd::Listen>(*take(host_a, 14)).result.value(), 22);

    // Requests cut short of their layout: a call and an acceptance are cleared, a clear is confirmed, a listen
    // refused.
    struct Short {
        Octets control;
        std::uint8_t answer;
    };
    const Short cut[] = {
        {hex("01 04 00 00 00 00 00 00"), xd::N_DI},
        {hex("01 05 00 00 00 00 00 4D"), xd::N_DI},
        {hex("01 06 00 00"), xd::N_DC},
        {hex("01 0B 00 00 00 00 00 01"), xd::N_Xlisten},
    };
    for (const Short& item : cut) {
        a.from_unit(15, {item.control, {}});
        const auto reply = take(host_a, 15);
        ASSERT_TRUE(reply) << shown(item.control);
        EXPECT_EQ(command_of(*reply), item.answer) << shown(item.control);
        if (item.answer == xd::N_Xlisten) {
            EXPECT_NE(read<xd::Listen>(*reply).result.value(), 0);
        }
    }
    EXPECT_EQ(a.calls(), 0u);
}

TEST_F(Hosts, AListenerThatAcceptsACallItselfTakesNoOtherUntilItListensAgain) {
    connect(1);

    // The listen is spent: a second call is not offered up the stream that carries the first.
    expect_call_cleared(11);

    // The first call goes on, and once it ends the stream listens and is offered calls again.
    a.from_unit(10, message_of(xd::Data{}, hex("AB")));
    run();
    const auto data = take(host_b, 1);
    ASSERT_TRUE(data);
    EXPECT_EQ(shown(data->data), shown(hex("AB")));
    b.from_unit(1, message_of(xd::Clear{}));
    run();
    EXPECT_EQ(command_of(*take(host_b, 1)), xd::N_DC);
    EXPECT_EQ(command_of(*take(host_a, 10)), xd::N_DI);
    EXPECT_NE(offer(), 0u);
}

TEST_F(Hosts, ACallNoListenMatchesIsCleared) {
    listen(b, host_b, 1, hex("02 01 CC 01"));
    expect_call_cleared(10);
}

TEST_F(Hosts, ALostConnectionClearsTheCallOnBothSides) {
    connect();
    wire.push_back({&b, 1, std::nullopt});
    run();
    const auto cleared = take(host_b, 2);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(read<xd::Clear>(*cleared).cause, circuit_cause::out_of_order);
}

TEST_F(Hosts, AStreamThatGoesWhileItsCallIsHandedUpCostsOnlyThatCall) {
    listen(b, host_b, 1);
    // The listener's stream closes as the call reaches it, and in the same read the peer's connection breaks.
    host_b.answer = [&](UnitId unit, const DriverMessage& message) {
        if (unit == 1 && command_of(message) == xd::N_CI) b.unit_closed(1);
    };
    xd::Call call;
    call.called = test::x25_address("5678");
    call.calling = test::x25_address("1234");
    a.from_unit(10, message_of(call));
    ASSERT_EQ(wire.size(), 1u);
    Octets octets = *wire.front().octets;
    const ConnectionId connection = wire.front().connection;
    wire.clear();
    append(octets, hex("07 00 00 03 0B 00 00"));  // no XOT version: the connection is broken
    b.from_network(connection, octets);
    EXPECT_EQ(b.calls(), 0u);
    host_b.answer = nullptr;
    b.tick(0);
    // B goes on: a new listener takes the next call.
    wire.clear();
    host_a.received.clear();
    host_b.received.clear();
    offer();
}

TEST_F(Hosts, APeerThatConnectsAndNeverCallsIsClosed) {
    b.connection_opened(42);
    EXPECT_EQ(b.calls(), 1u);
    b.tick(1999);
    EXPECT_EQ(b.calls(), 1u);
    b.tick(2000);
    EXPECT_EQ(b.calls(), 0u);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_FALSE(wire.front().octets);  // the connection is closed
    wire.clear();
}

// Connections that never call would each hold a descriptor of the host until their call timers ran out: past a
// bound, a new one closes the oldest, and a peer that calls at once is served all the same.
TEST_F(Hosts, ConnectionsThatNeverCallAreBoundedByClosingTheOldest) {
    for (std::size_t i = 0; i < PacketLayer::most_silent_connections; ++i)
        b.connection_opened(1000 + static_cast<ConnectionId>(i));
    EXPECT_EQ(b.calls(), PacketLayer::most_silent_connections);
    EXPECT_TRUE(wire.empty());
    b.connection_opened(5000);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_EQ(wire.front().connection, 1000);
    EXPECT_FALSE(wire.front().octets);  // closed
    wire.clear();
    host_b.received.clear();
    connect();
}

TEST_F(Hosts, ACallNobodyAnswersIsClearedOnTimersThatRunFromWhenItBegan) {
    // The host's clock reads far from zero when its layers start: each timer runs from when its call began.
    for (const Tenths start : {Tenths{0}, Tenths{100'000}}) {
        a.tick(start);
        b.tick(start);
        const std::uint32_t id = offer();
        a.tick(start + 10);
        run();
        EXPECT_FALSE(take(host_a, 10)) << "the caller's call timer ran out at once, from " << start;

        // B's listener neither accepts the call nor refuses it: B clears it once its incoming call timer runs out.
        const Tenths limit = CircuitSettings{}.incoming_call_timer;
        b.tick(start + limit - 1);
        run();
        EXPECT_FALSE(take(host_b, 1)) << start;
        b.tick(start + limit);
        run();
        const auto withdrawn = take(host_b, 1);
        ASSERT_TRUE(withdrawn) << start;
        EXPECT_EQ(command_of(*withdrawn), xd::N_DI);
        EXPECT_EQ(read<xd::Clear>(*withdrawn).connection_id.value(), id);
        EXPECT_EQ(read<xd::Clear>(*withdrawn).diagnostic, circuit_diagnostic::call_timer);
        const auto cleared = take(host_a, 10);
        ASSERT_TRUE(cleared) << start;
        EXPECT_EQ(command_of(*cleared), xd::N_DI);
        EXPECT_EQ(read<xd::Clear>(*cleared).diagnostic, circuit_diagnostic::call_timer);
        EXPECT_EQ(a.calls(), 0u);
        EXPECT_EQ(b.calls(), 0u);
    }
}

TEST_F(Hosts, AClearThePeerNeverConfirmsIsSentAgainAndThenDoneForItsUser) {
    connect();
    xd::Clear clear;
    clear.diagnostic = 0xF1;
    b.from_unit(2, message_of(clear));
    // A's host has gone quiet: nothing that B sends is answered.
    wire.clear();
    const Tenths limit = CircuitSettings{}.clear_timer;
    b.tick(limit);
    ASSERT_EQ(wire.size(), 1u);
    ASSERT_TRUE(wire.front().octets);
    XotReader reader;
    reader.add(*wire.front().octets);
    Octets octets;
    ASSERT_EQ(reader.next(octets), XotReader::Status::packet);
    const auto again = decode_packet(octets);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->type, PacketType::clear_request);
    EXPECT_EQ(again->diagnostic, 0xF1);
    EXPECT_FALSE(take(host_b, 2)) << "the user hears nothing while the clear may still be confirmed";
    wire.clear();
    b.tick(2 * limit);
    const auto done = take(host_b, 2);
    ASSERT_TRUE(done);
    EXPECT_EQ(command_of(*done), xd::N_DC);
    ASSERT_EQ(wire.size(), 1u);
    EXPECT_FALSE(wire.front().octets);  // the connection is closed
    wire.clear();
    EXPECT_EQ(b.calls(), 0u);
}

TEST_F(Hosts, ResetsAndInterruptsReachThePeer) {
    connect();
    a.from_unit(10, message_of(xd::Reset{xd::control, xd::N_RI, 0, 0, 0, 0}));
    run();
    ASSERT_EQ(command_of(*take(host_b, 2)), xd::N_RI);
    const std::uint8_t confirmation[4] = {xd::control, xd::N_RC, 0, 0};
    b.from_unit(2, {Octets(std::begin(confirmation), std::end(confirmation)), {}});
    run();
    EXPECT_EQ(command_of(*take(host_a, 10)), xd::N_RC);

    a.from_unit(10, message_of(xd::Header{xd::data_class, xd::N_EData}, hex("42")));
    run();
    const auto interrupt = take(host_b, 2);
    ASSERT_TRUE(interrupt);
    EXPECT_EQ(command_of(*interrupt), xd::N_EData);
    EXPECT_EQ(shown(interrupt->data), shown(hex("42")));
    b.from_unit(2, message_of(xd::Header{xd::data_class, xd::N_EAck}));
    run();
    EXPECT_EQ(command_of(*take(host_a, 10)), xd::N_EAck);
}

TEST_F(Hosts, AResetAskedWhileThePeersWaitsForItsConfirmationEndsBothAsConfirmed) {
    connect();
    a.from_unit(10, message_of(xd::Reset{xd::control, xd::N_RI, 0, 0, 0, 0}));
    run();
    ASSERT_EQ(command_of(*take(host_b, 2)), xd::N_RI);
    // B's user asked a reset before it saw A's indication, which its module then drops: B is owed a confirmation.
    b.from_unit(2, message_of(xd::Reset{xd::control, xd::N_RI, 0, 0, 0, 0}));
    run();
    const auto at_b = take(host_b, 2);
    ASSERT_TRUE(at_b);
    EXPECT_EQ(command_of(*at_b), xd::N_RC);
    EXPECT_EQ(at_b->control.size(), xd::reset_confirmation_size);
    EXPECT_EQ(command_of(*take(host_a, 10)), xd::N_RC);
    a.from_unit(10, message_of(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}, hex("01")));
    b.from_unit(2, message_of(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}, hex("02")));
    run();
    const auto to_b = take(host_b, 2);
    const auto to_a = take(host_a, 10);
    ASSERT_TRUE(to_b && to_a);
    EXPECT_EQ(shown(to_b->data), shown(hex("01")));
    EXPECT_EQ(shown(to_a->data), shown(hex("02")));
}

}  // namespace
}  // namespace kesta::xot

namespace kesta::xot {
namespace {

namespace xd = x25_driver;
using test::hex;

/// Hosts with two links each: A's links 0 and 7 reach B's links 0 and 3.
class TwoLinks : public Hosts {
protected:
    TwoLinks() {
        host_a.self = host_b.other = &multi_a;
        host_b.self = host_a.other = &multi_b;
    }
    PacketLayer multi_a{{{0, {{"56", "B:1998"}}, {}}, {7, {{"56", "B:1999"}}, {.modulo = Modulo::one_twenty_eight}}},
                        host_a};
    PacketLayer multi_b{{{0, {{"12", "A:1998"}}, {}}, {3, {}, {}}}, host_b};
};

TEST_F(TwoLinks, ACallGoesOutOnTheLinkItsAddressNamesAndComesUpWithTheLinkItArrivedOn) {
    listen(multi_b, host_b, 1);
    xd::Call call;
    call.called = test::x25_address("5678", "", 7);
    call.calling = test::x25_address("1234", "", 7);
    multi_a.from_unit(10, message_of(call));
    run();
    const auto incoming = take(host_b, 1);
    ASSERT_TRUE(incoming);
    const auto offered = read<xd::Call>(*incoming);
    EXPECT_EQ(offered.called.link.value(), 3u);
    EXPECT_EQ(offered.calling.link.value(), 3u);
    ASSERT_FALSE(host_a.sent_on.empty());
    EXPECT_EQ(host_a.sent_on, std::vector<std::int32_t>(host_a.sent_on.size(), 7));
    EXPECT_EQ(host_b.received_on, std::vector<std::int32_t>(host_b.received_on.size(), 3));

    // The acceptance comes back on that link, numbered as the caller's link numbers (modulo 128).
    xd::Accept accept;
    accept.connection_id = offered.connection_id;
    multi_b.from_unit(2, message_of(accept));
    run();
    const auto connected = take(host_a, 10);
    ASSERT_TRUE(connected);
    EXPECT_EQ(command_of(*connected), xd::N_CC);
    EXPECT_EQ(read<xd::Accept>(*connected).responding.link.value(), 7u);

    // A link that is not there takes no call, and tells nothing of itself.
    call.called = test::x25_address("5678", "", 9);
    multi_a.from_unit(11, message_of(call));
    const auto refused = take(host_a, 11);
    ASSERT_TRUE(refused);
    EXPECT_EQ(command_of(*refused), xd::N_DI);
    EXPECT_TRUE(multi_a.link_configuration(7));
    EXPECT_FALSE(multi_a.link_configuration(9));
}

}  // namespace
}  // namespace kesta::xot

namespace kesta::xot {
namespace {

/// What ends the wait of data the circuit could not send.
enum class Ending { peer_ready, user_reset, peer_reset, peer_clear, peer_ready_then_user_reset };
struct HeldCase {
    const char* name;
    Ending ending;
    std::vector<std::string> told;  ///< To the sending stream, from then on.
};

std::string up(std::uint8_t command) {
    return "up " + std::to_string(command);
}

class HeldData : public Hosts, public testing::WithParamInterface<HeldCase> {
protected:
    void end_wait(Ending ending) {
        const auto reset = message_of(xd::Reset{xd::control, xd::N_RI, 0, 0, 0, 0});
        switch (ending) {
        case Ending::peer_ready: return b.set_unit_busy(2, false);
        case Ending::user_reset: return a.from_unit(10, reset);
        case Ending::peer_reset: return b.from_unit(2, reset);
        case Ending::peer_clear: return b.from_unit(2, message_of(xd::Clear{}));
        case Ending::peer_ready_then_user_reset:
            // The stream may not yet have sent what waited when its user resets: that goes too.
            b.set_unit_busy(2, false);
            run();
            return a.from_unit(10, reset);
        }
    }
};

TEST_P(HeldData, WaitsOnItsStreamUntilTheWindowOpensOrAResetOrClearDiscardsIt) {
    connect();
    b.set_unit_busy(2, true);
    run();
    // Far more than a window of 256-octet packets is offered: the circuit stops taking units at once, holding one.
    Octets sent;
    int taken = 0;
    for (; taken < 100 && a.takes_data(10); ++taken) {
        const Octets unit = test::pattern(600, static_cast<unsigned>(taken + 1));
        a.from_unit(10, message_of(xd::Data{}, unit));
        append(sent, unit);
        run();
    }
    EXPECT_EQ(taken, 1);
    host_a.writer.clear();
    end_wait(GetParam().ending);
    run();
    EXPECT_EQ(host_a.writer[10], GetParam().told);
    EXPECT_TRUE(a.takes_data(10));
    if (GetParam().ending != Ending::peer_ready) return;
    Octets arrived;
    while (const auto data = take(host_b, 2)) append(arrived, data->data);
    EXPECT_EQ(shown(arrived), shown(sent));
}

// A reset or clear discards the data before its user hears of it.
INSTANTIATE_TEST_SUITE_P(
    Endings, HeldData,
    testing::Values(HeldCase{"ThePeerTakesDataAgain", Ending::peer_ready, {"ready"}},
                    HeldCase{"TheUserResets", Ending::user_reset, {"discard", "ready"}},
                    HeldCase{"ThePeerResets", Ending::peer_reset, {"discard", "ready", up(xd::N_RI)}},
                    HeldCase{"ThePeerClears", Ending::peer_clear, {"discard", "ready", up(xd::N_DI)}},
                    HeldCase{"TheUserResetsOnceLetGo", Ending::peer_ready_then_user_reset, {"ready", "discard"}}),
    [](const auto& info) { return std::string{info.param.name}; });

}  // namespace
}  // namespace kesta::xot
