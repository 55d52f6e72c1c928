/*
 * Plays the network under the transport entity and turns each test call into an N- primitive
 * followed by a run of the engine. What the entity sends down arrives in `network_event`, which
 * answers only while `network_carries` is on: it pairs the two ends of an NC in `peer_` and queues
 * their NSDUs in `in_flight_`. Queued NSDUs move only when `carry` hands them to `data`. The query
 * methods read the recorded deliveries, so they see what happened since that record was last
 * cleared.
 */
#include "cons_transport_fixture.h"

#include <algorithm>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/service/interaction_builder.h"
#include "engine/transport/cons/entity.h"

namespace kesta::transport::cons::test {
namespace {

using kernel::SapSide;
namespace np = kesta::service::network_primitive;

}  // namespace

ConsTransportTest::ConsTransportTest() {
    // Tests write to the shared `CD_40` directly, so it is reset here before the layer is built on
    // it and again in the destructor.
    CD_40.restore_defaults();
    add_entity({.number = 0, .boundary = true});
    auto& network = add_entity({.number = network_entity, .channels = 200, .contexts = 8});
    kernel::lecb& entity = add_layer(transport_entity_configuration(), {proctr, tshow, terror, tspec}, &CD_40);
    attach_transport_entity(entity);
    auto& user = add_entity({.number = user_entity, .channels = 200, .contexts = 8});
    add_entity({.number = 80, .boundary = true});
    for (auto [sap, nsap] : {std::pair{network_sap_a, nsap_a()}, std::pair{network_sap_b, nsap_b()}})
        add_sap({.index = sap,
                 .user = transport_entity,
                 .provider = network_entity,
                 .service = kernel::service::connection_network,
                 .selector = nsap});
    add_sap({.index = transport_sap_a,
             .user = user_entity,
             .provider = transport_entity,
             .parent = network_sap_a,
             .selector = to_octets(as_octets("aa"))});
    add_sap({.index = transport_sap_b,
             .user = user_entity,
             .provider = transport_entity,
             .parent = network_sap_b,
             .selector = to_octets(as_octets("bb"))});
    network.on_event = [this](const Delivery& delivery) { network_event(delivery); };
    script_user(user);
    start();
}

ConsTransportTest::~ConsTransportTest() {
    CD_40.restore_defaults();
}

void ConsTransportTest::network_event(const Delivery& delivery) {
    if (!network_carries) return;
    chcb* channel = delivery.channel;
    switch (delivery.code) {
    case np::connect_request: {
        const auto request = read_padded_record<service::NetworkConnect>(delivery.parameters);
        // An address other than that of B counts as A, and the calling address is taken to be the
        // opposite end, not read from the request.
        const int called = request.remote == service::network_address(nsap_b()) ? network_sap_b : network_sap_a;
        const Octets calling = called == network_sap_b ? nsap_a() : nsap_b();
        // A non-zero result leaves the request unanswered and the NC unpaired.
        if (kernel::xtstsap(0, SapSide::provider, called) != 0) return;
        chcb* far = kernel::getchcb(SapSide::provider, called);
        // Paired both ways, so either end finds the other; whoever ends the NC must erase both
        // entries.
        peer_[channel] = far;
        peer_[far] = channel;
        kesta::service::xncon(far, static_cast<std::uint32_t>(called), calling, request.user_data.view(),
                              np::connect_indication, 0, {}, {});
        return;
    }
    case np::connect_response:
        if (auto far = peer_.find(channel); far != peer_.end()) kernel::xfer(far->second, 0, np::connect_confirm);
        return;
    case np::data_request:
        if (auto far = peer_.find(channel); far != peer_.end()) in_flight_.push_back({far->second, delivery.chain1});
        // N-READY is given at once, even when the NSDU is still held or had no peer to go to, so
        // the sender never waits for `carry`.
        kernel::xfer(channel, 0, np::ready_indication);
        return;
    case np::disconnect_request:
        if (auto far = peer_.find(channel); far != peer_.end()) {
            // Copied out first, because erasing the entry of `channel` invalidates `far`.
            chcb* other = far->second;
            std::erase_if(in_flight_, [&](const InFlight& nsdu) { return nsdu.to == other || nsdu.to == channel; });
            peer_.erase(other);
            peer_.erase(channel);
            kesta::service::xndis(other, 0, {}, {}, np::disconnect_indication);
        }
        return;
    default: return;
    }
}

void ConsTransportTest::confirm(chcb* netch) {
    act_as(network_entity);
    kernel::xfer(netch, 0, np::connect_confirm);
    run();
}

void ConsTransportTest::ready(chcb* netch) {
    act_as(network_entity);
    kernel::xfer(netch, 0, np::ready_indication);
    run();
}

void ConsTransportTest::data(chcb* netch, OctetSpan nsdu) {
    act_as(network_entity);
    kernel::xferb(netch, chain_of(nsdu), {}, 0, np::data_indication);
    run();
}

void ConsTransportTest::disconnect(chcb* netch, std::uint8_t reason) {
    act_as(network_entity);
    std::erase_if(in_flight_, [&](const InFlight& nsdu) { return nsdu.to == netch; });
    if (auto far = peer_.find(netch); far != peer_.end()) {
        chcb* other = far->second;
        std::erase_if(in_flight_, [&](const InFlight& nsdu) { return nsdu.to == other; });
        // The pair is forgotten before the engine runs, so an N-DISCONNECT request made in answer
        // finds no peer and causes no second indication.
        peer_.erase(other);
        peer_.erase(netch);
        kesta::service::xndis(other, reason, {}, {}, np::disconnect_indication);
    }
    kesta::service::xndis(netch, reason, {}, {}, np::disconnect_indication);
    run();
}

// Only this end is told, and NSDUs in flight stay queued; a reset of the whole NC takes a call for
// each end.
void ConsTransportTest::reset(chcb* netch) {
    act_as(network_entity);
    kernel::xfer(netch, 0, np::reset_indication);
    run();
}

void ConsTransportTest::drain(chcb* netch) {
    // Gives at least one N-READY and stops at the first that adds no NSDU: if each releases one of
    // two waiting, the third ends the loop.
    for (std::size_t before = sent_on(netch).size();; before = sent_on(netch).size()) {
        ready(netch);
        if (sent_on(netch).size() == before) return;
    }
}

chcb* ConsTransportTest::incoming(int sap, OctetSpan calling, OctetSpan user_data) {
    // This channel gets no entry in `peer_`, so NSDUs sent on it are recorded but never carried.
    chcb* channel = open_channel(sap, network_entity, SapSide::provider);
    kesta::service::xncon(channel, static_cast<std::uint32_t>(sap), calling, user_data, np::connect_indication, 0, {},
                          {});
    run();
    return channel;
}

void ConsTransportTest::carry() {
    while (!in_flight_.empty()) {
        // Taken off the queue before delivery, since `data` runs the engine, which can queue
        // answers or drop entries; answers queued meanwhile are carried by the same loop.
        InFlight nsdu = std::move(in_flight_.front());
        in_flight_.pop_front();
        data(nsdu.to, nsdu.nsdu);
    }
}

std::vector<Delivery> ConsTransportTest::to_network(CodeWord code) const {
    std::vector<Delivery> found;
    for (const Delivery& delivery : deliveries)
        if (delivery.entity == network_entity && delivery.code == code) found.push_back(delivery);
    return found;
}

// Counts only a disconnect the entity requested; an NC ended through `disconnect` alone still
// reads as open.
bool ConsTransportTest::closed(const chcb* netch) const {
    return std::ranges::any_of(to_network(np::disconnect_request),
                               [&](const Delivery& delivery) { return delivery.channel == netch; });
}

std::vector<Octets> ConsTransportTest::sent_on(const chcb* netch) const {
    std::vector<Octets> found;
    for (const Delivery& delivery : to_network(np::data_request))
        if (delivery.channel == netch) found.push_back(delivery.chain1);
    return found;
}

trxcb* ConsTransportTest::connection(const chcb* channel) const {
    // A channel whose context is the entity's own configuration has no TC, and the cast below
    // would misread it.
    if (channel == nullptr || channel->provider.context == &CD_40) return nullptr;
    return static_cast<trxcb*>(channel->provider.context);
}

int ConsTransportTest::live_contexts() {
    const kernel::lecb& transport = entity(transport_entity).entity;
    // NCs and TCs both take a context: one NC carrying one TC gives 2.
    return transport.configured_contexts - transport.free_contexts;
}

}  // namespace kesta::transport::cons::test
