// The Stack Manager window and its three additional options windows: storing an edited value in the current
// entity's working copy, applying the entity to the running engine (and so to the backup file), resetting and
// defaulting a panel, choosing another entity, closing or opening one, and closing the windows.
#pragma once

#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/editors/stack_panels.h"
#include "programs/stackconsole/model/entity_editing.h"

namespace kesta::console::editors {

class StackManager : public Editor {
public:
    explicit StackManager(Console& console);

    /// `osi_stack_proc`: fills the entity list and shows the window.
    void open();
    /// `build_ent_list`: every entity refreshed from the engine, the selected one (or the first) current.
    void build_entity_list();

    /// `is_entity_changed`: the current entity holds edits not yet applied.
    bool unapplied_changes() const override;
    /// `ent_stop`, `ent_restart`.
    void stop() override;
    void restart() override;

    EntityEditing& editing() { return editing_; }
    StackPanels& panels() { return panels_; }

private:
    void bind_procedures();
    void bind_values(const PanelBinding& panel);
    void bind_buttons(const PanelBinding& panel, std::string_view apply, std::string_view reset,
                      std::string_view defaults);

    void apply_main(const toolkit::Button& button, const toolkit::Event& event);
    void apply_additional(const toolkit::Button& button, const toolkit::Event& event);
    void reset(const PanelBinding& panel, const toolkit::Control& control);
    void load_defaults(const PanelBinding& panel, const toolkit::Control& control);
    /// `Xent_apply`: the changed values to the engine, then the backup file.
    void apply_entity();
    /// The current entity becomes `row`, read afresh from the engine.
    void take_entity(int row);
    void hide_additional();

    int entity_chosen(toolkit::ScrollingList& list, toolkit::ListOperation operation, const toolkit::Event& event,
                      int row);
    bool leave_entity(toolkit::ScrollingList& list, const toolkit::Event& event);
    /// The values of the scope checked, then every changed value of the entity applied.
    bool apply_every_value(const NoticePlace& place, Scope scope);
    /// What the answers to the question about the entity's edits run.
    PendingEdit pending_edit(const NoticePlace& place, Scope scope);
    void status_chosen(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void manager_done(toolkit::Frame& frame);
    void options_done(toolkit::Frame& frame);

    Console& console_;
    EntityEditing editing_;
    StackPanels panels_;
};

}  // namespace kesta::console::editors
