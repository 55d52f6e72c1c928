#include "programs/stackconsole/model/network_commands.h"

#include <fmt/format.h>
#include <fmt/printf.h>

#include <array>
#include <functional>

#include "lib/cmd/commands.h"
#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/errors.h"
#include "programs/stackconsole/model/messages.h"

namespace kesta::console {
namespace {

/// The items of the answers (ISO 9542 tables of the CLNP entity, as the engine reports them).
namespace item {
inline constexpr std::uint16_t snpa = 0x601;
inline constexpr std::uint16_t nsap = 0x602;
inline constexpr std::uint16_t net = 0x603;
inline constexpr std::uint16_t prefix = 0x604;
inline constexpr std::uint16_t subnet_identifier = 0x605;
inline constexpr std::uint16_t private_data = 0x606;
inline constexpr std::uint16_t result = 0x109;
inline constexpr std::uint16_t subnet = 0x10B;
inline constexpr std::uint16_t value_10c = 0x10C;
inline constexpr std::uint16_t route = 0x10D;
inline constexpr std::uint16_t word = 0x100;
inline constexpr std::uint16_t value_10e = 0x10E;
}  // namespace item

constexpr std::uint8_t answer_code = 13;
/// The engine's subnet state: defined (0x02), and an attachment of it up (0x01).
constexpr int engine_link_up = 0x01;
/// The timers of a subnetwork as the engine creates it, in seconds.
constexpr int engine_initial_timer = 1;
constexpr int invalid_sap = 14;

/// Whether the engine's error is one that the command names.
bool known_refusal(int code, int error) {
    if (error == invalid_sap) return true;
    switch (code) {
    case e2i_code::add_esi:
    case e2i_code::add_isi: return error >= 1 && error <= 4;
    case e2i_code::add_xgr: return error >= 1 && error <= 5;
    case e2i_code::set: return error == 4;
    default: return false;
    }
}

bool operator_address(std::string_view text) {
    return text.starts_with('H') || text.starts_with('C');
}

/// Reads the items of one record in order.
class ItemReader {
public:
    explicit ItemReader(cmd::bmr_list& answer) : answer_(answer) {}

    std::optional<std::uint16_t> next_tag() {
        std::uint16_t tag = 0;
        if (cmd::next_tlv_id(answer_, &tag) != 0) return std::nullopt;
        return static_cast<std::uint16_t>(tag & 0x7FFF);
    }
    /// The next item, which must have the tag (bit 15 aside).
    std::optional<cmd::TlvItem> take(std::uint16_t tag) {
        if (next_tag() != tag) return std::nullopt;
        cmd::TlvItem found;
        if (cmd::get_next_tlv(answer_, &found) != 0) return std::nullopt;
        return found;
    }
    /// Passes over the next item when it has the tag.
    void skip_if(std::uint16_t tag) {
        if (next_tag() == tag) take(tag);
    }
    /// Passes over the items up to the next one with the tag, or to the end of the record.
    void skip_until(std::uint16_t tag) {
        for (auto next = next_tag(); next && *next != tag; next = next_tag())
            if (!take(*next)) return;
    }
    std::optional<std::int16_t> number(std::uint16_t tag) {
        auto found = take(tag);
        if (!found) return std::nullopt;
        return static_cast<std::int16_t>(found->number());
    }
    /// An address item's octets, as digits. The item's length is the address's: the library's value holds no
    /// length octet of its own, which only its stored form adds.
    std::optional<std::string> address(std::uint16_t tag) {
        auto found = take(tag);
        if (!found) return std::nullopt;
        return hex_to_ascii(found->value);
    }

private:
    cmd::bmr_list& answer_;
};

/// Releases the answer, whatever the command comes to.
struct HeldAnswer {
    cmd::bmr_list list;
    ~HeldAnswer() { cmd::relosibuf(list); }
};

}  // namespace

struct NetworkCommands::Exchange {
    ItemReader items;
};

std::optional<std::string> e2i_heading(int code) {
    switch (code) {
    case e2i_code::show_sbn: return "E2I SHOW SBN";
    case e2i_code::show_gri: return "E2I SHOW GRI";
    case e2i_code::show_esi: return "E2I SHOW ESI";
    case e2i_code::show_isi: return "E2I SHOW ISI";
    case e2i_code::add_esi: return "E2I ADD ESI";
    case e2i_code::add_isi: return "E2I ADD ISI";
    case e2i_code::add_xgr: return "E2I ADD XGR";
    case e2i_code::del_esi: return "E2I DEL ESI";
    case e2i_code::del_isi: return "E2I DEL ISI";
    case e2i_code::del_xgr: return "E2I DEL XGR";
    case e2i_code::set: return "E2I SET";
    default: return std::nullopt;
    }
}

std::optional<std::string> NetworkCommands::refusal_text() const {
    int code = e2i_errno_ & 0xFF;
    int error = e2i_errno_ >> 8;
    auto heading = e2i_heading(code);
    if (!heading || !known_refusal(code, error)) return std::nullopt;
    std::string_view text;
    if (error == invalid_sap) {
        text = "Invalid SAP. Command: %s\n";
    } else if (code == e2i_code::add_xgr) {
        constexpr std::array<std::string_view, 5> route_texts{
            "Parameter error. Command: %s\n", "Invalid Subnet. Command: %s\n", "Resource shortage. Command: %s\n",
            "Duplicate entry. Command: %s\n", "No entry. Command: %s\n"};
        text = route_texts[static_cast<std::size_t>(error - 1)];
    } else if (error == 3) {
        text = "Locked entry. Command: %s\n";
    } else if (error == 4) {
        text = "Invalid Subnet. Command: %s\n";
    } else {
        text = "Element shortage. Command: %s\n";
    }
    return fmt::sprintf(std::string{text}, *heading);
}

E2iResult NetworkCommands::command(int code, const std::string& text, bool single,
                                   const std::function<bool(Exchange&)>& read, bool every_record) {
    HeldAnswer answer;
    if (cmd::kesta_cmd(ctx_, text, answer.list, nullptr, single ? 1 : 0) != 0)
        throw ConsoleError(error_code::generic, ErrorClass::engine);
    auto result = E2iResult::failed;
    cmd::rewind_answer(answer.list);
    for (bool more = answer.list.record != nullptr; more; more = every_record && cmd::get_next_bmr(answer.list) == 0) {
        const auto* header = answer.list.record;
        int entity = header[cmd::record_octet::entity];
        bool general_routes = code == e2i_code::show_gri || code == e2i_code::add_xgr || code == e2i_code::del_xgr;
        bool ours = entity == clnp_entity || (general_routes && entity == cons_entity);
        cmd::TlvItem status;
        if (!ours || header[cmd::record_octet::code] != answer_code ||
            cmd::get_tlv(answer.list, item::result, &status) != 0 || (status.number() & 0xFF) != unsigned(code))
            continue;
        int error = static_cast<int>(status.number() >> 8 & 0xFF);
        if (error == 0) {
            Exchange exchange{ItemReader{answer.list}};
            result = read(exchange) ? E2iResult::ok : E2iResult::failed;
        } else if (known_refusal(code, error)) {
            e2i_errno_ = error << 8 | code;
            result = E2iResult::refused;
        } else {
            result = E2iResult::failed;
        }
    }
    return result;
}

E2iResult NetworkCommands::show_sbn(SubnetTable& subnets, std::optional<int> subnet) {
    auto text = subnet ? fmt::format("e2i show sbn 41 100 {}", *subnet) : std::string{"e2i show sbn 41 100 -1"};
    return command(
        e2i_code::show_sbn, text, subnet.has_value(),
        [&](Exchange& exchange) {
            auto& items = exchange.items;
            while (auto number = items.number(item::subnet)) {
                // The engine gives the subnet's key, its identifier octets, the number of its attachments, then
                // its state before its partial value; each attachment's SNPA and counters follow.
                auto entry = items.number(item::word);
                items.skip_if(item::subnet_identifier);
                auto attachments = items.number(item::value_10c);
                auto state = items.number(item::word);
                auto partial = items.number(item::word);
                auto engine_subset = items.number(item::word | 0x01);
                auto flags = items.number(item::word | 0x01);
                auto ct_is = items.number(item::word);
                auto ct_es = items.number(item::word);
                auto holding = items.number(item::value_10e);
                if (!entry || !attachments || !partial || !state || !engine_subset || !flags || !ct_is || !ct_es ||
                    !holding)
                    return false;
                if (!valid_subnet(*number)) continue;
                auto& record = subnets[*number];
                record.type = *flags & feature::loopback   ? SubnetKind::loopback
                              : *flags & feature::over_x25 ? SubnetKind::x25
                                                           : SubnetKind::lan;
                // The engine's subset is ISO 8473's protocol code: 2 full, 1 non-segmenting, 0 null.
                int protocol = *engine_subset & 0xFF;
                if (protocol > 2)
                    std::fprintf(stderr, "Invalid subnet type for subnet %d set to Full Protocol\n", *number);
                record.subset = protocol == 0 ? Subset::null : protocol == 1 ? Subset::non_segmenting : Subset::full;
                record.alt_number = *entry;
                record.attachments = *attachments;
                record.partial = *partial;
                // The engine creates every subnetwork that its SAP tree describes and reports each as defined,
                // also those that nothing has set or brought up: with its link down, Partial and Features 0 and
                // its three timers at their first second, the subnet is free, and the console's own defaults
                // stand for it. Any other subnet runs in the engine, with its link up or down.
                const bool untouched = !(*state & engine_link_up) && *partial == 0 && *flags == 0 &&
                                       *ct_is == engine_initial_timer && *ct_es == engine_initial_timer &&
                                       *holding == engine_initial_timer;
                record.state = untouched                 ? SubnetState::free
                               : *state & engine_link_up ? SubnetState::running_up
                                                         : SubnetState::running_down;
                record.flags_proto = *engine_subset;
                record.features = *flags;
                record.ct_is = *ct_is;
                record.ct_es = *ct_es;
                record.holding = *holding;
                items.skip_until(item::subnet);
            }
            return true;
        },
        true);
}

E2iResult NetworkCommands::show_systems(std::vector<route_entry>& list, int code, int subnet, bool learned) {
    bool end_systems = code == e2i_code::show_esi;
    auto text = fmt::format("e2i show {} 41 100 {} {}", end_systems ? "esi" : "isi", subnet, learned ? "D" : "L");
    std::vector<route_entry> systems;
    auto result = command(
        code, text, false,
        [&](Exchange& exchange) {
            auto& items = exchange.items;
            // A display with no system has no group: only its summary.
            if (items.next_tag() != item::subnet) return true;
            auto number = items.number(item::subnet);
            auto entry = items.number(item::word);
            if (!number || !entry) return false;
            std::uint16_t address_tag = end_systems ? item::nsap : item::net;
            // Each system is a group; what follows the last is the display's summary.
            while (items.next_tag() == address_tag) {
                route_entry system;
                system.entity = clnp_entity;
                system.dynamic = learned ? 1 : 0;
                system.route_family = end_systems ? RouteFamily::es : RouteFamily::is;
                system.entry = static_cast<std::uint16_t>(*number);
                system.subnet_alt = *entry;
                auto address = items.address(address_tag);
                auto snpa = items.address(item::snpa);
                auto first = items.number(item::value_10c);
                auto second = items.number(item::value_10e);
                if (!address || !snpa || !first || !second) return false;
                system.address = *address;
                system.es_snpa = *snpa;
                system.extra1 = *first;
                system.extra2 = *second;
                systems.insert(systems.begin(), std::move(system));
            }
            return true;
        },
        true);
    if (result == E2iResult::ok) list = std::move(systems);
    return result;
}

E2iResult NetworkCommands::show_esi(std::vector<route_entry>& list, int subnet, bool learned) {
    return show_systems(list, e2i_code::show_esi, subnet, learned);
}

E2iResult NetworkCommands::show_isi(std::vector<route_entry>& list, int subnet, bool learned) {
    return show_systems(list, e2i_code::show_isi, subnet, learned);
}

E2iResult NetworkCommands::show_gri(std::vector<route_entry>& list, int entity, std::optional<std::uint16_t> route) {
    auto text = route ? fmt::format("e2i show gri {} {} {}", entity, entity == cons_entity ? 0 : 100, *route)
                      : fmt::format("e2i show gri {} {} -1", entity, entity == cons_entity ? 0 : 100);
    std::vector<route_entry> routes;
    auto result = command(
        e2i_code::show_gri, text, route.has_value(),
        [&](Exchange& exchange) {
            auto& items = exchange.items;
            while (auto number = items.number(item::route)) {
                route_entry general;
                general.entity = static_cast<std::int16_t>(entity);
                general.entry = static_cast<std::uint16_t>(*number);
                if (items.next_tag() == item::prefix) general.mask = items.address(item::prefix).value_or("");
                if (items.next_tag() == item::nsap)
                    general.nsap = *items.address(item::nsap);
                else if (items.next_tag() == item::net)
                    general.net = *items.address(item::net);
                else
                    return false;
                std::array<std::optional<std::int16_t>, 7> values{
                    items.number(item::subnet),   items.number(item::word), items.number(item::value_10c),
                    items.number(item::word),     items.number(item::word), items.number(item::word),
                    items.number(item::value_10e)};
                for (const auto& value : values)
                    if (!value) return false;
                general.subnet = *values[0];
                general.subnet_alt = *values[1];
                general.skip = *values[2];
                general.snpa_length = *values[3];
                general.snpa_format = *values[4] >= 4 && *values[4] <= 6 ? *values[4] : 6;
                general.route_type = *values[5];
                general.route_info = *values[6];
                if (items.next_tag() == item::snpa)
                    general.snpa = *items.address(item::snpa);
                else if (items.next_tag() == item::net)
                    general.net = *items.address(item::net);
                if (items.next_tag() == item::private_data)
                    general.private_data = items.address(item::private_data).value_or("");
                routes.push_back(std::move(general));
            }
            return true;
        },
        true);
    if (result == E2iResult::ok) list = std::move(routes);
    return result;
}

E2iResult NetworkCommands::add_esi(int subnet, std::string_view address, std::string_view snpa, int n) {
    if (!operator_address(address) || !operator_address(snpa)) return E2iResult::failed;
    return command(
        e2i_code::add_esi, fmt::format("e2i add esi 41 100 {} {} {} {}", subnet, address, snpa, n), true,
        [](Exchange&) { return true; }, false);
}

E2iResult NetworkCommands::add_isi(int subnet, std::string_view address, std::string_view snpa, int n) {
    if (!operator_address(address) || !operator_address(snpa)) return E2iResult::failed;
    return command(
        e2i_code::add_isi, fmt::format("e2i add isi 41 100 {} {} {} {}", subnet, address, snpa, n), true,
        [](Exchange&) { return true; }, false);
}

E2iResult NetworkCommands::del_esi(int subnet, std::string_view address, int& entry) {
    if (!operator_address(address)) return E2iResult::failed;
    return command(
        e2i_code::del_esi, fmt::format("e2i del esi 41 100 {} {}", subnet, address), true,
        [&](Exchange& exchange) {
            auto found = exchange.items.number(item::word);
            if (found) entry = *found;
            return found.has_value();
        },
        false);
}

E2iResult NetworkCommands::del_isi(int subnet, std::string_view address, int& entry) {
    if (!operator_address(address)) return E2iResult::failed;
    return command(
        e2i_code::del_isi, fmt::format("e2i del isi 41 100 {} {}", subnet, address), true,
        [&](Exchange& exchange) {
            auto found = exchange.items.number(item::word);
            if (found) entry = *found;
            return found.has_value();
        },
        false);
}

E2iResult NetworkCommands::add_xgr(const RouteCommand& route) {
    for (std::string_view text : {std::string_view{route.mask}, std::string_view{route.destination},
                                  std::string_view{route.next_hop}, std::string_view{route.private_data}})
        if (!operator_address(text)) return E2iResult::failed;
    auto text = fmt::format("e2i add xgr {} {} {} {} {} {} {} 1 {} {} {} {} {} {}", route.entity,
                            route.entity == cons_entity ? 0 : 100, route.route, route.mask, route.destination,
                            route.nature, route.subnet, route.route_type, route.skip, route.snpa_length,
                            route.snpa_format, route.next_hop, route.private_data);
    return command(
        e2i_code::add_xgr, text, true, [](Exchange&) { return true; }, false);
}

E2iResult NetworkCommands::del_xgr(int entity, unsigned route, std::string_view mask, std::string_view destination,
                                   int nature, int& entry) {
    if (!operator_address(mask) || !operator_address(destination)) return E2iResult::failed;
    auto text = fmt::format("e2i del xgr {} {} {} {} {} {} 0 0", entity, entity == cons_entity ? 0 : 100, route, mask,
                            destination, nature);
    return command(
        e2i_code::del_xgr, text, true,
        [&](Exchange& exchange) {
            auto found = exchange.items.number(item::word);
            if (found) entry = *found;
            return found.has_value();
        },
        false);
}

E2iResult NetworkCommands::set(int subnet, int features, int ct_is, int ct_es, int holding, std::uint16_t flags) {
    auto text =
        fmt::format("e2i set 41 100 {} 1 {} {} {} {} {:04x}", subnet, features & 0xFFF, ct_is, ct_es, holding, flags);
    return command(
        e2i_code::set, text, true, [](Exchange&) { return true; }, false);
}

namespace {

/// The engine's route to the local NSAP: a host route to the NSAP of SAP 130, which the engine reaches itself.
RouteCommand local_route_command(std::string_view nsap_hex) {
    constexpr int host_nature = 4;
    constexpr int local_sap = 130;
    constexpr int local_length = 5;
    constexpr int local_format = 4;
    RouteCommand route;
    route.destination = nsap_hex.empty() ? std::string{"H#"} : "H" + std::string{nsap_hex};
    route.nature = host_nature;
    route.skip = local_sap;
    route.snpa_length = local_length;
    route.snpa_format = local_format;
    return route;
}

}  // namespace

E2iResult update_local_route(NetworkCommands& commands, RouteLists& routes, std::string_view clnp_nsap_hex) {
    auto local = std::ranges::find_if(routes.clnp, [](const route_entry& route) {
        return route.entity == clnp_entity && kind_of(route) == RouteKind::local_nsap;
    });
    if (local != routes.clnp.end()) {
        auto old = local_route_command(local->nsap);
        old.route = local->entry;
        int entry = 0;
        if (auto deleted = commands.del_xgr(clnp_entity, local->entry, old.mask, old.destination, old.nature, entry);
            deleted != E2iResult::ok)
            return deleted;
        auto wanted = local_route_command(clnp_nsap_hex);
        wanted.route = local->entry;
        if (auto added = commands.add_xgr(wanted); added != E2iResult::ok) {
            commands.add_xgr(old);
            return added;
        }
        local->nsap = clnp_nsap_hex;
        return E2iResult::ok;
    }
    auto added = commands.add_xgr(local_route_command(clnp_nsap_hex));
    if (added != E2iResult::ok) return added;
    route_entry route;
    route.entity = clnp_entity;
    route.nsap = clnp_nsap_hex;
    route.skip = 130;
    route.snpa_length = 5;
    route.snpa_format = 4;
    routes.clnp.push_back(std::move(route));
    return E2iResult::ok;
}

void NetworkCommands::laup(int subnet) {
    HeldAnswer answer;
    if (cmd::kesta_cmd(ctx_, fmt::format("e2i laup 41 100 {}", subnet), answer.list, nullptr, 0) != 0)
        throw ConsoleError(error_code::generic, ErrorClass::engine);
}

void NetworkCommands::ladown(int subnet) {
    HeldAnswer answer;
    if (cmd::kesta_cmd(ctx_, fmt::format("e2i ladown 41 100 {}", subnet), answer.list, nullptr, 0) != 0)
        throw ConsoleError(error_code::generic, ErrorClass::engine);
}

}  // namespace kesta::console
