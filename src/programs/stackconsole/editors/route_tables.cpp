#include "programs/stackconsole/editors/route_tables.h"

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
    auto kind = kind_of(route);
    if (!kind || *kind == RouteKind::default_subnet) return std::nullopt;
    RouteCommand command;
    command.entity = route.entity;
    command.route = route.entry;
    command.subnet = route.subnet;
    command.snpa_format = route.snpa_format;
    command.private_data = octets(route.private_data);
    switch (*kind) {
    case RouteKind::direct_host:
        command = {command.entity,
                   command.route,
                   "H#",
                   octets(route.nsap),
                   nature::host,
                   route.subnet,
                   route_type::by_snpa,
                   0,
                   0,
                   route.snpa_format,
                   octets(route.snpa),
                   command.private_data};
        break;
    case RouteKind::relayed_host:
        command = {command.entity,
                   command.route,
                   "H#",
                   octets(route.nsap),
                   nature::host,
                   route.subnet,
                   route_type::by_net,
                   0,
                   0,
                   route.snpa_format,
                   octets(route.net),
                   command.private_data};
        break;
    case RouteKind::is_route:
        command = {command.entity,
                   command.route,
                   "H#",
                   octets(route.net),
                   nature::intermediate_system,
                   route.subnet,
                   route_type::by_snpa,
                   0,
                   0,
                   route.snpa_format,
                   octets(route.snpa),
                   command.private_data};
        break;
    case RouteKind::direct_prefix:
        command = {command.entity,
                   command.route,
                   octets(route.mask),
                   octets(route.nsap),
                   nature::prefix,
                   route.subnet,
                   route_type::by_snpa,
                   0,
                   0,
                   route.snpa_format,
                   octets(route.snpa),
                   command.private_data};
        break;
    case RouteKind::relayed_prefix:
        command = {command.entity,
                   command.route,
                   octets(route.mask),
                   octets(route.nsap),
                   nature::prefix,
                   route.subnet,
                   route_type::by_net,
                   0,
                   0,
                   route.snpa_format,
                   octets(route.net),
                   command.private_data};
        break;
    case RouteKind::extract_prefix:
        command = {command.entity, command.route,       octets(route.mask), octets(route.nsap), nature::prefix,
                   route.subnet,   route_type::by_snpa, route.skip,         route.snpa_length,  route.snpa_format,
                   "H#",           command.private_data};
        break;
    case RouteKind::local_nsap:
        command = {command.entity,      command.route, "H#",
                   octets(route.nsap),  nature::host,  route.subnet,
                   route_type::by_snpa, route.skip,    route.snpa_length,
                   route.snpa_format,   "H#",          "H#"};
        break;
    case RouteKind::default_subnet: break;
    }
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
    // The configured systems are only asked for, to learn that the engine answers for them.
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
    auto kind = kind_of(route);
    if (!kind || *kind == RouteKind::default_subnet) return E2iResult::ok;
    std::string destination = *kind == RouteKind::is_route ? octets(route.net) : octets(route.nsap);
    bool prefix =
        *kind == RouteKind::direct_prefix || *kind == RouteKind::relayed_prefix || *kind == RouteKind::extract_prefix;
    return commands_.del_xgr(route.entity, route.entry, prefix ? octets(route.mask) : "H#", destination,
                             prefix ? nature::prefix : nature::host_removal, count);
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
