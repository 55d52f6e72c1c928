/*
 * Plays both neighbours of the RFC 1006 method at once, with the real engine between it and the
 * transport user. Requests are built as engine interactions and passed to down_interaction; TCP's
 * primitives go in through from_tcp as raw TPI records. After each, run() lets the engine carry
 * the results up, where the fixture's deliveries show them, while the fake stream's sent list
 * shows what went down to TCP. Both lists pile up across steps, so a test clears them before the
 * step it wants to check.
 */
#include "modules/stackmux/access/rfc1006/engine_side.h"

#include <gtest/gtest.h>

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/shortage_retry.h"
#include "engine/service/transport_primitives.h"
#include "messages/tpi.h"
#include "modules/stackmux/access/rfc1006/fake_ports.h"
#include "platform/streams/allocation_faults.h"
#include "platform/streams/scheduler.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::rfc1006 {
namespace {

using kesta::test::hex;
namespace code = service::transport_primitive;

/// The method below SAP 353, whose child 354 has the TSEL "b" and is used by entity 50.
class EngineSideTest : public kernel::test::EngineTest {
protected:
    void SetUp() override {
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = 50});
        add_entity({.number = 80, .boundary = true});
        add_sap({.index = 353, .user = 0, .provider = 0, .selector = {}});
        add_sap({.index = 354, .user = 50, .provider = 0, .parent = 353, .selector = to_octets(as_octets("b"))});
        start();
        // The first number is the TIDU size, with -1 for no limit; the second is 0 for a
        // connection stream and 1 for a listener.
        context = method.allocate(stream, {-1, 0}, 353);
        ASSERT_NE(context, nullptr);
        context->lower_context = &lower;
        channel = open_channel(354, 50);
        ASSERT_NE(channel, nullptr);
    }
    void TearDown() override {
        // A test that stops halfway through a shortage leaves allocation failing for the whole
        // process, so this comes before the disconnect below.
        streams::stop_failing_allocations(streams::Allocator::message_blocks);
        kernel::KmxCancelRetry();
        // The run_engine hook reads the static fixture pointer, so the hook goes before the
        // pointer is cleared.
        kernel::driver = {};
        running = nullptr;
        act_as(50);
        kernel::xfer(channel, 0, code::disconnect_request);
        run();
    }

    /// Sends a request down as the transport user does, and hands it to the method as the run loop does.
    void request(kernel::CodeWord word, OctetSpan parameters, OctetSpan data = {}) {
        kernel::intcb* interaction =
            interaction_of(word, parameters, data.empty() ? kernel::BufferChain{} : chain_of(data));
        act_as(0);
        // A connect request names no context, since the method itself picks a free one below the
        // SAP; later requests belong to the context already connected.
        down_interaction(method, word == code::connect_request ? nullptr : context, *interaction, channel, 354);
        kernel::relinter(interaction);
        run();
    }
    void tcp(std::int32_t type, OctetSpan data = {}, bool priority = false) {
        act_as(0);
        // The control part is the four-octet primitive type and 16 zero octets. That is long
        // enough for T_CONN_CON, whose five fields take 20 octets, and leaves each length, offset
        // and MORE_flag at 0.
        method.from_tcp(*context,
                        {priority, to_octets(octets_of(tpi::TPrimitiveOnly{type})) + Octets(16, 0), to_octets(data)});
        run();
    }
    // Both address results are dereferenced unchecked, so the selector and NSAP must be ones that
    // the address helpers accept. The local selector "a" comes back as the calling TSEL in the CR.
    Octets connect_request(OctetSpan tsel, OctetSpan nsap) {
        service::TransportConnect parameters{354, 0, 0, 0, *service::transport_address(tsel, nsap), {}, {}};
        parameters.local = *service::local_transport_address(as_octets("a"));
        return to_octets(octets_of(parameters));
    }
    // Joins the data of the T_DATA_REQs and passes over other primitives, such as those that bind
    // and connect. It empties the whole list, so each call gives only what went down since the
    // last clearing.
    Octets sent_data() {
        Octets all;
        for (const TpiMessage& message : stream.sent) {
            if (read_padded_record<tpi::TPrimitiveOnly>(message.control).PRIM_type.value() == tpi::T_DATA_REQ)
                append(all, message.data);
        }
        stream.sent.clear();
        return all;
    }

    /// The outgoing connection up to the CR sent; the CC is the test's.
    void connect_to_b() {
        request(code::connect_request, connect_request(as_octets("b"), hex("7F 00 00 01")));
        tcp(tpi::T_BIND_ACK, {}, true);
        tcp(tpi::T_CONN_CON);
        stream.sent.clear();
        deliveries.clear();
    }
    /// Makes STREAMS refuse every block from now on; the engine runs when the retry ends the shortage.
    void run_short_of_blocks() {
        running = this;
        // The lambda captures nothing and reaches the fixture through the static pointer, which
        // must therefore be set first.
        kernel::driver.run_engine = [] { running->run(); };
        kernel::GCBM.buffer_refill_target = kernel::GCBM.buffer_pool_size;
        streams::fail_allocations(streams::Allocator::message_blocks);
    }
    /// Gives STREAMS its blocks back and lets the retry run.
    void end_shortage() {
        streams::stop_failing_allocations(streams::Allocator::message_blocks);
        loop.run();
    }

    static inline EngineSideTest* running = nullptr;
    streams::Scheduler loop;
    EngineTransportUser user;
    Rfc1006Method method{MethodSettings{}, user};
    FakeStream stream;
    kernel::xcb lower{};
    Rk6Context* context = nullptr;
    kernel::chcb* channel = nullptr;
};

TEST_F(EngineSideTest, AConnectionFromTheEngineRunsAsTransportPrimitivesBothWays) {
    request(code::connect_request, connect_request(as_octets("b"), hex("7F 00 00 01")));
    EXPECT_EQ(context->state(), ContextState::reserved);
    tcp(tpi::T_BIND_ACK, {}, true);
    tcp(tpi::T_CONN_CON);
    // The TPKT length 0x17 is 23: 4 octets of header, the length octet, and the 0x12 = 18 octets
    // it counts. C0 01 0B proposes TPDUs of 2^11 = 2048 octets; C1 and C2 carry the TSELs "a" and
    // "b".
    EXPECT_EQ(sent_data(), hex("03 00 00 17 12 E0 00 00 00 01 00 C0 01 0B C6 01 00 C1 01 61 C2 01 62"));

    deliveries.clear();
    // The CC returns the CR's source reference 00 01 as its destination reference and confirms the
    // 2048-octet TPDU size.
    tcp(tpi::T_DATA_IND, hex("03 00 00 11 0C D0 00 01 00 09 00 C0 01 0B C6 01 00"));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, code::connect_confirm);
    // 0x07FD is 2045, a 2048-octet TPDU less the three octets of DT header.
    EXPECT_EQ(deliveries[0].parameters, hex("00 00 00 00 00 00 07 FD"));

    request(code::data_request, hex("80"), hex("01 02 03"));
    EXPECT_EQ(sent_data(), hex("03 00 00 0A 02 F0 80 01 02 03"));
    ASSERT_FALSE(deliveries.empty());
    EXPECT_EQ(deliveries.back().code, code::ready_indication);
    // A TSDU spread over many of the engine's frames leaves in DTs of the negotiated size, read where it lies.
    const Octets long_tsdu = kesta::test::pattern(3000);
    request(code::data_request, hex("80"), long_tsdu);
    Octets dts;
    // At 2045 user octets a DT, the 3000 octets make two: one full DT without the end mark, and
    // one of 955 octets with it.
    for (const Octets& dt : dt_packets(long_tsdu, default_tpdu_size, true)) append(dts, dt);
    EXPECT_EQ(sent_data(), dts);

    deliveries.clear();
    tcp(tpi::T_DATA_IND, hex("03 00 00 09 02 F0 80 AA BB"));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, code::data_indication);
    EXPECT_EQ(deliveries[0].parameters, hex("80"));
    EXPECT_EQ(deliveries[0].chain1, hex("AA BB"));
}

TEST_F(EngineSideTest, AnAddressThatCannotBeCarriedIsRefusedWithAnInterfaceError) {
    struct Case {
        const char* why;
        Octets parameters;
    };
    Octets overlong = connect_request(as_octets("b"), hex("7F 00 00 01"));
    overlong[10] = 40;  // a TSEL length past its field
    const Case cases[] = {
        {"a 20-octet NSAP", connect_request(as_octets("b"), Octets(20, 0x49))},
        {"a TSEL length past the field", overlong},
    };
    for (const Case& c : cases) {
        deliveries.clear();
        request(code::connect_request, c.parameters);
        ASSERT_EQ(deliveries.size(), 1u) << c.why;
        EXPECT_EQ(deliveries[0].code, code::disconnect_indication) << c.why;
        EXPECT_EQ(deliveries[0].parameters, hex("FF")) << c.why;
        EXPECT_EQ(context->state(), ContextState::free) << c.why;
        // The refusal ended the channel, so the next case, and TearDown after the last, need a new
        // one.
        channel = open_channel(354, 50);
    }
}

TEST_F(EngineSideTest, ATcpConnectionThatBringsNoCrIsClosedOnTheEnginesClock) {
    FakeStream listening;
    Rk6Context* listener = method.allocate(listening, {-1, 1}, 353);
    ASSERT_NE(listener, nullptr);
    const auto from_tcp = [&](Rk6Context& to, TpiMessage message) {
        act_as(0);
        method.from_tcp(to, std::move(message));
        run();
    };
    const auto primitives_sent = [&] {
        std::vector<std::int32_t> sent;
        for (const TpiMessage& message : stream.sent)
            sent.push_back(read_padded_record<tpi::TPrimitiveOnly>(message.control).PRIM_type.value());
        stream.sent.clear();
        return sent;
    };
    // TCP offers a connection, which the free context takes and accepts.
    const auto offer = [&](std::int32_t sequence) {
        from_tcp(*listener, {false, to_octets(octets_of(tpi::TConnInd{tpi::T_CONN_IND, 0, 0, 0, 0, sequence})), {}});
        tcp(tpi::T_BIND_ACK, {}, true);
        tpi::TCapabilityAck capability{};
        capability.PRIM_type = tpi::T_CAPABILITY_ACK;
        // In TPI the acceptor id is how a T_CONN_RES sent on the listening stream names the stream
        // that takes the connection.
        capability.ACCEPTOR_id = 7;
        from_tcp(*context, {true, to_octets(octets_of(capability)), {}});
        stream.sent.clear();
        listening.sent.clear();
    };
    const auto ok_ack = [](std::int32_t correct) {
        return TpiMessage{true, to_octets(octets_of(tpi::TOkAck{tpi::T_OK_ACK, correct})), {}};
    };

    offer(5);
    ASSERT_EQ(context->state(), ContextState::reserved);
    // One second short of the limit nothing may be sent; the single tick that follows reaches it
    // exactly.
    tick(cr_wait_seconds - 1);
    EXPECT_TRUE(stream.sent.empty());
    tick();
    EXPECT_EQ(primitives_sent(), std::vector<std::int32_t>{tpi::T_DISCON_REQ});
    // Each step waits for the acknowledgement of the one before: disconnect, then unbind, and only
    // then is the context free.
    from_tcp(*context, ok_ack(tpi::T_DISCON_REQ));
    EXPECT_EQ(primitives_sent(), std::vector<std::int32_t>{tpi::T_UNBIND_REQ});
    from_tcp(*context, ok_ack(tpi::T_UNBIND_REQ));
    EXPECT_EQ(context->state(), ContextState::free) << "the stream serves the next caller";

    // A CR accepted in time ends the wait.
    offer(6);
    deliveries.clear();
    // The called TSEL "b" is what leads this CR to SAP 354 and so to entity 50.
    tcp(tpi::T_DATA_IND, hex("03 00 00 11 0C E0 00 00 00 07 00 C1 01 61 C2 01 62"));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, code::connect_indication);
    tick(cr_wait_seconds);
    EXPECT_TRUE(primitives_sent().empty());
    EXPECT_EQ(context->receiver().phase(), Class0Phase::owing_cc);
    act_as(50);
    // An incoming connection has a channel of its own, apart from the one TearDown disconnects, so
    // it is ended here.
    kernel::xfer(context->channel, 0, code::disconnect_request);
    run();
}

// The method's up-calls act for the lower boundary entity, whose buffer requests are not refused during a shortage
// (only the LAN method marks it so, around its own work): received octets go into buffers from the reserve, and what
// is indicated waits in the engine until the shortage ends.
TEST_F(EngineSideTest, WhatArrivesDuringAShortageGoesUpWholeOnceItEnds) {
    ASSERT_FALSE(kernel::configured_entities[0].reserve_access) << "the stack's lower boundary as configured";
    connect_to_b();
    const Octets long_data(1000, 0x5A);
    // Three TPDUs arrive in one message. The CC's TPKT length 0x13 is 19, two more than its header
    // accounts for, which makes C1 C2 user data. The first DT's 0x03EF is 1007: 1000 octets of
    // data and 7 of headers.
    Octets cc_and_dt = hex("03 00 00 13 0C D0 00 01 00 09 00 C0 01 0B C6 01 00 C1 C2");
    append(cc_and_dt, hex("03 00 03 EF 02 F0 80"));
    append(cc_and_dt, long_data);
    append(cc_and_dt, hex("03 00 00 0A 02 F0 80 01 02 03"));

    run_short_of_blocks();
    tcp(tpi::T_DATA_IND, cc_and_dt);
    EXPECT_FALSE(kernel::GCBM.shortage.empty()) << "the octets went into buffers from the reserve";
    EXPECT_TRUE(deliveries.empty()) << "the transport user's side waits while the shortage lasts";
    end_shortage();
    // Two and not three: the first TSDU goes up without a T-READY, while the second stays in the
    // receiver until the user asks for it.
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].code, code::connect_confirm);
    EXPECT_EQ(deliveries[0].chain1, hex("C1 C2"));
    EXPECT_EQ(deliveries[1].code, code::data_indication);
    EXPECT_EQ(deliveries[1].parameters, hex("80"));
    EXPECT_EQ(deliveries[1].chain1, long_data);
    EXPECT_TRUE(kernel::GCBM.shortage.empty());

    // The next TSDU waits in the method for the user's T-READY, which comes during a second shortage.
    deliveries.clear();
    run_short_of_blocks();
    request(code::ready_request, hex("00"));
    EXPECT_TRUE(deliveries.empty());
    end_shortage();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, code::data_indication);
    EXPECT_EQ(deliveries[0].chain1, hex("01 02 03"));
    EXPECT_EQ(context->receiver().pending(), 0u);
}

}  // namespace
}  // namespace kesta::rfc1006
