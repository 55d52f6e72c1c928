/*
 * Plays both neighbours of the NPI mapping module, the users above and an X.25 driver below, and
 * checks what leaves the module at either end. A test puts NPI primitives on a stream, lets the
 * harness run, takes what reached the driver, answers in the driver's place and reads the result
 * at the stream head. Streams and driver units pair up by order of opening, so a stream's index in
 * the fixture's list is also its unit's index. Messages wait at both ends until they are fetched,
 * so a test first clears away what earlier steps left and then counts or compares.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include "messages/npi.h"
#include "messages/npi_x25.h"
#include "messages/x25_driver.h"
#include "modules/nlmap/mapping.h"
#include "modules/nlmap/nlmap.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"
#include "support/x25/x25_address.h"

namespace kesta::test {
namespace {

using namespace kesta::streams;
namespace xd = x25_driver;

template <WireRecord Fixed>
Octets fixed(const Fixed& record) {
    return to_octets(octets_of(record));
}

// Reads a record from the start of a message. The message may be longer than the record, which is
// how the tests look at the type word alone before they choose the full record.
template <WireRecord Fixed>
Fixed read(const Octets& octets) {
    return read_padded_record<Fixed>(octets);
}

/// An address record on link 3.
npi::X25Address address(std::string_view dte, std::string_view nsap = "") {
    return x25_address(dte, nsap, 3);
}

/// What came down to the driver: the first block, then the rest.
struct Below {
    MessageType type;
    Octets control;
    Octets data;
};

class Nlmap : public testing::Test {
protected:
    Nlmap() {
        harness.add(nlmap::linkage());
        harness.add(below);
        // The link of a query is recorded before the decision, so refused queries are listed too.
        // The handler looks at link_known when it is called, so a test can make the link known
        // halfway through.
        below.answer_ioctls([this](std::uint32_t command, OctetSpan data) {
            queried_links.push_back(read_padded_record<xd::LinkConfiguration>(data).link.value());
            ScriptedAnswer answer;
            answer.refuse = command != xd::link_configuration_ioctl || !link_known;
            if (!answer.refuse) {
                xd::LinkConfiguration configuration{};
                configuration.data_unit_size = 1024;
                answer.data = fixed(configuration);
            }
            return answer;
        });
    }

    // The list holds pointers, so the returned reference stays good when later streams make the
    // list grow. A stream opened here gets the next driver unit.
    UserStream& open_stream() {
        streams.push_back(std::make_unique<UserStream>(harness.open("x25")));
        EXPECT_EQ(streams.back()->push("nlmap"), 0);
        return *streams.back();
    }
    ScriptedUnit& unit(std::size_t index = 0) { return below.unit(index); }

    // Puts the address record directly behind the fixed part, which is why the offset is the size
    // of the request. The answer is left unread: depending on the arguments it comes at once,
    // comes after the driver has answered, or is an error.
    void bind(UserStream& stream, std::int32_t conind, std::int32_t flags, const npi::X25Address& record,
              std::optional<Octets> data = std::nullopt) {
        npi::NBindReq request;
        request.ADDR_length = 36;
        request.ADDR_offset = sizeof request;
        request.CONIND_number = conind;
        request.BIND_flags = flags;
        EXPECT_EQ(stream.put(fixed(request) + octets_of(record), data), 0);
        harness.run();
    }
    // Empties the unit: a second call returns nothing until more has gone down. Calls that ignore
    // the result use this to drop messages the test has already dealt with. The first block
    // becomes the control octets whatever its type, and the blocks linked behind it are joined
    // into the data.
    std::vector<Below> taken(std::size_t index = 0) {
        std::vector<Below> all;
        while (auto message = below.take(unit(index))) {
            Below item{(*message)->type(), to_octets((*message)->data()), {}};
            if ((*message)->b_cont != nullptr) item.data = gathered_octets((*message)->b_cont);
            all.push_back(std::move(item));
        }
        return all;
    }
    // Sends a driver message up as M_PROTO and runs the harness, so the module has handled it when
    // this returns. Empty data links no block at all, which is not the same as linking an empty
    // one.
    void up(const Octets& control, const Octets& data = {}, std::size_t index = 0) {
        Message message = message_of(M_PROTO, control);
        if (!data.empty()) linkb(message, message_of(M_DATA, data));
        below.send_up(unit(index), std::move(message));
        harness.run();
    }
    /// The next primitive at the stream head; its type word is the first.
    ReceivedMessage next(UserStream& stream) { return stream.get(1024, 4096); }
    // Gives -1 when no control part came, so that a comparison with an expected primitive fails
    // cleanly instead of reading an absent message.
    std::int32_t primitive(const ReceivedMessage& received) {
        return received.control ? read<npi::NPrimitiveOnly>(*received.control).PRIM_type.value() : -1;
    }
    /// A stream bound for calls with the address 1234, and the listen confirmed when it listens.
    UserStream& bound(std::int32_t conind = 0, std::int32_t flags = 0) {
        UserStream& stream = open_stream();
        bind(stream, conind, flags, address("1234"));
        // A bind with a connection count sends a listen down and is acknowledged after the
        // driver's answer, so the listen is removed and confirmed here with result 0. With a count
        // of 0 the acknowledgement comes without the driver.
        if (conind != 0) {
            taken(streams.size() - 1);
            up(fixed(xd::Listen{xd::control, xd::N_Xlisten, {}, conind, 0}), {}, streams.size() - 1);
        }
        EXPECT_EQ(primitive(next(stream)), npi::N_BIND_ACK);
        return stream;
    }
    // Lays out the request as fixed part, called address, then quality of service: 24 octets and
    // the 36 of the address put the latter at offset 60. Without it both its length and offset are
    // 0. The receipt confirmation option matters to later steps, since it makes the D-bit of
    // received data count.
    void call(UserStream& stream, const Octets& qos = {}, const Octets& data = hex("C1 02 03")) {
        npi::NConnReq request;
        request.DEST_length = 36;
        request.DEST_offset = sizeof request;
        request.CONN_flags = npi::REC_CONF_OPT;
        request.QOS_length = static_cast<std::int32_t>(qos.size());
        request.QOS_offset = qos.empty() ? 0 : 60;
        stream.put(fixed(request) + octets_of(address("5678")) + OctetSpan{qos}, data);
        harness.run();
    }
    /// A stream bound and connected, with nothing waiting at its head or below it: the last of `streams`.
    UserStream& connected() {
        UserStream& stream = bound();
        call(stream);
        up(accept_from_network(), {}, streams.size() - 1);
        // Both ends are emptied: the N_CONN_CON at the stream head and the call at the driver.
        // Tests built on this helper count messages from zero.
        next(stream);
        taken(streams.size() - 1);
        return stream;
    }
    /// Data with the D-bit from the network, which the user of the last stream has to confirm.
    void receive_data_to_confirm(UserStream& stream) {
        // The fourth value is the D-bit, and it is the one bit set, so the flags must be exactly
        // N_RC_FLAG. This works on a call that asked for receipt confirmation, as call() does.
        up(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 1, 0}), hex("DD"), streams.size() - 1);
        EXPECT_EQ(read<npi::NData>(*next(stream).control).DATA_xfer_flags.value(), npi::N_RC_FLAG);
    }
    /// Puts a request on the stream without letting the module's write service run yet.
    static void put_queued(UserStream& stream, const std::optional<Octets>& control,
                           const std::optional<Octets>& data = std::nullopt) {
        OutgoingMessage message;
        if (control) message.control = OctetSpan{*control};
        if (data) message.data = OctetSpan{*data};
        // A failed assertion leaves this helper but not the test that called it, which goes on to
        // its next statement.
        ASSERT_EQ(stream.stream().put_message(message), 0);
    }
    // Consumes the next message at the stream head and returns its NPI error, or -1 when there is
    // none. A test that expects several errors calls this once for each request, in order.
    std::int32_t error_of(UserStream& stream) {
        const ReceivedMessage received = next(stream);
        EXPECT_EQ(primitive(received), npi::N_ERROR_ACK);
        return received.control ? read<npi::NErrorAck>(*received.control).NPI_error.value() : -1;
    }
    Octets accept_from_network(std::uint32_t id = 0) {
        xd::Accept accept;
        accept.connection_id = id;
        accept.responding = address("5678");
        // The responding address equals the one call() dials, so a confirmation can be compared
        // with the address of the call.
        return fixed(accept);
    }
    /// A new stream, the last of `streams`, with a call connected that owes the confirmation of data received with
    /// the D-bit.
    UserStream& owing_confirmation() {
        UserStream& stream = connected();
        receive_data_to_confirm(stream);
        return stream;
    }
    Octets incoming(std::uint32_t id) {
        xd::Call call;
        call.xl_command = xd::N_CI;
        call.connection_id = id;
        // The called address is longer than the 1234 that the listeners bind, and the call is
        // indicated to them all the same. The driver unit the call is sent on decides which stream
        // gets it.
        call.called = address("12345");
        call.calling = address("999");
        return fixed(call);
    }

    // Members are destroyed from the last to the first: the streams go before the harness they
    // were opened on, and the driver outlives both.
    ScriptedDriver below{"x25"};
    StreamsHarness harness;
    std::vector<std::unique_ptr<UserStream>> streams;
    std::vector<std::int32_t> queried_links;
    // While this is false the driver refuses the configuration query, and the module falls back to
    // its default sizes.
    bool link_known = false;
};

TEST_F(Nlmap, ABindWithATokenRequestIsAcknowledgedAtOnceWithTokenOne) {
    UserStream& stream = open_stream();
    bind(stream, 0, npi::TOKEN_REQUEST, address("1234"));
    EXPECT_TRUE(taken().empty());
    const ReceivedMessage ack = next(stream);
    ASSERT_EQ(primitive(ack), npi::N_BIND_ACK);
    EXPECT_TRUE(ack.high_priority);
    const auto fields = read<npi::NBindAck>(*ack.control);
    EXPECT_EQ(fields.TOKEN_value.value(), 1);
    EXPECT_EQ(fields.CONIND_number.value(), 0);
    // The fixed part of the acknowledgement takes 20 octets, and the bound address fills the rest
    // to the end, unchanged.
    EXPECT_EQ(shown(OctetSpan{*ack.control}.subspan(20)), shown(octets_of(address("1234"))));

    UserStream& second = open_stream();
    bind(second, 0, npi::TOKEN_REQUEST, address("1235"));
    // Tokens are numbered across streams: the second stream's first bind gets 2, not 1, so a token
    // names one stream.
    EXPECT_EQ(read<npi::NBindAck>(*next(second).control).TOKEN_value.value(), 2);
}

TEST_F(Nlmap, APermanentCircuitIsAttachedByItsBindDetachedByItsUnbindAndEndedByTheNetwork) {
    npi::X25Address circuit = address("01F5");
    circuit.flags = npi::permanent_circuit;
    UserStream& stream = open_stream();
    // The connection count and the listener flag would make an ordinary address listen. The
    // circuit flag outweighs them, so an attach goes down alone.
    bind(stream, 2, npi::DEFAULT_LISTENER, circuit);
    auto down = taken();
    ASSERT_EQ(down.size(), 1u) << "an attach, and no listen";
    auto attach = read<xd::PvcAttach>(down[0].control);
    EXPECT_EQ(attach.xl_command, xd::N_PVC_ATTACH);
    // The digits 0, 1 and F read as hexadecimal give 0x01F, which is 31. The fourth digit, 5, has
    // no part in the channel.
    EXPECT_EQ(attach.channel.value(), 31) << "the channel is the first three digits, 0 1 F";
    EXPECT_EQ(attach.link.value(), 3u);
    EXPECT_FALSE(stream.poll() & POLLIN) << "the bind waits for the driver";

    // The driver answers with the same attach record, its result filled in. The acknowledgement of
    // the bind is sent on 0.
    attach.result = 0;
    up(fixed(attach));
    EXPECT_EQ(primitive(next(stream)), npi::N_BIND_ACK);
    // A permanent circuit needs no call: data goes down as soon as the bind is acknowledged.
    npi::NData data{npi::N_DATA_REQ, 0};
    stream.put(fixed(data), hex("0A 0B"));
    harness.run();
    down = taken();
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(read<xd::Data>(down[0].control).xl_command, xd::N_Data);
    EXPECT_EQ(shown(down[0].data), "0A 0B");

    stream.put(fixed(npi::NPrimitiveOnly{npi::N_UNBIND_REQ}), std::nullopt);
    harness.run();
    down = taken();
    ASSERT_EQ(down.size(), 1u);
    xd::Result detach = read<xd::Result>(down[0].control);
    EXPECT_EQ(detach.xl_command, xd::N_PVC_DETACH);
    // The detach comes back with its result in the same way as the attach did, and then the unbind
    // is acknowledged.
    detach.result = 0;
    up(fixed(detach));
    const ReceivedMessage unbound = next(stream);
    ASSERT_EQ(primitive(unbound), npi::N_OK_ACK);
    EXPECT_EQ(read<npi::NOkAck>(*unbound.control).CORRECT_prim.value(), npi::N_UNBIND_REQ);

    // Bound again, the circuit is ended by the network.
    bind(stream, 0, 0, circuit);
    attach = read<xd::PvcAttach>(taken().at(0).control);
    attach.result = 0;
    up(fixed(attach));
    EXPECT_EQ(primitive(next(stream)), npi::N_BIND_ACK);
    // The same command that answered the unbind now arrives unasked, and so means that the network
    // ended the circuit. Its result, 10, becomes reason 0x700 from the provider, as the mapping of
    // clearing reason 10 has it.
    up(fixed(xd::Result{xd::control, xd::N_PVC_DETACH, {}, 10}));
    const ReceivedMessage ended = next(stream);
    ASSERT_EQ(primitive(ended), npi::N_DISCON_IND);
    const auto indication = read<npi::NDisconInd>(*ended.control);
    EXPECT_EQ(indication.DISCON_orig.value(), nlmap::N_PROVIDER);
    EXPECT_EQ(indication.DISCON_reason.value(), 0x700);
    bind(stream, 0, npi::TOKEN_REQUEST, address("1234"));
    EXPECT_EQ(primitive(next(stream)), npi::N_BIND_ACK) << "the stream is unbound and free for another bind";
}

TEST_F(Nlmap, APermanentCircuitBindNeedsOnlySomeDigitsToNameItsChannel) {
    // Missing channel digits are the record's zero padding; a circuit address without digits names no channel.
    struct Case {
        std::string_view digits;
        int channel;
    };
    // Digits fill the channel from the left: 02 is read as 0, 2, 0 and gives 0x020, while 7 is
    // read as 7, 0, 0 and gives 0x700. The -1 marks the bind that must be refused.
    for (const Case& item : {Case{"", -1}, Case{"02", 0x020}, Case{"7", 0x700}}) {
        npi::X25Address circuit = address(item.digits);
        circuit.flags = npi::permanent_circuit;
        UserStream& stream = open_stream();
        bind(stream, 0, 0, circuit);
        if (item.channel < 0) {
            EXPECT_EQ(error_of(stream), nlmap::NBADADDR) << item.digits;
            // The refusal comes from the module itself: no attach has gone to the driver.
            EXPECT_TRUE(taken(streams.size() - 1).empty()) << item.digits;
            continue;
        }
        const auto down = taken(streams.size() - 1);
        ASSERT_EQ(down.size(), 1u) << item.digits;
        EXPECT_EQ(read<xd::PvcAttach>(down[0].control).channel.value(), item.channel) << item.digits;
    }
}

TEST_F(Nlmap, InformationComesFromTheLinkConfigurationAndHasDefaultsForAnUnknownLink) {
    UserStream& stream = bound();
    stream.put(fixed(npi::NPrimitiveOnly{npi::N_INFO_REQ}), std::nullopt);
    harness.run();
    ASSERT_EQ(queried_links, (std::vector<std::int32_t>{3}));
    // The read takes 68 octets of control, just the fixed part, so the address behind it stays at
    // the stream head and shows up as more.
    const ReceivedMessage refused = stream.get(68, 0);
    EXPECT_NE(refused.more, 0);  // more of the answer waits behind the fixed part
    const auto info = read<npi::NInfoAck>(*refused.control);
    EXPECT_EQ(info.PRIM_type.value(), npi::N_INFO_ACK);
    EXPECT_EQ(info.NSDU_size.value(), 256);
    EXPECT_EQ(info.NIDU_size.value(), 256);
    EXPECT_EQ(info.CDATA_size.value(), 128);
    EXPECT_EQ(info.ADDR_length.value(), 36);
    EXPECT_EQ(info.QOS_length.value(), 0);
    EXPECT_EQ(info.CURRENT_state.value(), static_cast<std::int32_t>(nlmap::NpiState::NS_IDLE));
    // The rest of the first answer must be read away, or the next read would return its tail
    // instead of the second answer.
    while (stream.get(1024, 1024).control) {
    }

    // The refusal is not remembered: a new request asks the driver again and now gets the
    // configured size.
    link_known = true;
    stream.put(fixed(npi::NPrimitiveOnly{npi::N_INFO_REQ}), std::nullopt);
    harness.run();
    const auto known = read<npi::NInfoAck>(*next(stream).control);
    // The configuration's data unit size of 1024 replaces the default of 256, and the call data
    // limit drops from 128 to 16.
    EXPECT_EQ(known.NSDU_size.value(), 1024);
    EXPECT_EQ(known.CDATA_size.value(), 16);
}

TEST_F(Nlmap, AnInformationRequestPassesADriverThatTakesNoMoreData) {
    link_known = true;
    UserStream& stream = bound();
    call(stream);
    up(accept_from_network());
    next(stream);
    taken();
    // From here the driver accepts nothing more, so data sent by the user piles up above it.
    below.hold(unit(), true);
    const npi::NData data{npi::N_DATA_REQ, 0};
    // The three messages are larger than what the driver will take while it is held. None may be
    // dropped: the count at the end has to be three again.
    for (int k = 0; k < 3; ++k) stream.put(fixed(data), Octets(3000, static_cast<std::uint8_t>(k)));
    harness.run();
    // High priority, the request does not wait behind the data the driver holds back.
    ASSERT_EQ(stream.put(fixed(npi::NPrimitiveOnly{npi::N_INFO_REQ}), std::nullopt, true), 0);
    harness.run();
    EXPECT_EQ(read<npi::NInfoAck>(*next(stream).control).PRIM_type.value(), npi::N_INFO_ACK);
    below.hold(unit(), false);
    harness.run();
    EXPECT_EQ(taken().size(), 3u) << "the data follows once the driver takes it again";
}

/// The acknowledgement of data received with the D-bit does not wait behind the user's data that flow control holds
/// in the module: that data may wait for the very window the acknowledgement opens. Sent ordinary or high-priority,
/// it goes down ahead of that data, which follows in order.
TEST_F(Nlmap, ADataAcknowledgementGoesAheadOfTheDataFlowControlHolds) {
    for (const bool high_priority : {false, true}) {
        SCOPED_TRACE(high_priority ? "high priority" : "ordinary");
        UserStream& stream = owing_confirmation();
        const std::size_t index = streams.size() - 1;
        // Assertions inside the helper do not end this test, so it stops here when the stream was
        // not set up with a confirmation owed.
        if (HasFailure()) return;
        below.hold(unit(index), true);
        int units = 0;
        // Sends data until the stream head answers EAGAIN. The refused message is not counted, so
        // units is the number the module or its neighbours really hold. The limit of 100 ends the
        // loop if flow control never closes.
        for (; units < 100; ++units) {
            if (stream.put(fixed(npi::NData{npi::N_DATA_REQ, 0}), Octets(1000, static_cast<std::uint8_t>(units))) ==
                EAGAIN)
                break;
            harness.run();
        }
        ASSERT_LT(units, 100) << "the user was never held back";
        // As the multiplexer puts it, past the stream head's flow control, which the held data has closed.
        streams::putnext(stream.stream().head_write(),
                         streams::message_of(high_priority ? MessageType::M_PCPROTO : MessageType::M_PROTO,
                                             fixed(npi::NPrimitiveOnly{npi::N_DATACK_REQ})));
        harness.run();
        below.hold(unit(index), false);
        harness.run();
        const auto down = taken(index);
        // Every unit that was accepted, plus the one acknowledgement: nothing was lost or doubled
        // while the driver was held.
        ASSERT_EQ(down.size(), static_cast<std::size_t>(units) + 1);
        std::size_t acknowledgement = down.size();
        for (std::size_t k = 0, data = 0; k < down.size(); ++k) {
            // The acknowledgement is recognised by its two octets and skipped. The data counter
            // moves on for data alone, so the order check holds wherever the acknowledgement
            // stands.
            if (shown(down[k].control) == shown(hex("00 0D"))) {
                acknowledgement = k;
                continue;
            }
            EXPECT_EQ(down[k].data, Octets(1000, static_cast<std::uint8_t>(data++))) << "in order";
        }
        // Some data may stand before the acknowledgement, so its place is not fixed. What is ruled
        // out is the last place, where it would have waited for everything.
        EXPECT_LT(acknowledgement, down.size() - 1) << "the acknowledgement waited behind all the data";
    }
}

/// A user's high-priority data that waits on the write queue stays ahead of every ordinary message, and an ordinary
/// acknowledgement or expedited data that would overtake it is placed behind it: neither may be lost.
TEST_F(Nlmap, AnOrdinaryPrimitiveDoesNotOvertakeHighPriorityDataThatWaits) {
    const struct {
        const char* name;
        std::int32_t primitive;
        Octets sent_down;
    } cases[] = {{"acknowledgement", npi::N_DATACK_REQ, hex("00 0D")},
                 {"expedited data", npi::N_EXDATA_REQ, hex("00 01")}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        UserStream& stream = connected();
        const std::size_t index = streams.size() - 1;
        receive_data_to_confirm(stream);
        // Both arrive before the write service runs, the high-priority data first.
        Message data = message_of(MessageType::M_PCPROTO, fixed(npi::NData{npi::N_DATA_REQ, 0}));
        linkb(data, message_of(MessageType::M_DATA, hex("AA")));
        // The message goes straight to the module's write side, past the stream head, so
        // high-priority data can be queued without the service running in between.
        streams::putnext(stream.stream().head_write(), std::move(data));
        Message primitive = message_of(MessageType::M_PROTO, fixed(npi::NPrimitiveOnly{item.primitive}));
        // Expedited data carries an octet, while the acknowledgement is complete with its control
        // part.
        if (item.primitive == npi::N_EXDATA_REQ) linkb(primitive, message_of(MessageType::M_DATA, hex("07")));
        streams::putnext(stream.stream().head_write(), std::move(primitive));
        harness.run();
        const auto down = taken(index);
        ASSERT_EQ(down.size(), 2u) << "a message was lost";
        // Against ordinary waiting data an interrupt goes first. Against high-priority data it
        // keeps its place, so AA leaves before either of the two primitives.
        EXPECT_EQ(down[0].data, hex("AA"));
        EXPECT_EQ(shown(down[1].control), shown(item.sent_down));
    }
}

/// A high-priority request that finds no buffers waits for them, ahead of the ordinary messages sent after it, and
/// goes once they are there; waiting, it does not keep the write service running, also when the first buffer callback
/// could not be registered.
TEST_F(Nlmap, AHighPriorityRequestWaitsForBuffersAheadOfOrdinaryOnes) {
    const struct {
        const char* name;
        std::int32_t primitive;
        std::uint8_t command;  ///< What the driver is sent for it.
        bool callback_registers;
    } cases[] = {{"data", npi::N_DATA_REQ, xd::N_Data, true},
                 {"acknowledgement", npi::N_DATACK_REQ, xd::N_DAck, true},
                 {"data, no memory for the buffer callback", npi::N_DATA_REQ, xd::N_Data, false}};
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        UserStream& stream = connected();
        const std::size_t index = streams.size() - 1;
        if (item.primitive == npi::N_DATACK_REQ) receive_data_to_confirm(stream);
        // One record serves both primitives, since the type word tells them apart. For the
        // acknowledgement, the flags word behind it is just 0.
        Message urgent = message_of(MessageType::M_PCPROTO, fixed(npi::NData{item.primitive, 0}));
        if (item.primitive == npi::N_DATA_REQ) linkb(urgent, message_of(MessageType::M_DATA, hex("AA")));
        Message ordinary = message_of(MessageType::M_PROTO, fixed(npi::NData{npi::N_DATA_REQ, 0}));
        linkb(ordinary, message_of(MessageType::M_DATA, hex("BB")));

        // Both messages are complete before allocation begins to fail, so the failure meets the
        // module's work and not the test's own preparation.
        harness.fail_allocb();
        // One failed kernel allocation strikes the registration of the buffer callback. The module
        // then needs another way to come back to the waiting request once memory returns.
        if (!item.callback_registers) harness.fail_kmem_alloc(1);
        streams::putnext(stream.stream().head_write(), std::move(urgent));
        harness.run();
        streams::putnext(stream.stream().head_write(), std::move(ordinary));
        // Time passes with no buffers. Nothing may go down meanwhile, not even the ordinary data
        // sent later, which would otherwise overtake the high-priority request.
        harness.advance(3);
        EXPECT_TRUE(taken(index).empty());

        harness.stop_failing();
        harness.run();
        const auto down = taken(index);
        ASSERT_EQ(down.size(), 2u);
        EXPECT_EQ(read<xd::Header>(down[0].control).xl_command, item.command);
        // An acknowledgement has no data part, so its data is empty. For the data request the
        // octet must have survived the wait.
        EXPECT_EQ(down[0].data, item.primitive == npi::N_DATA_REQ ? hex("AA") : Octets{});
        EXPECT_EQ(down[1].data, hex("BB"));
    }
}

/// Expedited data sent high-priority still goes one at a time: the second waits for the first's confirmation, with
/// the data behind it, and neither is lost where ordinary messages wait ahead of the data.
TEST_F(Nlmap, HighPriorityExpeditedDataWaitsForTheConfirmationOfThePrevious) {
    for (const bool data_waits : {false, true}) {
        SCOPED_TRACE(data_waits ? "behind an acknowledgement, ahead of data" : "alone");
        UserStream& stream = connected();
        const std::size_t index = streams.size() - 1;
        const auto put = [&](MessageType type, std::int32_t primitive, const Octets& data) {
            // Each request is built from its type word alone, even N_DATA_REQ, whose flags word is
            // left out. The module still carries it.
            Message message = message_of(type, fixed(npi::NPrimitiveOnly{primitive}));
            if (!data.empty()) linkb(message, message_of(MessageType::M_DATA, data));
            streams::putnext(stream.stream().head_write(), std::move(message));
        };
        // The acknowledgement is put after the data but waits ahead of it. No confirmation is owed
        // on this stream, so it sends nothing down, and the counts below do not include it.
        if (data_waits) {
            put(MessageType::M_PROTO, npi::N_DATA_REQ, hex("AA"));
            put(MessageType::M_PROTO, npi::N_DATACK_REQ, {});
        }
        put(MessageType::M_PCPROTO, npi::N_EXDATA_REQ, hex("07"));
        put(MessageType::M_PCPROTO, npi::N_EXDATA_REQ, hex("08"));
        harness.run();
        auto down = taken(index);
        // The first interrupt is out and unconfirmed. The second one holds back itself and the
        // ordinary data behind it, so a single message has gone down.
        ASSERT_EQ(down.size(), 1u);
        EXPECT_EQ(shown(down[0].control), shown(hex("00 01")));
        EXPECT_EQ(down[0].data, hex("07"));

        // The driver's confirmation lets the second interrupt go, and after it the data: 08, then
        // AA when data was waiting.
        up(fixed(xd::Header{xd::data_class, xd::N_EAck}), {}, index);
        down = taken(index);
        ASSERT_EQ(down.size(), data_waits ? 2u : 1u);
        EXPECT_EQ(shown(down[0].control), shown(hex("00 01")));
        EXPECT_EQ(down[0].data, hex("08"));
        if (data_waits) {
            EXPECT_EQ(down[1].data, hex("AA"));
        }
    }
}

TEST_F(Nlmap, ABindWhoseAddressReachesPastTheRequestIsRefused) {
    UserStream& stream = open_stream();
    npi::NBindReq request;
    // With the 20 octets of the offset, this length gives 0x80000004, more than a signed 32-bit
    // number holds. A check that adds the two in that type would wrap to a negative end and let
    // the request pass.
    request.ADDR_length = 0x7FFFFFF0;
    request.ADDR_offset = sizeof request;
    stream.put(fixed(request) + octets_of(address("1234")), std::nullopt);
    harness.run();
    EXPECT_EQ(error_of(stream), nlmap::NBADADDR);
    // The refusal leaves the stream unbound, so a proper bind still succeeds.
    bind(stream, 0, 0, address("1234"));
    EXPECT_EQ(primitive(next(stream)), npi::N_BIND_ACK);
}

TEST_F(Nlmap, ADefaultListenerListensForEverythingAndASecondOneIsRefused) {
    UserStream& listener = open_stream();
    bind(listener, 4, npi::DEFAULT_LISTENER, address("1234", "4700"), hex("C1"));
    auto down = taken();
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(shown(down[0].control), shown(hex("01 0B 00 00 00000004 00000000")));
    // For a default listener the listen names no address: neither 1234, nor the NSAP 4700, nor the
    // user's data C1 is found in it.
    EXPECT_EQ(shown(down[0].data), shown(hex("01 01")));
    EXPECT_FALSE(next(listener).control);  // the acknowledgement waits for the driver
    up(fixed(xd::Listen{xd::control, xd::N_Xlisten, {}, 4, 0}));
    EXPECT_EQ(primitive(next(listener)), npi::N_BIND_ACK);

    UserStream& second = open_stream();
    bind(second, 4, npi::DEFAULT_LISTENER, address("1234"));
    EXPECT_EQ(error_of(second), nlmap::NBOUND);

    // A listen for an NSAP is another listen.
    UserStream& third = open_stream();
    bind(third, 1, 0, address("1234", "4700"));
    // The refused second stream still took unit 1, so the third stream's listen is found on unit
    // 2.
    down = taken(2);
    ASSERT_EQ(down.size(), 1u);
    // The octets end in the NSAP, 47 00. The DTE address 1234 is not part of this listen.
    EXPECT_EQ(shown(down[0].data), shown(hex("01 03 02 04 47 00")));
}

TEST_F(Nlmap, ARefusedListenFailsTheBind) {
    UserStream& stream = open_stream();
    bind(stream, 1, npi::DEFAULT_LISTENER, address("1234"));
    taken();
    // The 5 is the driver's result. It reaches the user as the UNIX error, under the general
    // NSYSERR, and the failed primitive named is the bind.
    up(fixed(xd::Listen{xd::control, xd::N_Xlisten, {}, 1, 5}));
    const auto error = read<npi::NErrorAck>(*next(stream).control);
    EXPECT_EQ(error.ERROR_prim.value(), npi::N_BIND_REQ);
    EXPECT_EQ(error.NPI_error.value(), nlmap::NSYSERR);
    EXPECT_EQ(error.UNIX_error.value(), 5);
}

TEST_F(Nlmap, ACallCarriesItsQosAddressesAndDataAndIsConfirmed) {
    UserStream& stream = bound();
    npi::QosRange qos;
    // The two rates are mapped to classes apart from each other: 9600 gives 10 for the source and
    // 2400 gives 8 for the destination.
    qos.throughput_calling_target = 9600;
    qos.throughput_called_target = 2400;
    qos.x25.presence = npi::sizes_present;
    qos.x25.packet_size[0] = 8;
    call(stream, fixed(qos));
    auto down = taken();
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(down[0].control.size(), sizeof(xd::Call));
    const auto sent = read<xd::Call>(down[0].control);
    EXPECT_EQ(sent.xl_command, xd::N_CI);
    EXPECT_EQ(sent.qos_valid, 1);
    EXPECT_EQ(sent.receipt_confirmation, 2);
    EXPECT_EQ(sent.throughput_present, 1);
    EXPECT_EQ(sent.throughput_source, 10);
    EXPECT_EQ(sent.throughput_destination, 8);
    EXPECT_EQ(shown(octets_of(sent.called)), shown(octets_of(address("5678"))));
    // The request carries no calling address. The module adds the one the stream was bound with.
    EXPECT_EQ(shown(octets_of(sent.calling)), shown(octets_of(address("1234"))));
    EXPECT_EQ(sent.facilities.packet_size[0], 8);
    EXPECT_EQ(shown(down[0].data), shown(hex("C1 02 03")));

    up(accept_from_network());
    const ReceivedMessage confirm = next(stream);
    ASSERT_EQ(primitive(confirm), npi::N_CONN_CON);
    const auto fields = read<npi::NConnCon>(*confirm.control);
    // The length is 40, four more than the 36 octets of the address record, so the comparison
    // below stops after 36.
    EXPECT_EQ(fields.RES_length.value(), 40);
    EXPECT_EQ(fields.QOS_length.value(), 0);
    EXPECT_EQ(shown(OctetSpan{*confirm.control}.subspan(24, 36)), shown(octets_of(address("5678"))));
}

TEST_F(Nlmap, DataKeepsItsMoreAndQualifierBitsBothWays) {
    UserStream& stream = bound();
    call(stream);
    up(accept_from_network());
    next(stream);
    taken();
    // The flags are spread over the driver's record: the more bit is its third octet and the
    // qualifier, 0x04, its fifth. The D-bit between them stays 0.
    stream.put(fixed(npi::NData{npi::N_DATA_REQ, npi::N_MORE_DATA_FLAG | 0x04}), hex("AA BB"));
    // Data without a primitive is treated as a data request with no flags, so the driver gets the
    // same header with zeros.
    stream.put(std::nullopt, hex("CC"));
    harness.run();
    const auto down = taken();
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(shown(down[0].control), shown(hex("00 00 01 00 04")));
    EXPECT_EQ(shown(down[0].data), shown(hex("AA BB")));
    EXPECT_EQ(shown(down[1].control), shown(hex("00 00 00 00 00")));

    up(fixed(xd::Data{xd::data_class, xd::N_Data, 1, 1, 1}), hex("DD"));
    const ReceivedMessage indication = next(stream);
    ASSERT_EQ(primitive(indication), npi::N_DATA_IND);
    // The D-bit counts, since the call asked for receipt confirmation.
    EXPECT_EQ(read<npi::NData>(*indication.control).DATA_xfer_flags.value(), 0x07);
    EXPECT_EQ(shown(*indication.data), shown(hex("DD")));
    stream.put(fixed(npi::NPrimitiveOnly{npi::N_DATACK_REQ}), std::nullopt);
    harness.run();
    // The D-bit received above left a confirmation owed, and the user's N_DATACK_REQ pays it.
    // Without one owed, nothing would go down.
    EXPECT_EQ(shown(taken().at(0).control), shown(hex("00 0D")));
}

TEST_F(Nlmap, AClearFromTheUserArrivesWithItsCauseDiagnosticAndReason) {
    UserStream& stream = bound();
    call(stream);
    up(accept_from_network());
    next(stream);
    xd::Clear clear;
    clear.originator = xd::user_origin;
    clear.reason = 241;
    clear.diagnostic = 0xF1;
    clear.connection_id = 9;
    up(fixed(clear), hex("EE"));
    const ReceivedMessage indication = next(stream);
    ASSERT_EQ(primitive(indication), npi::N_DISCON_IND);
    const auto fields = read<npi::NDisconInd>(*indication.control);
    EXPECT_EQ(fields.DISCON_orig.value(), 0x101);
    // The reason packs two things: the diagnostic 0xF1 in the second octet, and in the low 16 bits
    // 0x400, to which reason 241 from the user is mapped.
    EXPECT_EQ(fields.DISCON_reason.value(), 0x00F10400);
    EXPECT_EQ(fields.SEQ_number.value(), 9);
    EXPECT_EQ(shown(*indication.data), shown(hex("EE")));

    // The stream takes a new call, which the driver then ends without details.
    taken();
    call(stream);
    // The clear needed no answer from the user: the stream is idle again, and the new call goes
    // down.
    EXPECT_EQ(taken().size(), 1u);
    up(accept_from_network());
    next(stream);
    // This message is two octets long and has no originator, reason or connection. The module
    // supplies the undefined origin 0x102 and reason 0x307, and the sequence number must be 0, not
    // the 9 of the clear before.
    up(fixed(xd::Header{xd::control, xd::N_Abort}));
    const ReceivedMessage ended = next(stream);
    ASSERT_EQ(primitive(ended), npi::N_DISCON_IND);
    EXPECT_EQ(ended.control->size(), sizeof(npi::NDisconInd));
    const auto undetailed = read<npi::NDisconInd>(*ended.control);
    EXPECT_EQ(undetailed.DISCON_orig.value(), 0x102);
    EXPECT_EQ(undetailed.DISCON_reason.value(), 0x307);
    EXPECT_EQ(undetailed.RES_length.value(), 0);
    EXPECT_EQ(undetailed.SEQ_number.value(), 0);
}

TEST_F(Nlmap, AUserClearGoesDownWithItsDiagnosticAndIsConfirmedByTheDriver) {
    UserStream& stream = bound();
    call(stream);
    up(accept_from_network(3));
    next(stream);
    taken();
    npi::NDisconReq request;
    request.DISCON_reason = 0x0400;
    request.SEQ_number = 3;
    stream.put(fixed(request), std::nullopt);
    harness.run();
    const auto down = taken();
    ASSERT_EQ(down.size(), 1u);
    const auto clear = read<xd::Clear>(down[0].control);
    EXPECT_EQ(clear.xl_command, xd::N_DI);
    // The diagnostic is derived from the low 16 bits of the user's reason: 0x400 gives 241.
    EXPECT_EQ(clear.diagnostic, 241);
    // The acknowledgement is held until the driver confirms the clear. Until then the user reads
    // nothing.
    EXPECT_FALSE(next(stream).control);
    up(fixed(xd::Header{xd::control, xd::N_DC}));
    const ReceivedMessage ack = next(stream);
    ASSERT_EQ(primitive(ack), npi::N_OK_ACK);
    EXPECT_EQ(read<npi::NOkAck>(*ack.control).CORRECT_prim.value(), npi::N_DISCON_REQ);
}

TEST_F(Nlmap, AnIncomingCallIsAcceptedByTokenOnAnotherStream) {
    UserStream& listener = bound(4, npi::DEFAULT_LISTENER);
    UserStream& pool = open_stream();
    bind(pool, 0, npi::TOKEN_REQUEST, address("1234"));
    const auto token = read<npi::NBindAck>(*next(pool).control).TOKEN_value.value();

    up(incoming(77), hex("C1"));
    const ReceivedMessage indication = next(listener);
    ASSERT_EQ(primitive(indication), npi::N_CONN_IND);
    const auto fields = read<npi::NConnInd>(*indication.control);
    EXPECT_EQ(fields.SEQ_number.value(), 77);
    // The indication is laid out as 36 octets of fixed part, then two addresses of 40 octets: the
    // called one at 36, the calling one at 76, and the end at 116.
    EXPECT_EQ(fields.DEST_offset.value(), 36);
    EXPECT_EQ(fields.DEST_length.value(), 40);
    EXPECT_EQ(fields.SRC_offset.value(), 76);
    EXPECT_EQ(fields.QOS_length.value(), 0);
    EXPECT_EQ(indication.control->size(), 116u);
    EXPECT_EQ(shown(OctetSpan{*indication.control}.subspan(76, 36)), shown(octets_of(address("999"))));

    npi::NConnRes response;
    response.SEQ_number = 77;
    // The wrong token comes first, to show that the refusal does not use up the call: the same
    // sequence number is accepted afterwards.
    response.TOKEN_value = token + 100;
    listener.put(fixed(response), std::nullopt);
    harness.run();
    EXPECT_EQ(error_of(listener), nlmap::NBADTOKEN) << "a token no stream holds";
    response.TOKEN_value = token;
    listener.put(fixed(response), hex("AA"));
    harness.run();
    EXPECT_EQ(read<npi::NOkAck>(*next(listener).control).CORRECT_prim.value(), npi::N_CONN_RES);
    // The acceptance goes down on the stream that holds the token, unit 1, and not on the
    // listener's. Both users are told: the listener and the accepting stream each get an N_OK_ACK.
    EXPECT_TRUE(taken(0).empty());
    const auto down = taken(1);
    ASSERT_EQ(down.size(), 1u);
    const auto accept = read<xd::Accept>(down[0].control);
    EXPECT_EQ(accept.xl_command, xd::N_CC);
    EXPECT_EQ(accept.connection_id.value(), 77u);
    EXPECT_EQ(shown(down[0].data), shown(hex("AA")));
    EXPECT_EQ(read<npi::NOkAck>(*next(pool).control).CORRECT_prim.value(), npi::N_CONN_RES);

    // The pool stream now carries the circuit, and cannot take another.
    up(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 0, 0}), hex("01"), 1);
    EXPECT_EQ(primitive(next(pool)), npi::N_DATA_IND);
    // The listener itself still takes calls, since the first one was moved away. What fails now is
    // the token, because its stream is connected.
    up(incoming(78));
    ASSERT_EQ(primitive(next(listener)), npi::N_CONN_IND);
    response.SEQ_number = 78;
    listener.put(fixed(response), std::nullopt);
    harness.run();
    EXPECT_EQ(error_of(listener), nlmap::NBADTOKEN) << "a token of a stream that is not idle";
}

TEST_F(Nlmap, AListenerThatAcceptsACallItselfListensAgainWhenTheCallEnds) {
    UserStream& listener = bound(1, 0);
    up(incoming(21));
    ASSERT_EQ(primitive(next(listener)), npi::N_CONN_IND);
    npi::NConnRes response;
    response.SEQ_number = 21;
    // The response sets no token, so the listening stream takes the call itself. It cannot listen
    // while it carries the call.
    listener.put(fixed(response), std::nullopt);
    harness.run();
    EXPECT_EQ(read<npi::NOkAck>(*next(listener).control).CORRECT_prim.value(), npi::N_CONN_RES);
    EXPECT_EQ(read<xd::Accept>(taken().at(0).control).connection_id.value(), 21u);

    xd::Clear clear;
    clear.originator = xd::network_origin;
    clear.connection_id = 21;
    up(fixed(clear));
    EXPECT_EQ(primitive(next(listener)), npi::N_DISCON_IND);
    // The end of the call makes the module send a new listen on its own, without a request from
    // the user.
    const auto renewal = taken();
    ASSERT_EQ(renewal.size(), 1u);
    EXPECT_EQ(shown(OctetSpan{renewal[0].control}.first(2)), shown(hex("01 0B")));
    up(fixed(xd::Listen{xd::control, xd::N_Xlisten, {}, 1, 0}));
    EXPECT_FALSE(next(listener).control);  // the renewed listen is not acknowledged to the user
    // The second call proves that the renewed listen took effect and that the stream is back in
    // its listening state.
    up(incoming(22));
    EXPECT_EQ(primitive(next(listener)), npi::N_CONN_IND);
}

TEST_F(Nlmap, ARefusedCallIsClearedWithTheDiagnosticOfItsReason) {
    UserStream& listener = bound(4, npi::DEFAULT_LISTENER);
    struct Case {
        std::int32_t reason;
        std::uint8_t diagnostic;
    };
    std::uint32_t sequence = 40;
    for (const Case item : {Case{0x0402, 245}, Case{0x0403, 244}}) {
        // The number is raised before use, so the two calls are 41 and 42. A refusal names its
        // call by this number, as several can wait on one listener.
        up(incoming(++sequence));
        ASSERT_EQ(primitive(next(listener)), npi::N_CONN_IND);
        npi::NDisconReq refusal;
        refusal.DISCON_reason = item.reason;
        refusal.SEQ_number = static_cast<std::int32_t>(sequence);
        listener.put(fixed(refusal), std::nullopt);
        harness.run();
        const auto down = taken();
        ASSERT_EQ(down.size(), 1u) << item.reason;
        const auto clear = read<xd::Clear>(down[0].control);
        EXPECT_EQ(clear.connection_id.value(), sequence);
        EXPECT_EQ(clear.diagnostic, item.diagnostic) << item.reason;
        // The refusal is acknowledged without any confirmation from the driver, unlike the clear
        // of a connected call.
        EXPECT_EQ(read<npi::NOkAck>(*next(listener).control).CORRECT_prim.value(), npi::N_DISCON_REQ);
    }
}

TEST_F(Nlmap, RefusingOneCallLeavesTheQueuedAcceptanceOfAnother) {
    UserStream& listener = bound(4, npi::DEFAULT_LISTENER);
    UserStream& pool = open_stream();
    bind(pool, 0, npi::TOKEN_REQUEST, address("1234"));
    const auto token = read<npi::NBindAck>(*next(pool).control).TOKEN_value.value();
    up(incoming(5));
    up(incoming(6));
    // The listener was bound for four connections, so two calls can wait for an answer together.
    next(listener);
    next(listener);
    // Both are on the write queue when the refusal comes.
    npi::NConnRes response;
    response.TOKEN_value = token;
    response.SEQ_number = 5;
    put_queued(listener, fixed(response));
    npi::NDisconReq refusal;
    refusal.DISCON_reason = 0x0402;
    refusal.SEQ_number = 6;
    // A disconnect discards requests queued on the stream. This one names call 6, so the
    // acceptance of call 5 queued before it has to stay.
    put_queued(listener, fixed(refusal));
    harness.run();
    const auto down = taken(0);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(read<xd::Clear>(down[0].control).connection_id.value(), 6u);
    EXPECT_EQ(read<xd::Clear>(down[0].control).diagnostic, 245);
    // The acceptance was still carried out: it is on the accepting stream's unit, with the number
    // of the other call.
    EXPECT_EQ(read<xd::Accept>(taken(1).at(0).control).connection_id.value(), 5u);
}

TEST_F(Nlmap, ADisconnectThatMeetsItsQueuedCallIsAcknowledged) {
    UserStream& stream = bound();
    // Both requests are put before the module's write service runs.
    npi::NConnReq call_request;
    call_request.DEST_length = 36;
    call_request.DEST_offset = sizeof call_request;
    put_queued(stream, fixed(call_request) + octets_of(address("5678")));
    npi::NDisconReq request;
    request.DISCON_reason = 0x0400;
    // The disconnect finds the call still on the write queue. Both vanish there, and since the
    // driver never heard of the call, the user is acknowledged without waiting for it.
    put_queued(stream, fixed(request));
    harness.run();
    const ReceivedMessage ack = next(stream);
    ASSERT_EQ(primitive(ack), npi::N_OK_ACK);
    EXPECT_EQ(read<npi::NOkAck>(*ack.control).CORRECT_prim.value(), npi::N_DISCON_REQ);
    EXPECT_TRUE(taken().empty());
    // The stream has returned to idle, so a new call is taken as usual.
    call(stream);
    EXPECT_EQ(taken().size(), 1u);
}

TEST_F(Nlmap, BadRequestsAreRefusedWithTheirErrors) {
    UserStream& stream = bound();
    // One octet more than 128, the largest call data for a link whose configuration is unknown.
    call(stream, {}, Octets(129, 1));
    EXPECT_EQ(error_of(stream), nlmap::NBADDATA);
    // A connection request takes a range of qualities, as in the call test above. This record, a
    // selection, is well formed but of the wrong type.
    npi::QosSelection selection;
    call(stream, fixed(selection));
    EXPECT_EQ(error_of(stream), nlmap::NBADQOSTYPE);
    npi::NConnReq outside;
    outside.DEST_length = 36;
    // The request ends after its fixed part, so an address at offset 100 lies wholly outside the
    // message.
    outside.DEST_offset = 100;
    stream.put(fixed(outside), std::nullopt);
    harness.run();
    EXPECT_EQ(error_of(stream), nlmap::NBADADDR);
    EXPECT_TRUE(taken().empty());

    // An 8-octet request refused with a 16-octet answer.
    call(stream);
    stream.put(fixed(npi::NResetReq{npi::N_RESET_REQ, 0x600}), std::nullopt);
    harness.run();
    EXPECT_EQ(error_of(stream), nlmap::NOUTSTATE);

    UserStream& listener = bound(1, npi::DEFAULT_LISTENER);
    // A default listener may not place calls, even when it is idle.
    call(listener);
    EXPECT_EQ(error_of(listener), nlmap::NACCESS);
}

TEST_F(Nlmap, DataBeforeTheCallIsConnectedIsAProtocolErrorAndDataWithoutACallIsDropped) {
    struct Case {
        const char* name;
        bool calling;  ///< Sent while the call waits for its confirmation; else on a stream with no call.
        std::optional<Octets> control;
        int error;  ///< What the stream head then reads: M_ERROR's EPROTO, or nothing (EAGAIN).
    };
    const Case cases[] = {
        {"N_DATA_REQ while calling", true, fixed(npi::NData{npi::N_DATA_REQ, 0}), EPROTO},
        {"M_DATA while calling", true, std::nullopt, EPROTO},
        {"N_EXDATA_REQ while calling", true, fixed(npi::NPrimitiveOnly{npi::N_EXDATA_REQ}), EPROTO},
        {"M_DATA with no call", false, std::nullopt, EAGAIN},
        {"N_DATA_REQ with no call", false, fixed(npi::NData{npi::N_DATA_REQ, 0}), EAGAIN},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A stream that has received M_ERROR keeps failing, so a case cannot share its stream with
        // the next one.
        UserStream& stream = bound();
        const std::size_t index = streams.size() - 1;
        if (each.calling) {
            call(stream);
            ASSERT_EQ(taken(index).size(), 1u);
        }
        stream.put(each.control, hex("AA"));
        harness.run();
        EXPECT_TRUE(taken(index).empty()) << "data went down without a call to carry it";
        // EAGAIN means that nothing waits at the stream head: the data was dropped without an
        // answer. EPROTO shows that the module declared the stream broken.
        EXPECT_EQ(stream.get().error, each.error);
    }
}

TEST_F(Nlmap, ResetsTravelBothWaysWithTheirDiagnostics) {
    UserStream& stream = bound();
    call(stream);
    up(accept_from_network());
    next(stream);
    taken();
    stream.put(fixed(npi::NResetReq{npi::N_RESET_REQ, 0x600}), std::nullopt);
    harness.run();
    // The last octet, 0xFA, is 250, the diagnostic for reason 0x600.
    EXPECT_EQ(shown(taken().at(0).control), shown(hex("01 07 01 00 00 FA")));
    // The confirmation takes four octets, so two zeros follow the two of the header.
    up(fixed(xd::Header{xd::control, xd::N_RC}) + hex("00 00"));
    EXPECT_EQ(primitive(next(stream)), npi::N_RESET_CON);

    up(fixed(xd::Reset{xd::control, xd::N_RI, xd::network_origin, 234, 7, 0}));
    const ReceivedMessage indication = next(stream);
    ASSERT_EQ(primitive(indication), npi::N_RESET_IND);
    const auto fields = read<npi::NResetInd>(*indication.control);
    EXPECT_EQ(fields.RESET_orig.value(), 0x100);
    // The 7 of the driver's reset becomes the top octet, and the mapped reason 0x500 fills the low
    // 16 bits.
    EXPECT_EQ(fields.RESET_reason.value(), 0x07000500);
    stream.put(fixed(npi::NPrimitiveOnly{npi::N_RESET_RES}), std::nullopt);
    harness.run();
    // The user's answer does two things: a reset confirmation goes down to the driver, and the
    // user gets an N_OK_ACK.
    EXPECT_EQ(shown(taken().at(0).control), shown(hex("01 08 00 00")));
    EXPECT_EQ(read<npi::NOkAck>(*next(stream).control).CORRECT_prim.value(), npi::N_RESET_RES);
}

/// A reset ends every confirmation owed (the reset procedure of ISO 8208). A user's acknowledgement of data received
/// before it, sent before the user has heard of the reset or after, confirms nothing: it is released, not sent down,
/// where the circuit would take it for data received since, nor refused as a protocol error.
TEST_F(Nlmap, AResetEndsTheConfirmationsOwedForDataReceivedBeforeIt) {
    struct Case {
        const char* name;
        bool peer_reset;                  ///< The peer's reset; else the user's, confirmed.
        bool acknowledged_before_answer;  ///< The user acknowledges while the peer's reset waits for its answer.
    };
    const Case cases[] = {
        {"the peer's reset, crossed by the acknowledgement", true, true},
        {"the peer's reset, answered first", true, false},
        {"the user's reset, confirmed", false, false},
    };
    const Octets acknowledgement = fixed(npi::NPrimitiveOnly{npi::N_DATACK_REQ});
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        UserStream& stream = owing_confirmation();
        const std::size_t index = streams.size() - 1;
        if (HasFailure()) return;
        if (each.peer_reset) {
            up(fixed(xd::Reset{xd::control, xd::N_RI, xd::network_origin, 0, 7, 0}), {}, index);
            ASSERT_EQ(primitive(next(stream)), npi::N_RESET_IND);
            // The user answers the data before answering the reset, as can happen when the two
            // cross. The acknowledgement is queued ahead of the response.
            if (each.acknowledged_before_answer) stream.put(acknowledgement, std::nullopt);
            stream.put(fixed(npi::NPrimitiveOnly{npi::N_RESET_RES}), std::nullopt);
            harness.run();
            // The next message has to be the acknowledgement of the reset response. An error in
            // its place would mean that the earlier N_DATACK_REQ was refused.
            ASSERT_EQ(primitive(next(stream)), npi::N_OK_ACK) << "the acknowledgement was refused";
        } else {
            stream.put(fixed(npi::NResetReq{npi::N_RESET_REQ, 0x600}), std::nullopt);
            harness.run();
            up(fixed(xd::Header{xd::control, xd::N_RC}) + hex("00 00"), {}, index);
            ASSERT_EQ(primitive(next(stream)), npi::N_RESET_CON);
        }
        // Removes the reset traffic of either branch, so that the next check sees nothing but what
        // a late acknowledgement might send.
        taken(index);
        if (!each.acknowledged_before_answer) stream.put(acknowledgement, std::nullopt);
        harness.run();
        EXPECT_TRUE(taken(index).empty()) << "an acknowledgement went down for data the reset discarded";
        // Nothing waits at the head, neither an error acknowledgement nor a stream error: the late
        // acknowledgement disappeared silently.
        EXPECT_EQ(stream.get().error, EAGAIN) << "the acknowledgement was refused";

        // What arrives after the reset is confirmed as before.
        up(fixed(xd::Data{xd::data_class, xd::N_Data, 0, 1, 0}), hex("EE"), index);
        next(stream);
        stream.put(acknowledgement, std::nullopt);
        harness.run();
        const auto down = taken(index);
        // One new message with the D-bit gives one confirmation. The acknowledgements released
        // before left no count behind that could swallow or double it.
        ASSERT_EQ(down.size(), 1u);
        EXPECT_EQ(shown(down[0].control), shown(hex("00 0D")));
    }
}

TEST_F(Nlmap, AnInterruptIsConfirmedAndASecondWaitsForItsConfirmation) {
    UserStream& stream = bound();
    call(stream);
    up(accept_from_network());
    next(stream);
    taken();
    up(fixed(xd::Header{xd::data_class, xd::N_EData}), hex("99"));
    const ReceivedMessage indication = next(stream);
    EXPECT_EQ(primitive(indication), npi::N_EXDATA_IND);
    // The module confirms the interrupt to the driver by itself, without waiting for the user.
    EXPECT_EQ(shown(taken().at(0).control), shown(hex("00 03")));

    stream.put(fixed(npi::NPrimitiveOnly{npi::N_EXDATA_REQ}), hex("01"));
    stream.put(fixed(npi::NPrimitiveOnly{npi::N_EXDATA_REQ}), hex("02"));
    stream.put(std::nullopt, hex("03"));
    harness.run();
    auto down = taken();
    // The second interrupt waits for the confirmation of the first, and the data 03 stays behind
    // it even though data alone would be free to go.
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(shown(down[0].control), shown(hex("00 01")));
    // The confirmation releases the rest in the order it was sent: the interrupt 02, then the data
    // 03.
    up(fixed(xd::Header{xd::data_class, xd::N_EAck}));
    down = taken();
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(shown(down[0].control), shown(hex("00 01")));
    EXPECT_EQ(shown(down[0].data), shown(hex("02")));
    EXPECT_EQ(shown(down[1].data), shown(hex("03")));
}

TEST_F(Nlmap, ExpeditedResetAndDisconnectRequestsReorderWhatIsQueued) {
    UserStream& stream = bound();
    call(stream);
    up(accept_from_network());
    next(stream);
    taken();
    const Octets data_request = fixed(npi::NData{npi::N_DATA_REQ, 0});
    const Octets expedited = fixed(npi::NPrimitiveOnly{npi::N_EXDATA_REQ});
    // Writes each message as its control and data octets in one string, so that a whole sequence,
    // order included, is compared at once.
    const auto commands = [](const std::vector<Below>& down) {
        std::vector<std::string> shown_down;
        for (const Below& item : down) shown_down.push_back(shown(item.control) + " | " + shown(item.data));
        return shown_down;
    };

    // Expedited data overtakes the normal data waiting, of either form.
    put_queued(stream, data_request, hex("0A"));
    put_queued(stream, std::nullopt, hex("0B"));
    // Queued last, it leaves first: EE goes ahead of 0A, which has a primitive, and of 0B, which
    // is bare data.
    put_queued(stream, expedited, hex("EE"));
    harness.run();
    EXPECT_EQ(commands(taken()),
              (std::vector<std::string>{"00 01 | EE", "00 00 00 00 00 | 0A", "00 00 00 00 00 | 0B"}));

    // With that interrupt unconfirmed, a reset discards the queued data and the held interrupt, and lets the next
    // interrupt go at once.
    put_queued(stream, expedited, hex("E2"));
    put_queued(stream, data_request, hex("0C"));
    put_queued(stream, fixed(npi::NResetReq{npi::N_RESET_REQ, 0x600}));
    harness.run();
    auto down = taken();
    // The reset stands alone: the interrupt E2 and the data 0C, both queued before it, are gone
    // and do not come back later.
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(read<xd::Reset>(down[0].control).xl_command, xd::N_RI);
    up(fixed(xd::Header{xd::control, xd::N_RC}) + hex("00 00"));
    EXPECT_EQ(primitive(next(stream)), npi::N_RESET_CON);
    // The driver never confirmed EE. The reset ended that wait too, or E3 would be held back here.
    stream.put(expedited, hex("E3"));
    harness.run();
    EXPECT_EQ(commands(taken()), (std::vector<std::string>{"00 01 | E3"}));

    // A disconnect discards queued requests but keeps bare data, which goes ahead of the clear.
    put_queued(stream, fixed(npi::NResetReq{npi::N_RESET_REQ, 0x600}));
    put_queued(stream, data_request, hex("0D"));
    put_queued(stream, std::nullopt, hex("0E"));
    put_queued(stream, fixed(npi::NDisconReq{}));
    harness.run();
    down = taken();
    // Of the three messages waiting, the reset and the data request 0D are discarded, and the bare
    // data 0E goes down before the clear.
    ASSERT_EQ(down.size(), 2u);
    EXPECT_EQ(read<xd::Data>(down[0].control).xl_command, xd::N_Data);
    EXPECT_EQ(shown(down[0].data), "0E");
    EXPECT_EQ(read<xd::Clear>(down[1].control).xl_command, xd::N_DI);
}

TEST_F(Nlmap, ShortOrUnknownDriverMessagesAreDropped) {
    UserStream& listener = bound(1, npi::DEFAULT_LISTENER);
    up(hex("01 04 00 00"));
    up(hex("07 04"));
    up(hex("01 02"));
    EXPECT_FALSE(next(listener).control);
    // The malformed messages left the listening state as it was: a complete call is still
    // indicated.
    up(incoming(8));
    EXPECT_EQ(primitive(next(listener)), npi::N_CONN_IND);
}

TEST_F(Nlmap, TheModuleStaysLoadedWhileAStreamHoldsIt) {
    UserStream& stream = open_stream();
    // The count covers the whole module, not one stream: it goes up when the module is pushed and
    // returns to 0 as soon as it is popped, with the stream itself still open.
    EXPECT_EQ(nlmap::npi_keepcnt(), 1);
    stream.pop();
    EXPECT_EQ(nlmap::npi_keepcnt(), 0);
}

}  // namespace
}  // namespace kesta::test
