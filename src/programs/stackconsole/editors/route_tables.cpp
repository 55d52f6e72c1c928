#include "programs/stackconsole/editors/route_tables.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kesta::console::editors {
namespace {

/// ISO 10589-style "Gri nature" values of the e2i route commands.
namespace nature {
inline constexpr int prefix = 0;
inline constexpr int host_removal = 1;
inline constexpr int host = 4;
inline constexpr int intermediate_system = 5;
}  // namespace nature

/// What the e2i route commands take of each kind of route.
struct CommandRow {
    RouteKind kind;
    bool prefix;                            ///< a mask goes with the destination
    std::string route_entry::*destination;  ///< the NSAP or prefix, or the NET of an IS
    std::int16_t route_type;
    bool extracted;                      ///< the SNPA is taken from the NSAP at the skip for the length
    std::string route_entry::*next_hop;  ///< none for an extracted SNPA
};
constexpr CommandRow command_rows[] = {
    {RouteKind::direct_host, false, &route_entry::nsap, route_type::by_snpa, false, &route_entry::snpa},
    {RouteKind::relayed_host, false, &route_entry::nsap, route_type::by_net, false, &route_entry::net},
    {RouteKind::is_route, false, &route_entry::net, route_type::by_snpa, false, &route_entry::snpa},
    {RouteKind::direct_prefix, true, &route_entry::nsap, route_type::by_snpa, false, &route_entry::snpa},
    {RouteKind::relayed_prefix, true, &route_entry::nsap, route_type::by_net, false, &route_entry::net},
    {RouteKind::extract_prefix, true, &route_entry::nsap, route_type::by_snpa, true, nullptr},
    {RouteKind::local_nsap, false, &route_entry::nsap, route_type::by_snpa, true, nullptr},
};

/// The row of a general route's kind; none for a record of no kind, or a default-subnet route.
const CommandRow* command_row(const route_entry& route) {
    auto kind = kind_of(route);
    if (!kind) return nullptr;
    auto found = std::ranges::find(command_rows, *kind, &CommandRow::kind);
    return found == std::end(command_rows) ? nullptr : &*found;
}

std::string octets(std::string_view digits) {
    return digits.empty() ? std::string{"H#"} : "H" + std::string{digits};
}

/// The subnets whose link runs in the engine, the only ones that answer for their systems.
bool running_up(const SubnetTable& subnets, int number) {
    return subnets[number].state == SubnetState::running_up;
}

template <class Entry>
void append(std::list<route_entry>& to, std::vector<Entry>& from) {
    for (auto& entry : from) to.push_back(std::move(entry));
}

}  // namespace

std::optional<std::uint16_t> identifier_between(std::optional<std::uint16_t> above,
                                                std::optional<std::uint16_t> below) {
    if (!above && !below) return first_prefix_identifier;
    if (!above) {
        int half = *below / 2;
        if (half <= 0) return std::nullopt;
        return static_cast<std::uint16_t>(half);
    }
    int high = below ? *below : last_prefix_identifier;
    int half = (high - *above) / 2;
    if (half <= 0) return std::nullopt;
    return static_cast<std::uint16_t>(*above + half);
}

std::optional<RouteCommand> add_command(const route_entry& route) {
    const auto* row = command_row(route);
    if (!row) return std::nullopt;
    RouteCommand command;
    command.entity = route.entity;
    command.route = route.entry;
    command.mask = row->prefix ? octets(route.mask) : "H#";
    command.destination = octets(route.*row->destination);
    command.nature = row->prefix ? nature::prefix : nature::host;
    if (row->kind == RouteKind::is_route) command.nature = nature::intermediate_system;
    command.subnet = route.subnet;
    command.route_type = row->route_type;
    command.skip = row->extracted ? route.skip : 0;
    command.snpa_length = row->extracted ? route.snpa_length : 0;
    command.snpa_format = route.snpa_format;
    command.next_hop = row->next_hop ? octets(route.*row->next_hop) : "H#";
    // The engine's own route to the local NSAP carries no features.
    command.private_data = row->kind == RouteKind::local_nsap ? "H#" : octets(route.private_data);
    return command;
}

bool RouteTables::checked(E2iResult result) {
    if (result == E2iResult::ok) return true;
    refused_();
    return false;
}

bool RouteTables::read(E2iResult result) {
    // An engine without the entity (no CONS over X.25 configured) answers for it as the kernel: its table is
    // empty, which is no news for the user.
    if (result == E2iResult::failed) return false;
    return checked(result);
}

bool RouteTables::read_general(std::list<route_entry>& list, int entity) {
    list.clear();
    std::vector<route_entry> routes;
    if (!read(commands_.show_gri(routes, entity, std::nullopt))) return false;
    append(list, routes);
    return true;
}

bool RouteTables::update_cons() {
    return read_general(lists_.cons, cons_entity);
}

bool RouteTables::update_clnp_static() {
    if (!read_general(lists_.clnp, clnp_entity)) return false;
    // The configured systems are only asked for, to learn that the engine answers for them: those of each LAN
    // subnet that runs, then those of the X.25 subnet and of the first LAN subnet, whose tables the engine keeps
    // whether or not they run.
    std::vector<route_entry> discarded;
    for (int subnet = first_lan_subnet; subnet < subnet_count; ++subnet)
        if (running_up(subnets_, subnet) && !read(commands_.show_esi(discarded, subnet, false))) return false;
    if (!read(commands_.show_esi(discarded, x25_subnet, false))) return false;
    for (int subnet : {first_lan_subnet, x25_subnet})
        if (!read(commands_.show_isi(discarded, subnet, false))) return false;
    return true;
}

bool RouteTables::update_clnp_dynamic() {
    lists_.es.clear();
    lists_.is.clear();
    for (int subnet = x25_subnet; subnet < subnet_count; ++subnet) {
        if (!running_up(subnets_, subnet)) continue;
        std::vector<route_entry> systems;
        if (!read(commands_.show_esi(systems, subnet, true))) return false;
        append(lists_.es, systems);
        systems.clear();
        if (!read(commands_.show_isi(systems, subnet, true))) return false;
        append(lists_.is, systems);
    }
    return true;
}

bool RouteTables::add(const route_entry& route) {
    auto command = add_command(route);
    if (!command) return true;
    return checked(commands_.add_xgr(*command));
}

E2iResult RouteTables::removal(const route_entry& route) {
    int count = 0;
    switch (route.route_family) {
    case RouteFamily::es: return commands_.del_esi(route.entry, "H" + route.address, count);
    case RouteFamily::is: return commands_.del_isi(route.entry, "H" + route.address, count);
    case RouteFamily::general: break;
    }
    const auto* row = command_row(route);
    if (!row) return E2iResult::ok;
    return commands_.del_xgr(route.entity, route.entry, row->prefix ? octets(route.mask) : "H#",
                             octets(route.*row->destination), row->prefix ? nature::prefix : nature::host_removal,
                             count);
}

bool RouteTables::remove(const route_entry& route) {
    return checked(removal(route));
}

bool RouteTables::replace(route_entry& old, const route_entry& wanted) {
    if (!remove(old)) return false;
    if (!add(wanted)) {
        // The engine holds neither now: the old route goes back, so that the list tells the truth.
        if (auto command = add_command(old)) commands_.add_xgr(*command);
        return false;
    }
    old = wanted;
    return true;
}

bool RouteTables::renumber(std::list<route_entry>& list) {
    auto is_prefix = [](const route_entry& route) {
        auto kind = kind_of(route);
        return kind == RouteKind::direct_prefix || kind == RouteKind::relayed_prefix ||
               kind == RouteKind::extract_prefix;
    };
    auto prefixes = std::ranges::count_if(list, is_prefix);
    if (prefixes * prefix_identifier_step > last_prefix_identifier) {
        refused_();
        return false;
    }
    std::uint16_t next = first_prefix_identifier;
    for (auto& route : list) {
        if (!is_prefix(route)) continue;
        route_entry renumbered = route;
        renumbered.entry = next;
        if (!replace(route, renumbered)) return false;
        next = static_cast<std::uint16_t>(next + prefix_identifier_step);
    }
    return true;
}

bool RouteTables::follow_local_nsap(std::string_view clnp_nsap_hex) {
    return checked(update_local_route(commands_, lists_, clnp_nsap_hex));
}

bool RouteTables::delete_by_subnet(int subnet) {
    bool removed = false;
    for (auto route = lists_.clnp.begin(); route != lists_.clnp.end();) {
        bool family_known = route->route_family == RouteFamily::es || route->route_family == RouteFamily::is ||
                            route->route_family == RouteFamily::general;
        if (!family_known) {
            std::fprintf(stderr, "Stackconsole: Invalid route structure (route_family = %d Unknown)\n",
                         static_cast<int>(route->route_family));
            ++route;
            continue;
        }
        int of = route->route_family == RouteFamily::general ? route->subnet : route->entry;
        if (of != subnet) {
            ++route;
            continue;
        }
        removal(*route);  // the subnet is gone: the record goes whatever the engine says
        route = lists_.clnp.erase(route);
        removed = true;
    }
    return removed;
}

}  // namespace kesta::console::editors
