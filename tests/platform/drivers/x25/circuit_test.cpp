#include "platform/drivers/x25/circuit.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/octets.h"

namespace kesta::xot {
namespace {

using Kind = CircuitEvent::Kind;
using test::hex;
using test::shown;

/// Two circuits joined back to back, as two hosts with one XOT connection between them.
class Circuits : public testing::Test {
protected:
    Circuit a{1, {}};
    Circuit b{0, {}};
    std::vector<CircuitEvent> at_a;
    std::vector<CircuitEvent> at_b;
    std::vector<Packet> a_sent;  ///< Every packet from a, in order.

    /// Carries every packet across until both are quiet.
    void exchange() {
        for (bool moved = true; moved;) {
            moved = false;
            for (Packet& packet : a.take_packets()) {
                a_sent.push_back(packet);
                b.received(encode_packet(packet));
                moved = true;
            }
            for (Packet& packet : b.take_packets()) {
                a.received(encode_packet(packet));
                moved = true;
            }
        }
        append_events(at_a, a.take_events());
        append_events(at_b, b.take_events());
    }
    static void append_events(std::vector<CircuitEvent>& to, std::vector<CircuitEvent> events) {
        to.insert(to.end(), events.begin(), events.end());
    }
    static std::vector<Kind> kinds(const std::vector<CircuitEvent>& events) {
        std::vector<Kind> all;
        for (const CircuitEvent& event : events) all.push_back(event.kind);
        return all;
    }
    void connect() {
        Packet call;
        call.called = {1, 2, 3, 4};
        call.user_data = hex("81 04 02 00 00");
        a.call(call);
        exchange();
        b.accept({});
        exchange();
        at_a.clear();
        at_b.clear();
    }
    /// Data numbered ahead of its turn reaches b, whose circuit resets the call for it.
    void send_b_data_out_of_sequence() {
        Packet early;
        early.channel = 1;
        early.ps = 3;
        b.received(encode_packet(early));
        exchange();
    }
};

TEST_F(Circuits, ACallIsOfferedAcceptedAndConnected) {
    Packet call;
    call.called = {5, 6, 7, 8};
    call.calling = {1, 2};
    call.user_data = hex("C1");
    a.call(call);
    exchange();
    // Its user keeps data and interrupts until the call is connected.
    EXPECT_FALSE(a.takes_data());
    EXPECT_FALSE(a.takes_interrupt());
    ASSERT_EQ(kinds(at_b), (std::vector{Kind::incoming_call}));
    EXPECT_EQ(at_b[0].packet.called, (std::vector<std::uint8_t>{5, 6, 7, 8}));
    EXPECT_EQ(shown(at_b[0].packet.user_data), shown(hex("C1")));
    EXPECT_EQ(b.call_state(), CallState::called);
    b.accept({});
    exchange();
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::call_connected}));
    EXPECT_EQ(a.call_state(), CallState::data_transfer);
    EXPECT_EQ(b.call_state(), CallState::data_transfer);
    EXPECT_TRUE(a.takes_data());
    EXPECT_TRUE(a.takes_interrupt());
}

TEST_F(Circuits, DataIsCutIntoPacketsAndFlowsWithinTheWindow) {
    connect();
    const Octets unit = test::pattern(300);
    b.set_receiver_busy(true);
    exchange();
    a.send_data(unit, false, false, true);
    exchange();
    // The receiver is busy: nothing leaves until it is ready again, and then the window paces the rest.
    EXPECT_EQ(a.queued_packets(), 3u);
    b.set_receiver_busy(false);
    exchange();
    Octets joined;
    std::vector<bool> more;
    for (const CircuitEvent& event : at_b) {
        ASSERT_EQ(event.kind, Kind::data);
        append(joined, event.packet.user_data);
        more.push_back(event.packet.m);
        EXPECT_TRUE(event.packet.q);
    }
    EXPECT_EQ(shown(joined), shown(unit));
    EXPECT_EQ(more, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(a.queued_packets(), 0u);
    EXPECT_TRUE(a.window_open());
}

TEST_F(Circuits, DataWithTheDBitIsAcknowledgedOnlyWhenTheUserHasIt) {
    connect();
    a.send_data(hex("01"), false, true, false);
    exchange();
    ASSERT_EQ(kinds(at_b), (std::vector{Kind::data}));
    EXPECT_TRUE(at_b[0].packet.d);
    EXPECT_TRUE(at_a.empty());
    b.acknowledge_data();
    exchange();
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::data_acknowledged}));
}

TEST_F(Circuits, OneInterruptAtATimeIsConfirmedByTheUser) {
    connect();
    a.interrupt(hex("55"));
    EXPECT_FALSE(a.takes_interrupt());
    a.interrupt(hex("66"));
    exchange();
    ASSERT_EQ(kinds(at_b), (std::vector{Kind::interrupt}));
    EXPECT_EQ(shown(at_b[0].packet.user_data), shown(hex("55")));
    b.confirm_interrupt();
    exchange();
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::interrupt_confirmed}));
    EXPECT_TRUE(a.takes_interrupt());
}

TEST_F(Circuits, ResetsAreConfirmedAndCrossedOnesConfirmEachOther) {
    connect();
    a.send_data(hex("01"), false, false, false);
    a.reset(0, 0);
    exchange();
    EXPECT_EQ(kinds(at_b), (std::vector{Kind::data, Kind::reset_indication}));
    b.confirm_reset();
    exchange();
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::reset_confirmation}));
    EXPECT_EQ(a.reset_state(), ResetState::flow_ready);

    at_a.clear();
    at_b.clear();
    a.reset(0, 1);
    b.reset(0, 2);
    exchange();
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::reset_confirmation}));
    EXPECT_EQ(kinds(at_b), (std::vector{Kind::reset_confirmation}));
    a.send_data(hex("02"), false, false, false);
    exchange();
    EXPECT_EQ(kinds(at_b).back(), Kind::data);
}

TEST_F(Circuits, AResetAskedInPlaceOfConfirmingThePeersOneCrossesItAndBothSidesGoOn) {
    connect();
    a.reset(0, 1);
    exchange();
    ASSERT_EQ(kinds(at_b), (std::vector{Kind::reset_indication}));
    // b's user asked a reset of its own before it heard of a's: the two requests cross, and neither side confirms.
    b.reset(0, 2);
    exchange();
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::reset_confirmation}));
    EXPECT_EQ(kinds(at_b), (std::vector{Kind::reset_indication, Kind::reset_confirmation}));
    EXPECT_EQ(a.reset_state(), ResetState::flow_ready);
    EXPECT_EQ(b.reset_state(), ResetState::flow_ready);
    at_a.clear();
    at_b.clear();
    a.send_data(hex("01"), false, false, false);
    b.send_data(hex("02"), false, false, false);
    exchange();
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::data}));
    EXPECT_EQ(kinds(at_b), (std::vector{Kind::data}));
}

TEST_F(Circuits, ClearsAreConfirmedAndCrossedOnesEndBothCalls) {
    connect();
    a.clear(0, 0xF1, hex("EE"));
    exchange();
    ASSERT_EQ(kinds(at_b), (std::vector{Kind::clear_indication}));
    EXPECT_EQ(at_b[0].packet.diagnostic, 0xF1);
    EXPECT_EQ(shown(at_b[0].packet.user_data), shown(hex("EE")));
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::clear_confirmation}));
    EXPECT_TRUE(a.finished());

    Circuit c{1, {}};
    Circuit d{0, {}};
    c.call({});
    d.received(encode_packet(c.take_packets().at(0)));
    d.accept({});
    c.received(encode_packet(d.take_packets().at(0)));
    c.take_events();
    d.take_events();
    c.clear(0, 1);
    d.clear(0, 2);
    for (const Packet& packet : c.take_packets()) d.received(encode_packet(packet));
    for (const Packet& packet : d.take_packets()) c.received(encode_packet(packet));
    EXPECT_EQ(kinds(c.take_events()), (std::vector{Kind::clear_confirmation}));
    EXPECT_EQ(kinds(d.take_events()), (std::vector{Kind::clear_confirmation}));
    EXPECT_EQ(c.call_state(), CallState::ready);
    EXPECT_EQ(d.call_state(), CallState::ready);
}

TEST_F(Circuits, AClearConfirmationThatCarriesChargingInformationEndsTheClear) {
    // A network's clear confirmation may carry an empty address block and facilities (X.25 clause 5.2.4): here the
    // charging information of call duration.
    connect();
    a.clear(0, 0xF1);
    ASSERT_EQ(a.take_packets().size(), 1u);
    a.received(hex("10 01 17 00 05 C5 03 00 01 07"));
    EXPECT_EQ(kinds(a.take_events()), (std::vector{Kind::clear_confirmation}));
    EXPECT_EQ(a.call_state(), CallState::ready);
    EXPECT_TRUE(a.take_packets().empty());
}

TEST_F(Circuits, TimersEndCallsThatGetNoAnswer) {
    a.call({});
    a.take_packets();
    a.tick(1999);
    EXPECT_TRUE(a.take_events().empty());
    a.tick(2000);
    const auto events = a.take_events();
    ASSERT_EQ(kinds(events), (std::vector{Kind::clear_indication}));
    EXPECT_EQ(events[0].packet.diagnostic, circuit_diagnostic::call_timer);
    ASSERT_EQ(a.take_packets().at(0).type, PacketType::clear_request);
    // The clear is never confirmed either: T23 sends it again once, the connection is closed when T23 runs out a
    // second time, and the user hears nothing more.
    a.tick(2000 + 1800);
    const auto again = a.take_packets();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].type, PacketType::clear_request);
    EXPECT_EQ(again[0].diagnostic, circuit_diagnostic::call_timer);
    EXPECT_FALSE(a.finished());
    a.tick(2000 + 2 * 1800);
    EXPECT_TRUE(a.take_packets().empty());
    EXPECT_TRUE(a.take_events().empty());
    EXPECT_TRUE(a.finished());
    EXPECT_EQ(a.call_state(), CallState::ready);
}

TEST_F(Circuits, AMalformedPacketOrALostConnectionClearsTheCall) {
    connect();
    b.received(hex("10 00 23"));
    exchange();
    ASSERT_EQ(kinds(at_b), (std::vector{Kind::clear_indication}));
    EXPECT_EQ(at_b[0].packet.diagnostic, circuit_diagnostic::malformed);
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::clear_indication}));
    EXPECT_EQ(b.call_state(), CallState::ready);

    // Before any call, the peer's connection is cleared all the same, without a user to tell, on the channel the
    // packet names: the circuit of a connection that brought no call yet has none of its own.
    Circuit fresh{0, {}};
    fresh.received(hex("10 05 23"));
    const auto refusal = fresh.take_packets();
    ASSERT_EQ(refusal.size(), 1u);
    EXPECT_EQ(refusal[0].type, PacketType::clear_request);
    EXPECT_EQ(refusal[0].diagnostic, circuit_diagnostic::malformed);
    EXPECT_EQ(refusal[0].channel, 5);
    EXPECT_TRUE(fresh.take_events().empty());
    for (const char* octets : {"10 05 00 AA", "10 05 13 00 00"}) {
        Circuit unused{0, {}};
        unused.received(hex(octets));
        const auto answer = unused.take_packets();
        ASSERT_EQ(answer.size(), 1u) << octets;
        EXPECT_EQ(answer[0].channel, 5) << octets;
    }

    Circuit c{1, {}};
    c.call({});
    c.connection_lost();
    const auto events = c.take_events();
    ASSERT_EQ(kinds(events), (std::vector{Kind::clear_indication}));
    EXPECT_EQ(events[0].packet.cause, circuit_cause::out_of_order);
}

/// A packet of a type a circuit in some state does not expect is a procedure error of the peer (ISO 8208, the
/// tables of the call set-up, clearing and reset states): the call is cleared, or in data transfer reset, with the
/// diagnostic that names the state.
TEST(CircuitProcedureErrors, APacketTheStateDoesNotExpectClearsOrResetsWithItsState) {
    const auto packet = [](PacketType type) {
        Packet made;
        made.type = type;
        made.channel = 1;
        made.has_diagnostic = type == PacketType::clear_request || type == PacketType::reset_request;
        if (type == PacketType::interrupt) made.user_data = {0};
        return made;
    };
    const auto offered = [&](Circuit& circuit) { circuit.received(encode_packet(packet(PacketType::call_request))); };
    const auto calling = [](Circuit& circuit) { circuit.call({}); };
    const auto connected = [&](Circuit& circuit) {
        offered(circuit);
        circuit.accept({});
    };
    const auto interrupted = [&](Circuit& circuit) {
        connected(circuit);
        circuit.received(encode_packet(packet(PacketType::interrupt)));
    };
    struct Case {
        const char* name;
        std::function<void(Circuit&)> state;
        PacketType received;
        PacketType answer;
        std::uint8_t diagnostic;
    };
    const Case cases[] = {
        {"data before any call", [](Circuit&) {}, PacketType::data, PacketType::clear_request, 20},
        {"a reset before any call", [](Circuit&) {}, PacketType::reset_request, PacketType::clear_request, 20},
        {"a clear before any call", [](Circuit&) {}, PacketType::clear_request, PacketType::clear_confirmation, 0},
        {"flow control on a call not yet accepted", calling, PacketType::receive_ready, PacketType::clear_request, 21},
        {"a clear confirmation of no clear", calling, PacketType::clear_confirmation, PacketType::clear_request, 21},
        {"data on a call we have not accepted", offered, PacketType::data, PacketType::clear_request, 22},
        {"an acceptance of the peer's own call", offered, PacketType::call_accepted, PacketType::clear_request, 22},
        {"a call in data transfer", connected, PacketType::call_request, PacketType::clear_request, 23},
        {"an acceptance in data transfer", connected, PacketType::call_accepted, PacketType::clear_request, 23},
        {"a clear confirmation in data transfer", connected, PacketType::clear_confirmation, PacketType::clear_request,
         23},
        {"a reset confirmation of no reset", connected, PacketType::reset_confirmation, PacketType::reset_request, 27},
        {"an interrupt confirmation of no interrupt", connected, PacketType::interrupt_confirmation,
         PacketType::reset_request, 43},
        {"a second interrupt before the first is confirmed", interrupted, PacketType::interrupt,
         PacketType::reset_request, 44},
        {"a reject, which no call here agrees to", connected, PacketType::reject, PacketType::reset_request, 37},
    };
    for (const Case& item : cases) {
        Circuit circuit{1, {}};
        item.state(circuit);
        circuit.take_packets();
        circuit.take_events();
        circuit.received(encode_packet(packet(item.received)));
        const auto sent = circuit.take_packets();
        ASSERT_EQ(sent.size(), 1u) << item.name;
        EXPECT_EQ(sent[0].type, item.answer) << item.name;
        if (item.answer != PacketType::clear_confirmation) {
            // The two cause fields code a local procedure error apart (X.25 clauses 5.2.3 and 5.4.3).
            const std::uint8_t cause = item.answer == PacketType::reset_request
                                           ? circuit_cause::reset_local_procedure_error
                                           : circuit_cause::local_procedure_error;
            EXPECT_EQ(sent[0].cause, cause) << item.name;
            EXPECT_EQ(sent[0].diagnostic, item.diagnostic) << item.name;
        }
    }
}

/// Gives the circuit a bare packet of the peer's, on its channel.
void receive(Circuit& circuit, PacketType type) {
    const bool diagnostic = type == PacketType::clear_request || type == PacketType::reset_request;
    circuit.received(encode_packet(Packet{.type = type, .channel = 1, .has_diagnostic = diagnostic}));
}

/// Plays a row of a state table on a circuit brought to the row's state, and checks what the circuit sent and told
/// its user then: the types of the packets, the events, the diagnostic of the last packet sent, and the call state
/// it ends in. `apply` gives the circuit one of the row's events.
template <class Row, class Apply>
void play_row(Circuit& circuit, const Row& row, Apply apply) {
    circuit.take_packets();
    circuit.take_events();
    for (const auto event : row.events) apply(event);
    const auto packets = circuit.take_packets();
    std::vector<PacketType> types;
    for (const Packet& packet : packets) types.push_back(packet.type);
    std::vector<CircuitEvent::Kind> kinds;
    for (const CircuitEvent& event : circuit.take_events()) kinds.push_back(event.kind);
    EXPECT_EQ(types, row.sent) << row.name;
    EXPECT_EQ(kinds, row.told) << row.name;
    if (row.diagnostic && !packets.empty()) {
        EXPECT_EQ(packets.back().diagnostic, *row.diagnostic) << row.name;
    }
    EXPECT_EQ(circuit.call_state(), row.call_after) << row.name;
}

/// The reset procedure (ISO 8208 clauses 7 and 8, X.25 clause 4.4): each reset state against each reset event, and
/// the interrupt timer T26 that ends in a reset, with what the circuit sends, what it tells its user and where it
/// ends.
TEST(CircuitResets, EachResetStateAnswersEachEvent) {
    enum class Event {
        asked,
        answered,
        sends,
        interrupts,
        request,
        confirmation,
        interrupt_confirmation,
        expiry,
        interrupt_expiry,
    };
    enum class State { ready, users_reset, own_reset, peers_reset };
    struct Case {
        const char* name;
        State state;
        std::vector<Event> events;
        std::vector<PacketType> sent;
        std::vector<Kind> told;
        ResetState reset_after;
        CallState call_after = CallState::data_transfer;
        std::optional<std::uint8_t> diagnostic = std::nullopt;  ///< Of the last reset or clear request sent.
    };
    using enum Event;
    using PacketType::clear_request;
    using PacketType::data;
    using PacketType::interrupt;
    using PacketType::reset_confirmation;
    using PacketType::reset_request;
    const ResetState d1 = ResetState::flow_ready;
    const ResetState d2 = ResetState::resetting;
    const ResetState d3 = ResetState::reset_indicated;
    const CallState p4 = CallState::data_transfer;
    const std::uint8_t users_diagnostic = 5;
    const Case cases[] = {
        {"d1, asked", State::ready, {asked}, {reset_request}, {}, d2},
        {"d1, request", State::ready, {request}, {}, {Kind::reset_indication}, d3},
        {"d1, confirmation of no reset", State::ready, {confirmation}, {reset_request}, {Kind::reset_indication}, d2},
        {"d1, no timer runs", State::ready, {expiry}, {}, {}, d1},
        // T26: an interrupt whose confirmation does not come resets the call, after which the user sends again.
        {"d1, interrupt, T26",
         State::ready,
         {interrupts, interrupt_expiry},
         {interrupt, reset_request},
         {Kind::reset_indication},
         d2,
         p4,
         circuit_diagnostic::interrupt_timer},
        {"d1, interrupt confirmed, T26",
         State::ready,
         {interrupts, interrupt_confirmation, interrupt_expiry},
         {interrupt},
         {Kind::interrupt_confirmed},
         d1},
        {"d1, interrupt, T26, answered, confirmation, interrupt and data",
         State::ready,
         {interrupts, interrupt_expiry, answered, confirmation, interrupts, sends},
         {interrupt, reset_request, interrupt, data},
         {Kind::reset_indication},
         d1},
        // Our user's reset waits for its confirmation.
        {"user's d2, asked again", State::users_reset, {asked}, {}, {}, d2},
        {"user's d2, crossing request", State::users_reset, {request}, {}, {Kind::reset_confirmation}, d1},
        {"user's d2, confirmation", State::users_reset, {confirmation}, {}, {Kind::reset_confirmation}, d1},
        {"user's d2, data waits for the confirmation",
         State::users_reset,
         {sends, confirmation},
         {data},
         {Kind::reset_confirmation},
         d1},
        // T22 sends the request again, R22 (1) times, before the call is cleared.
        {"user's d2, T22", State::users_reset, {expiry}, {reset_request}, {}, d2, p4, users_diagnostic},
        {"user's d2, T22, confirmation",
         State::users_reset,
         {expiry, confirmation},
         {reset_request},
         {Kind::reset_confirmation},
         d1},
        {"user's d2, T22 twice",
         State::users_reset,
         {expiry, expiry},
         {reset_request, clear_request},
         {Kind::clear_indication},
         d2,
         CallState::clearing,
         circuit_diagnostic::reset_timer},
        // The circuit's own reset, of which the user has had the indication.
        {"own d2, crossing request", State::own_reset, {request}, {}, {}, d1},
        {"own d2, confirmation", State::own_reset, {confirmation}, {}, {}, d1},
        {"own d2, T22", State::own_reset, {expiry}, {reset_request}, {}, d2, p4, circuit_diagnostic::invalid_for_d1},
        {"own d2, T22 twice",
         State::own_reset,
         {expiry, expiry},
         {reset_request, clear_request},
         {Kind::clear_indication},
         d2,
         CallState::clearing,
         circuit_diagnostic::reset_timer},
        // The user's answer is for the circuit to take: the peer confirms this reset. What the user sent before it
        // is overtaken by the reset; what it sends after it waits for the reset to be done.
        {"own d2, answered", State::own_reset, {answered}, {}, {}, d2},
        {"own d2, data before the answer", State::own_reset, {sends, confirmation, answered}, {}, {}, d1},
        {"own d2, answered, data", State::own_reset, {answered, sends}, {}, {}, d2},
        {"own d2, answered, data, confirmation", State::own_reset, {answered, sends, confirmation}, {data}, {}, d1},
        {"own d2, answered, data, crossing request", State::own_reset, {answered, sends, request}, {data}, {}, d1},
        {"own d2, answered, data, T22, confirmation",
         State::own_reset,
         {answered, sends, expiry, confirmation},
         {reset_request, data},
         {},
         d1},
        {"own d2, answered, interrupt and data, confirmation",
         State::own_reset,
         {answered, sends, interrupts, confirmation},
         {interrupt, data},
         {},
         d1},
        {"own d2, answered, interrupt, confirmation, T26",
         State::own_reset,
         {answered, interrupts, confirmation, interrupt_expiry},
         {interrupt, reset_request},
         {Kind::reset_indication},
         d2,
         p4,
         circuit_diagnostic::interrupt_timer},
        {"own d2, confirmation, then the answer",
         State::own_reset,
         {confirmation, sends, answered, sends},
         {data},
         {},
         d1},
        // The user's request crossed that indication on its way: the user waits for a confirmation.
        {"own d2, asked", State::own_reset, {asked}, {}, {}, d2},
        {"own d2, asked, confirmation", State::own_reset, {asked, confirmation}, {}, {Kind::reset_confirmation}, d1},
        {"own d2, asked, crossing request", State::own_reset, {asked, request}, {}, {Kind::reset_confirmation}, d1},
        // The peer's reset waits for our user's confirmation.
        {"d3, asked", State::peers_reset, {asked}, {reset_request}, {Kind::reset_confirmation}, d1},
        {"d3, request again", State::peers_reset, {request}, {}, {}, d3},
        {"d3, data before the answer", State::peers_reset, {sends, answered}, {reset_confirmation}, {}, d1},
        {"d3, no timer runs", State::peers_reset, {expiry}, {}, {}, d3},
        // A confirmation of no reset of ours is the peer's error in d3: the circuit resets with #29. The user's
        // indication stands for that reset as well; its answer confirms nothing, and then its data waits.
        {"d3, confirmation of no reset",
         State::peers_reset,
         {confirmation},
         {reset_request},
         {},
         d2,
         p4,
         circuit_diagnostic::invalid_for_d3},
        {"d3, confirmation of no reset, answered, data, confirmation",
         State::peers_reset,
         {confirmation, answered, sends, confirmation},
         {reset_request, data},
         {},
         d1},
    };
    for (const Case& item : cases) {
        Circuit circuit{1, {}};
        Tenths clock = 0;
        const auto apply = [&](Event event) {
            switch (event) {
            case asked: return circuit.reset(0, 9);
            case answered: return circuit.confirm_reset();
            case sends: return circuit.send_data(hex("AB"), false, false, false);
            case interrupts: return circuit.interrupt(hex("CD"));
            case request: return receive(circuit, PacketType::reset_request);
            case confirmation: return receive(circuit, PacketType::reset_confirmation);
            case interrupt_confirmation: return receive(circuit, PacketType::interrupt_confirmation);
            case expiry: return circuit.tick(clock += circuit.settings().reset_timer);
            case interrupt_expiry: return circuit.tick(clock += circuit.settings().interrupt_timer);
            }
        };
        receive(circuit, PacketType::call_request);
        circuit.accept({});
        if (item.state == State::users_reset) circuit.reset(0, users_diagnostic);
        if (item.state == State::own_reset) receive(circuit, PacketType::reset_confirmation);
        if (item.state == State::peers_reset) receive(circuit, PacketType::reset_request);
        play_row(circuit, item, apply);
        if (item.call_after == CallState::data_transfer) {
            EXPECT_EQ(circuit.reset_state(), item.reset_after) << item.name;
        }
    }
}

/// The clearing procedure (ISO 8208, the call set-up and clearing states p2 and p6 with T21, T23 and R23): each
/// way into p6 against each event, with what the circuit sends, what it tells its user and where it ends.
TEST(CircuitClears, EachClearingStateAnswersEachEvent) {
    enum class Event { asked, expiry, confirmation, request, accepted, data };
    enum class State { calling, users_clear, refused_offer, own_clear, refusal_before_any_call };
    struct Case {
        const char* name;
        State state;
        std::vector<Event> events;
        std::vector<PacketType> sent;
        std::vector<Kind> told;
        CallState call_after;
        std::optional<std::uint8_t> diagnostic = std::nullopt;  ///< Of the last clear request sent.
        std::uint8_t retransmissions = CircuitSettings{}.clear_retransmissions;
    };
    using enum Event;
    using PacketType::clear_request;
    const CallState p1 = CallState::ready;
    const CallState p6 = CallState::clearing;
    const std::uint8_t users_diagnostic = 5;
    const Case cases[] = {
        // T21 clears the call; its clear request is timed by T23 like any other.
        {"p2, T21, acceptance too late",
         State::calling,
         {expiry, accepted},
         {clear_request},
         {Kind::clear_indication},
         p6,
         circuit_diagnostic::call_timer},
        {"p2, T21, T23, confirmation",
         State::calling,
         {expiry, expiry, confirmation},
         {clear_request, clear_request},
         {Kind::clear_indication},
         p1},
        // The user's clear: T23 sends the same request again, R23 (1) times, before the channel is free.
        {"user's p6, confirmation", State::users_clear, {confirmation}, {}, {Kind::clear_confirmation}, p1},
        {"user's p6, asked again", State::users_clear, {asked}, {}, {}, p6},
        {"user's p6, data is discarded", State::users_clear, {data}, {}, {}, p6},
        {"user's p6, T23", State::users_clear, {expiry}, {clear_request}, {}, p6, users_diagnostic},
        {"user's p6, T23, confirmation",
         State::users_clear,
         {expiry, confirmation},
         {clear_request},
         {Kind::clear_confirmation},
         p1},
        {"user's p6, T23, crossing request",
         State::users_clear,
         {expiry, request},
         {clear_request},
         {Kind::clear_confirmation},
         p1},
        {"user's p6, T23 twice",
         State::users_clear,
         {expiry, expiry},
         {clear_request},
         {Kind::clear_confirmation},
         p1,
         users_diagnostic},
        {"user's p6, T23 with no retransmission",
         State::users_clear,
         {expiry},
         {},
         {Kind::clear_confirmation},
         p1,
         std::nullopt,
         0},
        {"refused offer, T23 twice",
         State::refused_offer,
         {expiry, expiry},
         {clear_request},
         {Kind::clear_confirmation},
         p1},
        // The circuit's own clear, of which the user heard when it began.
        {"own p6, confirmation", State::own_clear, {confirmation}, {}, {}, p1},
        {"own p6, T23", State::own_clear, {expiry}, {clear_request}, {}, p6, circuit_diagnostic::invalid_for_p4},
        {"own p6, T23 twice", State::own_clear, {expiry, expiry}, {clear_request}, {}, p1},
        {"refusal before any call, T23",
         State::refusal_before_any_call,
         {expiry},
         {clear_request},
         {},
         p6,
         circuit_diagnostic::malformed},
        {"refusal before any call, T23 twice",
         State::refusal_before_any_call,
         {expiry, expiry},
         {clear_request},
         {},
         p1},
    };
    for (const Case& item : cases) {
        Circuit circuit{1, {.clear_retransmissions = item.retransmissions}};
        Tenths clock = 0;
        const auto apply = [&](Event event) {
            switch (event) {
            case asked: return circuit.clear(0, 9);
            case expiry: {
                const CircuitSettings& settings = circuit.settings();
                return circuit.tick(clock += circuit.call_state() == CallState::calling ? settings.call_timer
                                                                                        : settings.clear_timer);
            }
            case confirmation: return receive(circuit, PacketType::clear_confirmation);
            case request: return receive(circuit, PacketType::clear_request);
            case accepted: return receive(circuit, PacketType::call_accepted);
            case data: return receive(circuit, PacketType::data);
            }
        };
        switch (item.state) {
        case State::calling: circuit.call({}); break;
        case State::users_clear:
            receive(circuit, PacketType::call_request);
            circuit.accept({});
            circuit.clear(0, users_diagnostic);
            break;
        case State::refused_offer:
            receive(circuit, PacketType::call_request);
            circuit.clear(0, users_diagnostic);
            break;
        case State::own_clear:
            receive(circuit, PacketType::call_request);
            circuit.accept({});
            receive(circuit, PacketType::clear_confirmation);
            break;
        case State::refusal_before_any_call: circuit.received(hex("10 00 23")); break;
        }
        play_row(circuit, item, apply);
        EXPECT_EQ(circuit.finished(), item.call_after == p1) << item.name;
    }
}

TEST(CircuitProcedureErrors, OnlyAnInterruptOfThePeersIsConfirmed) {
    Circuit circuit{1, {}};
    circuit.received(encode_packet(Packet{.type = PacketType::call_request, .channel = 1}));
    circuit.accept({});
    circuit.take_packets();
    circuit.confirm_interrupt();
    EXPECT_TRUE(circuit.take_packets().empty()) << "a confirmation of no interrupt would be the peer's error #43";
    circuit.received(encode_packet(Packet{.type = PacketType::interrupt, .channel = 1, .user_data = {7}}));
    circuit.confirm_interrupt();
    circuit.confirm_interrupt();
    const auto sent = circuit.take_packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, PacketType::interrupt_confirmation);
}

// In sequence, no packet beyond the window is taken; the called user is busy, so none is acknowledged. A call that
// named no window may have ends that agreed one above 2 by subscription: it is held to the largest of its numbering.
TEST(CircuitProcedureErrors, DataBeyondTheWindowResetsTheCall) {
    const struct {
        const char* what;
        const char* facilities;
        std::uint8_t window;
    } cases[] = {
        {"window 3 towards the called side", "43 02 03", 3},
        {"no window named, modulo 8", "", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Circuit circuit{1, {}};
        Packet call{.type = PacketType::call_request, .channel = 1};
        call.facilities = hex(c.facilities);
        circuit.received(encode_packet(call));
        circuit.accept({});
        circuit.set_receiver_busy(true);
        circuit.take_packets();
        circuit.take_events();
        for (std::uint8_t ps = 0; ps < c.window; ++ps) circuit.received(encode_packet(Packet{.channel = 1, .ps = ps}));
        EXPECT_EQ(circuit.take_events().size(), c.window);
        EXPECT_TRUE(circuit.take_packets().empty());
        EXPECT_EQ(circuit.reset_state(), ResetState::flow_ready);
        circuit.received(encode_packet(Packet{.channel = 1, .ps = c.window}));
        const auto sent = circuit.take_packets();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].type, PacketType::reset_request);
        EXPECT_EQ(sent[0].diagnostic, circuit_diagnostic::invalid_ps);
    }
}

TEST(CircuitProcedureErrors, NothingAfterTheEndOfACallIsAnswered) {
    // The clear and what followed it came in one segment: the connection is done with.
    Circuit circuit{1, {}};
    circuit.received(encode_packet(Packet{.type = PacketType::call_request, .channel = 1}));
    circuit.accept({});
    circuit.take_packets();
    circuit.received(encode_packet(Packet{.type = PacketType::clear_request, .channel = 1, .has_diagnostic = true}));
    circuit.received(encode_packet(Packet{.type = PacketType::data, .channel = 1}));
    const auto sent = circuit.take_packets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].type, PacketType::clear_confirmation);
    EXPECT_TRUE(circuit.finished());
}

TEST_F(Circuits, DataOutOfSequenceResetsTheCircuit) {
    connect();
    send_b_data_out_of_sequence();
    ASSERT_EQ(kinds(at_b), (std::vector{Kind::reset_indication}));
    EXPECT_EQ(at_b[0].packet.diagnostic, circuit_diagnostic::invalid_ps);
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::reset_indication}));
    a.confirm_reset();
    exchange();
    EXPECT_EQ(b.reset_state(), ResetState::flow_ready);
    EXPECT_EQ(kinds(at_b), (std::vector{Kind::reset_indication}));
}

TEST_F(Circuits, DataTheUserSendsAfterAnsweringTheCircuitsOwnResetArrivesOnceThePeerConfirmsIt) {
    connect();
    send_b_data_out_of_sequence();
    ASSERT_EQ(kinds(at_b), (std::vector{Kind::reset_indication}));
    // b's user answers and sends at once; a's user has yet to answer the reset a heard of.
    b.confirm_reset();
    b.send_data(hex("AB CD"), false, false, false);
    exchange();
    EXPECT_EQ(kinds(at_a), (std::vector{Kind::reset_indication}));
    EXPECT_EQ(b.queued_packets(), 1u);
    a.confirm_reset();
    exchange();
    ASSERT_EQ(kinds(at_a), (std::vector{Kind::reset_indication, Kind::data}));
    EXPECT_EQ(shown(at_a[1].packet.user_data), shown(hex("AB CD")));
    EXPECT_EQ(at_a[1].packet.ps, 0);
    EXPECT_EQ(a.reset_state(), ResetState::flow_ready);
    EXPECT_EQ(b.reset_state(), ResetState::flow_ready);
}

}  // namespace
}  // namespace kesta::xot

namespace kesta::xot {
namespace {

TEST(CircuitNegotiation, PacketSizesAndWindowsOfTheCallHoldForItsData) {
    Circuit caller{1, {}};
    Circuit called{0, {}};
    Packet call;
    // Towards the caller first: 1024 octets and window 3 that way, 256 octets and window 4 the other.
    call.facilities = test::hex("42 0A 08 43 03 04");
    caller.call(call);
    called.received(encode_packet(caller.take_packets().at(0)));
    EXPECT_EQ(called.sending_packet_size(), 1024u);
    EXPECT_EQ(called.receiving_packet_size(), 256u);
    EXPECT_EQ(called.sending_window(), 3);
    called.accept({});
    caller.received(encode_packet(called.take_packets().at(0)));
    EXPECT_EQ(caller.sending_packet_size(), 256u);
    EXPECT_EQ(caller.receiving_packet_size(), 1024u);
    EXPECT_EQ(caller.sending_window(), 4);

    called.send_data(Octets(1000, 7), false, false, false);
    const auto packets = called.take_packets();
    ASSERT_EQ(packets.size(), 1u);
    caller.received(encode_packet(packets[0]));
    caller.take_events();
    EXPECT_EQ(caller.reset_state(), ResetState::flow_ready);

    // The acceptance may answer other values; they are the ones that hold.
    Circuit second_caller{1, {}};
    Circuit second_called{0, {}};
    second_caller.call(call);
    second_called.received(encode_packet(second_caller.take_packets().at(0)));
    Packet acceptance;
    acceptance.facilities = test::hex("42 07 07");
    acceptance.has_addresses = true;
    second_called.accept(acceptance);
    second_caller.received(encode_packet(second_called.take_packets().at(0)));
    EXPECT_EQ(second_caller.sending_packet_size(), 128u);
    EXPECT_EQ(second_called.sending_packet_size(), 128u);
}

}  // namespace
}  // namespace kesta::xot

namespace kesta::xot {
namespace {

TEST(ExtendedNumbering, ACallerOfModulo128IsAnsweredInKindAndItsWindowGoesBeyondSeven) {
    Circuit caller{1, {.modulo = Modulo::one_twenty_eight}};
    Circuit called{0, {}};
    Packet call;
    call.facilities = test::hex("43 0A 0A");
    caller.call(call);
    called.received(encode_packet(caller.take_packets().at(0)));
    called.take_events();
    EXPECT_EQ(called.modulo(), Modulo::one_twenty_eight);
    EXPECT_EQ(called.sending_window(), 10);
    called.accept({});
    const Packet acceptance = called.take_packets().at(0);
    EXPECT_EQ(acceptance.modulo, Modulo::one_twenty_eight);
    caller.received(encode_packet(acceptance));
    ASSERT_EQ(caller.call_state(), CallState::data_transfer);

    // Ten packets leave before the first acknowledgement; then the numbers go on past 127 and wrap.
    constexpr std::size_t packets = 150;
    const Octets unit = test::pattern(128 * packets);
    caller.send_data(unit, false, false, false);
    std::vector<Packet> first = caller.take_packets();
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first.back().ps, 9);
    Octets joined;
    std::size_t received = 0;
    std::optional<std::uint8_t> highest;
    for (std::vector<Packet> batch = std::move(first); !batch.empty(); batch = caller.take_packets()) {
        for (const Packet& packet : batch) {
            EXPECT_EQ(packet.modulo, Modulo::one_twenty_eight);
            if (packet.type == PacketType::data) highest = std::max(highest.value_or(0), packet.ps);
            called.received(encode_packet(packet));
        }
        for (const CircuitEvent& event : called.take_events()) {
            ASSERT_EQ(event.kind, CircuitEvent::Kind::data);
            append(joined, event.packet.user_data);
            ++received;
        }
        for (const Packet& answer : called.take_packets()) caller.received(encode_packet(answer));
    }
    EXPECT_EQ(received, packets);
    EXPECT_EQ(shown(joined), shown(unit));
    EXPECT_EQ(highest, 127);
    EXPECT_EQ(caller.reset_state(), ResetState::flow_ready);
    EXPECT_EQ(called.reset_state(), ResetState::flow_ready);

    // A data packet numbered modulo 8 on this call has a wrong format identifier: the circuit is reset.
    Packet stray;
    stray.channel = 1;
    called.received(encode_packet(stray));
    const auto events = called.take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, CircuitEvent::Kind::reset_indication);
    EXPECT_EQ(events[0].packet.diagnostic, circuit_diagnostic::invalid_format_identifier);
    const auto reset = called.take_packets();
    ASSERT_EQ(reset.size(), 1u);
    EXPECT_EQ(reset[0].type, PacketType::reset_request);
    EXPECT_EQ(reset[0].modulo, Modulo::one_twenty_eight);
}

}  // namespace
}  // namespace kesta::xot
