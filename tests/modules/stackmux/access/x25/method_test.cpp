#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "engine/kernel/contexts.h"
#include "engine/kernel/environment.h"
#include "engine/service/subnetwork_primitives.h"
#include "messages/npi.h"
#include "messages/npi_x25.h"
#include "modules/stackmux/access/x25/facilities.h"
#include "modules/stackmux/access/x25/x25_method.h"
#include "modules/stackmux/access/x25_lam.h"
#include "modules/stackmux/run_loop.h"
#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/kernel_log.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::x25 {
namespace {

using kernel::chcb;
using kernel::test::Delivery;
using streams::Message;
using streams::MessageType;
using test::hex;
using test::shown;
namespace sn = service::subnetwork_primitive;

constexpr int lower = 0;
constexpr int network = 30;
constexpr int users = 80;
constexpr int own_sap = 10;
constexpr int circuit_sap = 11;
constexpr std::uint32_t token = 0x1234;

/// An X.25 stream as the test plays it: what went down, what waits for flow control, and what the provider sends
/// up and the method has not taken yet.
struct FakeStream : NpiStream {
    bool has_queued() const override { return !queued.empty(); }
    bool linked() const override { return is_linked; }
    bool can_pass() const override { return !blocked; }
    void pass(Message message) override { sent.push_back(std::move(message)); }
    void queue(Message message) override { queued.push_back(std::move(message)); }
    Message take_queued() override {
        if (queued.empty()) return {};
        Message message = std::move(queued.front());
        queued.pop_front();
        return message;
    }
    void put_back(Message message) override { queued.push_front(std::move(message)); }
    void flush() override { queued.clear(); }
    void enable_reading() override { ++reading_enabled; }

    std::deque<Message> sent;
    std::deque<Message> queued;
    std::deque<Message> waiting_up;  ///< Put back by the method until the engine is ready.
    bool blocked = false;
    bool is_linked = true;
    int reading_enabled = 0;
};

/// One primitive that went down: its control part and its data.
struct Sent {
    MessageType type;
    Octets control;
    Octets data;

    std::int32_t word(std::size_t index) const {
        return read_padded_record<npi::NData>(OctetSpan{control}.subspan(index * 4)).PRIM_type.value();
    }
};

Message message_of(MessageType type, const Octets& control, const Octets& data = {}) {
    Message message = streams::message_of(type, control);
    if (!data.empty()) streams::linkb(message, streams::message_of(MessageType::M_DATA, data));
    return message;
}

template <WireRecord Fixed>
Octets fixed(const Fixed& record) {
    return to_octets(octets_of(record));
}

/// An address record on link 0 with the digits (semi-octets) and extension given.
npi::X25Address record(std::string_view digits, std::string_view extension = "") {
    npi::X25Address address;
    const Octets dte = hex(digits.size() % 2 ? std::string(digits) + "0" : std::string(digits));
    address.dte_length = static_cast<std::uint8_t>(digits.size());
    std::copy(dte.begin(), dte.end(), address.dte);
    const Octets nsap = hex(extension.size() % 2 ? std::string(extension) + "0" : std::string(extension));
    address.nsap_length = static_cast<std::uint8_t>(extension.size());
    std::copy(nsap.begin(), nsap.end(), address.nsap);
    return address;
}

class X25Method : public kernel::test::EngineTest {
protected:
    X25Method() {
        streams::set_log_sink([this](const streams::LogEntry& entry) { log.push_back(entry.text); });
        streams::set_trace_filter(0, 9);
        add_layer({lower, 0, "lower", 8, 8, kernel::context_kind<stackmux::Lctx>(), -1, {}, false, false},
                  {.event = kernel::procib});
        add_entity({network});
        add_entity({users, 8, 8, true}).entity.event = kernel::procih;
        // The method's own SAP holds the local DTE address "1234"; its SN-SAP takes every call.
        add_sap({own_sap, network, lower, -1, kernel::service::x25_subnetwork, hex("41 23 40"),
                 kernel::selector_flag::not_in_address, 0, kernel::sap_state::root})
            .lower_access = kernel::access_method::x25;
        add_sap({circuit_sap,
                 network,
                 lower,
                 own_sap,
                 kernel::service::x25_subnetwork,
                 {},
                 kernel::selector_flag::wildcard})
            .lower_access = kernel::access_method::x25;
        start();
        kernel::driver.run_engine = stackmux::ActivateKesta;
        stackmux::install_x25_if_configured();
        method().on(circuit_sap);
    }
    ~X25Method() override {
        // As the driver does when the streams are unlinked at the end.
        while (!method().circuits().empty()) method().unlink(const_cast<Circuit&>(method().circuits().front()));
        stackmux::install_x25_if_configured();
        stackmux::install_access_method(kernel::access_method::x25, nullptr);
        kernel::driver.run_engine = nullptr;
        streams::set_log_sink(nullptr);
        streams::clear_trace_filter();
    }

    static x25::X25Method& method() { return stackmux::x25_method(); }

    /// A linked stream with its circuit.
    Circuit& stream(std::uint32_t listen_count = 0, std::uint32_t nidu_size = 128, std::uint32_t link_options = 0) {
        act_as(lower);
        EXPECT_EQ(kernel::ositxcb(), 0);
        auto* context = static_cast<stackmux::Lctx*>(kernel::osigxcb());
        context->lam = kernel::access_method::x25;
        context->state = stackmux::lower_state::linked;
        messages::X25Prelink block;
        block.token = token;
        block.nidu_size = nidu_size;
        block.link_options = link_options;
        block.listen_count = listen_count;
        auto fake = std::make_unique<FakeStream>();
        fakes.push_back(fake.get());
        Circuit* circuit = method().allocate(std::move(fake), block, context, own_sap);
        EXPECT_NE(circuit, nullptr);
        return *circuit;
    }
    static FakeStream& fake(Circuit& circuit) { return static_cast<FakeStream&>(*circuit.stream); }

    /// Takes what went down a stream, oldest first.
    std::vector<Sent> sent(Circuit& circuit) {
        std::vector<Sent> all;
        for (Message& message : fake(circuit).sent) {
            Sent item{message->type(), {}, {}};
            if (message->type() == MessageType::M_DATA) {
                item.data = streams::gathered_octets(message.get());
            } else {
                item.control = Octets(message->b_rptr, message->b_wptr);
                if (message->b_cont != nullptr) item.data = streams::gathered_octets(message->b_cont);
            }
            all.push_back(std::move(item));
        }
        fake(circuit).sent.clear();
        return all;
    }

    /// The provider sends a message up the stream; what the method puts back waits there.
    void up(Circuit& circuit, Message message) {
        fake(circuit).waiting_up.push_back(std::move(message));
        deliver(circuit);
    }
    void deliver(Circuit& circuit) {
        auto& waiting = fake(circuit).waiting_up;
        while (!waiting.empty()) {
            Message message = std::move(waiting.front());
            waiting.pop_front();
            if (method().from_provider(circuit, message) == ReadResult::put_back) {
                waiting.push_front(std::move(message));
                break;
            }
        }
        stackmux::ActivateKesta();
    }

    /// The network entity sends on a channel.
    void request(chcb* channel, kernel::CodeWord code, std::uint8_t value = 0, const Octets& data = {}) {
        act_as(network);
        kernel::xferb(channel, data.empty() ? kernel::BufferChain{} : chain_of(data), {}, value, code);
        stackmux::ActivateKesta();
    }
    chcb* call(const Octets& called = hex("04 03 45 67 80"), std::uint32_t size = 1024,
               const Octets& facilities = hex("04 02 A9 01 01"), const Octets& user_data = hex("81 04 02 00 00")) {
        chcb* channel = open_channel(circuit_sap, network);
        act_as(network);
        service::xsncon(channel, circuit_sap, service::sn_address(called.data()), service::absent_sn_address, 1, 0,
                        size, facilities.empty() ? kernel::BufferChain{} : chain_of(facilities),
                        user_data.empty() ? kernel::BufferChain{} : chain_of(user_data), sn::connect_request);
        stackmux::ActivateKesta();
        return channel;
    }
    void disconnect(chcb* channel, std::uint8_t diagnostic, const Octets& responding = hex("01 00")) {
        act_as(network);
        service::xsndis(channel, 0, diagnostic, service::sn_address(responding.data()), {}, {}, sn::disconnect_request);
        stackmux::ActivateKesta();
    }
    /// An established outgoing call.
    chcb* connected(Circuit& circuit) {
        chcb* channel = call();
        sent(circuit);
        npi::NConnCon confirm;
        confirm.RES_length = 36;
        confirm.RES_offset = sizeof confirm;
        confirm.CONN_flags = npi::REC_CONF_OPT;
        up(circuit, message_of(MessageType::M_PROTO, fixed(confirm) + octets_of(record("5678"))));
        return channel;
    }
    /// An incoming call on the listener, with the digits called and the user data.
    Message incoming(std::uint32_t sequence, std::string_view called = "12345", const Octets& user_data = hex("C1"),
                     const Octets& qos = {}) {
        npi::NConnInd indication;
        indication.DEST_length = 36;
        indication.DEST_offset = sizeof indication;
        indication.SRC_length = 36;
        indication.SRC_offset = sizeof indication + 36;
        indication.SEQ_number = static_cast<std::int32_t>(sequence);
        indication.QOS_length = static_cast<std::int32_t>(qos.size());
        indication.QOS_offset = qos.empty() ? 0 : static_cast<std::int32_t>(sizeof indication + 72);
        const Octets control =
            fixed(indication) + octets_of(record(called, "49")) + octets_of(record("999")) + OctetSpan{qos};
        return message_of(MessageType::M_PROTO, control, user_data);
    }
    Message data_indication(std::int32_t flags, const Octets& data) {
        return message_of(MessageType::M_PROTO, fixed(npi::NData{npi::N_DATA_IND, flags}), data);
    }
    static Message acknowledgement(std::int32_t primitive) {
        return message_of(MessageType::M_PCPROTO, fixed(npi::NOkAck{npi::N_OK_ACK, primitive}));
    }
    Message disconnect_indication(std::uint32_t sequence, std::uint32_t reason = 0x00F10400) {
        npi::NDisconInd indication;
        indication.DISCON_reason = static_cast<std::int32_t>(reason);
        indication.SEQ_number = static_cast<std::int32_t>(sequence);
        return message_of(MessageType::M_PROTO, fixed(indication));
    }

    const Delivery& last() const { return deliveries.back(); }
    std::vector<kernel::CodeWord> codes() const {
        std::vector<kernel::CodeWord> all;
        for (const Delivery& delivery : deliveries) all.push_back(delivery.code);
        return all;
    }
    bool logged(std::string_view text) const {
        return std::ranges::any_of(log, [&](const std::string& line) { return line.find(text) != line.npos; });
    }

    std::vector<FakeStream*> fakes;
    std::vector<std::string> log;
};

template <class Parameters>
Parameters parameters_of(const Delivery& delivery) {
    return read_padded_record<Parameters>(delivery.parameters);
}

std::uint8_t diagnostic_of(const Delivery& delivery) {
    return parameters_of<service::SnDisconnect>(delivery).diagnostic;
}

TEST_F(X25Method, AnOutgoingCallCarriesItsAddressQosAndUserData) {
    Circuit& circuit = stream(0, 128, receipt_confirmation_permitted);
    call();
    EXPECT_EQ(circuit.state, CircuitState::in_use);
    const auto down = sent(circuit);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0].type, MessageType::M_PROTO);
    ASSERT_EQ(down[0].control.size(), 24u + 36u + 332u);
    EXPECT_EQ(shown(OctetSpan{down[0].control}.first(24)), shown(hex("00000000 00000024 00000018 00000001 0000014C "
                                                                     "0000003C")));
    EXPECT_EQ(shown(OctetSpan{down[0].control}.subspan(24, 16)), shown(hex("00000000 00 04 56 78 00000000000000 00")));
    const auto qos = read_padded_record<npi::QosRange>(OctetSpan{down[0].control}.subspan(60));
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
    EXPECT_EQ(shown(confirm.called.with_length()), shown(hex("04 03 45 67 80")));
    EXPECT_EQ(confirm.option, 0);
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
    const Octets unit = test::pattern(300);
    request(channel, sn::data_request, 0x01, unit);
    down = sent(circuit);
    ASSERT_EQ(down.size(), 3u);
    Octets joined;
    for (std::size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(read_padded_record<npi::NData>(down[index].control).DATA_xfer_flags.value(),
                  index < 2 ? npi::N_MORE_DATA_FLAG : npi::N_RC_FLAG);
        append(joined, down[index].data);
    }
    EXPECT_EQ(shown(joined), shown(unit));
    EXPECT_EQ(deliveries.size(), before);
    up(circuit, message_of(MessageType::M_PROTO, fixed(npi::NPrimitiveOnly{npi::N_DATACK_IND})));
    EXPECT_EQ(last().code, sn::ready_indication);

    disconnect(channel, 241);
    down = sent(circuit);
    ASSERT_EQ(down.size(), 1u);
    const auto clear = read_padded_record<npi::NDisconReq>(down[0].control);
    EXPECT_EQ(clear.PRIM_type.value(), npi::N_DISCON_REQ);
    EXPECT_EQ(clear.DISCON_reason.value(), 0x0400);
    EXPECT_EQ(circuit.state, CircuitState::closing);
    up(circuit, acknowledgement(npi::N_DISCON_REQ));
    EXPECT_EQ(circuit.state, CircuitState::available);
}

TEST_F(X25Method, DataHeldByFlowControlLeavesFromTheWriteServiceWithItsReadiness) {
    Circuit& circuit = stream();
    chcb* channel = connected(circuit);
    fake(circuit).blocked = true;
    const std::size_t before = deliveries.size();
    request(channel, sn::data_request, 0, Octets(50, 1));
    EXPECT_TRUE(sent(circuit).empty());
    EXPECT_EQ(fake(circuit).queued.size(), 1u);
    EXPECT_EQ(deliveries.size(), before);
    fake(circuit).blocked = false;
    method().write_service(circuit);
    EXPECT_EQ(sent(circuit).size(), 1u);
    EXPECT_EQ(last().code, sn::ready_indication);
}

TEST_F(X25Method, RefusedRequestsAreAnsweredWithTheirDiagnostics) {
    struct Case {
        const char* name;
        Octets called;
        std::uint32_t size;
        std::uint8_t diagnostic;
    };
    const Case cases[] = {
        {"size with bit 15", hex("04 03 45 67 80"), 0x8000, 228},
        {"called address of kind 2", hex("03 02 21 20"), 1024, 232},
        {"empty called address", hex("01 03"), 1024, 232},
    };
    stream();
    for (const Case& item : cases) {
        call(item.called, item.size);
        ASSERT_EQ(last().code, sn::disconnect_indication) << item.name;
        EXPECT_EQ(diagnostic_of(last()), item.diagnostic) << item.name;
    }
    call();
    call();  // the only stream is taken
    EXPECT_EQ(diagnostic_of(last()), 227);
    const Octets too_long(110, 0);
    call(hex("04 03 45 67 80"), 1024, too_long);
    EXPECT_EQ(diagnostic_of(last()), 228);
}

TEST_F(X25Method, AnSnDataLongerThanTheLimitClearsTheCircuit) {
    Circuit& circuit = stream(0, 4096);
    chcb* channel = connected(circuit);
    request(channel, sn::data_request, 0, Octets(8192, 2));
    const auto pieces = sent(circuit);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].type, MessageType::M_PROTO);
    EXPECT_EQ(pieces[1].type, MessageType::M_DATA);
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
    fake(circuit).is_linked = false;
    request(channel, sn::data_request, 0, hex("01 02"));
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(diagnostic_of(last()), 237);
    EXPECT_TRUE(logged("downgoing event dropped, Null X25 queue"));
}

TEST_F(X25Method, AStreamWithoutAnNiduSizeIsRefused) {
    act_as(lower);
    messages::X25Prelink block;
    kernel::xcb context;
    EXPECT_EQ(method().allocate(std::make_unique<FakeStream>(), block, &context, own_sap), nullptr);
}

TEST_F(X25Method, AnIncomingCallIsHandedToAFreeStreamAndAcceptedOnTheListener) {
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    npi::QosRange qos;
    qos.throughput_calling_target = 9600;
    qos.throughput_called_target = 9600;
    up(listener, incoming(77, "12345", hex("C1 02"), fixed(qos)));
    ASSERT_EQ(last().code, sn::connect_indication);
    EXPECT_EQ(last().sap_index, circuit_sap);
    EXPECT_EQ(circuit.state, CircuitState::in_use);
    EXPECT_EQ(circuit.seq_number, 77u);
    const auto indication = parameters_of<service::SnConnect>(last());
    EXPECT_EQ(shown(indication.called.with_length()), shown(hex("02 01 15")));
    EXPECT_EQ(shown(indication.calling.with_length()), shown(hex("03 03 39 99")));
    EXPECT_EQ(indication.size.value(), 128u);
    EXPECT_EQ(shown(last().chain1), shown(hex("C1 02")));
    EXPECT_EQ(shown(last().chain2), shown(hex("08 00 0F 02 AA C9 02 02 49")));
    chcb* channel = last().channel;

    act_as(network);
    service::xsncon(channel, circuit_sap, service::sn_address(hex("02 01 15").data()), service::absent_sn_address, 0, 0,
                    128, {}, chain_of(hex("AA")), sn::connect_response);
    stackmux::ActivateKesta();
    const auto down = sent(listener);
    ASSERT_EQ(down.size(), 1u);
    const auto response = read_padded_record<npi::NConnRes>(down[0].control);
    EXPECT_EQ(response.PRIM_type.value(), npi::N_CONN_RES);
    EXPECT_EQ(response.TOKEN_value.value(), static_cast<std::int32_t>(token));
    EXPECT_EQ(response.SEQ_number.value(), 77);
    EXPECT_EQ(shown(OctetSpan{down[0].control}.subspan(32, 8)), shown(hex("00000000 00 05 12 34")));
    EXPECT_EQ(shown(down[0].data), shown(hex("AA")));
    EXPECT_EQ(circuit.listener, nullptr);
    EXPECT_EQ(circuit.seq_number, 0u);
    EXPECT_TRUE(sent(circuit).empty());
    up(listener, acknowledgement(npi::N_CONN_RES));
    EXPECT_TRUE(listener.accepting.empty());

    up(circuit, data_indication(0, hex("0102")));
    EXPECT_EQ(last().code, sn::data_indication);
    EXPECT_EQ(last().channel, channel);
}

TEST_F(X25Method, IncomingCallsThatCannotBeServedAreClearedOnTheListener) {
    Circuit& listener = stream(4);
    struct Case {
        const char* name;
        Message call;
        std::int32_t reason;
    };
    Case cases[] = {
        {"129 octets of user data", incoming(5, "12345", Octets(129, 0xC1)), 0x0402},
        {"no free stream", incoming(6), 0x0403},
    };
    for (Case& item : cases) {
        up(listener, std::move(item.call));
        const auto down = sent(listener);
        ASSERT_EQ(down.size(), 1u) << item.name;
        const auto clear = read_padded_record<npi::NDisconReq>(down[0].control);
        EXPECT_EQ(clear.DISCON_reason.value(), item.reason) << item.name;
    }
    EXPECT_TRUE(deliveries.empty());

    // An address that lies outside its primitive refuses the call too.
    Circuit& circuit = stream();
    npi::NConnInd indication;
    indication.DEST_length = 36;
    indication.DEST_offset = 200;
    indication.SEQ_number = 8;
    up(listener, message_of(MessageType::M_PROTO, fixed(indication)));
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(sent(listener).at(0).control).SEQ_number.value(), 8);
    EXPECT_EQ(circuit.state, CircuitState::available);

    // 128 octets are offered.
    up(listener, incoming(9, "12345", Octets(128, 0xC1)));
    EXPECT_EQ(last().code, sn::connect_indication);
}

TEST_F(X25Method, ACallClearedBeforeItsAcceptanceIsRefusedOnTheListenerAndFreesTheStream) {
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    up(listener, incoming(31));
    chcb* channel = last().channel;
    disconnect(channel, 243);
    const auto down = sent(listener);
    ASSERT_EQ(down.size(), 1u);
    const auto clear = read_padded_record<npi::NDisconReq>(down[0].control);
    EXPECT_EQ(clear.DISCON_reason.value(), 0x0307);
    EXPECT_EQ(clear.SEQ_number.value(), 31);
    EXPECT_EQ(circuit.state, CircuitState::available);
    EXPECT_EQ(circuit.seq_number, 0u);

    // A late withdrawal of the same call finds no live stream.
    up(listener, disconnect_indication(31));
    EXPECT_TRUE(logged("N_DISCON_IND ignored, invalid sequence number."));
    EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(X25Method, AWithdrawnCallReachesItsStreamAsADisconnect) {
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    up(listener, incoming(44));
    up(listener, disconnect_indication(44, 0x09330000));
    ASSERT_EQ(last().code, sn::disconnect_indication);
    const auto parameters = parameters_of<service::SnDisconnect>(last());
    EXPECT_EQ(parameters.cause, 0x09);
    EXPECT_EQ(parameters.diagnostic, 0x33);
    EXPECT_EQ(circuit.state, CircuitState::available);
    up(listener, disconnect_indication(0));
    EXPECT_TRUE(logged("N_DISCON_IND ignored, null sequence number."));
}

TEST_F(X25Method, PiecesWithMoreDataMakeOneUnitAndWaitForTheEngine) {
    Circuit& circuit = stream();
    chcb* channel = connected(circuit);
    up(circuit, data_indication(npi::N_MORE_DATA_FLAG, hex("01 02")));
    up(circuit, data_indication(npi::N_RC_FLAG, hex("03")));
    ASSERT_EQ(last().code, sn::data_indication);
    EXPECT_EQ(shown(last().chain1), shown(hex("01 02 03")));
    EXPECT_EQ(shown(last().parameters), shown(hex("01")));

    // The next one waits until the engine is ready; then the acknowledgement the D-bit asked for goes down.
    const std::size_t before = deliveries.size();
    up(circuit, data_indication(0x04, hex("04")));
    EXPECT_EQ(deliveries.size(), before);
    EXPECT_EQ(fake(circuit).waiting_up.size(), 1u);
    request(channel, sn::ready_request);
    const auto down = sent(circuit);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(read_padded_record<npi::NPrimitiveOnly>(down[0].control).PRIM_type.value(), npi::N_DATACK_REQ);
    EXPECT_GT(fake(circuit).reading_enabled, 0);
    deliver(circuit);
    EXPECT_EQ(shown(last().chain1), shown(hex("04")));
    EXPECT_EQ(shown(last().parameters), shown(hex("02")));
}

TEST_F(X25Method, AResetInMidUnitDropsItsPieces) {
    Circuit& circuit = stream();
    chcb* channel = connected(circuit);
    up(circuit, data_indication(npi::N_MORE_DATA_FLAG, hex("01 02")));
    npi::NResetInd reset;
    reset.RESET_orig = 0x0100;
    reset.RESET_reason = 0x0500;
    up(circuit, message_of(MessageType::M_PROTO, fixed(reset)));
    ASSERT_EQ(last().code, sn::reset_indication);
    EXPECT_EQ(shown(last().parameters), shown(hex("07 00")));
    request(channel, sn::reset_response);
    EXPECT_EQ(read_padded_record<npi::NPrimitiveOnly>(sent(circuit).at(0).control).PRIM_type.value(), npi::N_RESET_RES);
    up(circuit, data_indication(0, hex("09")));
    EXPECT_EQ(shown(last().chain1), shown(hex("09")));
}

TEST_F(X25Method, EndlessMoreDataClearsTheCircuit) {
    Circuit& circuit = stream();
    connected(circuit);
    for (int piece = 0; piece < 70 && circuit.state == CircuitState::in_use; ++piece)
        up(circuit, data_indication(npi::N_MORE_DATA_FLAG, Octets(128, 3)));
    EXPECT_EQ(circuit.state, CircuitState::closing);
    ASSERT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(sent(circuit).at(0).control).DISCON_reason.value(), 0x0401);
    EXPECT_FALSE(circuit.pending_data);
}

TEST_F(X25Method, AFailedAcceptanceIsClearedOnTheListener) {
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    up(listener, incoming(12));
    chcb* channel = last().channel;
    act_as(network);
    service::xsncon(channel, circuit_sap, service::absent_sn_address, service::absent_sn_address, 0, 0, 128, {}, {},
                    sn::connect_response);
    stackmux::ActivateKesta();
    sent(listener);
    npi::NErrorAck error{npi::N_ERROR_ACK, npi::N_CONN_RES, 4, 0};
    up(listener, message_of(MessageType::M_PCPROTO, fixed(error)));
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(last().channel, channel);
    const auto down = sent(listener);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(down[0].control).SEQ_number.value(), 12);
    EXPECT_EQ(circuit.state, CircuitState::available);
}

TEST_F(X25Method, AnAcceptanceRefusedOnTheAcceptingStreamFreesIt) {
    Circuit& listener = stream(4);
    Circuit& circuit = stream();
    up(listener, incoming(13));
    chcb* channel = last().channel;
    act_as(network);
    service::xsncon(channel, circuit_sap, service::absent_sn_address, service::absent_sn_address, 0, 0, 128, {}, {},
                    sn::connect_response);
    stackmux::ActivateKesta();
    up(listener, acknowledgement(npi::N_CONN_RES));
    npi::NErrorAck error{npi::N_ERROR_ACK, npi::N_CONN_RES, 21, 0};
    up(circuit, message_of(MessageType::M_PCPROTO, fixed(error)));
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(last().channel, channel);
    EXPECT_EQ(circuit.state, CircuitState::available);
}

TEST_F(X25Method, ACallConfirmedWithTooMuchUserDataIsClearedAndTheCallerTold) {
    Circuit& circuit = stream();
    chcb* channel = call();
    sent(circuit);
    npi::NConnCon confirm;
    up(circuit, message_of(MessageType::M_PROTO, fixed(confirm), Octets(129, 0)));
    EXPECT_EQ(last().code, sn::disconnect_indication);
    EXPECT_EQ(last().channel, channel);
    EXPECT_EQ(read_padded_record<npi::NDisconReq>(sent(circuit).at(0).control).DISCON_reason.value(), 0x0402);
}

TEST_F(X25Method, MessagesOutOfStateOrShortAreLoggedAndDropped) {
    Circuit& circuit = stream();
    up(circuit, data_indication(0, hex("01")));
    EXPECT_TRUE(logged("N_DATA_IND ignored, invalid state (0x1)."));
    up(circuit, message_of(MessageType::M_PROTO, hex("00 00")));
    EXPECT_TRUE(logged("M_PROTO message ignored (rls), unexpected primitive"));
    connected(circuit);
    up(circuit, message_of(MessageType::M_PROTO, hex("00 00 00 1A")));
    EXPECT_TRUE(logged("N_RESET_IND ignored, primitive too short."));
    EXPECT_EQ(circuit.state, CircuitState::in_use);
}

}  // namespace
}  // namespace kesta::x25
