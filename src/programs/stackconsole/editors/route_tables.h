// The console's route lists as mirrors of the running engine's routing tables: reading them, adding a route to
// the engine or taking one out, the identifiers that order the prefix routes (the engine tries them in that
// order), and the routes that go with a deleted subnet. Every change is made in the engine first and in the list
// once the engine took it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <optional>

#include "programs/stackconsole/model/network_commands.h"
#include "programs/stackconsole/model/routes.h"
#include "programs/stackconsole/model/subnets.h"

namespace kesta::console::editors {

/// The identifiers that order the prefix routes: the first is 10, renumbering steps by 10, and none passes this.
inline constexpr std::uint16_t first_prefix_identifier = 10;
inline constexpr std::uint16_t prefix_identifier_step = 10;
inline constexpr std::uint16_t last_prefix_identifier = 32766;

/// Where a new prefix route goes among its neighbours' identifiers (`get_entry`); nothing when there is no room
/// between them and the list must be renumbered first.
std::optional<std::uint16_t> identifier_between(std::optional<std::uint16_t> above, std::optional<std::uint16_t> below);

/// The "e2i add xgr" fields of a general route entry, by its kind; nothing for a record of no kind.
std::optional<RouteCommand> add_command(const route_entry& route);

class RouteTables {
public:
    /// `refused` shows the engine's refusal, or the console's own failure, to the user; it is called once for
    /// every operation that answers false.
    RouteTables(NetworkCommands& commands, RouteLists& lists, const SubnetTable& subnets, std::function<void()> refused)
        : commands_(commands), lists_(lists), subnets_(subnets), refused_(std::move(refused)) {}

    /// `update_cons`, `update_clnp_static`, `update_clnp_dynamic`: the lists read again from the engine.
    bool update_cons();
    bool update_clnp_static();
    bool update_clnp_dynamic();
    /// All three, in that order, stopping at the first that fails.
    bool update_all() { return update_cons() && update_clnp_static() && update_clnp_dynamic(); }

    /// `add_cmd`, `delete_cmd`: the route into or out of the engine; a record of no kind sends nothing.
    bool add(const route_entry& route);
    bool remove(const route_entry& route);
    /// Takes `old` out of the engine and puts `wanted` in its place; when the engine refuses the new route the old
    /// one is put back, so that engine and list still agree. `old` takes the new values only on success.
    bool replace(route_entry& old, const route_entry& wanted);

    /// `reorder_rtbl`: the prefix routes of the list numbered 10, 20, 30, ... in the engine.
    bool renumber(std::list<route_entry>& list);

    /// `update_loop`: the route to the local NSAP follows the local CLNP NSAP.
    bool follow_local_nsap(std::string_view clnp_nsap_hex);

    /// `route_del_by_subnet`: every CLNP route and ES or IS entry of the subnet out of the engine and the lists;
    /// true when one went.
    bool delete_by_subnet(int subnet);

    /// The list of general routes of an entity.
    std::list<route_entry>& routes_of(int entity) { return entity == cons_entity ? lists_.cons : lists_.clnp; }

private:
    bool checked(E2iResult result);
    bool read(E2iResult result);
    E2iResult removal(const route_entry& route);
    bool read_general(std::list<route_entry>& list, int entity);

    NetworkCommands& commands_;
    RouteLists& lists_;
    const SubnetTable& subnets_;
    std::function<void()> refused_;
};

}  // namespace kesta::console::editors
