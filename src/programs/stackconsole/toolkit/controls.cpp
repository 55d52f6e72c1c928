#include "programs/stackconsole/toolkit/controls.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>
#include <charconv>

#include "programs/stackconsole/toolkit/menu.h"
#include "programs/stackconsole/toolkit/native.h"

namespace kesta::console::toolkit {
namespace {

/// Pixels between a label and its value.
constexpr int label_gap = 6;
/// Pixels that a control whose value grew after the layout leaves before its panel's right edge.
constexpr int panel_edge_gap = 6;
/// The choices of an exclusive choice or toggles sit closer to their text than push buttons do.
constexpr double choice_padding = 0.6;

QImage picture_image(const Picture& picture) {
    QImage image{picture.width, picture.height, QImage::Format_ARGB32};
    image.fill(Qt::transparent);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            if (picture.bit(x, y)) image.setPixel(x, y, qRgb(0, 0, 0));
    return image;
}

QWidget* choice_grid(QWidget* parent, QGridLayout*& grid) {
    auto* holder = new QWidget{parent};
    grid = new QGridLayout{holder};
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(label_gap * 2);
    grid->setVerticalSpacing(2);
    return holder;
}

/// The cell of choice i when `rows` or `columns` (whichever is given) bound the grid; one row by default.
std::pair<int, int> cell_of(int i, int count, int rows, int columns) {
    if (rows > 0) {
        const int across = (count + rows - 1) / rows;
        return {i / across, i % across};
    }
    if (columns > 0) {
        const int down = (count + columns - 1) / columns;
        return {i % down, i / down};
    }
    return {0, i};
}

/// Moves the input focus to the next (or previous) widget that takes it by Tab.
void move_focus(QWidget& from, bool forward) {
    for (QWidget* next = forward ? from.nextInFocusChain() : from.previousInFocusChain(); next && next != &from;
         next = forward ? next->nextInFocusChain() : next->previousInFocusChain()) {
        if ((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled()) {
            next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

/// Sizes a push button to its text, with room for a menu mark, rather than to the style's minimum width.
void fit_to_text(QPushButton& button, double padding = 1.0) {
    if (button.text().isEmpty()) return;
    const QFontMetrics metrics{button.font()};
    int width =
        metrics.horizontalAdvance(button.text().replace("&&", "&")) + 2 * static_cast<int>(metrics.height() * padding);
    if (button.menu()) width += metrics.height();
    button.setFixedWidth(width);
}

/// A choice stack that the wheel turns only once the user has given it the focus: over a stack met on the way,
/// the wheel goes on scrolling the window that holds it.
class ChoiceStack : public QComboBox {
public:
    ChoiceStack() { setFocusPolicy(Qt::StrongFocus); }

protected:
    void wheelEvent(QWheelEvent* event) override {
        if (hasFocus())
            QComboBox::wheelEvent(event);
        else
            event->ignore();
    }
};

/// Lays a choice stack's drop-down out in columns, filled down each column, rather than in one long column.
void offer_in_columns(QComboBox& stack, int columns) {
    const int count = stack.count();
    if (columns < 2 || count <= columns) return;
    auto* view = new QListView;
    view->setFlow(QListView::TopToBottom);
    view->setWrapping(true);
    view->setResizeMode(QListView::Adjust);
    view->setUniformItemSizes(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stack.setView(view);
    const QFontMetrics metrics{stack.font()};
    int widest = 0;
    for (int i = 0; i < count; ++i) widest = std::max(widest, metrics.horizontalAdvance(stack.itemText(i)));
    const int rows = (count + columns - 1) / columns;
    const int row_height = metrics.height() + 6;
    const int column_width = widest + 3 * metrics.averageCharWidth();
    view->setGridSize({column_width, row_height});
    stack.setMaxVisibleItems(rows);
    const QSize size{columns * column_width + 2 * view->frameWidth() + 2,
                     rows * row_height + 2 * view->frameWidth() + 2};
    view->setFixedSize(size);
    // The drop-down's own window would add room for a long column; it holds the columns and no more.
    if (QWidget* container = view->parentWidget()) container->setFixedSize(size);
}

}  // namespace

Control::Control(Panel& panel, std::string_view name, std::string_view label, LabelPlace place)
    : Object{name}, panel_{panel}, place_{place} {
    box_ = new QWidget{panel.native()};
    box_->setObjectName(native::text(name));
    label_ = new QLabel{box_};
    label_->setTextFormat(Qt::PlainText);
    label_->setText(native::text(label));
    label_->setVisible(!label.empty());
}

void Control::hold(QWidget* value) {
    value_ = value;
    value_->setParent(box_);
    label_->setBuddy(value_);
    arrange();
}

void Control::arrange() {
    const bool labelled = !label_->text().isEmpty();
    const QSize label = labelled ? label_->sizeHint() : QSize{0, 0};
    const QSize value =
        value_ ? value_->sizeHint().expandedTo(value_->minimumSize()).boundedTo(value_->maximumSize()) : QSize{0, 0};
    if (place_ == LabelPlace::above) {
        label_->setGeometry(0, 0, label.width(), label.height());
        const int value_y = labelled ? label.height() + 2 : 0;
        if (value_) value_->setGeometry(0, value_y, value.width(), value.height());
        box_->resize(std::max(label.width(), value.width()), value_y + value.height());
    } else {
        const int height = std::max(label.height(), value.height());
        label_->setGeometry(0, (height - label.height()) / 2, label.width(), label.height());
        const int value_x = labelled ? label.width() + label_gap : 0;
        if (value_) value_->setGeometry(value_x, (height - value.height()) / 2, value.width(), value.height());
        box_->resize(value_x + value.width(), height);
    }
}

void Control::set_shown(bool shown) {
    box_->setVisible(shown);
}
bool Control::shown() const {
    return !box_->isHidden();
}
bool Control::visible() const {
    return box_->isVisibleTo(panel_.frame().canvas()) && panel_.shown();
}
void Control::set_inactive(bool inactive) {
    box_->setEnabled(!inactive);
}
bool Control::inactive() const {
    return !box_->isEnabled();
}

void Control::set_label(std::string_view label) {
    // A label beside its value changes in place: the value stays where it stands, so that values laid out in
    // line with their neighbours' stay in line.
    const int value_x = value_position().x;
    label_->setText(native::text(label));
    label_->setVisible(!label.empty());
    arrange();
    if (place_ == LabelPlace::left && value_) box_->move(std::max(0, value_x - value_->x()), box_->y());
}

std::string Control::label() const {
    return native::text(label_->text());
}

Rect Control::placement() const {
    const QRect r = box_->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

Point Control::value_position() const {
    const QPoint at = box_->pos() + (value_ ? value_->pos() : QPoint{});
    return {at.x(), at.y()};
}

void Control::place_at(Point at) {
    box_->move(at.x, at.y);
}

void Control::set_help_key(std::string key) {
    // The help facility finds the control's help by this key; the user is not shown the key itself.
    box_->setProperty("help_key", native::text(key));
    Object::set_help_key(std::move(key));
}

Event Control::pointer_event(EventKind kind) const {
    return {.kind = kind, .pointer = native::pointer()};
}

Button::Button(Panel& panel, std::string_view name, std::string_view text, const Picture* picture)
    : Control{panel, name, {}, LabelPlace::left} {
    auto* button = new QPushButton;
    if (picture) {
        button->setIcon(QPixmap::fromImage(picture_image(*picture)));
        button->setIconSize({picture->width, picture->height});
    } else {
        button->setText(native::plain_label(text));
        fit_to_text(*button);
    }
    QObject::connect(button, &QPushButton::clicked, [this] {
        if (procedure_) procedure_(*this, pointer_event(EventKind::press));
    });
    hold(button);
}

void Button::press() {
    if (!inactive()) static_cast<QPushButton*>(value_widget())->click();
}

MenuButton::MenuButton(Panel& panel, std::string_view name, std::string_view text, Menu& menu)
    : Control{panel, name, {}, LabelPlace::left}, menu_{menu} {
    auto* button = new QPushButton{native::plain_label(text)};
    button->setMenu(menu.native());
    fit_to_text(*button);
    hold(button);
}

Message::Message(Panel& panel, std::string_view name, std::string_view text, bool bold)
    : Control{panel, name, {}, LabelPlace::left} {
    auto* message = new QLabel;
    message->setTextFormat(Qt::PlainText);
    message->setText(native::text(text));
    if (bold) {
        QFont font = message->font();
        font.setBold(true);
        message->setFont(font);
    }
    hold(message);
}

namespace {

/// A field the user may type in is drawn as one, whatever the table says of its underline; a display-only value
/// reads as text on the panel, not as a field to type in.
void show_editable(QLineEdit& entry, bool editable) {
    entry.setFrame(editable);
    QPalette palette = entry.palette();
    palette.setColor(QPalette::Base, QApplication::palette(&entry).color(editable ? QPalette::Base : QPalette::Window));
    entry.setPalette(palette);
}

}  // namespace

/// Takes a text field's keys, pastes and erases to its procedure before the line editor sees them.
struct EntryFilter : QObject {
    EntryFilter(TextField& field, QLineEdit& entry) : field{field}, entry{entry} {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (passing_) return false;
        if (event->type() == QEvent::KeyPress) return key(*static_cast<QKeyEvent*>(event));
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton) {
            paste(QApplication::clipboard()->text(QClipboard::Selection));
            return true;
        }
        return false;
    }

    bool key(const QKeyEvent& key) {
        const Point pointer = native::pointer();
        switch (key.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: field.user_event({EventKind::end_of_entry, pointer, U'\r'}); return true;
        case Qt::Key_Tab: field.user_event({EventKind::end_of_entry, pointer, U'\t'}); return true;
        case Qt::Key_Backtab: field.user_event({EventKind::end_of_entry, pointer, U'\t', true}); return true;
        case Qt::Key_Backspace:
        case Qt::Key_Delete: return !field.user_event({EventKind::erase, pointer});
        default: break;
        }
        if (key.matches(QKeySequence::Paste)) {
            paste(QApplication::clipboard()->text());
            return true;
        }
        if (key.matches(QKeySequence::Cut)) return !field.user_event({EventKind::erase, pointer});
        const QString text = key.text();
        if (text.isEmpty() || !text.at(0).isPrint()) return pass_on(key);
        for (char32_t character : text.toUcs4()) field.user_event({EventKind::character, pointer, character});
        return true;
    }

    /// Lets the line editor take a key of its own, such as a move, undo or delete to the end of the line. One
    /// that shortens the text is an erase the procedure may refuse; one that brings text back (undo, redo) would
    /// put in characters no procedure saw, and is taken back.
    bool pass_on(const QKeyEvent& key) {
        const QString before = entry.text();
        const int cursor = entry.cursorPosition();
        const auto repeats = static_cast<quint16>(key.count());
        QKeyEvent copy{key.type(), key.key(), key.modifiers(), key.text(), key.isAutoRepeat(), repeats};
        passing_ = true;
        QApplication::sendEvent(&entry, &copy);
        passing_ = false;
        const QString after = entry.text();
        if (after != before &&
            (after.size() >= before.size() || !field.user_event({EventKind::erase, native::pointer()}))) {
            entry.setText(before);
            entry.setCursorPosition(cursor);
        }
        // A key the line editor ignored goes on to the window, as it would have without this filter.
        return copy.isAccepted();
    }

    void paste(const QString& text) {
        const Point pointer = native::pointer();
        for (char32_t character : text.toUcs4()) {
            if (character == U'\n' || character == U'\r') continue;
            field.user_event({EventKind::character, pointer, character});
        }
    }

    TextField& field;
    QLineEdit& entry;
    bool passing_ = false;
};

TextField::TextField(Panel& panel, std::string_view name, std::string_view label, const TextFieldOptions& options)
    : Control{panel, name, label, options.label_place} {
    auto* entry = new QLineEdit;
    entry->setObjectName(native::text(name) + "_value");
    entry->setMaxLength(std::max(options.stored, 1));
    entry->setReadOnly(options.read_only);
    // Tab and Return pass over a display-only value; a click still takes it, to copy from it.
    entry->setFocusPolicy(options.read_only ? Qt::ClickFocus : Qt::StrongFocus);
    show_editable(*entry, !options.read_only);
    entry->setContextMenuPolicy(Qt::NoContextMenu);
    entry->setDragEnabled(false);
    entry->setAcceptDrops(false);
    // Fields mostly hold digits, which are wider than the font's average character.
    const QFontMetrics metrics{entry->font()};
    const int character = std::max(metrics.averageCharWidth(), metrics.horizontalAdvance(QLatin1Char('0')));
    const int margins = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) * 2 + 8;
    entry->setFixedWidth(std::max(options.shown, 1) * character + margins);
    entry->setText(native::text(options.value));
    auto* filter = new EntryFilter{*this, *entry};
    filter->setParent(entry);
    entry->installEventFilter(filter);
    hold(entry);
}

std::string TextField::value() const {
    return native::text(static_cast<QLineEdit*>(value_widget())->text());
}
void TextField::set_value(std::string_view value) {
    static_cast<QLineEdit*>(value_widget())->setText(native::text(value));
}
int TextField::stored() const {
    return static_cast<QLineEdit*>(value_widget())->maxLength();
}
void TextField::set_stored(int characters) {
    static_cast<QLineEdit*>(value_widget())->setMaxLength(std::max(characters, 1));
}
bool TextField::read_only() const {
    return static_cast<QLineEdit*>(value_widget())->isReadOnly();
}
void TextField::set_read_only(bool read_only) {
    auto* entry = static_cast<QLineEdit*>(value_widget());
    entry->setReadOnly(read_only);
    entry->setFocusPolicy(read_only ? Qt::ClickFocus : Qt::StrongFocus);
    show_editable(*entry, !read_only);
}

bool TextField::user_event(const Event& event) {
    auto* entry = static_cast<QLineEdit*>(value_widget());
    if (inactive() || (entry->isReadOnly() && event.kind != EventKind::end_of_entry)) return false;
    if (event.kind == EventKind::character && !accepts(event.character)) return false;
    const bool asks = procedure_ && (each_key_ || event.kind == EventKind::end_of_entry);
    const TextDirective directive = asks ? procedure_(*this, event) : default_text_directive(event);
    if (event.kind == EventKind::end_of_entry) {
        if (directive == TextDirective::next_field) move_focus(*entry, true);
        if (directive == TextDirective::previous_field) move_focus(*entry, false);
        if (directive == TextDirective::insert) move_focus(*entry, !event.backward);
        return true;
    }
    if (directive == TextDirective::refuse || directive == TextDirective::stay) return false;
    // The field inserts each character itself, so that typed and pasted text take one road.
    if (event.kind == EventKind::character) entry->insert(QString::fromUcs4(&event.character, 1));
    return true;
}

void TextField::type(std::u32string_view text) {
    for (char32_t character : text) {
        const QString key = QString::fromUcs4(&character, 1);
        QKeyEvent press{QEvent::KeyPress, 0, Qt::NoModifier, key};
        QApplication::sendEvent(value_widget(), &press);
    }
}

void TextField::press_return() {
    QKeyEvent press{QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r"};
    QApplication::sendEvent(value_widget(), &press);
}

void TextField::press_tab(bool backward) {
    QKeyEvent press{QEvent::KeyPress, backward ? Qt::Key_Backtab : Qt::Key_Tab,
                    backward ? Qt::ShiftModifier : Qt::NoModifier, "\t"};
    QApplication::sendEvent(value_widget(), &press);
}

void TextField::press_erase() {
    QKeyEvent press{QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier};
    QApplication::sendEvent(value_widget(), &press);
}

void TextField::paste(std::string_view text) {
    QApplication::clipboard()->setText(native::text(text));
    QKeyEvent press{QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, "\x16"};
    QApplication::sendEvent(value_widget(), &press);
}

NumericField::NumericField(Panel& panel, std::string_view name, std::string_view label, const TextFieldOptions& options,
                           int min, int max, int value)
    : TextField{panel, name, label, options}, min_{min}, max_{max} {
    set_int_value(value);
}

bool NumericField::accepts(char32_t character) const {
    // Only a sign and digits go into a number; the editors check its range when they take it.
    return (character >= U'0' && character <= U'9') || character == U'-';
}

std::optional<int> NumericField::number() const {
    const std::string text = value();
    int number = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return number;
}

void NumericField::set_int_value(int value) {
    set_value(std::to_string(value));
}
void NumericField::set_range(int min, int max) {
    min_ = min, max_ = max;
}

Choice::Choice(Panel& panel, std::string_view name, std::string_view label, const ChoiceOptions& options)
    : Control{panel, name, label, options.label_place},
      style_{options.style},
      choices_{options.choices},
      rows_{options.rows},
      columns_{options.columns},
      value_{options.value},
      default_{options.default_choice} {
    build();
}

void Choice::build() {
    if (style_ == ChoiceStyle::stack) {
        auto* stack = static_cast<QComboBox*>(choice_widget_);
        if (!stack) {
            stack = new ChoiceStack;
            // Sized to the choices it holds now, also when the program replaces them by shorter ones.
            stack->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            QObject::connect(stack, &QComboBox::activated, [this](int index) {
                value_ = index;
                if (procedure_) procedure_(*this, index, pointer_event(EventKind::press));
            });
            choice_widget_ = stack;
        }
        stack->clear();
        for (const auto& choice : choices_) stack->addItem(native::text(choice));
        offer_in_columns(*stack, columns_);
        stack->setMaximumWidth(QWIDGETSIZE_MAX);
        stack->adjustSize();
    } else {
        delete choice_widget_;
        QGridLayout* grid = nullptr;
        choice_widget_ = choice_grid(nullptr, grid);
        auto* buttons = new QButtonGroup{choice_widget_};
        buttons->setExclusive(true);
        const int count = static_cast<int>(choices_.size());
        for (int i = 0; i < count; ++i) {
            auto* button = new QPushButton{native::plain_label(choices_[i])};
            button->setCheckable(true);
            fit_to_text(*button, choice_padding);
            buttons->addButton(button, i);
            const auto [row, column] = cell_of(i, count, rows_, columns_);
            grid->addWidget(button, row, column);
        }
        grid->setHorizontalSpacing(0);
        QObject::connect(buttons, &QButtonGroup::idClicked, [this](int index) {
            value_ = index;
            if (procedure_) procedure_(*this, index, pointer_event(EventKind::press));
        });
        choice_widget_->adjustSize();
    }
    hold(choice_widget_);
    show_value();
}

void Choice::show_value() {
    if (style_ == ChoiceStyle::stack) {
        static_cast<QComboBox*>(choice_widget_)->setCurrentIndex(value_);
        return;
    }
    auto* buttons = choice_widget_->findChild<QButtonGroup*>();
    if (auto* button = buttons->button(value_)) button->setChecked(true);
}

void Choice::set_value(int value) {
    value_ = value;
    show_value();
}

void Choice::set_choices(std::vector<std::string> choices) {
    choices_ = std::move(choices);
    if (value_ >= static_cast<int>(choices_.size())) value_ = 0;
    build();
    keep_within_panel();
}

/// The window was laid out for the choices it was built with. A stack given a longer choice later keeps to the
/// room left before its panel's right edge, cutting the choice there; its drop-down shows the choice whole.
void Choice::keep_within_panel() {
    if (style_ != ChoiceStyle::stack) return;
    auto* stack = static_cast<QComboBox*>(choice_widget_);
    const int room = panel().native()->width() - native()->x() - stack->x() - panel_edge_gap;
    if (stack->width() <= room) return;
    // Never narrower than its drop-down arrow and a little of the choice.
    stack->setMaximumWidth(std::max(room, 2 * stack->height()));
    arrange();
}

void Choice::open_choices() {
    if (style_ == ChoiceStyle::stack && !inactive()) static_cast<QComboBox*>(choice_widget_)->showPopup();
}

void Choice::choose(int value) {
    if (inactive()) return;
    if (style_ == ChoiceStyle::stack) {
        auto* stack = static_cast<QComboBox*>(choice_widget_);
        stack->setCurrentIndex(value);
        emit stack->activated(value);
        return;
    }
    if (auto* button = choice_widget_->findChild<QButtonGroup*>()->button(value)) button->click();
}

Toggles::Toggles(Panel& panel, std::string_view name, std::string_view label, const TogglesOptions& options)
    : Control{panel, name, label, options.label_place} {
    QGridLayout* grid = nullptr;
    QWidget* holder = choice_grid(nullptr, grid);
    const int count = static_cast<int>(options.choices.size());
    for (int i = 0; i < count; ++i) {
        QAbstractButton* box = nullptr;
        if (options.check_boxes) {
            box = new QCheckBox{native::plain_label(options.choices[i])};
        } else {
            // Toggles in a column share its width.
            box = new QPushButton{native::plain_label(options.choices[i])};
            box->setCheckable(true);
        }
        box->setChecked(options.value & (1u << i));
        QObject::connect(box, &QAbstractButton::clicked, [this] {
            if (procedure_) procedure_(*this, value(), pointer_event(EventKind::press));
        });
        boxes_.push_back(box);
        const auto [row, column] = cell_of(i, count, 0, std::max(options.columns, 1));
        grid->addWidget(box, row, column);
    }
    if (!options.check_boxes) grid->setHorizontalSpacing(0), grid->setVerticalSpacing(0);
    holder->adjustSize();
    hold(holder);
}

std::uint32_t Toggles::value() const {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        if (static_cast<QAbstractButton*>(boxes_[i])->isChecked()) bits |= 1u << i;
    return bits;
}

void Toggles::set_value(std::uint32_t value) {
    for (std::size_t i = 0; i < boxes_.size(); ++i)
        static_cast<QAbstractButton*>(boxes_[i])->setChecked(value & (1u << i));
}

void Toggles::toggle(int choice) {
    if (!inactive() && choice >= 0 && choice < static_cast<int>(boxes_.size()))
        static_cast<QAbstractButton*>(boxes_[choice])->click();
}

}  // namespace kesta::console::toolkit
