/*
 * Builds an engine in which the network layer reaches its destinations through X.25 circuits, and
 * gives the tests both ends of it. The user entity sends unitdata requests from above, and the
 * X.25 entity is played by the fixture, which brings calls, confirms, clears and data from below.
 * Routes come from the test's own list through a resolver installed for its lifetime. Most helpers
 * act as the right entity, queue an interaction and run the engine, so their effects can be read
 * from deliveries as soon as they return. The destructor takes the attachment down and checks that
 * nothing is left held.
 */
#include "circuits_fixture.h"

#include <algorithm>

#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/network/esis/registry.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_unitdata.h"
#include "engine/transport/class4/configuration.h"
#include "engine/transport/class4/entity.h"

namespace kesta::network::circuits::test {
namespace {

using kernel::BufferChain;

namespace clns = kesta::service::clns_primitive;
namespace sp = kesta::service::subnetwork_primitive;
namespace selector_flag = kernel::selector_flag;

/// The SAP above the LAN SAP, which describes its subnetworks: semi-octet 4 is one of type 1 with one attachment.
constexpr int description_sap = 99;
constexpr std::uint8_t one_subnetwork_of_type_1 = 0x40;

// The resolver has no parameter for the fixture, so it finds the routes through this pointer. It
// is valid from the constructor to the end of the destructor, which allows for one fixture at a
// time.
CircuitsTest* current = nullptr;

// Looks for the first test route with the queried destination and returns a default Route when
// there is none.
Route test_resolve(const RouteQuery& query) {
    Route route;
    for (const TestRoute& given : current->routes) {
        if (!same_octets(given.destination, query.destination)) continue;
        esis::EsisBlock& block = *esis::block_of(lan_sap);
        // The address kept in the cache is the DTE address with the profile straight behind it,
        // and extra_count says how many octets at the end are profile: 3 octets of DTE and 8 of
        // profile make 11, with an extra count of 8.
        Octets snpa = given.dte;
        append(snpa, given.profile);
        // An entry already in the cache is used as it stands, so a profile changed in the test's
        // list has no effect while the entry for that destination remains.
        esis::RouteCacheEntry* entry = block.cache.find(query.destination);
        if (!entry) {
            entry = &block.cache.create({.destination = query.destination,
                                         .flags = esis::route_flag::direct,
                                         .holding_time = 600,
                                         .snpa = snpa,
                                         .subnetwork = block.subnetworks.front().get(),
                                         .extra_count = static_cast<std::uint16_t>(given.profile.size())});
        }
        route.outcome = Route::Outcome::subnetwork;
        route.hop.sap_word = lan_sap;
        (void)route.hop.snpa.assign(entry->snpa.view());
        route.hop.largest_pdu = 4500;
        // Ties the hop to its cache entry, so that the entry can be found again from the route.
        route.hop.route_index = entry->index;
        return route;
    }
    return route;
}

kesta::service::NetworkAddressField field(OctetSpan octets) {
    kesta::service::NetworkAddressField address;
    (void)address.assign(octets);
    return address;
}

}  // namespace

CircuitsTest::CircuitsTest() {
    // Set before the resolver is installed, which would otherwise follow a null pointer on its
    // first query.
    current = this;
    // CD_41 is a global that the entity added below uses as its configuration, so changes left by
    // an earlier test must not reach it.
    transport::class4::CD_41.restore_defaults();
    install_routing({test_resolve});
    add_entity({.number = 0, .boundary = true});
    add_entity({.number = 1});
    add_entity({.number = x25_entity, .channels = 32, .contexts = 8});
    kernel::lecb& entity = add_layer(
        transport::class4::class4_entity_configuration(),
        {transport::class4::proct4, transport::class4::t4show, transport::class4::t4error, transport::class4::t4spec},
        &transport::class4::CD_41);
    transport::class4::attach_class4_entity(entity);
    add_entity({.number = user_entity, .channels = 8, .contexts = 8});
    add_entity({.number = 80, .boundary = true});
    clnp::attach_clnp();
    attach_carrier();
    // Added before the LAN SAP, which names it as its parent, just as the LAN SAP is added before
    // the user SAP above it.
    kernel::SapEntry& description = add_sap({.index = description_sap,
                                             .user = 41,
                                             .provider = 1,
                                             .service = kernel::service::lan_subnetwork,
                                             .selector = {one_subnetwork_of_type_1},
                                             .flags = selector_flag::not_in_address,
                                             .state = kernel::sap_state::root});
    description.subnetwork[0] = 1;
    add_sap({.index = lan_sap,
             .user = 41,
             .provider = 1,
             .parent = description_sap,
             .service = kernel::service::lan_subnetwork,
             .selector = our_dte,
             .flags = selector_flag::not_in_address});
    add_sap({.index = user_sap,
             .user = user_entity,
             .provider = 41,
             .parent = lan_sap,
             .service = kernel::service::connectionless_network,
             .selector = user_nsap});
    add_sap({.index = x25_sap,
             .user = 41,
             .provider = x25_entity,
             .service = kernel::service::x25_subnetwork,
             .selector = our_dte,
             .flags = selector_flag::not_in_address});
    // Differs from the SAP before it only in its index and its selector, which is not the DTE
    // address that the LAN SAP carries.
    add_sap({.index = unbound_sap,
             .user = 41,
             .provider = x25_entity,
             .service = kernel::service::x25_subnetwork,
             .selector = other_dte,
             .flags = selector_flag::not_in_address});
    start();
    // The calls below go directly into the network layer and not through a delivery, so the acting
    // entity and its configuration have to be set by hand.
    kernel::GLP = &entity;
    kernel::GDCP = entity.configuration;
    esis_.start(entity);
    esis::Subnetwork& subnetwork = *block().subnetworks.front();
    // Set before the attachment comes up, so the attachment starts on a subnetwork that already
    // allows circuits.
    subnetwork.features = esis::feature::x25_circuits;
    (void)block().attachment_up(0, std::nullopt);
}

CircuitsTest::~CircuitsTest() {
    // Setting the attachment down clears what is left open.
    act_as_clnp();
    (void)block().attachment_down(0);
    // Delivers the clears that the attachment sent while the carrier is still attached; without
    // this run they would count as held below.
    run();
    detach_carrier();
    EXPECT_TRUE(nothing_held());
    transport::class4::attach_network_layer({});
    install_routing(default_routing());
    transport::class4::CD_41.restore_defaults();
    // Comes after the default routing is back, since the test resolver reads this pointer.
    current = nullptr;
}

// Sends data from the user entity to a network address and runs the engine until the request has
// gone as far as it can.
void CircuitsTest::request(OctetSpan destination, OctetSpan data) {
    act_as(user_entity);
    const kesta::service::NetworkUnitdata parameters{be32{user_sap}, field(destination), 0, {}, {}};
    kernel::osiyfer(interaction_of(clns::unitdata_request, octets_of(parameters), chain_of(data)), user_sap);
    run();
}

// Builds a PDU as a remote system would send it to the user's address, with the lengths filled in
// once the addresses are known.
Octets CircuitsTest::pdu_from(OctetSpan source, OctetSpan data) {
    // A DT PDU of the non-segmenting subset, without a checksum (ISO 8473 clause 7).
    Octets pdu{0x81, 0, 1, 50, 0x1C, 0, 0, 0, 0};
    pdu.push_back(static_cast<std::uint8_t>(user_nsap.size()));
    append(pdu, user_nsap);
    pdu.push_back(static_cast<std::uint8_t>(source.size()));
    append(pdu, source);
    // Must be set before the data is appended, as the size is that of the header alone at this
    // point. With two addresses of 20 octets it is 9 + 21 + 21 = 51; 100 octets of data then give
    // a total of 151, stored high octet first as 00 97.
    pdu[1] = static_cast<std::uint8_t>(pdu.size());
    const std::size_t length = pdu.size() + data.size();
    pdu[5] = static_cast<std::uint8_t>(length >> 8);
    pdu[6] = static_cast<std::uint8_t>(length);
    append(pdu, data);
    return pdu;
}

void CircuitsTest::from_x25(chcb* channel, CodeWord code, std::uint8_t value, OctetSpan data) {
    act_as(x25_entity);
    // Empty data is sent as an empty chain, so an interaction that carries none gets no buffer.
    kernel::xferb(channel, data.empty() ? BufferChain{} : chain_of(data), {}, value, code);
    run();
}

chcb* CircuitsTest::incoming_call(OctetSpan calling_dte, OctetSpan user_data, int sap) {
    // Opened from the provider side, because the X.25 entity is the one that announces an incoming
    // call.
    chcb* channel = open_channel(sap, x25_entity, kernel::SapSide::provider);
    // The calling address has one octet with the value 3 ahead of the DTE address.
    Octets calling{3};
    append(calling, calling_dte);
    service::SnAddress address;
    (void)address.assign(calling);
    service::xsncon(channel, static_cast<std::uint32_t>(sap), service::absent_sn_address, address, 0, 0, 4500, {},
                    user_data.empty() ? BufferChain{} : chain_of(user_data), sp::connect_indication);
    run();
    return channel;
}

void CircuitsTest::confirm(chcb* channel) {
    act_as(x25_entity);
    service::xsncon(channel, 0, service::absent_sn_address, service::absent_sn_address, 0, 0, 4500, {}, {},
                    sp::connect_confirm);
    run();
}

void CircuitsTest::clear(chcb* channel, std::uint8_t cause, std::uint8_t diagnostic) {
    act_as(x25_entity);
    service::xsndis(channel, cause, diagnostic, service::absent_sn_address, {}, {}, sp::disconnect_indication);
    run();
}

// Time moves in whole passes of the timer list, so the seconds are rounded up: one second already
// makes a full pass, and zero makes none.
void CircuitsTest::pass_seconds(int seconds) {
    for (int passed = 0; passed < seconds; passed += esis::TimerList::pass_seconds) {
        // Repeated for each pass, since the run at the end of the previous one may have left
        // another entity acting.
        act_as_clnp();
        esis_.elapse(esis::TimerList::pass_length);
        run();
    }
}

void CircuitsTest::act_as_clnp() {
    kernel::lecb* entity = kernel::sap_at(lan_sap)->user;
    kernel::GLP = entity;
    kernel::GDCP = entity->configuration;
}

// Returns copies of the deliveries to X.25 with this code, in order. A null channel matches every
// channel, and from skips the deliveries before that index, so a test can look only at what came
// after a certain point.
std::vector<Delivery> CircuitsTest::to_x25(CodeWord code, chcb* channel, std::size_t from) const {
    std::vector<Delivery> found;
    for (std::size_t at = from; at < deliveries.size(); ++at)
        if (const Delivery& delivery = deliveries[at]; delivery.entity == x25_entity && delivery.code == code &&
                                                       (channel == nullptr || delivery.channel == channel))
            found.push_back(delivery);
    return found;
}

// Gives the channels in the order in which the connect requests reached X.25, so the first element
// is the first call made.
std::vector<chcb*> CircuitsTest::calls() const {
    std::vector<chcb*> found;
    for (const Delivery& delivery : to_x25(sp::connect_request)) found.push_back(delivery.channel);
    return found;
}

std::vector<Delivery> CircuitsTest::indications() const {
    std::vector<Delivery> found;
    std::ranges::copy_if(deliveries, std::back_inserter(found), [](const Delivery& delivery) {
        return delivery.entity == user_entity && delivery.code == clns::unitdata_indication;
    });
    return found;
}

service::SnConnect CircuitsTest::sn_connect(const Delivery& delivery) {
    return read_padded_record<service::SnConnect>(delivery.parameters);
}

// Valid only once the network layer has been started for the LAN SAP, as the result is
// dereferenced without a check.
esis::EsisBlock& CircuitsTest::block() const {
    return *esis_.block(lan_sap);
}

esis::Attachment& CircuitsTest::attachment() const {
    return *block().attachment(0);
}

// Returns 0 both when the attachment has no circuits at all and when none of its destinations has
// this DTE address, so a test cannot tell the two apart by it.
std::size_t CircuitsTest::circuits_to(OctetSpan dte) const {
    const AttachmentCircuits* circuits = circuits_of(attachment());
    if (!circuits) return 0;
    for (const auto& destination : circuits->destinations)
        if (same_octets(destination->dte_address(), dte)) return destination->circuits();
    return 0;
}

// Counts what waits in the destination's queue, with the same 0 for a destination that does not
// exist as for an empty queue.
std::size_t CircuitsTest::queued_to(OctetSpan dte) const {
    const AttachmentCircuits* circuits = circuits_of(attachment());
    if (!circuits) return 0;
    for (const auto& destination : circuits->destinations)
        if (same_octets(destination->dte_address(), dte)) return destination->queue.size();
    return 0;
}

}  // namespace kesta::network::circuits::test
