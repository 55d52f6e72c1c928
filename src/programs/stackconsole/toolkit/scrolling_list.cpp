#include "programs/stackconsole/toolkit/scrolling_list.h"

#include <QApplication>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "programs/stackconsole/toolkit/native.h"

namespace kesta::console::toolkit {
namespace {

/// Takes the user's clicks and arrow keys to the list's own selection rules, away from the view's.
struct ListFilter : QObject {
    ListFilter(ScrollingList& list, QListWidget& view) : list{list}, view{view} {}

    bool eventFilter(QObject* target, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() != Qt::LeftButton) return true;
            const int row = view.indexAt(press->position().toPoint()).row();
            const QPoint at = press->globalPosition().toPoint();
            if (row >= 0) list.user_click(row, {.kind = EventKind::press, .pointer = {at.x(), at.y()}});
            return true;
        }
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: return true;
        case QEvent::KeyPress: {
            if (target != &view) return false;
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Up && key != Qt::Key_Down) return key == Qt::Key_Space || key == Qt::Key_Select;
            const int row = std::clamp(list.selected_row() + (key == Qt::Key_Up ? -1 : 1), 0, list.count() - 1);
            if (row >= 0 && row != list.selected_row())
                list.user_click(row, {.kind = EventKind::press, .pointer = native::pointer()});
            return true;
        }
        default: return false;
        }
    }

    ScrollingList& list;
    QListWidget& view;
};

}  // namespace

ScrollingList::ScrollingList(Panel& panel, std::string_view name, const ScrollingListOptions& options)
    : Control{panel, name, {}, LabelPlace::left}, exclusive_{options.exclusive}, choose_none_{options.choose_none} {
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout{holder};
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    const QFont fixed = native::fixed_font();
    auto* title = new QLabel;
    title->setObjectName(native::text(name) + "_title");
    title->setTextFormat(Qt::PlainText);
    title->setFont(fixed);
    title->setText(native::text(options.title));
    title->setVisible(!options.title.empty());
    auto* view = new QListWidget;
    view->setObjectName(native::text(name) + "_rows");
    view->setFont(fixed);
    view->setSelectionMode(exclusive_ ? QAbstractItemView::SingleSelection : QAbstractItemView::MultiSelection);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setUniformItemSizes(true);
    auto* filter = new ListFilter{*this, *view};
    filter->setParent(view);
    view->viewport()->installEventFilter(filter);
    view->installEventFilter(filter);
    list_ = view;

    // Rows and title are in the fixed font, so the title's columns stand over the rows' columns.
    const QFontMetrics metrics{fixed};
    const int frame = view->frameWidth() * 2;
    const int scrollbar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const int text_margin = 2 * view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 4;
    const int title_width = metrics.horizontalAdvance(title->text()) + text_margin;
    const int width = std::max(options.width, title_width) + frame + scrollbar;
    // A row is as tall as the style draws it, so that exactly the rows asked for are in view.
    view->addItem(QStringLiteral("M"));
    const int row_height = std::max(view->sizeHintForRow(0), metrics.height());
    delete view->takeItem(0);
    view->setFixedSize(width, std::max(options.rows, 1) * row_height + frame);
    title->setContentsMargins(view->frameWidth() + text_margin / 2, 0, 0, 0);
    column->addWidget(title);
    column->addWidget(view);
    holder->adjustSize();
    hold(holder);
    for (const auto& row : options.initial_rows) append(row);
}

int ScrollingList::count() const {
    return static_cast<QListWidget*>(list_)->count();
}

void ScrollingList::insert(int row, std::string_view text, void* data) {
    row = std::clamp(row, 0, count());
    static_cast<QListWidget*>(list_)->insertItem(row, native::text(text));
    data_.insert(data_.begin() + row, data);
}

void ScrollingList::set_choose_none(bool allowed) {
    choose_none_ = allowed;
    if (!choose_none_ && count() > 0 && selected_row() < 0) set_selected(0, true);
}

void ScrollingList::remove(int row) {
    if (row < 0 || row >= count()) return;
    delete static_cast<QListWidget*>(list_)->takeItem(row);
    data_.erase(data_.begin() + row);
}

void ScrollingList::clear() {
    static_cast<QListWidget*>(list_)->clear();
    data_.clear();
}

std::string ScrollingList::text(int row) const {
    auto* item = static_cast<QListWidget*>(list_)->item(row);
    return item ? native::text(item->text()) : std::string{};
}

void ScrollingList::set_text(int row, std::string_view text) {
    if (auto* item = static_cast<QListWidget*>(list_)->item(row)) item->setText(native::text(text));
}

void* ScrollingList::data(int row) const {
    return row >= 0 && row < count() ? data_[row] : nullptr;
}
void ScrollingList::set_data(int row, void* data) {
    if (row >= 0 && row < count()) data_[row] = data;
}

bool ScrollingList::selected(int row) const {
    auto* item = static_cast<QListWidget*>(list_)->item(row);
    return item && item->isSelected();
}

int ScrollingList::selected_row() const {
    for (int row = 0; row < count(); ++row)
        if (selected(row)) return row;
    return -1;
}

void ScrollingList::set_selected(int row, bool selected) {
    auto* view = static_cast<QListWidget*>(list_);
    auto* item = view->item(row);
    if (!item) return;
    if (selected && exclusive_)
        for (int other = 0; other < count(); ++other)
            if (other != row) view->item(other)->setSelected(false);
    item->setSelected(selected);
    if (!selected) return;
    // The view's focus mark goes with the selection: left on another row it would read as a second choice.
    view->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    view->scrollToItem(item);
}

std::string ScrollingList::title() const {
    return native::text(native()->findChild<QLabel*>(native::text(name()) + "_title")->text());
}

void ScrollingList::click(int row) {
    auto* view = static_cast<QListWidget*>(list_);
    auto* item = view->item(row);
    if (!item || inactive()) return;
    const QPoint at = view->visualItemRect(item).center();
    QMouseEvent press{QEvent::MouseButtonPress,
                      at,
                      view->viewport()->mapToGlobal(at),
                      Qt::LeftButton,
                      Qt::LeftButton,
                      Qt::NoModifier};
    QApplication::sendEvent(view->viewport(), &press);
}

void ScrollingList::user_click(int row, const Event& event) {
    if (!exclusive_) {
        const bool now = !selected(row);
        set_selected(row, now);
        return notify(row, now ? ListOperation::select : ListOperation::deselect, event);
    }
    const int old = selected_row();
    if (old == row) {
        if (!choose_none_) return;
        set_selected(row, false);
        return notify(row, ListOperation::deselect, event);
    }
    if (old >= 0) {
        set_selected(old, false);
        notify(old, ListOperation::deselect, event);
    }
    // The procedure may have selected a row again from inside; the click then changes nothing more.
    if (selected_row() >= 0 && selected_row() != row) return;
    set_selected(row, true);
    notify(row, ListOperation::select, event);
}

void ScrollingList::notify(int row, ListOperation operation, const Event& event) {
    if (procedure_) procedure_(*this, text(row), data(row), operation, event, row);
}

}  // namespace kesta::console::toolkit
