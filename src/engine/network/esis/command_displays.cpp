// The displays of the tables and the route tests.
#include <algorithm>

#include "engine/admin/administration.h"
#include "engine/kernel/report_writer.h"
#include "engine/network/esis/command_operations.h"
#include "engine/network/esis/routing.h"

namespace kesta::network::esis {
namespace {

using kernel::osibbstr;
using kernel::osibint;
using kernel::osibxhdr;

/// `ESnDis`.
void write_subnetwork(const Subnetwork& subnetwork, bool reset) {
    osibxhdr(0);
    osibint(answer_item::subnetwork, subnetwork.index);
    osibint(answer_item::further, subnetwork.key);
    osibbstr(answer_item::result_octets, subnetwork.id.view());
    osibint(answer_item::second, static_cast<std::int32_t>(subnetwork.attachments.size()));
    osibint(answer_item::further, subnetwork.state);
    osibint(answer_item::further, subnetwork.partial);
    osibint(answer_item::bits, subnetwork.flags << 8 | subnetwork.protocol_subset);
    osibint(answer_item::bits, subnetwork.features);
    osibint(answer_item::further, subnetwork.is_hello_period);
    osibint(answer_item::further, subnetwork.es_hello_period);
    osibint(answer_item::last, subnetwork.local_holding_time);
    for (Attachment* attachment : subnetwork.attachments) {
        osibxhdr(0);
        osibbstr(answer_item::snpa, attachment->name.view());
        admin::counter_items(attachment->short_counters, attachment->long_counters);
        if (reset) {
            std::ranges::fill(attachment->short_counters, 0);
            std::ranges::fill(attachment->long_counters, 0);
        }
    }
}

/// The mark, index and key that open a subnetwork's part of a display.
void write_subnetwork_heading(const Subnetwork& subnetwork) {
    osibxhdr(0);
    osibint(answer_item::subnetwork, subnetwork.index);
    osibint(answer_item::further, subnetwork.key);
}

/// `ESiDis`.
void write_mapping_rule(const MappingRule& rule) {
    const std::size_t length = std::min<std::size_t>(rule.mask_length, rule.mask.size());
    osibxhdr(0);
    osibint(answer_item::identifier, rule.id);
    osibbstr(answer_item::mask, OctetSpan{rule.mask}.first(length));
    osibbstr(answer_item::result_octets, OctetSpan{rule.result}.first(length));
    osibint(answer_item::second, rule.skip);
    osibint(answer_item::further, rule.snpa_length);
    osibint(answer_item::last, rule.snpa_format);
}

/// `ERcDis`.
void write_route(const RouteCacheEntry& entry) {
    osibbstr(answer_item::nsap, entry.destination.view());
    osibbstr(answer_item::snpa, entry.plain_snpa());
    osibint(answer_item::second, entry.timer.remaining());
    osibint(answer_item::further, entry.uses);
    osibint(answer_item::bits, entry.flags);
    osibint(answer_item::last, entry.holding_time);
    if (entry.extra_count != 0) osibbstr(answer_item::private_octets, entry.snpa.view().last(entry.extra_count));
    if (!entry.is_title.empty()) osibbstr(answer_item::title, entry.is_title.view());
}

/// `EEsDis` and `EIsDis`, with `EElDis` for each element.
void write_station(const StationEntry& station, bool intermediate) {
    osibbstr(intermediate ? answer_item::title : answer_item::nsap, station.key.view());
    for (const auto& element : station.elements) {
        osibbstr(answer_item::snpa, element->snpa.view());
        osibint(answer_item::second, element->timer.remaining());
        osibint(answer_item::last, element->holding_time);
    }
}

void write_summary(std::size_t examined, std::size_t shown) {
    osibint(answer_item::examined, static_cast<std::int32_t>(examined));
    osibint(answer_item::last, static_cast<std::int32_t>(shown));
}

bool shows_station(const StationEntry& station, char type) {
    return std::ranges::any_of(station.elements, [&](const auto& element) {
        switch (type) {
        case 'A': return true;
        case 'L': return element->locked();
        case 'D': return !element->locked();
        default: return false;
        }
    });
}

}  // namespace

void write_routing_entry(const RoutingEntry& entry) {
    osibxhdr(0);
    osibint(answer_item::identifier, entry.id);
    const int key_tag = entry.kind == KeyKind::nsap ? answer_item::nsap : answer_item::title;
    if (entry.exact()) {
        osibbstr(key_tag, entry.result.view());
    } else {
        const std::size_t length = std::min<std::size_t>(entry.mask_length, entry.mask.size());
        osibbstr(answer_item::mask, OctetSpan{entry.mask}.first(length));
        osibbstr(key_tag, entry.result.view().first(std::min(length, entry.result.size())));
    }
    for (const RouteRecord* route : entry.routes) {
        osibint(answer_item::subnetwork, route->subnetwork ? route->subnetwork->index : 0);
        osibint(answer_item::further, route->subnetwork ? route->subnetwork->key : 0);
        osibint(answer_item::second, route->skip);
        osibint(answer_item::further, route->snpa_length);
        osibint(answer_item::further, route->snpa_format);
        osibint(answer_item::further, static_cast<std::int32_t>(route->type));
        osibint(answer_item::last, route->rank);
        if (route->type == RouteType::snpa && route->snpa_length == 0)
            osibbstr(answer_item::snpa, route->target.view());
        if (route->type == RouteType::titled_is) osibbstr(answer_item::title, route->target.view());
        if (!route->extra.empty()) osibbstr(answer_item::private_octets, route->extra.view());
    }
}

void show_subnetworks(const CommandTarget& target, std::int64_t selector, bool reset) {
    begin_answer(target, command_code::show_subnetworks, 0);
    std::size_t shown = 0;
    for (const auto& subnetwork : target.block.subnetworks) {
        if (!selects_subnetwork(selector, *subnetwork)) continue;
        write_subnetwork(*subnetwork, reset);
        ++shown;
    }
    write_summary(target.block.subnetworks.size(), shown);
    finish_answer();
}

void show_mapping_rules(const CommandTarget& target, std::int64_t selector, std::int64_t entry) {
    begin_answer(target, command_code::show_mapping_rules, 0);
    std::size_t examined = 0, shown = 0;
    for (const auto& subnetwork : target.block.subnetworks) {
        if (!selects_subnetwork(selector, *subnetwork)) continue;
        bool heading = false;
        for (const auto& rule : subnetwork->rules) {
            ++examined;
            if (selector != -1 && !selects_entry(entry, rule->id)) continue;
            if (!heading) write_subnetwork_heading(*subnetwork), heading = true;
            write_mapping_rule(*rule);
            ++shown;
        }
    }
    write_summary(examined, shown);
    finish_answer();
}

void show_routing_entries(const CommandTarget& target, std::int64_t entry) {
    begin_answer(target, command_code::show_routing_entries, 0);
    std::size_t examined = target.block.prefix_entries.size(), shown = 0;
    if (entry & 0x8000) {
        for (const auto& exact : target.block.exact_entries) write_routing_entry(*exact), ++shown;
        examined += target.block.exact_entries.size();
    }
    for (const auto& prefix : target.block.prefix_entries) {
        if (!selects_entry(entry, prefix->id)) continue;
        write_routing_entry(*prefix);
        ++shown;
    }
    write_summary(examined, shown);
    finish_answer();
}

void show_route_cache(const CommandTarget& target) {
    begin_answer(target, command_code::show_route_cache, 0);
    for (const RouteCacheEntry* entry : target.block.cache.in_use()) {
        osibxhdr(0);
        write_route(*entry);
    }
    write_summary(target.block.cache.in_use().size(), target.block.cache.in_use().size());
    finish_answer();
}

void show_stations(const CommandTarget& target, bool intermediate, std::int64_t selector, char type) {
    begin_answer(target, intermediate ? command_code::show_intermediate_systems : command_code::show_end_systems, 0);
    std::size_t examined = 0, shown = 0;
    for (const auto& subnetwork : target.block.subnetworks) {
        const StationTable& table = intermediate ? subnetwork->intermediate_systems : subnetwork->end_systems;
        const bool selected = selects_subnetwork(selector, *subnetwork);
        bool heading = false;
        for (const auto& station : table.list()) {
            ++examined;
            if (!selected) continue;
            if (selector == -1 ? station->elements.empty() : !shows_station(*station, type)) continue;
            if (!heading) write_subnetwork_heading(*subnetwork), heading = true;
            osibxhdr(0);
            write_station(*station, intermediate);
            ++shown;
        }
    }
    write_summary(examined, shown);
    finish_answer();
}

void test_route(const CommandTarget& target, OctetSpan nsap, bool relay) {
    Resolution route = resolve_route(target.block, nsap, relay ? route_mode::relay : 0);
    begin_answer(target, relay ? command_code::relay_test : command_code::route_test, route.result);
    if (route.entry) {
        osibxhdr(0);
        write_route(*route.entry);
    }
    finish_answer();
}

}  // namespace kesta::network::esis
