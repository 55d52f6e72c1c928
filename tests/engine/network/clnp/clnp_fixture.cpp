/*
 * Builds CLNP PDUs, runs the class 4 entity between a scripted LAN and a scripted user, and takes
 * results apart for tests. The constructor wires entities, SAPs and routing; after that, inject
 * pushes a PDU up from the LAN side and request pushes data down from the user side. What goes
 * down to the LAN lands in frames, and what comes up to the user is filtered out by indications.
 * Routing and the CD_41 configuration are shared beyond one fixture, so the destructor puts both
 * back.
 */
#include "clnp_fixture.h"

#include <algorithm>

#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/network/clnp/checksum.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_unitdata.h"
#include "engine/transport/class4/configuration.h"
#include "engine/transport/class4/entity.h"

namespace kesta::network::clnp::test {
namespace {

namespace clns = kesta::service::clns_primitive;

// test_resolve receives only the query, so it reaches the running test's routes through this
// pointer. It holds one fixture at a time.
ClnpTest* current = nullptr;
Routing fallback;

// The first entry whose destination matches wins, so a later duplicate has no effect.
Route test_resolve(const RouteQuery& query) {
    for (const TestRoute& route : current->routes) {
        if (!same_octets(route.destination, query.destination)) continue;
        Route found;
        found.outcome = Route::Outcome::subnetwork;
        // The attachment sits above the low eight bits: 2 << 8 | 100 gives 612, the same word
        // inject uses.
        found.hop.sap_word = attachment << 8 | lan_sap;
        (void)found.hop.snpa.assign(route.snpa);
        found.hop.largest_pdu = route.largest_pdu;
        found.hop.flags = subnetwork_flag::checksum;
        return found;
    }
    return fallback.resolve(query);
}

kesta::service::NetworkAddressField field(OctetSpan octets) {
    kesta::service::NetworkAddressField address;
    (void)address.assign(octets);
    return address;
}

}  // namespace

// Lengths are filled in last because they depend on the addresses and options. With the defaults
// the header is 9 + 11 + 11 + 6 = 37 octets, and 8 data octets make the PDU 45 long.
Octets Pdu::octets() const {
    Octets header{nlpid::clnp, 0, protocol_version, lifetime, flags_and_type, 0, 0, 0, 0};
    header.push_back(static_cast<std::uint8_t>(destination.size()));
    append(header, destination);
    header.push_back(static_cast<std::uint8_t>(source.size()));
    append(header, source);
    const bool segmented = (flags_and_type & flag::segmentation_permitted) != 0;
    std::size_t segmentation_at = header.size();
    if (segmented) {
        header.insert(header.end(), {static_cast<std::uint8_t>(identifier >> 8), static_cast<std::uint8_t>(identifier),
                                     static_cast<std::uint8_t>(offset >> 8), static_cast<std::uint8_t>(offset), 0, 0});
    }
    append(header, options);
    const auto header_length = header.size();
    const auto length = static_cast<std::uint16_t>(header_length + data.size());
    header[1] = static_cast<std::uint8_t>(header_length);
    header[5] = static_cast<std::uint8_t>(length >> 8);
    header[6] = static_cast<std::uint8_t>(length);
    if (segmented) {
        // Without an explicit value the total equals this PDU's own length, which fits only an
        // unsegmented PDU; a test that builds one segment of a larger PDU sets total_length.
        const std::uint16_t total = total_length.value_or(length);
        header[segmentation_at + 4] = static_cast<std::uint8_t>(total >> 8);
        header[segmentation_at + 5] = static_cast<std::uint8_t>(total);
    }
    // Must follow every other header write, since a later change would invalidate the sum. It
    // covers the header only; when switched off, the field stays zero, which in CLNP means no
    // checksum is used.
    if (checksum) write_checksum(MutableOctetSpan{header}.first(header_length));
    append(header, data);
    return header;
}

ClnpTest::ClnpTest() {
    current = this;
    transport::class4::CD_41.restore_defaults();
    fallback = default_routing();
    install_routing(fallback);
    add_entity({.number = 0, .boundary = true});
    auto& lan = add_entity({.number = lan_entity});
    kernel::lecb& entity = add_layer(
        transport::class4::class4_entity_configuration(),
        {transport::class4::proct4, transport::class4::t4show, transport::class4::t4error, transport::class4::t4spec},
        &transport::class4::CD_41);
    transport::class4::attach_class4_entity(entity);
    add_entity({.number = user_entity, .channels = 8, .contexts = 8});
    add_entity({.number = 80, .boundary = true});
    attach_clnp();
    add_sap({.index = lan_sap,
             .user = 41,
             .provider = lan_entity,
             .service = kernel::service::lan_subnetwork,
             .flags = kernel::selector_flag::not_in_address});
    add_sap({.index = network_sap,
             .user = 41,
             .provider = 41,
             .parent = lan_sap,
             .service = kernel::service::connectionless_network,
             .selector = our_nsap});
    add_sap({.index = user_nsap_sap,
             .user = user_entity,
             .provider = 41,
             .parent = lan_sap,
             .service = kernel::service::connectionless_network,
             .selector = user_nsap});
    // One request can carry several PDUs chained through next. Each becomes its own frame with the
    // same parameters, and the counter moves only after the loop, so they share a request number.
    lan.on_event = [this](const Delivery& delivery) {
        if (delivery.code != clns::unitdata_request) return;
        const auto parameters = kesta::service::parameters_of<kesta::service::NetworkUnitdata>(*kernel::GIP);
        for (const kernel::bcb* pdu = kernel::GIP->chain1.get(); pdu != nullptr; pdu = pdu->next) {
            frames.push_back({parameters.local_sap.value(), to_octets(parameters.remote.view()), parameters.option,
                              kesta::service::buffer_octets(*pdu), pdu->pri2, requests_});
        }
        ++requests_;
    };
    start();
}

ClnpTest::~ClnpTest() {
    // Partly reassembled PDUs would still hold buffers, so they are dropped before the check that
    // nothing is held.
    clear_reassembly();
    EXPECT_TRUE(nothing_held());
    transport::class4::attach_network_layer({});
    install_routing(default_routing());
    transport::class4::CD_41.restore_defaults();
    current = nullptr;
}

void ClnpTest::inject(OctetSpan pdu, std::uint8_t option, OctetSpan from) {
    act_as(lan_entity);
    const kesta::service::NetworkUnitdata parameters{be32{attachment << 8 | lan_sap}, field(from), option, {}, {}};
    kernel::osiyfer(interaction_of(clns::unitdata_indication, octets_of(parameters), chain_of(pdu)), lan_sap);
    run();
}

void ClnpTest::request(OctetSpan destination, OctetSpan data, std::uint8_t option) {
    act_as(user_entity);
    const kesta::service::NetworkUnitdata parameters{be32{user_nsap_sap}, field(destination), option, {}, {}};
    kernel::osiyfer(interaction_of(clns::unitdata_request, octets_of(parameters), chain_of(data)), user_nsap_sap);
    run();
}

// Replaces the whole earlier list; destinations it lacks still go to the default routing.
void ClnpTest::use_routes(std::vector<TestRoute> given) {
    routes = std::move(given);
    install_routing({test_resolve});
}

std::vector<Delivery> ClnpTest::indications() const {
    std::vector<Delivery> found;
    std::ranges::copy_if(deliveries, std::back_inserter(found), [](const Delivery& delivery) {
        return delivery.entity == user_entity && delivery.code == clns::unitdata_indication;
    });
    return found;
}

// Steps over both addresses and any segmentation part to reach the options. In a default PDU that
// is 9, 20, 31, then 37.
Octets option_of(OctetSpan pdu, std::uint8_t code) {
    if (pdu.size() < 2) return {};
    // Capped at the octets present, so a header length larger than the PDU cannot lead the walk
    // past its end.
    const std::size_t header_length = std::min<std::size_t>(pdu[1], pdu.size());
    std::size_t at = octet::destination_length;
    if (at >= header_length) return {};
    at += 1u + pdu[at];
    if (at >= header_length) return {};
    at += 1u + pdu[at];
    // The segmentation part comes before the options.
    if ((pdu[octet::flags_and_type] & flag::segmentation_permitted) != 0) at += segmentation_part_size;
    while (at + 1 < header_length) {
        // Counts the code and length octets too, so even an empty option advances the walk by two.
        const std::size_t size = 2u + pdu[at + 1];
        if (pdu[at] == code && at + size <= header_length) return to_octets(pdu.subspan(at, size));
        at += size;
    }
    return {};
}

Octets reason_option(OctetSpan er) {
    return option_of(er, option::reason_for_discard);
}

}  // namespace kesta::network::clnp::test
