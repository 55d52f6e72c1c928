#include "programs/stackconsole/model/entities.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "programs/stackconsole/model/errors.h"

namespace kesta::console {
namespace {

/// What the console takes for an entity's defaults: its parameters from 0 on, its flag groups from 0 on, and the
/// sizes of its pools.
struct EntityDefaults {
    std::string_view name;
    std::span<const std::int16_t> parameters;
    std::span<const std::uint8_t> flag_groups;
    int channels;
    int contexts;
};

constexpr std::array<std::int16_t, 8> network_parameters{8, 3, 3, 3, 30, 25, 20, 7};
constexpr std::array<std::int16_t, 17> cons_transport_parameters{5, 5, 2, 6, 10, 2, 0, 24, 3, 0, 1, 0, 4, 6, 2, 30, 3};
constexpr std::array<std::uint8_t, 3> cons_transport_flags{0x00, 0x00, 0x00};
constexpr std::array<std::int16_t, 18> clns_transport_parameters{5,  5, 2,  40, 0, 2, 0, 50, 0,
                                                                 50, 0, 10, 0,  5, 2, 0, 5,  10};
constexpr std::array<std::uint8_t, 1> clns_transport_flags{0x40};
constexpr std::array<std::int16_t, 4> session_parameters{6, 5, 3, 3};
constexpr std::array<std::uint8_t, 3> session_flags{0xFF, 0xFF, 0x00};
constexpr std::array<std::int16_t, 1> presentation_parameters{12};
constexpr std::array<std::uint8_t, 1> presentation_flags{0x20};

/// In position order; the boundaries load no defaults.
constexpr std::array<EntityDefaults, entity_positions> defaults{{
    {"High Interface", {}, {}, 0, 256},
    {"Presentation & ACSE", presentation_parameters, presentation_flags, 128, 128},
    {"Session Entity", session_parameters, session_flags, 128, 128},
    {"Transport 4", clns_transport_parameters, clns_transport_flags, 128, 256},
    {"Transport over CONS", cons_transport_parameters, cons_transport_flags, 128, 256},
    {"Net Entity", network_parameters, {}, 128, 128},
    {"High Interface", {}, {}, 256, 256},
}};

constexpr bool loads_defaults(int position) {
    return position > 0 && position < entity_positions - 1;
}

void check_position(int position) {
    if (position < 0 || position >= entity_positions) design_error();
}

void load_defaults(cmd::EntityRecord& record, const EntityDefaults& table) {
    for (std::size_t n = 0; n < table.parameters.size(); ++n)
        cmd::parm_init_dflt(record, static_cast<int>(n), table.parameters[n]);
    std::size_t groups = std::min<std::size_t>(table.flag_groups.size(), record.default_flags.size());
    std::copy_n(table.flag_groups.begin(), groups, record.default_flags.begin());
}

}  // namespace

std::optional<int> entity_position(int number) {
    auto found = std::ranges::find(entity_numbers, number);
    if (found == entity_numbers.end()) return std::nullopt;
    return static_cast<int>(found - entity_numbers.begin());
}

EntityModel::EntityModel() {
    for (int position = 0; position < entity_positions; ++position)
        cmd::ent_init(records_[position], defaults[position].name, entity_numbers[position]);
}

void EntityModel::load(cmd::ConnectionContext& ctx) {
    // In the order 30, 40, 41, 50, 60, 80, then the lower boundary. An entity that the engine does not run
    // stays without parameters; an engine that answers for none is out of reach.
    constexpr std::array<int, entity_positions> load_order{5, 4, 3, 2, 1, 0, 6};
    bool any = false;
    for (int position : load_order) {
        auto& record = records_[position];
        cmd::ent_init(record, defaults[position].name, entity_numbers[position]);
        if (cmd::ent_update(ctx, record) != 0) {
            cmd::ent_init(record, defaults[position].name, entity_numbers[position]);
            continue;
        }
        any = true;
        if (loads_defaults(position)) load_defaults(record, defaults[position]);
    }
    if (!any) throw ConsoleError(error_code::generic, ErrorClass::engine);
}

void EntityModel::force_stop(cmd::ConnectionContext& ctx) {
    constexpr std::array<int, entity_positions - 1> stop_order{5, 4, 3, 2, 1, 0};
    for (int position : stop_order) cmd::ent_force(ctx, records_[position], 1);
}

cmd::EntityRecord& EntityModel::at_position(int position) {
    check_position(position);
    return records_[position];
}

const cmd::EntityRecord& EntityModel::at_position(int position) const {
    check_position(position);
    return records_[position];
}

cmd::EntityRecord& EntityModel::by_number(int number) {
    auto position = entity_position(number);
    if (!position || !loads_defaults(*position)) design_error();
    return records_[*position];
}

const cmd::EntityRecord& EntityModel::by_number(int number) const {
    return const_cast<EntityModel*>(this)->by_number(number);
}

void EntityModel::store_pools(int entity, int contexts, int channels) {
    auto position = entity_position(entity);
    if (!position) return;
    pools_[*position] = {contexts, channels};
}

int EntityModel::set_contexts(int position, int contexts) {
    check_position(position);
    pools_[position].contexts = std::min(contexts, most_pool_size);
    return *pools_[position].contexts;
}

int EntityModel::set_channels(int position, int channels) {
    check_position(position);
    pools_[position].channels = std::min(channels, most_pool_size);
    return *pools_[position].channels;
}

int EntityModel::new_contexts(int position) const {
    check_position(position);
    const auto& size = pools_[position].contexts;
    return size && *size >= 0 ? *size : records_[position].contexts_allocated;
}

int EntityModel::new_channels(int position) const {
    check_position(position);
    const auto& size = pools_[position].channels;
    return size && *size >= 0 ? *size : records_[position].channels_allocated;
}

int EntityModel::default_contexts(int position) {
    check_position(position);
    return std::min(defaults[position].contexts, most_pool_size);
}

int EntityModel::default_channels(int position) {
    check_position(position);
    return std::min(defaults[position].channels, most_pool_size);
}

std::string EntityModel::parameter_section(int number) const {
    const auto& record = by_number(number);
    if (record.number != number) design_error();
    std::string lines;
    auto heading = [&] {
        if (lines.empty()) lines = fmt::format("### Entity {} Dynamic Parameters.\n#\n", number);
    };
    for (int n = 0; n < record.parameter_count; ++n) {
        const auto& parameter = record.parameters[static_cast<std::size_t>(n)];
        if (parameter.current == parameter.default_value) continue;
        heading();
        lines += fmt::format("sendoper \"vary entity {} parm {} {}\" on opdv\n", number, n, parameter.current);
    }
    for (int group = record.flag_group_count - 1; group >= 0; --group) {
        for (int flag = 0; flag < 8; ++flag) {
            int current = 0, wanted = 0;
            cmd::flag_get(record, group, flag, current);
            cmd::flag_get_dflt(record, group, flag, wanted);
            if (current == wanted) continue;
            heading();
            lines += fmt::format("sendoper \"vary entity {} flag {} {} {}\" on opdv\n", number, group, flag,
                                 current ? "on" : "off");
        }
    }
    return lines;
}

std::string EntityModel::pool_section(bool running_engine) const {
    std::string lines = "### Set Contexts and Channels Pools.\n#\n";
    for (int position = 0; position < entity_positions; ++position) {
        const auto& record = records_[position];
        auto set_by_file = [&](const std::optional<int>& size) { return !running_engine && size.value_or(0) >= 1; };
        auto configured = [&](const std::optional<int>& size, int allocated) {
            return set_by_file(size) ? *size : allocated;
        };
        int contexts = configured(pools_[position].contexts, record.contexts_allocated);
        int channels = position == 0 ? 0 : configured(pools_[position].channels, record.channels_allocated);
        // Of an entity that the engine did not report, and for which the file set no pool, nothing is known: a
        // pool of no contexts would shut it at the next start, so it keeps the pools the engine gives it.
        bool reported = record.state != 0;
        if (!reported && !set_by_file(pools_[position].contexts)) {
            lines += fmt::format("# entity {}: not reported by the running stack, its pools are the engine's own\n",
                                 entity_numbers[position]);
            continue;
        }
        lines += fmt::format("initoper \"def ent {} {} {}\" on opdv\n", entity_numbers[position], contexts, channels);
    }
    return lines + "\n";
}

}  // namespace kesta::console
