/*
 * Tests the method from both its sides, with fakes standing in for TCP and for the user above it.
 * A test calls requests such as connect_request or data_request, or hands in TPI messages through
 * from_tcp, then checks the messages left on the fake streams, the calls and trace lines kept by
 * the fake user, and the contexts' states. In the fixture nothing reaches the method from TCP
 * until answer_tcp runs, so a test can stop between a request and its acknowledgement. A test
 * calls make before it offers connections, and takes a released context's number out of `taken`
 * before it expects offer to return that context again.
 */
#include "modules/stackmux/access/rfc1006/rfc1006_method.h"

#include <fmt/printf.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "base/octet_reader.h"
#include "messages/tpi.h"
#include "modules/stackmux/access/rfc1006/fake_ports.h"
#include "support/octets.h"

namespace kesta::rfc1006 {
namespace {

using kesta::test::hex;
using kesta::test::pattern;

std::int32_t primitive(const TpiMessage& message) {
    return read_padded_record<tpi::TPrimitiveOnly>(message.control).PRIM_type.value();
}

// The leading flag is true on the acknowledgements built in this document and false on indications
// and on T_CONN_CON, which matches TPI, where acknowledgements travel as high-priority protocol
// messages. `correct` is the primitive being acknowledged, which is how the method tells one
// T_OK_ACK from another.
TpiMessage ok_ack(std::int32_t correct) {
    return {true, to_octets(octets_of(tpi::TOkAck{tpi::T_OK_ACK, correct})), {}};
}

TpiMessage data_ind(OctetSpan data) {
    return {false, to_octets(octets_of(tpi::TData{tpi::T_DATA_IND, 0})), to_octets(data)};
}

TpiMessage primitive_only(std::int32_t type) {
    return {false, to_octets(octets_of(tpi::TPrimitiveOnly{type})), {}};
}

/// The method over a listener and `pool` connection streams, with a TCP below that answers every request at
/// once, as a well-behaved provider does.
class Rfc1006MethodTest : public ::testing::Test {
protected:
    // The listener must be allocated first: stream_of finds a stream by context number minus one,
    // so context 1 is the listener on streams[0] and the pool starts at context 2 on streams[1].
    // The -1 sets no slice size, so a TPKT of 2052 octets leaves as one request; the second
    // setting is 1 for the listener and 0 for the pool.
    void make(int pool) {
        listener = method.allocate(streams.emplace_back(), {-1, 1}, 353);
        for (int i = 0; i < pool; ++i) method.allocate(streams.emplace_back(), {-1, 0}, 353);
    }
    // Goes by the context's number and not by its place in contexts(), so the contexts that remain
    // after an unlink still find their own streams.
    FakeStream& stream_of(const Rk6Context& context) { return streams[static_cast<std::size_t>(context.number() - 1)]; }
    // contexts() gives const access, while the method's calls take a context they may change,
    // hence the cast. An unknown number throws, so a wrong number in a test fails at once instead
    // of giving a null pointer.
    Rk6Context& context(int number) {
        for (const Rk6Context& each : method.contexts()) {
            if (each.number() == number) return const_cast<Rk6Context&>(each);
        }
        throw std::out_of_range("no such context");
    }

    /// Answers what TCP was sent, until nothing more is; the data requests are kept in `wire`.
    void answer_tcp() {
        // An answer on one stream can make the method send on another that this pass has already
        // visited: the acknowledged bind of an accepting context leads to a T_CONN_RES on the
        // listener. The passes therefore repeat until a whole one finds nothing sent.
        for (bool more = true; more;) {
            more = false;
            for (const Rk6Context& each : method.contexts()) {
                Rk6Context& context = const_cast<Rk6Context&>(each);
                FakeStream& stream = stream_of(context);
                while (!stream.sent.empty()) {
                    more = true;
                    // The message leaves the queue before it is answered, because the answer runs
                    // the method, which may append its next request to this same queue; the inner
                    // loop then picks that up in order.
                    TpiMessage message = std::move(stream.sent.front());
                    stream.sent.pop_front();
                    answer(context, message);
                }
            }
        }
    }
    // Plays the provider for one request, on the context whose stream carried it. Data requests
    // get no acknowledgement in TPI and are just stored; primitives without a case are dropped
    // unanswered.
    void answer(Rk6Context& context, const TpiMessage& message) {
        switch (primitive(message)) {
        case tpi::T_BIND_REQ: {
            Octets ack = to_octets(octets_of(tpi::TBindAck{tpi::T_BIND_ACK, 0, 0, 0}));
            method.from_tcp(context, {true, ack, {}});
            break;
        }
        case tpi::T_CAPABILITY_REQ: {
            tpi::TCapabilityAck ack{};
            ack.PRIM_type = tpi::T_CAPABILITY_ACK;
            // The context's number serves as its acceptor id, which gives each context a different
            // one.
            ack.ACCEPTOR_id = context.number();
            method.from_tcp(context, {true, to_octets(octets_of(ack)), {}});
            break;
        }
        case tpi::T_CONN_RES:
            // The sequence number is noted even when the answer is withheld. With refuse_responses
            // set the T_CONN_RES stays outstanding, and the test sends its own T_ERROR_ACK at the
            // moment it chooses.
            accepted.push_back(read_padded_record<tpi::TConnRes>(message.control).SEQ_number.value());
            if (!refuse_responses) method.from_tcp(context, ok_ack(tpi::T_CONN_RES));
            break;
        case tpi::T_CONN_REQ:
            connects.push_back(message.control);
            // This acknowledges the request but does not report the connection as made: a test
            // that needs the connection up hands in the T_CONN_CON itself.
            method.from_tcp(context, ok_ack(tpi::T_CONN_REQ));
            break;
        case tpi::T_DISCON_REQ:
            // The sequence number tells two uses apart: -1 closes the connection on its own
            // stream, while another value refuses the indication with that number on the listener.
            disconnects.push_back(read_padded_record<tpi::TDisconReq>(message.control).SEQ_number.value());
            method.from_tcp(context, ok_ack(tpi::T_DISCON_REQ));
            break;
        case tpi::T_UNBIND_REQ:
            ++unbinds;
            method.from_tcp(context, ok_ack(tpi::T_UNBIND_REQ));
            break;
        case tpi::T_DATA_REQ: wire[context.number()].push_back(message.data); break;
        default: break;
        }
    }

    /// TCP offers a connection on the listener; the context that takes it.
    Rk6Context* offer(std::int32_t sequence) {
        // The address is 16 octets long at offset 24, directly behind the six 4-octet fields of
        // the indication: 6 * 4 = 24. It holds family 2, port 4000 and the host 10.0.0.9.
        tpi::TConnInd indication{tpi::T_CONN_IND, 16, 24, 0, 0, sequence};
        Octets control = to_octets(octets_of(indication));
        append(control, octets_of(tpi::InetAddress{2, 4000, {10, 0, 0, 9}, {}}));
        method.from_tcp(*listener, {false, control, {}});
        // Runs the accept to its end: the bind of the chosen context and the T_CONN_RES on the
        // listener are both sent and answered here, unless refuse_responses holds back the last
        // answer.
        answer_tcp();
        for (const Rk6Context& each : method.contexts()) {
            // Several contexts may be waiting for a CR at once, so one that an earlier offer
            // returned is skipped through `taken`. A context that was freed but is still listed
            // there would be skipped too, and offer would return null although the connection was
            // accepted.
            if (each.state() == ContextState::reserved && each.receiver().phase() == Class0Phase::awaiting_cr &&
                std::find(taken.begin(), taken.end(), each.number()) == taken.end()) {
                taken.push_back(each.number());
                return const_cast<Rk6Context*>(&each);
            }
        }
        return nullptr;
    }

    /// An incoming connection taken through its CR and the engine's answer into data transfer; the CC it sent is
    /// taken off the wire.
    Rk6Context* connected_incoming(std::int32_t sequence) {
        Rk6Context* context = offer(sequence);
        if (context == nullptr) return nullptr;
        // A TPKT of 0x11 = 17 octets: 4 of header, the length octet 0C, and the 12 it counts. It
        // is a CR from reference 7 for class 0, with calling TSEL "a" (61) and called TSEL "b"
        // (62).
        method.from_tcp(*context, data_ind(hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62")));
        method.connect_response(*context, {});
        answer_tcp();
        // Called for its side effect: it empties the context's wire, so that a later check sees
        // just what the test sends itself.
        wire_of(*context);
        return context;
    }

    /// The octets sent on a context's stream so far, as one.
    Octets wire_of(const Rk6Context& context) {
        Octets all;
        for (const Octets& piece : wire[context.number()]) append(all, piece);
        // Reading empties the record, so a second call returns the octets sent since the first. A
        // test that must see where one request ends and the next begins looks at `wire` directly.
        wire[context.number()].clear();
        return all;
    }

    /// Ends the connection on a context as a peer that closes TCP does.
    void peer_closes(Rk6Context& context) {
        method.from_tcp(context, primitive_only(tpi::T_ORDREL_IND));
        answer_tcp();
        // The freed context may serve the next offer, which would pass over it if its number
        // stayed in the list.
        std::erase(taken, context.number());
    }

    // Must be declared before `method`, which is constructed with it: members are initialised in
    // the order of their declaration.
    FakeUser user;
    Rfc1006Method method{MethodSettings{}, user};
    // A deque, because adding at its end leaves references to the earlier streams valid, and the
    // method works on the very streams handed to allocate.
    std::deque<FakeStream> streams;
    Rk6Context* listener = nullptr;
    // By context number, with one element for each T_DATA_REQ, so both the octets and the division
    // into requests can be checked.
    std::map<int, std::vector<Octets>> wire;
    std::vector<std::int32_t> accepted;
    std::vector<Octets> connects;
    std::vector<std::int32_t> disconnects;
    // Contexts that offer has returned and that have not been released since.
    std::vector<int> taken;
    int unbinds = 0;
    bool refuse_responses = false;
};

TEST_F(Rfc1006MethodTest, AnIncomingCrIsAcceptedAndAnsweredWithTheCc) {
    make(2);
    Rk6Context* context = offer(5);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(accepted, std::vector<std::int32_t>{5}) << "the T_CONN_RES answers the indication";
    EXPECT_EQ(context->peer_address(), (std::array<std::uint8_t, 4>{10, 0, 0, 9}));

    method.from_tcp(*context, data_ind(hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62")));
    ASSERT_EQ(user.indications.size(), 1u);
    EXPECT_EQ(user.indications[0].sap_index, 354);
    method.connect_response(*context, {});
    answer_tcp();
    // The CC names the CR's reference 7 as its destination and 1 as its own source. The parameter
    // C0 01 0B gives a TPDU size of 2 to the power 11, 2048 octets, on which the sizes below rest.
    EXPECT_EQ(wire_of(*context), hex("03 00 00 11 0C D0 00 07 00 01 00 C0 01 0B C6 01 00"));

    method.data_request(*context, pattern(5000), end_of_tsdu);
    answer_tcp();
    // A DT of 2048 octets has 3 of header and 2045 of data, and the TPKT header adds 4, which
    // makes 2052. The 5000 octets split into 2045 + 2045 + 910, and the last piece gives 910 + 7 =
    // 917.
    const auto& sent = wire[context->number()];
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].size(), 2052u);
    EXPECT_EQ(sent[1].size(), 2052u);
    EXPECT_EQ(sent[2].size(), 917u);
    EXPECT_EQ(user.ready, 1) << "one T-READY once all of it went to TCP";
}

TEST_F(Rfc1006MethodTest, ATsdusDtsAreTracedOneByOneWhenTracesAreWantedAndMakeNoLineWhenNot) {
    make(2);
    Rk6Context* context = connected_incoming(5);
    ASSERT_NE(context, nullptr);
    const auto count = [&](std::string_view text) { return std::ranges::count(user.lines, text); };
    const auto send_lines = [&] {
        return std::ranges::count_if(user.lines, [](std::string_view line) {
            return line.starts_with("[RK6Tp0SendDT]") || line.starts_with("[RK6TcpDATA_REQ]");
        });
    };
    // Put together while the connection is open, with the state read from the context, so the text
    // follows the value of the enumerator. The same line is expected three times, as the state
    // does not change between the DTs of one TSDU.
    const std::string entering = "[RK6TcpDATA_REQ]: Entering (CtxNb = " + std::to_string(context->number()) +
                                 ", State = 0x" + fmt::sprintf("%x", static_cast<int>(context->state())) +
                                 ", Flag = 0x20).";
    const Octets tsdu = pattern(5000);
    // Both rounds send the same TSDU on the same connection and expect the same octets: the trace
    // setting may change the lines but never what goes to TCP. The lines are cleared in each round
    // so that the counts cover one request.
    for (const bool traced : {true, false}) {
        user.traced = traced;
        user.lines.clear();
        method.data_request(*context, tsdu, end_of_tsdu);
        answer_tcp();
        const auto part = [&](std::size_t from, std::size_t to) {
            return Octets(tsdu.begin() + from, tsdu.begin() + to);
        };
        EXPECT_EQ(wire_of(*context), dt_header(2045, false) + part(0, 2045) + dt_header(2045, false) +
                                         part(2045, 4090) + dt_header(910, true) + part(4090, 5000));
        if (!traced) {
            // Not one line of either sending routine may appear, whatever its text; the prefixes
            // catch more than the exact lines counted in the traced round.
            EXPECT_EQ(send_lines(), 0);
            continue;
        }
        EXPECT_EQ(count("[RK6Tp0SendDT]: Initial user data size is 5000."), 1);
        EXPECT_EQ(count("[RK6Tp0SendDT]: User data size (5000) > TPDU size - 3 (2045), fragmenting."), 1);
        EXPECT_EQ(count("[RK6Tp0SendDT]: Current TPKT and user data sizes are 2052 and 2045."), 2);
        EXPECT_EQ(count("[RK6Tp0SendDT]: Last TPKT and user data sizes are 917 and 910."), 1);
        EXPECT_EQ(count(entering), 3) << "each DT is a request to TCP";
        EXPECT_EQ(count("[RK6TcpDATA_REQ]: Last TIDU encountered (size = 2052)."), 2);
        EXPECT_EQ(count("[RK6TcpDATA_REQ]: Last TIDU encountered (size = 917)."), 1);
    }
}

TEST_F(Rfc1006MethodTest, TheEventLinesOfAConnectionNameItsContextPeerAndChannel) {
    // Two pool contexts are needed: the first outgoing connection is still held when the second
    // one, near the end of the test, asks for a context.
    make(2);
    const auto logged = [&](std::string_view text) { return std::ranges::find(user.lines, text) != user.lines.end(); };
    Rk6Context* incoming = offer(5);
    ASSERT_NE(incoming, nullptr);
    method.from_tcp(*incoming, data_ind(hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62")));
    ASSERT_NE(incoming->channel, nullptr);
    // The channel exists once the CR has been indicated, and its word must be set before the
    // response, because the line logged on accepting the connection prints it.
    incoming->channel->user.own_word = 0xBEEF;
    method.connect_response(*incoming, {});
    answer_tcp();
    const std::string label = fmt::sprintf("chan#0x%x/sap#%d", 0xBEEF, incoming->transport_sap());
    // The peer's address: its first octet ends the event's line, each other octet has a line under it.
    const auto in_a_row = [&](const std::vector<std::string>& expected) {
        // Looks for the expected lines as an unbroken run in this order, so another line in
        // between makes the check fail. An empty result has its beginning at the end of the lines.
        return std::ranges::search(user.lines, expected).begin() != user.lines.end();
    };
    const std::string under_accepting(57, ' ');
    EXPECT_TRUE(in_a_row({"[RK6]: LOG ctx#2: Accepting TCP connection (source IP = 10.", under_accepting + "0.",
                          under_accepting + "0.", under_accepting + "9)."}));
    EXPECT_TRUE(logged("[RK6]: LOG ctx#2: Accepting TP connection (" + label + ")."));
    peer_closes(*incoming);
    EXPECT_TRUE(logged("[RK6]: LOG ctx#2: TCP connection gracefully closed by remote."));
    EXPECT_TRUE(logged("[RK6]: LOG ctx#2: Context released."));

    kernel::chcb* outgoing = user.new_channel();
    outgoing->user.own_word = 0x1F;
    method.connect_request({outgoing, 354, 0, as_octets("b"), hex("C0 A8 00 FF"), {}, {}});
    answer_tcp();
    ASSERT_NE(user.connected, nullptr);
    // The number comes from the context that was really chosen, since the test does not fix which
    // free one serves an outgoing request.
    const std::string context_name = "[RK6]: LOG ctx#" + std::to_string(user.connected->number());
    EXPECT_TRUE(logged(context_name + ": Context allocated (chan#0x1f/sap#354)."));
    // One blank more than under the accepting line, in step with "Initiating" being one letter
    // longer than "Accepting".
    const std::string under_initiating(58, ' ');
    EXPECT_TRUE(in_a_row({context_name + ": Initiating TCP connection (target IP = 192.", under_initiating + "168.",
                          under_initiating + "0.", under_initiating + "255)."}));

    // Without traces the octets' lines, which are trace lines, are not made: the event's line names the whole
    // address.
    user.traced = false;
    user.lines.clear();
    method.connect_request({user.new_channel(), 354, 0, as_octets("b"), hex("C0 A8 00 FE"), {}, {}});
    answer_tcp();
    EXPECT_TRUE(std::ranges::any_of(user.lines, [](std::string_view line) {
        return line.ends_with(": Initiating TCP connection (target IP = 192.168.0.254).");
    }));
    EXPECT_TRUE(std::ranges::none_of(user.lines, [](std::string_view line) { return line.starts_with(' '); }));
}

TEST_F(Rfc1006MethodTest, ACrRefusedWithADrLeavesTcpToThePeerToCloseAndClosesItWhenThePeerDoesNot) {
    // With one context in the pool, each of the four rounds can start only if the round before
    // gave the context back.
    make(1);
    // The engine refuses the indicated CR, or the peer sends a DT while the CC is owed: either way a DR goes.
    enum class Refusal { by_the_engine, of_a_tpdu_while_the_cc_is_owed };
    std::int32_t sequence = 5;
    for (Refusal refusal : {Refusal::by_the_engine, Refusal::of_a_tpdu_while_the_cc_is_owed}) {
        for (bool peer_closes_tcp : {true, false}) {
            SCOPED_TRACE(testing::Message() << "refusal " << static_cast<int>(refusal) << ", the peer "
                                            << (peer_closes_tcp ? "closes" : "stays"));
            Rk6Context* context = offer(sequence++);
            ASSERT_NE(context, nullptr) << "the stream is free again";
            method.from_tcp(*context, data_ind(hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62")));
            if (refusal == Refusal::by_the_engine) {
                method.disconnect_request(*context);  // no listener on "b"
            } else {
                // A complete DT of one octet, 41, with the end mark 80. It is well formed but
                // comes before the CC has gone out, and that makes the method answer with a DR.
                method.from_tcp(*context, data_ind(hex("03 00 00 08 02 F0 80 41")));
            }
            answer_tcp();
            const Octets dr = wire_of(*context);
            // 4 octets of TPKT header and 7 of DR. The DR carries the peer's reference 7 and, in
            // its last octet, the reason 0. Octets 8 and 9, the source reference, are left out of
            // the comparison.
            ASSERT_EQ(dr.size(), 11u);
            EXPECT_EQ(Octets(dr.begin(), dr.begin() + 8), hex("03 00 00 0B 06 80 00 07"));
            EXPECT_EQ(dr[10], 0x00);
            EXPECT_TRUE(disconnects.empty()) << "the peer closes TCP";
            // If no wait were running, the subscript would create an entry of 0 and the comparison
            // would fail.
            EXPECT_EQ(user.cr_waits[context], cr_wait_seconds) << "for so long";
            if (peer_closes_tcp) {
                peer_closes(*context);
            } else {
                user.lines.clear();
                method.cr_overdue(*context);
                answer_tcp();
                EXPECT_EQ(std::ranges::count(user.lines,
                                             fmt::sprintf("[RK6]: ERR ctx#%d: TCP connection not closed by the peer "
                                                          "within %d seconds of the DR, closing it.",
                                                          context->number(), cr_wait_seconds)),
                          1);
                // Done by hand here because peer_closes, which does it in the other branch, is not
                // called.
                std::erase(taken, context->number());
            }
            // Both ways end in one T_DISCON_REQ with -1: the peer's orderly release is answered
            // with it as well. The list is cleared at the end of the round, since the next one
            // expects it empty until TCP is closed.
            EXPECT_EQ(disconnects, std::vector<std::int32_t>{-1});
            EXPECT_EQ(context->state(), ContextState::free);
            EXPECT_FALSE(context->bound());
            EXPECT_TRUE(user.cr_waits.empty());
            disconnects.clear();
        }
    }
}

TEST_F(Rfc1006MethodTest, AConnectionWithoutAnAcceptedCrInTimeIsClosedAndItsStreamServesTheNext) {
    make(1);
    struct Case {
        const char* what;
        Octets sent;
    };
    // Three ways to leave the wait running: silence, 8 octets of a TPKT that announces 17, and a
    // complete CR whose called TSEL is "c" (63) instead of "b", which the method refuses by
    // itself.
    const Case cases[] = {
        {"nothing", {}},
        {"half a CR", hex("03 00 00 11 0C E0 00 00")},
        {"a CR for an unknown TSEL, answered with a DR", hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 63")},
    };
    std::int32_t sequence = 5;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.what);
        Rk6Context* context = offer(sequence++);
        ASSERT_NE(context, nullptr) << "the stream is free again";
        EXPECT_EQ(user.cr_waits[context], cr_wait_seconds);
        // For the silent case nothing is handed in at all, as an indication with no data would be
        // a different input.
        if (!each.sent.empty()) method.from_tcp(*context, data_ind(each.sent));
        answer_tcp();
        // Cleared just before the time runs out, so that the disconnection and the error line
        // checked below come from cr_overdue and not from the refusal before it.
        disconnects.clear();
        user.lines.clear();

        method.cr_overdue(*context);
        answer_tcp();
        EXPECT_EQ(disconnects, std::vector<std::int32_t>{-1}) << "TCP is closed on the connection's own stream";
        EXPECT_EQ(context->state(), ContextState::free);
        EXPECT_FALSE(context->bound());
        EXPECT_TRUE(user.cr_waits.empty());
        const std::string closing =
            fmt::sprintf("[RK6]: ERR ctx#%d: No CR accepted within %d seconds, closing TCP connection.",
                         context->number(), cr_wait_seconds);
        EXPECT_EQ(std::ranges::count(user.lines, closing), 1);
        std::erase(taken, context->number());
    }

    // A connection whose TCP accept has not gone yet is refused on the listener.
    method.from_tcp(*listener, {false, to_octets(octets_of(tpi::TConnInd{tpi::T_CONN_IND, 0, 0, 0, 0, 9})), {}});
    Rk6Context& offered = context(2);
    ASSERT_EQ(user.cr_waits.count(&offered), 1u);
    method.cr_overdue(offered);
    ASSERT_FALSE(stream_of(*listener).sent.empty());
    EXPECT_EQ(read_padded_record<tpi::TDisconReq>(stream_of(*listener).sent.back().control).SEQ_number.value(), 9);
    answer_tcp();
    EXPECT_EQ(offered.state(), ContextState::free);

    // A CR accepted in time ends the wait: the connection stays.
    Rk6Context* context = offer(sequence);
    ASSERT_NE(context, nullptr);
    method.from_tcp(*context, data_ind(hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62")));
    EXPECT_TRUE(user.cr_waits.empty());
    disconnects.clear();
    // Calls the timeout although the wait has ended, as a late timer would: with the CR already
    // accepted it must change nothing, and the context still owes its CC.
    method.cr_overdue(*context);
    answer_tcp();
    EXPECT_TRUE(disconnects.empty());
    EXPECT_EQ(context->receiver().phase(), Class0Phase::owing_cc);
}

TEST_F(Rfc1006MethodTest, AnOutgoingConnectionBindsConnectsToPort102AndSendsItsCr) {
    make(1);
    method.connect_request({user.new_channel(), 354, 0, as_octets("b"), hex("7F 00 00 01"), as_octets("a"), {}});
    ASSERT_NE(user.connected, nullptr);
    Rk6Context& context = *user.connected;
    answer_tcp();
    ASSERT_EQ(connects.size(), 1u);
    const Octets& request = connects[0];
    ASSERT_EQ(request.size(), 36u);
    EXPECT_EQ(Octets(request.begin() + 20, request.end()), hex("00 02 00 66 7F 00 00 01") + Octets(8, 0));
    EXPECT_TRUE(wire_of(context).empty()) << "the CR waits for the TCP connection";

    method.from_tcp(context, {false, to_octets(octets_of(tpi::TConnCon{tpi::T_CONN_CON, 0, 0, 0, 0})), {}});
    answer_tcp();
    // 0x17 = 23 octets: 4 of TPKT header, the length octet 0x12 and the 18 it counts. Source
    // reference 1 is the one the peer's CC must name as its destination, as the next message does.
    EXPECT_EQ(wire_of(context), hex("03 00 00 17 12 E0 00 00 00 01 00 C0 01 0B C6 01 00 C1 01 61 C2 01 62"));
    method.from_tcp(context, data_ind(hex("03 00 00 11 0C D0 00 01 00 09 00 C0 01 0B C6 01 00")));
    EXPECT_EQ(user.confirms, 1);
}

TEST_F(Rfc1006MethodTest, RequestsThatCannotBeCarriedAreRefusedAndLeaveNoContextTaken) {
    make(1);
    struct Case {
        const char* why;
        std::uint8_t options;
        Octets nsap;
        std::uint8_t reason;
    };
    // Reason 255 goes with a request that cannot be carried as it stands, while 252 goes with a
    // lack of resources: an empty pool further down, or no Streams buffer in other tests.
    const Case cases[] = {
        {"a 20-octet NSAP", 0, pattern(20), 255},
        {"classes 2 to 4 only", 0xB0, hex("7F 00 00 01"), 255},
    };
    for (const Case& c : cases) {
        user.reasons.clear();
        kernel::chcb* channel = user.new_channel();
        channel->user.own_word = 0x2A;
        method.connect_request({channel, 354, c.options, as_octets("b"), c.nsap, {}, {}});
        ASSERT_EQ(user.reasons, std::vector<std::uint8_t>{c.reason}) << c.why;
        EXPECT_EQ(user.lines.back(), "[RK6DownInter]: chan#0x2a/sap#354: ETDISID fired.") << c.why;
        EXPECT_EQ(context(2).state(), ContextState::free) << c.why;
    }
    // This connection is left in place on purpose: it holds the one pool context, so the next
    // request and the indication after it find the pool empty.
    method.connect_request({user.new_channel(), 354, 0xA0, as_octets("b"), hex("7F 00 00 01"), {}, {}});
    EXPECT_EQ(context(2).state(), ContextState::reserved) << "class 0 as an alternative is class 0";
    user.reasons.clear();
    method.connect_request({user.new_channel(), 354, 0, as_octets("b"), hex("7F 00 00 01"), {}, {}});
    EXPECT_EQ(user.reasons, std::vector<std::uint8_t>{252}) << "the pool is empty";
    EXPECT_TRUE(user.lines.back().ends_with(": ETDISID fired."));

    method.from_tcp(*listener, {false, to_octets(octets_of(tpi::TConnInd{tpi::T_CONN_IND, 0, 0, 0, 0, 9})), {}});
    // No answer_tcp is needed before this check: with no context to bind, the refusal is sent
    // within from_tcp itself.
    EXPECT_EQ(primitive(stream_of(*listener).sent.back()), tpi::T_DISCON_REQ);
    EXPECT_EQ(read_padded_record<tpi::TDisconReq>(stream_of(*listener).sent.back().control).SEQ_number.value(), 9)
        << "with no context an indication is refused at once";
}

TEST_F(Rfc1006MethodTest, TcpRequestsAreTracedByTheirRoutineAndTheirFailuresByTheirPrimitive) {
    make(2);
    const auto logged = [&](std::string_view text) {
        return std::ranges::any_of(user.lines, [&](const std::string& line) { return line == text; });
    };
    // streams[1] belongs to context 2, the first of the pool. It is set before the request so that
    // the T_BIND_REQ, the first message sent, is the one that fails.
    streams[1].no_buffers = true;
    method.connect_request({user.new_channel(), 354, 0, as_octets("b"), hex("7F 00 00 01"), {}, {}});
    EXPECT_TRUE(logged("[RK6TcpBIND_REQ]: Entering (CtxNb = 2, State = 0x4, Flag = 0x4)."))
        << "the CR is built and waits for TCP";
    EXPECT_TRUE(logged("[RK6]: ERR ctx#2: T_BIND_REQ failed, no Streams buffer available."));
    EXPECT_TRUE(std::ranges::any_of(user.lines, [](const std::string& line) {
        return line.starts_with("[RK6TcpBIND_REQ]: ") && line.ends_with("ETDISID fired.");
    }));
    EXPECT_EQ(user.reasons, std::vector<std::uint8_t>{252});

    // A disconnection that flow control holds back says so.
    Rk6Context* context = offer(7);
    ASSERT_NE(context, nullptr);
    user.lines.clear();
    // Blocked after the offer, because the accept has to go through first. The request is then
    // held back, so the closing line, which would claim that it had gone, must not appear.
    stream_of(*context).blocked = true;
    method.disconnect_request(*context);
    EXPECT_TRUE(logged("[RK6TcpDISCON_REQ]: Entering (CtxNb = 3, State = 0x4, Flag = 0x20,"));
    EXPECT_TRUE(logged(std::string(30, ' ') + "SeqNum = -1).")) << "the entry takes two lines";
    EXPECT_TRUE(logged("[RK6]: LOG ctx#3: TCP disconnection blocked by flow control."));
    EXPECT_TRUE(logged("[RK6TcpDISCON_REQ]: Flow control problem on ctx#3."));
    EXPECT_FALSE(logged("[RK6]: LOG ctx#3: Closing TCP connection."));
}

TEST_F(Rfc1006MethodTest, TheDecoderIsTracedWithTheContextsStateAndFlags) {
    make(1);
    Rk6Context* context = offer(7);
    ASSERT_NE(context, nullptr);
    // A DT where a CR is due still passes through the decoder, and the entry line shows the state
    // and flags as they were before the TPDU was judged.
    method.from_tcp(*context, data_ind(hex("03 00 00 08 02 F0 80 41")));
    EXPECT_TRUE(std::ranges::count(
        user.lines, "[RK6DecodeData]: Called by service procedure (CtxNb = 2, State = 0x4, Flag = 0x22)."))
        << "bound, and waiting for the CR";
}

TEST_F(Rfc1006MethodTest, AcknowledgementsAndDisconnectionsAreTracedByWhatTheyAre) {
    make(1);
    const auto logged = [&](std::string_view text) {
        return std::ranges::any_of(user.lines, [&](const std::string& line) { return line == text; });
    };
    Rk6Context* context = offer(7);
    ASSERT_NE(context, nullptr);
    // No T_DISCON_REQ was sent on this context, so both the refusal and the acknowledgement of one
    // arrive without a cause. They are logged and ignored, and the context stays in state 0x4.
    const tpi::TErrorAck refused{tpi::T_ERROR_ACK, tpi::T_DISCON_REQ, 4, 0};
    method.from_tcp(*context, {true, to_octets(octets_of(refused)), {}});
    EXPECT_TRUE(logged("[RK6]: INT ctx#2: T_ERROR_ACK (T_DISCON_REQ) ignored, invalid state (0x4)."));
    method.from_tcp(*context, ok_ack(tpi::T_DISCON_REQ));
    EXPECT_TRUE(logged("[RK6TcpOK_ACK]: Acknowledging T_DISCON_REQ (CtxNb = 2, State = 0x4, Flag = 0x22)."))
        << "bound, and waiting for the CR";
    EXPECT_TRUE(logged("[RK6]: INT ctx#2: T_OK_ACK (T_DISCON_REQ) ignored, invalid state (0x4)."));

    // TCP ends the bound connection: its stream is unbound.
    tpi::TDisconInd indication{};
    indication.PRIM_type = tpi::T_DISCON_IND;
    indication.SEQ_number = -1;
    method.from_tcp(*context, {false, to_octets(octets_of(indication)), {}});
    EXPECT_TRUE(logged("[RK6TcpDISCON_IND]: case RK6_RESV, We are BOUND and not waiting for UNBIND response"));
    EXPECT_TRUE(logged("[RK6TcpDISCON_IND]: Send UNBIND_REQ , and set field waitUnbindResp to 1"));
}

TEST_F(Rfc1006MethodTest, RequestsOnAReleasedContextOrALostStreamAreDroppedWithTheirCode) {
    make(1);
    Rk6Context* context = offer(3);
    ASSERT_NE(context, nullptr);
    // Data and ready requests are tried while the context is still reserved but its stream has
    // lost the link, which gives the "link lost" lines. The link is then restored so that the
    // peer's close can release the context in the usual way, and the last two requests meet a free
    // context instead.
    stream_of(*context).unlinked = true;
    method.data_request(*context, pattern(10), end_of_tsdu);
    method.ready_request(*context);
    stream_of(*context).unlinked = false;
    peer_closes(*context);
    ASSERT_EQ(context->state(), ContextState::free);
    method.disconnect_request(*context);
    method.connect_response(*context, {});
    EXPECT_TRUE(wire[context->number()].empty()) << "nothing reaches TCP";
    // The four codes differ, so a count of one for each line shows that no request was dropped
    // silently or reported twice.
    for (std::string_view line : {"[RK6]: WAR chan#2: Event dropped, link lost with TCP (0x2202).",
                                  "[RK6]: WAR chan#2: Event dropped, link lost with TCP (0x2204).",
                                  "[RK6]: WAR chan#2: Event dropped, OSI currently stopping (0x2403).",
                                  "[RK6]: WAR chan#2: Event dropped, OSI currently stopping (0x2201)."})
        EXPECT_EQ(std::ranges::count(user.lines, line), 1) << line;
}

TEST_F(Rfc1006MethodTest, ScansResetsAndHalfSentTpktsOnAPoolOfTwoLeaveItWhole) {
    make(2);
    // A context lost in any of the three endings would use up the pool of two within a few rounds
    // and make offer return null. The hundred rounds divide into 34, 33 and 33.
    for (int scan = 0; scan < 100; ++scan) {
        Rk6Context* context = offer(scan);
        ASSERT_NE(context, nullptr) << scan;
        switch (scan % 3) {
        case 0: peer_closes(*context); break;  // connect and close
        case 1:
            method.from_tcp(*context, data_ind(hex("03 00 00 11 0C")));  // half a TPKT, then gone
            peer_closes(*context);
            break;
        default: {
            tpi::TDisconInd reset{tpi::T_DISCON_IND, 104, -1};
            method.from_tcp(*context, {false, to_octets(octets_of(reset)), {}});
            answer_tcp();
            std::erase(taken, context->number());
        }
        }
    }
    // The listener is left out because it stays bound for as long as it listens.
    for (const Rk6Context& each : method.contexts()) {
        if (&each == listener) continue;
        EXPECT_EQ(each.state(), ContextState::free) << each.number();
        EXPECT_FALSE(each.bound()) << each.number();
    }
    Rk6Context* context = offer(1000);
    ASSERT_NE(context, nullptr);
    method.from_tcp(*context, data_ind(hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62")));
    // One in all: none of the hundred scans before this CR was indicated to the user.
    EXPECT_EQ(user.indications.size(), 1u);
}

TEST_F(Rfc1006MethodTest, ARefusedResponseUnbindsTheOldestAcceptAndNoOther) {
    make(2);
    refuse_responses = true;
    Rk6Context* first = offer(1);
    Rk6Context* second = offer(2);
    ASSERT_TRUE(first && second);
    // A T_ERROR_ACK names the refused primitive but carries no sequence number. With the responses
    // to 1 and 2 both outstanding, the method has to pair it with the older, as TCP answers in the
    // order it was asked.
    tpi::TErrorAck refusal{tpi::T_ERROR_ACK, tpi::T_CONN_RES, tpi::TBADSEQ, 0};
    method.from_tcp(*listener, {true, to_octets(octets_of(refusal)), {}});
    answer_tcp();
    EXPECT_EQ(disconnects, std::vector<std::int32_t>{1}) << "the refusal names the oldest indication";
    EXPECT_EQ(first->state(), ContextState::free);
    EXPECT_EQ(second->state(), ContextState::reserved);
}

TEST_F(Rfc1006MethodTest, AnUnlinkedContextIsForgottenByTheListenerAndTheConnectionsItOffered) {
    make(3);
    refuse_responses = true;
    Rk6Context* first = offer(1);  // its T_CONN_RES awaits the acknowledgement
    Rk6Context* second = offer(2);
    ASSERT_TRUE(first && second);

    // An accepted context that goes: the listener's next refusal is for the oldest of those left.
    method.unlink(*first);
    tpi::TErrorAck refusal{tpi::T_ERROR_ACK, tpi::T_CONN_RES, tpi::TBADSEQ, 0};
    method.from_tcp(*listener, {true, to_octets(octets_of(refusal)), {}});
    answer_tcp();
    EXPECT_EQ(disconnects, std::vector<std::int32_t>{2});
    EXPECT_EQ(second->state(), ContextState::free);
    // With no response outstanding any more, the same refusal has nothing to match and is only
    // logged.
    method.from_tcp(*listener, {true, to_octets(octets_of(refusal)), {}});
    EXPECT_EQ(user.lines.back(), "[RK6]: INT ctx#1: T_ERROR_ACK (T_CONN_RES) ignored, invalid state (0x2).");

    // A listener that goes while a connection it offered is still being bound: the response finds no listener.
    tpi::TConnInd indication{tpi::T_CONN_IND, 0, 0, 0, 0, 3};
    method.from_tcp(*listener, {false, to_octets(octets_of(indication)), {}});
    Rk6Context* pending = nullptr;
    for (const Rk6Context& each : method.contexts())
        if (each.state() == ContextState::reserved) pending = const_cast<Rk6Context*>(&each);
    ASSERT_NE(pending, nullptr);
    method.unlink(*listener);
    // The bind acknowledgement arrives after the listener has gone, and this is the moment when
    // the method would send the T_CONN_RES on it.
    answer_tcp();
    EXPECT_NE(std::ranges::find(user.lines, "[RK6]: INT ctx#" + std::to_string(pending->number()) +
                                                ": T_CONN_RES aborted, no listener context."),
              user.lines.end());
    // Four contexts were allocated, the listener and a pool of three; the first connection's
    // context and the listener have been unlinked.
    EXPECT_EQ(method.contexts().size(), 2u);
    method.unlink(*pending);
    method.unlink(const_cast<Rk6Context&>(method.contexts().front()));
    EXPECT_TRUE(method.contexts().empty());
}

TEST_F(Rfc1006MethodTest, AnOrderlyReleaseWaitsForTheReaderButNotForAHalfTpkt) {
    make(1);
    Rk6Context* context = offer(1);
    ASSERT_NE(context, nullptr);
    method.from_tcp(*context, data_ind(hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62")));
    method.connect_response(*context, {});
    method.from_tcp(*context, data_ind(dt_header(2, true) + hex("01 02")));
    EXPECT_EQ(user.tsdus, 1);
    // The user has taken one TSDU and has not asked for more, so the second is put back for TCP to
    // hold. The orderly release behind it must wait as well, or it would overtake data still to be
    // read.
    EXPECT_EQ(method.from_tcp(*context, data_ind(dt_header(1, true) + hex("03"))), ReadResult::put_back);
    EXPECT_EQ(method.from_tcp(*context, primitive_only(tpi::T_ORDREL_IND)), ReadResult::put_back)
        << "the reader has a TSDU to take first";
    // Ready again, the user lets the stream be enabled once, so that what was put back can be
    // offered anew.
    method.ready_request(*context);
    EXPECT_EQ(stream_of(*context).enabled, 1);
    // Three octets are not even a whole TPKT header. They are consumed and kept, but since they
    // can never be completed after the peer's release, they do not hold it up.
    EXPECT_EQ(method.from_tcp(*context, data_ind(hex("03 00 00"))), ReadResult::consumed);
    EXPECT_EQ(method.from_tcp(*context, primitive_only(tpi::T_ORDREL_IND)), ReadResult::consumed);
    EXPECT_EQ(user.reasons, std::vector<std::uint8_t>{0});
    EXPECT_EQ(user.detached, 1) << "the channel no longer names the context";
    answer_tcp();
    EXPECT_EQ(context->state(), ContextState::free);
}

TEST_F(Rfc1006MethodTest, DataWaitingForFlowControlIsReadyOnlyWhenTheQueueDrains) {
    make(1);
    Rk6Context* context = connected_incoming(1);
    ASSERT_NE(context, nullptr);
    stream_of(*context).blocked = true;
    method.data_request(*context, pattern(100), end_of_tsdu);
    // The message sits in the stream's queue, so the user must not be told to send more yet.
    // data_drained, called once the queue has emptied, gives the one ready that is owed.
    EXPECT_EQ(user.ready, 0);
    EXPECT_EQ(stream_of(*context).queued.size(), 1u);
    method.data_drained(*context);
    EXPECT_EQ(user.ready, 1);

    stream_of(*context).no_buffers = true;
    method.data_request(*context, pattern(10), end_of_tsdu);
    // The failed request ends the connection for the user, with reason 252, but the context is not
    // yet free: TCP below has not been answered in this test.
    EXPECT_EQ(context->state(), ContextState::stale);
    EXPECT_EQ(user.reasons, std::vector<std::uint8_t>{252});
}

TEST_F(Rfc1006MethodTest, AStreamWithoutATiduIsRefusedAndALateBindIsTakenBack) {
    messages::Rfc1006Prelink block{};
    block.tidu_size = 0;
    block.listen_count = 0;
    EXPECT_EQ(method.allocate(streams.emplace_back(), link_settings(block), 353), nullptr);
    // The refused allocation left its stream in the deque. Without this, the listener made next
    // would have number 1 but sit at index 1, and stream_of would find the wrong stream.
    streams.clear();
    make(1);
    method.connect_request({user.new_channel(), 354, 0, as_octets("b"), hex("7F 00 00 01"), {}, {}});
    Rk6Context& context = *user.connected;
    // Throwing the T_BIND_REQ away keeps answer_tcp from acknowledging it, so the disconnection
    // comes while the outcome of the bind is unknown.
    stream_of(context).sent.clear();  // the bind is outstanding
    method.disconnect_request(context);
    answer_tcp();
    // An unbind is not possible before the bind is acknowledged, so the context has to remember
    // that it owes one until the acknowledgement comes.
    EXPECT_EQ(unbinds, 0);
    method.from_tcp(context, {true, to_octets(octets_of(tpi::TBindAck{tpi::T_BIND_ACK, 0, 0, 0})), {}});
    answer_tcp();
    EXPECT_EQ(unbinds, 1) << "the late bind is undone before the context serves again";
    EXPECT_EQ(context.state(), ContextState::free);
    EXPECT_FALSE(context.bound());
}

}  // namespace
}  // namespace kesta::rfc1006

namespace kesta::rfc1006 {
namespace {

TEST(Rfc1006TcpRequestsTest, DataLeavesInTiduSlicesAndAKeepAliveRequestFollowsEveryBind) {
    FakeUser user;
    MethodSettings settings;
    settings.keep_alive = true;
    Rfc1006Method method{settings, user};
    FakeStream stream;
    // The first setting, 100, is the most data one request to TCP may carry; the fixture's
    // contexts use -1 there. The stream is a local, without the fixture's answering, so the
    // acknowledgements are handed in by hand.
    Rk6Context* context = method.allocate(stream, {100, 0}, 353);
    ASSERT_NE(context, nullptr);
    method.connect_request({user.new_channel(), 354, 0, as_octets("b"), hex("7F 00 00 01"), {}, {}});
    // Both messages are there before anything was acknowledged: the keep-alive request goes out
    // right behind the bind.
    ASSERT_EQ(stream.sent.size(), 2u);
    EXPECT_EQ(primitive(stream.sent[0]), tpi::T_BIND_REQ);
    // The second and third words are the length and offset of the option, both 16: its 16 octets
    // follow directly on the 16 of the request itself.
    EXPECT_EQ(stream.sent[1].control,
              hex("00 00 00 09 00 00 00 10 00 00 00 10 00 00 00 04 00 00 FF FF 00 00 00 08 00 00 00 04 00 00 00 01"));
    method.from_tcp(*context, {true, to_octets(octets_of(tpi::TBindAck{tpi::T_BIND_ACK, 0, 0, 0})), {}});
    method.from_tcp(*context, {false, to_octets(octets_of(tpi::TConnCon{tpi::T_CONN_CON, 0, 0, 0, 0})), {}});
    // No control part this time: a message of data alone is read in the same way as one with a
    // T_DATA_IND.
    method.from_tcp(*context, {false, {}, hex("03 00 00 11 0C D0 00 01 00 09 00 C0 01 0B C6 01 00")});
    stream.sent.clear();

    method.data_request(*context, pattern(243), end_of_tsdu);  // a TPKT of 250 octets
    ASSERT_EQ(stream.sent.size(), 3u);
    // 243 octets and 7 of headers make 250, sent as 100 + 100 + 50. MORE_flag is 1 on the first
    // two slices and 0 on the last, which marks where the TPKT ends.
    const std::size_t sizes[] = {100, 100, 50};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(stream.sent[i].data.size(), sizes[i]);
        EXPECT_EQ(read_padded_record<tpi::TData>(stream.sent[i].control).MORE_flag.value(), i < 2 ? 1 : 0);
    }
}

}  // namespace
}  // namespace kesta::rfc1006
