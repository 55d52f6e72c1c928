#include "programs/confreport/e2i_commands.h"

namespace kesta::confreport {
namespace {

using enum ParameterType;
using enum CommandAction;

constexpr std::int64_t max_address = 24;
constexpr std::int64_t max_index = 65535;
constexpr std::int64_t max_timer = 1000;
constexpr std::int64_t max_entries = 1000;

constexpr CommandParameter entity{integer, "Entity", 0, 80};
constexpr CommandParameter sap{integer, "Sap", 0, 255};
constexpr CommandParameter nsap{either, "NSAP", 0, max_address};
constexpr CommandParameter subnet{integer, "Subnet", -1, max_index};
constexpr CommandParameter entry{integer, "Entry", -1, max_index};
constexpr CommandParameter reset_stats{integer, "Reset_Stats", 0, 1, true, 0};
constexpr CommandParameter entry_type{characters, "Type(All/Lock/Dyn)", 1, 1};
constexpr CommandParameter id{integer, "Id", 0, max_index};
constexpr CommandParameter mask{either, "Mask", 0, max_address};
constexpr CommandParameter result{either, "Result", 0, max_address};
constexpr CommandParameter skip{integer, "Skip", 0, 256};
constexpr CommandParameter snpa_length{integer, "SNPA Length", 0, 48};
constexpr CommandParameter snpa_format{integer, "SNPA Format", 0, 6};
constexpr CommandParameter private_value{either, "Private", 0, 9, true};
constexpr CommandParameter gri_nature{integer, "Gri nature", 0, 7};
constexpr CommandParameter primary_subnet{integer, "Primary Subnet", 0, max_index};
constexpr CommandParameter primary_title{either, "Primary TITLE", 0, max_address};
constexpr CommandParameter alternate_subnet{integer, "Alternate Subnet", -1, max_index};
constexpr CommandParameter alternate_title{either, "Alternate TITLE", 0, max_address};
constexpr CommandParameter route_rank{integer, "Route Rank", 0, 255};
constexpr CommandParameter route_type{integer, "Route Type", 0, 2};
constexpr CommandParameter nsap_or_title{either, "NSAP/TITLE", 0, max_address};
constexpr CommandParameter snpa{either, "SNPA", 0, max_address};
constexpr CommandParameter timer{integer, "Timer", 0, max_timer, true, 0};
constexpr CommandParameter title{either, "TITLE", 0, max_address};
constexpr CommandParameter mode{integer, "Mode", 0, 2, true, 0};
constexpr CommandParameter partial{integer, "Partial", 0, 1};
constexpr CommandParameter features{integer, "Features", 0, 4095};
constexpr CommandParameter is_timer{integer, "CT IS Timer", 1, max_timer};
constexpr CommandParameter es_timer{integer, "CT ES Timer", 1, max_timer};
constexpr CommandParameter holding_timer{integer, "Local HT Timer", 1, max_timer};
constexpr CommandParameter flags_and_protocol{octets, "Flags+Proto", 1, 2};
constexpr CommandParameter static_entries{integer, "El #", 0, max_entries};
constexpr CommandParameter esh_entries{integer, "Es #", 0, max_entries};
constexpr CommandParameter ish_entries{integer, "Is #", 0, max_entries};
constexpr CommandParameter si_entries{integer, "Si #", 0, max_entries};
constexpr CommandParameter local_attachment{integer, "Local Att. #", 0, 127};
constexpr CommandParameter attachment_snpa{either, "Snpa", 0, max_address, true};
constexpr CommandParameter value_mode{integer, "Val-Mode", 0, 3};
constexpr CommandParameter key{integer, "Key", 0, 32767};
constexpr CommandParameter key_id{either, "ID", 0, 5};

constexpr CommandParameter route_test[] = {entity, sap, nsap};
constexpr CommandParameter show_subnetwork[] = {entity, sap, subnet, reset_stats};
constexpr CommandParameter show_subnetwork_entries[] = {entity, sap, subnet, entry};
constexpr CommandParameter show_groups[] = {entity, sap, entry};
constexpr CommandParameter show_cache[] = {entity, sap};
constexpr CommandParameter show_systems[] = {entity, sap, subnet, entry_type};
constexpr CommandParameter add_subnetwork_entry[] = {entity, sap,  subnet,      id,          mask,
                                                     result, skip, snpa_length, snpa_format, private_value};
constexpr CommandParameter add_group[] = {
    entity, sap, id, mask, result, primary_subnet, primary_title, alternate_subnet, alternate_title};
constexpr CommandParameter add_end_system[] = {entity, sap, subnet, nsap, snpa, timer};
constexpr CommandParameter add_intermediate_system[] = {entity, sap, subnet, title, snpa, timer};
constexpr CommandParameter add_route[] = {entity,         sap,          id,         mask, result,      gri_nature,
                                          primary_subnet, route_rank,   route_type, skip, snpa_length, snpa_format,
                                          nsap_or_title,  private_value};
constexpr CommandParameter delete_subnetwork_entry[] = {entity, sap, subnet, entry, mode};
constexpr CommandParameter delete_group[] = {entity, sap, entry, mode};
constexpr CommandParameter delete_end_system[] = {entity, sap, subnet, nsap};
constexpr CommandParameter delete_intermediate_system[] = {entity, sap, subnet, title};
constexpr CommandParameter delete_route[] = {entity, sap, entry, mask, result, gri_nature, mode, route_rank};
constexpr CommandParameter set_subnetwork[] = {entity,   sap,      subnet,        partial,           features,
                                               is_timer, es_timer, holding_timer, flags_and_protocol};
constexpr CommandParameter reserve_tables[] = {entity,      sap,         subnet,    static_entries,
                                               esh_entries, ish_entries, si_entries};
constexpr CommandParameter attachment_up[] = {entity, sap, local_attachment, attachment_snpa};
constexpr CommandParameter attachment_down[] = {entity, sap, local_attachment};
constexpr CommandParameter define_subnetwork[] = {entity, sap, subnet, value_mode, key, key_id};

constexpr CommandDescriptor show_list[] = {
    {"SII", e2i_note, show_subnetwork_entries, "e2i show sii"},
    {"GRI", e2i_note, show_groups, "e2i show gri"},
    {"RCI", e2i_note, show_cache, "e2i show rci"},
    {"ESI", e2i_note, show_systems, "e2i show esi"},
    {"ISI", e2i_note, show_systems, "e2i show isi"},
    {"SBN", e2i_note, show_subnetwork, "e2i show sbn"},
};
constexpr CommandDescriptor add_list[] = {
    {"SII", e2i_refuse, add_subnetwork_entry, "e2i add sii"},
    {"GRI", e2i_refuse, add_group, "e2i add gri"},
    {"ESI", e2i_refuse, add_end_system, "e2i add esi"},
    {"ISI", e2i_refuse, add_intermediate_system, "e2i add isi"},
    {"XGR", e2i_add_route, add_route},
};
constexpr CommandDescriptor delete_list[] = {
    {"SII", e2i_note, delete_subnetwork_entry, "e2i del sii"},
    {"GRI", e2i_note, delete_group, "e2i del gri"},
    {"ESI", e2i_note, delete_end_system, "e2i del esi"},
    {"ISI", e2i_note, delete_intermediate_system, "e2i del isi"},
    {"XGR", e2i_note, delete_route, "e2i del xgr"},
};
constexpr CommandParameter show_tree[] = {keywords(show_list)};
constexpr CommandParameter add_tree[] = {keywords(add_list)};
constexpr CommandParameter delete_tree[] = {keywords(delete_list)};

constexpr CommandDescriptor e2i_list[] = {
    {"rout", e2i_note, route_test, "e2i route"},
    {"relay", e2i_note, route_test, "e2i relay"},
    {"show", nothing, show_tree},
    {"add", nothing, add_tree},
    {"del", nothing, delete_tree},
    {"set", e2i_set, set_subnetwork},
    {"res", e2i_res, reserve_tables},
    {"laup", e2i_laup, attachment_up},
    {"ladown", e2i_ladown, attachment_down},
    {"define", e2i_note, define_subnetwork, "e2i define"},
};
constexpr CommandParameter e2i_tree[] = {keywords(e2i_list)};
constexpr CommandDescriptor top_level[] = {{"E2I", nothing, e2i_tree}};

}  // namespace

const CommandList e2i_commands{top_level};

}  // namespace kesta::confreport
