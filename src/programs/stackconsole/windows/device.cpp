// The Device Configuration window: the device list and one options panel for each kind of device.
#include "programs/stackconsole/windows/console_windows.h"
#include "programs/stackconsole/windows/table_words.h"

namespace kesta::console::windows {
namespace {

using namespace words;

// The stack number that the options panels carry in common. It ties controls4, controls2 and
// controls5 together as alternatives for one place, so a panel added for another kind of device
// needs the same number.
constexpr int option_panels = 1;
// Names the second argument of options_panel. Only controls2 passes it; since the helper negates
// it, controls2 gets hidden = false while controls4 and controls5 keep the default and get hidden
// = true.
constexpr bool shown_at_start = true;

/// One of the three device option panels, which share the place below the device list.
constexpr ObjectSpec options_panel(std::string_view name, bool shown = false) {
    // Everything but the name and the visibility is the same for the three panels, so one can take
    // another's place below controls1. At most one call should pass true, or two panels would
    // start visible in the same place. The designators have to keep the order in which ObjectSpec
    // declares its fields.
    return {.kind = panel,
            .name = name,
            .below = "controls1",
            .width = -1,
            .height = -1,
            .border = true,
            .fills = true,
            .stack = option_panels,
            .hidden = !shown,
            .help = true};
}

// The two lists pair up by position: "X.25 device" is item 1 and so goes with
// device_create_x25_proc. Insert or move an entry in both lists together. The menu has to stand
// above the object table, which takes its address for button1.
constexpr MenuSpec add_menu{
    .name = "menu1",
    .items = {"DLPI device", "X.25 device", "RFC1006 device"},
    .item_procedures = {"device_create_llc_proc", "device_create_x25_proc", "device_create_rfc1006_proc"},
};

// The order of rows carries meaning. A row does not name its panel; it belongs to the nearest
// panel row above it, so moving a row past a panel moves it to another one. Groups follow their
// members, and align_with, below and the member lists refer to rows by name, so a renamed row must
// be renamed there too. A group's place is the smallest x and y of its members: group3 has x 90
// from textfield6 and y 56 from textfield7.
constexpr ObjectSpec objects[] = {
    {.kind = panel, .name = "controls1", .width = -1, .height = 170, .help = true},
    {.kind = scrolling_list,
     .name = "list1",
     .x = 62,
     .y = 24,
     .read_only = true,
     .choose_none = true,
     // Over the rows' columns: the kind, the device from 9 and the entry name from 27.
     .title = "Type     Device Name       Entry Name",
     .list_rows = 3,
     .list_width = 300,
     .notify = "device_list_proc",
     .help = true},
    {.kind = menu_button, .name = "button1", .label = "Add", .x = 139, .y = 144, .help = true, .menu = &add_menu},
    push("button3", "Delete", 235, 144, "device_delete_proc"),
    row_group("group10", 139, 144, {"button1", "button3"}, 40),

    options_panel("controls4"),
    {.kind = message, .name = "message3", .label = "DEVICE OPTIONS", .x = 8, .y = 8, .bold = true},
    number("textfield8", "Link Number:", 125, 96, 0, 255, "device_x25_link", 255),
    number("textfield10", "Connection Pool:", 104, 121, 1, 1010, "device_x25_cnx", 4),
    entry("textfield9", "SNPA Address:", 120, 146, 15, 15, "device_x25_snpa"),
    column_group("group2", 104, 96, {"textfield8", "textfield10", "textfield9"}, values),
    push("button8", "Apply", 152, 256, "device_x25_apply_proc"),
    push("button9", "Reset", 220, 256, "device_x25_reset_proc"),
    row_group("group6", 152, 256, {"button8", "button9"}),

    options_panel("controls2", shown_at_start),
    {.kind = message, .name = "message1", .label = "DEVICE OPTIONS", .x = 8, .y = 8, .bold = true},
    entry("textfield7", "Name:", 180, 56, 8, 80, "device_llc_name"),
    {.kind = text_field,
     .name = "textfield11",
     .label = "LLI device:",
     .x = 150,
     .y = 80,
     .shown = 10,
     .text = "llc",
     .notify = "device_llc_llcdev",
     .help = true,
     .align_with = "textfield7"},
    {.kind = text_field,
     .name = "textfield2",
     .label = "MAC Device:",
     .x = 139,
     .y = 105,
     .shown = 12,
     .stored = 24,
     .text = "eth",
     .notify = "device_llc_macdev",
     .help = true,
     .align_with = "textfield7"},
    {.kind = text_field,
     .name = "textfield6",
     .label = "Subdevice Number:",
     .x = 90,
     .y = 130,
     .shown = 8,
     .text = "0",
     .notify = "device_llc_ppa",
     .help = true,
     .align_with = "textfield7"},
    {.kind = text_field,
     .name = "textfield3",
     .label = "ESH Multicast:",
     .x = 125,
     .y = 155,
     .shown = 12,
     .stored = 12,
     .read_only = true,
     .text = "09002b000004",
     .help = true,
     .align_with = "textfield7"},
    {.kind = text_field,
     .name = "textfield4",
     .label = "ISH Multicast:",
     .x = 128,
     .y = 180,
     .shown = 12,
     .stored = 12,
     .read_only = true,
     .text = "09002b000005",
     .help = true,
     .align_with = "textfield7"},
    {.kind = text_field,
     .name = "textfield5",
     .label = "LSAP:",
     .x = 186,
     .y = 205,
     .shown = 2,
     .stored = 2,
     .text = "fe",
     .notify = "device_llc_lsap",
     .help = true,
     .align_with = "textfield7"},
    {.kind = group,
     .name = "group3",
     .x = 90,
     .y = 56,
     .members = {"textfield7", "textfield11", "textfield2", "textfield6", "textfield3", "textfield4", "textfield5"}},
    push("button6", "Apply", 157, 264, "device_llc_apply_proc"),
    push("button7", "Reset", 225, 264, "device_llc_reset_proc"),
    row_group("group5", 157, 264, {"button6", "button7"}),

    options_panel("controls5"),
    {.kind = message, .name = "message2", .label = "DEVICE OPTIONS", .x = 8, .y = 8, .bold = true},
    number("textfield1", "Connection Pool:", 120, 120, 1, 1010, "device_tcp_cnx", 32),
    push("button4", "Apply", 160, 264, "device_rfc1006_apply_proc"),
    push("button5", "Reset", 228, 264, "device_rfc1006_reset_proc"),
    row_group("group1", 160, 264, {"button4", "button5"}),
};

}  // namespace

// The frame name popup1 is used by other windows as well, so it is the module name that tells this
// window apart. The external linkage of this const object comes from the extern declaration in the
// included header; without it the window list could not refer to the spec.
const WindowSpec device_popup1{
    .module = "device_popup1",
    .help_module = "device",
    .frame = {.name = "popup1",
              .title = "Device Configuration",
              .width = 456,
              .height = 479,
              .pin_in = true,
              .done = "device_done_proc"},
    .objects = objects,
};

}  // namespace kesta::console::windows
