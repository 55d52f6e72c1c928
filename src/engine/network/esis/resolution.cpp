#include <algorithm>

#include "engine/admin/kernel_tree.h"
#include "engine/network/esis/routing.h"

namespace kesta::network::esis {
namespace {

std::uint16_t route_bits(const Subnetwork& subnetwork) {
    return static_cast<std::uint16_t>(subnetwork.features & feature::route_bits);
}

/// One resolution in progress.
class Resolver {
public:
    Resolver(EsisBlock& block, OctetSpan destination, unsigned mode)
        : block_(block), destination_(destination), mode_(mode) {}

    Resolution run(RouteCacheEntry* remembered, std::uint16_t stamp);

private:
    Resolution found(RouteCacheEntry& entry) { return {route_result::found, &entry}; }
    Resolution refused(std::uint8_t code) { return {code, nullptr}; }

    std::optional<Resolution> from_cache(RouteCacheEntry* remembered, std::uint16_t stamp);
    std::optional<Resolution> from_subnetworks();
    std::optional<Resolution> from_rule(Subnetwork& subnetwork, const MappingRule& rule);
    Resolution from_routing_entries();
    Resolution next_route();
    std::optional<Resolution> walk(const RoutingEntry& entry, std::size_t first);
    std::optional<Resolution> walk_inside(const RoutingEntry& inner, std::size_t first, const RouteRecord& outer);
    std::optional<Resolution> take_route(const RouteRecord& record);
    std::optional<Resolution> through_any_is(Subnetwork& subnetwork);

    RouteCacheEntry& through_end_system(Subnetwork& subnetwork, const StationEntry& station);
    RouteCacheEntry& through_intermediate_system(Subnetwork& subnetwork, const StationEntry& station);
    RouteCacheEntry& to_all_end_systems(Subnetwork& subnetwork);
    RouteCacheEntry& to_snpa(Subnetwork& subnetwork, std::uint16_t flags, const ExtractedSnpa& snpa,
                             OctetSpan is_title);
    Resolution success(RouteCacheEntry& entry);

    bool relay() const { return mode_ & route_mode::relay; }
    bool next() const { return mode_ & route_mode::next_route; }

    EsisBlock& block_;
    OctetSpan destination_;
    unsigned mode_;
    std::uint8_t failure_ = route_result::unmatched;

    // The route walk: the title met through a route of type 2, and the record that led to it.
    Address indirect_title_;
    const RouteRecord* outer_ = nullptr;
    const RouteRecord* current_ = nullptr;
    std::uint16_t route_bit_ = route_flag::direct;
};

std::optional<Resolution> Resolver::from_cache(RouteCacheEntry* remembered, std::uint16_t stamp) {
    RouteCacheEntry* entry = nullptr;
    if (!relay() && remembered && remembered->in_use && remembered->stamp == stamp)
        entry = remembered;
    else
        entry = block_.cache.find(destination_);
    if (!entry) return std::nullopt;
    if (!entry->subnetwork || !entry->subnetwork->usable() || next()) {
        block_.cache.remove(*entry);
        return std::nullopt;
    }
    block_.cache.count_use(*entry);
    return found(*entry);
}

RouteCacheEntry& Resolver::to_snpa(Subnetwork& subnetwork, std::uint16_t flags, const ExtractedSnpa& snpa,
                                   OctetSpan is_title) {
    return block_.cache.create({destination_, flags, subnetwork.local_holding_time, subnetwork.local_holding_time,
                                snpa.snpa, &subnetwork, snpa.extra_count, is_title});
}

RouteCacheEntry& Resolver::through_end_system(Subnetwork& subnetwork, const StationEntry& station) {
    const SnpaElement& element = *station.first_element();
    return block_.cache.create({destination_,
                                static_cast<std::uint16_t>(route_bits(subnetwork) | route_flag::direct),
                                element.timer.remaining(),
                                element.holding_time,
                                element.snpa.view(),
                                &subnetwork,
                                0,
                                {}});
}

RouteCacheEntry& Resolver::through_intermediate_system(Subnetwork& subnetwork, const StationEntry& station) {
    const SnpaElement& element = *station.first_element();
    return block_.cache.create(
        {destination_, static_cast<std::uint16_t>(route_bits(subnetwork) | route_flag::through_is),
         element.timer.remaining(), element.holding_time, element.snpa.view(), &subnetwork, 0, station.key.view()});
}

RouteCacheEntry& Resolver::to_all_end_systems(Subnetwork& subnetwork) {
    return block_.cache.create({destination_,
                                route_flag::all_es,
                                subnetwork.local_holding_time,
                                subnetwork.local_holding_time,
                                subnetwork.type->all_es.view(),
                                &subnetwork,
                                0,
                                {}});
}

/// One matching SII rule: the outcome, or empty (with `failure_` set) to go on with the routing entries.
std::optional<Resolution> Resolver::from_rule(Subnetwork& subnetwork, const MappingRule& rule) {
    if (!subnetwork.usable()) {
        failure_ = route_result::unusable;
        return std::nullopt;
    }
    if (rule.snpa_length != 0) {
        auto snpa = extract_snpa(destination_, rule.skip, rule.snpa_length, rule.snpa_format, rule.extra.view());
        if (!snpa) return refused(route_result::unusable);
        return found(to_snpa(subnetwork, route_bits(subnetwork) | route_flag::direct, *snpa, {}));
    }
    if (const StationEntry* station = subnetwork.end_systems.find(destination_); station && station->first_element())
        return found(through_end_system(subnetwork, *station));
    if (!relay()) {
        if (subnetwork.has(feature::default_is) && subnetwork.intermediate_systems.size() > 0) {
            const StationEntry& first = *subnetwork.intermediate_systems.list().front();
            return found(through_intermediate_system(subnetwork, first));
        }
        if (subnetwork.has(feature::default_all_es)) return found(to_all_end_systems(subnetwork));
    }
    failure_ = route_result::unusable;
    return std::nullopt;
}

std::optional<Resolution> Resolver::from_subnetworks() {
    for (auto& held : block_.subnetworks) {
        Subnetwork& subnetwork = *held;
        for (const auto& rule : subnetwork.rules) {
            if (!rule->enabled() || !matches(destination_, rule->mask_length, rule->mask, rule->result)) continue;
            // A matching rule ends the scan; one that gives no route leaves it to the routing entries.
            return from_rule(subnetwork, *rule);
        }
        if (subnetwork.partial != 0) {
            if (const StationEntry* station = subnetwork.end_systems.find(destination_);
                station && station->first_element()) {
                if (!subnetwork.usable()) {
                    failure_ = route_result::unusable;
                    return std::nullopt;
                }
                return found(through_end_system(subnetwork, *station));
            }
        }
    }
    return std::nullopt;
}

Resolution Resolver::success(RouteCacheEntry& entry) {
    if (next()) {
        block_.route_memory = outer_ ? std::uint32_t{outer_->identifier} << 16 | current_->identifier
                                     : std::uint32_t{current_->identifier} << 16;
    } else {
        block_.route_memory = 0;
    }
    return found(entry);
}

std::optional<Resolution> Resolver::through_any_is(Subnetwork& subnetwork) {
    if (subnetwork.has(feature::default_is)) {
        if (subnetwork.intermediate_systems.size() > 0)
            return success(through_intermediate_system(subnetwork, *subnetwork.intermediate_systems.list().front()));
        if (admin::allsubn[1] != 0) {
            for (auto& other : block_.subnetworks) {
                if (other->has(feature::default_is) && other->intermediate_systems.size() > 0)
                    return success(through_intermediate_system(*other, *other->intermediate_systems.list().front()));
            }
        }
    }
    if (subnetwork.has(feature::default_all_es)) return success(to_all_end_systems(subnetwork));
    return std::nullopt;
}

/// One route record: a result, or empty to go on with the next record.
std::optional<Resolution> Resolver::take_route(const RouteRecord& record) {
    Subnetwork& subnetwork = *record.subnetwork;
    const auto flags = static_cast<std::uint16_t>(route_bits(subnetwork) | route_bit_);
    switch (record.type) {
    case RouteType::snpa: {
        ExtractedSnpa snpa;
        if (record.snpa_length != 0) {
            OctetSpan from = indirect_title_.empty() ? destination_ : indirect_title_.view();
            auto extracted =
                extract_snpa(from, record.skip, record.snpa_length, record.snpa_format, record.extra.view());
            if (!extracted) return refused(route_result::unusable);
            snpa = std::move(*extracted);
        } else {
            snpa.snpa = to_octets(record.target.view());
            append(snpa.snpa, record.extra.view());
            snpa.snpa.resize(std::min(snpa.snpa.size(), longest_destination));
            snpa.extra_count = static_cast<std::uint16_t>(
                std::min(record.extra.size(), snpa.snpa.size() - std::min(snpa.snpa.size(), record.target.size())));
        }
        return success(to_snpa(subnetwork, flags, snpa, indirect_title_.view()));
    }
    case RouteType::any_is:
        if (relay()) return std::nullopt;
        return through_any_is(subnetwork);
    case RouteType::titled_is:
        if (const StationEntry* station = subnetwork.intermediate_systems.find(record.target.view());
            station && station->first_element())
            return success(through_intermediate_system(subnetwork, *station));
        return std::nullopt;
    }
    return std::nullopt;
}

/// Walks an entry's routes from the record at `first`: a result, or empty when the list ends without one. A title
/// that is not a known IS may have a routing entry of its own; it is followed once, and a title met inside it is
/// not followed further, so that titles leading back to themselves cannot hold the engine.
std::optional<Resolution> Resolver::walk(const RoutingEntry& entry, std::size_t first) {
    for (std::size_t i = first; i < entry.routes.size(); ++i) {
        const RouteRecord& record = *entry.routes[i];
        if (!record.subnetwork || !record.subnetwork->usable()) continue;
        current_ = &record;
        if (auto outcome = take_route(record)) return outcome;
        if (record.type != RouteType::titled_is || outer_) continue;
        const RoutingEntry* inner = find_routing_entry(block_, record.target.view(), KeyKind::title);
        if (!inner) continue;
        if (auto outcome = walk_inside(*inner, 0, record)) return outcome;
    }
    return std::nullopt;
}

std::optional<Resolution> Resolver::walk_inside(const RoutingEntry& inner, std::size_t first,
                                                const RouteRecord& outer) {
    indirect_title_ = outer.target;
    outer_ = &outer;
    route_bit_ = route_flag::through_is;
    auto outcome = walk(inner, first);
    indirect_title_.clear();
    outer_ = nullptr;
    route_bit_ = route_flag::direct;
    return outcome;
}

/// The place of a record in its entry's list, or the list's size.
std::size_t place_of(const RoutingEntry& entry, const RouteRecord& record) {
    auto found = std::ranges::find(entry.routes, &record);
    return static_cast<std::size_t>(found - entry.routes.begin());
}

Resolution Resolver::from_routing_entries() {
    const RoutingEntry* entry = find_routing_entry(block_, destination_, KeyKind::nsap);
    if (!entry) return refused(failure_);
    failure_ = route_result::unusable;
    return walk(*entry, 0).value_or(refused(failure_));
}

Resolution Resolver::next_route() {
    const RouteRecord* outer = block_.route_by_identifier(static_cast<std::uint16_t>(block_.route_memory >> 16));
    if (!outer) return from_routing_entries();
    const RoutingEntry* entry = find_routing_entry(block_, destination_, KeyKind::nsap);
    if (!entry) return refused(failure_);
    failure_ = route_result::unusable;
    const std::size_t outer_place = place_of(*entry, *outer);
    if (outer_place == entry->routes.size()) return refused(failure_);

    const RouteRecord* inner = block_.route_by_identifier(static_cast<std::uint16_t>(block_.route_memory & 0xffff));
    if (inner && outer->type == RouteType::titled_is) {
        if (const RoutingEntry* titled = find_routing_entry(block_, outer->target.view(), KeyKind::title)) {
            const std::size_t inner_place = place_of(*titled, *inner);
            if (inner_place + 1 < titled->routes.size()) {
                if (auto outcome = walk_inside(*titled, inner_place + 1, *outer)) return *outcome;
            }
        }
    }
    if (outer_place + 1 >= entry->routes.size()) return refused(failure_);
    return walk(*entry, outer_place + 1).value_or(refused(failure_));
}

Resolution Resolver::run(RouteCacheEntry* remembered, std::uint16_t stamp) {
    if (destination_.size() > longest_destination) return refused(route_result::unmatched);
    if (auto cached = from_cache(remembered, stamp)) return *cached;
    if (next()) return next_route();
    if (auto outcome = from_subnetworks()) {
        // Nothing of the routing entries gave this route: a later next-route search starts at their first.
        if (outcome->result == route_result::found) block_.route_memory = 0;
        return *outcome;
    }
    return from_routing_entries();
}

}  // namespace

RoutingEntry* find_routing_entry(EsisBlock& block, OctetSpan key, KeyKind kind) {
    const std::uint8_t hash = address_hash(key);
    for (const auto& entry : block.exact_entries) {
        if (entry->hash != hash || !same_octets(entry->result.view(), key)) continue;
        if (entry->enabled()) return entry.get();
        break;
    }
    for (const auto& entry : block.prefix_entries) {
        if (entry->enabled() && entry->kind == kind &&
            matches(key, entry->mask_length, entry->mask, entry->result.view()))
            return entry.get();
    }
    return nullptr;
}

Resolution resolve_route(EsisBlock& block, OctetSpan destination, unsigned mode, RouteCacheEntry* remembered,
                         std::uint16_t stamp) {
    return Resolver(block, destination, mode).run(remembered, stamp);
}

void refresh_route(EsisBlock& block, OctetSpan destination, OctetSpan snpa, const Subnetwork& subnetwork) {
    RouteCacheEntry* entry = block.cache.find(destination);
    if (!entry || entry->subnetwork != &subnetwork) return;
    if (entry->flags == route_flag::all_es) {
        entry->flags = route_flag::direct;
        RouteCache::redirect(*entry, snpa, entry->holding_time);
    } else if (same_octets(entry->snpa.view(), snpa)) {
        entry->timer.set_remaining(
            static_cast<std::int16_t>(std::min<int>(entry->holding_time, TimerList::longest_time)));
    }
}

}  // namespace kesta::network::esis
