#include "programs/stackconsole/model/routes.h"

#include <fmt/format.h>

#include "base/hex.h"
#include "programs/stackconsole/model/subnets.h"

namespace kesta::console {
namespace {

constexpr int clnp_sap = 100;
constexpr int default_subnet_route_id = 32767;

/// The Gri nature of the route texts: how the destination is matched.
namespace gri_nature {
inline constexpr int prefix = 0;
inline constexpr int host = 4;
inline constexpr int intermediate_system = 5;
}  // namespace gri_nature

bool set(const std::string& text) {
    return !text.empty();
}

std::string or_empty_mark(const std::string& text) {
    return text.empty() ? "#" : text;
}

/// The leading "f" digits of a mask: the prefix digits without the padding one.
std::size_t prefix_digits(const std::string& mask) {
    auto end = mask.find_first_not_of('f');
    return end == std::string::npos ? mask.size() : end;
}

std::string cut(std::string_view text, std::size_t columns) {
    return std::string{text.substr(0, columns)};
}

}  // namespace

std::optional<RouteKind> kind_of(const route_entry& route) {
    if (route.route_family != RouteFamily::general) return std::nullopt;
    bool host = !set(route.mask);
    bool by_snpa = route.route_type == route_type::by_snpa;
    bool by_net = route.route_type == route_type::by_net;
    if (host && set(route.nsap) && set(route.snpa) && by_snpa) return RouteKind::direct_host;
    if (host && set(route.nsap) && set(route.net) && by_net) return RouteKind::relayed_host;
    if (host && set(route.net) && set(route.snpa) && by_snpa) return RouteKind::is_route;
    if (!host && set(route.nsap) && set(route.snpa) && by_snpa) return RouteKind::direct_prefix;
    if (!host && set(route.nsap) && set(route.net) && by_net) return RouteKind::relayed_prefix;
    if (!host && set(route.nsap) && !set(route.snpa) && by_snpa) return RouteKind::extract_prefix;
    if (host && set(route.nsap) && !set(route.snpa) && by_snpa) return RouteKind::local_nsap;
    if (host && !set(route.nsap) && !set(route.snpa)) return RouteKind::default_subnet;
    return std::nullopt;
}

bool on_x25_path(const route_entry& route) {
    return route.route_family == RouteFamily::general && ((route.entity == clnp_entity && route.subnet == x25_subnet) ||
                                                          (route.entity == cons_entity && route.subnet == 0));
}

char x25_snpa_length_digit(std::size_t digits) {
    return hex_digit(static_cast<unsigned>(std::min<std::size_t>(digits, 15)));
}

std::string x25_snpa_form(std::string_view digits) {
    std::string form{x25_snpa_length_digit(digits.size())};
    form += digits;
    if (digits.size() % 2 == 0) form += '0';
    return form;
}

std::optional<std::string> format_type(const route_entry& route) {
    bool dynamic = route.dynamic != 0;
    switch (route.route_family) {
    case RouteFamily::es: return dynamic ? "D D" : "D S";
    case RouteFamily::is: return dynamic ? "I D" : "I S";
    case RouteFamily::general: break;
    }
    auto kind = kind_of(route);
    if (!kind) return std::nullopt;
    switch (*kind) {
    case RouteKind::direct_host:
    case RouteKind::direct_prefix: return dynamic ? "D D" : "D S";
    case RouteKind::is_route: return dynamic ? "I D" : "I S";
    case RouteKind::relayed_host:
    case RouteKind::relayed_prefix:
        if (!dynamic) return "R S";
        break;
    case RouteKind::extract_prefix:
        if (!dynamic) return "X S";
        break;
    case RouteKind::local_nsap:
    case RouteKind::default_subnet: break;
    }
    return std::nullopt;
}

std::optional<std::string> format_snpa(const route_entry& route) {
    if (!on_x25_path(route) || route.snpa.empty()) return route.snpa;
    auto length = hex_digit_value(route.snpa.front());
    if (!length) return std::nullopt;
    return route.snpa.substr(1, *length);
}

std::optional<std::string> format_route(const route_entry& route) {
    std::string destination, hop, stored_hop;
    int subnet = route.subnet;
    bool extract = false;
    if (route.route_family != RouteFamily::general) {
        destination = route.address;
        hop = stored_hop = route.es_snpa;
        subnet = route.entry;
    } else {
        auto kind = kind_of(route);
        if (!kind) return std::nullopt;
        switch (*kind) {
        case RouteKind::direct_host:
        case RouteKind::relayed_host:
        case RouteKind::local_nsap:
        case RouteKind::default_subnet: destination = route.nsap; break;
        case RouteKind::is_route: destination = route.net; break;
        case RouteKind::direct_prefix:
        case RouteKind::relayed_prefix:
        case RouteKind::extract_prefix: destination = route.nsap.substr(0, prefix_digits(route.mask)); break;
        }
        switch (*kind) {
        case RouteKind::relayed_host:
        case RouteKind::relayed_prefix: hop = stored_hop = route.net; break;
        case RouteKind::extract_prefix:
            hop = fmt::format("<Off: {} Len: {}>", route.skip, route.snpa_length);
            extract = true;
            break;
        default:
            hop = format_snpa(route).value_or("");
            stored_hop = route.snpa;
            break;
        }
    }
    return fmt::format("{:<8}{:<30}{:<5}{:<18}{:<5}{:2}", format_type(route).value_or(""), cut(destination, 30),
                       destination.size() > 30 ? "..." : "", cut(hop, 18),
                       !extract && stored_hop.size() > 18 ? "..." : "", subnet);
}

std::optional<std::string> format_save(const route_entry& route) {
    auto kind = kind_of(route);
    if (!kind) return std::nullopt;
    std::string mask = "#", destination = route.nsap, hop;
    int nature = gri_nature::host;
    switch (*kind) {
    case RouteKind::direct_host: hop = route.snpa; break;
    case RouteKind::relayed_host: hop = route.net; break;
    case RouteKind::is_route:
        destination = route.net;
        nature = gri_nature::intermediate_system;
        hop = route.snpa;
        break;
    case RouteKind::direct_prefix:
    case RouteKind::relayed_prefix:
    case RouteKind::extract_prefix:
        mask = route.mask;
        nature = gri_nature::prefix;
        hop = *kind == RouteKind::direct_prefix ? route.snpa : *kind == RouteKind::relayed_prefix ? route.net : "#";
        break;
    case RouteKind::local_nsap:
    case RouteKind::default_subnet: return std::nullopt;
    }
    return fmt::format("e2i add xgr {} {} {} H{} H{} {} {} 1 {} {} {} {} H{} H{}", route.entity,
                       route.entity == cons_entity ? 0 : clnp_sap, route.entry, mask, destination, nature, route.subnet,
                       route.route_type, route.skip, route.snpa_length, route.snpa_format, or_empty_mark(hop),
                       or_empty_mark(route.private_data));
}

std::string route_section(const RouteLists& routes, const SubnetTable& subnets, std::string_view clnp_nsap_hex) {
    std::string text = "###### Route Manager ######\n\n";
    auto write = [&](const route_entry& route) {
        if (auto line = format_save(route)) text += fmt::format("sendoper \"{}\" on opdv\n", *line);
    };
    for (const auto& route : routes.cons) write(route);
    for (const auto& route : routes.clnp) {
        auto kind = kind_of(route);
        bool active_default =
            kind == RouteKind::default_subnet && route.route_type == route_type::active_default_subnet;
        if (kind != RouteKind::local_nsap && !active_default) write(route);
    }
    for (int number = 1; number < subnet_count; ++number) {
        const auto& subnet = subnets[number];
        if (subnet.is_default != 1) continue;
        bool inactive = subnet.brought_up() && subnet.subset == Subset::null;
        text += fmt::format("sendoper \"e2i add xgr 41 100 {} H# H# 0 {} 1 {} H# H#\" on opdv\n",
                            default_subnet_route_id, number, inactive ? "0 0 1 5" : "1 0 0 0");
    }
    // The route to the local NSAP; "H#" when none is set, which the command language reads as no octets.
    std::string local = clnp_nsap_hex.empty() ? "#" : std::string{clnp_nsap_hex};
    text += fmt::format("sendoper \"e2i add xgr 41 100 0 H# H{} 4 0 1 0 130 5 4 H# H#\" on opdv\n\n", local);
    return text;
}

}  // namespace kesta::console
