// The console's commands to the network layer of the running engine: the ES-IS and routing tables of the CLNP
// entity and the routes of the network entity over X.25 ("e2i" operator commands), with the engine's refusals
// kept for the editors' notices.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/cmd/connection.h"
#include "programs/stackconsole/model/routes.h"
#include "programs/stackconsole/model/subnets.h"

namespace kesta::console {

/// What an e2i command came to.
enum class E2iResult {
    ok = 0,
    refused = -1,  ///< the engine refused it for a reason it names: `e2i_errno` tells which
    failed = 1,    ///< the answer did not fit, or the command could not be formed; nothing was changed here
};

/// The operator commands' codes, as the engine's answers carry them.
namespace e2i_code {
inline constexpr int show_sbn = 16, show_gri = 18, show_esi = 20, show_isi = 21;
inline constexpr int add_esi = 36, add_isi = 37, add_xgr = 38;
inline constexpr int del_esi = 52, del_isi = 53, del_xgr = 54, set = 64;
}  // namespace e2i_code

/// The fields of a general route as "e2i add xgr" takes them; the texts are "H" and digits, or "C" and
/// characters.
struct RouteCommand {
    int entity = clnp_entity;
    unsigned route = 0;
    std::string mask = "H#";
    std::string destination = "H#";
    int nature = 0;
    int subnet = 0;
    int route_type = 0;
    int skip = 0;
    int snpa_length = 0;
    int snpa_format = 0;
    std::string next_hop = "H#";
    std::string private_data = "H#";
};

class NetworkCommands {
public:
    explicit NetworkCommands(cmd::ConnectionContext& ctx) : ctx_(ctx) {}

    /// One subnet into its record of `subnets`, or every one with `subnet` nothing.
    E2iResult show_sbn(SubnetTable& subnets, std::optional<int> subnet);
    /// The end or intermediate systems of a subnet: the configured ("L") or learned ("D") ones, newest first.
    E2iResult show_esi(std::vector<route_entry>& list, int subnet, bool learned);
    E2iResult show_isi(std::vector<route_entry>& list, int subnet, bool learned);
    /// One route of the entity, or every one with `route` nothing, in the engine's order.
    E2iResult show_gri(std::vector<route_entry>& list, int entity, std::optional<std::uint16_t> route);

    E2iResult add_esi(int subnet, std::string_view address, std::string_view snpa, int n);
    E2iResult add_isi(int subnet, std::string_view address, std::string_view snpa, int n);
    E2iResult del_esi(int subnet, std::string_view address, int& entry);
    E2iResult del_isi(int subnet, std::string_view address, int& entry);
    E2iResult add_xgr(const RouteCommand& route);
    E2iResult del_xgr(int entity, unsigned route, std::string_view mask, std::string_view destination, int nature,
                      int& entry);
    /// "e2i set": features (12 bits), the three timers and Flags+Proto.
    E2iResult set(int subnet, int features, int ct_is, int ct_es, int holding, std::uint16_t flags_proto);
    /// Brings a local attachment up or down; the answer is not examined.
    void laup(int subnet);
    void ladown(int subnet);

    /// (engine error << 8) | command code of the last refusal.
    int e2i_errno() const { return e2i_errno_; }
    /// `e2i_error`'s text for the last refusal: the catalogue message with the command's heading; nothing for a
    /// pair the catalogue has no message for.
    std::optional<std::string> refusal_text() const;

private:
    struct Exchange;
    E2iResult command(int code, const std::string& text, bool single, const std::function<bool(Exchange&)>& read,
                      bool every_record);
    E2iResult show_systems(std::vector<route_entry>& list, int code, int subnet, bool learned);

    cmd::ConnectionContext& ctx_;
    int e2i_errno_ = 0;
};

/// `update_loop`: the route to the local NSAP follows the CLNP NSAP: the engine's route is replaced, or made
/// and appended to the CLNP routes. When the engine refuses the new route, the old one is put back.
E2iResult update_local_route(NetworkCommands& commands, RouteLists& routes, std::string_view clnp_nsap_hex);

/// `e2i_cmd_str`: the heading of a command code, such as "E2I ADD ISI"; nothing for an unknown code.
std::optional<std::string> e2i_heading(int code);

}  // namespace kesta::console
