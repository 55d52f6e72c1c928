// The SN- indications of the circuits: calls from peers, with the collision of two calls for one circuit number
// settled by the DTE addresses, confirmations, data handed to CLNP reception, flow control, resets and clears.
#include <algorithm>

#include "engine/kernel/engine.h"
#include "engine/kernel/transfer.h"
#include "engine/network/circuits/call_coding.h"
#include "engine/network/circuits/convergence.h"
#include "engine/network/clnp/circuit_seam.h"
#include "engine/network/esis/registry.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/subnetwork_primitives.h"

namespace kesta::network::circuits {
namespace {

using kernel::BufferChain;
using kernel::chcb;
using kernel::GIP;
using kernel::SapSide;
namespace sp = kesta::service::subnetwork_primitive;

/// The call user data we read: the protocol identifier, two octets and the circuit number.
constexpr std::int32_t call_data_read = 5;

void release_indication() {
    kernel::osirelb(GIP->chain1);
    kernel::osirelb(GIP->chain2);
}

Circuit* current_circuit() {
    return kernel::current_connection<Circuit>();
}

/// Refuses a call: cleared with cause and diagnostic 0.
void refuse(chcb* channel) {
    kesta::service::xsndis(channel, 0, 0, service::absent_sn_address, {}, {}, sp::disconnect_request);
}

void accept(chcb* channel, const AttachmentCircuits& circuits) {
    kesta::service::xsncon(channel, 0, service::absent_sn_address, service::absent_sn_address, 0, 0,
                           largest_sdu(*circuits.attachment), {}, {}, sp::connect_response);
}

void adopt(Circuit& circuit, chcb* channel) {
    circuit.channel = channel;
    channel->user.context = &circuit;
}

/// The circuit takes the caller's call in place of its own: the old call is cleared and the new one accepted.
void replace(Circuit& circuit, chcb* channel, const AttachmentCircuits& circuits) {
    if (circuit.channel)
        kesta::service::xsndis(circuit.channel, 0, 0, service::absent_sn_address, {}, {}, sp::disconnect_request);
    adopt(circuit, channel);
    accept(channel, circuits);
    circuit.uses = 1;
    if (circuit.state == CircuitState::ready) return;
    circuit.state = CircuitState::outstanding;
    next_pdu(circuit);
}

/// A new circuit for the caller's call, numbered as the caller numbered it.
void accept_new(AttachmentCircuits& circuits, Destination& destination, std::uint16_t number, chcb* channel) {
    if (destination.circuits() >= most_circuits || circuits.circuit_pool.empty()) {
        refuse(channel);
        return;
    }
    std::unique_ptr<Circuit> circuit = circuits.circuit_pool.take();
    circuit->destination = &destination;
    circuit->number = number;
    circuit->state = CircuitState::outstanding;
    adopt(*circuit, channel);
    Circuit& accepted = *circuit;
    destination.busy.push_front(std::move(circuit));
    accept(channel, circuits);
    next_pdu(accepted);
}

/// A call from a DTE we already reach.
void call_from_known(AttachmentCircuits& circuits, Destination& destination, std::uint16_t number, chcb* channel) {
    const auto numbered = [&](const auto& circuit) { return circuit->number == number; };
    if (auto ready = std::ranges::find_if(destination.ready, numbered); ready != destination.ready.end()) {
        replace(**ready, channel, circuits);
        return;
    }
    for (auto& circuit : destination.busy) {
        if (circuit->number != number) continue;
        if (circuit->state == CircuitState::outstanding) {
            replace(*circuit, channel, circuits);
            return;
        }
        // Both ends called for the same number: the end whose address is lower takes the other's call.
        switch (compare_addresses(circuits.attachment->name.view(), destination.dte_address())) {
        case AddressOrder::higher: refuse(channel); return;
        case AddressOrder::lower: replace(*circuit, channel, circuits); return;
        case AddressOrder::equal: break;
        }
    }
    accept_new(circuits, destination, number, channel);
}

/// A call from a DTE we do not reach yet; its destination has no profile.
void call_from_new(AttachmentCircuits& circuits, OctetSpan remote, std::uint16_t number, chcb* channel) {
    if (circuits.destination_pool.empty() || circuits.circuit_pool.empty()) {
        refuse(channel);
        return;
    }
    std::unique_ptr<Destination> fresh = circuits.destination_pool.take();
    fresh->attachment = circuits.attachment;
    fresh->remote_snpa.assign(remote.first(std::min(remote.size(), esis::Address::capacity)));
    Destination& destination = *fresh;
    circuits.destinations.push_front(std::move(fresh));
    accept_new(circuits, destination, number, channel);
}

}  // namespace

void take_call() {
    chcb* channel = kernel::GCP;
    const auto call = kesta::service::parameters_of<kesta::service::SnConnect>(*GIP);
    const Octets user_data = GIP->chain1 ? kesta::service::buffer_octets(*GIP->chain1, call_data_read) : Octets{};
    release_indication();
    AttachmentCircuits* circuits = circuits_of_sap(kernel::GSAP);
    if (!circuits) {
        refuse(channel);
        return;
    }
    const std::uint16_t number = circuit_number_of(user_data);
    // The calling SN-address without its kind octet.
    const OctetSpan remote = call.calling.view().subspan(std::min<std::size_t>(1, call.calling.size()));
    if (Destination* destination = find_destination(*circuits, remote))
        call_from_known(*circuits, *destination, number, channel);
    else
        call_from_new(*circuits, remote, number, channel);
}

void take_call_confirmation() {
    release_indication();
    Circuit* circuit = current_circuit();
    if (!circuit) return;
    circuit->state = CircuitState::outstanding;
    next_pdu(*circuit);
}

void take_data() {
    Circuit* circuit = current_circuit();
    kernel::osirelb(GIP->chain2);
    BufferChain pdu = std::move(GIP->chain1);
    if (!circuit) {
        kernel::osirelb(pdu);
        return;
    }
    ++circuit->uses;
    // The peer may send again at once: CLNP takes every PDU whole.
    kernel::xfer(kernel::GCP, 0, sp::ready_request);
    Destination& destination = *circuit->destination;
    AttachmentCircuits* circuits = circuits_for(*destination.attachment);
    if (!circuits || !pdu) {
        kernel::osirelb(pdu);
        return;
    }
    kernel::GSAP = circuits->block_sap;
    kernel::GCCP = esis::block_of(circuits->block_sap);
    const std::uint32_t sap_word = std::uint32_t{destination.attachment->number} << 8 | (circuits->block_sap & 0xFF);
    clnp::receive_from_circuit(std::move(pdu), sap_word, destination.remote_snpa.view());
}

void take_ready() {
    release_indication();
    if (Circuit* circuit = current_circuit()) next_pdu(*circuit);
}

void take_reset() {
    release_indication();
    Circuit* circuit = current_circuit();
    if (!circuit) return;
    kernel::xfer(kernel::GCP, 0, sp::reset_response);
    // The PDU that was on its way is lost with the reset; the next one may go.
    if (circuit->state == CircuitState::outstanding) next_pdu(*circuit);
}

void take_disconnect() {
    const auto clear = kesta::service::parameters_of<kesta::service::SnDisconnect>(*GIP);
    release_indication();
    Circuit* current = current_circuit();
    if (!current) return;
    Destination& destination = *current->destination;
    AttachmentCircuits* circuits = circuits_for(*destination.attachment);
    std::unique_ptr<Circuit> circuit = detach_circuit(*current);
    if (!circuits || !circuit) return;
    circuit->channel = nullptr;
    const bool retry_allowed = circuit->state != CircuitState::calling_again;
    const auto channel_available = [&] {
        return kernel::xtstsap(0, SapSide::user, circuits->attachment->x25_sap) == 0;
    };
    if (destination.queue.empty()) {
        circuits->circuit_pool.give_back(std::move(circuit));
        if (destination.circuits() == 0) clear_destination(*circuits, destination);
        return;
    }
    if (destination.circuits() == 0) {
        if (retry_allowed && channel_available()) {
            open_circuit(*circuits, std::move(circuit), destination, false);
            return;
        }
        circuits->circuit_pool.give_back(std::move(circuit));
        clear_destination(*circuits, destination);
        return;
    }
    const bool crowded = destination.queue.size() > queued_per_circuit * destination.circuits();
    if (clear.cause != 0 && crowded && retry_allowed && channel_available()) {
        open_circuit(*circuits, std::move(circuit), destination, false);
        return;
    }
    circuits->circuit_pool.give_back(std::move(circuit));
}

}  // namespace kesta::network::circuits
