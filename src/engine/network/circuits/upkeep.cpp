// The end of circuits and destinations: clearing on the idle check, when the operator sets an attachment down, and
// when a destination goes with its last circuit.
#include <algorithm>

#include "engine/kernel/transfer.h"
#include "engine/network/circuits/convergence.h"
#include "engine/service/subnetwork_primitives.h"

namespace kesta::network::circuits {
namespace {

namespace sp = kesta::service::subnetwork_primitive;

/// Takes the circuit out of `list` when it is there.
std::unique_ptr<Circuit> take_from(CircuitList& list, const Circuit& circuit) {
    auto place = std::ranges::find_if(list, [&](const auto& held) { return held.get() == &circuit; });
    if (place == list.end()) return nullptr;
    std::unique_ptr<Circuit> taken = std::move(*place);
    list.erase(place);
    return taken;
}

/// Clears the idle circuits of one list; the others lose their count of uses.
void clear_idle(AttachmentCircuits& circuits, CircuitList& list) {
    for (auto place = list.begin(); place != list.end();) {
        Circuit& circuit = **place;
        if (circuit.uses != 0) {
            circuit.uses = 0;
            ++place;
            continue;
        }
        std::unique_ptr<Circuit> idle = std::move(*place);
        place = list.erase(place);
        clear_circuit(circuits, std::move(idle));
    }
}

}  // namespace

std::unique_ptr<Circuit> detach_circuit(Circuit& circuit) {
    Destination& destination = *circuit.destination;
    if (auto taken = take_from(destination.ready, circuit)) return taken;
    return take_from(destination.busy, circuit);
}

void clear_circuit(AttachmentCircuits& circuits, std::unique_ptr<Circuit> circuit) {
    if (circuit->channel) {
        circuit->channel->user.context = nullptr;
        kesta::service::xsndis(std::exchange(circuit->channel, nullptr), 0, 0, service::absent_sn_address, {}, {},
                               sp::disconnect_request);
    }
    circuits.circuit_pool.give_back(std::move(circuit));
}

void clear_destination(AttachmentCircuits& circuits, Destination& destination) {
    destination.queue.clear();
    for (CircuitList* list : {&destination.ready, &destination.busy}) {
        while (!list->empty()) {
            std::unique_ptr<Circuit> circuit = std::move(list->front());
            list->pop_front();
            clear_circuit(circuits, std::move(circuit));
        }
    }
    // The routes keep routing, and find or make a destination again with their next PDU.
    while (!destination.users.empty()) unlink_route(*destination.users.front());
    auto place =
        std::ranges::find_if(circuits.destinations, [&](const auto& held) { return held.get() == &destination; });
    if (place == circuits.destinations.end()) return;
    std::unique_ptr<Destination> record = std::move(*place);
    circuits.destinations.erase(place);
    circuits.destination_pool.give_back(std::move(record));
}

void check_idle(AttachmentCircuits& circuits) {
    for (auto place = circuits.destinations.begin(); place != circuits.destinations.end();) {
        Destination& destination = **place;
        ++place;
        clear_idle(circuits, destination.ready);
        clear_idle(circuits, destination.busy);
        if (destination.circuits() == 0) clear_destination(circuits, destination);
    }
}

void clear_attachment(AttachmentCircuits& circuits) {
    while (!circuits.destinations.empty()) clear_destination(circuits, *circuits.destinations.front());
}

}  // namespace kesta::network::circuits
