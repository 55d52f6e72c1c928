// The routing CLNP uses until ES-IS and route resolution install theirs: the SAP table tells the local NSAPs, the
// sender of every PDU delivered here is remembered with its SNPA, and any other destination of a PDU this system
// originates goes to the ISO 9542 group of all end systems, where an end system on the same LAN hears it.
#include <algorithm>

#include "engine/kernel/sap_table.h"
#include "engine/network/clnp/routing.h"

namespace kesta::network {
namespace {

using kernel::sap_at;

/// The largest SDU of LLC type 1 over ISO 8802-3: 1500 octets less the 3 of the LLC header.
constexpr std::uint32_t lan_largest_sdu = 1497;
constexpr std::array<std::uint8_t, 6> all_end_systems{0x09, 0x00, 0x2B, 0x00, 0x00, 0x04};

struct Learned {
    CountedOctets<28> nsap;
    std::uint32_t sap_word = 0;
    CountedOctets<20> snpa;
};
std::array<Learned, 32> learned;
std::size_t next_learned = 0;

Routing installed = default_routing();

/// The subnetwork SAP a query's SAP hangs from: itself when it is one.
int subnetwork_of(int sap) {
    for (int depth = 0; depth < 4; ++depth) {
        const kernel::SapEntry* entry = sap_at(sap);
        if (entry == nullptr) return -1;
        if (entry->service == kernel::service::lan_subnetwork || entry->service == kernel::service::x25_subnetwork)
            return sap;
        sap = entry->parent;
    }
    return -1;
}

Route resolve(const RouteQuery& query) {
    Route route;
    const int subnetwork = subnetwork_of(static_cast<int>(query.sap_word & 0xFF));
    CountedOctets<28> destination;
    if (subnetwork < 0 || !destination.assign(query.destination)) return route;
    const int local = kernel::osibuild(subnetwork, &destination.length);
    if (local >= 0) {
        route.outcome = Route::Outcome::local;
        route.local_sap = local;
        return route;
    }
    route.hop.largest_pdu = lan_largest_sdu;
    route.hop.flags = subnetwork_flag::checksum;
    const auto known = std::ranges::find_if(learned, [&](const Learned& entry) {
        return !entry.nsap.empty() && entry.nsap == destination &&
               static_cast<int>(entry.sap_word & 0xFF) == subnetwork;
    });
    if (known != learned.end()) {
        route.outcome = Route::Outcome::subnetwork;
        route.hop.sap_word = known->sap_word;
        route.hop.snpa = known->snpa;
        return route;
    }
    if (query.relay) return route;
    const auto any = std::ranges::find_if(learned, [&](const Learned& entry) {
        return !entry.nsap.empty() && static_cast<int>(entry.sap_word & 0xFF) == subnetwork;
    });
    route.outcome = Route::Outcome::subnetwork;
    route.hop.sap_word = (any != learned.end() ? any->sap_word & 0xFF00 : 0) | static_cast<std::uint32_t>(subnetwork);
    (void)route.hop.snpa.assign(all_end_systems);
    return route;
}

void remember(const Arrival& arrival) {
    if (arrival.snpa.empty()) return;
    auto entry = std::ranges::find_if(learned, [&](const Learned& known) {
        return same_octets(known.nsap.view(), arrival.source) && (known.sap_word & 0xFF) == (arrival.sap_word & 0xFF);
    });
    if (entry == learned.end()) {
        entry = learned.begin() + static_cast<std::ptrdiff_t>(next_learned);
        next_learned = (next_learned + 1) % learned.size();
    }
    if (!entry->nsap.assign(arrival.source) || !entry->snpa.assign(arrival.snpa)) {
        *entry = {};
        return;
    }
    entry->sap_word = arrival.sap_word;
}

void release(kernel::BufferChain pdu, std::uint32_t, OctetSpan, std::uint8_t) {
    kernel::osirelb(pdu);
}

void ignore_count(std::uint32_t, Counter, std::uint32_t) {}
void ignore_tick(int) {}
std::uint8_t full_protocol(std::uint32_t) {
    return subset::full;
}

void nothing_to_boot() {}
void nothing_to_start(kernel::lecb&) {}

}  // namespace

Routing default_routing() {
    learned = {};
    next_learned = 0;
    return {resolve, release, remember, ignore_tick, ignore_count, full_protocol, nothing_to_boot, nothing_to_start};
}

void install_routing(const Routing& routing) {
    const Routing fallback = default_routing();
    installed = Routing{
        routing.resolve != nullptr ? routing.resolve : fallback.resolve,
        routing.esis_received != nullptr ? routing.esis_received : fallback.esis_received,
        routing.delivered != nullptr ? routing.delivered : fallback.delivered,
        routing.tick != nullptr ? routing.tick : fallback.tick,
        routing.count != nullptr ? routing.count : fallback.count,
        routing.subset_of != nullptr ? routing.subset_of : fallback.subset_of,
        routing.boot != nullptr ? routing.boot : fallback.boot,
        routing.start != nullptr ? routing.start : fallback.start,
    };
}

const Routing& routing() {
    return installed;
}

}  // namespace kesta::network
