// The Resource Configuration window: the entities' contexts and channels.
#include "programs/stackconsole/windows/console_windows.h"
#include "programs/stackconsole/windows/table_words.h"

namespace kesta::console::windows {
namespace {

using namespace words;

constexpr ObjectSpec objects[] = {
    {.kind = panel, .name = "controls2", .width = -1, .height = -1, .border = true, .fills = true, .help = true},
    {.kind = scrolling_list,
     .name = "list1",
     .x = 41,
     .y = 30,
     .read_only = true,
     .title = "Entity",
     .list_rows = 7,
     .list_width = 320,
     .notify = "ctx_ent_select",
     .help = true},
    {.kind = numeric_field,
     .name = "textfield1",
     .label = "Contexts :",
     .x = 41,
     .y = 230,
     .shown = 4,
     .stored = 4,
     .min = 0,
     .max = 1024,
     .notify = "ctx_set_ctx",
     .help = true},
    {.kind = text_field,
     .name = "textfield2",
     .label = "Busy :",
     .x = 66,
     .y = 255,
     .shown = 4,
     .stored = 4,

     .read_only = true,
     .help = true},
    column_group("group1", 41, 230, {"textfield1", "textfield2"}, values),
    {.kind = numeric_field,
     .name = "textfield3",
     .label = "Channels :",
     .x = 232,
     .y = 230,
     .shown = 4,
     .stored = 4,
     .min = 0,
     .max = 1024,
     .notify = "ctx_set_chn",
     .help = true},
    {.kind = text_field,
     .name = "textfield4",
     .label = "Busy :",
     .x = 263,
     .y = 255,
     .shown = 4,
     .stored = 4,

     .read_only = true,
     .help = true},
    column_group("group2", 232, 230, {"textfield3", "textfield4"}, values),
    top_row_group("group4", 41, 230, {"group1", "group2"}, 50),
    column_group("group5", 41, 30, {"list1", "group4"}, centres, 30),
    push("button3", "Apply", 117, 300, "ctx_apply"),
    push("button4", "Reset", 180, 300, "ctx_reset"),
    push("button1", "Default", 241, 300, "ctx_default"),
    row_group("group3", 117, 300, {"button3", "button4", "button1"}),
    centred_column("group6", 41, 30, {"group5", "group3"}, 30, "controls2", 30),
};

}  // namespace

const WindowSpec stackctx_popup2{
    .module = "stackctx_popup2",
    .help_module = "stackctx",
    .frame = {.name = "popup2", .title = "Resource Configuration", .width = 420, .height = 350, .done = "ctx_done"},
    .objects = objects,
};

}  // namespace kesta::console::windows
