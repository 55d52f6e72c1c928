// Menus of items, shown by menu buttons; each can be pinned up as a window of its own.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/stackconsole/toolkit/window.h"

class QMenu;
class QAction;

namespace kesta::console::toolkit {

/// The operation an item procedure is called with; only `notify` means the user chose the item.
enum class MenuOperation { create = 0, destroy = 1, notify = 2 };

class Menu;

class MenuItem : public Object {
public:
    using Procedure = std::function<void(MenuItem&, MenuOperation)>;

    MenuItem(Menu& menu, std::string_view name, std::string_view text);
    Menu& menu() const { return menu_; }
    std::string text() const;
    void set_inactive(bool inactive);
    bool inactive() const;
    void set_procedure(Procedure procedure) { procedure_ = std::move(procedure); }
    void choose();

private:
    friend class Menu;
    Menu& menu_;
    QAction* action_;
    Procedure procedure_;
};

class Menu : public Object {
public:
    using Procedure = std::function<void(Menu&, MenuOperation)>;

    /// A menu owned by the frame; `pin_title` titles its pinned window.
    Menu(Frame& frame, std::string_view name, std::string_view pin_title);

    MenuItem& add_item(std::string_view text);
    const std::vector<MenuItem*>& items() const { return items_; }
    /// One procedure for every item, called after the item's own.
    void set_procedure(Procedure procedure) { procedure_ = std::move(procedure); }
    /// The number of the last item chosen, counting the pinned window's title as item 1.
    int selected_number() const { return selected_; }
    Frame& frame() const { return frame_; }
    QMenu* native() const { return menu_; }

private:
    friend class MenuItem;
    void chosen(MenuItem& item);

    Frame& frame_;
    QMenu* menu_;
    std::vector<MenuItem*> items_;
    Procedure procedure_;
    int selected_ = 0;
};

}  // namespace kesta::console::toolkit
