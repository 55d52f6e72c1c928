/*
 * Connects the stack manager's windows to the entities of the stack: the constructor binds a
 * handler to each named window procedure, and from then on the toolkit's events drive the code.
 * Handlers put changes into editing_, which holds the values and talks to the engine, and use
 * panels_ to show them and to mark windows as modified. Both work on one current entity,
 * editing_.current_panel(), which is empty between leaving one row and choosing the next. Edits
 * not yet applied must be settled with the user before that entity is given up, and each change
 * the engine takes is followed by writing the backup.
 */
#include "programs/stackconsole/editors/stack_manager.h"

#include <array>

#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/model/errors.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"
#include "programs/stackconsole/windows/procedures.h"

namespace kesta::console::editors {
namespace {

constexpr std::string_view manager_window = "Stackmgr_popup4";
constexpr std::string_view status_choice = "setting4";
// These are positions in the status choice, not truth values: "on" is 0, so a stopped entity
// selects entry 1.
constexpr int status_on = 0;
constexpr int status_off = 1;

/// The catalogue labels of the entity list's rows, in row order.
constexpr std::array<std::string_view, 5> entity_labels{"ent_lib_pst", "ent_lib_ses", "ent_lib_tp4", "ent_lib_trs",
                                                        "ent_lib_net"};

/// The buttons of the eight panels, in the order of `panel_bindings`: Apply, Reset, Default.
struct PanelButtons {
    std::string_view apply, reset, defaults;
};
// Found by position alone: the first five rows serve the main panels in the order of the entity
// list, the last three the additional windows.
constexpr std::array<PanelButtons, 8> panel_buttons{{
    {"pst_apply", "pst_reset", "pst_default"},
    {"ses_main_apply", "ses_main_reset", "ses_main_default"},
    {"tp4_main_apply", "tp4_main_reset", "tp4_main_default"},
    {"trs_main_apply", "trs_main_reset", "trs_main_default"},
    {"net_apply", "net_rest", "net_default"},
    {"ses_add_apply", "ses_add_reset", "ses_add_default"},
    {"tp4_add_apply", "tp4_add_reset", "tp4_add_default"},
    {"trs_add_apply", "trs_add_reset", "trs_add_default"},
}};

/// The main panels of these entities apply their own save set; presentation and the network entity apply
/// every value.
bool has_own_save_sets(int entity) {
    // An entity needs separate save sets exactly when its values are split between a main panel
    // and an additional window, so the presence of the latter decides.
    return additional_panel(entity) != nullptr;
}

/// A value typed into a numeric field is stored in the entity's 16-bit parameter.
int stored_value(int value) {
    // Values from -32768 to 32767 are kept as they are; beyond that they wrap, so 40000 is stored
    // as -25536.
    return static_cast<std::int16_t>(value);
}

}  // namespace

// panels_ is constructed from editing_, and members are built in the order of their declaration,
// so editing_ belongs ahead of it in the class. The bound handlers keep this object's address, so
// it has to stay in place as long as they can be called.
StackManager::StackManager(const ConsoleServices& services)
    : services_(services), editing_(services.configuration.entities), panels_(services, editing_) {
    bind_procedures();
}

// Binds one handler per value of the panel, by kind. The handlers hold references to the value
// and, for toggles, to the panel, so the table behind panel_bindings() has to outlive them. Each
// stores the new value first and then calls check_modify, which judges the modified mark from what
// is stored.
void StackManager::bind_values(const PanelBinding& panel) {
    auto& procedures = windows::console_procedures();
    for (const auto& value : panel.values) {
        Scope scope = panel.scope;
        switch (value.kind) {
        case ValueKind::number:
            procedures.bind(value.procedure, windows::TextProcedure{[this, &value, scope](toolkit::TextField& field,
                                                                                          const toolkit::Event& event) {
                                if (!panels_.has_parameter(value.parameter))
                                    return toolkit::default_text_directive(event);
                                // The cast is unchecked: a value of kind number may be bound only
                                // to a numeric field.
                                auto& number = static_cast<toolkit::NumericField&>(field);
                                editing_.set_parameter(value.parameter, stored_value(number.int_value()));
                                panels_.check_modify(field, scope);
                                return toolkit::default_text_directive(event);
                            }});
            break;
        case ValueKind::sizes:
            procedures.bind(value.procedure,
                            windows::ChoiceProcedure{
                                [this, &value, scope](toolkit::Choice& choice, int index, const toolkit::Event&) {
                                    if (!panels_.has_parameter(value.parameter)) return;
                                    // The choice reports a position, which the offset turns into
                                    // the parameter's value: with an offset of 7, the first entry
                                    // stores 7.
                                    editing_.set_parameter(value.parameter, index + value.index_offset);
                                    panels_.check_modify(choice, scope);
                                }});
            break;
        case ValueKind::toggles:
            procedures.bind(
                value.procedure,
                windows::TogglesProcedure{[this, &value, &panel, scope](toolkit::Toggles& toggles, std::uint32_t mask,
                                                                        const toolkit::Event& event) {
                    if (!panels_.entity_known()) return;
                    // Bit n of the mask belongs to flags[n], and each flag is written, changed or
                    // not. A mask of 5 over three flags sets the first and third and clears the
                    // second. The mask has 32 bits, so a value can carry no more flags than that.
                    for (std::size_t bit = 0; bit < value.flags.size(); ++bit)
                        editing_.set_flag(value.flags[bit], (mask >> bit) & 1u);
                    panels_.check_modify(toggles, scope);
                    // Addresses are compared to find out whether this is the panel's first value,
                    // the only one whose toggles trigger the session version check. The check
                    // comes after the flags are stored, so it sees the new selection.
                    if (panel.needs_a_session_version && &value == &panel.values.front())
                        panels_.check(panel, NoticePlace::at_event(toggles, event));
                }});
            break;
        }
    }
}

void StackManager::bind_buttons(const PanelBinding& panel, std::string_view apply, std::string_view reset,
                                std::string_view defaults) {
    auto& procedures = windows::console_procedures();
    bool additional = panel.scope == Scope::additional;
    procedures.bind(apply,
                    windows::ButtonProcedure{[this, additional](toolkit::Button& button, const toolkit::Event& event) {
                        if (additional)
                            apply_additional(button, event);
                        else
                            apply_main(button, event);
                    }});
    procedures.bind(reset, windows::ButtonProcedure{[this, &panel](toolkit::Button& button, const toolkit::Event&) {
                        // The class name is required here: inside this method plain "reset" means
                        // the parameter with the button's name.
                        StackManager::reset(panel, button);
                    }});
    procedures.bind(defaults, windows::ButtonProcedure{[this, &panel](toolkit::Button& button, const toolkit::Event&) {
                        load_defaults(panel, button);
                    }});
}

void StackManager::bind_procedures() {
    auto bindings = panel_bindings();
    // One index serves both tables, so panel_bindings() may not hold more panels than
    // panel_buttons has rows.
    for (std::size_t at = 0; at < bindings.size(); ++at) {
        bind_values(bindings[at]);
        bind_buttons(bindings[at], panel_buttons[at].apply, panel_buttons[at].reset, panel_buttons[at].defaults);
    }
    auto& procedures = windows::console_procedures();
    procedures.bind("stack_entity_proc",
                    windows::ListProcedure{[this](toolkit::ScrollingList& list, std::string_view, void*,
                                                  toolkit::ListOperation operation, const toolkit::Event& event,
                                                  int row) { return entity_chosen(list, operation, event, row); }});
    procedures.bind("stack_status_proc",
                    windows::ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        status_chosen(choice, value, event);
                    }});
    procedures.bind("stack_misc_proc", windows::ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) {
                        int row = panels_.entity_list().selected_row();
                        // The additional window opens only for an entity that has one and that is
                        // also the one being edited. Otherwise it would show values of an entity
                        // the user has already left.
                        if (additional_panel(row) && editing_.current_panel() == row) panels_.display_additional();
                    }});
    procedures.bind("stack_done_proc", windows::DoneProcedure{[this](toolkit::Frame& frame) { manager_done(frame); }});
    procedures.bind("add_opt_done", windows::DoneProcedure{[this](toolkit::Frame& frame) { options_done(frame); }});
    procedures.bind("stack_app_proc",
                    windows::MenuItemProcedure{[this](toolkit::MenuItem&, toolkit::MenuOperation operation) {
                        if (operation != toolkit::MenuOperation::notify) return;
                        auto& selectors = services_.window("Sap_ApplSelpopup");
                        selectors.set_pinned(true);
                        selectors.show();
                    }});
    procedures.bind("osi_stack_proc",
                    windows::ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { open(); }});
}

void StackManager::open() {
    build_entity_list();
    panels_.manager_frame().show();
}

// Makes the row's entity current, asks the engine for its values and takes them over for editing.
// The selection has to come first, as refresh and take_model are not told which entity is meant.
void StackManager::take_entity(int row) {
    editing_.select(row);
    try {
        editing_.refresh(services_.ctx);
    } catch (const ConsoleError& error) {
        // An entity that the engine has never reported is one the running stack leaves out; any other failure
        // is the engine's.
        const auto& model = services_.configuration.entities.by_number(panel_entities[static_cast<std::size_t>(row)]);
        // With no parameters known for the entity the error is swallowed and the entity is taken
        // over as it stands; with any known, fail does not return.
        if (model.parameter_count > 0) services_.fail(error);
    }
    editing_.take_model();
}

// Fills the list on first use and refreshes each row on every call, then returns to the row chosen
// before. Used both for opening the window and after a restart.
void StackManager::build_entity_list() {
    auto& list = panels_.entity_list();
    // The rows are appended only once; later calls rewrite them in place, which keeps the
    // selection.
    if (list.count() == 0) {
        for (auto label : entity_labels) list.append(entity_list_row(message(label), false));
        list.set_choose_none(false);
    }
    int selected = list.selected_row();
    // Every row shows its entity's status as the engine tells it now: one closed before a restart of the stack
    // runs again afterwards.
    for (int row = 0; row < static_cast<int>(entity_labels.size()); ++row) {
        // update_row is given no row number, so the row's entity has to be made current before it
        // is called.
        take_entity(row);
        panels_.update_row(editing_.stopped(), false);
    }
    // The loop leaves the last entity current, so the earlier choice must be restored before
    // anything is displayed. Its values were read in the loop and need no second request. With no
    // row selected, presentation is taken.
    int current = selected >= 0 ? selected : entity_row::presentation;
    editing_.select(current);
    panels_.display();
    services_.control<toolkit::Choice>(manager_window, status_choice)
        .set_value(editing_.stopped() ? status_off : status_on);
    list.set_selected(current, true);
    panels_.manager_frame().set_pinned(true);
}

void StackManager::apply_entity() {
    // The backup is written only if the engine was given something and apply reports it, so
    // pressing Apply without changes leaves the file alone.
    if (editing_.apply(services_.ctx)) services_.write_backup();
}

void StackManager::apply_main(const toolkit::Button& button, const toolkit::Event& event) {
    auto entity = editing_.current_panel();
    if (!entity || !panels_.entity_known()) return;
    // Entities with an additional window get only their main values marked for saving; the others
    // keep their whole set.
    if (has_own_save_sets(*entity)) editing_.mark_main();
    if (panels_.fields_check(NoticePlace::at_event(button, event), Scope::whole)) apply_entity();
    panels_.mark(button.panel().frame(), false);
}

void StackManager::apply_additional(const toolkit::Button& button, const toolkit::Event& event) {
    if (!panels_.entity_known()) return;
    editing_.mark_additional();
    // If a field fails its check, the window stays open with its modified mark, so the user can
    // correct the entry.
    if (!panels_.fields_check(NoticePlace::at_event(button, event), Scope::additional)) return;
    apply_entity();
    auto& frame = button.panel().frame();
    frame.set_pinned(false);
    panels_.mark(frame, false);
    frame.hide();
}

void StackManager::reset(const PanelBinding& panel, const toolkit::Control& control) {
    // An empty current panel also differs from panel.entity, so a button in a window whose entity
    // is no longer being edited does nothing.
    if (editing_.current_panel() != panel.entity || !panels_.entity_known()) return;
    panels_.reload(panel);
    if (panel.scope == Scope::additional)
        panels_.display_additional();
    else
        panels_.display();
    panels_.mark(control.panel().frame(), false);
}

// Puts the default values into the panel without sending them to the engine; that takes a press of
// Apply. The save set is marked first, as for Apply, and the modified mark is judged last, once
// the defaults are in place.
void StackManager::load_defaults(const PanelBinding& panel, const toolkit::Control& control) {
    if (editing_.current_panel() != panel.entity || !panels_.entity_known()) return;
    if (panel.scope == Scope::additional)
        editing_.mark_additional();
    else if (has_own_save_sets(panel.entity))
        editing_.mark_main();
    editing_.defaults();
    if (panel.scope == Scope::additional)
        panels_.display_additional();
    else
        panels_.display();
    panels_.check_modify(control, panel.scope);
}

// Must run before the current entity is cleared, because the window is looked up through it. Does
// nothing for an entity without an additional window.
void StackManager::hide_additional() {
    auto entity = editing_.current_panel();
    auto* frame = entity ? panels_.additional_frame(*entity) : nullptr;
    if (!frame) return;
    frame->set_pinned(false);
    panels_.mark(*frame, false);
    frame->hide();
}

// Changing rows takes two calls: the old row is deselected, then the new one selected. Going from
// row 0 to row 2, the first call settles edits and clears the current entity, and the second loads
// row 2. If the user stays with the edits, entity 0 remains current, and the second call
// recognises the refusal by that.
int StackManager::entity_chosen(toolkit::ScrollingList& list, toolkit::ListOperation operation,
                                const toolkit::Event& event, int row) {
    if (operation == toolkit::ListOperation::select) {
        if (auto current = editing_.current_panel()) {
            // The user stays on the entity whose edits were kept.
            list.set_selected(*current, true);
            return 0;
        }
        take_entity(row);
        services_.control<toolkit::Choice>(manager_window, status_choice)
            .set_value(editing_.stopped() ? status_off : status_on);
        panels_.display();
        return 0;
    }
    // Losing the selection of a row that is not the entity being edited is no departure, so there
    // is nothing to settle.
    if (editing_.current_panel() != row) return 0;
    if (!leave_entity(list, event)) return 0;
    hide_additional();
    editing_.select(std::nullopt);
    return 0;
}

// Used when the user applies while leaving. All values are taken, not just one save set, since
// nothing of the entity remains open afterwards. False means a field failed its check and the
// edits are still pending.
bool StackManager::apply_every_value(const NoticePlace& place, Scope scope) {
    if (!panels_.fields_check(place, scope)) return false;
    editing_.take_every_value();
    apply_entity();
    return true;
}

PendingEdit StackManager::pending_edit(const NoticePlace& place, Scope scope) {
    // The two actions for settle: apply first, then discard. They hold copies of the place and the
    // scope, so they do not depend on the caller's variables. Applying can fail on a bad field,
    // whereas discarding reports success in either scope.
    return {[this, place, scope] { return apply_every_value(place, scope); },
            [this, scope] {
                // Leaving an additional window takes back its values and shows them again; leaving the entity
                // takes back all of them.
                if (scope == Scope::additional)
                    panels_.clear_additional();
                else
                    panels_.fields_reset();
                return true;
            }};
}

bool StackManager::leave_entity(toolkit::ScrollingList& list, const toolkit::Event& event) {
    if (!unapplied_changes()) return true;
    auto place = NoticePlace::at_event(list, event);
    // False keeps the entity current, which entity_chosen relies on to put the selection back.
    if (!settle(place, message("ent_mchanged"), pending_edit(place, Scope::main))) return false;
    panels_.mark(list.panel().frame(), false);
    return true;
}

void StackManager::status_chosen(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    if (!editing_.current_panel()) return;
    // An entity the panels do not know cannot be opened here, so the choice jumps back to "off"
    // whichever entry was clicked.
    if (!panels_.entity_known()) {
        choice.set_value(status_off);
        return;
    }
    try {
        if (value == status_off) {
            if (editing_.stopped()) return;
            // Only the first button, answered as 1, goes ahead; any other answer restores "on",
            // because the click has already moved the choice.
            if (ask(NoticePlace::at_event(choice, event), message("ent_mstatus"), {"b_yes", "b_no"}) != 1) {
                choice.set_value(status_on);
                return;
            }
            // The engine comes first: if closing fails, the error leaves this block before the
            // backup or the row is touched, so neither records a status the engine did not take.
            editing_.close(services_.ctx);
            services_.write_backup();
            panels_.update_row(true, true);
            return;
        }
        // Clicking "on" for an entity already running sends nothing and writes no backup.
        if (editing_.stopped()) {
            editing_.open(services_.ctx);
            services_.write_backup();
            panels_.update_row(false, true);
        }
        choice.set_value(status_on);
    } catch (const ConsoleError& error) {
        services_.fail(error);
    }
}

void StackManager::manager_done(toolkit::Frame& frame) {
    // While the stack is being restarted, the window closes without asking about edits.
    if (services_.running() && unapplied_changes()) {
        auto place = NoticePlace::over_frame(&frame);
        if (!settle(place, message("ent_mchanged"), pending_edit(place, Scope::main))) {
            // Pinning the window again keeps it on the screen when the user chose to go on
            // editing.
            frame.set_pinned(true);
            return;
        }
        panels_.mark(frame, false);
    }
    // The order matters: hide_additional needs the current entity, which the next line clears.
    // With it cleared, the handlers that test for a current entity ignore events until the window
    // is opened again.
    hide_additional();
    editing_.select(std::nullopt);
    frame.hide();
    services_.control<toolkit::Button>("Osimain_window1", "button1").set_inactive(false);
}

// Closes only the additional window; the entity stays current and the main panel remains in use.
void StackManager::options_done(toolkit::Frame& frame) {
    auto entity = editing_.current_panel();
    if (services_.running() && entity && additional_panel(*entity)) {
        // Marking the additional set first limits the following question to this window's values,
        // so edits pending in the main panel do not hold it open.
        editing_.mark_additional();
        if (editing_.modified_taking_part() || panels_.fields_update(Scope::additional) != 0) {
            auto place = NoticePlace::over_frame(&frame);
            if (!settle(place, message("ent_mchanged"), pending_edit(place, Scope::additional))) {
                panels_.additional_frame(*entity)->set_pinned(true);
                return;
            }
            panels_.mark(frame, false);
        }
    }
    frame.hide();
}

bool StackManager::unapplied_changes() const {
    // A stored edit settles the answer at once; only without one are the fields themselves
    // examined, where a nonzero result also counts as a change.
    return editing_.modified() || panels_.fields_update(Scope::whole) != 0;
}

// The counterpart of restart, which lifts the freeze again; the two belong together around a
// restart of the stack.
void StackManager::stop() {
    panels_.freeze();
}

void StackManager::restart() {
    panels_.unfreeze();
    build_entity_list();
    // The windows show the entities as the stack was read again, so an edit that the restart discarded is neither
    // shown nor marked any more.
    auto current = editing_.current_panel();
    // build_entity_list redraws only the main panel, so an additional window on the screen has to
    // be refreshed separately.
    if (auto* frame = current ? panels_.additional_frame(*current) : nullptr; frame && frame->shown())
        panels_.display_additional();
    panels_.mark(panels_.manager_frame(), false);
    // The marks are cleared for all three additional windows, not just the current entity's, since
    // the entities were all read anew.
    for (int row : {entity_row::session, entity_row::clns_transport, entity_row::cons_transport})
        if (auto* frame = panels_.additional_frame(row)) panels_.mark(*frame, false);
}

}  // namespace kesta::console::editors
