// Adding and deleting entries: address-mapping rules, routing entries with their ranked routes, and ES and IS
// entries entered by the operator.
#include <algorithm>

#include "engine/kernel/report_writer.h"
#include "engine/network/esis/command_operations.h"

namespace kesta::network::esis {
namespace {

/// Results of the add commands.
namespace result {
inline constexpr int done = 0;
inline constexpr int bad_parameters = 1;
inline constexpr int bad_rule = 2;
inline constexpr int no_record = 3;
inline constexpr int exists_or_no_subnetwork = 4;
inline constexpr int no_entry = 5;
}  // namespace result

/// Mode of the deletions.
namespace deletion_mode {
inline constexpr int disable = 1;
inline constexpr int enable = 2;
}  // namespace deletion_mode

constexpr std::uint16_t disabled = 0x8000;

/// Whether an SNPA extraction rule fits the fields that hold its result (the SNPA field and the route cache's).
bool rule_fits(unsigned skip, unsigned length, unsigned format, std::size_t extra) {
    constexpr unsigned field = 24;
    switch (format) {
    case 0: return skip + length < field;
    case 1:
    case 2:
    case 3: return (skip + length + 1) / 2 < field;
    case 4: return true;
    case 5: return skip + 1 < field;
    case 6: return (skip + length + 1) / 2 < field && (length + 2) / 2 + extra + 1 < field;
    default: return false;
    }
}

/// Inserts in ascending "Id" order, after the entries of the same Id.
template <class Record>
void insert_by_id(std::list<std::unique_ptr<Record>>& list, std::unique_ptr<Record> record) {
    const auto id = record->id & 0x7fff;
    auto place = std::ranges::find_if(list, [&](const auto& held) { return (held->id & 0x7fff) > id; });
    list.insert(place, std::move(record));
}

/// The last subnetwork a selector names, as add GRI takes it.
Subnetwork* last_selected(const EsisBlock& block, std::int64_t selector) {
    Subnetwork* found = nullptr;
    for (const auto& subnetwork : block.subnetworks)
        if (subnetwork->selected_by(static_cast<std::int32_t>(selector))) found = subnetwork.get();
    return found;
}

RouteRecord* take_route_record(EsisBlock& block) {
    if (block.free_routes.empty()) return nullptr;
    RouteRecord* record = block.free_routes.back();
    block.free_routes.pop_back();
    const std::uint16_t place = record->place();
    *record = RouteRecord{};
    record->identifier = place;
    return record;
}

void release_route_record(EsisBlock& block, RouteRecord& record) {
    record.set_stamp(0);
    block.free_routes.push_back(&record);
}

/// `fgrcbm`: the prefix entry of that Id, mask and result.
RoutingEntry* find_prefix_entry(const EsisBlock& block, std::uint16_t id, OctetSpan mask, OctetSpan key) {
    for (const auto& entry : block.prefix_entries) {
        const auto held = entry->id & 0x7fff;
        if (held > id) break;
        if (held == id && entry->mask_length == mask.size() && same_octets(entry->result.view(), key) &&
            same_octets(OctetSpan{entry->mask}.first(mask.size()), mask))
            return entry.get();
    }
    return nullptr;
}

/// `fgrcbh`.
RoutingEntry* find_exact_entry(const EsisBlock& block, OctetSpan key) {
    const std::uint8_t hash = address_hash(key);
    for (const auto& entry : block.exact_entries)
        if (entry->hash == hash && same_octets(entry->result.view(), key)) return entry.get();
    return nullptr;
}

/// `E2IARr`: adds or replaces the route of a rank.
int set_route(EsisBlock& block, RoutingEntry& entry, Subnetwork& subnetwork, const RouteValues& values) {
    if (values.rank <= 0 || values.rank > 255) return result::bad_parameters;
    const auto type = static_cast<RouteType>(values.type);
    RouteRecord fields;
    fields.type = type;
    fields.subnetwork = &subnetwork;
    fields.rank = static_cast<std::uint8_t>(values.rank);
    if (values.target.size() > Address::capacity || values.extra.size() > decltype(fields.extra)::capacity)
        return result::bad_parameters;
    switch (values.type) {
    case 0:
        if (values.snpa_length != 0 ? values.snpa_format > 6 : values.target.empty()) return result::bad_parameters;
        fields.skip = static_cast<std::uint16_t>(values.skip);
        fields.snpa_length = static_cast<std::uint16_t>(values.snpa_length);
        fields.snpa_format = static_cast<std::uint16_t>(values.snpa_format);
        break;
    case 1:
        if (entry.kind == KeyKind::title) return result::bad_parameters;
        break;
    case 2:
        if (entry.kind == KeyKind::title || values.target.empty()) return result::bad_parameters;
        fields.snpa_format = address_hash(values.target);
        break;
    default: return result::bad_parameters;
    }
    fields.target.assign(values.target);
    fields.extra.assign(values.extra);

    auto same_rank = std::ranges::find_if(entry.routes, [&](const RouteRecord* r) { return r->rank == fields.rank; });
    RouteRecord* record = nullptr;
    if (same_rank != entry.routes.end()) {
        record = *same_rank;
        const bool restamp = record->type == RouteType::titled_is && entry.enabled();
        fields.identifier = record->identifier;
        *record = fields;
        if (restamp) record->set_stamp(block.next_route_stamp());
    } else {
        record = take_route_record(block);
        if (!record) return result::no_record;
        fields.identifier = record->place();
        *record = fields;
        if (entry.enabled()) record->set_stamp(block.next_route_stamp());
        auto place = std::ranges::find_if(entry.routes, [&](const RouteRecord* r) { return r->rank > fields.rank; });
        entry.routes.insert(place, record);
    }
    return result::done;
}

/// `E2IRGr`: 0 no route of that rank, 1 the entry kept, 3 the entry deleted.
int remove_from_entry(EsisBlock& block, RoutingEntry& entry, std::int32_t rank, std::int32_t mode) {
    if (rank != 0) {
        auto route = std::ranges::find_if(entry.routes, [&](const RouteRecord* r) { return r->rank == rank; });
        if (route == entry.routes.end()) return 0;
        release_route_record(block, **route);
        entry.routes.erase(route);
        if (!entry.routes.empty()) return 1;
    } else if (mode == deletion_mode::disable) {
        entry.id |= disabled;
        for (RouteRecord* route : entry.routes) route->set_stamp(0);
        return 1;
    } else if (mode == deletion_mode::enable) {
        entry.id &= ~disabled;
        for (RouteRecord* route : entry.routes) route->set_stamp(block.next_route_stamp());
        return 1;
    } else {
        for (RouteRecord* route : entry.routes) release_route_record(block, *route);
        entry.routes.clear();
    }
    auto& list = entry.exact() ? block.exact_entries : block.prefix_entries;
    auto held = std::ranges::find_if(list, [&](const auto& e) { return e.get() == &entry; });
    if (held != list.end()) {
        auto record = std::move(*held);
        list.erase(held);
        block.entry_pool.give_back(std::move(record));
    }
    return 3;
}

void answer_count(const CommandTarget& target, int code, std::size_t count) {
    begin_answer(target, code, 0);
    kernel::osibint(answer_item::further, static_cast<std::int32_t>(count));
    finish_answer();
}

}  // namespace

bool selects_entry(std::int64_t selector, std::uint16_t identifier) {
    constexpr std::int64_t group = 0x7c00, number = 0x3ff;
    if ((selector & group) == group) return true;
    if ((selector & group) != (identifier & group)) return false;
    return (selector & number) == number || (selector & number) == (identifier & number);
}

void add_mapping_rule(const CommandTarget& target, const MappingRuleValues& values) {
    const int code = command_code::add_mapping_rule;
    if (values.mask.size() != values.result.size()) return answer(target, code, result::bad_parameters);
    if (values.extra.size() > 8 || values.snpa_format > 6 ||
        !rule_fits(static_cast<unsigned>(values.skip), static_cast<unsigned>(values.snpa_length),
                   static_cast<unsigned>(values.snpa_format), values.extra.size()))
        return answer(target, code, result::bad_rule);
    Subnetwork* subnetwork = target.block.select(static_cast<std::int32_t>(values.subnetwork));
    if (!subnetwork) return answer(target, code, result::exists_or_no_subnetwork);
    auto rule = subnetwork->rule_pool.take();
    if (!rule) return answer(target, code, result::no_record);
    rule->mask_length = static_cast<std::uint16_t>(std::min(values.mask.size(), rule->mask.size()));
    std::ranges::copy(values.mask.first(rule->mask_length), rule->mask.begin());
    std::ranges::copy(values.result.first(rule->mask_length), rule->result.begin());
    rule->id = static_cast<std::uint16_t>(values.id & 0x7fff);
    rule->skip = static_cast<std::uint16_t>(values.skip);
    rule->snpa_length = static_cast<std::uint16_t>(values.snpa_length);
    rule->snpa_format = static_cast<std::uint16_t>(values.snpa_format);
    rule->extra.assign(values.extra);
    insert_by_id(subnetwork->rules, std::move(rule));
    answer(target, code, result::done);
}

void add_routing_entry(const CommandTarget& target, const RoutingEntryValues& values) {
    const int code = command_code::add_routing_entry;
    EsisBlock& block = target.block;
    if (values.mask.size() != values.result.size()) return answer(target, code, result::bad_parameters);
    Subnetwork* primary = last_selected(block, values.primary_subnetwork);
    Subnetwork* alternate =
        values.alternate_subnetwork == -1 ? nullptr : last_selected(block, values.alternate_subnetwork);
    if (!primary || (values.alternate_subnetwork != -1 && !alternate) ||
        values.primary_title.size() > Address::capacity || values.alternate_title.size() > Address::capacity)
        return answer(target, code, result::bad_rule);
    if (block.entry_pool.empty() || block.free_routes.size() < (alternate ? 2u : 1u))
        return answer(target, code, result::no_record);
    auto entry = block.entry_pool.take();
    entry->mask_length = static_cast<std::uint16_t>(values.mask.size());
    std::ranges::copy(values.mask, entry->mask.begin());
    entry->result.assign(values.result);
    entry->id = static_cast<std::uint16_t>(values.id & 0x7fff);
    entry->kind = KeyKind::nsap;
    RouteValues route{
        .rank = 1, .type = static_cast<std::int32_t>(RouteType::titled_is), .target = values.primary_title};
    // An empty title names no IS: such a route is kept as given and never taken.
    auto add = [&](Subnetwork& subnetwork, const RouteValues& values) {
        RouteRecord* record = take_route_record(block);
        record->type = RouteType::titled_is;
        record->subnetwork = &subnetwork;
        record->rank = static_cast<std::uint8_t>(values.rank);
        record->snpa_format = address_hash(values.target);
        record->target.assign(values.target);
        record->set_stamp(block.next_route_stamp());
        entry->routes.push_back(record);
    };
    add(*primary, route);
    if (alternate) add(*alternate, RouteValues{.rank = 2, .target = values.alternate_title});
    insert_by_id(block.prefix_entries, std::move(entry));
    answer(target, code, result::done);
}

void add_station(const CommandTarget& target, bool intermediate, std::int64_t selector, OctetSpan key, OctetSpan snpa,
                 std::int32_t timer) {
    const int code = intermediate ? command_code::add_intermediate_system : command_code::add_end_system;
    Subnetwork* subnetwork = target.block.select(static_cast<std::int32_t>(selector));
    if (!subnetwork) return answer(target, code, result::exists_or_no_subnetwork);
    if (key.empty() || key.size() > Address::capacity || snpa.size() > Address::capacity)
        return answer(target, code, result::bad_parameters);
    const TableError error =
        intermediate
            ? target.block.record_intermediate_system(*subnetwork, key, timer, subnetwork->local_holding_time, snpa)
            : target.block.record_end_system(*subnetwork, key, timer, subnetwork->local_holding_time, snpa);
    answer(target, code, static_cast<int>(error));
}

void add_route(const CommandTarget& target, const RouteValues& values) {
    const int code = command_code::add_route;
    EsisBlock& block = target.block;
    Subnetwork* subnetwork = block.select(static_cast<std::int32_t>(values.subnetwork));
    if (!subnetwork) return answer(target, code, result::bad_rule);
    if (values.nature < 0 || values.nature > 7) return answer(target, code, result::bad_parameters);
    const bool exact = values.nature & 4;
    const bool adds_route = values.nature & 2;
    RoutingEntry* entry = nullptr;
    if (exact) {
        if (values.result.size() > Address::capacity) return answer(target, code, result::bad_parameters);
        entry = find_exact_entry(block, values.result);
    } else {
        if (values.mask.size() != values.result.size()) return answer(target, code, result::bad_parameters);
        entry = find_prefix_entry(block, static_cast<std::uint16_t>(values.id & 0x7fff), values.mask, values.result);
    }

    int outcome = result::done;
    if (adds_route) {
        if (!entry) return answer(target, code, result::no_entry);
        outcome = set_route(block, *entry, *subnetwork, values);
    } else {
        if (entry) return answer(target, code, result::exists_or_no_subnetwork);
        auto fresh = block.entry_pool.take();
        if (!fresh) return answer(target, code, result::no_record);
        fresh->id = static_cast<std::uint16_t>(values.id);
        fresh->kind = static_cast<KeyKind>(values.nature & 1);
        outcome = set_route(block, *fresh, *subnetwork, values);
        if (outcome != result::done) {
            block.entry_pool.give_back(std::move(fresh));
            return answer(target, code, outcome);
        }
        entry = fresh.get();
        if (exact) {
            fresh->mask_length = RoutingEntry::exact_key;
            fresh->hash = address_hash(values.result);
            fresh->result.assign(values.result);
            block.exact_entries.push_front(std::move(fresh));
        } else {
            fresh->mask_length = static_cast<std::uint16_t>(values.mask.size());
            std::ranges::copy(values.mask, fresh->mask.begin());
            fresh->result.assign(values.result);
            insert_by_id(block.prefix_entries, std::move(fresh));
        }
    }
    begin_answer(target, code, outcome);
    if (outcome == result::done) write_routing_entry(*entry);
    finish_answer();
}

void delete_mapping_rules(const CommandTarget& target, std::int64_t selector, std::int64_t entry, std::int32_t mode) {
    std::size_t count = 0;
    for (const auto& subnetwork : target.block.subnetworks) {
        if (!selects_subnetwork(selector, *subnetwork)) continue;
        for (auto rule = subnetwork->rules.begin(); rule != subnetwork->rules.end();) {
            if (selector != -1 && !selects_entry(entry, (*rule)->id)) {
                ++rule;
                continue;
            }
            ++count;
            if (mode == deletion_mode::disable) {
                (*rule)->id |= disabled;
            } else if (mode == deletion_mode::enable) {
                (*rule)->id &= ~disabled;
            } else {
                subnetwork->rule_pool.give_back(std::move(*rule));
                rule = subnetwork->rules.erase(rule);
                continue;
            }
            ++rule;
        }
    }
    answer_count(target, command_code::delete_mapping_rules, count);
}

void delete_routing_entries(const CommandTarget& target, std::int64_t selector, std::int32_t mode) {
    std::vector<RoutingEntry*> chosen;
    for (const auto& entry : target.block.prefix_entries)
        if (selects_entry(selector, entry->id)) chosen.push_back(entry.get());
    for (RoutingEntry* entry : chosen) remove_from_entry(target.block, *entry, 0, mode);
    answer_count(target, command_code::delete_routing_entries, chosen.size());
}

void delete_stations(const CommandTarget& target, bool intermediate, std::int64_t selector, OctetSpan key) {
    std::size_t count = 0;
    for (const auto& subnetwork : target.block.subnetworks) {
        if (!selects_subnetwork(selector, *subnetwork)) continue;
        StationTable& table = intermediate ? subnetwork->intermediate_systems : subnetwork->end_systems;
        if (selector != -1 && !key.empty()) {
            if (StationEntry* station = table.find(key)) table.remove(*station), ++count;
            continue;
        }
        while (!table.list().empty()) table.remove(*table.list().front()), ++count;
    }
    answer_count(target, intermediate ? command_code::delete_intermediate_systems : command_code::delete_end_systems,
                 count);
}

void delete_route(const CommandTarget& target, const RouteDeletion& values) {
    EsisBlock& block = target.block;
    RoutingEntry* entry = nullptr;
    if (values.nature == 0 && values.mask.size() == values.result.size())
        entry = find_prefix_entry(block, static_cast<std::uint16_t>(values.entry & 0x7fff), values.mask, values.result);
    else if (values.nature == 1)
        entry = find_exact_entry(block, values.result);
    if (entry && values.rank != 0 &&
        std::ranges::none_of(entry->routes, [&](const RouteRecord* r) { return r->rank == values.rank; }))
        entry = nullptr;

    begin_answer(target, command_code::delete_route, 0);
    kernel::osibint(answer_item::further, entry ? 1 : 0);
    if (entry) {
        if (values.entry & 0x8000) write_routing_entry(*entry);
        remove_from_entry(block, *entry, values.rank, values.mode);
    }
    finish_answer();
}

}  // namespace kesta::network::esis
