// The "E2I" command tree, its value areas, the text and binary executors, and the entity and SAP check.
#include "engine/network/esis/commands.h"

#include <array>

#include "engine/admin/binary_commands.h"
#include "engine/admin/language/command_tree.h"
#include "engine/admin/text_commands.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/esis/command_operations.h"
#include "engine/network/esis/registry.h"

namespace kesta::network::esis {

using admin::Command;
using admin::CommandList;
using admin::Parameter;
using admin::ValueCell;
using Type = admin::ParameterType;

namespace {

/// The entity kinds that keep ES-IS blocks.
constexpr std::uint8_t clnp_kind = 6;
constexpr std::uint8_t cons_kind = 1;
/// The kernel's own reporter, which answers for an entity that is not there.
constexpr int kernel_reporter = 99;

constexpr std::uint8_t absent = 0xFF;

template <int longest>
using CountedCell = std::array<std::uint8_t, longest + 2>;

// The value areas: one for each label, shared by the commands that have it. Every address field of the tables holds
// 23 octets and a private part 8, so the parameters accept no longer value.
std::int32_t v_entity, v_sap, v_reset, v_skip, v_snpa_length, v_snpa_format, v_nature, v_rank, v_route_type, v_timer,
    v_mode, v_partial, v_features, v_is_period, v_es_period, v_local_ht, v_elements, v_end_systems,
    v_intermediate_systems, v_rules, v_attachment, v_val_mode, v_key;
std::int64_t v_subnet, v_entry, v_id, v_primary_subnet, v_alternate_subnet;
CountedCell<23> v_nsap, v_primary_title, v_alternate_title, v_target, v_snpa, v_title;
CountedCell<24> v_mask, v_result;
CountedCell<8> v_private;
CountedCell<5> v_ident;
std::array<std::uint8_t, 2> v_type;
std::array<std::uint8_t, 3> v_flags_proto;

constexpr Flags<admin::ParameterFlag> optional_value = admin::ParameterFlag::optional;

constexpr Parameter p_entity{Type::int32, {}, 0, 0, 80, "Entity", &v_entity};
constexpr Parameter p_sap{Type::int32, {}, 0, 0, 255, "Sap", &v_sap};
constexpr Parameter p_nsap{Type::text_or_hex, {}, 0, 0, 23, "NSAP", ValueCell{v_nsap}};
constexpr Parameter p_subnet{Type::int64, {}, 0, -1, 65535, "Subnet", &v_subnet};
constexpr Parameter p_entry{Type::int64, {}, 0, -1, 65535, "Entry", &v_entry};
constexpr Parameter p_reset{Type::int32, optional_value, 0, 0, 1, "Reset_Stats", &v_reset};
constexpr Parameter p_type{Type::text, {}, 0, 1, 1, "Type(All/Lock/Dyn)", ValueCell{v_type}};
constexpr Parameter p_id{Type::int64, {}, 0, 0, 65535, "Id", &v_id};
constexpr Parameter p_mask{Type::text_or_hex, {}, 0, 0, 24, "Mask", ValueCell{v_mask}};
constexpr Parameter p_result{Type::text_or_hex, {}, 0, 0, 24, "Result", ValueCell{v_result}};
constexpr Parameter p_skip{Type::int32, {}, 0, 0, 256, "Skip", &v_skip};
constexpr Parameter p_snpa_length{Type::int32, {}, 0, 0, 48, "SNPA Length", &v_snpa_length};
constexpr Parameter p_snpa_format{Type::int32, {}, 0, 0, 6, "SNPA Format", &v_snpa_format};
constexpr Parameter p_private{Type::text_or_hex, optional_value, 0, 0, 8, "Private", ValueCell{v_private}};
constexpr Parameter p_nature{Type::int32, {}, 0, 0, 7, "Gri nature", &v_nature};
constexpr Parameter p_primary_subnet{Type::int64, {}, 0, 0, 65535, "Primary Subnet", &v_primary_subnet};
constexpr Parameter p_primary_title{Type::text_or_hex, {}, 0, 0, 23, "Primary TITLE", ValueCell{v_primary_title}};
constexpr Parameter p_alternate_subnet{Type::int64, {}, 0, -1, 65535, "Alternate Subnet", &v_alternate_subnet};
constexpr Parameter p_alternate_title{Type::text_or_hex, {}, 0, 0, 23, "Alternate TITLE", ValueCell{v_alternate_title}};
constexpr Parameter p_rank{Type::int32, {}, 0, 0, 255, "Route Rank", &v_rank};
constexpr Parameter p_route_type{Type::int32, {}, 0, 0, 2, "Route Type", &v_route_type};
constexpr Parameter p_target{Type::text_or_hex, {}, 0, 0, 23, "NSAP/TITLE", ValueCell{v_target}};
constexpr Parameter p_snpa{Type::text_or_hex, {}, 0, 0, 23, "SNPA", ValueCell{v_snpa}};
constexpr Parameter p_timer{Type::int32, optional_value, 0, 0, 1000, "Timer", &v_timer};
constexpr Parameter p_title{Type::text_or_hex, {}, 0, 0, 23, "TITLE", ValueCell{v_title}};
constexpr Parameter p_mode{Type::int32, optional_value, 0, 0, 2, "Mode", &v_mode};
constexpr Parameter p_partial{Type::int32, {}, 0, 0, 1, "Partial", &v_partial};
constexpr Parameter p_features{Type::int32, {}, 0, 0, 4095, "Features", &v_features};
constexpr Parameter p_is_period{Type::int32, {}, 0, 1, 1000, "CT IS Timer", &v_is_period};
constexpr Parameter p_es_period{Type::int32, {}, 0, 1, 1000, "CT ES Timer", &v_es_period};
constexpr Parameter p_local_ht{Type::int32, {}, 0, 1, 1000, "Local HT Timer", &v_local_ht};
constexpr Parameter p_flags_proto{Type::hex, {}, 0, 1, 2, "Flags+Proto", ValueCell{v_flags_proto}};
constexpr Parameter p_elements{Type::int32, {}, 0, 0, 1000, "El #", &v_elements};
constexpr Parameter p_end_systems{Type::int32, {}, 0, 0, 1000, "Es #", &v_end_systems};
constexpr Parameter p_intermediate_systems{Type::int32, {}, 0, 0, 1000, "Is #", &v_intermediate_systems};
constexpr Parameter p_rules{Type::int32, {}, 0, 0, 1000, "Si #", &v_rules};
constexpr Parameter p_attachment{Type::int32, {}, 0, 0, 127, "Local Att. #", &v_attachment};
constexpr Parameter p_laup_snpa{Type::text_or_hex, optional_value, 0, 0, 23, "Snpa", ValueCell{v_snpa}};
constexpr Parameter p_val_mode{Type::int32, {}, 0, 0, 3, "Val-Mode", &v_val_mode};
constexpr Parameter p_key{Type::int32, {}, 0, 0, 32767, "Key", &v_key};
constexpr Parameter p_ident{Type::text_or_hex, {}, 0, 0, 5, "ID", ValueCell{v_ident}};

template <const Parameter&... parameters>
constexpr std::array<const Parameter*, sizeof...(parameters) + 2> with{&p_entity, &p_sap, &parameters...};

/// A counted value cell: its value, or none when it was left out.
std::optional<OctetSpan> cell_value(OctetSpan cell) {
    if (cell[0] == absent) return std::nullopt;
    return cell.subspan(1, std::min<std::size_t>(cell[0], cell.size() - 1));
}
OctetSpan given(OctetSpan cell) {
    return cell_value(cell).value_or(OctetSpan{});
}

/// Runs an operation once the check let the command pass.
template <class Operation>
void checked(int code, Operation&& operation) {
    if (auto target = check_target(v_entity, v_sap, code)) operation(*target);
}

// Text executors.
void r_rout(const Command&) {
    checked(command_code::route_test, [](auto& t) { test_route(t, given(v_nsap), false); });
}
void r_rela(const Command&) {
    checked(command_code::relay_test, [](auto& t) { test_route(t, given(v_nsap), true); });
}
void r_ssub(const Command&) {
    checked(command_code::show_subnetworks, [](auto& t) { show_subnetworks(t, v_subnet, v_reset != 0); });
}
void r_ssii(const Command&) {
    checked(command_code::show_mapping_rules, [](auto& t) { show_mapping_rules(t, v_subnet, v_entry); });
}
void r_sgri(const Command&) {
    checked(command_code::show_routing_entries, [](auto& t) { show_routing_entries(t, v_entry); });
}
void r_srci(const Command&) {
    checked(command_code::show_route_cache, [](auto& t) { show_route_cache(t); });
}
void r_sesi(const Command&) {
    checked(command_code::show_end_systems,
            [](auto& t) { show_stations(t, false, v_subnet, static_cast<char>(v_type[0])); });
}
void r_sisi(const Command&) {
    checked(command_code::show_intermediate_systems,
            [](auto& t) { show_stations(t, true, v_subnet, static_cast<char>(v_type[0])); });
}
void r_asii(const Command&) {
    checked(command_code::add_mapping_rule, [](auto& t) {
        add_mapping_rule(t, {v_subnet, v_id, given(v_mask), given(v_result), v_skip, v_snpa_length, v_snpa_format,
                             given(v_private)});
    });
}
void r_agri(const Command&) {
    checked(command_code::add_routing_entry, [](auto& t) {
        add_routing_entry(t, {v_id, given(v_mask), given(v_result), v_primary_subnet, given(v_primary_title),
                              v_alternate_subnet, given(v_alternate_title)});
    });
}
void r_aesi(const Command&) {
    checked(command_code::add_end_system,
            [](auto& t) { add_station(t, false, v_subnet, given(v_nsap), given(v_snpa), v_timer); });
}
void r_aisi(const Command&) {
    checked(command_code::add_intermediate_system,
            [](auto& t) { add_station(t, true, v_subnet, given(v_title), given(v_snpa), v_timer); });
}
void r_axgr(const Command&) {
    checked(command_code::add_route, [](auto& t) {
        add_route(t, {v_id, given(v_mask), given(v_result), v_nature, v_primary_subnet, v_rank, v_route_type, v_skip,
                      v_snpa_length, v_snpa_format, given(v_target), given(v_private)});
    });
}
void r_dsii(const Command&) {
    checked(command_code::delete_mapping_rules, [](auto& t) { delete_mapping_rules(t, v_subnet, v_entry, v_mode); });
}
void r_dgri(const Command&) {
    checked(command_code::delete_routing_entries, [](auto& t) { delete_routing_entries(t, v_entry, v_mode); });
}
void r_desi(const Command&) {
    checked(command_code::delete_end_systems, [](auto& t) { delete_stations(t, false, v_subnet, given(v_nsap)); });
}
void r_disi(const Command&) {
    checked(command_code::delete_intermediate_systems,
            [](auto& t) { delete_stations(t, true, v_subnet, given(v_title)); });
}
void r_dxgr(const Command&) {
    checked(command_code::delete_route, [](auto& t) {
        delete_route(t, {v_entry, given(v_mask), given(v_result), v_nature, v_mode, v_rank});
    });
}
/// The flags octet and the protocol octet of "Flags+Proto"; one octet alone leaves the protocol 2.
std::pair<std::uint8_t, std::uint8_t> flags_and_protocol(OctetSpan value) {
    const std::uint8_t flags = value.empty() ? 0 : value[0];
    return {flags, value.size() >= 2 ? value[1] : std::uint8_t{2}};
}
void r_set(const Command&) {
    checked(command_code::set_subnetwork, [](auto& t) {
        auto [flags, protocol] = flags_and_protocol(given(v_flags_proto));
        set_subnetwork(t, {v_subnet, static_cast<std::uint8_t>(v_partial), flags, protocol, v_features, v_is_period,
                           v_es_period, v_local_ht});
    });
}
void r_ret(const Command&) {
    checked(command_code::reserve_records,
            [](auto& t) { reserve_records(t, v_subnet, v_elements, v_end_systems, v_intermediate_systems, v_rules); });
}
void r_laup(const Command&) {
    checked(command_code::attachment_up, [](auto& t) { raise_attachment(t, v_attachment, cell_value(v_snpa)); });
}
void r_lado(const Command&) {
    checked(command_code::attachment_down, [](auto& t) { lower_attachment(t, v_attachment); });
}
void r_def(const Command&) {
    checked(command_code::define_subnetwork,
            [](auto& t) { define_subnetwork(t, v_subnet, v_val_mode, v_key, given(v_ident)); });
}

constexpr Parameter keywords_of(const CommandList& list) {
    return {Type::sub_list, {}, 0, 0, 0, "", &list};
}

constexpr std::array<Command, 6> show_commands{{
    {"SII", r_ssii, with<p_subnet, p_entry>},
    {"GRI", r_sgri, with<p_entry>},
    {"RCI", r_srci, with<>},
    {"ESI", r_sesi, with<p_subnet, p_type>},
    {"ISI", r_sisi, with<p_subnet, p_type>},
    {"SBN", r_ssub, with<p_subnet, p_reset>},
}};
constexpr std::array<Command, 5> add_commands{{
    {"SII", r_asii, with<p_subnet, p_id, p_mask, p_result, p_skip, p_snpa_length, p_snpa_format, p_private>},
    {"GRI", r_agri,
     with<p_id, p_mask, p_result, p_primary_subnet, p_primary_title, p_alternate_subnet, p_alternate_title>},
    {"ESI", r_aesi, with<p_subnet, p_nsap, p_snpa, p_timer>},
    {"ISI", r_aisi, with<p_subnet, p_title, p_snpa, p_timer>},
    {"XGR", r_axgr,
     with<p_id, p_mask, p_result, p_nature, p_primary_subnet, p_rank, p_route_type, p_skip, p_snpa_length,
          p_snpa_format, p_target, p_private>},
}};
constexpr std::array<Command, 5> delete_commands{{
    {"SII", r_dsii, with<p_subnet, p_entry, p_mode>},
    {"GRI", r_dgri, with<p_entry, p_mode>},
    {"ESI", r_desi, with<p_subnet, p_nsap>},
    {"ISI", r_disi, with<p_subnet, p_title>},
    {"XGR", r_dxgr, with<p_entry, p_mask, p_result, p_nature, p_mode, p_rank>},
}};
const CommandList show_list{{show_commands}};
const CommandList add_list{{add_commands}};
const CommandList delete_list{{delete_commands}};
constexpr Parameter show_keyword = keywords_of(show_list);
constexpr Parameter add_keyword = keywords_of(add_list);
constexpr Parameter delete_keyword = keywords_of(delete_list);

constexpr std::array<const Parameter*, 1> show_parameters{&show_keyword};
constexpr std::array<const Parameter*, 1> add_parameters{&add_keyword};
constexpr std::array<const Parameter*, 1> delete_parameters{&delete_keyword};

constexpr std::array<Command, 10> e2i_commands{{
    {"rout", r_rout, with<p_nsap>},
    {"relay", r_rela, with<p_nsap>},
    {"show", nullptr, show_parameters},
    {"add", nullptr, add_parameters},
    {"del", nullptr, delete_parameters},
    {"set", r_set, with<p_subnet, p_partial, p_features, p_is_period, p_es_period, p_local_ht, p_flags_proto>},
    {"res", r_ret, with<p_subnet, p_elements, p_end_systems, p_intermediate_systems, p_rules>},
    {"laup", r_laup, with<p_attachment, p_laup_snpa>},
    {"ladown", r_lado, with<p_attachment>},
    {"define", r_def, with<p_subnet, p_val_mode, p_key, p_ident>},
}};
const CommandList e2i_list{{e2i_commands}};
constexpr Parameter e2i_keyword = keywords_of(e2i_list);
constexpr std::array<const Parameter*, 1> e2i_parameters{&e2i_keyword};
/// `ce2i`.
constexpr std::array<Command, 1> e2i_root{{{"E2I", nullptr, e2i_parameters}}};

constexpr bool fits(std::span<const Command> commands) {
    for (const auto& command : commands)
        for (const auto* parameter : command.parameters)
            if (!admin::destination_fits(*parameter)) return false;
    return true;
}
static_assert(fits(show_commands) && fits(add_commands) && fits(delete_commands) && fits(e2i_commands));

// Binary executors. Their items keep the ranges of the text form's parameters.

/// Reads a binary command's items in parameter order; the first that is missing, of the wrong kind or out of its
/// parameter's range spoils the reading.
class ItemReader {
public:
    bool ok() const { return ok_; }

    std::int64_t number(const Parameter& parameter) {
        if (!ok_) return 0;
        const std::int64_t* value = admin::TLVscalar();
        if (!value || *value < parameter.minimum || *value > parameter.maximum) {
            ok_ = false;
            return 0;
        }
        return *value;
    }
    std::int32_t integer(const Parameter& parameter) { return static_cast<std::int32_t>(number(parameter)); }

    /// An optional number: 0 when the next item is not one.
    std::int32_t optional_integer(const Parameter& parameter) {
        if (!ok_) return 0;
        const std::int64_t* value = admin::TLVscalar();
        if (!value) return 0;
        if (*value < parameter.minimum || *value > parameter.maximum) ok_ = false;
        return ok_ ? static_cast<std::int32_t>(*value) : 0;
    }

    OctetSpan string(const Parameter& parameter) {
        if (!ok_) return {};
        const std::uint8_t* value = admin::TLVstring(false);
        if (!value || value[0] < parameter.minimum || value[0] > parameter.maximum) {
            ok_ = false;
            return {};
        }
        return {value + 1, value[0]};
    }

    /// A string that may be absent or missing: none when it is missing, empty when it is given in the absent form.
    std::optional<OctetSpan> optional_string(const Parameter& parameter) {
        if (!ok_) return std::nullopt;
        if (const std::uint8_t* value = admin::TLVstring(false)) {
            if (value[0] > parameter.maximum) {
                ok_ = false;
                return std::nullopt;
            }
            return OctetSpan{value + 1, value[0]};
        }
        if (admin::TLVstring(true)) return OctetSpan{};
        return std::nullopt;
    }

private:
    bool ok_ = true;
};

/// Runs a binary command: reads Entity, Sap and the rest, then the check and the operation.
template <class Read>
int binary(int code, Read&& read) {
    ItemReader items;
    const std::int32_t entity = items.integer(p_entity);
    const std::int32_t sap = items.integer(p_sap);
    auto operation = read(items);
    if (!items.ok()) return 1;
    if (auto target = check_target(entity, sap, code)) operation(*target);
    return 0;
}

int b_rout() {
    return binary(command_code::route_test,
                  [](ItemReader& in) { return [nsap = in.string(p_nsap)](auto& t) { test_route(t, nsap, false); }; });
}
int b_rela() {
    return binary(command_code::relay_test,
                  [](ItemReader& in) { return [nsap = in.string(p_nsap)](auto& t) { test_route(t, nsap, true); }; });
}
int b_ssub() {
    return binary(command_code::show_subnetworks, [](ItemReader& in) {
        const auto subnet = in.number(p_subnet);
        const auto reset = in.optional_integer(p_reset);
        return [=](auto& t) { show_subnetworks(t, subnet, reset != 0); };
    });
}
int b_ssii() {
    return binary(command_code::show_mapping_rules, [](ItemReader& in) {
        const auto subnet = in.number(p_subnet);
        const auto entry = in.number(p_entry);
        return [=](auto& t) { show_mapping_rules(t, subnet, entry); };
    });
}
int b_sgri() {
    return binary(command_code::show_routing_entries, [](ItemReader& in) {
        return [entry = in.number(p_entry)](auto& t) { show_routing_entries(t, entry); };
    });
}
int b_srci() {
    return binary(command_code::show_route_cache, [](ItemReader&) { return [](auto& t) { show_route_cache(t); }; });
}
/// The first octet of the type item.
char type_letter(OctetSpan type) {
    return type.empty() ? '\0' : static_cast<char>(type[0]);
}
int b_sesi() {
    return binary(command_code::show_end_systems, [](ItemReader& in) {
        const auto subnet = in.number(p_subnet);
        const char type = type_letter(in.string(p_type));
        return [=](auto& t) { show_stations(t, false, subnet, type); };
    });
}
int b_sisi() {
    return binary(command_code::show_intermediate_systems, [](ItemReader& in) {
        const auto subnet = in.number(p_subnet);
        const char type = type_letter(in.string(p_type));
        return [=](auto& t) { show_stations(t, true, subnet, type); };
    });
}
int b_asii() {
    return binary(command_code::add_mapping_rule, [](ItemReader& in) {
        MappingRuleValues values;
        values.subnetwork = in.number(p_subnet);
        values.id = in.number(p_id);
        values.mask = in.string(p_mask);
        values.result = in.string(p_result);
        values.skip = in.integer(p_skip);
        values.snpa_length = in.integer(p_snpa_length);
        values.snpa_format = in.integer(p_snpa_format);
        values.extra = in.optional_string(p_private).value_or(OctetSpan{});
        return [=](auto& t) { add_mapping_rule(t, values); };
    });
}
int b_agri() {
    return binary(command_code::add_routing_entry, [](ItemReader& in) {
        RoutingEntryValues values;
        values.id = in.number(p_id);
        values.mask = in.string(p_mask);
        values.result = in.string(p_result);
        values.primary_subnetwork = in.number(p_primary_subnet);
        values.primary_title = in.string(p_primary_title);
        values.alternate_subnetwork = in.number(p_alternate_subnet);
        values.alternate_title = in.string(p_alternate_title);
        return [=](auto& t) { add_routing_entry(t, values); };
    });
}
template <bool intermediate>
int b_station() {
    return binary(intermediate ? command_code::add_intermediate_system : command_code::add_end_system,
                  [](ItemReader& in) {
                      const auto subnet = in.number(p_subnet);
                      const OctetSpan key = in.string(intermediate ? p_title : p_nsap);
                      const OctetSpan snpa = in.string(p_snpa);
                      const auto timer = in.optional_integer(p_timer);
                      return [=](auto& t) { add_station(t, intermediate, subnet, key, snpa, timer); };
                  });
}
int b_axgr() {
    return binary(command_code::add_route, [](ItemReader& in) {
        RouteValues values;
        values.id = in.number(p_id);
        values.mask = in.string(p_mask);
        values.result = in.string(p_result);
        values.nature = in.integer(p_nature);
        values.subnetwork = in.number(p_primary_subnet);
        values.rank = in.integer(p_rank);
        values.type = in.integer(p_route_type);
        values.skip = in.integer(p_skip);
        values.snpa_length = in.integer(p_snpa_length);
        values.snpa_format = in.integer(p_snpa_format);
        values.target = in.string(p_target);
        values.extra = in.optional_string(p_private).value_or(OctetSpan{});
        return [=](auto& t) { add_route(t, values); };
    });
}
int b_dsii() {
    return binary(command_code::delete_mapping_rules, [](ItemReader& in) {
        const auto subnet = in.number(p_subnet);
        const auto entry = in.number(p_entry);
        const auto mode = in.optional_integer(p_mode);
        return [=](auto& t) { delete_mapping_rules(t, subnet, entry, mode); };
    });
}
int b_dgri() {
    return binary(command_code::delete_routing_entries, [](ItemReader& in) {
        const auto entry = in.number(p_entry);
        const auto mode = in.optional_integer(p_mode);
        return [=](auto& t) { delete_routing_entries(t, entry, mode); };
    });
}
template <bool intermediate>
int b_delete_station() {
    return binary(intermediate ? command_code::delete_intermediate_systems : command_code::delete_end_systems,
                  [](ItemReader& in) {
                      const auto subnet = in.number(p_subnet);
                      const OctetSpan key = in.string(intermediate ? p_title : p_nsap);
                      return [=](auto& t) { delete_stations(t, intermediate, subnet, key); };
                  });
}
int b_dxgr() {
    return binary(command_code::delete_route, [](ItemReader& in) {
        RouteDeletion values;
        values.entry = in.number(p_entry);
        values.mask = in.string(p_mask);
        values.result = in.string(p_result);
        values.nature = in.integer(p_nature);
        values.mode = in.integer(p_mode);
        values.rank = in.integer(p_rank);
        return [=](auto& t) { delete_route(t, values); };
    });
}
int b_set() {
    return binary(command_code::set_subnetwork, [](ItemReader& in) {
        SubnetworkSettings settings;
        settings.subnetwork = in.number(p_subnet);
        settings.partial = static_cast<std::uint8_t>(in.integer(p_partial));
        settings.features = in.integer(p_features);
        // A timer of 0 keeps the subnetwork's current period.
        constexpr Parameter may_keep{Type::int32, {}, 0, 0, 1000, "", std::monostate{}};
        settings.is_period = in.integer(may_keep);
        settings.es_period = in.integer(may_keep);
        settings.local_holding_time = in.integer(may_keep);
        std::tie(settings.flags, settings.protocol) = flags_and_protocol(in.string(p_flags_proto));
        return [=](auto& t) { set_subnetwork(t, settings); };
    });
}
int b_ret() {
    return binary(command_code::reserve_records, [](ItemReader& in) {
        const auto subnet = in.number(p_subnet);
        const auto elements = in.integer(p_elements);
        const auto end_systems = in.integer(p_end_systems);
        const auto intermediate_systems = in.integer(p_intermediate_systems);
        const auto rules = in.integer(p_rules);
        return [=](auto& t) { reserve_records(t, subnet, elements, end_systems, intermediate_systems, rules); };
    });
}
int b_laup() {
    return binary(command_code::attachment_up, [](ItemReader& in) {
        const auto number = in.integer(p_attachment);
        const auto snpa = in.optional_string(p_laup_snpa);
        return [=](auto& t) { raise_attachment(t, number, snpa); };
    });
}
int b_lado() {
    return binary(command_code::attachment_down, [](ItemReader& in) {
        return [number = in.integer(p_attachment)](auto& t) { lower_attachment(t, number); };
    });
}
int b_def() {
    return binary(command_code::define_subnetwork, [](ItemReader& in) {
        const auto subnet = in.number(p_subnet);
        const auto mode = in.integer(p_val_mode);
        const auto key = in.integer(p_key);
        const OctetSpan id = in.string(p_ident);
        return [=](auto& t) { define_subnetwork(t, subnet, mode, key, id); };
    });
}

constexpr std::array<admin::BinaryCommand, 23> binary_slots{b_rout,
                                                            b_rela,
                                                            b_ssub,
                                                            b_ssii,
                                                            b_sgri,
                                                            b_srci,
                                                            b_sesi,
                                                            b_sisi,
                                                            b_asii,
                                                            b_agri,
                                                            b_station<false>,
                                                            b_station<true>,
                                                            b_dsii,
                                                            b_dgri,
                                                            b_delete_station<false>,
                                                            b_delete_station<true>,
                                                            b_set,
                                                            b_ret,
                                                            b_laup,
                                                            b_lado,
                                                            b_axgr,
                                                            b_dxgr,
                                                            b_def};
/// `bincom`.
constexpr admin::bcomtab binary_table{binary_class, binary_slots};

/// `already`.
bool registered = false;

}  // namespace

void register_commands() {
    if (registered) return;
    registered = true;
    admin::interpreter().add_layer_commands(e2i_root);
    admin::osiadbcom(binary_table);
}

void forget_commands() {
    registered = false;
}

void begin_answer(const CommandTarget& target, int code, int result) {
    kernel::osibhdr(target.entity.kind, target.entity.entity_number, 0, answer_code);
    kernel::osibint(answer_item::result, result << 8 | code);
}

void finish_answer() {
    kernel::osibflush(0);
}

void answer(const CommandTarget& target, int code, int result) {
    begin_answer(target, code, result);
    finish_answer();
}

std::optional<CommandTarget> check_target(std::int32_t entity_number, std::int32_t sap, int code) {
    kernel::lecb* entity = kernel::find_entity(entity_number);
    if (!entity || (entity->kind != clnp_kind && entity->kind != cons_kind)) {
        kernel::osibhdr(kernel_reporter, kernel_reporter, 0, unknown_entity_code);
        kernel::osibint(answer_item::further, entity_number);
        finish_answer();
        return std::nullopt;
    }
    kernel::GLP = entity;
    const kernel::SapEntry* entry = kernel::sap_at(sap);
    EsisBlock* block = block_of(sap);
    const bool subnetwork_service = entry && (entry->service == kernel::service::lan_subnetwork ||
                                              entry->service == kernel::service::x25_subnetwork);
    if (!entry || entry->user != entity || !entry->user_context || !subnetwork_service || !block || block->sap != sap) {
        kernel::osibhdr(entity->kind, entity->entity_number, 0, answer_code);
        kernel::osibint(answer_item::result, refused_sap << 8 | code);
        finish_answer();
        return std::nullopt;
    }
    return CommandTarget{*entity, *block};
}

}  // namespace kesta::network::esis
