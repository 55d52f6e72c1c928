/*
 * Drives CLNP over X.25 circuits from both sides and checks which SN- primitives come out and what
 * state the carrier keeps. A test lets the user send or the provider signal something, then reads
 * the fixture's list of deliveries and the destinations of the attachment. After a PDU has gone
 * out on a circuit, the next one waits for SN-READY, so the expected counts of SN-DATA depend on
 * the order of requests, confirmations and ready indications. Deliveries add up during a test
 * while channel blocks may be reused, so some checks count only from a mark taken before the call
 * in question.
 */
#include <gtest/gtest.h>

#include "circuits_fixture.h"
#include "engine/network/esis/circuit_hooks.h"
#include "engine/service/network_unitdata.h"

namespace kesta::network::circuits::test {
namespace {

using kesta::test::shown;
namespace sp = kesta::service::subnetwork_primitive;

class Circuits : public CircuitsTest {
protected:
    // Both routes have empty private octets, so their calls carry no facilities. A test that needs
    // a profile assigns `routes` anew before its first request.
    Circuits() { routes = {{peer_nsap, peer_dte, {}}, {other_nsap, other_dte, {}}}; }

    /// The PDUs sent as SN-DATA on a channel, as CLNP built them.
    std::vector<Octets> sent_on(chcb* channel) const {
        // Counts from the start of the test, so the PDU that opened the circuit is included: after
        // open_ready_circuit() there is already one.
        std::vector<Octets> sent;
        for (const Delivery& delivery : to_x25(sp::data_request, channel)) sent.push_back(delivery.chain1);
        return sent;
    }

    /// Opens circuit 0 to the peer and leaves it ready.
    chcb* open_ready_circuit() {
        // The request makes the call and waits in the queue; the confirmation lets it out;
        // SN-READY then allows the next PDU. Without that last step a further request would stay
        // queued.
        request(peer_nsap);
        chcb* channel = calls().back();
        confirm(channel);
        from_x25(channel, sp::ready_indication);
        return channel;
    }
};

TEST_F(Circuits, FirstPduCallsTheDteAndLeavesOnceTheCallIsConfirmed) {
    request(peer_nsap, hex("11 22 33"));
    ASSERT_EQ(calls().size(), 1u);
    const Delivery call = to_x25(sp::connect_request).front();
    // The last octet of the call's user data is the circuit number, here 0; the further circuits
    // of a destination show 01 and 02 in that place.
    EXPECT_EQ(shown(call.chain1), "81 04 02 00 00");
    const service::SnConnect parameters = sn_connect(call);
    EXPECT_EQ(parameters.local_sap.value(), static_cast<std::uint32_t>(x25_sap));
    // An address is preceded by its octet count: three octets hold the five digits 67890 behind
    // their digit count. The calling address is a single octet with a digit count of 0, so it
    // names no digits.
    EXPECT_EQ(shown(parameters.called.view()), "03 56 78 90");
    EXPECT_EQ(shown(parameters.calling.view()), "01 00");
    EXPECT_EQ(parameters.size.value(), 4500u);
    EXPECT_EQ(parameters.option, 0);
    EXPECT_TRUE(call.chain2.empty()) << "no profile, no facilities";
    EXPECT_TRUE(to_x25(sp::data_request).empty()) << "nothing goes before the confirmation";
    EXPECT_EQ(queued_to(peer_dte), 1u);

    confirm(calls().front());
    const std::vector<Octets> sent = sent_on(calls().front());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].front(), 0x81) << "a CLNP PDU";
    EXPECT_EQ(shown(OctetSpan{sent[0]}.last(3)), "11 22 33");
    EXPECT_EQ(queued_to(peer_dte), 0u);

    // The next PDU waits for SN-READY; then it goes on the same circuit, and no second call is made.
    request(peer_nsap, hex("44"));
    EXPECT_EQ(sent_on(calls().front()).size(), 1u);
    from_x25(calls().front(), sp::ready_indication);
    EXPECT_EQ(sent_on(calls().front()).size(), 2u);
    from_x25(calls().front(), sp::ready_indication);
    request(peer_nsap, hex("55"));
    EXPECT_EQ(sent_on(calls().front()).size(), 3u);
    EXPECT_EQ(calls().size(), 1u);
}

// A new circuit is called when the queue would pass three PDUs for each circuit there is: PDU 1
// opens circuit 0, PDU 4 circuit 1 and PDU 7 circuit 2. Three circuits are the limit, so the queue
// ends at 3 * 3 = 9 and the tenth PDU is lost.
TEST_F(Circuits, GrowingQueueOpensMoreCircuitsUpToThree) {
    for (int pdu = 0; pdu < 3; ++pdu) request(peer_nsap);
    EXPECT_EQ(calls().size(), 1u);
    request(peer_nsap);
    ASSERT_EQ(calls().size(), 2u) << "a fourth queued PDU opens circuit 1";
    EXPECT_EQ(shown(to_x25(sp::connect_request)[1].chain1), "81 04 02 00 01");
    for (int pdu = 0; pdu < 3; ++pdu) request(peer_nsap);
    ASSERT_EQ(calls().size(), 3u);
    EXPECT_EQ(shown(to_x25(sp::connect_request)[2].chain1), "81 04 02 00 02");
    request(peer_nsap);
    request(peer_nsap);
    EXPECT_EQ(queued_to(peer_dte), 9u);
    request(peer_nsap);
    EXPECT_EQ(calls().size(), 3u);
    EXPECT_EQ(queued_to(peer_dte), 9u) << "with three circuits and nine PDUs queued, the next is dropped";

    // Each confirmed circuit takes the next PDU of the queue.
    for (chcb* channel : calls()) confirm(channel);
    // None of the channels has had SN-READY since, so each sends just one PDU and 9 - 3 = 6
    // remain.
    EXPECT_EQ(queued_to(peer_dte), 6u);

    // Circuit 0 gone, the next circuit opened takes number 0 again.
    clear(calls().front(), 0, 0);
    EXPECT_EQ(circuits_to(peer_dte), 2u);
    // Two circuits are left with six PDUs queued, which is their limit of three each, so a single
    // further PDU is enough to make a call. It takes the lowest free number, not 3.
    for (int pdu = 0; pdu < 1; ++pdu) request(peer_nsap);
    ASSERT_EQ(calls().size(), 4u);
    EXPECT_EQ(shown(to_x25(sp::connect_request)[3].chain1), "81 04 02 00 00");
}

// A check clears a circuit only if it was not used since the check before. The call marks the
// first minute as used and the PDU the second, so the clear comes at the third check here, the
// second one after the last use.
TEST_F(Circuits, IdleCircuitIsClearedAtTheSecondCheck) {
    chcb* channel = open_ready_circuit();
    pass_seconds(60);
    EXPECT_TRUE(to_x25(sp::disconnect_request, channel).empty()) << "the call counted as a use";
    request(peer_nsap);
    from_x25(channel, sp::ready_indication);
    pass_seconds(60);
    EXPECT_TRUE(to_x25(sp::disconnect_request, channel).empty()) << "used during the minute";
    pass_seconds(60);
    const auto clears = to_x25(sp::disconnect_request, channel);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(shown(OctetSpan{clears[0].parameters}.first(2)), "00 00");
    EXPECT_EQ(circuits_of(attachment())->destinations.size(), 0u) << "the destination went with its last circuit";

    // The route finds a new destination with its next PDU.
    request(peer_nsap);
    EXPECT_EQ(calls().size(), 2u);
}

// The first refusal keeps both queued PDUs and repeats the call under the same number 0. The
// second refusal ends the destination together with its queue, and no third call follows.
TEST_F(Circuits, RefusedCallIsRetriedOnceThenItsPdusAreDropped) {
    request(peer_nsap);
    request(peer_nsap);
    clear(calls().back(), 0x01, 0x00);
    ASSERT_EQ(calls().size(), 2u) << "called again";
    EXPECT_EQ(shown(to_x25(sp::connect_request)[1].chain1), "81 04 02 00 00");
    EXPECT_EQ(queued_to(peer_dte), 2u);
    clear(calls().back(), 0x01, 0x00);
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_EQ(circuits_of(attachment())->destinations.size(), 0u);
}

// The number in the caller's user data, here 7, identifies the circuit within its destination. It
// need not follow on from numbers in use, and it decides whether a later call adds a circuit or
// replaces one.
TEST_F(Circuits, CallFromAPeerIsAcceptedWithItsNumber) {
    chcb* channel = incoming_call(peer_dte, hex("81 04 02 00 07"));
    const auto responses = to_x25(sp::connect_response, channel);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(sn_connect(responses[0]).size.value(), 4500u);
    EXPECT_EQ(circuits_to(peer_dte), 1u);

    from_x25(channel, sp::data_indication, 0, pdu_from(peer_nsap));
    EXPECT_EQ(to_x25(sp::ready_request, channel).size(), 1u) << "the peer may send again at once";
    const auto received = indications();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(shown(received[0].chain1), "0A 0B 0C 0D");
    const auto parameters = read_padded_record<service::NetworkUnitdata>(received[0].parameters);
    EXPECT_EQ(shown(parameters.remote.view()), shown(peer_nsap));

    // A PDU towards the caller goes over its circuit, and a later call numbered 0 is a circuit of its own.
    request(peer_nsap);
    EXPECT_TRUE(calls().empty());
    // An accepted circuit can send at once: there is no confirmation to wait for and no SN-READY
    // was given.
    EXPECT_EQ(sent_on(channel).size(), 1u);
    chcb* second = incoming_call(peer_dte, hex("81 04 02 00 00"));
    EXPECT_EQ(to_x25(sp::connect_response, second).size(), 1u);
    EXPECT_TRUE(to_x25(sp::disconnect_request, channel).empty()) << "the live circuit 7 stays";
    EXPECT_EQ(circuits_to(peer_dte), 2u);

    // A repeated call for a live number takes its place.
    chcb* again = incoming_call(peer_dte, hex("81 04 02 00 07"));
    EXPECT_EQ(to_x25(sp::disconnect_request, channel).size(), 1u);
    EXPECT_EQ(to_x25(sp::connect_response, again).size(), 1u);
    EXPECT_EQ(circuits_to(peer_dte), 2u);
}

// The limit of three holds for circuits opened by the peer as well: numbers 0 to 2 are accepted
// and number 3 is refused, though that number is free.
TEST_F(Circuits, CallsBeyondThreeCircuitsOrWithoutAnAttachmentAreRefused) {
    for (std::uint8_t number = 0; number < 3; ++number)
        (void)incoming_call(peer_dte, Octets{0x81, 0x04, 0x02, 0x00, number});
    chcb* fourth = incoming_call(peer_dte, hex("81 04 02 00 03"));
    EXPECT_EQ(to_x25(sp::disconnect_request, fourth).size(), 1u);
    EXPECT_EQ(circuits_to(peer_dte), 3u);

    // The refused fourth call has ended, so the stray call may get the same channel block;
    // counting from here keeps the earlier refusal out of the result.
    const std::size_t mark = deliveries.size();
    chcb* stray = incoming_call(other_dte, hex("81 04 02 00 00"), unbound_sap);
    const auto refusals = to_x25(sp::disconnect_request, stray, mark);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_EQ(shown(OctetSpan{refusals[0].parameters}.first(2)), "00 00");
}

// Both sides call with number 0 before either call is confirmed, and one call has to go. The last
// digits decide: 5 against 0 keeps our call, 5 against 9 gives way to theirs. As whole numbers
// 12345 is below both, so the two cases together show that the comparison is made from the end.
TEST_F(Circuits, CollidingCallsLeaveTheCallOfTheLowerAddress) {
    // Our 12345 ends higher than the peer's 67890: its call for our pending number is refused.
    request(peer_nsap);
    chcb* ours = calls().back();
    chcb* theirs = incoming_call(peer_dte, hex("81 04 02 00 00"));
    EXPECT_EQ(to_x25(sp::disconnect_request, theirs).size(), 1u);
    EXPECT_TRUE(to_x25(sp::disconnect_request, ours).empty());

    // Ours ends lower than 99999: we clear our call and take theirs, which carries the queued PDU.
    const std::size_t mark = deliveries.size();
    request(other_nsap);
    chcb* our_call = calls().back();
    chcb* their_call = incoming_call(other_dte, hex("81 04 02 00 00"));
    EXPECT_EQ(to_x25(sp::disconnect_request, our_call, mark).size(), 1u);
    EXPECT_EQ(to_x25(sp::connect_response, their_call, mark).size(), 1u);
    // The queue belongs to the destination and not to our cleared call, so the PDU leaves on the
    // accepted circuit without a new request.
    EXPECT_EQ(to_x25(sp::data_request, their_call, mark).size(), 1u);
}

TEST_F(Circuits, ExpeditedDataAndResetsLeaveTheCircuitWorking) {
    chcb* channel = open_ready_circuit();
    from_x25(channel, sp::expedited_indication, 0, hex("01"));
    from_x25(channel, sp::expedited_ready_indication);
    from_x25(channel, sp::reset_confirm);
    EXPECT_EQ(circuits_to(peer_dte), 1u);

    // A reset while a PDU is on its way: answered, and the next PDU may go.
    request(peer_nsap);
    request(peer_nsap);
    EXPECT_EQ(sent_on(channel).size(), 2u) << "the second waits for SN-READY";
    // The reset is issued through the service call itself, which takes the two extra octets, so
    // the provider must be made current first and the engine run afterwards.
    act_as(x25_entity);
    service::xsnrst(channel, 0x05, 0x00, sp::reset_indication);
    run();
    EXPECT_EQ(to_x25(sp::reset_response, channel).size(), 1u);
    // The reset stands in for the SN-READY that the second PDU was waiting for; otherwise the
    // circuit would stay blocked.
    EXPECT_EQ(sent_on(channel).size(), 3u);
    from_x25(channel, sp::data_indication, 0, pdu_from(peer_nsap));
    EXPECT_EQ(indications().size(), 1u);
}

TEST_F(Circuits, ProfileOfTheRouteGivesTheFacilitiesOfTheCall) {
    routes = {{peer_nsap, peer_dte, hex("00 88 00 05 77 02 03 09")},
              {other_nsap, other_dte, hex("00 88 00 05 77 02 03")}};
    request(peer_nsap);
    const Delivery call = to_x25(sp::connect_request).back();
    // The first octet counts the facilities behind it: 0C is 12. They come from the eight private
    // octets of the route; the second route has one octet fewer, and its call goes out without
    // facilities instead of failing.
    EXPECT_EQ(shown(call.chain2), "0C 01 81 42 07 07 43 03 02 02 09 03 05");
    EXPECT_EQ(sn_connect(call).option, 1);
    EXPECT_EQ(shown(sn_connect(call).called.view()), "03 56 78 90") << "the profile is not part of the address";

    request(other_nsap);
    const Delivery plain = to_x25(sp::connect_request).back();
    EXPECT_TRUE(plain.chain2.empty()) << "seven private octets are no profile";
    EXPECT_EQ(sn_connect(plain).option, 0);
}

// One circuit is ready and the other still waits for its confirmation; taking the attachment down
// has to clear both and remove their destinations.
TEST_F(Circuits, AttachmentDownClearsItsCircuits) {
    chcb* channel = open_ready_circuit();
    request(other_nsap);
    act_as_clnp();
    EXPECT_EQ(block().attachment_down(0), 0);
    run();
    EXPECT_EQ(to_x25(sp::disconnect_request, channel).size(), 1u);
    EXPECT_EQ(to_x25(sp::disconnect_request, calls().back()).size(), 1u);
    EXPECT_EQ(circuits_of(attachment())->destinations.size(), 0u);
}

TEST_F(Circuits, DeletedRouteLetsGoOfItsDestination) {
    chcb* channel = open_ready_circuit();
    esis::RouteCacheEntry* entry = block().cache.find(peer_nsap);
    ASSERT_NE(entry, nullptr);
    // A plain pointer into the carrier's list. It stays valid after the route is removed because
    // the open circuit keeps the destination alive, which the checks on `users` below rely on.
    const Destination* destination = circuits_of(attachment())->destinations.front().get();
    EXPECT_EQ(destination->users.size(), 1u);
    block().cache.remove(*entry);
    EXPECT_TRUE(destination->users.empty());
    // The new entry finds the destination again by its SNPA.
    request(peer_nsap);
    EXPECT_EQ(sent_on(channel).size(), 2u);
    EXPECT_EQ(destination->users.size(), 1u);
}

TEST_F(Circuits, RedirectGoesBackAlongTheCircuitItIsAbout) {
    chcb* channel = open_ready_circuit();
    const Octets redirect = hex("82 0F 01 00 06 00 00 00");
    const auto send_back = [&] {
        act_as_clnp();
        // The hook finds the circuit through the current channel and its context, so both are set
        // as they would be while a PDU from that channel is handled. The context is cleared again
        // before run() lets other work go on.
        kernel::GCP = channel;
        kernel::GCCP = channel->user.context;
        const bool sent = esis::circuit_hooks.send_back(attachment(), redirect);
        kernel::GCCP = nullptr;
        run();
        return sent;
    };
    EXPECT_TRUE(send_back());
    // The first PDU on the channel is the one from open_ready_circuit(), the second is the
    // redirect.
    ASSERT_EQ(sent_on(channel).size(), 2u);
    EXPECT_EQ(sent_on(channel).back(), redirect);
    EXPECT_TRUE(send_back()) << "queued behind the PDU on its way";
    EXPECT_EQ(queued_to(peer_dte), 1u);
    EXPECT_TRUE(send_back());
    EXPECT_TRUE(send_back());
    EXPECT_FALSE(send_back()) << "three wait for one circuit, and no circuit is opened for a redirect";
    EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
}  // namespace kesta::network::circuits::test
