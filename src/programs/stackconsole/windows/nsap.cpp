// The Network Layer Addresses window: one panel of entry fields for each address family.
#include "programs/stackconsole/windows/console_windows.h"
#include "programs/stackconsole/windows/table_words.h"

namespace kesta::console::windows {
namespace {

using namespace words;

// The stack number shared by the seven family panels: the six made by family_panel and controls4,
// which is written out in the table. A panel with another number would no longer be an alternative
// to the rest.
constexpr int family_panels = 1;
// Used by five panels. In families 0 to 3 it labels a displayed, fixed value such as "47" or "49";
// in family 4 it labels an entry of two characters. Families 5 and 6 take the address as a whole
// and have no separate AFI.
constexpr std::string_view afi_label = "Authority and Format Identifier (AFI):";
// Stands beside the AFI label in the same five panels, again fixed in families 0 to 3 and typed in
// family 4. Family 0 displays the word "NULL" here, which is text in the field and not an empty
// value.
constexpr std::string_view idi_label = "Initial Domain Identifier (IDI):";
// Used by families 0 to 3, where the entry holds 2 characters, as two hexadecimal digits make one
// octet. The other octet counts in the labels follow the same sum: 3 octets give 6 characters and
// 6 octets give 12.
constexpr std::string_view nsel_label = "NSEL (Exactly 1 octet):";

/// One NSAP family's panel: all of them stand in one stack under the family choice, the chosen one shown.
constexpr ObjectSpec family_panel(std::string_view name) {
    // Each panel made here starts hidden. The panel that is visible at creation, controls4, is
    // therefore spelled out in the table with the same fields except hidden, and a change to the
    // common layout here has to be made there too. All of them hang below controls3, so the family
    // choice stays in view whichever panel is shown.
    return {.kind = panel,
            .name = name,
            .below = "controls3",
            .width = -1,
            .height = -1,
            .border = true,
            .fills = true,
            .stack = family_panels,
            .hidden = true};
}

/// The whole NSAP that a family panel's fields make, shown read-only under them.
constexpr ObjectSpec nsap_line(std::string_view name) {
    // Forty characters are 20 octets in hexadecimal, the greatest length of an NSAP. Family 3
    // fills it exactly: 2 for the AFI, 4 for the IDI, then 2, 6, 4, 4, 4, 12 and 2 make 40. Family
    // 1 needs only 2 + 4 + 4 + 4 + 12 + 2 = 28. The position can be the same in each of the five
    // panels that use it, since each line stands in a panel of its own. Being read-only, it names
    // no notify procedure.
    return {.kind = text_field,
            .name = name,
            .label = "NSAP:",
            .x = 97,
            .y = 255,
            .shown = 40,
            .stored = 40,
            .read_only = true,
            .help = true};
}

// Panels do not stand in the order of the choices in setting1: the rows run through families 1, 5,
// 3, 0, 2, 4 and 6, while the choices count from 0, "nbs", to 6, "free-form". Find a panel by its
// name, not by counting rows. Groups are built from the inside out, each after its members. In
// family 1, button7 and button4 make group14, that and textfield14 make group6, and group7 with
// group6 makes group24, which is anchored to controls5. The fields and the buttons thus move
// together when the outer group is placed.
constexpr ObjectSpec objects[] = {
    {.kind = panel, .name = "controls3", .width = -1, .height = 40},
    stack_of("setting1", "NSAP Family:", 10, 9,
             {"nbs", "icd-0004", "us-gosip-v1", "us-gosip-v2", "user-defined", "hex-pub", "free-form"},
             "nsap_family_proc"),
    {.kind = group,
     .name = "group5",
     .x = 10,
     .y = 9,
     .members = {"setting1"},
     .layout = row,
     .row_alignment = middles,
     .anchor = "controls3",
     .anchor_point = west,
     .reference_point = west,
     .horizontal_offset = 10},
    {.kind = exclusive_choice,
     .name = "setting15",
     .label = "Type:",
     .x = 323,
     .y = 9,
     .choices = {"CLNP", "CONS", "NET"},
     .rows = 1,
     .notify = "nsap_type_proc",
     .help = true},
    {.kind = group,
     .name = "group4",
     .x = 289,
     .y = 9,
     .members = {"setting15"},
     .layout = row,
     .row_alignment = middles,
     .anchor = "controls3",
     .anchor_point = east,
     .reference_point = east,
     .horizontal_offset = -10},

    // Family 1: IDI 0004.
    family_panel("controls5"),
    display("textfield9", afi_label, 84, 30, 12, "47"),
    display("textfield10", idi_label, 130, 55, 12, "0004"),
    entry("textfield11", "Organization number (Exactly 2 octets):", 66, 80, 12, 4, "idi4_text_proc"),
    entry("textfield12", "Subnetwork number (Exactly 2 octets):", 74, 105, 12, 4, "idi4_text_proc"),
    entry("textfield13", "Station id (Exactly 6 octets):", 148, 130, 12, 12, "idi4_text_proc"),
    entry("textfield15", nsel_label, 187, 155, 12, 2, "idi4_text_proc"),
    column_group("group7", 66, 30,
                 {"textfield9", "textfield10", "textfield11", "textfield12", "textfield13", "textfield15"}, values),
    nsap_line("textfield14"),
    push("button7", "Apply", 187, 295, "idi4_apply_proc"),
    push("button4", "Reset", 245, 295, "idi4_reset_proc"),
    row_group("group14", 187, 295, {"button7", "button4"}),
    column_group("group6", 97, 255, {"textfield14", "group14"}, centres, 25),
    centred_column("group24", 54, 30, {"group7", "group6"}, 85, "controls5", 30),

    // Family 5: hex-pub, the whole NSAP in hexadecimal.
    family_panel("controls9"),
    entry("textfield37", "NSAP:", 97, 255, 40, 40, "hex_pub_text_proc"),
    push("button15", "Apply", 187, 295, "hex_pub_apply_proc"),
    push("button16", "Reset", 245, 295, "hex_pub_reset_proc"),
    row_group("group16", 187, 295, {"button15", "button16"}),
    centred_column("group18", 57, 255, {"textfield37", "group16"}, 25, "controls9", 255),

    // Family 3: us-gosip-v2.
    family_panel("controls7"),
    display("textfield23", afi_label, 81, 30, 12, "47"),
    display("textfield24", idi_label, 127, 55, 12, "0005"),
    entry("textfield25", "Data format identifier (Exactly 1 octet):", 68, 80, 12, 2, "us_v2_text_proc"),
    entry("textfield26", "Admin authority (Exactly 3 octets):", 99, 105, 12, 6, "us_v2_text_proc"),
    display("textfield3", "Reserved (Exactly 2 octets):", 147, 130, 12, "0000", no_help),
    entry("textfield30", "Routing domain (Exactly 2 octets):", 102, 155, 12, 4, "us_v2_text_proc"),
    entry("textfield31", "Area id (Exactly 2 octets):", 162, 180, 12, 4, "us_v2_text_proc"),
    entry("textfield27", "End System id (Exactly 6 octets):", 114, 205, 12, 12, "us_v2_text_proc"),
    entry("textfield29", nsel_label, 184, 230, 12, 2, "us_v2_text_proc"),
    column_group("group2", 68, 30,
                 {"textfield23", "textfield24", "textfield25", "textfield26", "textfield3", "textfield30",
                  "textfield31", "textfield27", "textfield29"},
                 values),
    nsap_line("textfield28"),
    push("button12", "Apply", 187, 295, "us_v2_apply_proc"),
    push("button11", "Reset", 245, 295, "us_v2_reset_proc"),
    row_group("group11", 187, 295, {"button12", "button11"}),
    column_group("group19", 97, 255, {"textfield28", "group11"}, centres, 25),
    centred_column("group3", 56, 30, {"group2", "group19"}, 10, "controls7", 30),

    // Family 0: nbs, the panel shown at creation.
    {.kind = panel,
     .name = "controls4",
     .below = "controls3",
     .width = -1,
     .height = -1,
     .border = true,
     .fills = true,
     .stack = family_panels},
    display("textfield5", afi_label, 87, 30, 14, "49"),
    display("textfield8", idi_label, 133, 55, 14, "NULL"),
    entry("textfield2", "Subnetwork number (Maximum 5 octets):", 58, 80, 14, 10, "nbs_text_proc"),
    entry("textfield7", "Station id (ending in \"fe\") (Exactly 7 octets):", 50, 105, 14, 14, "nbs_text_proc"),
    entry("textfield6", nsel_label, 190, 130, 14, 2, "nbs_text_proc"),
    column_group("group10", 42, 30, {"textfield5", "textfield8", "textfield2", "textfield7", "textfield6"}, values),
    nsap_line("textfield1"),
    push("button3", "Apply", 187, 295, "nbs_apply_proc"),
    push("button2", "Reset", 245, 295, "nbs_reset_proc"),
    row_group("group12", 187, 295, {"button3", "button2"}),
    column_group("group20", 97, 255, {"textfield1", "group12"}, centres, 25),
    centred_column("group23", 32, 30, {"group10", "group20"}, 110, "controls4", 30),

    // Family 2: us-gosip-v1.
    family_panel("controls6"),
    display("textfield16", afi_label, 63, 30, 16, "47"),
    display("textfield17", idi_label, 109, 55, 16, "0005"),
    entry("textfield18", "Organization id (Exactly 2 octets):", 86, 80, 16, 4, "us_v1_text_proc"),
    entry("textfield19", "Subnetwork id (Exactly 2 octets):", 94, 105, 16, 4, "us_v1_text_proc"),
    entry("textfield20", "End System id (Max 8 octets):", 117, 130, 16, 16, "us_v1_text_proc"),
    entry("textfield22", nsel_label, 166, 155, 16, 2, "us_v1_text_proc"),
    column_group("group8", 63, 30,
                 {"textfield16", "textfield17", "textfield18", "textfield19", "textfield20", "textfield22"}, values),
    nsap_line("textfield21"),
    push("button10", "Apply", 187, 295, "us_v1_apply_proc"),
    push("button9", "Reset", 245, 295, "us_v1_reset_proc"),
    row_group("group15", 187, 295, {"button10", "button9"}),
    column_group("group17", 97, 255, {"textfield21", "group15"}, centres, 25),
    centred_column("group25", 47, 30, {"group8", "group17"}, 85, "controls6", 30),

    // Family 4: user-defined, with a decimal AFI and IDI.
    family_panel("controls8"),
    entry("textfield32", afi_label, 51, 30, 20, 2, "user_def_text_proc"),
    entry("textfield33", idi_label, 97, 55, 20, 17, "user_def_text_proc"),
    entry("textfield35", "Domain Specific Part (DSP):", 116, 80, 20, 38, "user_def_text_proc"),
    column_group("group1", 51, 30, {"textfield32", "textfield33", "textfield35"}, values),
    nsap_line("textfield34"),
    push("button13", "Apply", 187, 295, "user_def_apply_proc"),
    push("button14", "Reset", 245, 295, "user_def_reset_proc"),
    row_group("group13", 187, 295, {"button13", "button14"}),
    column_group("group22", 97, 255, {"textfield34", "group13"}, centres, 25),
    centred_column("group27", 31, 30, {"group1", "group22"}, 160, "controls8", 30),

    // Family 6: free-form, in hexadecimal or characters.
    family_panel("controls1"),
    stack_of("setting2", "NSAP:", 64, 247, hex_char, "free_form_format_proc"),
    entry("textfield36", "", 176, 251, 40, 40, "free_form_text_proc"),
    row_group("group30", 64, 247, {"setting2", "textfield36"}),
    push("button1", "Apply", 187, 295, "free_form_apply_proc"),
    push("button5", "Reset", 245, 295, "free_form_reset_proc"),
    row_group("group29", 187, 295, {"button1", "button5"}),
    centred_column("group31", 18, 247, {"group30", "group29"}, 25, "controls1", 247),
};

}  // namespace

// The frame carries the same name, popup1, as the device window's frame, so code that looks for
// this window has to go by the module name or the record's global name. Help goes by the shorter
// module name "nsap". The height covers the 40 of controls3 and the one family panel in view below
// it, not the sum of the seven panels, as they share that place.
const WindowSpec nsap_popup1{
    .module = "nsap_popup1",
    .help_module = "nsap",
    .frame = {.name = "popup1",
              .title = "Network Layer Addresses",
              .width = 480,
              .height = 385,
              .pin_in = true,
              .done = "nsap_done_proc"},
    .objects = objects,
};

}  // namespace kesta::console::windows
