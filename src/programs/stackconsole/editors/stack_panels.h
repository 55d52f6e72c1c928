// The Stack Manager's panels: which control shows which parameter or flag of the current entity, loading a panel
// from the working copy, telling typed but unstored edits, the range checks before an apply, reloading from the
// model, and the entity list's rows.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/editors/services.h"
#include "programs/stackconsole/model/entity_editing.h"
#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/event.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"
#include "programs/stackconsole/toolkit/window.h"

namespace kesta::console::editors {

/// The rows of the entity list, which are also the entities' indices.
namespace entity_row {
inline constexpr int presentation = 0, session = 1, clns_transport = 2, cons_transport = 3, network = 4;
}

/// The panels that a comparison, a check or the modified mark takes in: the entity as a whole, its additional
/// options, or its main panel.
enum class Scope { whole = 0, additional = 1, main = 2 };

enum class ValueKind { number, sizes, toggles };

/// One control of a panel and what it shows.
struct ValueBinding {
    std::string_view control;
    std::string_view procedure;  ///< the value procedure that stores the control's changes
    ValueKind kind;
    int parameter = -1;
    int index_offset = 0;  ///< a size choice's parameter is its index plus this
    int low = 0;           ///< the range that the check lets through
    int high = 0;
    std::string_view refusal = {};     ///< catalogue key of the refusal; empty where nothing is checked
    std::span<const FlagPlace> flags;  ///< a toggle set: the flag of each row, bit 0 first
    bool loaded = true;                ///< false for a value that is stored but never shown, compared or checked
};

/// One of the eight panels: a main panel of the Stack Manager or an additional options window.
struct PanelBinding {
    int entity;
    Scope scope;
    std::string_view window;  ///< the global of the window record
    std::string_view panel;   ///< a main panel's object; empty for an additional window
    std::span<const ValueBinding> values;
    /// Refuses when both session versions are off (the session's additional options).
    bool needs_a_session_version = false;
};

/// The main panels by entity, then the three additional windows of entities 1 to 3.
std::span<const PanelBinding> panel_bindings();
const PanelBinding& main_panel(int entity);
/// The additional window of the session and transport entities; none for the others.
const PanelBinding* additional_panel(int entity);

/// The Stack Manager's entity rows: the label, blanks up to the status column, and "On" or "Off".
inline constexpr std::size_t status_column = 47;
std::string entity_list_row(std::string_view label, bool closed);

class StackPanels {
public:
    StackPanels(const ConsoleServices& services, EntityEditing& editing);

    /// `pst_display` to `net_display`: shows the current entity's main panel, loaded from the working copy.
    void display();
    /// `ses_add_display`, `tp4_add_display`, `trs_add_display`: pins, shows and loads the additional window.
    void display_additional();
    /// Loads a panel's controls from the working copy.
    void load(const PanelBinding& panel);

    /// `pst_modified` to `net_modified`: a number or size shown differs from the working copy.
    bool shows_unstored(const PanelBinding& panel) const;
    /// `fields_update`: the panels of the current entity in the scope that show unstored edits.
    int fields_update(Scope scope) const;

    /// The check of one panel: each value in range is stored; the first that is not is refused with its notice,
    /// and the values checked before it stay stored.
    bool check(const PanelBinding& panel, const NoticePlace& place);
    /// `fields_check`, `fields_check2`: the panels of the current entity in the scope, with the notice at the
    /// event or over the window; an additional window that is not shown is not checked. True when accepted.
    bool fields_check(const NoticePlace& place, Scope scope);

    /// `pst_parm_reset`, `ses_main_back` to `net_parm_back`: the panel's values in the working copy from the
    /// model.
    void reload(const PanelBinding& panel);
    /// `ses_add_clear`, `tp4_add_clear`, `trs_add_clear`: reload, then display the additional window.
    void clear_additional();
    /// `fields_reset`: every panel of the current entity from the model, without redrawing.
    void fields_reset();

    /// `check_modify`: the "Modified" mark of the control's window, after marking the scope's save set.
    void check_modify(const toolkit::Control& control, Scope scope);
    /// The "Modified" mark of one of the four windows.
    void mark(const toolkit::Frame& frame, bool modified);

    /// `update_panel`: rewrites the current entity's list row with its status; selects it unless told not to.
    void update_row(bool closed, bool select);

    /// `ent_stop`: the Stack Manager and its additional windows busy while shown, the resources window always.
    void freeze();
    /// The busy state of the five windows goes.
    void unfreeze();

    /// The current entity is one the engine has reported: the running stack may leave an entity out, and such
    /// an entity has nothing to edit.
    bool entity_known() const;
    /// The current entity has the parameter: an engine may report fewer than a panel shows.
    bool has_parameter(int n) const;

    toolkit::Frame& manager_frame();
    toolkit::ScrollingList& entity_list();
    /// The additional window of an entity that has one.
    toolkit::Frame* additional_frame(int entity) const;

private:
    /// The value a control shows; none for a numeric field that holds no number.
    std::optional<int> shown_value(const PanelBinding& panel, const ValueBinding& value) const;

    ConsoleServices services_;
    EntityEditing& editing_;
    /// The footers of the Stack Manager and of its three additional windows.
    struct WindowFlag {
        std::string_view window;
        ChangeFlag flag;
    };
    std::vector<WindowFlag> flags_;
};

}  // namespace kesta::console::editors
