/*
 * Plays calls, data, resets and clears against the X.25 access method and checks both of its
 * sides: the NPI messages that go down a stream and the primitives that reach the network entity.
 * A test acts as the entity through call(), request() and disconnect(), and as the provider
 * through up(), then compares sent(), the deliveries and the log. An incoming call involves two
 * streams: it is offered, accepted or refused on the listener, while its data runs on a free
 * stream chosen for it. Since sent() empties its record, the order in which a test takes messages
 * is part of what it checks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "method_fixture.h"

namespace kesta::x25 {
namespace {

using namespace fixture;
using fixture::X25Method;

TEST_F(X25Method, AnOutgoingCallCarriesItsAddressQosAndUserData) {
    // Receipt confirmation is permitted by the link options here, which is where the flags word of
    // 1 in the request comes from.
    Circuit& circuit = stream(0, 128, receipt_confirmation_permitted);
    call();
    EXPECT_EQ(circuit.state, CircuitState::in_use);
    const auto down = sent(circuit);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].type, MessageType::M_PROTO);
    // The fixed record of 24 octets, one address of 36, and a QOS record of 332.
    ASSERT_EQ(down[0].control.size(), 24u + 36u + 332u);
    // Six words: the primitive type 0, address length 0x24 = 36 at offset 0x18 = 24, flags 1, QOS
    // length 0x14C = 332 at offset 0x3C = 60, which is 24 + 36.
    EXPECT_EQ(shown(OctetSpan{down[0].control}.first(24)), shown(hex("00000000 00000024 00000018 00000001 0000014C "
                                                                     "0000003C")));
    // Octet 5 of an address record is the digit count and the digits follow two to an octet: 4
    // digits, "5678".
    EXPECT_EQ(shown(OctetSpan{down[0].control}.subspan(24, 16)), shown(hex("00000000 00 04 56 78 00000000000000 00")));
    const auto qos = read_padded_record<npi::QosRange>(OctetSpan{down[0].control}.subspan(60));
    // Comes from the low half of the throughput octet A9 that call() puts in its facilities; the
    // reverse charging below comes from their "01 01".
    EXPECT_EQ(qos.throughput_calling_target.value(), 4800);
    EXPECT_EQ(qos.x25.reverse_charging, 1);
    EXPECT_EQ(shown(down[0].data), shown(hex("81 04 02 00 00")));
}

TEST_F(X25Method, AConfirmedCallCarriesDataWithFlowControlAndClearsOnRequest) {
    Circuit& circuit = stream();
    chcb* channel = connected(circuit);
    ASSERT_EQ(last().code, sn::connect_confirm);
    EXPECT_EQ(last().channel, channel);
    const auto confirm = parameters_of<service::SnConnect>(last());
    // The responding address "5678" in the confirmation comes back as an SN-address of kind 3, the
    // same octets the call was made with.
    EXPECT_EQ(shown(confirm.called.with_length()), shown(hex("04 03 45 67 80")));
    // The provider's confirmation offers receipt confirmation, but this stream's link options are
    // 0, so the engine is told that the option is off.
    EXPECT_EQ(confirm.option, 0);
    // The call asked for 1024; what is confirmed is 128, equal to the stream's NIDU size.
    EXPECT_EQ(confirm.size.value(), 128u);

    // A unit that fits one NIDU leaves as M_DATA, and SN-READY follows at once.
    request(channel, sn::data_request, 0, Octets(100, 0x41));
    auto down = sent(circuit);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].type, MessageType::M_DATA);
    EXPECT_EQ(down[0].data.size(), 100u);
    EXPECT_EQ(last().code, sn::ready_indication);

    // With the D-bit, 300 octets are cut into three pieces, and SN-READY waits for the acknowledgement.
    const std::size_t before = deliveries.size();
    // A patterned unit, so that pieces lost, repeated or swapped show in the comparison. With 128
    // octets to a piece, 300 become 128, 128 and 44.
    const Octets unit = test::pattern(300);
    request(channel, sn::data_request, 0x01, unit);
    down = sent(circuit);
    ASSERT_EQ(down.size(), 3u);
    Octets joined;
    // The first two pieces say that more follows; the last alone asks for the receipt
    // confirmation, so the whole unit earns one acknowledgement.
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(read_padded_record<npi::NData>(down[index].control).DATA_xfer_flags.value(),
                  index < 2 ? npi::N_MORE_DATA_FLAG : npi::N_RC_FLAG);
        append(joined, down[index].data);
    }
    EXPECT_EQ(shown(joined), shown(unit));
    // No readiness yet: with the D-bit it is earned by the peer's N_DATACK_IND, not by the data
    // leaving.
    EXPECT_EQ(deliveries.size(), before);
    up(circuit, message_of(MessageType::M_PROTO, fixed(npi::NPrimitiveOnly{npi::N_DATACK_IND})));
    EXPECT_EQ(last().code, sn::ready_indication);

    disconnect(channel, 241);
    down = sent(circuit);
    ASSERT_EQ(down.size(), 1u);
    const auto clear = read_padded_record<npi::NDisconReq>(down[0].control);
    EXPECT_EQ(clear.PRIM_type.value(), npi::N_DISCON_REQ);
    // Diagnostic 241 becomes reason 0x0400.
    EXPECT_EQ(clear.DISCON_reason.value(), 0x0400);
    // The stream takes no new call until the provider has acknowledged the clear.
    EXPECT_EQ(circuit.state, CircuitState::closing);
    up(circuit, acknowledgement(npi::N_DISCON_REQ));
    EXPECT_EQ(circuit.state, CircuitState::available);
}

TEST_F(X25Method, DataHeldByFlowControlLeavesFromTheWriteServiceWithItsReadiness) {
    Circuit& circuit = stream();
    chcb* channel = connected(circuit);
    // Blocked after the call is up, so the data alone meets the flow control.
    fake(circuit).blocked = true;
    const std::size_t before = deliveries.size();
    request(channel, sn::data_request, 0, Octets(50, 1));
    EXPECT_TRUE(sent(circuit).empty());
    EXPECT_EQ(fake(circuit).queued.size(), 1u);
    // Readiness is withheld while the unit sits in the queue; telling the engine now would invite
    // more data than the stream can take.
    EXPECT_EQ(deliveries.size(), before);
    fake(circuit).blocked = false;
    // The test runs the write service itself, as unblocking the fake stream triggers nothing.
    method().write_service(circuit);
    EXPECT_EQ(sent(circuit).size(), 1u);
    EXPECT_EQ(last().code, sn::ready_indication);
}

/// A reset discards the data sent before it: what waits for a stream that takes no more goes with it, and the reset
/// leaves at once, behind the control primitives that wait, rather than behind data a busy peer may never take.
TEST_F(X25Method, AResetOvertakesTheDataThatFlowControlHolds) {
    // Three messages are held: data, an expedited request, and data again. The second unit stands
    // behind a control primitive, so the reset has to pick the data out on both sides of it and
    // keep the primitive.
    Circuit& circuit = stream();
    chcb* channel = connected(circuit);
    fake(circuit).blocked = true;
    request(channel, sn::data_request, 0, Octets(50, 1));
    request(channel, sn::expedited_request, 0, hex("07"));
    request(channel, sn::data_request, 0x02, Octets(40, 2));
    ASSERT_EQ(fake(circuit).queued.size(), 3u);
    const std::size_t before = deliveries.size();

    request(channel, sn::reset_request);
    // The stream is still blocked here: the expedited request and the reset go down although
    // can_pass() says no.
    const auto down = sent(circuit);
    ASSERT_EQ(down.size(), 2u) << "the data waited on";
    EXPECT_EQ(read_padded_record<npi::NPrimitiveOnly>(down[0].control).PRIM_type.value(), npi::N_EXDATA_REQ);
    const auto reset = read_padded_record<npi::NResetReq>(down[1].control);
    EXPECT_EQ(reset.PRIM_type.value(), npi::N_RESET_REQ);
    EXPECT_EQ(reset.RESET_reason.value(), 0x0600);
    EXPECT_TRUE(fake(circuit).queued.empty());
    // The engine hears what the data and the expedited data would have earned once gone.
    std::vector<kernel::CodeWord> told = codes();
    told.erase(told.begin(), told.begin() + static_cast<std::ptrdiff_t>(before));
    std::ranges::sort(told);
    EXPECT_EQ(told, (std::vector<kernel::CodeWord>{sn::ready_indication, sn::expedited_ready_indication}));
}

/// The acknowledgement of data received with the D-bit opens the peer's window, which may be what the user's own
/// held data waits for: it goes ahead of the data that flow control holds, at once when only data waits, and
/// behind a response that waits (here to a reset, which must reach the module first).
TEST_F(X25Method, ADataAcknowledgementOvertakesTheDataThatFlowControlHolds) {
    // Reduces a message to its primitive type. M_DATA carries no primitive, so -1 stands for it in
    // the expected lists.
    const auto primitive_of = [](const Message& message) {
        return message->type() == MessageType::M_DATA
                   ? -1
                   : read_padded_record<npi::NPrimitiveOnly>({message->b_rptr, message->size()}).PRIM_type.value();
    };
    struct Case {
        const char* name;
        bool reset_answered;
        std::vector<std::int32_t> sent;
        std::vector<std::int32_t> queued;
    };
    // In the first case the acknowledgement passes down at once, though an expedited request waits
    // as well as the data. In the second it may not overtake the reset response, so it is queued
    // right behind it and still ahead of the expedited request and the later data.
    const Case cases[] = {
        {"only data waits", false, {npi::N_DATACK_REQ}, {-1, npi::N_EXDATA_REQ, npi::N_DATA_REQ}},
        {"a reset response waits",
         true,
         {},
         {-1, npi::N_RESET_RES, npi::N_DATACK_REQ, npi::N_EXDATA_REQ, npi::N_DATA_REQ}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        Circuit& circuit = stream(0, 128, receipt_confirmation_permitted);
        chcb* channel = connected(circuit);
        fake(circuit).blocked = true;
        request(channel, sn::data_request, 0, Octets(50, 1));
        if (item.reset_answered) {
            // The held unit from before the reset stays at the head of the queue; the expected
            // list has the response second.
            up(circuit, message_of(MessageType::M_PROTO, provider_reset()));
            request(channel, sn::reset_response);
        }
        // Data received after the reset, which owes an acknowledgement.
        up(circuit, data_indication(npi::N_RC_FLAG, hex("03")));
        request(channel, sn::expedited_request, 0, hex("07"));
        request(channel, sn::data_request, 0x01, Octets(40, 2));
        // The engine's SN-READY releases the acknowledgement owed for the data received. It comes
        // last, so all that it should overtake is already queued.
        request(channel, sn::ready_request);

        std::vector<std::int32_t> sent, queued;
        // Both deques are read directly: sent() would show only what went down, and the order
        // within the queue matters as much.
        for (const Message& message : fake(circuit).sent) sent.push_back(primitive_of(message));
        for (const Message& message : fake(circuit).queued) queued.push_back(primitive_of(message));
        EXPECT_EQ(sent, item.sent);
        EXPECT_EQ(queued, item.queued);
        fake(circuit).sent.clear();
        // Ends the call but leaves the stream closing, so the next case's call goes to the new
        // stream it opens.
        disconnect(channel, 0);
    }
}

TEST_F(X25Method, RefusedRequestsAreAnsweredWithTheirDiagnostics) {
    struct Case {
        const char* name;
        Octets called;
        std::uint32_t size;
        std::uint8_t diagnostic;
    };
    // 0x8000 is the first size with bit 15 set. "03 02 21 20" differs from a usable address in its
    // kind, and "01 03" has a kind but no digits behind it.
    const Case cases[] = {
        {"size with bit 15", hex("04 03 45 67 80"), 0x8000, 228},
        {"called address of kind 2", hex("03 02 21 20"), 1024, 232},
        {"empty called address", hex("01 03"), 1024, 232},
    };
    // A free stream is present, so that the refusals come from the parameters and not from the
    // want of a stream, which has its own diagnostic, 227.
    stream();
    for (const Case& item : cases) {
        call(item.called, item.size);
        ASSERT_EQ(last().code, sn::disconnect_indication) << item.name;
        EXPECT_EQ(diagnostic_of(last()), item.diagnostic) << item.name;
    }
    call();
    call();  // the only stream is taken
    EXPECT_EQ(diagnostic_of(last()), 227);
    // One octet more than the 109 that X.25 allows for facilities. The only stream is taken by
    // now, yet the answer is 228 and not 227: the length is judged before a stream is sought.
    const Octets too_long(110, 0);
    call(hex("04 03 45 67 80"), 1024, too_long);
    EXPECT_EQ(diagnostic_of(last()), 228);
}

/// The SN-SAP's subaddress is the eight digits "56781234".
class X25MethodWithSubaddress : public X25Method {
protected:
    // The first half octet, 8, counts the digits; the last, 0, fills the octet.
    X25MethodWithSubaddress() : X25Method(hex("85 67 81 23 40")) {}
};

// In this mode a responding address is built from the local address, the subaddress and the digits
// of the responder. 4 + 8 + 3 = 15 digits still fit an X.25 address; with eight digits, the
// subaddress and they alone exceed it. The clear goes down all the same, without an address and
// with another reason.
TEST_F(X25MethodWithSubaddress, AResponderAddressThatCannotTakeTheSubaddressIsRefused) {
    struct Case {
        const char* name;
        Octets responding;    ///< An SN-address of kind 1.
        std::int32_t reason;  ///< Of the N_DISCON_REQ.
        std::uint8_t digits;  ///< Of its responding address.
    };
    const Case cases[] = {
        // Local "1234", subaddress and "999": 15 digits.
        {"fits", hex("03 01 39 99"), 0x0400, 15},
        // The subaddress and eight digits make 16: no responding address can be made of them.
        {"subaddress too long", hex("06 01 89 99 99 99 90"), 0x0401, 0},
    };
    // One stream serves both cases, since each ends with the acknowledgement that frees it.
    Circuit& circuit = stream();
    for (const Case& item : cases) {
        chcb* channel = connected(circuit);
        // Without this, a line logged by an earlier case could answer for the present one, and the
        // first case expects the line to be absent.
        log.clear();
        disconnect(channel, 241, item.responding);
        const auto down = sent(circuit);
        ASSERT_EQ(down.size(), 1u) << item.name;
        const auto clear = read_padded_record<npi::NDisconReq>(down[0].control);
        EXPECT_EQ(clear.DISCON_reason.value(), item.reason) << item.name;
        // RES_offset leads to the address record, whose octet 5 is the digit count; 0 means that
        // no address was given.
        EXPECT_EQ(OctetSpan{down[0].control}.subspan(clear.RES_offset.value())[5], item.digits) << item.name;
        EXPECT_EQ(logged("(SNESADFT)"), item.digits == 0) << item.name;
        // Frees the stream; the next round's call would otherwise find none.
        up(circuit, acknowledgement(npi::N_DISCON_REQ));
    }
}

TEST_F(X25Method, AnSnDataLongerThanTheLimitClearsTheCircuit) {
    // With pieces of 4096 octets, the limit of 8192 is exactly two pieces.
    Circuit& circuit = stream(0, 4096);
    chcb* channel = connected(circuit);
    request(channel, sn::data_request, 0, Octets(8192, 2));
    const auto pieces = sent(circuit);
    ASSERT_EQ(pieces.size(), 2u);
    // The first piece needs a primitive to say that more follows; the last has no flag to carry
    // and goes as plain M_DATA.
    EXPECT_EQ(pieces[0].type, MessageType::M_PROTO);
    EXPECT_EQ(pieces[1].type, MessageType::M_DATA);
    // One octet over the limit. The clear is the only message that goes down, so no piece of the
    // oversized unit was sent before it, and the engine hears of it with diagnostic 0.
    request(channel, sn::data_request, 0, Octets(8193, 2));
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(diagnostic_of(last()), 0);
    const auto down = sent(circuit);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(down[0].control).DISCON_reason.value(), 0x0401);
}

TEST_F(X25Method, ARequestOnAStreamWithNothingBelowIsAnsweredWith237) {
    Circuit& circuit = stream();
    chcb* channel = connected(circuit);
    // Unlinked only once the call is up, so that it is the data request that finds nothing below.
    fake(circuit).is_linked = false;
    request(channel, sn::data_request, 0, hex("01 02"));
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(diagnostic_of(last()), 237);
    EXPECT_TRUE(logged("downgoing event dropped, Null X25 queue"));
}

TEST_F(X25Method, AStreamWithoutAnNiduSizeIsRefused) {
    act_as(lower);
    // The block keeps its default values, so no NIDU size is given; the null result is the
    // refusal. A context on the stack is enough because nothing is kept of it.
    messages::X25Prelink block;
    kernel::xcb context;
    EXPECT_EQ(method().allocate(std::make_unique<FakeStream>(), block, &context, own_sap), nullptr);
}

TEST_F(X25Method, AnIncomingCallIsHandedToAFreeStreamAndAcceptedOnTheListener) {
    // Two streams: one that listens and one that is free to be given the call.
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    npi::QosRange qos;
    qos.throughput_calling_target = 9600;
    qos.throughput_called_target = 9600;
    up(listener, incoming(77, "12345", hex("C1 02"), fixed(qos)));
    ASSERT_EQ(last().code, sn::connect_indication);
    EXPECT_EQ(last().sap_index, circuit_sap);
    // The stream is reserved as soon as the call is indicated, and the sequence number ties it to
    // the listener's offer until the engine answers.
    EXPECT_EQ(circuit.state, CircuitState::in_use);
    EXPECT_EQ(circuit.seq_number, 77u);
    const auto indication = parameters_of<service::SnConnect>(last());
    // The called digits are "12345". Taking off the local "1234" leaves the subaddress "5": length
    // 2, kind 1, one digit.
    EXPECT_EQ(shown(indication.called.with_length()), shown(hex("02 01 15")));
    EXPECT_EQ(shown(indication.calling.with_length()), shown(hex("03 03 39 99")));
    EXPECT_EQ(indication.size.value(), 128u);
    EXPECT_EQ(shown(last().chain1), shown(hex("C1 02")));
    // 8 octets of facilities: the marker 00 0F after the throughput class would not be right, so
    // it leads: 00 0F, then 02 AA for 9600 both ways from the QOS, then C9 with the called address
    // extension, two digits "49".
    EXPECT_EQ(shown(last().chain2), shown(hex("08 00 0F 02 AA C9 02 02 49")));
    chcb* channel = last().channel;

    act_as(network);
    service::xsncon(channel, circuit_sap, service::sn_address(hex("02 01 15").data()), service::absent_sn_address, 0, 0,
                    128, {}, chain_of(hex("AA")), sn::connect_response);
    stackmux::ActivateKesta();
    // The acceptance goes down the listener, where the call was offered; the token and the
    // sequence number in it name the accepting stream and the call.
    const auto down = sent(listener);
    ASSERT_EQ(down.size(), 1u);
    const auto response = read_padded_record<npi::NConnRes>(down[0].control);
    EXPECT_EQ(response.PRIM_type.value(), npi::N_CONN_RES);
    EXPECT_EQ(response.TOKEN_value.value(), static_cast<std::int32_t>(token));
    EXPECT_EQ(response.SEQ_number.value(), 77);
    // Behind a fixed record of 32 octets, the address has 5 digits: the local "1234" joined again
    // with the subaddress "5" of the response.
    EXPECT_EQ(shown(OctetSpan{down[0].control}.subspan(32, 8)), shown(hex("00000000 00 05 12 34")));
    EXPECT_EQ(shown(down[0].data), shown(hex("AA")));
    // The link to the listener ends when the response is sent, not when it is acknowledged; from
    // then on the acceptance is tracked in the listener's `accepting`.
    EXPECT_EQ(circuit.listener, nullptr);
    EXPECT_EQ(circuit.seq_number, 0u);
    EXPECT_TRUE(sent(circuit).empty());
    up(listener, acknowledgement(npi::N_CONN_RES));
    EXPECT_TRUE(listener.accepting.empty());

    // Once accepted, the call's data comes up its own stream and reaches the channel that the
    // indication opened.
    up(circuit, data_indication(0, hex("0102")));
    EXPECT_EQ(last().code, sn::data_indication);
    EXPECT_EQ(last().channel, channel);
}

TEST_F(X25Method, IncomingCallsThatCannotBeServedAreClearedOnTheListener) {
    // No other stream exists yet. The first case is still refused for its user data, 129 octets
    // against a limit of 128, so that check comes before the search for a stream.
    Circuit& listener = stream(4);
    struct Case {
        const char* name;
        Message call;
        std::int32_t reason;
    };
    // The provider clears with diagnostic 245 for 0x0402 and 244 for 0x0403.
    Case cases[] = {
        {"user data error", incoming(5, "12345", Octets(129, 0xC1)), 0x0402},
        {"no context available", incoming(6), 0x0403},
    };
    // Not const, because each message is moved into up().
    for (Case& item : cases) {
        up(listener, std::move(item.call));
        const auto down = sent(listener);
        ASSERT_EQ(down.size(), 1u) << item.name;
        const auto clear = read_padded_record<npi::NDisconReq>(down[0].control);
        EXPECT_EQ(clear.DISCON_reason.value(), item.reason) << item.name;
        EXPECT_TRUE(logged(item.name)) << item.name;
    }
    EXPECT_TRUE(deliveries.empty());

    // A call to a subaddress that no SN-SAP selects, with a free stream waiting.
    Circuit& spare = stream();
    // With the wildcard off, the SN-SAP has no subaddress that matches the "5" left of the called
    // digits. The flag is set again right after the call has been handled, as the last call of
    // this test needs it.
    kernel::sap_at(circuit_sap)->selector_flags &= static_cast<std::uint8_t>(~kernel::selector_flag::wildcard);
    up(listener, incoming(7, "12345", hex("81")));
    kernel::sap_at(circuit_sap)->selector_flags |= kernel::selector_flag::wildcard;
    const auto unmatched = sent(listener);
    ASSERT_EQ(unmatched.size(), 1u);
    const auto refusal = read_padded_record<npi::NDisconReq>(unmatched[0].control);
    EXPECT_EQ(refusal.DISCON_reason.value(), 0x0402);
    EXPECT_EQ(refusal.SEQ_number.value(), 7);
    // 129 is 0x81, the first octet of the user data.
    EXPECT_TRUE(logged("N_CONN_IND denied, sap failure (pid = 129)."));
    EXPECT_EQ(spare.state, CircuitState::available);
    EXPECT_TRUE(deliveries.empty());

    // An address that lies outside its primitive refuses the call too.
    Circuit& circuit = spare;
    // 36 octets at offset 200 end far beyond the control part. The refusal still names the call by
    // its sequence number, which lies in the fixed record.
    npi::NConnInd indication;
    indication.DEST_length = 36;
    indication.DEST_offset = 200;
    indication.SEQ_number = 8;
    up(listener, message_of(MessageType::M_PROTO, fixed(indication)));
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(sent(listener).at(0).control).SEQ_number.value(), 8);
    EXPECT_EQ(circuit.state, CircuitState::available);

    // 128 octets are offered.
    up(listener, incoming(9, "12345", Octets(128, 0xC1)));
    // The largest user data accepted. This also shows that the refusals above left the spare
    // stream free, since the call needs it.
    EXPECT_EQ(last().code, sn::connect_indication);
}

TEST_F(X25Method, ACallClearedBeforeItsAcceptanceIsRefusedOnTheListenerAndFreesTheStream) {
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    up(listener, incoming(31));
    chcb* channel = last().channel;
    // The engine refuses instead of answering. The clear goes down the listener with the sequence
    // number, because the call was not yet on the stream reserved for it; diagnostic 243 becomes
    // reason 0x0307.
    disconnect(channel, 243);
    const auto down = sent(listener);
    ASSERT_EQ(down.size(), 1u);
    const auto clear = read_padded_record<npi::NDisconReq>(down[0].control);
    EXPECT_EQ(clear.DISCON_reason.value(), 0x0307);
    EXPECT_EQ(clear.SEQ_number.value(), 31);
    // Available at once, unlike the clear of an established call, which leaves the stream closing
    // until it is acknowledged.
    EXPECT_EQ(circuit.state, CircuitState::available);
    EXPECT_EQ(circuit.seq_number, 0u);

    // A late withdrawal of the same call finds no live stream.
    up(listener, disconnect_indication(31));
    EXPECT_TRUE(logged("N_DISCON_IND ignored, invalid sequence number."));
    // Just the connect indication from the start: the engine, which refused the call itself, is
    // told nothing more.
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(X25Method, ARefusalOnTheListenerKeepsTheAcceptancesWaitingThere) {
    Circuit& listener = stream(4);
    // Two free streams, so that both calls can be indicated before either is answered.
    Circuit& first = stream();
    stream();
    up(listener, incoming(51));
    chcb* accepted = last().channel;
    up(listener, incoming(52));
    chcb* refused = last().channel;
    // The listener's stream is held up, so the acceptance waits on its queue.
    fake(listener).blocked = true;
    act_as(network);
    service::xsncon(accepted, circuit_sap, service::absent_sn_address, service::absent_sn_address, 0, 0, 128, {}, {},
                    sn::connect_response);
    stackmux::ActivateKesta();
    ASSERT_EQ(fake(listener).queued.size(), 1u);
    // Refusing the other call, and a call the listener itself refuses, leave it there.
    disconnect(refused, 241);
    up(listener, incoming(53, "12345", Octets(129, 0xC1)));
    const auto clears = sent(listener);
    // Both clears went down the blocked listener ahead of the acceptance, which is absent here and
    // so still queued.
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(clears[0].control).SEQ_number.value(), 52);
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(clears[1].control).SEQ_number.value(), 53);
    fake(listener).blocked = false;
    // Only now does the acceptance of call 51 leave, intact and alone.
    method().write_service(listener);
    const auto down = sent(listener);
    ASSERT_EQ(down.size(), 1u);
    const auto response = read_padded_record<npi::NConnRes>(down[0].control);
    EXPECT_EQ(response.PRIM_type.value(), npi::N_CONN_RES);
    EXPECT_EQ(response.SEQ_number.value(), 51);
    EXPECT_EQ(first.state, CircuitState::in_use);
}

TEST_F(X25Method, AWithdrawnCallReachesItsStreamAsADisconnect) {
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    up(listener, incoming(44));
    // The provider withdraws the call on the listener; sequence number 44 leads to the stream
    // reserved for it, and so to the channel to be told.
    up(listener, disconnect_indication(44, 0x09330000));
    ASSERT_EQ(last().code, sn::disconnect_indication);
    const auto parameters = parameters_of<service::SnDisconnect>(last());
    EXPECT_EQ(parameters.cause, 0x09);
    EXPECT_EQ(parameters.diagnostic, 0x33);
    // No clear needs acknowledging when the provider ended the call, so the stream is free
    // immediately.
    EXPECT_EQ(circuit.state, CircuitState::available);
    // A stream without a pending call has sequence number 0, so a withdrawal numbered 0 names no
    // call and is dropped before any search could match one.
    up(listener, disconnect_indication(0));
    EXPECT_TRUE(logged("N_DISCON_IND ignored, null sequence number."));
}

TEST_F(X25Method, PiecesWithMoreDataMakeOneUnitAndWaitForTheEngine) {
    Circuit& circuit = stream();
    chcb* channel = connected(circuit);
    // Nothing is delivered for this piece; the method keeps it until one without the more-data
    // flag completes the unit.
    up(circuit, data_indication(npi::N_MORE_DATA_FLAG, hex("01 02")));
    up(circuit, data_indication(npi::N_RC_FLAG, hex("03")));
    ASSERT_EQ(last().code, sn::data_indication);
    EXPECT_EQ(shown(last().chain1), shown(hex("01 02 03")));
    // The D-bit came with the last piece and is reported for the unit as a whole.
    EXPECT_EQ(shown(last().parameters), shown(hex("01")));

    // The next one waits until the engine is ready; then the acknowledgement the D-bit asked for goes down.
    const std::size_t before = deliveries.size();
    // The engine has not sent SN-READY since the last unit, so the method puts this message back
    // and it stays in `waiting_up`.
    up(circuit, data_indication(0x04, hex("04")));
    EXPECT_EQ(deliveries.size(), before);
    EXPECT_EQ(fake(circuit).waiting_up.size(), 1u);
    // SN-READY does two things: it sends the acknowledgement owed for the first unit and lets the
    // stream be read again.
    request(channel, sn::ready_request);
    const auto down = sent(circuit);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(read_padded_record<npi::NPrimitiveOnly>(down[0].control).PRIM_type.value(), npi::N_DATACK_REQ);
    EXPECT_GT(fake(circuit).reading_enabled, 0);
    // Stands in for the stream's read service, which the method asked for by enable_reading().
    deliver(circuit);
    EXPECT_EQ(shown(last().chain1), shown(hex("04")));
    // Flag 0x04 of the provider is reported to the engine as 0x02.
    EXPECT_EQ(shown(last().parameters), shown(hex("02")));
}

TEST_F(X25Method, AnInterruptOrAResetInMidUnitJoinsNothing) {
    struct Case {
        const char* name;
        Octets primitive;
        std::uint16_t code;
    };
    // In the second case no reset was requested; the confirmation is handed to the engine all the
    // same and ends the unit likewise.
    const Case cases[] = {
        {"reset indication", provider_reset(), sn::reset_indication},
        {"reset confirmation", fixed(npi::NPrimitiveOnly{npi::N_RESET_CON}), sn::reset_confirm},
    };
    for (const Case& item : cases) {
        Circuit& circuit = stream();
        chcb* channel = connected(circuit);
        // Leaves half a unit in the method, which the steps below either keep or discard.
        up(circuit, data_indication(npi::N_MORE_DATA_FLAG, hex("01 02")));
        // An interrupt is its own unit and leaves the pieces waiting.
        up(circuit, message_of(MessageType::M_PROTO, fixed(npi::NPrimitiveOnly{npi::N_EXDATA_IND}), hex("E1")));
        ASSERT_EQ(last().code, sn::expedited_indication) << item.name;
        EXPECT_EQ(shown(last().chain1), shown(hex("E1"))) << item.name;
        EXPECT_TRUE(circuit.pending_data) << item.name;

        up(circuit, message_of(MessageType::M_PROTO, item.primitive));
        ASSERT_EQ(last().code, item.code) << item.name;
        if (item.code == sn::reset_indication) {
            EXPECT_EQ(shown(last().parameters), shown(hex("07 00")));
        }
        // The octets "01 02" came before the reset and may not be joined with data that follows
        // it.
        EXPECT_FALSE(circuit.pending_data) << item.name;
        // A whole unit of its own: were the old pieces still held, the engine would get "01 02
        // 09".
        up(circuit, data_indication(0, hex("09")));
        EXPECT_EQ(last().code, sn::data_indication) << item.name;
        EXPECT_EQ(shown(last().chain1), shown(hex("09"))) << item.name;
        disconnect(channel, 0);
    }
}

/// A reset sets the sequence numbers to 0 and ends every confirmation owed (the reset procedure of ISO 8208): the
/// engine's next SN-READY owes nothing for data received before it, whichever end reset, and the module below would
/// take an acknowledgement sent before the reset is answered for a protocol error.
TEST_F(X25Method, AResetEndsTheAcknowledgementOwedForDataReceivedBeforeIt) {
    struct Case {
        const char* name;
        std::function<void(Circuit&, chcb*)> reset;
    };
    // The reset from either end, and from the engine with its confirmation, so the debt has to be
    // gone both before and after the answer.
    const Case cases[] = {
        {"the peer's reset",
         [&](Circuit& circuit, chcb*) { up(circuit, message_of(MessageType::M_PROTO, provider_reset())); }},
        {"the engine's reset", [&](Circuit&, chcb* channel) { request(channel, sn::reset_request); }},
        {"the engine's reset, confirmed",
         [&](Circuit& circuit, chcb* channel) {
             request(channel, sn::reset_request);
             up(circuit, message_of(MessageType::M_PROTO, fixed(npi::NPrimitiveOnly{npi::N_RESET_CON})));
         }},
    };
    // Takes what went down, so each use counts only the acknowledgements since the last one.
    // M_DATA is ruled out first, as it has no control part for word() to read.
    const auto acknowledgements = [&](Circuit& circuit) {
        return std::ranges::count_if(sent(circuit), [](const Sent& item) {
            return item.type != MessageType::M_DATA && item.word(0) == npi::N_DATACK_REQ;
        });
    };
    for (const Case& item : cases) {
        Circuit& circuit = stream();
        chcb* channel = connected(circuit);
        // The D-bit on this unit creates the debt that the reset should cancel.
        up(circuit, data_indication(npi::N_RC_FLAG, hex("01")));
        ASSERT_EQ(last().code, sn::data_indication) << item.name;
        item.reset(circuit, channel);
        // Discards the reset's own messages before the count.
        sent(circuit);
        // Still needed after the reset: it tells the method that the engine can take the next
        // unit, and here it should do just that.
        request(channel, sn::ready_request);
        EXPECT_EQ(acknowledgements(circuit), 0) << item.name;

        // Data received after the reset is acknowledged as before.
        up(circuit, data_indication(npi::N_RC_FLAG, hex("02")));
        ASSERT_EQ(last().code, sn::data_indication) << item.name;
        request(channel, sn::ready_request);
        // Exactly one: the cancelled debt does not come back with the new one.
        EXPECT_EQ(acknowledgements(circuit), 1) << item.name;
        disconnect(channel, 0);
    }
}

TEST_F(X25Method, EndlessMoreDataClearsTheCircuit) {
    Circuit& circuit = stream();
    connected(circuit);
    // 70 pieces of 128 octets are 8960, more than the 8192 allowed in one unit. The bound only
    // ends the loop if the clear fails to come; normally the state does.
    for (int piece = 0; piece < 70 && circuit.state == CircuitState::in_use; ++piece)
        up(circuit, data_indication(npi::N_MORE_DATA_FLAG, Octets(128, 3)));
    EXPECT_EQ(circuit.state, CircuitState::closing);
    ASSERT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(sent(circuit).at(0).control).DISCON_reason.value(), 0x0401);
    // The pieces gathered so far are released with the call, so the stream's next call does not
    // begin with them.
    EXPECT_FALSE(circuit.pending_data);
}

TEST_F(X25Method, AFailedAcceptanceIsClearedOnTheListener) {
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    chcb* channel = answered_call(listener, 12);
    // Discards the N_CONN_RES, leaving the clear as the one message to be checked.
    sent(listener);
    npi::NErrorAck error{npi::N_ERROR_ACK, npi::N_CONN_RES, 4, 0};
    up(listener, message_of(MessageType::M_PCPROTO, fixed(error)));
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(last().channel, channel);
    const auto down = sent(listener);
    ASSERT_EQ(down.size(), 1u);
    // The stream's own sequence number was set to 0 when the response was sent, so the listener
    // has to know the 12 from its record of the acceptance.
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(down[0].control).SEQ_number.value(), 12);
    // The stream itself had no call to clear, so it needs no acknowledgement to be free.
    EXPECT_EQ(circuit.state, CircuitState::available);
}

/// The stream handed an incoming call has no call until the listener's N_CONN_RES is acknowledged: what the engine
/// sends on it before then, which the module below would drop or refuse, waits and follows the acceptance, in
/// order and with its readiness; a refused acceptance takes it with the call.
TEST_F(X25Method, WhatTheEngineSendsBeforeTheAcceptanceIsAcknowledgedFollowsIt) {
    for (const bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged ? "acknowledged" : "refused");
        Circuit& listener = stream(4);
        Circuit& circuit = stream();
        chcb* channel = answered_call(listener, 21);
        // The acceptance has gone down but is not acknowledged, which is the state in which the
        // requests below are made.
        ASSERT_EQ(sent(listener).size(), 1u);
        const std::size_t before = deliveries.size();
        request(channel, sn::data_request, 0, hex("D1"));
        request(channel, sn::expedited_request, 0, hex("E1"));
        // The fake stream is not blocked, so it is the pending acceptance alone that holds the two
        // messages.
        EXPECT_TRUE(sent(circuit).empty()) << "sent on a stream that has no call yet";
        EXPECT_EQ(deliveries.size(), before) << "readiness told for data still held";

        if (acknowledged) {
            up(listener, acknowledgement(npi::N_CONN_RES));
            // The acknowledgement arrives on the listener, yet releases what is held on the other
            // stream, with the data first as it was sent.
            const auto down = sent(circuit);
            ASSERT_EQ(down.size(), 2u);
            EXPECT_EQ(shown(down[0].data), shown(hex("D1")));
            EXPECT_EQ(down[1].word(0), npi::N_EXDATA_REQ);
            std::vector<kernel::CodeWord> told = codes();
            told.erase(told.begin(), told.begin() + static_cast<std::ptrdiff_t>(before));
            std::ranges::sort(told);
            EXPECT_EQ(told, (std::vector<kernel::CodeWord>{sn::ready_indication, sn::expedited_ready_indication}));
            request(channel, sn::data_request, 0, hex("D2"));
            ASSERT_EQ(sent(circuit).size(), 1u) << "data after the acceptance goes at once";
            // Leaves this stream closing, so the call of the second round is given to the new
            // stream.
            disconnect(channel, 0);
        } else {
            up(listener,
               message_of(MessageType::M_PCPROTO, fixed(npi::NErrorAck{npi::N_ERROR_ACK, npi::N_CONN_RES, 4, 0})));
            EXPECT_EQ(last().code, sn::disconnect_indication);
            // Both the data and the expedited request are dropped: the stream is free again, and a
            // later call would otherwise send them to another peer.
            EXPECT_TRUE(fake(circuit).queued.empty()) << "the call's data stays for the stream's next call";
            EXPECT_TRUE(sent(circuit).empty());
        }
    }
}

TEST_F(X25Method, AnAcceptanceRefusedOnTheAcceptingStreamFreesIt) {
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    chcb* channel = answered_call(listener, 13);
    // The listener's part is done, so the error below concerns the stream that carries the call
    // and arrives there.
    up(listener, acknowledgement(npi::N_CONN_RES));
    npi::NErrorAck error{npi::N_ERROR_ACK, npi::N_CONN_RES, 21, 0};
    up(circuit, message_of(MessageType::M_PCPROTO, fixed(error)));
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(last().channel, channel);
    // The error alone frees the stream; no clear has to be acknowledged first.
    EXPECT_EQ(circuit.state, CircuitState::available);
}

TEST_F(X25Method, AStreamFreedUnderALiveCallTellsItsChannelFirst) {
    // The provider acknowledges a clear that was never asked for, or refuses one, while the call is up.
    for (const bool refused : {false, true}) {
        Circuit& circuit = stream();
        chcb* channel = connected(circuit);
        const npi::NErrorAck error{npi::N_ERROR_ACK, npi::N_DISCON_REQ, 3, 0};
        up(circuit, refused ? message_of(MessageType::M_PCPROTO, fixed(error)) : acknowledgement(npi::N_DISCON_REQ));
        // Either answer to a clear ends the call on this stream, so the engine has to be told
        // while the channel is still known; otherwise it would go on using a channel with no
        // stream behind it.
        EXPECT_EQ(last().code, sn::disconnect_indication) << refused;
        EXPECT_EQ(last().channel, channel);
        EXPECT_EQ(circuit.state, CircuitState::available);
        // The stream lets go of the channel, so a later call cannot reach the old one.
        EXPECT_EQ(circuit.channel, nullptr);
        // The stream is available again and could be given the next round's call in place of the
        // new one, so it is removed.
        method().unlink(circuit);
    }
}

TEST_F(X25Method, ACallConfirmedWithTooMuchUserDataOrAnUnreadableAddressIsClearedAndTheCallerTold) {
    // An address of 36 octets at offset 200 lies outside the control part, as the record holds
    // nothing behind its fixed fields.
    npi::NConnCon outside;
    outside.RES_length = 36;
    outside.RES_offset = 200;
    struct Case {
        Octets control;
        Octets user_data;
        const char* logged;
    };
    // One octet over the 128 allowed, then an address that cannot be read; each has its own log
    // text, so the log need not be cleared between them.
    const Case cases[] = {
        {fixed(npi::NConnCon{}), Octets(129, 0), "N_CONN_CON denied, user data error."},
        {fixed(outside), {}, "N_CONN_CON denied, address or QOS error."},
    };
    Circuit& circuit = stream();
    for (const Case& item : cases) {
        // Plain call() and not connected(), since the confirmation itself is what the case
        // supplies.
        chcb* channel = call();
        sent(circuit);
        up(circuit, message_of(MessageType::M_PROTO, item.control, item.user_data));
        EXPECT_EQ(last().code, sn::disconnect_indication) << item.logged;
        EXPECT_EQ(last().channel, channel) << item.logged;
        EXPECT_TRUE(logged(item.logged));
        // The provider regards the call as up, so it has to be cleared below as well as reported
        // above.
        EXPECT_EQ(read_padded_record<npi::NDisconReq>(sent(circuit).at(0).control).DISCON_reason.value(), 0x0402);
        // Frees the one stream for the next case.
        up(circuit, acknowledgement(npi::N_DISCON_REQ));
    }
}

TEST_F(X25Method, MessagesOutOfStateOrShortAreLoggedAndDropped) {
    Circuit& circuit = stream();
    // No call has been made, so the stream is still available, the state that the log shows as
    // 0x1.
    up(circuit, data_indication(0, hex("01")));
    EXPECT_TRUE(logged("N_DATA_IND ignored, invalid state (0x1)."));
    // Two octets do not even hold a primitive type, so the message is dropped without being looked
    // up.
    up(circuit, message_of(MessageType::M_PROTO, hex("00 00")));
    EXPECT_TRUE(logged("M_PROTO message ignored (rls), unexpected primitive"));
    connected(circuit);
    // The type alone, 0x1A, is enough to recognise the reset indication, but its other fields are
    // absent. It comes on a live call, so that the length is at fault and not the state.
    up(circuit, message_of(MessageType::M_PROTO, hex("00 00 00 1A")));
    EXPECT_TRUE(logged("N_RESET_IND ignored, primitive too short."));
    // A malformed message costs only itself; the call goes on.
    EXPECT_EQ(circuit.state, CircuitState::in_use);
}

}  // namespace
}  // namespace kesta::x25
