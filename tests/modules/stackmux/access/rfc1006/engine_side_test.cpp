#include "modules/stackmux/access/rfc1006/engine_side.h"

#include <gtest/gtest.h>

#include "engine/kernel/scheduler.h"
#include "engine/service/transport_primitives.h"
#include "messages/tpi.h"
#include "modules/stackmux/access/rfc1006/fake_ports.h"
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
        context = method.allocate(stream, {-1, 0}, 353);
        ASSERT_NE(context, nullptr);
        context->lower_context = &lower;
        channel = open_channel(354, 50);
        ASSERT_NE(channel, nullptr);
    }
    void TearDown() override {
        act_as(50);
        kernel::xfer(channel, 0, code::disconnect_request);
        run();
    }

    /// Sends a request down as the transport user does, and hands it to the method as the run loop does.
    void request(kernel::CodeWord word, OctetSpan parameters, OctetSpan data = {}) {
        kernel::intcb* interaction =
            interaction_of(word, parameters, data.empty() ? kernel::BufferChain{} : chain_of(data));
        act_as(0);
        down_interaction(method, word == code::connect_request ? nullptr : context, *interaction, channel, 354);
        kernel::relinter(interaction);
        run();
    }
    void tcp(std::int32_t type, OctetSpan data = {}, bool priority = false) {
        act_as(0);
        method.from_tcp(*context,
                        {priority, to_octets(octets_of(tpi::TPrimitiveOnly{type})) + Octets(16, 0), to_octets(data)});
        run();
    }
    Octets connect_request(OctetSpan tsel, OctetSpan nsap) {
        service::TransportConnect parameters{354, 0, 0, 0, *service::transport_address(tsel, nsap), {}, {}};
        parameters.local = *service::local_transport_address(as_octets("a"));
        return to_octets(octets_of(parameters));
    }
    Octets sent_data() {
        Octets all;
        for (const TpiMessage& message : stream.sent) {
            if (read_padded_record<tpi::TPrimitiveOnly>(message.control).PRIM_type.value() == tpi::T_DATA_REQ)
                append(all, message.data);
        }
        stream.sent.clear();
        return all;
    }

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
    EXPECT_EQ(sent_data(), hex("03 00 00 17 12 E0 00 00 00 01 00 C0 01 0B C6 01 00 C1 01 61 C2 01 62"));

    deliveries.clear();
    tcp(tpi::T_DATA_IND, hex("03 00 00 11 0C D0 00 01 00 09 00 C0 01 0B C6 01 00"));
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, code::connect_confirm);
    EXPECT_EQ(deliveries[0].parameters, hex("00 00 00 00 00 00 07 FD"));

    request(code::data_request, hex("80"), hex("01 02 03"));
    EXPECT_EQ(sent_data(), hex("03 00 00 0A 02 F0 80 01 02 03"));
    ASSERT_FALSE(deliveries.empty());
    EXPECT_EQ(deliveries.back().code, code::ready_indication);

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
        channel = open_channel(354, 50);
    }
}

}  // namespace
}  // namespace kesta::rfc1006
