// PDUs onto circuits: the destination of a route, circuits opened as its queue grows, and the next queued PDU for
// each circuit that becomes free. PDUs that find no room are dropped without report, as a connectionless
// subnetwork may drop them; the transport's retransmission answers for them.
#include <algorithm>

#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/network/circuits/call_coding.h"
#include "engine/network/circuits/convergence.h"
#include "engine/network/esis/route_profile.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/subnetwork_primitives.h"

namespace kesta::network::circuits {
namespace {

using kernel::BufferChain;
using kernel::SapSide;
namespace sp = kesta::service::subnetwork_primitive;

/// The kind octet of a full DTE address in an SN-address.
constexpr std::uint8_t dte_address_kind = 3;
/// Our calls give no calling address of their own: the network fills in the DTE's.
constexpr service::SnAddress calling_address{2, {0x01, 0x00}};

std::size_t pdu_count(const BufferChain& pdus) {
    std::size_t count = 0;
    for (const kernel::bcb* pdu = pdus.get(); pdu != nullptr; pdu = pdu->next) ++count;
    return count;
}

/// Whether the attachment's X.25 SAP can take one more channel for us; when it can, the channel is reserved.
bool channel_available(const AttachmentCircuits& circuits) {
    return kernel::xtstsap(0, SapSide::user, circuits.attachment->x25_sap) == 0;
}

/// The smallest number that no circuit of the destination carries.
std::uint16_t free_number(const Destination& destination) {
    for (std::uint16_t number = 0;; ++number) {
        const auto carries = [&](const auto& circuit) { return circuit->number == number; };
        if (std::ranges::none_of(destination.ready, carries) && std::ranges::none_of(destination.busy, carries))
            return number;
    }
}

/// The called SN-address: the DTE address, without the profile.
service::SnAddress called_address(const Destination& destination) {
    const OctetSpan dte = destination.dte_address();
    Octets octets{dte_address_kind};
    append(octets, dte.first(std::min(dte.size(), service::SnAddress::capacity - 1)));
    service::SnAddress address;
    (void)address.assign(octets);
    return address;
}

/// Sends one PDU on a circuit, which waits for SN-READY from then on.
void send_on(Circuit& circuit, BufferChain pdu) {
    circuit.state = CircuitState::outstanding;
    ++circuit.uses;
    kernel::xferb(circuit.channel, std::move(pdu), {}, 0, sp::data_request);
}

/// Moves the first ready circuit to the busy list.
Circuit& take_ready(Destination& destination) {
    destination.busy.splice(destination.busy.begin(), destination.ready, destination.ready.begin());
    return *destination.busy.front();
}

/// A new destination for the route's SNPA, with its first circuit on its way.
bool open_destination(AttachmentCircuits& circuits, BufferChain pdus, std::size_t count, OctetSpan snpa,
                      esis::RouteCacheEntry* route) {
    if (circuits.destination_pool.empty() || circuits.circuit_pool.empty() || !channel_available(circuits)) {
        kernel::osirelb(pdus);
        return false;
    }
    std::unique_ptr<Destination> fresh = circuits.destination_pool.take();
    fresh->attachment = circuits.attachment;
    fresh->remote_snpa.assign(snpa.first(std::min(snpa.size(), esis::Address::capacity)));
    fresh->profile_length = route ? std::min<std::uint16_t>(route->extra_count, fresh->remote_snpa.length) : 0;
    fresh->queue.append(std::move(pdus), count);
    Destination& destination = *fresh;
    circuits.destinations.push_front(std::move(fresh));
    if (route) link_route(*route, destination);
    open_circuit(circuits, circuits.circuit_pool.take(), destination, true);
    return true;
}

}  // namespace

bool send_pdus(AttachmentCircuits& circuits, BufferChain pdus, OctetSpan snpa, esis::RouteCacheEntry* route) {
    const std::size_t count = pdu_count(pdus);
    if (count == 0) return false;
    Destination* destination = route ? destination_of(*route) : nullptr;
    if (!destination) {
        destination = find_destination(circuits, snpa);
        if (destination && route) link_route(*route, *destination);
    }
    if (!destination) return open_destination(circuits, std::move(pdus), count, snpa, route);

    if (destination->queue_full_for(count)) {
        if (destination->circuits() >= most_circuits || circuits.circuit_pool.empty() || !channel_available(circuits)) {
            kernel::osirelb(pdus);
            return false;
        }
        open_circuit(circuits, circuits.circuit_pool.take(), *destination, true);
    }
    std::size_t left = count;
    while (!destination->ready.empty() && pdus) {
        BufferChain pdu{pdus.release()};
        pdus.reset(std::exchange(pdu->next, nullptr));
        send_on(take_ready(*destination), std::move(pdu));
        --left;
    }
    destination->queue.append(std::move(pdus), left);
    return true;
}

bool send_back(BufferChain pdu) {
    const auto* circuit = kernel::current_connection<Circuit>();
    Destination* destination = circuit ? circuit->destination : nullptr;
    if (!destination || destination->queue_full_for(1)) {
        kernel::osirelb(pdu);
        return false;
    }
    if (!destination->ready.empty())
        send_on(take_ready(*destination), std::move(pdu));
    else
        destination->queue.append(std::move(pdu), 1);
    return true;
}

void open_circuit(AttachmentCircuits& circuits, std::unique_ptr<Circuit> circuit, Destination& destination,
                  bool fresh) {
    circuit->number = free_number(destination);
    circuit->destination = &destination;
    circuit->uses = 1;
    // A record whose call was refused calls once more; one whose call had succeeded starts again.
    circuit->state =
        !fresh && circuit->state == CircuitState::calling ? CircuitState::calling_again : CircuitState::calling;
    circuit->channel = kernel::getchcb(SapSide::user, circuits.attachment->x25_sap);
    circuit->channel->user.context = circuit.get();
    Circuit& calling = *circuit;
    destination.busy.push_front(std::move(circuit));

    const CallFacilities facilities = destination.profile_length == esis::route_profile_size
                                          ? facilities_of(destination.profile())
                                          : CallFacilities{};
    BufferChain field;
    if (!facilities.field.empty()) {
        Octets counted{static_cast<std::uint8_t>(facilities.field.size())};
        append(counted, facilities.field);
        field = kesta::service::buffer_of(counted);
    }
    const auto user_data = call_user_data(calling.number);
    kesta::service::xsncon(calling.channel, circuits.attachment->x25_sap, called_address(destination), calling_address,
                           facilities.option, 0, largest_sdu(*circuits.attachment), std::move(field),
                           kesta::service::buffer_of(user_data), sp::connect_request);
}

void next_pdu(Circuit& circuit) {
    Destination& destination = *circuit.destination;
    if (!destination.queue.empty()) {
        send_on(circuit, destination.queue.take());
        return;
    }
    circuit.state = CircuitState::ready;
    auto place = std::ranges::find_if(destination.busy, [&](const auto& held) { return held.get() == &circuit; });
    if (place != destination.busy.end()) destination.ready.splice(destination.ready.begin(), destination.busy, place);
}

}  // namespace kesta::network::circuits
