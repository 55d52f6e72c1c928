#include "cons_fixture.h"

#include "engine/kernel/transfer.h"
#include "engine/network/cons/entity.h"
#include "engine/network/cons/routes.h"

namespace kesta::cons::test {
namespace {

using kernel::SapSide;
using kesta::test::hex;
namespace sp = service::subnetwork_primitive;
namespace selector_flag = kernel::selector_flag;

}  // namespace

Octets calling_nsap() {
    return hex("49 00 01 11");
}

Octets plain_nsap() {
    return hex("36 01 23 45 67");
}

Octets called_nsap() {
    return hex("49 00 01 22");
}

service::SnAddress dte(const char* packed) {
    return full_address(hex(packed));
}

ConsTest::ConsTest() {
    CD_30.restore_defaults();
    own_routes().clear();
    set_route_source(nullptr);
    add_entity({.number = 0, .boundary = true});
    auto& x25 = add_entity({.number = x25_entity, .channels = 32, .contexts = 8});
    kernel::lecb& cons = add_layer(cons_entity_configuration(), {netproc, netshow, netcan, netspe}, &CD_30);
    attach_cons_entity(cons);
    add_entity({.number = transport_entity, .channels = 32, .contexts = 8});
    add_entity({.number = 80, .boundary = true});
    add_sap({.index = x25_sap,
             .user = cons_entity,
             .provider = x25_entity,
             .service = kernel::service::x25_subnetwork,
             .flags = selector_flag::not_in_address});
    add_sap({.index = calling_sap,
             .user = transport_entity,
             .provider = cons_entity,
             .parent = x25_sap,
             .service = kernel::service::connection_network,
             .selector = calling_nsap(),
             .flags = selector_flag::raw});
    add_sap({.index = plain_sap,
             .user = transport_entity,
             .provider = cons_entity,
             .parent = x25_sap,
             .service = kernel::service::connection_network,
             .selector = plain_nsap(),
             .flags = selector_flag::raw});
    add_sap({.index = called_sap,
             .user = transport_entity,
             .provider = cons_entity,
             .parent = x25_sap,
             .service = kernel::service::connection_network,
             .selector = called_nsap(),
             .flags = selector_flag::raw});
    add_sap({.index = second_line_sap,
             .user = cons_entity,
             .provider = x25_entity,
             .service = kernel::service::x25_subnetwork,
             .flags = selector_flag::not_in_address});
    x25.on_event = [this](const Delivery& delivery) {
        if (delivery.code == sp::data_request && x25_answers_ready)
            kernel::xfer(delivery.channel, 0, sp::ready_indication);
    };
    start();
}

ConsTest::~ConsTest() {
    own_routes().clear();
    CD_30.restore_defaults();
}

chcb* ConsTest::connect(OctetSpan called, OctetSpan user_data, std::uint8_t option) {
    chcb* channel = open_channel(calling_sap, transport_entity);
    // What does not fit the parameter block follows in chain 1.
    const OctetSpan in_block = user_data.first(std::min<std::size_t>(user_data.size(), 16));
    const OctetSpan rest = user_data.subspan(in_block.size());
    service::xncon(channel, calling_sap, called, in_block, service::network_primitive::connect_request, option,
                   rest.empty() ? BufferChain{} : chain_of(rest), {});
    run();
    return channel;
}

chcb* ConsTest::incoming_call(const service::SnAddress& calling, OctetSpan facilities, OctetSpan user_data,
                              const service::SnAddress& called, int line) {
    chcb* channel = open_channel(line, x25_entity, SapSide::provider);
    service::xsncon(channel, static_cast<std::uint32_t>(line), called, calling, 0, 0, 2048,
                    facilities.empty() ? BufferChain{} : chain_of(facilities),
                    user_data.empty() ? BufferChain{} : chain_of(user_data), sp::connect_indication);
    run();
    return channel;
}

void ConsTest::from_x25(chcb* channel, intcb* interaction) {
    act_as(x25_entity);
    kernel::osixfer(interaction, channel);
    run();
}

void ConsTest::from_x25(chcb* channel, CodeWord code, std::uint8_t value, OctetSpan data) {
    act_as(x25_entity);
    kernel::xferb(channel, data.empty() ? BufferChain{} : chain_of(data), {}, value, code);
    run();
}

void ConsTest::confirm(chcb* channel, OctetSpan facilities, OctetSpan user_data) {
    act_as(x25_entity);
    service::xsncon(channel, 0, service::absent_sn_address, service::absent_sn_address, 0, 0, 2048,
                    facilities.empty() ? BufferChain{} : chain_of(facilities),
                    user_data.empty() ? BufferChain{} : chain_of(user_data), sp::connect_confirm);
    run();
}

void ConsTest::clear(chcb* channel, std::uint8_t cause, std::uint8_t diagnostic) {
    act_as(x25_entity);
    service::xsndis(channel, cause, diagnostic, service::absent_sn_address, {}, {}, sp::disconnect_indication);
    run();
}

void ConsTest::from_user(chcb* channel, CodeWord code, std::uint8_t value, OctetSpan data) {
    act_as(transport_entity);
    kernel::xferb(channel, data.empty() ? BufferChain{} : chain_of(data), {}, value, code);
    run();
}

void ConsTest::respond(chcb* channel, OctetSpan responding, OctetSpan user_data) {
    act_as(transport_entity);
    service::xncon(channel, 0, responding, {}, service::network_primitive::connect_response, 0,
                   user_data.empty() ? BufferChain{} : chain_of(user_data), {});
    run();
}

std::vector<Delivery> ConsTest::to_x25(CodeWord code, chcb* channel) const {
    std::vector<Delivery> found;
    for (const Delivery& delivery : deliveries)
        if (delivery.entity == x25_entity && delivery.code == code &&
            (channel == nullptr || delivery.channel == channel))
            found.push_back(delivery);
    return found;
}

std::vector<Delivery> ConsTest::to_user(CodeWord code) const {
    std::vector<Delivery> found;
    for (const Delivery& delivery : deliveries)
        if (delivery.entity == transport_entity && delivery.code == code) found.push_back(delivery);
    return found;
}

chcb* ConsTest::last_x25_channel() const {
    for (auto it = deliveries.rbegin(); it != deliveries.rend(); ++it)
        if (it->entity == x25_entity && it->code == sp::connect_request) return it->channel;
    return nullptr;
}

service::SnConnect ConsTest::sn_connect(const Delivery& delivery) {
    return read_padded_record<service::SnConnect>(delivery.parameters);
}

service::SnDisconnect ConsTest::sn_disconnect(const Delivery& delivery) {
    return read_padded_record<service::SnDisconnect>(delivery.parameters);
}

service::NetworkConnect ConsTest::n_connect(const Delivery& delivery) {
    return read_padded_record<service::NetworkConnect>(delivery.parameters);
}

service::NetworkDisconnect ConsTest::n_disconnect(const Delivery& delivery) {
    return read_padded_record<service::NetworkDisconnect>(delivery.parameters);
}

ConsContext* ConsTest::context_of(chcb* channel) {
    void* context = channel->user.context;
    return context == &CD_30 ? nullptr : static_cast<ConsContext*>(static_cast<kernel::xcb*>(context));
}

}  // namespace kesta::cons::test
