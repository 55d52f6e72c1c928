// The procedures that the windows' controls name, bound by name: the editors fill the table, and a
// control looks its procedure up each time the user acts, so a procedure bound later is still heard.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/menu.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console::windows {

using ButtonProcedure = toolkit::Button::Procedure;
using TextProcedure = toolkit::TextField::Procedure;
using ChoiceProcedure = toolkit::Choice::Procedure;
using TogglesProcedure = toolkit::Toggles::Procedure;
using ListProcedure = toolkit::ScrollingList::Procedure;
using MenuItemProcedure = toolkit::MenuItem::Procedure;
using MenuProcedure = toolkit::Menu::Procedure;
using DoneProcedure = std::function<void(toolkit::Frame&)>;

using Procedure = std::variant<ButtonProcedure, TextProcedure, ChoiceProcedure, TogglesProcedure, ListProcedure,
                               MenuItemProcedure, MenuProcedure, DoneProcedure>;

class ProcedureTable {
public:
    /// Binds a name; a later bind of the same name replaces it.
    void bind(std::string_view name, Procedure procedure) { procedures_[std::string{name}] = std::move(procedure); }

    /// The procedure of that name and kind; none when the name is unbound or of another kind.
    template <class Kind>
    const Kind* find(std::string_view name) const {
        auto found = procedures_.find(name);
        return found == procedures_.end() ? nullptr : std::get_if<Kind>(&found->second);
    }
    bool bound(std::string_view name) const { return procedures_.contains(name); }

private:
    std::map<std::string, Procedure, std::less<>> procedures_;
};

/// The console's table, which the editors fill.
ProcedureTable& console_procedures();

}  // namespace kesta::console::windows
