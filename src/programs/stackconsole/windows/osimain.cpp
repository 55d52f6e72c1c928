// The console's own windows: the main window, the console of a restart's output, Filters and Help.
#include "programs/stackconsole/windows/console_windows.h"
#include "programs/stackconsole/windows/table_words.h"

namespace kesta::console::windows {
namespace {

using namespace words;

// One procedure stands for the whole menu, unlike the menus that list one for each item, so the
// five topics have to be told apart inside osimain_help_proc.
constexpr MenuSpec help_menu{
    .name = "menu5",
    .items = {"RAD Ezuziroverizev Oder", "Stack Manager", "ES-IS Configuration", "Network Layer Addresses",
              "Route Manager"},
    .procedure = "osimain_help_proc",
};
// Items and procedures pair up by position: the first opens the console through
// osimain_console_proc, the second goes to osimain_restart_proc. Reordering one list alone would
// swap the commands.
constexpr MenuSpec command_menu{
    .name = "menu6",
    .items = {"Show Console...", "Restart stackplumbd..."},
    .item_procedures = {"osimain_console_proc", "osimain_restart_proc"},
};
constexpr MenuSpec file_menu{.name = "menu7", .items = {"Start Logging", "Stop Logging", "Print"}};
constexpr MenuSpec edit_menu{
    .name = "menu8",
    .items = {"Filters...", "Properties..."},
    .item_procedures = {"osimain_menu8_item0_callback"},
};

// Each picture button and its caption form a column, and the four columns form a grid of 2 rows,
// filled row by row: group1 and group4 at y 73, then group3 and group2 at y 190. The order of
// members in group5 therefore decides where a picture stands. The welcome line and the grid are
// then centred together in controls1. The lone Help button has a group of its own so that it can
// be anchored to the east edge with offset -10, mirroring group7 at the west edge with offset 10.
constexpr ObjectSpec main_objects[] = {
    {.kind = panel, .name = "controls2", .width = -1, .height = 40},
    push("button6", "Save", 10, 11, "osimain_save_proc"),
    {.kind = menu_button, .name = "button9", .label = "Command", .x = 70, .y = 11, .help = true, .menu = &command_menu},
    {.kind = group,
     .name = "group7",
     .x = 10,
     .y = 11,
     .members = {"button6", "button9"},
     .layout = row,
     .row_alignment = middles,
     .anchor = "controls2",
     .anchor_point = west,
     .reference_point = west,
     .horizontal_offset = 10},
    {.kind = menu_button, .name = "button5", .label = "Help", .x = 334, .y = 11, .help = true, .menu = &help_menu},
    {.kind = group,
     .name = "group8",
     .x = 326,
     .y = 11,
     .members = {"button5"},
     .anchor = "controls2",
     .anchor_point = east,
     .reference_point = east,
     .horizontal_offset = -10},

    {.kind = panel,
     .name = "controls1",
     .below = "controls2",
     .width = -1,
     .height = -1,
     .border = true,
     .fills = true},
    {.kind = message,
     .name = "message5",
     .label = "Welcome to RAD Ezuziroverizev Oder.",
     .x = 75,
     .y = 30,
     .bold = true},
    {.kind = image_button,
     .name = "button1",
     .x = 66,
     .y = 73,
     .picture = stack_manager,
     .notify = "osi_stack_proc",
     .help = true},
    {.kind = message, .name = "message1", .label = "Stack Manager", .x = 54, .y = 157, .bold = true},
    column_group("group1", 54, 73, {"button1", "message1"}, centres),
    {.kind = image_button,
     .name = "button4",
     .x = 259,
     .y = 73,
     .picture = esis,
     .notify = "osi_esis_proc",
     .help = true},
    {.kind = message, .name = "message4", .label = "ES-IS Configuration", .x = 228, .y = 157, .bold = true},
    column_group("group4", 228, 73, {"button4", "message4"}, centres),
    {.kind = image_button,
     .name = "button3",
     .x = 66,
     .y = 190,
     .picture = addresses,
     .notify = "osi_nsap_proc",
     .help = true},
    {.kind = message, .name = "message3", .label = "Network Layer Addresses", .x = 17, .y = 274, .bold = true},
    column_group("group3", 17, 190, {"button3", "message3"}, centres),
    {.kind = image_button,
     .name = "button2",
     .x = 259,
     .y = 190,
     .picture = routes,
     .notify = "osi_route_proc",
     .help = true},
    {.kind = message, .name = "message2", .label = "Route Manager", .x = 245, .y = 274, .bold = true},
    column_group("group2", 245, 190, {"button2", "message2"}, centres),
    {.kind = group,
     .name = "group5",
     .x = 17,
     .y = 73,
     .members = {"group1", "group4", "group3", "group2"},
     .layout = grid,
     .horizontal_spacing = 20,
     .vertical_spacing = 20,
     .row_alignment = top_edges,
     .column_alignment = centres,
     .grid_rows = 2},
    centred_column("group6", 17, 30, {"message5", "group5"}, 30, "controls1", 30),
};

// Both menu buttons start hidden, yet their rows must stay while group9 lists them as members. The
// output goes to a text pane placed directly below controls3, not inside a second panel, and the
// pane is read-only, so it shows text without taking any typing.
constexpr ObjectSpec console_objects[] = {
    {.kind = panel, .name = "controls3", .width = -1, .height = 40},
    {.kind = menu_button, .name = "button7", .label = "File", .x = 10, .y = 11, .hidden = true, .menu = &file_menu},
    {.kind = menu_button, .name = "button8", .label = "Edit", .x = 76, .y = 11, .hidden = true, .menu = &edit_menu},
    {.kind = group,
     .name = "group9",
     .x = 10,
     .y = 11,
     .members = {"button7", "button8"},
     .layout = row,
     .row_alignment = middles,
     .anchor = "controls3",
     .anchor_point = west,
     .reference_point = west,
     .horizontal_offset = 10},
    {.kind = text_pane,
     .name = "textpane1",
     .below = "controls3",
     .width = -1,
     .height = -1,
     .border = true,
     .read_only = true},
};

// The six message kinds stand in one column because columns is 1. The buttons are grouped first,
// since group11 takes that group as a member and centres it with the settings in controls4.
constexpr ObjectSpec filters_objects[] = {
    {.kind = panel, .name = "controls4", .width = -1, .height = -1, .fills = true},
    {.kind = toggles,
     .name = "setting1",
     .label = "Messages:",
     .x = 104,
     .y = 30,
     .choices = {"Debug Messages", "Normal Statistics", "Abnormal Events", "Delayed Responses", "General Messages",
                 "Fatal Errors"},
     .columns = 1},
    {.kind = button, .name = "button10", .label = "Apply", .x = 147, .y = 270},
    {.kind = button, .name = "button11", .label = "Reset", .x = 205, .y = 270},
    row_group("group10", 147, 270, {"button10", "button11"}),
    centred_column("group11", 85, 30, {"setting1", "group10"}, 72, "controls4", 30),
};

// The pane is the window's only object and has no panel around it. Its 500 by 500 is written out
// to match the frame, so a change of size has to be made in both places.
constexpr ObjectSpec help_objects[] = {
    {.kind = text_pane, .name = "textpane2", .width = 500, .height = 500, .border = true, .read_only = true},
};

}  // namespace

// Sets command and hidden to false explicitly; the popups below leave both out and take the
// defaults of the frame type. This spec has to come first in the window list, as its frame owns
// the others.
const WindowSpec osimain_window1{
    .module = "osimain_window1",
    .help_module = "osimain",
    .frame = {.name = "window1",
              .title = "RAD Ezuziroverizev Oder",
              .width = 400,
              .height = 350,
              .command = false,
              .hidden = false,
              .icon = true},
    .objects = main_objects,
};

// Module and frame name differ on purpose of lookup: popup1 alone also names frames of other
// modules. The three popups here and the main window share the help module "osimain", so object
// names are kept distinct across their tables, as with button1 to button11.
const WindowSpec osimain_popup1{
    .module = "osimain_popup1",
    .help_module = "osimain",
    .frame = {.name = "popup1",
              .title = "ROV Izorezovurovi Ziza -  Console",
              .width = 582,
              .height = 209,
              .resize_corner = true,
              .pin_in = true,
              .done = "console_done_proc"},
    .objects = console_objects,
};

// Turns the footer off, which the other windows of this group leave at its default. Fields not
// named here, such as done and resize_corner, take their defaults too.
const WindowSpec osimain_popup2{
    .module = "osimain_popup2",
    .help_module = "osimain",
    .frame =
        {.name = "popup2", .title = "ZOR Irez : Filters", .width = 400, .height = 300, .footer = false, .pin_in = true},
    .objects = filters_objects,
};

// With fitted off, the frame keeps the 500 by 500 given here instead of being sized to its
// contents, while the resize corner still lets the user change it.
const WindowSpec osimain_popup3{
    .module = "osimain_popup3",
    .help_module = "osimain",
    .frame = {.name = "popup3",
              .title = "RAD Ezuziroverizev Oder - Help",
              .width = 500,
              .height = 500,
              .resize_corner = true,
              .fitted = false},
    .objects = help_objects,
};

}  // namespace kesta::console::windows
