// The console's routing entries (ISO 9542 and ISO 10589-style static routes of the CLNP entity, and the CONS
// routes of the network entity over X.25): the record, the four lists, the line a route shows, and the routes'
// section of the configuration file.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::console {

class SubnetTable;

/// The engine entities that hold routes.
inline constexpr std::int16_t cons_entity = 30;
inline constexpr std::int16_t clnp_entity = 41;

enum class RouteFamily : std::int16_t { es = 0, is = 1, general = 2 };

/// "Route Type" of the engine.
namespace route_type {
inline constexpr std::int16_t by_snpa = 0;
inline constexpr std::int16_t active_default_subnet = 1;
inline constexpr std::int16_t by_net = 2;
}  // namespace route_type

/// The longest address of a route, in hexadecimal digits.
inline constexpr std::size_t most_route_digits = 48;

/// One route. Every text is lower-case hexadecimal digits, empty when absent. ES and IS entries use only the
/// head, `subnet_alt`, `address`, `es_snpa` and the two extra numbers; `entry` holds their subnet.
struct route_entry {
    std::int16_t entity = 0;
    std::int16_t dynamic = 0;
    RouteFamily route_family = RouteFamily::general;
    std::uint16_t entry = 0;  ///< the identifier in the engine's ordered table, or an ES or IS entry's subnet
    std::string mask;         ///< one "f" a prefix digit (and a "0" after an odd count); empty for a host route
    std::string nsap;
    std::string net;
    std::string snpa;
    std::int16_t subnet = 0;
    std::int16_t subnet_alt = 0;
    std::int16_t skip = 0;
    std::int16_t snpa_length = 0;
    std::int16_t snpa_format = 0;
    std::int16_t route_type = 0;
    std::int16_t route_info = 0;
    std::string private_data;
    std::string address;
    std::string es_snpa;
    std::int16_t extra1 = 0;
    std::int16_t extra2 = 0;
};

enum class RouteKind {
    direct_host,
    relayed_host,
    is_route,
    direct_prefix,
    relayed_prefix,
    extract_prefix,
    local_nsap,
    default_subnet,
};

/// The kind that a general route entry's fields make it; nothing for another family or no kind.
std::optional<RouteKind> kind_of(const route_entry& route);

/// The next hop on the X.25 path: a CONS route, or a CLNP route over the X.25 subnet.
bool on_x25_path(const route_entry& route);

/// `x25snpa_len`: the length digit of the X.25 form.
char x25_snpa_length_digit(std::size_t digits);
/// An X.121 address in the X.25 form of a route's SNPA: its length digit, the digits, a "0" to fill the octet.
std::string x25_snpa_form(std::string_view digits);

/// `format_type`: the three-character type, or nothing.
std::optional<std::string> format_type(const route_entry& route);
/// `format_snpa`: the SNPA as shown; nothing when an X.25-form SNPA has no length digit.
std::optional<std::string> format_snpa(const route_entry& route);
/// `format_route`: the list line, or nothing for a record of no kind.
std::optional<std::string> format_route(const route_entry& route);
/// `format_save`: the operator text that makes the route again, or nothing.
std::optional<std::string> format_save(const route_entry& route);

/// The routes the console holds, each list in the engine's order. A record stays where it is while others come
/// and go, so that the Route Manager's rows can point at their records.
struct RouteLists {
    std::list<route_entry> cons;
    std::list<route_entry> clnp;
    std::list<route_entry> es;
    std::list<route_entry> is;
};

/// `save_route`: the routes' section; `clnp_nsap_hex` is the local CLNP NSAP in digits.
std::string route_section(const RouteLists& routes, const SubnetTable& subnets, std::string_view clnp_nsap_hex);

}  // namespace kesta::console
