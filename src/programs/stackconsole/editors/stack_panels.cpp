/*
 * Binds the controls of the stack windows to the parameters and flags of the entity being edited,
 * through constant tables that one set of generic routines walks. Values go from the working copy
 * in `EntityEditing` to the controls when a panel is displayed, and back from fields and size
 * choices when a check accepts them. Resets act on the working copy and reach the controls only
 * through a later load. The same tables decide whether a window holds changes, which its change
 * flag then shows. Most operations do nothing, or refuse, until an entity is current and its
 * parameters are known.
 */
#include "programs/stackconsole/editors/stack_panels.h"

#include <array>

#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console::editors {
namespace {

constexpr std::string_view manager_window = "Stackmgr_popup4";
// Takes part only in freezing and unfreezing; it has no panel in the table and no change flag.
constexpr std::string_view resources_window = "Stackctx_popup2";
constexpr std::string_view entity_list_name = "list3";
constexpr std::string_view options_button = "button1";

using enum ValueKind;

// The offset is 0, so `low` and `high` bound the stored number itself, both ends included.
constexpr ValueBinding numeric(std::string_view control, std::string_view procedure, int parameter, int low, int high,
                               std::string_view refusal) {
    return {control, procedure, ValueKind::number, parameter, 0, low, high, refusal, {}};
}
// `high` bounds the position in the choice, not the stored value, which is the position plus
// `index_offset`. With an offset of 4 and a `high` of 8, the stored values run from 4 to 12.
constexpr ValueBinding size_choice(std::string_view control, std::string_view procedure, int parameter, int high,
                                   std::string_view refusal, int index_offset = 0) {
    return {control, procedure, ValueKind::sizes, parameter, index_offset, 0, high, refusal, {}};
}
// Parameter -1 never passes `has_parameter`, and the empty refusal keeps `check` away, so toggles
// are only loaded and reset here. The order of `flags` is the order of the toggles: the first flag
// is bit 0 of the control's value.
constexpr ValueBinding toggle_set(std::string_view control, std::string_view procedure,
                                  std::span<const FlagPlace> flags) {
    return {control, procedure, ValueKind::toggles, -1, 0, 0, 0, {}, flags};
}

// Presentation with ACSE.
constexpr ValueBinding presentation_values[] = {
    size_choice("setting14", "max_alter_ctx", 0, 16, "ent_pst_actx"),
};

// Session.
constexpr FlagPlace session_protocol_flags[] = {{2, 7}, {2, 6}, {2, 4}, {2, 5}, {2, 3}};
// The rows are checked from top to bottom, so their order decides which refusal is reported first.
// `textfield7` is bound with `loaded` false and no refusal: it is neither filled, compared nor
// checked, yet `reload` still resets its parameter 1.
constexpr ValueBinding session_values[] = {
    numeric("textfield6", "ses_timeout", 0, 3, 12, "ent_ses_time"),
    {"textfield7", "ses_tsdu_queue", ValueKind::number, 1, 0, 0, 0, {}, {}, false},
    numeric("textfield25", "ses_init_timeout", 2, 3, 120, "ent_ses_ireuse"),
    numeric("textfield26", "ses_accept_timeout", 3, 3, 120, "ent_ses_areuse"),
    toggle_set("setting6", "ses_options", session_protocol_flags),
};
// `check` reads the first two places by index and accepts the panel if either is set; the third
// alone is not enough. Reordering this list changes that rule as well as the toggles.
constexpr FlagPlace session_versions[] = {{0, 1}, {0, 0}, {0, 2}};
// The places follow the toggles and not the flag numbering, so the two must be changed together.
// The fifth entry, {0, 5}, is bit 4 and adds 16 to the mask.
constexpr FlagPlace session_functional_units[] = {{1, 0}, {1, 7}, {1, 6}, {1, 5}, {0, 5}, {0, 7},
                                                  {1, 4}, {1, 3}, {1, 2}, {0, 6}, {1, 1}};
constexpr ValueBinding session_options[] = {
    toggle_set("setting9", "ses_add_options", session_versions),
    toggle_set("setting8", "ses_debug_fu", session_functional_units),
};

// Transport class 4 over the connectionless network service.
constexpr FlagPlace clns_protocol_flags[] = {{0, 5}, {0, 6}, {0, 3}};
// These parameter numbers and flags do not overlap with those of `clns_options`, though both
// belong to one entity. Checking or reloading one panel therefore leaves the other's values alone.
constexpr ValueBinding clns_values[] = {
    size_choice("setting19", "tp4_max_pdu", 2, 6, "ent_tp4_pdusz"),
    numeric("textfield17", "tp4_cdt_win", 1, 1, 15, "ent_tp4_cdtwin"),
    numeric("textfield41", "tp4_retrans_limit", 0, 2, 20, "ent_tp4_rlimit"),
    numeric("textfield42", "tp4_inact_timer", 8, 0, 255, "ent_tp4_inactlimit"),
    numeric("textfield18", "tp4_retrans_timer", 3, 1, 100, "ent_tp4_rtimer"),
    numeric("textfield20", "tp4_win_timer", 9, 1, 100, "ent_tp4_wtimer"),
    numeric("textfield19", "tp4_lifetime", 7, 2, 255, "ent_tp4_clnpt"),
    toggle_set("setting20", "tp4_options", clns_protocol_flags),
};
// One set of toggles may draw on flags with different first numbers: the sixth toggle, worth 32 in
// the mask, stands for {1, 7}.
constexpr FlagPlace clns_option_flags[] = {{0, 0}, {0, 1}, {0, 2}, {0, 4}, {0, 7}, {1, 7}};
constexpr ValueBinding clns_options[] = {
    size_choice("setting11", "tp4_quantum", 5, 6, "ent_tp4_qtsz"),
    numeric("textfield35", "tp4_Tidu_size", 6, 0, 64, "ent_tp4_tidusz"),
    numeric("textfield36", "tp4_ack_tim", 11, 1, 100, "ent_tp4_acktim"),
    numeric("textfield39", "tp4_recv_win", 16, 1, 20, "ent_tp4_rwind"),
    numeric("textfield40", "tp4_send_qsz", 17, 1, 20, "ent_tp4_squeue"),
    numeric("textfield37", "tp4_max_reas", 13, 1, 100, "ent_tp4_mxreas"),
    numeric("textfield38", "tp4_cb_qtm", 14, 1, 100, "ent_tp4_cbqtum"),
    toggle_set("setting12", "tp4_add_flags", clns_option_flags),
};

// Transport over the connection-mode network service.
constexpr FlagPlace cons_class_flags[] = {{0, 7}, {1, 3}, {1, 1}};
// Kept apart from the class flags because each list belongs to its own toggle control, and bit
// numbers start again at 0 in each.
constexpr FlagPlace cons_protocol_flags[] = {{0, 3}, {0, 4}};
constexpr ValueBinding cons_values[] = {
    size_choice("setting16", "trs_max_pdu_sz", 2, 6, "ent_trs_pdusz"),
    numeric("textfield3", "trs_cdt_window", 1, 1, 15, "ent_trs_cdtwin"),
    numeric("textfield11", "trs_t1t2_timer", 3, 3, 12, "ent_trs_ts1ts2"),
    numeric("textfield13", "trs_ttr_timeout", 13, 3, 12, "ent_trs_ttrtim"),
    numeric("textfield14", "trs_twr_increment", 14, 1, 11, "ent_trs_twrtim"),
    numeric("textfield15", "trs_retrans_timer", 15, 30, 120, "ent_trs_rtimer"),
    numeric("textfield16trs", "trs_retrans_limit", 16, 2, 20, "ent_trs_rlimit"),
    toggle_set("setting17", "trs_class_option", cons_class_flags),
    toggle_set("setting7", "trs_protocol_option", cons_protocol_flags),
};
constexpr FlagPlace cons_option_flags[] = {{0, 0}, {0, 5}, {0, 6}};
constexpr FlagPlace cons_error_flags[] = {{0, 1}, {0, 2}};
// Shares the entity's parameter numbering with `cons_values`: the two tables use different
// numbers, and a new row has to take one that neither holds.
constexpr ValueBinding cons_options[] = {
    size_choice("setting10", "trs_alloc_quantum", 5, 6, "ent_trs_aqtsz"),
    numeric("textfield27", "trs_max_mux_init", 0, 1, 126, "ent_trs_mxmuxi"),
    numeric("textfield28", "trs_max_mux_accep", 4, 1, 126, "ent_trs_mxmuxa"),
    numeric("textfield29", "trs_idu_size", 6, 0, 61, "ent_trs_ipdusz"),
    numeric("textfield30", "trs_long_nc_to", 7, 3, 48, "ent_trs_lnet"),
    numeric("textfield31", "trs_short_nc_to", 8, 3, 6, "ent_trs_snet"),
    numeric("textfield32", "trs_qos_th_nfc", 9, 0, 8, "ent_trs_qosnfc"),
    numeric("textfield33", "trs_qos_th_mpx", 10, 0, 8, "ent_trs_qosmpx"),
    numeric("textfield34", "trs_max_max_nofc", 12, 1, 100, "ent_trs_mxsznofc"),
    toggle_set("setting5", "trs_add_options", cons_option_flags),
    toggle_set("setting1", "trs_add_error", cons_error_flags),
};

// The network entity over X.25: the packet size choice shows the size's base-2 logarithm less 4.
constexpr int packet_size_offset = 4;
// For the packet size, position 3 is stored as 7, which stands for 128 since 2 to the 7th is 128.
// Position 8, the highest accepted, is stored as 12.
constexpr ValueBinding network_values[] = {
    size_choice("setting13", "net_pkt_size", 7, 8, "ent_net_pktsz", packet_size_offset),
    numeric("textfield10", "net_max_nsdu", 0, 1, 40, "ent_net_npdusz"),
    numeric("textfield22", "net_con_timer", 4, 0, 60, "ent_net_cnxtim"),
    numeric("textfield23", "net_con80_timer", 5, 0, 30, "ent_net_cnx80t"),
    numeric("textfield24", "net_dcxn80_timer", 6, 0, 30, "ent_net_dcnx80"),
    numeric("textfield5", "net_grcb_size", 1, 0, 255, "ent_net_grcbs"),
    numeric("textfield8", "net_rccb_size", 2, 1, 255, "ent_net_rccbs"),
    numeric("textfield9", "net_recb_size", 3, 0, 255, "ent_net_recbs"),
};

// The first five rows must stay in the order of the entity numbers, because `main_panel` uses the
// entity as an index. The rows after them are searched by entity, so their order is free. They
// leave the panel name empty, as only main panels are shown by name within their window.
constexpr std::array<PanelBinding, 8> panels{{
    {entity_row::presentation, Scope::whole, manager_window, "controls5", presentation_values},
    {entity_row::session, Scope::main, manager_window, "controls2", session_values},
    {entity_row::clns_transport, Scope::main, manager_window, "controls6", clns_values},
    {entity_row::cons_transport, Scope::main, manager_window, "controls4", cons_values},
    {entity_row::network, Scope::whole, manager_window, "controls1", network_values},
    {entity_row::session, Scope::additional, "Stackmgr_popup2", {}, session_options, true},
    {entity_row::clns_transport, Scope::additional, "Stackmgr_popup3", {}, clns_options},
    {entity_row::cons_transport, Scope::additional, "Stackmgr_popup5", {}, cons_options},
}};
// Must equal the number of main rows above: it is both the upper bound for entities in
// `main_panel` and the start of the search in `additional_panel`.
constexpr std::size_t first_additional = 5;

/// The flags of the presentation entity that its reload takes back besides its one parameter.
constexpr FlagPlace presentation_reloaded_flags[] = {{0, 0}, {0, 1}, {0, 2}};

// Builds a toggle control's value from the working copy. With the session protocol flags, {2, 7}
// and {2, 4} set give bits 0 and 2, a mask of 5. A list must not exceed the 32 bits of the mask.
std::uint32_t mask_of(const EntityEditing& editing, std::span<const FlagPlace> flags) {
    std::uint32_t mask = 0;
    for (std::size_t bit = 0; bit < flags.size(); ++bit)
        if (editing.flag(flags[bit])) mask |= 1u << bit;
    return mask;
}

}  // namespace

std::span<const PanelBinding> panel_bindings() {
    return panels;
}

// An entity outside 0 to 4 is a programming error, not a user's mistake, so callers test for a
// current entity first.
const PanelBinding& main_panel(int entity) {
    if (entity < 0 || entity >= static_cast<int>(first_additional)) design_error();
    return panels[static_cast<std::size_t>(entity)];
}

// Null is an ordinary answer here: the presentation and network entities have no additional
// window.
const PanelBinding* additional_panel(int entity) {
    for (std::size_t at = first_additional; at < panels.size(); ++at)
        if (panels[at].entity == entity) return &panels[at];
    return nullptr;
}

// A short label is padded and a long one cut, so the status text starts at `status_column` in
// every row built here. `update_row` relies on this to cut off the old status.
std::string entity_list_row(std::string_view label, bool closed) {
    std::string row{label};
    row.resize(std::max(row.size(), status_column), ' ');
    row.resize(status_column);
    return row + message(closed ? "ent_lib_off" : "ent_lib_on");
}

// The callbacks capture `this` and look the window up when they are called, so the object must
// stay at its address while the flags are in use. The window names are views of literals and can
// be captured by value.
StackPanels::StackPanels(const ConsoleServices& services, EntityEditing& editing)
    : services_(services), editing_(editing) {
    for (auto window : {manager_window, std::string_view{"Stackmgr_popup2"}, std::string_view{"Stackmgr_popup3"},
                        std::string_view{"Stackmgr_popup5"}})
        flags_.push_back({window, ChangeFlag{[this, window] { return &services_.window(window); }}});
}

// The frame is recognised by address among the four flagged windows; for another frame nothing
// happens.
void StackPanels::mark(const toolkit::Frame& frame, bool modified) {
    for (auto& [window, flag] : flags_)
        if (&services_.window(window) == &frame) modified ? flag.set() : flag.clear();
}

// A current entity with a parameter count of zero counts as unknown, which turns checks, resets
// and change tracking off.
bool StackPanels::entity_known() const {
    return editing_.current_panel() && editing_.working().parameter_count > 0;
}

// Guards both the -1 of toggle rows and a table row whose parameter lies beyond the count reported
// for this entity.
bool StackPanels::has_parameter(int n) const {
    return entity_known() && n >= 0 && n < editing_.working().parameter_count;
}

toolkit::Frame& StackPanels::manager_frame() {
    return services_.window(manager_window);
}

toolkit::ScrollingList& StackPanels::entity_list() {
    return services_.control<toolkit::ScrollingList>(manager_window, entity_list_name);
}

toolkit::Frame* StackPanels::additional_frame(int entity) const {
    const auto* panel = additional_panel(entity);
    return panel ? &services_.window(panel->window) : nullptr;
}

// Overwrites what the controls show with the working copy, so input not yet stored through `check`
// is lost. The index offset is subtracted here and added back in `shown_value`; the two must stay
// in step.
void StackPanels::load(const PanelBinding& panel) {
    for (const auto& value : panel.values) {
        if (!value.loaded) continue;
        switch (value.kind) {
        case number:
            services_.control<toolkit::NumericField>(panel.window, value.control)
                .set_int_value(editing_.parameter(value.parameter));
            break;
        case sizes:
            services_.control<toolkit::Choice>(panel.window, value.control)
                .set_value(editing_.parameter(value.parameter) - value.index_offset);
            break;
        case toggles:
            services_.control<toolkit::Toggles>(panel.window, value.control).set_value(mask_of(editing_, value.flags));
            break;
        }
    }
}

// The options button follows the entity: it is inactive where `additional_panel` finds no row.
void StackPanels::display() {
    auto entity = editing_.current_panel();
    if (!entity) return;
    const auto& panel = main_panel(*entity);
    services_.control<toolkit::Button>(manager_window, options_button).set_inactive(!additional_panel(*entity));
    services_.control<toolkit::Panel>(manager_window, panel.panel).show();
    load(panel);
}

// Showing and loading go together here because `fields_update` and `fields_check` take a shown
// window as the sign that its controls hold this entity's values.
void StackPanels::display_additional() {
    auto entity = editing_.current_panel();
    const auto* panel = entity ? additional_panel(*entity) : nullptr;
    if (!panel) return;
    auto& frame = services_.window(panel->window);
    frame.set_pinned(true);
    frame.show();
    load(*panel);
}

// Gives the value in stored form, offset included, so it can be compared directly with a
// parameter. A numeric field may yield no number; a choice always yields one.
std::optional<int> StackPanels::shown_value(const PanelBinding& panel, const ValueBinding& value) const {
    if (value.kind == sizes)
        return services_.control<toolkit::Choice>(panel.window, value.control).value() + value.index_offset;
    return services_.control<toolkit::NumericField>(panel.window, value.control).number();
}

// Compares with the working copy, not the engine. An empty optional differs from every number, so
// an emptied field counts as unstored.
bool StackPanels::shows_unstored(const PanelBinding& panel) const {
    for (const auto& value : panel.values)
        if (value.loaded && value.kind != toggles && has_parameter(value.parameter) &&
            shown_value(panel, value) != editing_.parameter(value.parameter))
            return true;
    return false;
}

// Returns how many panels hold unstored input, from 0 to 2. For a transport entity and
// `Scope::whole`, changes in both panels give 2 while the options window is shown and 1 once it is
// hidden, since hidden controls are not consulted. Without an additional window, and for the
// session, the scope makes no difference.
int StackPanels::fields_update(Scope scope) const {
    auto entity = editing_.current_panel();
    if (!entity || !entity_known()) return 0;
    const auto& main = main_panel(*entity);
    const auto* additional = additional_panel(*entity);
    // The session's additional window holds toggles only, which store every change at once.
    if (!additional || *entity == entity_row::session) return shows_unstored(main) ? 1 : 0;
    int count = 0;
    if (scope != Scope::additional && shows_unstored(main)) ++count;
    bool options_count = scope == Scope::additional || (scope == Scope::whole && additional_frame(*entity)->shown());
    if (options_count && shows_unstored(*additional)) ++count;
    return count;
}

// Validates and stores in one pass: each accepted value goes into the working copy at once. A
// refusal gives one notice and stops, so rows above the refused one are already stored and those
// below are untouched.
bool StackPanels::check(const PanelBinding& panel, const NoticePlace& place) {
    // This panel holds toggles only, so the version rule is its whole check and the loop below is
    // not needed.
    if (panel.needs_a_session_version) {
        if (editing_.flag(session_versions[0]) || editing_.flag(session_versions[1])) return true;
        tell(place, message("ent_ses_vers"));
        return false;
    }
    for (const auto& value : panel.values) {
        if (value.kind == toggles || value.refusal.empty()) continue;
        // A field emptied or holding no number is refused as one out of its range.
        auto shown = shown_value(panel, value);
        // The missing number is tested first, as the other tests dereference `shown`. Taking the
        // offset off turns a stored size back into its position: for the packet size, 12 becomes 8
        // and passes, while 13 becomes 9 and is refused.
        if (!shown || *shown - value.index_offset < value.low || *shown - value.index_offset > value.high) {
            tell(place, message(value.refusal));
            return false;
        }
        // A value is held to its range even when the entity has no such parameter; it is then
        // simply not stored.
        if (has_parameter(value.parameter)) editing_.set_parameter(value.parameter, *shown);
    }
    return true;
}

// False covers both a refused value and the lack of a known entity; only the first brings a
// notice. For `Scope::main` the main panel goes first, and a refusal there leaves the additional
// panel unread, so the user meets one notice at a time.
bool StackPanels::fields_check(const NoticePlace& place, Scope scope) {
    auto entity = editing_.current_panel();
    if (!entity || !entity_known()) return false;
    const auto& main = main_panel(*entity);
    const auto* additional = additional_panel(*entity);
    if (!additional) return check(main, place);
    // The additional window's controls hold values of the engine only once it has been loaded and shown.
    bool options_loaded = additional_frame(*entity)->shown();
    switch (scope) {
    case Scope::whole: return check(main, place);
    case Scope::additional: return check(*additional, place);
    case Scope::main: return check(main, place) && (!options_loaded || check(*additional, place));
    }
    return false;
}

// Works on the working copy alone and leaves the controls as they are; a `load` has to follow
// before the user sees the result. Rows that are not toggles have an empty flag list, so the inner
// loop passes over them.
void StackPanels::reload(const PanelBinding& panel) {
    for (const auto& value : panel.values) {
        if (value.kind != toggles && has_parameter(value.parameter)) editing_.reset_parameter(value.parameter);
        for (auto place : value.flags) editing_.reset_flag(place);
    }
    // These three flags have no toggle on the presentation panel, so the table walk above cannot
    // reach them.
    if (panel.entity == entity_row::presentation)
        for (auto place : presentation_reloaded_flags) editing_.reset_flag(place);
}

// Ends by displaying the additional window, which brings it up even if it was hidden.
void StackPanels::clear_additional() {
    auto entity = editing_.current_panel();
    const auto* panel = entity ? additional_panel(*entity) : nullptr;
    if (!panel || !entity_known()) return;
    reload(*panel);
    display_additional();
}

// Resets both panels of the entity, whether or not the additional window is shown, and does not
// refresh either.
void StackPanels::fields_reset() {
    auto entity = editing_.current_panel();
    if (!entity || !entity_known()) return;
    reload(main_panel(*entity));
    if (const auto* additional = additional_panel(*entity)) reload(*additional);
}

// Sets the change flag of the window holding `control`. The flag goes up for edits already in the
// working copy or input still only in the fields, and is cleared when there is neither, as after
// typing the old number back.
void StackPanels::check_modify(const toolkit::Control& control, Scope scope) {
    if (!entity_known()) return;
    bool modified = false;
    switch (scope) {
    case Scope::whole: modified = editing_.modified(); break;
    case Scope::additional:
        editing_.mark_additional();
        modified = editing_.modified_taking_part();
        break;
    case Scope::main:
        editing_.mark_main();
        modified = editing_.modified_taking_part();
        break;
    }
    mark(control.panel().frame(), modified || fields_update(scope) != 0);
}

// Replaces the row by removing and inserting it at the same index, the entity number doubling as
// the row number. Its client data is read before the removal and handed back with the new text.
// The selection is set again only on request.
void StackPanels::update_row(bool closed, bool select) {
    auto entity = editing_.current_panel();
    if (!entity) return;
    auto& list = entity_list();
    std::string row = list.text(*entity);
    row.resize(std::max(row.size(), status_column), ' ');
    // `entity_list_row` copies the label into a string of its own before `row` is assigned, so
    // passing a view of `row` is sound.
    row = entity_list_row(std::string_view{row}.substr(0, status_column), closed);
    void* data = list.data(*entity);
    list.remove(*entity);
    list.insert(*entity, row, data);
    if (select) list.set_selected(*entity, true);
}

// With the manager hidden, only the resources window is made busy. The three entities listed are
// those with an additional window, so `additional_frame` cannot return null for them.
void StackPanels::freeze() {
    auto& manager = manager_frame();
    if (manager.shown()) {
        manager.set_busy(true);
        for (int entity : {entity_row::session, entity_row::clns_transport, entity_row::cons_transport})
            additional_frame(entity)->set_busy(true);
    }
    services_.window(resources_window).set_busy(true);
}

// Clears every window without asking whether the manager is shown, so one hidden after `freeze`
// does not stay busy.
void StackPanels::unfreeze() {
    manager_frame().set_busy(false);
    for (int entity : {entity_row::session, entity_row::clns_transport, entity_row::cons_transport})
        additional_frame(entity)->set_busy(false);
    services_.window(resources_window).set_busy(false);
}

}  // namespace kesta::console::editors
