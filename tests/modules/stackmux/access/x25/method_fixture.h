// The X.25 access method in an engine of scripted entities, over streams that the test plays: what goes down
// each stream is kept, and the test sends the provider's messages up.
#pragma once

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
#include "support/x25/x25_address.h"

namespace kesta::x25::fixture {

using kernel::chcb;
using kernel::test::Delivery;
using streams::Message;
using streams::MessageType;
using test::hex;
using test::shown;
namespace sn = service::subnetwork_primitive;

// Entity numbers and SAP indices that the constructor registers and the helpers reuse. A test acts
// as `network` to play the user of the method, and `lower` owns the contexts that stream() takes.
// The wildcard SAP `circuit_sap` names `own_sap` as its parent, so calls run on 11 while the local
// address is held by 10.
inline constexpr int lower = 0;
inline constexpr int network = 30;
inline constexpr int users = 80;
inline constexpr int own_sap = 10;
inline constexpr int circuit_sap = 11;
// Given to the method in the prelink block of each stream that stream() makes; the N_CONN_RES for
// an incoming call is expected to carry it back in TOKEN_value.
inline constexpr std::uint32_t token = 0x1234;

/// An X.25 stream as the test plays it: what went down, what waits for flow control, and what the provider sends
/// up and the method has not taken yet.
struct FakeStream : NpiStream {
    bool has_queued() const override { return !queued.empty(); }
    bool linked() const override { return is_linked; }
    bool can_pass() const override { return !blocked; }
    void pass(Message message) override { sent.push_back(std::move(message)); }
    void queue(Message message) override { queued.push_back(std::move(message)); }
    // An empty queue yields an empty Message, since front() on an empty deque is undefined.
    Message take_queued() override {
        if (queued.empty()) return {};
        Message message = std::move(queued.front());
        queued.pop_front();
        return message;
    }
    // Goes to the front, so a message that was taken but could not leave keeps its place before
    // those queued later.
    void put_back(Message message) override { queued.push_front(std::move(message)); }
    void flush() override { queued.clear(); }
    // Only counts. Nothing is offered again by itself, so a test that expects a waiting message to
    // go up has to call deliver().
    void enable_reading() override { ++reading_enabled; }

    std::deque<Message> sent;
    std::deque<Message> queued;
    std::deque<Message> waiting_up;  ///< Put back by the method until the engine is ready.
    // Read through can_pass(). Setting it back to false moves nothing: what is in `queued` leaves
    // when the test runs write_service() or another event makes the method look.
    bool blocked = false;
    bool is_linked = true;
    int reading_enabled = 0;
};

/// One primitive that went down: its control part and its data.
struct Sent {
    MessageType type;
    Octets control;
    Octets data;

    // `index` counts words of four octets, so word(1) starts at octet 4. The first field of NData
    // serves merely as a 32-bit reader, whatever the primitive is; word(0) is therefore its type.
    // The control part must reach at least to `index * 4`.
    std::int32_t word(std::size_t index) const {
        return read_padded_record<npi::NData>(OctetSpan{control}.subspan(index * 4)).PRIM_type.value();
    }
};

// The data becomes a second block behind the control block, which is where sent() looks for it.
// Empty data adds no block, so a primitive with an empty data block cannot be made this way.
inline Message message_of(MessageType type, const Octets& control, const Octets& data = {}) {
    Message message = streams::message_of(type, control);
    if (!data.empty()) streams::linkb(message, streams::message_of(MessageType::M_DATA, data));
    return message;
}

template <WireRecord Fixed>
Octets fixed(const Fixed& record) {
    return to_octets(octets_of(record));
}

// A test drives the method from both sides: up() plays the provider, while call(), request() and
// disconnect() play the network entity. It then reads sent(), `deliveries` and `log`. The class
// shares its name with the method under test, which is why method() spells out x25::X25Method.
class X25Method : public kernel::test::EngineTest {
protected:
    /// `subaddress`: the plain selector of the SN-SAP, in prefix mode; none takes every call.
    explicit X25Method(Octets subaddress = {}) {
        // The sink holds `this`, so the destructor has to remove it before the fixture is gone.
        streams::set_log_sink([this](const streams::LogEntry& entry) { log.push_back(entry.text); });
        streams::set_trace_filter(0, 9);
        // The context kind is Lctx, which is what allows stream() to cast the context it gets from
        // osigxcb().
        add_layer({lower, 0, "lower", 8, 8, kernel::context_kind<stackmux::Lctx>(), -1, {}, false, false},
                  {.event = kernel::procib});
        add_entity({network});
        add_entity({users, 8, 8, true}).entity.event = kernel::procih;
        // The method's own SAP holds the local DTE address "1234"; its SN-SAP takes every call.
        add_sap({own_sap, network, lower, -1, kernel::service::x25_subnetwork, hex("41 23 40"),
                 kernel::selector_flag::not_in_address, 0, kernel::sap_state::root})
            .lower_access = kernel::access_method::x25;
        add_sap({circuit_sap, network, lower, own_sap, kernel::service::x25_subnetwork, std::move(subaddress),
                 kernel::selector_flag::wildcard})
            .lower_access = kernel::access_method::x25;
        // Layers, entities and SAPs are registered before the start, and the method is installed
        // after it, on the SAPs that then exist.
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
        // The context belongs to the layer acting at the moment, hence `lower` first. osigxcb() is
        // asked only after ositxcb() has reported 0.
        act_as(lower);
        EXPECT_EQ(kernel::ositxcb(), 0);
        auto* context = static_cast<stackmux::Lctx*>(kernel::osigxcb());
        context->lam = kernel::access_method::x25;
        context->state = stackmux::lower_state::linked;
        messages::X25Prelink block;
        block.token = token;
        // The most data that one message down the stream carries: with the default 128, a unit of
        // 300 octets leaves in three pieces.
        block.nidu_size = nidu_size;
        block.link_options = link_options;
        // Above 0 the stream is a listener, which takes incoming calls; with 0 it is free to carry
        // a call.
        block.listen_count = listen_count;
        auto fake = std::make_unique<FakeStream>();
        // The raw pointer is noted before the stream is moved into allocate(), which takes
        // ownership.
        fakes.push_back(fake.get());
        Circuit* circuit = method().allocate(std::move(fake), block, context, own_sap);
        EXPECT_NE(circuit, nullptr);
        return *circuit;
    }
    // The cast holds because the tests hand allocate() nothing but FakeStreams.
    static FakeStream& fake(Circuit& circuit) { return static_cast<FakeStream&>(*circuit.stream); }

    /// Takes what went down a stream, oldest first.
    std::vector<Sent> sent(Circuit& circuit) {
        // An M_DATA message has no control part, so all its octets count as data. In other types
        // the first block is the control part and the blocks behind it are the data.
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
        // Taking empties the record, so the next call shows just what went down since; tests also
        // call it to discard messages they do not examine.
        fake(circuit).sent.clear();
        return all;
    }

    /// The provider sends a message up the stream; what the method puts back waits there.
    void up(Circuit& circuit, Message message) {
        // Joins the end, so a new message cannot pass one that was put back earlier.
        fake(circuit).waiting_up.push_back(std::move(message));
        deliver(circuit);
    }
    void deliver(Circuit& circuit) {
        auto& waiting = fake(circuit).waiting_up;
        while (!waiting.empty()) {
            Message message = std::move(waiting.front());
            waiting.pop_front();
            // A message put back returns to the front and ends the round, since offering the next
            // would break the stream's order. This relies on from_provider() leaving the message
            // intact when it answers put_back.
            if (method().from_provider(circuit, message) == ReadResult::put_back) {
                waiting.push_front(std::move(message));
                break;
            }
        }
        // The engine runs once the messages have been offered, not between them, and also when
        // none was waiting.
        stackmux::ActivateKesta();
    }

    /// The network entity sends on a channel.
    void request(chcb* channel, kernel::CodeWord code, std::uint8_t value = 0, const Octets& data = {}) {
        // xferb() sends on behalf of the acting entity, so `network` is set again here: stream()
        // leaves `lower` acting.
        act_as(network);
        kernel::xferb(channel, data.empty() ? kernel::BufferChain{} : chain_of(data), {}, value, code);
        stackmux::ActivateKesta();
    }
    // An SN-address is a length, a kind, then a digit count and the digits in half octets: "04 03
    // 45 67 80" is 4 octets, kind 3, 4 digits, "5678", padding. The facilities are 4 octets:
    // throughput class A9, where the low half 9 is 4800 for the calling side, and reverse charging
    // on.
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
        // The N_CONN_REQ is discarded, so the caller's next sent() starts with what follows the
        // confirmation. The call takes a stream the method finds free, so `circuit` must be the
        // one available.
        chcb* channel = call();
        sent(circuit);
        npi::NConnCon confirm;
        confirm.RES_length = 36;
        confirm.RES_offset = sizeof confirm;
        confirm.CONN_flags = npi::REC_CONF_OPT;
        up(circuit, message_of(MessageType::M_PROTO, fixed(confirm) + octets_of(test::x25_address("5678"))));
        return channel;
    }
    /// An incoming call on the listener, with the digits called and the user data.
    Message incoming(std::uint32_t sequence, std::string_view called = "12345", const Octets& user_data = hex("C1"),
                     const Octets& qos = {}) {
        // The control part is the fixed record, 36 octets of called address, 36 of calling
        // address, then the QOS if there is one; the offset of the QOS is thus 72 past the record.
        // The called address also carries the extension "49".
        npi::NConnInd indication;
        indication.DEST_length = 36;
        indication.DEST_offset = sizeof indication;
        indication.SRC_length = 36;
        indication.SRC_offset = sizeof indication + 36;
        indication.SEQ_number = static_cast<std::int32_t>(sequence);
        indication.QOS_length = static_cast<std::int32_t>(qos.size());
        indication.QOS_offset = qos.empty() ? 0 : static_cast<std::int32_t>(sizeof indication + 72);
        const Octets control = fixed(indication) + octets_of(test::x25_address(called, "49")) +
                               octets_of(test::x25_address("999")) + OctetSpan{qos};
        return message_of(MessageType::M_PROTO, control, user_data);
    }
    /// An incoming call numbered `sequence`, offered on the listener and answered by the engine's SN-CONNECT
    /// response; the call's channel.
    chcb* answered_call(Circuit& listener, std::uint32_t sequence) {
        // Needs a free stream besides the listener: the channel is read from the last delivery,
        // which has to be the connect indication. The acceptance goes down the listener and is
        // left there for the test to take.
        up(listener, incoming(sequence));
        chcb* channel = last().channel;
        act_as(network);
        service::xsncon(channel, circuit_sap, service::absent_sn_address, service::absent_sn_address, 0, 0, 128, {}, {},
                        sn::connect_response);
        stackmux::ActivateKesta();
        return channel;
    }
    /// N_RESET_IND of the provider's reset for congestion.
    static Octets provider_reset() {
        npi::NResetInd reset;
        // The tests expect this pair to reach the engine as a reset indication with parameters "07
        // 00".
        reset.RESET_orig = 0x0100;
        reset.RESET_reason = 0x0500;
        return fixed(reset);
    }
    Message data_indication(std::int32_t flags, const Octets& data) {
        return message_of(MessageType::M_PROTO, fixed(npi::NData{npi::N_DATA_IND, flags}), data);
    }
    static Message acknowledgement(std::int32_t primitive) {
        return message_of(MessageType::M_PCPROTO, fixed(npi::NOkAck{npi::N_OK_ACK, primitive}));
    }
    // The top two octets of the reason are the cause and the diagnostic: 0x09330000 gives 0x09 and
    // 0x33, and the default gives 0 and 241.
    Message disconnect_indication(std::uint32_t sequence, std::uint32_t reason = 0x00F10400) {
        npi::NDisconInd indication;
        indication.DISCON_reason = static_cast<std::int32_t>(reason);
        indication.SEQ_number = static_cast<std::int32_t>(sequence);
        return message_of(MessageType::M_PROTO, fixed(indication));
    }

    // Needs at least one delivery, as back() on an empty container is undefined.
    const Delivery& last() const { return deliveries.back(); }
    std::vector<kernel::CodeWord> codes() const {
        std::vector<kernel::CodeWord> all;
        for (const Delivery& delivery : deliveries) all.push_back(delivery.code);
        return all;
    }
    // Searches the whole log, so a line from an earlier step also matches; a test that repeats a
    // step clears `log` first.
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

// Reads the parameters as those of a disconnect without looking at the delivery's code, so it
// means something for disconnect indications only.
inline std::uint8_t diagnostic_of(const Delivery& delivery) {
    return parameters_of<service::SnDisconnect>(delivery).diagnostic;
}

}  // namespace kesta::x25::fixture
