#include "engine/admin/kernel_tree.h"

#include "engine/admin/administration.h"
#include "engine/admin/definitions.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/engine_start.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"

namespace kesta::admin {

UserDataCell osiudt{4, 0x03, 0x01, 0x01, 0x00};
UserDataCell osiudt1{4, 0x03, 0x01, 0x02, 0x00};
UserDataCell osiudt2{4, 0x03, 0x01, 0x03, 0x00};
UserDataCell osiudt3{4, 0x03, 0x01, 0x04, 0x00};
UserDataCell osiudt4{4, 0x03, 0x01, 0x05, 0x00};
std::array<std::uint8_t, 2> allsubn{1, 0};

namespace {

using namespace kernel;
using Type = ParameterType;
constexpr Flags<ParameterFlag> optional = ParameterFlag::optional;
constexpr auto below_minimum = static_cast<std::uint8_t>(NumberDefault::below_minimum);
constexpr auto above_maximum = static_cast<std::uint8_t>(NumberDefault::above_maximum);
constexpr auto at_maximum = static_cast<std::uint8_t>(NumberDefault::maximum);

/// The longest selector or remote address an operator types: a full address of three counted selectors.
constexpr int longest_address_text = 71;
/// The longest value of the other text parameters: prefix, options.
constexpr int longest_free_text = 50;
/// The selectors "S1" to "S6" of a mount.
constexpr int mount_selectors = 6;

/// A cell for a counted text of at most `longest` octets: its length, the octets and a NUL.
template <int longest>
using CountedCell = std::array<std::uint8_t, longest + 2>;

// The destinations of the kernel's parameters. Each command overwrites those it uses; every cell holds the longest
// value its parameters accept, which the check after the tree proves when it compiles.
std::int32_t v_int1, v_int2, v_int3, v_int4, v_int5, v_int6, v_int7;
CountedCell<longest_address_text> v_suf;
/// A one-letter answer, such as y or n, and its NUL.
std::array<std::uint8_t, 2> v_sh;
CountedCell<longest_address_text> v_tmp1;
CountedCell<longest_address_text> v_tmp2;
CountedCell<longest_mounted_selector> v_tmp3;
std::array<CountedCell<longest_mounted_selector>, mount_selectors> tab_sval;
/// The selectors of a mount, joined: their total length, the counted selectors, a zero octet.
std::array<std::uint8_t, 1 + mount_selectors * (1 + longest_mounted_selector) + 1> tab_sel;
static_assert(mount_selectors * (1 + longest_mounted_selector) <= 0xFF, "the total length is one octet");

constexpr std::uint8_t absent = 0xFF;

char letter(const std::array<std::uint8_t, 2>& cell) {
    return static_cast<char>(cell[0]);
}

// The commands that pass their values on unchanged.
void r_dg_on(const Command&) {
    osiadm(kernel_reporter, 'd', 'y', 0);
}
void r_dg_ffo(const Command&) {
    osiadm(kernel_reporter, 'd', 'n', 0);
}
void r_dg_md(const Command&) {
    osiadm(kernel_reporter, 'm', letter(v_sh), v_int1);
}
void rVSon(const Command&) {
    osiadm(kernel_reporter, 'v', 'S', v_int1);
}
void rVSoff(const Command&) {
    osiadm(kernel_reporter, 'v', 's', v_int1);
}
void rVSTon(const Command&) {
    osiadm(kernel_reporter, 'v', 'T', v_int1);
}
void rVSToff(const Command&) {
    osiadm(kernel_reporter, 'v', 't', v_int1);
}
void rZon(const Command&) {
    osiadm(v_int1, 'v', 'E', 0);
}
void rZoff(const Command&) {
    osiadm(v_int1, 'v', 'e', 0);
}
void rZforce(const Command&) {
    osiadm(v_int1, 'v', 'f', 0);
}
void rYon(const Command&) {
    osiadm(v_int1, 'v', 'T', v_int2);
}
void rYoff(const Command&) {
    osiadm(v_int1, 'v', 't', v_int2);
}
void rZconnexion(const Command&) {
    osiadm(v_int1, 'v', 'c', v_int2);
}
void rZparm(const Command&) {
    osiadm(v_int1, 'p', static_cast<char>('0' + v_int2), v_int3);
}
void rZfon(const Command&) {
    osiadm(v_int1, 'F', static_cast<char>('0' + v_int2), v_int3);
}
void rZfoff(const Command&) {
    osiadm(v_int1, 'f', static_cast<char>('0' + v_int2), v_int3);
}
void r_sw_saps(const Command&) {
    oadshs(false, v_int1, v_int2);
}
void r_sw_address(const Command&) {
    osiprad(v_int1);
}
void r_sw_buf(const Command&) {
    osiadm(kernel_reporter, 's', 'r', 0);
}
void r_sw_thh(const Command&) {
    oshthh();
}
void r_sw_ubf(const Command&) {
    osiadm(kernel_reporter, 's', 'b', v_int1);
}
void r_s_all(const Command&) {
    osiadm(v_int1, 's', 'e', v_int2);
}
void r_s_chan(const Command&) {
    osiadm(v_int1, 's', 'h', v_int2);
}
void r_s_ctx(const Command&) {
    osiadm(v_int1, 's', 'x', v_int2);
}
void r_fsap(const Command&) {
    osfsap({letter(v_sh), v_int1, v_int2, v_tmp3.data(), v_int3, v_int4, v_int5, v_int6, v_int7});
}
void r_fctx(const Command&) {
    osfctx({v_int1, letter(v_sh), v_int2, v_int3, v_suf.data(), v_int4, v_int5, v_int6, v_int7, v_tmp1.data(),
            v_tmp2.data()});
}
void rsh_trsudt(const Command&) {
    show_user_data();
}
void rsh_allsubn(const Command&) {
    show_all_subnetworks();
}
void start(const Command&) {
    osiinit();
}

// The definitions.
void rdf_sap(const Command&) {
    ostsap(v_int1, v_int2, v_suf.data(), v_int3, v_int4, v_int5);
}
void rdf_ent(const Command&) {
    ostent(v_int1, v_int2, v_int3, v_int4);
}
void rdf_poo(const Command&) {
    ostpol(v_int1, v_int2, v_int3);
}
void rdf_int(const Command&) {
    ostint(v_int1);
}
void rdf_pre(const Command&) {
    ostpre(v_tmp1.data());
}
void rdf_suf(const Command&) {
    ostsfpr(v_int1, v_suf.data(), nullptr);
}
void rdf_priv(const Command&) {
    ostsfpr(v_int1, nullptr, v_tmp1.data());
}
void rdf_ali(const Command&) {
    ostali(v_int1, v_suf.data(), v_int2);
}
void rdf_ltit(const Command&) {
    ostltit(v_int1, v_suf.data());
}
void rdf_xsf(const Command&) {
    ostxsf(v_int1, v_tmp1.data());
}
void rdf_thh(const Command&) {
    ostthh(v_int1, v_int2, v_int3, v_int4);
}
void rdf_trsudt(const Command&) {
    set_user_data(osiudt, v_tmp1.data());
}
void rdf_trsudt1(const Command&) {
    set_user_data(osiudt1, v_tmp1.data());
}
void rdf_trsudt2(const Command&) {
    set_user_data(osiudt2, v_tmp1.data());
}
void rdf_trsudt3(const Command&) {
    set_user_data(osiudt3, v_tmp1.data());
}
void rdf_trsudt4(const Command&) {
    set_user_data(osiudt4, v_tmp1.data());
}
void rdf_allsubn(const Command&) {
    set_all_subnetworks(v_tmp1.data());
}

/// Joins the selectors "S1" to "S6" up to the first one not given, and mounts them.
void r_dsmt(const Command&) {
    std::size_t length = 0;
    for (const auto& selector : tab_sval) {
        if (selector[0] == absent) break;
        std::copy_n(selector.begin(), 1 + selector[0], tab_sel.begin() + 1 + static_cast<std::ptrdiff_t>(length));
        length += 1 + selector[0];
    }
    tab_sel[0] = static_cast<std::uint8_t>(length);
    tab_sel[1 + length] = 0;
    answer_mount(SapLMount(v_int1, v_int2, OctetSpan{tab_sel}.subspan(1, length)));
}

void r_dsmk(const Command&) {
    answer_mark(v_int1, v_int2, SapMark(v_int1, v_int2));
}

// Parameters, named as the operator sees them.
constexpr Parameter sap{Type::int32, {}, 0, 0, 1023, "Sap #", &v_int1};
constexpr Parameter entity{Type::int32, {}, 0, 0, 99, "Ent #", &v_int1};
constexpr Parameter channel{Type::int32, {}, 0, 0, 4096, "Cnx #", &v_int2};
constexpr Parameter context{Type::int32, {}, 0, 0, 4096, "Ctx #", &v_int2};
constexpr Parameter selector{Type::text_or_hex, {}, 0, 0, longest_address_text, "Suf", ValueCell{v_suf}};

constexpr Parameter subchain{Type::text, {}, 0, 1, 1, "Subchain(y/n)", ValueCell{v_sh}};
constexpr Parameter buffer_length{Type::int32, {}, 0, 0, 128, "Buf Length (128*n)", &v_int1};

constexpr Parameter parameter_number{Type::int32, {}, 0, 0, 31, "Parm #", &v_int2};
constexpr Parameter parameter_value{Type::int32, {}, 0, 0, 255, "Parm val", &v_int3};
constexpr Parameter flag_group{Type::int32, {}, 0, 0, 15, "Flag group #", &v_int2};
constexpr Parameter flag_number{Type::int32, {}, 0, 0, 8, "Flag #", &v_int3};

constexpr Parameter parent{Type::int32, {}, 0, -1, 1023, "Map to", &v_int2};
constexpr Parameter higher_entity{Type::int32, {}, 0, 1, 98, "H_Ent #", &v_int3};
constexpr Parameter lower_entity{Type::int32, {}, 0, 0, 98, "L_Ent #", &v_int4};
constexpr Parameter service{Type::int32, {}, 0, 0, 255, "Serv Id", &v_int5};
constexpr Parameter contexts{Type::int32, {}, 0, 0, 4096, "Ctx #", &v_int2};
constexpr Parameter channels{Type::int32, {}, 0, 0, 4096, "Cnx #", &v_int3};
constexpr Parameter counters{Type::int32, optional, below_minimum, 0, 4096, "Cntr #", &v_int4};
constexpr Parameter buffers{Type::int32, {}, 0, 4, 1024, "Buf Alloc Qtm", &v_int1};
constexpr Parameter element_size{Type::int32, {}, 0, 8, 4096, "Data Elem Size", &v_int2};
constexpr Parameter elements{Type::int32, {}, 0, 4, 1024, "Data Elem Alloc Qtm", &v_int3};
constexpr Parameter interactions{Type::int32, {}, 0, 1, 1024, "# of intcb Qtm", &v_int1};
constexpr Parameter prefix_text{Type::text, {}, 0, 1, longest_free_text, "Pref", ValueCell{v_tmp1}};
constexpr Parameter private_value{Type::hex, {}, 0, 4, 4, "Value", ValueCell{v_tmp1}};
constexpr Parameter position{Type::int32, optional, 0, 1, 256, "Position", &v_int2};
constexpr Parameter title{Type::text_or_hex, {}, 0, 0, 40, "Value", ValueCell{v_suf}};
constexpr Parameter mask{Type::hex,        {ParameterFlag::optional, ParameterFlag::fixed_field}, 0, 4, 4, "Mask",
                         ValueCell{v_tmp1}};
constexpr Parameter low_elements{Type::int32, optional, below_minimum, 1, 50, "Low_DE/100", &v_int1};
constexpr Parameter low_buffers{Type::int32, optional, below_minimum, 1, 50, "Low_Buf/100", &v_int2};
constexpr Parameter high_elements{Type::int32, optional, below_minimum, 2, 250, "High_DE/100", &v_int3};
constexpr Parameter high_buffers{Type::int32, optional, below_minimum, 2, 250, "High_Buf/100", &v_int4};
constexpr Parameter indication_data{Type::hex, {}, 0, 0, 4, "User_Data_in_T_CON_IND", ValueCell{v_tmp1}};
constexpr Parameter request_data{Type::hex, {}, 0, 0, 4, "User_Data_in_T_CON_RQ", ValueCell{v_tmp1}};
constexpr Parameter all_subnetworks{Type::hex, {}, 0, 0, 1, "Using Default IS on all subnet", ValueCell{v_tmp1}};

constexpr Parameter from_sap{Type::int32, optional, 0, 0, 1023, "From Sap #", &v_int1};
constexpr Parameter to_sap{Type::int32, optional, at_maximum, 0, 1023, "To Sap #", &v_int2};
constexpr Parameter reset_statistics{Type::int32, optional, 0, 0, 1, "Reset_stats(0=no/1=yes)", &v_int2};

constexpr Parameter show_saps{
    Type::text, {ParameterFlag::optional, ParameterFlag::fixed_field}, 'n', 1, 1, "Show(Y/y/n)", ValueCell{v_sh}};
constexpr Parameter sap_offset{Type::int32, optional, 0, 0, 999, "Offset", &v_int1};
constexpr Parameter saps_asked{Type::int32, optional, at_maximum, 0, 999, "Nb_asked", &v_int2};
constexpr Parameter wanted_selector{Type::text_or_hex, optional, 0, 0, longest_mounted_selector, "Suf",
                                    ValueCell{v_tmp3}};
constexpr Parameter wanted_higher{Type::int32, optional, below_minimum, 1, 80, "H_Ent", &v_int3};
constexpr Parameter wanted_lower{Type::int32, optional, above_maximum, 0, 79, "L_Ent", &v_int4};
constexpr Parameter wanted_service{Type::int32, optional, below_minimum, 1, 255, "Serv", &v_int5};
constexpr Parameter wanted_parent{Type::int32, optional, below_minimum, -1, 1023, "Map", &v_int6};
constexpr Parameter built_on{Type::int32, optional, below_minimum, 0, 1023, "Build", &v_int7};

constexpr Parameter show_contexts{
    Type::text, {ParameterFlag::optional, ParameterFlag::fixed_field}, 'n', 1, 1, "Show(y/n)", ValueCell{v_sh}};
constexpr Parameter context_offset{Type::int32, optional, 0, 0, 999, "Offset", &v_int2};
constexpr Parameter contexts_asked{Type::int32, optional, at_maximum, 0, 999, "Nb_asked", &v_int3};
constexpr Parameter remote_address{Type::text_or_hex, optional,        0, 0, longest_address_text,
                                   "Rem_Add",         ValueCell{v_suf}};
constexpr Parameter local_sap{Type::int32, optional, below_minimum, 0, 1023, "Loc_Sap", &v_int4};
constexpr Parameter high_channel{Type::int32, optional, 0, 0, 99, "Hi_chn", &v_int5};
constexpr Parameter low_channel{Type::int32, optional, 0, 0, 99, "Lo_chn", &v_int6};
constexpr Parameter quality{Type::int32, optional, 0, -1, 32767, "Qos", &v_int7};
constexpr Parameter option1{Type::text_or_hex, optional, 0, 0, longest_free_text, "Opt1", ValueCell{v_tmp1}};
constexpr Parameter option2{Type::text_or_hex, optional, 0, 0, longest_free_text, "Opt2", ValueCell{v_tmp2}};

constexpr Parameter depth{Type::int32, {}, 0, 0, 16, "Depth", &v_int2};
constexpr Parameter share_mode{Type::int32, {}, 0, 0, 2, "Share mode(0,1,2)", &v_int2};
constexpr Parameter s1{Type::text_or_hex, {}, 0, 0, longest_mounted_selector, "S1", ValueCell{tab_sval[0]}};
constexpr Parameter s2{Type::text_or_hex, optional, 0, 0, longest_mounted_selector, "S2", ValueCell{tab_sval[1]}};
constexpr Parameter s3{Type::text_or_hex, optional, 0, 0, longest_mounted_selector, "S3", ValueCell{tab_sval[2]}};
constexpr Parameter s4{Type::text_or_hex, optional, 0, 0, longest_mounted_selector, "S4", ValueCell{tab_sval[3]}};
constexpr Parameter s5{Type::text_or_hex, optional, 0, 0, longest_mounted_selector, "S5", ValueCell{tab_sval[4]}};
constexpr Parameter s6{Type::text_or_hex, optional, 0, 0, longest_mounted_selector, "S6", ValueCell{tab_sval[5]}};

/// Parameter references of one command.
template <const Parameter&... parameters>
constexpr std::array<const Parameter*, sizeof...(parameters)> with{&parameters...};

constexpr Parameter keywords_of(const CommandList& list) {
    return {Type::sub_list, {}, 0, 0, 0, "", &list};
}

// "Debug"
constexpr std::array<Command, 3> debug_switches{{
    {"On", r_dg_on},
    {"Off", r_dg_ffo},
    {"Mode", r_dg_md, with<subchain, buffer_length>},
}};
const CommandList debug_list{{debug_switches}};
constexpr Parameter debug_keyword = keywords_of(debug_list);

// "Vary" "Sap"
constexpr std::array<Command, 2> sap_trace_switches{{{"On", rVSTon}, {"Off", rVSToff}}};
const CommandList sap_trace_list{{sap_trace_switches}};
constexpr Parameter sap_trace_keyword = keywords_of(sap_trace_list);
constexpr std::array<Command, 3> sap_switches{{
    {"On", rVSon},
    {"Off", rVSoff},
    {"Trace", nullptr, with<sap_trace_keyword>},
}};
const CommandList sap_switch_list{{sap_switches}};
constexpr Parameter sap_switch_keyword = keywords_of(sap_switch_list);

// "Vary" "Ent"
constexpr std::array<Command, 2> entity_trace_switches{{{"On", rYon}, {"Off", rYoff}}};
const CommandList entity_trace_list{{entity_trace_switches}};
constexpr Parameter entity_trace_keyword = keywords_of(entity_trace_list);
constexpr std::array<Command, 2> flag_switches{{{"On", rZfon}, {"Off", rZfoff}}};
const CommandList flag_switch_list{{flag_switches}};
constexpr Parameter flag_switch_keyword = keywords_of(flag_switch_list);
constexpr std::array<Command, 7> entity_changes{{
    {"On", rZon},
    {"Off", rZoff},
    {"Force", rZforce},
    {"Trace", nullptr, with<channel, entity_trace_keyword>},
    {"Cnx", rZconnexion, with<channel>},
    {"Parm", rZparm, with<parameter_number, parameter_value>},
    {"Flag", nullptr, with<flag_group, flag_number, flag_switch_keyword>},
}};
const CommandList entity_change_list{{entity_changes}};
constexpr Parameter entity_change_keyword = keywords_of(entity_change_list);

constexpr std::array<Command, 2> vary_objects{{
    {"Sap", nullptr, with<sap, sap_switch_keyword>},
    {"Ent", nullptr, with<entity, entity_change_keyword>},
}};
const CommandList vary_list{{vary_objects}};
constexpr Parameter vary_keyword = keywords_of(vary_list);

// "Def"
constexpr std::array<Command, 17> definitions{{
    {"Sap", rdf_sap, with<sap, parent, selector, higher_entity, lower_entity, service>},
    {"Ent", rdf_ent, with<entity, contexts, channels, counters>},
    {"Pool", rdf_poo, with<buffers, element_size, elements>},
    {"Interactions", rdf_int, with<interactions>},
    {"Prefix", rdf_pre, with<prefix_text>},
    {"Suffix", rdf_suf, with<sap, selector>},
    {"Private", rdf_priv, with<sap, private_value>},
    {"Alias", rdf_ali, with<sap, selector, position>},
    {"Lecb_Title", rdf_ltit, with<entity, title>},
    {"Feature", rdf_xsf, with<sap, mask>},
    {"Thresholds", rdf_thh, with<low_elements, low_buffers, high_elements, high_buffers>},
    {"4Trsudt", rdf_trsudt4, with<indication_data>},
    {"3Trsudt", rdf_trsudt3, with<indication_data>},
    {"2Trsudt", rdf_trsudt2, with<indication_data>},
    {"1Trsudt", rdf_trsudt1, with<indication_data>},
    {"Trsudt", rdf_trsudt, with<request_data>},
    {"Allsubn", rdf_allsubn, with<all_subnetworks>},
}};
const CommandList definition_list{{definitions}};
constexpr Parameter definition_keyword = keywords_of(definition_list);

// "Show"
constexpr std::array<Command, 3> entity_reports{{
    {"All", r_s_all, with<reset_statistics>},
    {"Cnx", r_s_chan, with<channel>},
    {"Ctx", r_s_ctx, with<context>},
}};
const CommandList entity_report_list{{entity_reports}};
constexpr Parameter entity_report_keyword = keywords_of(entity_report_list);
constexpr std::array<Command, 12> reports{{
    {"Sap*", r_sw_saps, with<from_sap, to_sap>},
    {"Address", r_sw_address, with<sap>},
    {"Buf", r_sw_buf},
    {"Thresholds", r_sw_thh},
    {"Used_Buf", r_sw_ubf, with<entity>},
    {"Ent", nullptr, with<entity, entity_report_keyword>},
    {"4Trsudt", rsh_trsudt},
    {"3Trsudt", rsh_trsudt},
    {"2Trsudt", rsh_trsudt},
    {"1Trsudt", rsh_trsudt},
    {"Trsudt", rsh_trsudt},
    {"Allsubn", rsh_allsubn},
}};
const CommandList report_list{{reports}};
constexpr Parameter report_keyword = keywords_of(report_list);

// "Find"
constexpr std::array<Command, 2> searches{{
    {"Sap", r_fsap,
     with<show_saps, sap_offset, saps_asked, wanted_selector, wanted_higher, wanted_lower, wanted_service,
          wanted_parent, built_on>},
    {"Ctx", r_fctx,
     with<entity, show_contexts, context_offset, contexts_asked, remote_address, local_sap, high_channel, low_channel,
          quality, option1, option2>},
}};
const CommandList search_list{{searches}};
constexpr Parameter search_keyword = keywords_of(search_list);

// "DSap"
constexpr std::array<Command, 2> sap_paths{{
    {"Mark", r_dsmk, with<sap, depth>},
    {"Mount", r_dsmt, with<sap, share_mode, s1, s2, s3, s4, s5, s6>},
}};
const CommandList sap_path_list{{sap_paths}};
constexpr Parameter sap_path_keyword = keywords_of(sap_path_list);

constexpr std::array<Command, 1> debug{{{"Debug", nullptr, with<debug_keyword>}}};
constexpr std::array<Command, 5> kernel{{
    {"Vary", nullptr, with<vary_keyword>},
    {"Def", nullptr, with<definition_keyword>},
    {"Show", nullptr, with<report_keyword>},
    {"Find", nullptr, with<search_keyword>},
    {"DSap", nullptr, with<sap_path_keyword>},
}};
constexpr std::array<Command, 1> start_command{{{"Start", start}}};

/// Every parameter of the tree suits its destination.
constexpr bool fits(std::span<const Command> commands) {
    for (const auto& command : commands)
        for (const auto* parameter : command.parameters)
            if (!destination_fits(*parameter)) return false;
    return true;
}
static_assert(fits(debug_switches) && fits(sap_switches) && fits(entity_changes) && fits(vary_objects) &&
              fits(definitions) && fits(entity_reports) && fits(reports) && fits(searches) && fits(sap_paths) &&
              fits(debug) && fits(kernel));

}  // namespace

std::span<const Command> debug_commands() {
    return debug;
}
std::span<const Command> kernel_commands() {
    return kernel;
}
std::span<const Command> start_commands() {
    return start_command;
}

}  // namespace kesta::admin
