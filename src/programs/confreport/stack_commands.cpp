#include "programs/confreport/stack_commands.h"

namespace kesta::confreport {
namespace {

// The kernel's ranges throughout; the report once had narrower ones of its own, and refused what the console
// may write.
using enum ParameterType;
using enum CommandAction;

constexpr std::int64_t max_sap = 1023;
constexpr std::int64_t max_entity = 99;
constexpr std::int64_t max_count = 4096;
constexpr std::int64_t max_selector = 71;

constexpr CommandParameter sap_number{integer, "Sap #", 0, max_sap};
constexpr CommandParameter entity_number{integer, "Ent #", 0, max_entity};
constexpr CommandParameter channel_number{integer, "Cnx #", 0, max_count};
constexpr CommandParameter selector{either, "Suf", 0, max_selector};

constexpr CommandDescriptor on_off_notes_sap_trace[] = {
    {"On", note, {}, "vary sap trace on"},
    {"Off", note, {}, "vary sap trace off"},
};
constexpr CommandParameter sap_trace_switch[] = {keywords(on_off_notes_sap_trace)};

constexpr CommandDescriptor vary_sap_states[] = {
    {"On", vary_sap_on},
    {"Off", vary_sap_off},
    {"Trace", nothing, sap_trace_switch},
};
constexpr CommandParameter vary_sap[] = {sap_number, keywords(vary_sap_states)};

constexpr CommandDescriptor entity_trace_switch[] = {
    {"On", note, {}, "vary entity on"},
    {"Off", note, {}, "vary entity off"},
};
constexpr CommandParameter entity_trace[] = {channel_number, keywords(entity_trace_switch)};
constexpr CommandParameter entity_channel[] = {channel_number};
constexpr CommandParameter entity_parameter[] = {{integer, "Parm #", 0, 31}, {integer, "Parm val", 0, 255}};
constexpr CommandDescriptor flag_switch[] = {{"On", vary_ent_flag_on}, {"Off", vary_ent_flag_off}};
constexpr CommandParameter entity_flag[] = {
    {integer, "Flag group #", 0, 15}, {integer, "Flag #", 0, 8}, keywords(flag_switch)};

constexpr CommandDescriptor vary_entity_actions[] = {
    {"On"},
    {"Off"},
    {"Force", note, {}, "vary entity force"},
    {"Trace", nothing, entity_trace},
    {"Cnx", note, entity_channel, "vary entity cnx"},
    {"Parm", vary_ent_parm, entity_parameter},
    {"Flag", nothing, entity_flag},
};
constexpr CommandParameter vary_entity[] = {entity_number, keywords(vary_entity_actions)};

constexpr CommandDescriptor vary_list[] = {{"Sap", nothing, vary_sap}, {"Ent", nothing, vary_entity}};

constexpr CommandParameter define_sap[] = {sap_number,
                                           {integer, "Map to", -1, max_sap},
                                           selector,
                                           {integer, "H_Ent #", 1, 98},
                                           {integer, "L_Ent #", 0, 98},
                                           {integer, "Serv Id", 0, 255}};
constexpr CommandParameter define_entity[] = {entity_number,
                                              {integer, "Ctx #", 0, max_count},
                                              {integer, "Cnx #", 0, max_count},
                                              {integer, "Cntr #", 0, max_count, true, -1}};
constexpr CommandParameter define_pool[] = {{integer, "Buf Alloc Qtm", 1, 1024},
                                            {integer, "Data Elem Size", 8, 4096},
                                            {integer, "Data Elem Alloc Qtm", 1, 1024}};
constexpr CommandParameter define_interactions[] = {{integer, "# of intcb Qtm", 1, 1024}};
constexpr CommandParameter define_prefix[] = {{characters, "Pref", 1, 50}};
constexpr CommandParameter define_suffix_of[] = {sap_number, selector};
constexpr CommandParameter define_private[] = {sap_number, {octets, "Value", 4, 4}};
constexpr CommandParameter define_alias_of[] = {sap_number, selector, {integer, "Position", 1, 256, true, 1}};
constexpr CommandParameter define_title_of[] = {entity_number, {either, "Value", 0, 40}};
constexpr CommandParameter define_feature[] = {sap_number, {octets, "Mask", 4, 4, true}};
constexpr CommandParameter indication_user_data[] = {{octets, "User_Data_in_T_CON_IND", 0, 4}};
constexpr CommandParameter request_user_data[] = {{octets, "User_Data_in_T_CON_RQ", 0, 4}};
constexpr CommandParameter all_subnetworks[] = {{octets, "Using Default IS on all subnet", 0, 1}};

constexpr CommandDescriptor define_list[] = {
    {"Sap", note, define_sap, "define sap"},
    {"Ent", define_ent, define_entity},
    {"Pool", note, define_pool, "define pool"},
    {"Interactions", note, define_interactions, "define interactions"},
    {"Prefix", note, define_prefix, "define prefix"},
    {"Suffix", define_suffix, define_suffix_of},
    {"Private", note, define_private, "define private"},
    {"Alias", define_alias, define_alias_of},
    {"Lecb_Title", define_title, define_title_of},
    {"Feature", note, define_feature, "define feature"},
    {"4Trsudt", nothing, indication_user_data},
    {"3Trsudt", nothing, indication_user_data},
    {"2Trsudt", nothing, indication_user_data},
    {"1Trsudt", nothing, indication_user_data},
    {"Trsudt", nothing, request_user_data},
    {"Allsubn", nothing, all_subnetworks},
};

constexpr CommandParameter show_saps[] = {{integer, "From Sap #", 0, max_sap, true, 0},
                                          {integer, "To Sap #", 0, max_sap, true, max_sap}};
constexpr CommandParameter show_address[] = {sap_number};
constexpr CommandParameter show_all[] = {{integer, "Reset_stats(0=no/1=yes)", 0, 1, true, 0}};
constexpr CommandParameter show_context[] = {{integer, "Ctx #", 0, max_count}};
constexpr CommandDescriptor show_entity_parts[] = {
    {"All", note, show_all, "show entity all"},
    {"Cnx", note, entity_channel, "show entity chn"},
    {"Ctx", note, show_context, "show entity ctx"},
};
constexpr CommandParameter show_entity[] = {entity_number, keywords(show_entity_parts)};
constexpr CommandDescriptor show_list[] = {
    {"Sap*", note, show_saps, "show sap"},
    {"Address", note, show_address, "show address"},
    {"Buf", note, {}, "show buffers"},
    {"Ent", nothing, show_entity},
};

constexpr CommandParameter find_sap[] = {
    {characters, "Show(Y/y/n)", 1, 1, true},  {integer, "Offset", 0, 999, true, 0},
    {integer, "Nb_asked", 0, 999, true, 999}, {either, "Suf", 0, 32, true},
    {integer, "H_Ent", 1, 80, true, 0},       {integer, "L_Ent", 0, 79, true, 80},
    {integer, "Serv", 1, 255, true, 0},       {integer, "Map", -1, max_sap, true, -2},
    {integer, "Build", 0, max_sap, true, -1},
};
constexpr CommandParameter find_context[] = {
    entity_number,
    {characters, "Show(y/n)", 1, 1, true},
    {integer, "Offset", 0, 999, true, 0},
    {integer, "Nb_asked", 0, 999, true, 999},
    {either, "Rem_Add", 0, max_selector, true},
    {integer, "Loc_Sap", 0, max_sap, true, -1},
    {integer, "Hi_chn", 0, 99, true, 0},
    {integer, "Lo_chn", 0, 99, true, 0},
    {integer, "Qos", -1, 32767, true, -1},
    {either, "Opt1", 0, 50, true},
    {either, "Opt2", 0, 50, true},
};
constexpr CommandDescriptor find_list[] = {{"Sap", nothing, find_sap}, {"Ctx", nothing, find_context}};

constexpr CommandParameter mark_sap[] = {sap_number, {integer, "Depth", 0, 16}};
constexpr CommandParameter mount_sap[] = {
    sap_number,
    {integer, "Share mode(0,1,2)", 0, 2},
    {either, "S1", 0, 32},
    {either, "S2", 0, 32, true},
    {either, "S3", 0, 32, true},
    {either, "S4", 0, 32, true},
    {either, "S5", 0, 32, true},
    {either, "S6", 0, 32, true},
};
constexpr CommandParameter unmount_sap[] = {sap_number, {integer, "Abandon share constraints(0=no/1=yes)", 0, 1}};
constexpr CommandDescriptor dsap_list[] = {
    {"Mark", nothing, mark_sap}, {"Mount", nothing, mount_sap}, {"UMount", nothing, unmount_sap}};

constexpr CommandParameter debug_mode[] = {{characters, "Subchain(y/n)", 1, 1},
                                           {integer, "Buf Length (128*n)", 0, 128}};
constexpr CommandDescriptor debug_list[] = {
    {"On", note, {}, "debug on"},
    {"Off", note, {}, "debug off"},
    {"Mode", note, debug_mode, "debug mode"},
};

constexpr CommandParameter debug_tree[] = {keywords(debug_list)};
constexpr CommandParameter vary_tree[] = {keywords(vary_list)};
constexpr CommandParameter define_tree[] = {keywords(define_list)};
constexpr CommandParameter show_tree[] = {keywords(show_list)};
constexpr CommandParameter find_tree[] = {keywords(find_list)};
constexpr CommandParameter dsap_tree[] = {keywords(dsap_list)};

constexpr CommandDescriptor top_level[] = {
    {"Debug", nothing, debug_tree},
    {"Vary", nothing, vary_tree},
    {"Def", nothing, define_tree},
    {"Show", nothing, show_tree},
    {"Find", nothing, find_tree},
    {"DSap", nothing, dsap_tree},
    {"Start"},
};

}  // namespace

const CommandList stack_commands{top_level};

}  // namespace kesta::confreport
