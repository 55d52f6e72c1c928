#include "engine/network/esis/mib_tables.h"

#include <algorithm>

namespace kesta::network::esis {
namespace {

template <std::size_t N>
std::uint32_t copy_into(std::uint8_t (&field)[N], OctetSpan octets) {
    const std::size_t length = std::min(octets.size(), N);
    std::copy_n(octets.begin(), length, field);
    return static_cast<std::uint32_t>(length);
}

/// Calls `visit` for every SNPA of every learned system, ES entries first, subnetwork by subnetwork.
template <class Visit>
void for_each_learned(std::span<EsisBlock* const> blocks, Visit&& visit) {
    for (const EsisBlock* block : blocks) {
        for (const auto& subnetwork : block->subnetworks) {
            for (const bool intermediate : {false, true}) {
                const StationTable& table = intermediate ? subnetwork->intermediate_systems : subnetwork->end_systems;
                for (const auto& station : table.list())
                    for (const auto& element : station->elements) visit(*subnetwork, *station, *element, intermediate);
            }
        }
    }
}

/// The destination a configured route covers: the result bytes of a prefix entry, the key of an exact one.
OctetSpan covered(const RoutingEntry& entry) {
    if (entry.exact()) return entry.result.view();
    return entry.result.view().first(std::min<std::size_t>(entry.mask_length, entry.result.size()));
}

/// The SNPA of the IS a titled route names, when the IS is known.
OctetSpan titled_snpa(const RouteRecord& route) {
    if (!route.subnetwork) return {};
    const StationEntry* station = route.subnetwork->intermediate_systems.find(route.target.view());
    return station && station->first_element() ? station->first_element()->snpa.view() : OctetSpan{};
}

/// Calls `visit` for every route of every enabled routing entry of type 0 with a given SNPA, or of type 2.
template <class Visit>
void for_each_configured(std::span<EsisBlock* const> blocks, Visit&& visit) {
    for (const EsisBlock* block : blocks) {
        for (const auto* list : {&block->prefix_entries, &block->exact_entries}) {
            for (const auto& entry : *list) {
                if (!entry->enabled() || entry->kind != KeyKind::nsap) continue;
                for (const RouteRecord* route : entry->routes) {
                    const bool direct = route->type == RouteType::snpa && route->snpa_length == 0;
                    if (direct || route->type == RouteType::titled_is) visit(*entry, *route, direct);
                }
            }
        }
    }
}

}  // namespace

std::vector<MibRoute> route_table(std::span<EsisBlock* const> blocks) {
    std::vector<MibRoute> table;
    for_each_learned(blocks, [&](const Subnetwork& subnetwork, const StationEntry& station, const SnpaElement& element,
                                 bool intermediate) {
        MibRoute& route = table.emplace_back();
        route.destination_length = copy_into(route.destination, station.key.view());
        route.interface_index = subnetwork.index;
        route.metric1 = intermediate ? 1 : mib::unused_metric;
        route.metric2 = route.metric3 = route.metric4 = route.metric5 = mib::unused_metric;
        route.type = mib::route_direct;
        route.protocol = mib::learned;
        route.age = element.timer.remaining();
    });
    for_each_configured(blocks, [&](const RoutingEntry& entry, const RouteRecord& record, bool direct) {
        MibRoute& route = table.emplace_back();
        route.destination_length = copy_into(route.destination, covered(entry));
        route.interface_index = record.subnetwork ? record.subnetwork->index : 0;
        route.metric1 = route.metric2 = route.metric3 = route.metric4 = route.metric5 = mib::unused_metric;
        route.type = direct ? mib::route_direct : mib::route_remote;
        if (!direct) route.next_hop_length = copy_into(route.next_hop, titled_snpa(record));
        route.protocol = mib::configured;
        route.age = -1;
    });
    return table;
}

std::vector<MibNetToMedia> net_to_media_table(std::span<EsisBlock* const> blocks) {
    std::vector<MibNetToMedia> table;
    for_each_learned(blocks,
                     [&](const Subnetwork& subnetwork, const StationEntry& station, const SnpaElement& element, bool) {
                         MibNetToMedia& media = table.emplace_back();
                         media.interface_index = subnetwork.index;
                         media.physical_length = copy_into(media.physical, element.snpa.view());
                         media.network_length = copy_into(media.network, station.key.view());
                         media.type = element.locked() ? mib::media_static : mib::media_dynamic;
                         media.age = element.timer.remaining();
                         media.holding_time = element.holding_time;
                     });
    for_each_configured(blocks, [&](const RoutingEntry& entry, const RouteRecord& record, bool direct) {
        if (!direct) return;
        MibNetToMedia& media = table.emplace_back();
        media.interface_index = record.subnetwork ? record.subnetwork->index : 0;
        media.physical_length = copy_into(media.physical, record.target.view());
        media.network_length = copy_into(media.network, covered(entry));
        media.type = mib::media_static;
        media.age = -1;
        media.holding_time = -1;
    });
    return table;
}

}  // namespace kesta::network::esis
