/*
 * Describes the E2I commands as constant tables and holds the functions they run. The words of a
 * command select a row, the values of its parameters go into the static areas below, and the row's
 * function passes them on to the ES-IS model that recorders() gives. The areas are shared by the
 * rows and keep old contents between commands, so a function may use only those its own row lists.
 * Commands that configure ES-IS or routes are recorded; for the others the model is given just the
 * command's name.
 */
#include "programs/confreport/e2i_commands.h"

#include <array>

#include "base/hex.h"

#include "programs/confreport/esis_model.h"
#include "programs/confreport/recorders.h"
#include "programs/confreport/report_tree.h"

namespace kesta::confreport {
namespace {

using admin::Command;
using admin::CommandList;
using admin::Parameter;
using admin::ValueCell;
using Type = admin::ParameterType;
constexpr Flags<admin::ParameterFlag> optional = admin::ParameterFlag::optional;

/// A counted cell for a value of up to `Longest` octets: its length octet, the octets, and the NUL of a text.
template <std::size_t Longest>
using Cell = std::array<std::uint8_t, Longest + 2>;
// Serves both as the upper bound of the address parameters and as the size of their cells, so the
// two change together: a cell takes 1 + 24 + 1 = 26 octets.
constexpr std::size_t longest_address = 24;

// One value area a label, shared by the commands that name it.
std::int32_t entity_value, sap_value, reset_value, skip_value, snpa_length_value, snpa_format_value, nature_value,
    rank_value, route_type_value, timer_value, mode_value, partial_value, features_value, is_timer_value,
    es_timer_value, holding_value, static_value, esh_value, ish_value, si_value, attachment_value, value_mode_value,
    key_value;
// Each area must be as wide as its parameter's type says: these belong to int64 parameters, the
// ones above to int32.
std::int64_t subnet_value, entry_value, id_value, primary_value, alternate_value;
Cell<longest_address> nsap_cell, mask_cell, result_cell, primary_title_cell, alternate_title_cell, nsap_or_title_cell,
    snpa_cell, title_cell;
Cell<9> private_cell;
Cell<5> id_cell;
std::array<std::uint8_t, 2> type_cell;
// A count and at most two octets; the value is hexadecimal, not text, so no room is kept for a
// NUL.
std::array<std::uint8_t, 3> flags_cell;

EsisModel& esis() {
    return recorders().esis;
}

// Gives bare digits without 0x. A cell for which cell_value returns nothing gives an empty text,
// not an error.
std::string digits_of(std::span<const std::uint8_t> cell) {
    return to_hex(cell_value(cell).value_or(OctetSpan{}));
}

// Commands the console never writes.
void r_rout(const Command&) {
    esis().unexpected("e2i route");
}
void r_rela(const Command&) {
    esis().unexpected("e2i relay");
}
void r_ssub(const Command&) {
    esis().unexpected("e2i show sbn");
}
void r_ssii(const Command&) {
    esis().unexpected("e2i show sii");
}
void r_sgri(const Command&) {
    esis().unexpected("e2i show gri");
}
void r_srci(const Command&) {
    esis().unexpected("e2i show rci");
}
void r_sesi(const Command&) {
    esis().unexpected("e2i show esi");
}
void r_sisi(const Command&) {
    esis().unexpected("e2i show isi");
}
// Four of the additions go to refused(), where the other commands of this group go to
// unexpected(); the report's list of actions calls the first an error and the second a warning.
void r_asii(const Command&) {
    esis().refused("e2i add sii");
}
void r_agri(const Command&) {
    esis().refused("e2i add gri");
}
void r_aesi(const Command&) {
    esis().refused("e2i add esi");
}
void r_aisi(const Command&) {
    esis().refused("e2i add isi");
}
void r_dsii(const Command&) {
    esis().unexpected("e2i del sii");
}
void r_dgri(const Command&) {
    esis().unexpected("e2i del gri");
}
void r_desi(const Command&) {
    esis().unexpected("e2i del esi");
}
void r_disi(const Command&) {
    esis().unexpected("e2i del isi");
}
void r_dxgr(const Command&) {
    esis().unexpected("e2i del xgr");
}
void r_def(const Command&) {
    esis().unexpected("e2i define");
}

// The commands that configure ES-IS and the routes.
void r_axgr(const Command&) {
    // The one addition that is recorded. Mask, result, destination and private value pass as
    // digits, the rest as numbers.
    esis().add_route({.entity = entity_value,
                      .sap = sap_value,
                      .id = id_value,
                      .mask = digits_of(mask_cell),
                      .result = digits_of(result_cell),
                      .gri_nature = nature_value,
                      .primary_subnet = primary_value,
                      .rank = rank_value,
                      .type = route_type_value,
                      .skip = skip_value,
                      .snpa_length = snpa_length_value,
                      .snpa_format = snpa_format_value,
                      .destination = digits_of(nsap_or_title_cell),
                      .private_value = digits_of(private_cell)});
}

// One octet of Flags+Proto is the protocol alone; two are the flags, then the protocol.
void r_set(const Command&) {
    int flags = 0;
    // The octets 80 01 give 0x8001, that is flags 80 and protocol 01; a lone 01 gives 1, with
    // flags of 0.
    for (auto octet : cell_value(flags_cell).value_or(OctetSpan{})) flags = flags << 8 | octet;
    // The braced values go by position and are all integers, so two of them swapped would still
    // compile.
    esis().set(entity_value, sap_value, subnet_value,
               {partial_value, features_value, is_timer_value, es_timer_value, holding_value, flags});
}

void r_ret(const Command&) {
    esis().reserve(entity_value, sap_value, subnet_value, {static_value, esh_value, ish_value, si_value});
}

// The optional Snpa is part of the command, but only the attachment number is passed on; ladown
// makes the same call with false.
void r_laup(const Command&) {
    esis().attach(entity_value, sap_value, attachment_value, true);
}
void r_lado(const Command&) {
    esis().attach(entity_value, sap_value, attachment_value, false);
}

// The two numbers before a label are the least and greatest value, or for strings the least and
// greatest length. A parameter is shared by every command that lists it, so a new bound applies to
// all of them.
constexpr Parameter entity{Type::int32, {}, 0, 0, 80, "Entity", &entity_value};
constexpr Parameter sap{Type::int32, {}, 0, 0, 255, "Sap", &sap_value};
constexpr Parameter nsap{Type::text_or_hex, {}, 0, 0, longest_address, "NSAP", ValueCell{nsap_cell}};
constexpr Parameter subnet{Type::int64, {}, 0, -1, 65535, "Subnet", &subnet_value};
constexpr Parameter entry{Type::int64, {}, 0, -1, 65535, "Entry", &entry_value};
constexpr Parameter reset_stats{Type::int32, optional, 0, 0, 1, "Reset_Stats", &reset_value};
constexpr Parameter entry_type{Type::text, {}, 0, 1, 1, "Type(All/Lock/Dyn)", ValueCell{type_cell}};
constexpr Parameter id{Type::int64, {}, 0, 0, 65535, "Id", &id_value};
constexpr Parameter mask{Type::text_or_hex, {}, 0, 0, longest_address, "Mask", ValueCell{mask_cell}};
constexpr Parameter result{Type::text_or_hex, {}, 0, 0, longest_address, "Result", ValueCell{result_cell}};
constexpr Parameter skip{Type::int32, {}, 0, 0, 256, "Skip", &skip_value};
constexpr Parameter snpa_length{Type::int32, {}, 0, 0, 48, "SNPA Length", &snpa_length_value};
constexpr Parameter snpa_format{Type::int32, {}, 0, 0, 6, "SNPA Format", &snpa_format_value};
// The 9 must not exceed the length that private_cell was sized for; the same holds for ID and its
// 5.
constexpr Parameter private_value{Type::text_or_hex, optional, 0, 0, 9, "Private", ValueCell{private_cell}};
constexpr Parameter gri_nature{Type::int32, {}, 0, 0, 7, "Gri nature", &nature_value};
constexpr Parameter primary_subnet{Type::int64, {}, 0, 0, 65535, "Primary Subnet", &primary_value};
constexpr Parameter primary_title{
    Type::text_or_hex, {}, 0, 0, longest_address, "Primary TITLE", ValueCell{primary_title_cell}};
constexpr Parameter alternate_subnet{Type::int64, {}, 0, -1, 65535, "Alternate Subnet", &alternate_value};
constexpr Parameter alternate_title{
    Type::text_or_hex, {}, 0, 0, longest_address, "Alternate TITLE", ValueCell{alternate_title_cell}};
constexpr Parameter route_rank{Type::int32, {}, 0, 0, 255, "Route Rank", &rank_value};
constexpr Parameter route_type{Type::int32, {}, 0, 0, 2, "Route Type", &route_type_value};
constexpr Parameter nsap_or_title{
    Type::text_or_hex, {}, 0, 0, longest_address, "NSAP/TITLE", ValueCell{nsap_or_title_cell}};
constexpr Parameter snpa{Type::text_or_hex, {}, 0, 0, longest_address, "SNPA", ValueCell{snpa_cell}};
constexpr Parameter timer{Type::int32, optional, 0, 0, 1000, "Timer", &timer_value};
constexpr Parameter title{Type::text_or_hex, {}, 0, 0, longest_address, "TITLE", ValueCell{title_cell}};
constexpr Parameter mode{Type::int32, optional, 0, 0, 2, "Mode", &mode_value};
constexpr Parameter partial{Type::int32, {}, 0, 0, 1, "Partial", &partial_value};
constexpr Parameter features{Type::int32, {}, 0, 0, 4095, "Features", &features_value};
// The three timers of set start at 1, so a 0 is out of range, while the optional Timer of added
// systems accepts it.
constexpr Parameter is_timer{Type::int32, {}, 0, 1, 1000, "CT IS Timer", &is_timer_value};
constexpr Parameter es_timer{Type::int32, {}, 0, 1, 1000, "CT ES Timer", &es_timer_value};
constexpr Parameter holding_timer{Type::int32, {}, 0, 1, 1000, "Local HT Timer", &holding_value};
constexpr Parameter flags_and_protocol{Type::hex, {}, 0, 1, 2, "Flags+Proto", ValueCell{flags_cell}};
constexpr Parameter static_entries{Type::int32, {}, 0, 0, 1000, "El #", &static_value};
constexpr Parameter esh_entries{Type::int32, {}, 0, 0, 1000, "Es #", &esh_value};
constexpr Parameter ish_entries{Type::int32, {}, 0, 0, 1000, "Is #", &ish_value};
constexpr Parameter si_entries{Type::int32, {}, 0, 0, 1000, "Si #", &si_value};
constexpr Parameter local_attachment{Type::int32, {}, 0, 0, 127, "Local Att. #", &attachment_value};
// Shares its value area with the SNPA of added systems.
constexpr Parameter attachment_snpa{Type::text_or_hex, optional, 0, 0, longest_address, "Snpa", ValueCell{snpa_cell}};
constexpr Parameter value_mode{Type::int32, {}, 0, 0, 3, "Val-Mode", &value_mode_value};
constexpr Parameter key{Type::int32, {}, 0, 0, 32767, "Key", &key_value};
constexpr Parameter key_id{Type::text_or_hex, {}, 0, 0, 5, "ID", ValueCell{id_cell}};

// The first match in list order wins, so S means SII, and SBN needs at least SB. The count in the
// array type must equal the number of rows: a larger one would leave empty commands at the end.
constexpr std::array<Command, 6> displays{{
    {"SII", r_ssii, with<entity, sap, subnet, entry>},
    {"GRI", r_sgri, with<entity, sap, entry>},
    {"RCI", r_srci, with<entity, sap>},
    {"ESI", r_sesi, with<entity, sap, subnet, entry_type>},
    {"ISI", r_sisi, with<entity, sap, subnet, entry_type>},
    {"SBN", r_ssub, with<entity, sap, subnet, reset_stats>},
}};
// Only the list's address can go into the constexpr parameter below, since the list itself is not
// a constant expression; so it stands at namespace scope and ahead of it.
const CommandList display_list{{displays}};
constexpr Parameter display_keyword = keywords_of(display_list);

constexpr std::array<Command, 5> additions{{
    {"SII", r_asii, with<entity, sap, subnet, id, mask, result, skip, snpa_length, snpa_format, private_value>},
    {"GRI", r_agri,
     with<entity, sap, id, mask, result, primary_subnet, primary_title, alternate_subnet, alternate_title>},
    {"ESI", r_aesi, with<entity, sap, subnet, nsap, snpa, timer>},
    {"ISI", r_aisi, with<entity, sap, subnet, title, snpa, timer>},
    {"XGR", r_axgr,
     with<entity, sap, id, mask, result, gri_nature, primary_subnet, route_rank, route_type, skip, snpa_length,
          snpa_format, nsap_or_title, private_value>},
}};
const CommandList addition_list{{additions}};
constexpr Parameter addition_keyword = keywords_of(addition_list);

// None of these takes back what add XGR recorded; their functions only pass the command's name to
// unexpected().
constexpr std::array<Command, 5> deletions{{
    {"SII", r_dsii, with<entity, sap, subnet, entry, mode>},
    {"GRI", r_dgri, with<entity, sap, entry, mode>},
    {"ESI", r_desi, with<entity, sap, subnet, nsap>},
    {"ISI", r_disi, with<entity, sap, subnet, title>},
    {"XGR", r_dxgr, with<entity, sap, entry, mask, result, gri_nature, mode, route_rank>},
}};
const CommandList deletion_list{{deletions}};
constexpr Parameter deletion_keyword = keywords_of(deletion_list);

// Order decides what an abbreviation means: r is rout, re is relay and res is res; d and de are
// del, and define needs def. A new keyword placed earlier can take over a shorter form. The rows
// show, add and del have no function of their own: the next word selects one in the sub-list.
constexpr std::array<Command, 10> e2i_words{{
    {"rout", r_rout, with<entity, sap, nsap>},
    {"relay", r_rela, with<entity, sap, nsap>},
    {"show", nullptr, with<display_keyword>},
    {"add", nullptr, with<addition_keyword>},
    {"del", nullptr, with<deletion_keyword>},
    {"set", r_set, with<entity, sap, subnet, partial, features, is_timer, es_timer, holding_timer, flags_and_protocol>},
    {"res", r_ret, with<entity, sap, subnet, static_entries, esh_entries, ish_entries, si_entries>},
    {"laup", r_laup, with<entity, sap, local_attachment, attachment_snpa>},
    {"ladown", r_lado, with<entity, sap, local_attachment>},
    {"define", r_def, with<entity, sap, subnet, value_mode, key, key_id>},
}};
const CommandList e2i_list{{e2i_words}};
constexpr Parameter e2i_keyword = keywords_of(e2i_list);

// The root has a single row without a function, so every command here starts with E2I or a prefix
// of it.
constexpr std::array<Command, 1> e2i{{{"E2I", nullptr, with<e2i_keyword>}}};

// Checked at compile time table by table, so a new table has to be added here to be covered.
static_assert(tree_fits(displays) && tree_fits(additions) && tree_fits(deletions) && tree_fits(e2i_words) &&
              tree_fits(e2i));

}  // namespace

std::span<const Command> e2i_commands() {
    return e2i;
}

}  // namespace kesta::confreport
