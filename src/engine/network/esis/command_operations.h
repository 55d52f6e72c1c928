// What each "E2I" command does to the tables of the block its check chose, and the answer it writes. The text and
// the binary executors read their values in their own ways and then call the same operation.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/network/esis/commands.h"

namespace kesta::network::esis {

/// Starts the answer of a command: its record and item 0x109.
void begin_answer(const CommandTarget& target, int code, int result);
/// Sends what the answer holds.
void finish_answer();
/// A whole answer of item 0x109 alone.
void answer(const CommandTarget& target, int code, int result);

// Displays and route tests.
void show_subnetworks(const CommandTarget& target, std::int64_t selector, bool reset);
void show_mapping_rules(const CommandTarget& target, std::int64_t subnetwork, std::int64_t entry);
void show_routing_entries(const CommandTarget& target, std::int64_t entry);
void show_route_cache(const CommandTarget& target);
void show_stations(const CommandTarget& target, bool intermediate, std::int64_t subnetwork, char type);
void test_route(const CommandTarget& target, OctetSpan nsap, bool relay);
/// `EGrDis`: one routing entry with its routes, as a group.
void write_routing_entry(const RoutingEntry& entry);

// Adding and deleting entries.
struct MappingRuleValues {
    std::int64_t subnetwork = 0;
    std::int64_t id = 0;
    OctetSpan mask, result;
    std::int32_t skip = 0, snpa_length = 0, snpa_format = 0;
    OctetSpan extra;
};
void add_mapping_rule(const CommandTarget& target, const MappingRuleValues& values);

struct RoutingEntryValues {
    std::int64_t id = 0;
    OctetSpan mask, result;
    std::int64_t primary_subnetwork = 0;
    OctetSpan primary_title;
    std::int64_t alternate_subnetwork = -1;
    OctetSpan alternate_title;
};
void add_routing_entry(const CommandTarget& target, const RoutingEntryValues& values);

void add_station(const CommandTarget& target, bool intermediate, std::int64_t subnetwork, OctetSpan key, OctetSpan snpa,
                 std::int32_t timer);

struct RouteValues {
    std::int64_t id = 0;
    OctetSpan mask, result;
    std::int32_t nature = 0;
    std::int64_t subnetwork = 0;
    std::int32_t rank = 0, type = 0, skip = 0, snpa_length = 0, snpa_format = 0;
    OctetSpan target, extra;
};
void add_route(const CommandTarget& target, const RouteValues& values);

void delete_mapping_rules(const CommandTarget& target, std::int64_t subnetwork, std::int64_t entry, std::int32_t mode);
void delete_routing_entries(const CommandTarget& target, std::int64_t entry, std::int32_t mode);
void delete_stations(const CommandTarget& target, bool intermediate, std::int64_t subnetwork, OctetSpan key);

struct RouteDeletion {
    std::int64_t entry = 0;
    OctetSpan mask, result;
    std::int32_t nature = 0, mode = 0, rank = 0;
};
void delete_route(const CommandTarget& target, const RouteDeletion& values);

// Subnetwork settings, pools, definition and attachments.
struct SubnetworkSettings {
    std::int64_t subnetwork = 0;
    std::uint8_t partial = 0;
    std::uint8_t flags = 0;
    std::uint8_t protocol = 2;
    std::int32_t features = 0, is_period = 0, es_period = 0, local_holding_time = 0;
};
void set_subnetwork(const CommandTarget& target, const SubnetworkSettings& settings);
void reserve_records(const CommandTarget& target, std::int64_t subnetwork, std::int32_t elements,
                     std::int32_t end_systems, std::int32_t intermediate_systems, std::int32_t rules);
void define_subnetwork(const CommandTarget& target, std::int64_t subnetwork, std::int32_t mode, std::int32_t key,
                       OctetSpan id);
void raise_attachment(const CommandTarget& target, std::int32_t number, std::optional<OctetSpan> snpa);
void lower_attachment(const CommandTarget& target, std::int32_t number);

}  // namespace kesta::network::esis
