/*
 * Defines the command trees for "Debug", for "Start" and for the five lists "Vary", "Def", "Show",
 * "Find" and "DSap", and ties the last keyword of each path to an executor. Parameters name shared
 * static areas for their values; the executor reads those areas and hands the values to the
 * StackModel of the current recorders(). Other commands are accepted without effect or reported as
 * unexpected. Executors know their values only by slot, so a parameter and the executor of its
 * path must agree on the area, and two commands must not be interpreted at once.
 */
#include "programs/confreport/stack_commands.h"

#include <array>

#include "programs/confreport/recorders.h"
#include "programs/confreport/report_tree.h"
#include "programs/confreport/stack_model.h"

namespace kesta::confreport {
namespace {

using admin::Command;
using admin::CommandList;
using admin::Parameter;
using admin::ParameterFlag;
using admin::ValueCell;
using Type = admin::ParameterType;
constexpr Flags<ParameterFlag> optional = ParameterFlag::optional;
// What an optional number becomes when it is left out, cast to the octet a Parameter takes as its
// default. The result depends on the parameter's own range: at_maximum means 1023 for to_sap but
// 999 for saps_asked.
constexpr auto below_minimum = static_cast<std::uint8_t>(admin::NumberDefault::below_minimum);
constexpr auto above_maximum = static_cast<std::uint8_t>(admin::NumberDefault::above_maximum);
constexpr auto at_maximum = static_cast<std::uint8_t>(admin::NumberDefault::maximum);

// Where the parameters' values go; each command overwrites those it uses.
std::int32_t v_int1, v_int2, v_int3, v_int4, v_int5, v_int6, v_int7;
// Text and octet cells begin with a length octet, so an area must be larger than the longest
// value: selector allows 71 and fits in 73, s1 allows 32 and fits in 34. A higher maximum needs a
// larger array.
std::array<std::uint8_t, 73> v_suf;
std::array<std::uint8_t, 73> v_tmp1;
std::array<std::uint8_t, 73> v_tmp2;
std::array<std::uint8_t, 34> v_tmp3;
std::array<std::uint8_t, 2> v_sh;
std::array<std::array<std::uint8_t, 34>, 6> tab_sval;

// Looks the model up on every call, because the trees are static while the model belongs to one
// interpretation. Outside a RecordingInto scope recorders() throws std::logic_error.
StackModel& stack() {
    return recorders().stack;
}

// A value left out and a value of length zero both come back as an empty span. The span points
// into the static cell, so its octets last only until another command writes there.
OctetSpan given(const std::array<std::uint8_t, 73>& cell) {
    return cell_value(cell).value_or(OctetSpan{});
}

// The recorders of the commands the console writes.
void vary_sap_on(const Command&) {
    stack().vary_sap(v_int1, true);
}
void vary_sap_off(const Command&) {
    stack().vary_sap(v_int1, false);
}
// Takes the entity, the parameter number and the value, in that order, from the slots of entity,
// parameter_number and parameter_value.
void vary_ent_parm(const Command&) {
    stack().vary_parameter(v_int1, v_int2, v_int3);
}
// The slots hold the entity, the flag group and the flag. Group and flag share v_int2 and v_int3
// with parameter_number and parameter_value, which is possible because "Parm" and "Flag" are
// alternatives.
void vary_ent_flg_on(const Command&) {
    stack().vary_flag(v_int1, v_int2, v_int3, true);
}
void vary_ent_flg_off(const Command&) {
    stack().vary_flag(v_int1, v_int2, v_int3, false);
}
// Passes on the entity, the contexts and the channels. The counters value is read into v_int4 but
// not recorded.
void define_ent(const Command&) {
    stack().define_resources(v_int1, v_int2, v_int3);
}
void define_suffix(const Command&) {
    stack().define_suffix(v_int1, given(v_suf));
}
// The position comes last although it sits in v_int2; when the operator leaves it out, v_int2
// holds the default of that parameter.
void define_alias(const Command&) {
    stack().define_alias(v_int1, given(v_suf), v_int2);
}
// Here v_int1 is an entity, not a SAP as in define_suffix(), while the title uses the same cell as
// a suffix.
void define_title(const Command&) {
    stack().define_title(v_int1, given(v_suf));
}
// Commands read and accepted that change nothing the report shows.
void accepted(const Command&) {}

// Commands the console never writes: each is a warning.
void show_ent_ctx(const Command&) {
    stack().unexpected("show entity ctx");
}
// Runs for the keyword "Cnx" of "Show" "Ent".
void show_ent_chn(const Command&) {
    stack().unexpected("show entity chn");
}
void show_ent_all(const Command&) {
    stack().unexpected("show entity all");
}
void show_buf(const Command&) {
    stack().unexpected("show buffers");
}
void show_address(const Command&) {
    stack().unexpected("show address");
}
void show_sap(const Command&) {
    stack().unexpected("show sap");
}
void define_feature(const Command&) {
    stack().unexpected("define feature");
}
void define_private(const Command&) {
    stack().unexpected("define private");
}
void define_prefix(const Command&) {
    stack().unexpected("define prefix");
}
void define_interactions(const Command&) {
    stack().unexpected("define interactions");
}
void define_pool(const Command&) {
    stack().unexpected("define pool");
}
void define_sap(const Command&) {
    stack().unexpected("define sap");
}
void vary_ent_cnx(const Command&) {
    stack().unexpected("vary entity cnx");
}
// Belongs to the "Trace" branch of "Vary" "Ent", as does vary_ent_on(). The plain "On" and "Off"
// of an entity go to accepted() and give no warning.
void vary_ent_off(const Command&) {
    stack().unexpected("vary entity off");
}
void vary_ent_on(const Command&) {
    stack().unexpected("vary entity on");
}
void vary_ent_force(const Command&) {
    stack().unexpected("vary entity force");
}
void vary_sap_trace_off(const Command&) {
    stack().unexpected("vary sap trace off");
}
void vary_sap_trace_on(const Command&) {
    stack().unexpected("vary sap trace on");
}
void debug_on(const Command&) {
    stack().unexpected("debug on");
}
void debug_off(const Command&) {
    stack().unexpected("debug off");
}
void debug_mode(const Command&) {
    stack().unexpected("debug mode");
}

// Parameters, named as the operator sees them, with the kernel's ranges.
constexpr Parameter sap{Type::int32, {}, 0, 0, 1023, "Sap #", &v_int1};
// Shares v_int1 with sap, so no command path can take both a SAP and an entity through these two
// parameters. The same holds for any two parameters with one target, such as channel and context:
// the later value would overwrite the earlier.
constexpr Parameter entity{Type::int32, {}, 0, 0, 99, "Ent #", &v_int1};
constexpr Parameter channel{Type::int32, {}, 0, 0, 4096, "Cnx #", &v_int2};
constexpr Parameter context{Type::int32, {}, 0, 0, 4096, "Ctx #", &v_int2};
constexpr Parameter selector{Type::text_or_hex, {}, 0, 0, 71, "Suf", ValueCell{v_suf}};

constexpr Parameter subchain{Type::text, {}, 0, 1, 1, "Subchain(y/n)", ValueCell{v_sh}};
constexpr Parameter buffer_length{Type::int32, {}, 0, 0, 128, "Buf Length (128*n)", &v_int1};

// The upper limit follows the model's row count, so the highest number accepted is the last row.
// The executors pass numbers on without testing them, which makes these ranges the only limits set
// here.
constexpr Parameter parameter_number{Type::int32, {}, 0, 0, StackModel::parameter_rows - 1, "Parm #", &v_int2};
constexpr Parameter parameter_value{Type::int32, {}, 0, 0, 255, "Parm val", &v_int3};
constexpr Parameter flag_group{Type::int32, {}, 0, 0, StackModel::flag_groups - 1, "Flag group #", &v_int2};
// The range includes whole_group itself, so the operator can enter that value, and it reaches
// vary_flag() like any other flag number.
constexpr Parameter flag_number{Type::int32, {}, 0, 0, StackModel::whole_group, "Flag #", &v_int3};

// Begins at -1, whereas sap begins at 0, so "Def" "Sap" can be given a parent that is not a SAP
// number.
constexpr Parameter parent{Type::int32, {}, 0, -1, 1023, "Map to", &v_int2};
constexpr Parameter higher_entity{Type::int32, {}, 0, 1, 98, "H_Ent #", &v_int3};
constexpr Parameter lower_entity{Type::int32, {}, 0, 0, 98, "L_Ent #", &v_int4};
constexpr Parameter service{Type::int32, {}, 0, 0, 255, "Serv Id", &v_int5};
constexpr Parameter contexts{Type::int32, {}, 0, 0, 4096, "Ctx #", &v_int2};
constexpr Parameter channels{Type::int32, {}, 0, 0, 4096, "Cnx #", &v_int3};
constexpr Parameter counters{Type::int32, optional, below_minimum, 0, 4096, "Cntr #", &v_int4};
constexpr Parameter buffers{Type::int32, {}, 0, 1, 1024, "Buf Alloc Qtm", &v_int1};
constexpr Parameter element_size{Type::int32, {}, 0, 8, 4096, "Data Elem Size", &v_int2};
constexpr Parameter elements{Type::int32, {}, 0, 1, 1024, "Data Elem Alloc Qtm", &v_int3};
constexpr Parameter interactions{Type::int32, {}, 0, 1, 1024, "# of intcb Qtm", &v_int1};
constexpr Parameter prefix_text{Type::text, {}, 0, 1, 50, "Pref", ValueCell{v_tmp1}};
// Equal minimum and maximum allow one length only, 4.
constexpr Parameter private_value{Type::hex, {}, 0, 4, 4, "Value", ValueCell{v_tmp1}};
constexpr Parameter position{Type::int32, optional, 0, 1, 256, "Position", &v_int2};
constexpr Parameter title{Type::text_or_hex, {}, 0, 0, 40, "Value", ValueCell{v_suf}};
constexpr Parameter mask{Type::hex,        {ParameterFlag::optional, ParameterFlag::fixed_field}, 0, 4, 4, "Mask",
                         ValueCell{v_tmp1}};
constexpr Parameter indication_data{Type::hex, {}, 0, 0, 4, "User_Data_in_T_CON_IND", ValueCell{v_tmp1}};
constexpr Parameter request_data{Type::hex, {}, 0, 0, 4, "User_Data_in_T_CON_RQ", ValueCell{v_tmp1}};
constexpr Parameter all_subnetworks{Type::hex, {}, 0, 0, 1, "Using Default IS on all subnet", ValueCell{v_tmp1}};

// Goes to v_int1 like sap, but may be left out. With to_sap it forms the pair of "Sap*" under
// "Show", where an omitted end becomes 1023.
constexpr Parameter from_sap{Type::int32, optional, 0, 0, 1023, "From Sap #", &v_int1};
constexpr Parameter to_sap{Type::int32, optional, at_maximum, 0, 1023, "To Sap #", &v_int2};
constexpr Parameter reset_statistics{Type::int32, optional, 0, 0, 1, "Reset_stats(0=no/1=yes)", &v_int2};

// For a text parameter the default field holds the character itself, here 'n', rather than a
// NumberDefault code.
constexpr Parameter show_saps{
    Type::text, {ParameterFlag::optional, ParameterFlag::fixed_field}, 'n', 1, 1, "Show(Y/y/n)", ValueCell{v_sh}};
constexpr Parameter sap_offset{Type::int32, optional, 0, 0, 999, "Offset", &v_int1};
constexpr Parameter saps_asked{Type::int32, optional, at_maximum, 0, 999, "Nb_asked", &v_int2};
constexpr Parameter wanted_selector{Type::text_or_hex, optional, 0, 0, 32, "Suf", ValueCell{v_tmp3}};
constexpr Parameter wanted_higher{Type::int32, optional, below_minimum, 1, 80, "H_Ent", &v_int3};
constexpr Parameter wanted_lower{Type::int32, optional, above_maximum, 0, 79, "L_Ent", &v_int4};
constexpr Parameter wanted_service{Type::int32, optional, below_minimum, 1, 255, "Serv", &v_int5};
// Its range includes -1, so -1 is a value that can be asked for and cannot also stand for one left
// out; the default is below_minimum.
constexpr Parameter wanted_parent{Type::int32, optional, below_minimum, -1, 1023, "Map", &v_int6};
constexpr Parameter built_on{Type::int32, optional, below_minimum, 0, 1023, "Build", &v_int7};

constexpr Parameter show_contexts{
    Type::text, {ParameterFlag::optional, ParameterFlag::fixed_field}, 'n', 1, 1, "Show(y/n)", ValueCell{v_sh}};
constexpr Parameter context_offset{Type::int32, optional, 0, 0, 999, "Offset", &v_int2};
constexpr Parameter contexts_asked{Type::int32, optional, at_maximum, 0, 999, "Nb_asked", &v_int3};
// Uses v_suf, which "Find" "Ctx" has free because it takes no selector; option1 and option2 need
// separate cells as both occur in that command.
constexpr Parameter remote_address{Type::text_or_hex, optional, 0, 0, 71, "Rem_Add", ValueCell{v_suf}};
constexpr Parameter local_sap{Type::int32, optional, below_minimum, 0, 1023, "Loc_Sap", &v_int4};
constexpr Parameter high_channel{Type::int32, optional, 0, 0, 99, "Hi_chn", &v_int5};
constexpr Parameter low_channel{Type::int32, optional, 0, 0, 99, "Lo_chn", &v_int6};
constexpr Parameter quality{Type::int32, optional, 0, -1, 32767, "Qos", &v_int7};
constexpr Parameter option1{Type::text_or_hex, optional, 0, 0, 50, "Opt1", ValueCell{v_tmp1}};
constexpr Parameter option2{Type::text_or_hex, optional, 0, 0, 50, "Opt2", ValueCell{v_tmp2}};

constexpr Parameter depth{Type::int32, {}, 0, 0, 16, "Depth", &v_int2};
constexpr Parameter share_mode{Type::int32, {}, 0, 0, 2, "Share mode(0,1,2)", &v_int2};
// Each of the six values has its own row of tab_sval, since one "Mount" can give them all. Only
// the first is required.
constexpr Parameter s1{Type::text_or_hex, {}, 0, 0, 32, "S1", ValueCell{tab_sval[0]}};
constexpr Parameter s2{Type::text_or_hex, optional, 0, 0, 32, "S2", ValueCell{tab_sval[1]}};
constexpr Parameter s3{Type::text_or_hex, optional, 0, 0, 32, "S3", ValueCell{tab_sval[2]}};
constexpr Parameter s4{Type::text_or_hex, optional, 0, 0, 32, "S4", ValueCell{tab_sval[3]}};
constexpr Parameter s5{Type::text_or_hex, optional, 0, 0, 32, "S5", ValueCell{tab_sval[4]}};
constexpr Parameter s6{Type::text_or_hex, optional, 0, 0, 32, "S6", ValueCell{tab_sval[5]}};
constexpr Parameter abandon_sharing{Type::int32, {}, 0, 0, 1, "Abandon share constraints(0=no/1=yes)", &v_int2};

// "Debug"
constexpr std::array<Command, 3> debug_switches{{
    {"On", debug_on},
    {"Off", debug_off},
    {"Mode", debug_mode, with<subchain, buffer_length>},
}};
// An inner list must be defined before the keyword parameter that points to it, and that before
// the command using it, so each tree is written from its leaves up. The parameter holds only the
// list's address, which is constant because the list has static storage.
const CommandList debug_list{{debug_switches}};
constexpr Parameter debug_keyword = keywords_of(debug_list);

// "Vary" "Sap"
constexpr std::array<Command, 2> sap_trace_switches{{{"On", vary_sap_trace_on}, {"Off", vary_sap_trace_off}}};
const CommandList sap_trace_list{{sap_trace_switches}};
constexpr Parameter sap_trace_keyword = keywords_of(sap_trace_list);
// A command with a null executor does nothing itself: its last parameter is a sub-list, and the
// executor comes from the keyword chosen there.
constexpr std::array<Command, 3> sap_switches{{
    {"On", vary_sap_on},
    {"Off", vary_sap_off},
    {"Trace", nullptr, with<sap_trace_keyword>},
}};
const CommandList sap_switch_list{{sap_switches}};
constexpr Parameter sap_switch_keyword = keywords_of(sap_switch_list);

// "Vary" "Ent"
constexpr std::array<Command, 2> entity_trace_switches{{{"On", vary_ent_on}, {"Off", vary_ent_off}}};
const CommandList entity_trace_list{{entity_trace_switches}};
constexpr Parameter entity_trace_keyword = keywords_of(entity_trace_list);
constexpr std::array<Command, 2> flag_switches{{{"On", vary_ent_flg_on}, {"Off", vary_ent_flg_off}}};
const CommandList flag_switch_list{{flag_switches}};
constexpr Parameter flag_switch_keyword = keywords_of(flag_switch_list);
// One path may run through several arrays, and its targets must differ along the whole of it.
// "Vary" "Ent" 3 "Flag" 1 2 "On" stores 3, 1 and 2 in v_int1, v_int2 and v_int3, then ends in
// flag_switches.
constexpr std::array<Command, 7> entity_changes{{
    {"On", accepted},
    {"Off", accepted},
    {"Force", vary_ent_force},
    {"Trace", nullptr, with<channel, entity_trace_keyword>},
    {"Cnx", vary_ent_cnx, with<channel>},
    {"Parm", vary_ent_parm, with<parameter_number, parameter_value>},
    {"Flag", nullptr, with<flag_group, flag_number, flag_switch_keyword>},
}};
const CommandList entity_change_list{{entity_changes}};
constexpr Parameter entity_change_keyword = keywords_of(entity_change_list);

// Both objects take their number first and the change after it, so the number is already stored
// when the sub-list's executor runs.
constexpr std::array<Command, 2> vary_objects{{
    {"Sap", nullptr, with<sap, sap_switch_keyword>},
    {"Ent", nullptr, with<entity, entity_change_keyword>},
}};
const CommandList vary_list{{vary_objects}};
constexpr Parameter vary_keyword = keywords_of(vary_list);

// "Def": the report's own list, and the console's four alternate user data.
constexpr std::array<Command, 16> definitions{{
    {"Sap", define_sap, with<sap, parent, selector, higher_entity, lower_entity, service>},
    {"Ent", define_ent, with<entity, contexts, channels, counters>},
    {"Pool", define_pool, with<buffers, element_size, elements>},
    {"Interactions", define_interactions, with<interactions>},
    {"Prefix", define_prefix, with<prefix_text>},
    {"Suffix", define_suffix, with<sap, selector>},
    {"Private", define_private, with<sap, private_value>},
    {"Alias", define_alias, with<sap, selector, position>},
    {"Lecb_Title", define_title, with<entity, title>},
    {"Feature", define_feature, with<sap, mask>},
    {"4Trsudt", accepted, with<indication_data>},
    {"3Trsudt", accepted, with<indication_data>},
    {"2Trsudt", accepted, with<indication_data>},
    {"1Trsudt", accepted, with<indication_data>},
    {"Trsudt", accepted, with<request_data>},
    {"Allsubn", accepted, with<all_subnetworks>},
}};
// Of these definitions, "Ent", "Suffix", "Alias" and "Lecb_Title" reach the model as data. The
// user data commands can share v_tmp1 because accepted() never reads it.
const CommandList definition_list{{definitions}};
constexpr Parameter definition_keyword = keywords_of(definition_list);

// "Show"
constexpr std::array<Command, 3> entity_reports{{
    {"All", show_ent_all, with<reset_statistics>},
    {"Cnx", show_ent_chn, with<channel>},
    {"Ctx", show_ent_ctx, with<context>},
}};
const CommandList entity_report_list{{entity_reports}};
constexpr Parameter entity_report_keyword = keywords_of(entity_report_list);
constexpr std::array<Command, 4> reports{{
    {"Sap*", show_sap, with<from_sap, to_sap>},
    {"Address", show_address, with<sap>},
    {"Buf", show_buf},
    {"Ent", nullptr, with<entity, entity_report_keyword>},
}};
const CommandList report_list{{reports}};
constexpr Parameter report_keyword = keywords_of(report_list);

// "Find"
constexpr std::array<Command, 2> searches{{
    {"Sap", accepted,
     with<show_saps, sap_offset, saps_asked, wanted_selector, wanted_higher, wanted_lower, wanted_service,
          wanted_parent, built_on>},
    {"Ctx", accepted,
     with<entity, show_contexts, context_offset, contexts_asked, remote_address, local_sap, high_channel, low_channel,
          quality, option1, option2>},
}};
// Both searches fill v_int1 to v_int7 completely, so one more number in either needs a new
// variable. The values are read for their syntax only, as accepted() ignores them.
const CommandList search_list{{searches}};
constexpr Parameter search_keyword = keywords_of(search_list);

// "DSap"
constexpr std::array<Command, 3> sap_paths{{
    {"Mark", accepted, with<sap, depth>},
    {"Mount", accepted, with<sap, share_mode, s1, s2, s3, s4, s5, s6>},
    {"UMount", accepted, with<sap, abandon_sharing>},
}};
// "Mark", "Mount" and "UMount" each put their second number into v_int2, which is free as sap uses
// v_int1.
const CommandList sap_path_list{{sap_paths}};
constexpr Parameter sap_path_keyword = keywords_of(sap_path_list);

constexpr std::array<Command, 1> debug{{{"Debug", nullptr, with<debug_keyword>}}};
// The keywords here only lead into the lists above; none has an executor of its own.
constexpr std::array<Command, 5> stack_lists{{
    {"Vary", nullptr, with<vary_keyword>},
    {"Def", nullptr, with<definition_keyword>},
    {"Show", nullptr, with<report_keyword>},
    {"Find", nullptr, with<search_keyword>},
    {"DSap", nullptr, with<sap_path_keyword>},
}};
constexpr std::array<Command, 1> start{{{"Start", accepted}}};

// tree_fits() is given each array that has parameters, because it checks the commands handed to it
// and does not follow their sub-lists. The arrays left out, such as flag_switches and start, have
// no parameters. A new array with parameters has to be added here, or a value area too small for
// its range would go unnoticed at compile time.
static_assert(tree_fits(debug_switches) && tree_fits(sap_switches) && tree_fits(entity_changes) &&
              tree_fits(vary_objects) && tree_fits(definitions) && tree_fits(entity_reports) && tree_fits(reports) &&
              tree_fits(searches) && tree_fits(sap_paths) && tree_fits(debug) && tree_fits(stack_lists));

}  // namespace

// The span refers to a static array, so a caller may keep it for the life of the program; this is
// true of the two functions below as well.
std::span<const Command> debug_commands() {
    return debug;
}
std::span<const Command> stack_commands() {
    return stack_lists;
}
std::span<const Command> start_commands() {
    return start;
}

}  // namespace kesta::confreport
