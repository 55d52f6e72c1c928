/*
 * Exercises the transport provider from both sides: user streams put TPI requests and read the
 * answers, while peer_connects(), peer_sends() and as_peer() feed in what the transport entity
 * would indicate. sent_down() hands over what the provider passed to the entity and takes it off,
 * so a test calls it, even with the result unused, to keep one step's output out of the next
 * check. Connection indications are numbered from 2 and the count runs on across the streams of a
 * test, which is why looped tests carry a sequence variable. The later tests make block allocation
 * fail, so that indications are held, and check what the retry tells the user once buffers are
 * back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "base/octet_reader.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/shortage_retry.h"
#include "engine/service/transport_primitives.h"
#include "tpi_fixture.h"

namespace kesta::test {
namespace {

namespace primitive = service::transport_primitive;

// A counted TSEL followed by a counted network address: one octet, 62, then four octets. A peer
// that calls TSEL 62 therefore reaches the stream bound here.
const Octets listening_address = hex("01 62 04 4B 53 54 41");

/// The acceptor id a stream reports.
std::int32_t acceptor_id(UserStream& stream) {
    EXPECT_EQ(stream.put(words({tpi::T_CAPABILITY_REQ, tpi::TC1_ACCEPTOR_ID}), std::nullopt, true), 0);
    auto answer = stream.get();
    OctetReader in{answer.control.value()};
    // The acceptor id comes after the primitive type and the capability bits (4 + 4 octets) and an
    // embedded T_INFO_ACK of eleven words (44 octets): 4 + 4 + 44 = 52.
    in.skip(52);
    return static_cast<std::int32_t>(in.u32().value_or(0));
}

std::string conn_res(std::int32_t acceptor, std::int32_t sequence) {
    // The words are type, acceptor id, options length, options offset and sequence number. The
    // result is the shown text, so callers turn it back into octets with hex().
    return shown_words({tpi::T_CONN_RES, acceptor, 0, 0, sequence});
}

class ConnectionTest : public TpiTest {
protected:
    /// Binds `listener` to the listening address, lets a peer connect to it and accepts the connection on the
    /// listener itself; what that sent down is taken off. The connection's channel.
    kernel::chcb* connected_listener(UserStream& listener) {
        // The response below names sequence 2, the number of a test's first indication, so this
        // has to be the first connection that a test makes.
        EXPECT_EQ(bind(listener, listening_address, 1).size(), 1u);
        kernel::chcb* channel = peer_connects(hex("61"), hex("62"));
        EXPECT_EQ(waiting(listener).size(), 1u);
        EXPECT_EQ(request(listener, hex(conn_res(acceptor_id(listener), 2))).size(), 1u);
        sent_down();
        return channel;
    }
};

// The second round reuses both streams as the first one left them. It passes only if the
// disconnection made the acceptor idle again and dropped its waiting data and its readiness state.
TEST_F(ConnectionTest, AListenerAcceptsOnASecondStreamAndTheDataPhaseFollowsTheReadinesses) {
    auto listener = open("vcdev");
    auto acceptor = open("vcdev");
    ASSERT_EQ(bind(listener, listening_address, 1).size(), 1u);
    ASSERT_EQ(bind(acceptor, {}).size(), 1u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kernel::chcb* channel = peer_connects(hex("61"), hex("62"), hex("C0 FF EE"));
        auto indications = waiting(listener);
        ASSERT_EQ(indications.size(), 1u);
        const std::int32_t sequence = 2 + round;
        // The six words take 24 octets, so the address starts at 24 and, being 7 long, puts the
        // six option octets at 31. In those, 08 00 is 2048, the proposed size, 04 4C is 1100, the
        // entity's own, and A1 the class options.
        EXPECT_EQ(indications[0], shown_words({tpi::T_CONN_IND, 7, 24, 6, 31, sequence}) +
                                      " 01 61 04 7F 00 00 01 08 00 04 4C A1 00 | C0 FF EE")
            << "the proposed size, then the entity's own size for a user that asked for none";

        // The request goes to the listener but names the acceptor's id, so the connection and all
        // its data from here on belong to the other stream.
        EXPECT_EQ(request(listener, hex(conn_res(acceptor_id(acceptor), sequence))),
                  std::vector{ok_ack(tpi::T_CONN_RES)});
        auto accepted = sent_down();
        ASSERT_EQ(accepted.size(), 1u);
        EXPECT_EQ(accepted[0].code, primitive::connect_response);
        EXPECT_EQ(accepted[0].parameters[0], 0x21) << "0xA1 as proposed, under the mask 0x61";

        // One TSDU goes at once; the next waits for the entity's readiness.
        EXPECT_TRUE(request(acceptor, words({tpi::T_DATA_REQ, 0}), hex("01 02")).empty());
        // The first request used up the single TSDU that may go unasked, so this one stays in the
        // provider until ready_indication arrives. No answer comes up for either: a data request
        // is not acknowledged.
        EXPECT_TRUE(request(acceptor, words({tpi::T_DATA_REQ, 1}), hex("03")).empty());
        auto sent = sent_down();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, primitive::data_request);
        EXPECT_EQ(sent[0].parameters[0], service::end_of_tsdu);
        EXPECT_EQ(sent[0].data, hex("01 02"));
        peer_sends(channel, primitive::ready_indication);
        sent = sent_down();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].data, hex("03"));
        EXPECT_EQ(sent[0].parameters[0], 0) << "MORE_flag 1: the TSDU goes on";

        // Data up: every indication the user takes is answered by one readiness.
        peer_sends(channel, primitive::data_indication, 0, hex("AA BB"));
        // The indication was sent with parameter 0, without end_of_tsdu, so the user sees
        // MORE_flag 1.
        EXPECT_EQ(waiting(acceptor), std::vector{shown_words({tpi::T_DATA_IND, 1}) + " | AA BB"});
        sent = sent_down();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].code, primitive::ready_request);

        // A TSDU still waiting for a readiness is lost with the connection, and the next one starts afresh.
        EXPECT_TRUE(request(acceptor, words({tpi::T_DATA_REQ, 0}), hex("04")).empty());
        EXPECT_TRUE(sent_down().empty());
        peer_sends(channel, primitive::disconnect_indication, 7);
        EXPECT_EQ(waiting(acceptor), std::vector{shown_words({tpi::T_DISCON_IND, 7, -1})});
        EXPECT_TRUE(sent_down().empty());
    }
}

// Each refusal is provoked with everything checked before it in order, which pins the order of the
// checks as well as the error codes: state, user data, address, channel, options.
TEST_F(ConnectionTest, AConnectRequestIsConfirmedAndItsErrorsAreAnsweredInOrder) {
    auto caller = open("vcdev");
    const Octets destination = hex("01 62 04 7F 00 00 01");
    // The words are type, destination length, destination offset, options length and options
    // offset. Five words make 20 octets, so the address follows at offset 20.
    const auto conn_req = [&](const Octets& address) {
        return words({tpi::T_CONN_REQ, static_cast<std::int32_t>(address.size()), 20, 0, 0}) + address;
    };
    EXPECT_EQ(request(caller, conn_req(destination)), std::vector{error_ack(tpi::T_CONN_REQ, tpi::TOUTSTATE)});
    ASSERT_EQ(bind(caller, hex("01 61 04 4B 53 54 41")).size(), 1u);
    // One octet over the limit: the request further down with 32 octets of user data is accepted.
    EXPECT_EQ(request(caller, conn_req(destination), Octets(33, 1)),
              std::vector{error_ack(tpi::T_CONN_REQ, tpi::TBADDATA)});
    // In turn: a TSEL of 17 octets with an empty network address, a network address of 21 octets
    // (0x15), a TSEL counted as 5 with one octet present, and an empty TSEL with nothing after it.
    for (const Octets& bad :
         {hex("11") + Octets(17, 0x62) + hex("00"), hex("01 62 15") + Octets(21, 1), hex("05 62"), hex("00")}) {
        SCOPED_TRACE(shown(bad));
        EXPECT_EQ(request(caller, conn_req(bad)), std::vector{error_ack(tpi::T_CONN_REQ, tpi::TBADADDR)});
    }
    // A SAP that can open no channel refuses the request before its options are read.
    const Octets bad_options = words({tpi::T_CONN_REQ, static_cast<std::int32_t>(destination.size()), 20, 3, 27}) +
                               destination + hex("00 00 01");
    auto& free_channels = kernel::GCB.first_entity->free_channels;
    // With no free channel the request ends in TACCES although its options are bad too. The count
    // is put back so that the same request then gets as far as its three option octets, at 20 + 7
    // = 27, and fails with TBADOPT.
    const auto channels = std::exchange(free_channels, std::int16_t{0});
    EXPECT_EQ(request(caller, bad_options), std::vector{error_ack(tpi::T_CONN_REQ, tpi::TACCES)});
    free_channels = channels;
    EXPECT_EQ(request(caller, bad_options), std::vector{error_ack(tpi::T_CONN_REQ, tpi::TBADOPT)});
    EXPECT_TRUE(sent_down().empty());

    EXPECT_EQ(request(caller, conn_req(destination), Octets(32, 1)), std::vector{ok_ack(tpi::T_CONN_REQ)});
    auto sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, primitive::connect_request);
    // A request without options proposes class options 0xA1. In the local address the second octet
    // counts the TSEL, so 00 01 61 is the one-octet TSEL that the caller was bound to.
    const auto parameters = read_padded_record<service::TransportConnect>(sent[0].parameters);
    EXPECT_EQ(parameters.class_options, 0xA1);
    EXPECT_EQ(shown(OctetSpan{parameters.remote.octets}.first(7)), shown(destination));
    EXPECT_EQ(shown(OctetSpan{parameters.local.octets}.first(3)), "00 01 61");
    EXPECT_EQ(sent[0].data, Octets(32, 1));
    // The caller now waits for the confirmation, a state in which a second connect request is
    // refused.
    EXPECT_EQ(request(caller, conn_req(destination)), std::vector{error_ack(tpi::T_CONN_REQ, tpi::TOUTSTATE)});

    // The confirmation's size 1024 comes up as 04 00, followed by the entity's own 04 4C and the
    // accepted class options 21. The options start at 20, as no responding address precedes them.
    as_peer([&] { service::xtacc(sent[0].channel, 0x21, 1024, {}, primitive::connect_confirm); });
    EXPECT_EQ(waiting(caller), std::vector{shown_words({tpi::T_CONN_CON, 0, 0, 6, 20}) + " 04 00 04 4C 21 00"});
    // Sequence -1 means the stream's own connection rather than an outstanding indication. With 65
    // octets of data the request is refused before anything is torn down, so the same request
    // without data still finds the connection.
    EXPECT_EQ(request(caller, words({tpi::T_DISCON_REQ, -1}), Octets(65, 1)),
              std::vector{error_ack(tpi::T_DISCON_REQ, tpi::TBADDATA)});
    EXPECT_TRUE(sent_down().empty()) << "the connection stays";
    EXPECT_EQ(request(caller, words({tpi::T_DISCON_REQ, -1})), std::vector{ok_ack(tpi::T_DISCON_REQ)});
    sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, primitive::disconnect_request);
    EXPECT_EQ(request(caller, words({tpi::T_DISCON_REQ, -1})),
              std::vector{error_ack(tpi::T_DISCON_REQ, tpi::TOUTSTATE)});
}

// Two indications, sequences 2 and 3, stay outstanding while the listener's responses are refused
// one after another. None of the refusals uses up an indication, as the refusal of 2 and the
// acceptance of 3 at the end show.
TEST_F(ConnectionTest, AResponseNamesAnOutstandingIndicationAndAnIdleStreamOfTheSameUser) {
    auto listener = open("vcdev");
    auto stranger = open("vcdev", streams::Credentials{2000, 2000, 4444, false});
    auto datagrams = open("cltsdev");
    ASSERT_EQ(bind(listener, listening_address, 2).size(), 1u);
    ASSERT_EQ(bind(stranger, {}).size(), 1u);
    peer_connects(hex("61"), hex("62"));
    peer_connects(hex("63"), hex("62"));
    // The third call is over the backlog of 2: the provider disconnects its channel by itself and
    // the listener hears nothing of it.
    kernel::chcb* third = peer_connects(hex("64"), hex("62"));
    ASSERT_EQ(waiting(listener).size(), 2u) << "the backlog is 2";
    auto refused = sent_down();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].code, primitive::disconnect_request);
    EXPECT_EQ(refused[0].channel, third);

    const std::int32_t own = acceptor_id(listener);
    EXPECT_EQ(request(listener, hex(conn_res(own, -1))), std::vector{error_ack(tpi::T_CONN_RES, tpi::TBADSEQ)});
    EXPECT_EQ(request(listener, hex(conn_res(own, 2))), std::vector{error_ack(tpi::T_CONN_RES, tpi::TOUTSTATE)})
        << "two indications are outstanding";
    // An acceptor must be open for the same user and be a connection stream. The stranger, opened
    // with other credentials, and the datagram stream both give TBADF.
    EXPECT_EQ(request(listener, hex(conn_res(acceptor_id(stranger), 2))),
              std::vector{error_ack(tpi::T_CONN_RES, tpi::TBADF)});
    EXPECT_EQ(request(listener, hex(conn_res(acceptor_id(datagrams), 2))),
              std::vector{error_ack(tpi::T_CONN_RES, tpi::TBADF)});
    // Two indications are still outstanding here, yet the answer is TBADDATA and not TOUTSTATE, so
    // the length of the data is checked before the listener's state.
    EXPECT_EQ(request(listener, hex(conn_res(own, 3)), Octets(33, 0)),
              std::vector{error_ack(tpi::T_CONN_RES, tpi::TBADDATA)});

    // Refusing sequence 2 leaves 3 as the only outstanding indication, which is the condition for
    // accepting on the listener itself.
    EXPECT_EQ(request(listener, words({tpi::T_DISCON_REQ, 2})), std::vector{ok_ack(tpi::T_DISCON_REQ)});
    EXPECT_EQ(sent_down().size(), 1u);
    EXPECT_EQ(request(listener, hex(conn_res(own, 3))), std::vector{ok_ack(tpi::T_CONN_RES)});
    // Each octet is shown as two digits and a space, so character 108 is octet 36, the tenth word
    // of T_INFO_ACK, its current state; 11 characters cover that word. State 9 is the data phase,
    // and 3, expected in later tests, is idle.
    EXPECT_EQ(request(listener, words({tpi::T_INFO_REQ}), std::nullopt, true).back().substr(108, 11), "00 00 00 09");
}

// Between the indication and its acceptance the channel exists but no stream is in the data phase
// on it. What arrives then must neither reach the listener nor stop the engine.
TEST_F(ConnectionTest, TheDataPhaseOfAConnectionOnlyIndicatedIsDroppedUntilItIsAccepted) {
    auto listener = open("vcdev");
    ASSERT_EQ(bind(listener, listening_address, 1).size(), 1u);
    kernel::chcb* channel = peer_connects(hex("61"), hex("62"));
    const auto indication = listener.get();
    OctetReader in{indication.control.value()};
    // Five words, 20 octets, come before the sequence number in T_CONN_IND.
    in.skip(20);
    const auto sequence = static_cast<std::int32_t>(in.u32().value());

    for (kernel::CodeWord code : {primitive::ready_indication, primitive::data_indication,
                                  primitive::expedited_indication, primitive::expedited_ready_indication})
        peer_sends(channel, code, 0, hex("AA"));
    EXPECT_TRUE(waiting(listener).empty());
    EXPECT_TRUE(kernel::engine_started());
    EXPECT_EQ(logged("interaction 1202 dropped"), 1);

    EXPECT_EQ(request(listener, hex(conn_res(acceptor_id(listener), sequence))), std::vector{ok_ack(tpi::T_CONN_RES)});
    sent_down();
    // Only BB comes up: the AA sent before the acceptance was dropped, not kept for later.
    peer_sends(channel, primitive::data_indication, 0, hex("BB"));
    EXPECT_EQ(waiting(listener), std::vector{shown_words({tpi::T_DATA_IND, 1}) + " | BB"});
}

// Fragments with MORE_flag 1 are collected in the provider and go down as one request when a
// fragment with 0 ends them: 6 + 6 + 4 = 16 octets, exactly the limit.
TEST_F(ConnectionTest, ExpeditedFragmentsMakeOneTsduOfAtMostSixteenOctets) {
    auto listener = open("vcdev");
    connected_listener(listener);
    EXPECT_TRUE(request(listener, words({tpi::T_EXDATA_REQ, 1}), Octets(6, 1)).empty());
    EXPECT_TRUE(request(listener, words({tpi::T_EXDATA_REQ, 1}), Octets(6, 2)).empty());
    EXPECT_TRUE(sent_down().empty());
    EXPECT_TRUE(request(listener, words({tpi::T_EXDATA_REQ, 0}), Octets(4, 3)).empty());
    auto sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, primitive::expedited_request);
    EXPECT_EQ(sent[0].data, Octets(6, 1) + Octets(6, 2) + Octets(4, 3));

    // One octet more than the limit is fatal to the stream. The test uses put() and get() here
    // because the failure shows as an error of the stream, not as an answering primitive.
    EXPECT_EQ(listener.put(words({tpi::T_EXDATA_REQ, 0}), Octets(17, 4)), 0);
    EXPECT_EQ(listener.get().error, EPROTO);
    EXPECT_EQ(sent_down().size(), 1u) << "the stopped stream's connection is cut";
}

// A TSDU that a user goes on with cannot be ended by a T_DATA_REQ without data: no transport is asked for an empty
// end of a TSDU, which its peer would have to carry to a user whose data units end with the octets that end them.
TEST_F(ConnectionTest, ATsduCannotBeEndedWithoutData) {
    auto listener = open("vcdev");
    kernel::chcb* channel = connected_listener(listener);
    EXPECT_TRUE(request(listener, words({tpi::T_DATA_REQ, 1}), hex("01")).empty());
    auto sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].parameters[0], 0);
    // With the readiness given, a data request missing below cannot be explained by one still
    // waiting for its turn.
    peer_sends(channel, primitive::ready_indication);

    EXPECT_EQ(listener.put(words({tpi::T_DATA_REQ, 0}), {}), 0);
    EXPECT_EQ(listener.get().error, EPROTO);
    sent = sent_down();
    // The list need not be empty, since a stream stopped with EPROTO has its connection cut by a
    // disconnect request. It must hold no data request.
    EXPECT_TRUE(std::ranges::none_of(sent, [](const SentDown& each) { return each.code == primitive::data_request; }));
}

// One listener serves all the cases. Each ends with a disconnect that returns it to listening, and
// the sequence grows by one from case to case.
TEST_F(ConnectionTest, ADefaultListenerKeepsTheClassAndExpeditedDataEachEntityIndicates) {
    auto listener = open("vcdev");
    ASSERT_EQ(bind(listener, listening_address, 1).size(), 1u);
    // `indicated` is what the peer's connect indication carries, `accepted` what the response must
    // send back. Bit 0x01 stands for expedited data, the rest for the class. Under the mask 0x61
    // seen in the first test, the four values pass unchanged.
    struct Case {
        const char* what;
        std::uint8_t indicated;
        std::uint8_t accepted;
    };
    // Over the connection-mode network service classes 2 to 4 are 0x20; over CLNP class 4 is 0x40.
    const Case cases[]{{"classes 2 to 4 with expedited data", 0x21, 0x21},
                       {"class 4 over CLNP with expedited data", 0x41, 0x41},
                       {"class 4 over CLNP without", 0x40, 0x40},
                       {"class 0", 0x00, 0x00}};
    std::int32_t sequence = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer_connects(hex("61"), hex("62"), std::nullopt, c.indicated);
        ASSERT_EQ(waiting(listener).size(), 1u);
        EXPECT_EQ(request(listener, hex(conn_res(acceptor_id(listener), sequence++))),
                  std::vector{ok_ack(tpi::T_CONN_RES)});
        auto accepted = sent_down();
        ASSERT_EQ(accepted.size(), 1u);
        EXPECT_EQ(accepted[0].parameters[0], c.accepted);

        // Expedited data goes down only where the connection has it; elsewhere the request alone is refused.
        if (c.accepted & 0x01) {
            EXPECT_TRUE(request(listener, words({tpi::T_EXDATA_REQ, 0}), hex("E1")).empty());
            ASSERT_EQ(sent_down().size(), 1u);
        } else {
            // Unlike an expedited TSDU that is too long, this is answered with an error
            // acknowledgement, and the stream and its connection live on.
            EXPECT_EQ(request(listener, words({tpi::T_EXDATA_REQ, 0}), hex("E1")),
                      std::vector{error_ack(tpi::T_EXDATA_REQ, tpi::TNOTSUPPORT)});
            EXPECT_TRUE(sent_down().empty());
            EXPECT_TRUE(request(listener, words({tpi::T_DATA_REQ, 0}), hex("D1")).empty());
            ASSERT_EQ(sent_down().size(), 1u) << "the connection goes on";
        }
        // Puts the listener back to idle; the sent_down() after it takes off the disconnect
        // request so that the next case finds just its own response.
        EXPECT_TRUE(request(listener, words({tpi::T_DISCON_REQ, -1})).size() == 1u);
        sent_down();
    }
}

// Runs one datagram down and one up, then requests that are refused with T_UDERROR_IND, and last
// those that stop the stream with EPROTO.
TEST_F(ConnectionTest, ADatagramGoesRoundAndABadDestinationIsAnsweredWithNoForeignOctets) {
    auto datagrams = open("cltsdev");
    const Octets own = hex("01 75 04 4B 53 54 41");
    ASSERT_EQ(bind(datagrams, own).size(), 1u);
    const Octets destination = hex("01 76 04 7F 00 00 01");
    EXPECT_TRUE(request(datagrams, words({tpi::T_UNITDATA_REQ, 7, 20, 0, 0}) + destination, hex("48 49")).empty());
    auto sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, primitive::unitdata_request);
    EXPECT_EQ(sent[0].data, hex("48 49"));
    const auto parameters = read_padded_record<service::TransportUnitdata>(sent[0].parameters);
    EXPECT_EQ(shown(OctetSpan{parameters.remote.octets}.first(7)), shown(destination));
    EXPECT_EQ(shown(parameters.local_tsel.view()), "75");

    // The indication enters at SAP 101 and finds the stream by its called TSEL, 75, the one it was
    // bound to. The source shown to the user is built from the calling TSEL 76 and the four
    // network octets.
    as_peer([&] {
        CountedOctets<32> called;
        called.assign(hex("75"));
        service::xtudta(101, *service::unitdata_address(hex("76"), hex("7F 00 00 01")), called, {}, {},
                        primitive::unitdata_indication);
    });
    // The source takes the octets 20 to 26. The options are empty but still have an offset, 20 + 7
    // = 27, and one zero octet brings the block to 28.
    EXPECT_EQ(waiting(datagrams),
              std::vector{shown_words({tpi::T_UNITDATA_IND, 7, 20, 0, 27}) + " 01 76 04 7F 00 00 01 00"});

    struct Case {
        const char* what;
        Octets request;
        std::string answer;
    };
    for (const Case& refused : {
             // Built in the request's own block, the data stays behind it; in a new one it goes with the request.
             Case{"DEST_length 0x7FFFFFFF", words({tpi::T_UNITDATA_REQ, 0x7FFFFFFF, 20, 0, 0}) + destination,
                  shown_words({tpi::T_UDERROR_IND, 0, 24, 0, 24, 1}) + " | 01"},
             Case{"a TSEL of 200", words({tpi::T_UNITDATA_REQ, 7, 20, 0, 0}) + hex("C8 76 04 7F 00 00 01"),
                  shown_words({tpi::T_UDERROR_IND, 7, 24, 0, 31, 1}) + " C8 76 04 7F 00 00 01"},
             Case{"DEST_length 1", words({tpi::T_UNITDATA_REQ, 1, 20, 0, 0}) + hex("00"),
                  shown_words({tpi::T_UDERROR_IND, 1, 24, 0, 25, 1}) + " 00"},
         }) {
        SCOPED_TRACE(refused.what);
        // The request's DEST_length decides what is echoed. 0x7FFFFFFF reaches past the block, so
        // nothing is: length 0, options offset 24. With 7 the whole bad address comes back, and
        // the offset is 24 + 7 = 31. The first answer takes 24 octets, within the 27 of its
        // request; the other two need 31 and 25, more than their requests of 27 and 21.
        EXPECT_EQ(request(datagrams, refused.request, hex("01")), std::vector{refused.answer});
    }
    EXPECT_TRUE(sent_down().empty());
    for (const Octets& fatal : {words({tpi::T_UNITDATA_REQ, 7, 20, 0}), words({tpi::T_UNITDATA_REQ, 7, 20, 0, 0})}) {
        // Each fatal request gets a stream of its own, because EPROTO ends the use of a stream.
        // This one is left unbound on purpose.
        auto victim = open("cltsdev");
        EXPECT_EQ(victim.put(fatal + destination, hex("01")), 0) << "a short request, or one not bound";
        EXPECT_EQ(victim.get().error, EPROTO);
    }

    // One datagram carries 1 to 32768 octets, whatever TSDU size the information gives.
    const Octets unitdata = words({tpi::T_UNITDATA_REQ, 7, 20, 0, 0}) + destination;
    EXPECT_TRUE(request(datagrams, unitdata, Octets(32768, 7)).empty());
    EXPECT_EQ(sent_down().size(), 1u);
    // A separate stream takes the empty datagram, so that `datagrams` is still usable for the
    // oversized one, which comes last because it stops that stream too.
    auto empty = open("cltsdev");
    ASSERT_EQ(bind(empty, hex("01 77 04 4B 53 54 41")).size(), 1u);
    EXPECT_EQ(empty.put(unitdata, std::nullopt), 0);
    EXPECT_EQ(empty.get().error, EPROTO) << "a datagram without data";
    EXPECT_EQ(datagrams.put(unitdata, Octets(32769, 7)), 0);
    EXPECT_EQ(datagrams.get().error, EPROTO) << "a datagram over 32768 octets";
    EXPECT_TRUE(sent_down().empty());
}

TEST_F(ConnectionTest, OnALongSelectorSapTheRestOfATselTravelsAheadOfTheUserData) {
    // Bit 0x01 here makes SAP 101 a long-selector SAP. The last statement of the test clears it.
    kernel::sap_at(101)->options[1] = 0x01;
    auto caller = open("vcdev");
    ASSERT_EQ(bind(caller, hex("01 61 04 4B 53 54 41")).size(), 1u);
    // A TSEL of 17 octets (0x11), one more than the parameter area holds on such a SAP: sixteen
    // times 62, then 63.
    const Octets destination = hex("11") + Octets(16, 0x62) + hex("63 04 7F 00 00 01");
    EXPECT_EQ(
        request(caller, words({tpi::T_CONN_REQ, static_cast<std::int32_t>(destination.size()), 20, 0, 0}) + destination,
                hex("AA")),
        std::vector{ok_ack(tpi::T_CONN_REQ)});
    auto sent = sent_down();
    ASSERT_EQ(sent.size(), 1u);
    const auto parameters = read_padded_record<service::TransportConnect>(sent[0].parameters);
    // The area keeps the first sixteen octets under the count 0x10, then the counted network
    // address: 1 + 16 + 5 = 22 octets.
    EXPECT_EQ(shown(OctetSpan{parameters.remote.octets}.first(22)),
              shown(hex("10") + Octets(16, 0x62) + hex("04 7F 00 00 01")));
    // The prefix begins with the counted rest of the remote TSEL, 01 63, and the counted rest of
    // the local one, here 00. Two zero octets follow, then the user's AA.
    EXPECT_EQ(sent[0].data, hex("01 63 00 00 00 AA"));

    // The confirmation's three-octet prefix does not reach the user.
    as_peer([&] {
        auto block = streams::allocb(4);
        // Moving b_wptr to the end of the copy is what gives the block its length of four octets:
        // three of prefix and BB.
        block->b_wptr = std::ranges::copy(hex("00 00 00 BB"), block->b_wptr).out;
        service::xtacc(sent[0].channel, 0x21, 1024, kernel::osimkb(block), primitive::connect_confirm);
    });
    EXPECT_EQ(waiting(caller), std::vector{shown_words({tpi::T_CONN_CON, 0, 0, 6, 20}) + " 04 00 04 4C 21 00 | BB"});
    kernel::sap_at(101)->options[1] = 0;
}

// The caller's TSEL has 20 octets. An ordinary SAP passes all of them in the parameter area; a
// long-selector SAP splits them into 16 and 4.
TEST_F(ConnectionTest, ACallerBoundToATselOfMoreThanSixteenOctetsCallsFromAllOfIt) {
    const Octets tsel{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J',
                      'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T'};
    const Octets destination = hex("01 62 04 7F 00 00 01");
    const Octets connect =
        words({tpi::T_CONN_REQ, static_cast<std::int32_t>(destination.size()), 20, 0, 0}) + destination;
    // Shows the leading octet, the count and as many TSEL octets as the count says. Capping it at
    // 32 keeps a wrong count from reading far past the selector, so the comparison fails instead.
    const auto calling_tsel = [](const SentDown& sent) {
        const auto parameters = read_padded_record<service::TransportConnect>(sent.parameters);
        const OctetSpan local{parameters.local.octets};
        return shown(local.first(2 + std::min<std::size_t>(local[1], 32)));
    };
    for (const bool long_selectors : {false, true}) {
        SCOPED_TRACE(long_selectors ? "long-selector SAP" : "ordinary SAP");
        kernel::sap_at(101)->options[1] = long_selectors ? 0x01 : 0x00;
        auto caller = open("vcdev");
        ASSERT_EQ(bind(caller, Octets{20} + tsel + hex("04 4B 53 54 41")).size(), 1u);
        EXPECT_EQ(request(caller, connect, hex("AA")), std::vector{ok_ack(tpi::T_CONN_REQ)});
        auto sent = sent_down();
        ASSERT_EQ(sent.size(), 1u);
        if (long_selectors) {
            // The parameter area holds the first sixteen octets, the prefix the rest.
            EXPECT_EQ(calling_tsel(sent[0]), shown(hex("00 10") + Octets(tsel.begin(), tsel.begin() + 16)));
            // No rest of the remote TSEL (00), then four octets of the local one: 51 to 54 are Q
            // to T, the letters after the sixteenth.
            EXPECT_EQ(sent[0].data, hex("00 04 51 52 53 54 00 00 AA"));
        } else {
            EXPECT_EQ(calling_tsel(sent[0]), shown(hex("00 14") + tsel));
            EXPECT_EQ(sent[0].data, hex("AA"));
        }
    }
    kernel::sap_at(101)->options[1] = 0;
}

TEST_F(ConnectionTest, ASlowReaderHoldsBackTheReadinessesAndADisconnectLeavesNoOldData) {
    auto listener = open("vcdev");
    kernel::chcb* channel = connected_listener(listener);

    // The stream head takes about 5 kB; what it cannot take waits in the provider without a readiness.
    constexpr int sent = 10;
    // Ten indications of 1000 octets are about twice what the stream head takes, so some are
    // passed up and the others stay below.
    for (int tsdu = 0; tsdu < sent; ++tsdu) peer_sends(channel, primitive::data_indication, 0x80, Octets(1000, 0x55));
    const auto readinesses = sent_down().size();
    // The exact number depends on the stream head's limit. What matters is that some indications
    // were answered and not all, so the peer is held back.
    EXPECT_LT(readinesses, static_cast<std::size_t>(sent));
    EXPECT_GT(readinesses, 0u);

    // Reading lets the waiting indications up, each with its readiness.
    auto first = listener.get();
    EXPECT_EQ(first.data, Octets(1000, 0x55));
    // Taking one message makes room for one waiting indication of the same size, and that one
    // brings one readiness.
    EXPECT_EQ(sent_down().size(), 1u);

    peer_sends(channel, primitive::disconnect_indication, 0);
    std::vector<std::string> left = waiting(listener);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back(), shown_words({tpi::T_DISCON_IND, 0, -1}));
    // One of the ten was read before. Had nothing been flushed, nine data indications and the
    // disconnect indication would make ten, so fewer than ten proves the flush.
    EXPECT_LT(left.size(), static_cast<std::size_t>(sent)) << "the indications still held were flushed";
    EXPECT_TRUE(sent_down().empty());
}

// The provider cannot build T_DISCON_IND while allocation fails, so it keeps the end of the
// connection and registers for a retry. The user must learn of it exactly once, and the stream
// must then be idle.
TEST_F(ConnectionTest, ADisconnectIndicationThatFindsNoBlockIsHeldAndDeliveredOnceBuffersReturn) {
    auto listener = open("vcdev");
    ASSERT_EQ(bind(listener, listening_address, 1).size(), 1u);
    kernel::chcb* channel = peer_connects(hex("61"), hex("62"));
    ASSERT_EQ(waiting(listener).size(), 1u);
    ASSERT_EQ(request(listener, hex(conn_res(acceptor_id(listener), 2))).size(), 1u);
    harness.fail_allocb();
    peer_sends(channel, primitive::disconnect_indication, 3);
    EXPECT_EQ(kernel::retry.output_registrations, 1) << "held for the retry";
    harness.stop_failing();
    // Buffers alone do not bring the indication up; it waits until the host's loop has run.
    EXPECT_TRUE(waiting(listener).empty());
    // The retry runs from the host's loop, as it does after the user's next call.
    auto answers = request(listener, words({tpi::T_INFO_REQ}), std::nullopt, true);
    EXPECT_EQ(std::ranges::count(answers, shown_words({tpi::T_DISCON_IND, 3, -1})), 1);
    EXPECT_EQ(kernel::retry.output_registrations, 0);
    EXPECT_EQ(request(listener, words({tpi::T_INFO_REQ}), std::nullopt, true).back().substr(108, 11), "00 00 00 03");
}

// A disconnect indication is held while the user's next request already deals with the same
// connection. Depending on that request, the held indication must vanish or still be told, and in
// both cases no registration may be left behind.
TEST_F(ConnectionTest, AHeldDisconnectIndicationGoesWithWhatTheUserEndsBeforeBuffersReturn) {
    enum class Answer { disconnect, accept };
    struct Case {
        const char* what;
        bool accepted;  ///< The connection was accepted on the listener; else it is only indicated.
        Answer answer;
    };
    std::int32_t sequence = 2;
    for (const Case& c : {
             Case{"a connection the user disconnects", true, Answer::disconnect},
             Case{"an indication the user refuses", false, Answer::disconnect},
             Case{"an indication the user accepts", false, Answer::accept},
         }) {
        SCOPED_TRACE(c.what);
        auto listener = open("vcdev");
        ASSERT_EQ(bind(listener, listening_address, 1).size(), 1u);
        kernel::chcb* channel = peer_connects(hex("61"), hex("62"));
        ASSERT_EQ(waiting(listener).size(), 1u);
        const std::int32_t indicated = sequence++;
        // Read before the shortage, so that the answer below is the listener's first request after
        // it.
        const std::int32_t own = acceptor_id(listener);
        if (c.accepted) {
            ASSERT_EQ(request(listener, hex(conn_res(own, indicated))).size(), 1u);
        }
        sent_down();
        harness.fail_allocb();
        peer_sends(channel, primitive::disconnect_indication, 3);
        ASSERT_EQ(kernel::retry.output_registrations, 1) << "held for the retry";
        harness.stop_failing();

        // The request is taken before the retry, which runs from the host's loop after it.
        if (c.answer == Answer::disconnect) {
            // An accepted connection is ended with -1, an indication not yet accepted is refused
            // by its own number.
            EXPECT_EQ(request(listener, words({tpi::T_DISCON_REQ, c.accepted ? -1 : indicated})),
                      std::vector{ok_ack(tpi::T_DISCON_REQ)});
            EXPECT_TRUE(waiting(listener).empty()) << "the disconnection ended with what the request ended";
        } else {
            // Withdrawn already, the indication is no longer outstanding; its withdrawal is told as buffers return.
            EXPECT_EQ(request(listener, hex(conn_res(own, indicated))),
                      (std::vector{error_ack(tpi::T_CONN_RES, tpi::TBADSEQ),
                                   shown_words({tpi::T_DISCON_IND, 3, indicated})}));
        }
        EXPECT_TRUE(sent_down().empty()) << "the engine released the channel as it told of the end";
        EXPECT_EQ(kernel::retry.output_registrations, 0);

        // The stream is idle, and connects again.
        const Octets destination = hex("01 63 04 7F 00 00 01");
        // A stream that still held anything of the old connection would refuse this request or
        // have a stale indication to tell.
        EXPECT_EQ(request(listener, words({tpi::T_CONN_REQ, static_cast<std::int32_t>(destination.size()), 20, 0, 0}) +
                                        destination),
                  std::vector{ok_ack(tpi::T_CONN_REQ)});
        EXPECT_EQ(sent_down().size(), 1u);
        // Closing gives up the address, which the next case binds again, and sent_down() removes
        // the disconnect request that this causes.
        listener.close();
        sent_down();
    }
}

// One registration covers everything a stream holds, so a single retry has to tell both
// withdrawals. Stopping after the first would lose the second, since nothing would register again.
TEST_F(ConnectionTest, WithdrawalsHeldDuringOneShortageAreAllToldInTheOrderTheyCame) {
    auto listener = open("vcdev");
    ASSERT_EQ(bind(listener, listening_address, 2).size(), 1u);
    kernel::chcb* first = peer_connects(hex("61"), hex("62"));
    kernel::chcb* second = peer_connects(hex("63"), hex("62"));
    ASSERT_EQ(waiting(listener).size(), 2u);
    harness.fail_allocb();
    peer_sends(first, primitive::disconnect_indication, 3);
    peer_sends(second, primitive::disconnect_indication, 4);
    harness.stop_failing();
    auto answers = request(listener, words({tpi::T_INFO_REQ}), std::nullopt, true);
    // The first answer belongs to the T_INFO_REQ itself. The withdrawals follow with reasons 3 and
    // 4 for sequences 2 and 3, the order in which the peer sent them.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1], shown_words({tpi::T_DISCON_IND, 3, 2}));
    EXPECT_EQ(answers[2], shown_words({tpi::T_DISCON_IND, 4, 3}));
    EXPECT_EQ(request(listener, words({tpi::T_INFO_REQ}), std::nullopt, true).back().substr(108, 11), "00 00 00 03")
        << "no indication is left outstanding";
    EXPECT_EQ(kernel::retry.output_registrations, 0);
}

// A stream that is connected cannot pass up the withdrawal of another indication. Accepting on the
// listener is therefore refused with TOUTSTATE while one is held, and the same request succeeds
// after it has been told.
TEST_F(ConnectionTest, AnAcceptOnTheListenerWaitsUntilTheWithdrawalsHeldForBuffersAreTold) {
    struct Case {
        const char* what;
        std::size_t withdrawn;  ///< Of the two indications, the one the peer withdraws.
    };
    std::int32_t first_sequence = 2;
    for (const Case& c : {Case{"the older withdrawn", 0}, Case{"the newer withdrawn", 1}}) {
        SCOPED_TRACE(c.what);
        auto listener = open("vcdev");
        ASSERT_EQ(bind(listener, listening_address, 2).size(), 1u);
        // Elements in braces are evaluated from left to right, so the first channel gets the lower
        // sequence number and the indexes of `channels` and `sequences` match.
        const std::array channels{peer_connects(hex("61"), hex("62")), peer_connects(hex("63"), hex("62"))};
        ASSERT_EQ(waiting(listener).size(), 2u);
        const std::array sequences{first_sequence, first_sequence + 1};
        first_sequence += 2;
        // With two indications the index of the other one is 1 minus the withdrawn: 0 gives 1, and
        // 1 gives 0.
        const std::size_t kept = 1 - c.withdrawn;
        const std::int32_t own = acceptor_id(listener);
        sent_down();
        harness.fail_allocb();
        peer_sends(channels[c.withdrawn], primitive::disconnect_indication, 3);
        harness.stop_failing();

        // Connected, the listener could not tell of the withdrawal after; it is told as buffers return.
        EXPECT_EQ(request(listener, hex(conn_res(own, sequences[kept]))),
                  (std::vector{error_ack(tpi::T_CONN_RES, tpi::TOUTSTATE),
                               shown_words({tpi::T_DISCON_IND, 3, sequences[c.withdrawn]})}));
        EXPECT_TRUE(sent_down().empty());
        EXPECT_EQ(kernel::retry.output_registrations, 0);

        // Told, the withdrawn indication no longer counts, and the other is accepted on the listener.
        EXPECT_EQ(request(listener, hex(conn_res(own, sequences[kept]))), std::vector{ok_ack(tpi::T_CONN_RES)});
        // Exactly one response goes down, on the channel of the indication that was kept.
        const auto answered = sent_down();
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0].code, primitive::connect_response);
        EXPECT_EQ(answered[0].channel, channels[kept]);
        EXPECT_EQ(request(listener, words({tpi::T_INFO_REQ}), std::nullopt, true).back().substr(108, 11), "00 00 00 09")
            << "the listener is in the data phase";
        listener.close();
        sent_down();
    }
}

TEST_F(ConnectionTest, DataSentWhileTheDisconnectionIsHeldForBuffersGoesNowhere) {
    std::int32_t sequence = 2;
    // The variable has the name of the namespace alias. Lookup before `::` ignores variables, so
    // `primitive::disconnect_indication` below still means the alias.
    for (const std::int32_t primitive : {tpi::T_DATA_REQ, tpi::T_EXDATA_REQ}) {
        SCOPED_TRACE(primitive);
        auto listener = open("vcdev");
        ASSERT_EQ(bind(listener, listening_address, 1).size(), 1u);
        kernel::chcb* channel = peer_connects(hex("61"), hex("62"));
        ASSERT_EQ(waiting(listener).size(), 1u);
        ASSERT_EQ(request(listener, hex(conn_res(acceptor_id(listener), sequence++))).size(), 1u);
        sent_down();
        harness.fail_allocb();
        peer_sends(channel, primitive::disconnect_indication, 3);
        harness.stop_failing();

        // The engine released the channel as it told of the end: the data has no connection to go into.
        auto answers = request(listener, words({primitive, 0}), hex("01 02"));
        // The stream has not yet told its user of the end, so the request is not an error of the
        // user's. It is dropped without reaching the released channel.
        EXPECT_TRUE(sent_down().empty());
        EXPECT_EQ(std::ranges::count(answers, shown_words({tpi::T_DISCON_IND, 3, -1})), 1)
            << "the disconnection is told as buffers return";
        EXPECT_EQ(request(listener, words({tpi::T_INFO_REQ}), std::nullopt, true).back().substr(108, 11), "00 00 00 03")
            << "the stream is idle";
        listener.close();
        sent_down();
    }
}

// A stream registers once for the retry, for a data indication that stopped its channel and for a disconnect
// indication it holds alike. The retry tells the end and restarts no channel of it, and another stream's stopped
// channel, registered beside a held withdrawal, is restarted all the same.
TEST_F(ConnectionTest, AStoppedDataPhaseAndAHeldDisconnectionShareTheRetryAndNeitherIsLost) {
    // The values differ in when buffers return relative to the disconnect indication, and in
    // whether the stopped data and the held end are on one stream or on two.
    enum class Shortage {
        over_the_end,     ///< The end comes while buffers still fail, and is held behind the stopped data.
        ended_before,     ///< Buffers are back as the end comes, which is told at once.
        beside_withdrawn  ///< The data stops on an acceptor while the listener holds a withdrawal.
    };
    std::int32_t sequence = 2;
    for (const auto& [what, shortage] : {
             std::pair{"the end of a connection whose data waits for buffers", Shortage::over_the_end},
             std::pair{"the end told before the retry", Shortage::ended_before},
             std::pair{"a stopped acceptor beside a listener's held withdrawal", Shortage::beside_withdrawn},
         }) {
        SCOPED_TRACE(what);
        const bool beside = shortage == Shortage::beside_withdrawn;
        auto listener = open("vcdev");
        auto acceptor = open("vcdev");
        ASSERT_EQ(bind(listener, listening_address, beside ? 2 : 1).size(), 1u);
        ASSERT_EQ(bind(acceptor, {}).size(), 1u);
        kernel::chcb* channel = peer_connects(hex("61"), hex("62"));
        kernel::chcb* withdrawn = beside ? peer_connects(hex("63"), hex("62")) : nullptr;
        ASSERT_EQ(waiting(listener).size(), beside ? 2u : 1u);
        UserStream& connected = beside ? acceptor : listener;
        ASSERT_EQ(request(listener, hex(conn_res(acceptor_id(connected), sequence))).size(), 1u);
        // Two indications were numbered in the last case, one in the others. There the connection
        // has 4, the withdrawn indication 5 and `sequence` becomes 6, so `sequence - 1` below
        // names the withdrawn one.
        sequence += beside ? 2 : 1;
        sent_down();

        // The data's own block is had; the provider's header for it is not.
        harness.fail_allocb(streams::without_end, 1);
        peer_sends(channel, primitive::data_indication, service::end_of_tsdu, hex("AA BB"));
        ASSERT_EQ(kernel::retry.output_registrations, 1) << "the channel stopped with its data";
        // Buffers return before the end arrives, so the end is told at once, but the registration
        // made for the stopped data is still there when the retry comes.
        if (shortage == Shortage::ended_before) harness.stop_failing();
        peer_sends(beside ? withdrawn : channel, primitive::disconnect_indication, 3);
        EXPECT_EQ(kernel::retry.output_registrations, beside ? 2 : 1) << "one registration a stream";
        harness.stop_failing();

        // The retry runs from the host's loop after the next call.
        auto answers = request(listener, words({tpi::T_INFO_REQ}), std::nullopt, true);
        EXPECT_EQ(std::ranges::count(answers, shown_words({tpi::T_DISCON_IND, 3, beside ? sequence - 1 : -1})), 1);
        EXPECT_EQ(kernel::retry.output_registrations, 0);
        if (beside) {
            EXPECT_EQ(waiting(acceptor), std::vector{shown_words({tpi::T_DATA_IND, 0}) + " | AA BB"})
                << "the acceptor's channel runs again";
        } else {
            // 0x0E is 14, the type of T_DATA_IND: no answer may be a data indication, since the
            // stopped data belonged to the connection that ended.
            EXPECT_EQ(
                std::ranges::count_if(answers, [](const std::string& up) { return up.starts_with("00 00 00 0E"); }), 0)
                << "the data went with its connection";
            EXPECT_TRUE(sent_down().empty()) << "no readiness of an ended connection";
        }

        // The stream that was connected connects again, and the data of its new connection comes up.
        const Octets destination = hex("01 63 04 7F 00 00 01");
        // In this case the acceptor's connection was never ended by the peer, so it has to be
        // disconnected before the stream can connect again.
        if (beside) {
            ASSERT_EQ(request(acceptor, words({tpi::T_DISCON_REQ, -1})), std::vector{ok_ack(tpi::T_DISCON_REQ)});
        }
        ASSERT_EQ(request(connected, words({tpi::T_CONN_REQ, static_cast<std::int32_t>(destination.size()), 20, 0, 0}) +
                                         destination),
                  std::vector{ok_ack(tpi::T_CONN_REQ)});
        auto sent = sent_down();
        ASSERT_FALSE(sent.empty());
        // The last entry is the new connect request. In the case with the acceptor, its disconnect
        // request was not taken off and stands before it.
        kernel::chcb* again = sent.back().channel;
        as_peer([&] { service::xtacc(again, 0x21, 1024, {}, primitive::connect_confirm); });
        EXPECT_EQ(waiting(connected).size(), 1u);
        peer_sends(again, primitive::data_indication, service::end_of_tsdu, hex("CC"));
        // CC alone comes up, so nothing of the stopped AA BB has passed into the new connection
        // and its channel is not held as stopped.
        EXPECT_EQ(waiting(connected), std::vector{shown_words({tpi::T_DATA_IND, 0}) + " | CC"});
        listener.close();
        acceptor.close();
        sent_down();
    }
}

}  // namespace
}  // namespace kesta::test
