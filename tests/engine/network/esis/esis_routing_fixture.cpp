/*
 * Builds a small engine around the class 4 entity with CLNP and ES-IS, and drives it from both
 * sides. The constructor sets up entities, then the attached layers, then the SAPs that refer to
 * them, and starts the engine last. A test then runs configure() with text commands and pushes
 * PDUs in through inject() from the LAN side or request() from the user side, each of which runs
 * the engine before it returns. What leaves towards the LAN is gathered in `frames`, and what
 * reaches the user is picked out of the recorded deliveries by indications(). The destructor
 * undoes the attachments, because the class 4 configuration and the network layer hooks outlive a
 * single test.
 */
#include "esis_routing_fixture.h"

#include <algorithm>
#include <array>

#include "engine/admin/text_commands.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_unitdata.h"
#include "engine/transport/class4/configuration.h"
#include "engine/transport/class4/entity.h"

namespace kesta::network::esis::test {

namespace clns = service::clns_primitive;

// These texts repeat numbers of the header: 41 is clnp_entity, 100 lan_sap, 131 user_sap, and
// H49000102000000000105 is user_nsap. A change to those constants must be made here too.
const std::vector<std::string> lan_node{
    "e2i set 41 100 2 1 218 30 30 30 0002",
    "e2i res 41 100 2 50 50 50 50",
    "e2i laup 41 100 2",
    "e2i add xgr 41 100 32767 H# H# 0 2 1 1 0 0 0 H# H#",
    "e2i set 41 100 0 1 2048 30 30 30 0002",
    "e2i laup 41 100 0",
    "e2i add xgr 41 100 0 H# H49000102000000000105 4 0 1 0 131 5 4 H# H#",
};

EsisRouting::EsisRouting() {
    // CD_41 is shared by all tests of the program and is handed to add_layer below, so it is reset
    // before the entity is built on it.
    transport::class4::CD_41.restore_defaults();
    add_entity({.number = 0, .boundary = true});
    auto& lan = add_entity({.number = lan_entity});
    kernel::lecb& entity = add_layer(
        transport::class4::class4_entity_configuration(),
        {transport::class4::proct4, transport::class4::t4show, transport::class4::t4error, transport::class4::t4spec},
        &transport::class4::CD_41);
    transport::class4::attach_class4_entity(entity);
    add_entity({.number = user_entity, .channels = 8, .contexts = 8});
    add_entity({.number = 80, .boundary = true});
    clnp::attach_clnp();
    attach_esis_routing();
    auto& parent = add_sap(
        {.index = parent_sap, .user = 80, .provider = 0, .service = kernel::service::none, .selector = hex("00 00")});
    // Three subnetworks, numbered 0 to 2, so that subnetwork 2 of lan_word exists.
    parent.subnetwork[0] = 3;
    add_sap({.index = lan_sap,
             .user = clnp_entity,
             .provider = lan_entity,
             .parent = parent_sap,
             .service = kernel::service::lan_subnetwork,
             .flags = kernel::selector_flag::not_in_address});
    add_sap({.index = network_sap,
             .user = clnp_entity,
             .provider = clnp_entity,
             .parent = lan_sap,
             .service = kernel::service::connectionless_network,
             .selector = our_nsap});
    add_sap({.index = user_sap,
             .user = user_entity,
             .provider = clnp_entity,
             .parent = lan_sap,
             .service = kernel::service::connectionless_network,
             .selector = user_nsap});
    // The request is read through GIP while it is being delivered, and its octets are copied into
    // the frames. One request may carry a chain of PDUs: three in the chain give three frames with
    // the same SAP, remote address and option.
    lan.on_event = [this](const Delivery& delivery) {
        if (delivery.code != clns::unitdata_request) return;
        const auto parameters = service::parameters_of<service::NetworkUnitdata>(*kernel::GIP);
        for (const kernel::bcb* pdu = kernel::GIP->chain1.get(); pdu != nullptr; pdu = pdu->next)
            frames.push_back({parameters.local_sap.value(), to_octets(parameters.remote.view()), parameters.option,
                              service::buffer_octets(*pdu), pdu->pri2, 0});
    };
    start();
}

// Reassembly and routing let go of what they hold before nothing_held() is asked, so the check
// judges what is left after both.
EsisRouting::~EsisRouting() {
    clnp::clear_reassembly();
    detach_esis_routing();
    EXPECT_TRUE(nothing_held());
    transport::class4::attach_network_layer({});
    transport::class4::CD_41.restore_defaults();
}

void EsisRouting::configure(const std::vector<std::string>& commands) {
    // A refused command is reported with its help text and the remaining ones still run; the
    // engine runs once, after the last.
    for (const std::string& text : commands) {
        std::string help;
        EXPECT_TRUE(admin::osicommand(text, help)) << text << ": " << help;
    }
    run();
}

void EsisRouting::inject(OctetSpan pdu, OctetSpan from, std::uint8_t cast) {
    act_as(lan_entity);
    service::NetworkAddressField remote;
    (void)remote.assign(from);
    // `cast` travels in the field that request() fills with its option. The SAP word is 2 << 8 |
    // 100 = 612, stored big-endian: subnetwork 2 in the upper octet, the LAN SAP in the lower.
    const service::NetworkUnitdata parameters{be32{lan_word}, remote, cast, {}, {}};
    kernel::osiyfer(interaction_of(clns::unitdata_indication, octets_of(parameters), chain_of(pdu)), lan_sap);
    run();
}

void EsisRouting::request(OctetSpan destination, OctetSpan data, std::uint8_t option) {
    act_as(user_entity);
    service::NetworkAddressField remote;
    (void)remote.assign(destination);
    // Here the SAP word is the plain user SAP, with no subnetwork above it, and the remote address
    // is the destination.
    const service::NetworkUnitdata parameters{be32{user_sap}, remote, option, {}, {}};
    kernel::osiyfer(interaction_of(clns::unitdata_request, octets_of(parameters), chain_of(data)), user_sap);
    run();
}

Octets EsisRouting::hello_of(OctetSpan nsap, std::uint16_t holding_time) {
    const std::array<OctetSpan, 1> nsaps{nsap};
    return encode_end_system_hello(nsaps, holding_time, false);
}

std::vector<Delivery> EsisRouting::indications() const {
    std::vector<Delivery> found;
    // Deliveries to other entities are in the same list, so both the entity and the code must
    // match; the order of arrival is kept.
    std::ranges::copy_if(deliveries, std::back_inserter(found), [](const Delivery& delivery) {
        return delivery.entity == user_entity && delivery.code == clns::unitdata_indication;
    });
    return found;
}

}  // namespace kesta::network::esis::test
