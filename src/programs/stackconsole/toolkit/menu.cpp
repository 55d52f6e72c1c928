#include "programs/stackconsole/toolkit/menu.h"

#include <QAction>
#include <QMenu>

#include "programs/stackconsole/toolkit/native.h"

namespace kesta::console::toolkit {
namespace {

/// Item numbers count the pinned window's title as item 1, so the first item is 2.
constexpr int first_item_number = 2;

}  // namespace

MenuItem::MenuItem(Menu& menu, std::string_view name, std::string_view text) : Object{name}, menu_{menu} {
    action_ = menu.native()->addAction(native::plain_label(text));
    action_->setObjectName(native::text(name));
    QObject::connect(action_, &QAction::triggered, [this] { menu_.chosen(*this); });
}

std::string MenuItem::text() const {
    return native::text(action_->text().replace("&&", "&"));
}
void MenuItem::set_inactive(bool inactive) {
    action_->setEnabled(!inactive);
}
bool MenuItem::inactive() const {
    return !action_->isEnabled();
}

void MenuItem::choose() {
    if (!inactive()) action_->trigger();
}

Menu::Menu(Frame& frame, std::string_view name, std::string_view pin_title) : Object{name}, frame_{frame} {
    menu_ = new QMenu{frame.native()};
    menu_->setObjectName(native::text(name));
    menu_->setTearOffEnabled(true);
    menu_->setTitle(native::text(pin_title));
}

MenuItem& Menu::add_item(std::string_view text) {
    const std::string name = this->name() + "_item" + std::to_string(items_.size());
    auto& item = frame_.adopt<MenuItem>(*this, name, text);
    item.set_instance(instance());
    items_.push_back(&item);
    return item;
}

void Menu::chosen(MenuItem& item) {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == &item) selected_ = static_cast<int>(i) + first_item_number;
    if (item.procedure_) item.procedure_(item, MenuOperation::notify);
    if (procedure_) procedure_(*this, MenuOperation::notify);
}

}  // namespace kesta::console::toolkit
