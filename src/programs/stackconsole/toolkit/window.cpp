/*
 * Wraps the Qt main window, scroll area and plain text editor behind frames, panels and text panes
 * that are placed by pixel. A frame nests a canvas inside a scroll area inside a window, and the
 * canvas size is the content size that panels and panes measure themselves against. Window resizes
 * come in through the scroll area, enlarge the canvas and then stretch the panels and panes, while
 * closes and posted events come in through the window and go to the frame's procedures. Qt
 * parentage owns the widgets; the frame owns the adopted objects, which hold plain pointers to
 * those widgets.
 */
#include "programs/stackconsole/toolkit/window.h"

#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QWindow>

#include <algorithm>

#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/layout_group.h"
#include "programs/stackconsole/toolkit/native.h"

namespace kesta::console::toolkit {
namespace {

/// Pixels between a footer message and the window's edge.
constexpr int footer_inset = 4;

/// A private event posted to a frame, delivered from the notifier loop.
class PrivateEvent : public QEvent {
public:
    // The static type() can be called before the base is constructed. The number is registered
    // once, on the first call, so later events and the check in customEvent compare against the
    // same value.
    explicit PrivateEvent(int code) : QEvent{type()}, code{code} {}
    static QEvent::Type type() {
        static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    int code;
};

// Set bits become black and clear bits white. Used as an icon mask, black pixels are the opaque
// ones, so a set bit in the mask picture shows the icon's pixel there.
QBitmap bitmap(const Picture& picture) {
    QImage image{picture.width, picture.height, QImage::Format_Mono};
    image.setColor(0, qRgb(255, 255, 255));
    image.setColor(1, qRgb(0, 0, 0));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) image.setPixel(x, y, picture.bit(x, y) ? 1 : 0);
    return QBitmap::fromImage(image);
}

}  // namespace

/// The frame's window: a dismissal goes to the done procedure, which decides whether the window goes.
struct FrameWindow : QMainWindow {
    explicit FrameWindow(Frame& frame) : frame{frame} {}

    void closeEvent(QCloseEvent* event) override {
        // Ignoring the event stops Qt from closing the window itself; whether it disappears is
        // left to dismiss().
        event->ignore();
        frame.dismiss();
    }
    void customEvent(QEvent* event) override {
        // The type is checked before the cast, since other custom events can arrive here and only
        // a PrivateEvent carries a code. With no handler set the event is dropped.
        if (event->type() == PrivateEvent::type() && frame.private_event_)
            frame.private_event_(static_cast<PrivateEvent*>(event)->code);
    }

    Frame& frame;
};

/// The frame's scrolled area, whose view the panels and text panes that reach the window's edges follow.
struct FrameScroller : QScrollArea {
    explicit FrameScroller(Frame& frame) : frame{frame} {}

    void resizeEvent(QResizeEvent* event) override {
        // The base class goes first, so that the viewport already has its new size when the frame
        // reads it.
        QScrollArea::resizeEvent(event);
        frame.follow_window_size();
    }

    Frame& frame;
};

// Plain pointers, because Qt's parent chain owns the widgets: deleting the window deletes the
// rest. Both footers stay null in a frame made without a footer, so each use tests them.
struct Frame::Native {
    FrameWindow* window = nullptr;
    FrameScroller* scroller = nullptr;
    QWidget* canvas = nullptr;
    QLabel* left_footer = nullptr;
    QLabel* right_footer = nullptr;
    /// The content's size as the program laid it out; a window the user made larger shows more of the panels
    /// that reach its edges, one made smaller scrolls.
    Size laid_out;
};

Frame::Frame(std::string_view name, const FrameOptions& options, Frame* owner)
    : Object{name},
      native_{std::make_unique<Native>()},
      command_{options.command},
      resizable_{options.resize_corner},
      pinned_{options.pin_in} {
    auto& n = *native_;
    n.window = new FrameWindow{*this};
    n.window->setObjectName(native::text(name));
    n.window->setWindowTitle(native::text(options.title));
    n.scroller = new FrameScroller{*this};
    n.scroller->setFrameShape(QFrame::NoFrame);
    // The scroll area must not resize the canvas. Its size is the frame's content size, and only
    // set_content_size and follow_window_size change it.
    n.scroller->setWidgetResizable(false);
    n.canvas = new QWidget;
    n.canvas->setObjectName(native::text(name) + "_canvas");
    n.scroller->setWidget(n.canvas);
    n.window->setCentralWidget(n.scroller);
    if (options.footer) {
        // The editors write addresses the operator typed here, so nothing in them may read as markup.
        n.left_footer = new QLabel;
        n.left_footer->setTextFormat(Qt::PlainText);
        n.right_footer = new QLabel;
        n.right_footer->setTextFormat(Qt::PlainText);
        // Neither message runs into the window's edge.
        for (QLabel* message : {n.left_footer, n.right_footer})
            message->setContentsMargins(footer_inset, 0, footer_inset, 0);
        // The stretch of 1 gives the left message all the spare width; the permanent widget keeps
        // to the right end and takes what its text needs.
        n.window->statusBar()->addWidget(n.left_footer, 1);
        n.window->statusBar()->addPermanentWidget(n.right_footer);
        n.window->statusBar()->setSizeGripEnabled(options.resize_corner);
    }
    if (options.icon) {
        QPixmap icon = bitmap(*options.icon);
        if (options.icon_mask) icon.setMask(bitmap(*options.icon_mask));
        n.window->setWindowIcon(icon);
    }
    // Only an owner whose native window exists already can be a transient parent. Calling winId()
    // forces this window's native handle into being, without which windowHandle() would be null on
    // the next line.
    if (owner && owner->native_->window->windowHandle()) {
        n.window->winId();
        n.window->windowHandle()->setTransientParent(owner->native_->window->windowHandle());
    }
    // Comes last because it resizes the canvas made above. The window is not visible yet, so this
    // does not show it.
    set_content_size(options.size);
}

Frame::~Frame() {
    // The canvas and the widgets on it go with the window, so the adopted objects' widget pointers
    // are stale from here on. The objects are then dropped from the back, newest first, an order
    // the vector's own destructor does not promise.
    delete native_->window;
    // Groups were made after their members and let go of them first.
    while (!objects_.empty()) objects_.pop_back();
}

void Frame::set_title(std::string_view title) {
    native_->window->setWindowTitle(native::text(title));
}
std::string Frame::title() const {
    return native::text(native_->window->windowTitle());
}

// Works from the canvas, not from the laid-out size, so showing a frame again keeps content that
// follow_window_size enlarged. The footer lies outside the canvas and its height is added. With
// 800 pixels of available height, a wanted height of 900 becomes 760, and the width grows by a
// scroll bar so that the bar does not cover content.
void Frame::show() {
    auto& n = *native_;
    const QSize content = n.canvas->size();
    QSize wanted = content;
    if (n.left_footer) wanted.rheight() += n.window->statusBar()->sizeHint().height();
    // A window taller or wider than the screen scrolls.
    if (const QScreen* screen = QApplication::primaryScreen()) {
        const QRect room = screen->availableGeometry();
        const int frame_allowance = 40;
        if (wanted.height() > room.height() - frame_allowance) {
            wanted.setHeight(room.height() - frame_allowance);
            wanted.rwidth() += n.scroller->verticalScrollBar()->sizeHint().width();
        }
        wanted.setWidth(std::min(wanted.width(), room.width() - frame_allowance));
    }
    // Without a resize corner the user cannot change the window's size.
    if (resizable_)
        n.window->resize(wanted);
    else
        n.window->setFixedSize(wanted);
    n.window->show();
    n.window->raise();
}

void Frame::reveal(QWidget* widget) {
    if (widget) native_->scroller->ensureWidgetVisible(widget);
}

void Frame::hide() {
    native_->window->hide();
}
bool Frame::shown() const {
    return native_->window->isVisible();
}

void Frame::set_busy(bool busy) {
    // Disabling the canvas disables everything on it, while the window stays enabled and can still
    // be dismissed. No separate flag is kept: busy() reads this state back.
    native_->canvas->setEnabled(!busy);
    if (busy)
        native_->window->setCursor(Qt::BusyCursor);
    else
        native_->window->unsetCursor();
}
bool Frame::busy() const {
    return !native_->canvas->isEnabled();
}

void Frame::dismiss() {
    if (done_)
        done_(*this);
    else
        hide();
}

void Frame::set_left_footer(std::string_view text) {
    // Without a footer the text is dropped, and the getter then gives an empty string.
    if (native_->left_footer) native_->left_footer->setText(native::text(text));
}
std::string Frame::left_footer() const {
    return native_->left_footer ? native::text(native_->left_footer->text()) : "";
}
void Frame::set_right_footer(std::string_view text) {
    if (native_->right_footer) native_->right_footer->setText(native::text(text));
}
std::string Frame::right_footer() const {
    return native_->right_footer ? native::text(native_->right_footer->text()) : "";
}

void Frame::post_private_event(int code) {
    // Returns at once; Qt owns the event from here and deletes it after delivery. Events still
    // waiting when the window is deleted are discarded with it.
    QApplication::postEvent(native_->window, new PrivateEvent{code});
}

Size Frame::content_size() const {
    return {native_->canvas->width(), native_->canvas->height()};
}

void Frame::set_content_size(Size size) {
    // The size becomes the minimum that follow_window_size goes back to. On a visible frame,
    // show() then sizes the window to match and also raises it.
    native_->laid_out = size;
    native_->canvas->resize(size.width, size.height);
    if (shown()) show();
}

// Laid out at 400 by 300 in a viewport of 500 by 250, the canvas becomes 500 by 300: wider to fill
// the window, and still scrolled vertically. It leaves laid_out alone, so narrowing the window
// later brings the canvas back to 400. Going through set_content_size instead would resize the
// window the user is dragging.
void Frame::follow_window_size() {
    auto& n = *native_;
    if (!resizable_) return;
    const QSize room = n.scroller->viewport()->size();
    const QSize size{std::max(n.laid_out.width, room.width()), std::max(n.laid_out.height, room.height())};
    // An unchanged canvas ends the work here, so resize events that alter nothing do not lay the
    // panels out again.
    if (size == n.canvas->size()) return;
    n.canvas->resize(size);
    stretch();
}

// Only panels and text panes count, hidden ones included, since their placement is read whether or
// not they are seen. From a laid-out width of 400, panels reaching 450 across and 320 down give
// 450 by 320. The height may shrink; the width does not.
void Frame::fit() {
    int right = 0, bottom = 0;
    for (auto& object : objects_) {
        auto* placeable = dynamic_cast<Placeable*>(object.get());
        if (!placeable || !(dynamic_cast<Panel*>(object.get()) || dynamic_cast<TextPane*>(object.get()))) continue;
        const Rect r = placeable->placement();
        right = std::max(right, r.right());
        bottom = std::max(bottom, r.bottom());
    }
    // The frame widens to hold its panels but keeps the width it was given: anchors to its right edge and
    // centres stay where the window's design put them.
    set_content_size({std::max(native_->laid_out.width, right), bottom});
}

// Every panel is widened, even one created with a width of its own. In content of 500 by 400, a
// panel at 10, 20 with a height of 100 becomes 490 by 100, or 490 by 380 if it fills. Text panes
// take both edges.
void Frame::stretch() {
    const Size size = content_size();
    for (auto* panel : panels()) {
        const Rect r = panel->placement();
        panel->set_size({size.width - r.x, panel->fills_height() ? size.height - r.y : r.height});
    }
    for (auto* pane : text_panes()) {
        const Rect r = pane->placement();
        pane->set_size({size.width - r.x, size.height - r.y});
    }
}

// An object this frame did not adopt is left alone. The order matters: the group lets go of the
// member first, then the widget is deleted, since the object holds only a plain pointer to it, and
// last the erase ends the object, after which the reference is dead.
void Frame::destroy(Object& object) {
    auto found = std::ranges::find_if(objects_, [&](auto& owned) { return owned.get() == &object; });
    if (found == objects_.end()) return;
    if (auto* placeable = dynamic_cast<Placeable*>(&object); placeable && placeable->parent_group())
        placeable->parent_group()->set({group_attribute::Members{[&] {
            std::vector<Placeable*> kept;
            for (auto* member : placeable->parent_group()->members())
                if (member != placeable) kept.push_back(member);
            return kept;
        }()}});
    if (auto* control = dynamic_cast<Control*>(&object)) delete control->native();
    if (auto* panel = dynamic_cast<Panel*>(&object)) delete panel->native();
    if (auto* pane = dynamic_cast<TextPane*>(&object)) delete pane->native();
    objects_.erase(found);
}

// The order is that of adoption, so two calls with no adoption or destruction between them can be
// compared index by index.
std::vector<Panel*> Frame::panels() const {
    std::vector<Panel*> panels;
    for (auto& object : objects_)
        if (auto* panel = dynamic_cast<Panel*>(object.get())) panels.push_back(panel);
    return panels;
}

std::vector<TextPane*> Frame::text_panes() const {
    std::vector<TextPane*> panes;
    for (auto& object : objects_)
        if (auto* pane = dynamic_cast<TextPane*>(object.get())) panes.push_back(pane);
    return panes;
}

Rect Frame::placement() const {
    const Size size = content_size();
    return {0, 0, size.width, size.height};
}

bool Frame::save_screenshot(const std::string& path) const {
    auto* window = native_->window;
    // Lets pending paints and layout finish before the picture is taken. Other waiting events,
    // handlers included, run here too.
    QApplication::processEvents();
    QPixmap shot;
    if (QScreen* screen = window->screen(); screen && QGuiApplication::platformName() != "offscreen") {
        const QRect outline = window->frameGeometry();
        // Grabbing the screen over the frame geometry is what brings in the title bar. The
        // offscreen platform has no such picture, so there the widget is rendered by itself,
        // without one.
        shot = screen->grabWindow(0, outline.x(), outline.y(), outline.width(), outline.height());
    } else {
        shot = window->grab();
    }
    return shot.save(native::text(path), "PNG");
}

QWidget* Frame::canvas() const {
    return native_->canvas;
}
QWidget* Frame::native() const {
    return native_->window;
}

// A negative width or height takes what is left of the content: in 400 pixels, a panel at x 20
// becomes 380 wide. That is measured once, at creation; later changes come through stretch() or
// set_size(). Sizes below zero become zero.
Panel::Panel(Frame& frame, std::string_view name, const PanelOptions& options)
    : Object{name}, frame_{frame}, fills_height_{options.fills_height} {
    auto* widget = new QFrame{frame.canvas()};
    widget->setObjectName(native::text(name));
    if (options.border) widget->setFrameShape(QFrame::StyledPanel);
    widget_ = widget;
    const Size room = frame.content_size();
    const int width = options.at.width < 0 ? room.width - options.at.x : options.at.width;
    const int height = options.at.height < 0 ? room.height - options.at.y : options.at.height;
    widget_->setGeometry(options.at.x, options.at.y, std::max(width, 0), std::max(height, 0));
    // Set explicitly, because Qt does not show a child added to a parent that is already visible.
    widget_->setVisible(!options.hidden);
}

void Panel::show() {
    if (stack_)
        for (auto* other : *stack_)
            if (other != this) other->hide();
    widget_->show();
    widget_->raise();
}

void Panel::hide() {
    widget_->hide();
}
bool Panel::shown() const {
    // Asks whether the panel itself was hidden, so a panel in a frame that is not on screen yet
    // still counts as shown.
    return !widget_->isHidden();
}

void Panel::stack_with(std::shared_ptr<std::vector<Panel*>> stack) {
    // The panels of a stack share this one vector, which must not be null. Joining hides nothing;
    // that happens at the next show().
    stack->push_back(this);
    stack_ = std::move(stack);
}

// Measures direct children, hidden ones too. With a margin of 10, a child from 10 to 110 gives a
// width of 120, while one from -15 to 215 gives 230 + 20 = 250. QRect's right() and bottom() name
// the last pixel inside, hence the + 1. An empty panel shrinks to one margin each way.
void Panel::fit(Size margin) {
    int left = margin.width, right = 0, bottom = 0;
    for (auto* child : widget_->findChildren<QWidget*>(QString{}, Qt::FindDirectChildrenOnly)) {
        const QRect r = child->geometry();
        left = std::min(left, r.x());
        right = std::max(right, r.right() + 1);
        bottom = std::max(bottom, r.bottom() + 1);
    }
    // Content that reaches past the left margin (a group centred on a panel narrower than itself) is given
    // room on both sides, so that anchoring it again inside the wider panel leaves a margin each side.
    const int width = left < margin.width ? right - left + 2 * margin.width : right + margin.width;
    set_size({width, bottom + margin.height});
}

Rect Panel::placement() const {
    const QRect r = widget_->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void Panel::place_at(Point at) {
    widget_->move(at.x, at.y);
}
void Panel::set_size(Size size) {
    widget_->resize(std::max(size.width, 0), std::max(size.height, 0));
}

LayoutGroup::LayoutGroup(Panel& panel, std::string_view name) : Object{name}, Group{&panel}, panel_{panel} {}

TextPane::TextPane(Frame& frame, std::string_view name, const TextPaneOptions& options) : Object{name}, frame_{frame} {
    auto* pane = new QPlainTextEdit{frame.canvas()};
    pane->setObjectName(native::text(name));
    pane->setReadOnly(options.read_only);
    pane->setFrameShape(options.borders ? QFrame::StyledPanel : QFrame::NoFrame);
    pane->setFont(native::fixed_font());
    widget_ = pane;
    const Size room = frame.content_size();
    const int width = options.at.width < 0 ? room.width - options.at.x : options.at.width;
    const int height = options.at.height < 0 ? room.height - options.at.y : options.at.height;
    widget_->setGeometry(options.at.x, options.at.y, std::max(width, 0), std::max(height, 0));
}

void TextPane::set_read_only(bool read_only) {
    // The cast holds because the constructor stores nothing but a QPlainTextEdit in widget_.
    static_cast<QPlainTextEdit*>(widget_)->setReadOnly(read_only);
}
bool TextPane::read_only() const {
    return static_cast<QPlainTextEdit*>(widget_)->isReadOnly();
}

void TextPane::append(std::string_view text) {
    auto* pane = static_cast<QPlainTextEdit*>(widget_);
    // Moving to the end first drops any selection, which the insertion would otherwise replace,
    // and keeps text from landing where the user last clicked. No line break is added, so callers
    // supply their own. The second move scrolls the new text into view.
    pane->moveCursor(QTextCursor::End);
    pane->insertPlainText(native::text(text));
    pane->moveCursor(QTextCursor::End);
}

void TextPane::clear() {
    static_cast<QPlainTextEdit*>(widget_)->clear();
}
std::string TextPane::text() const {
    return native::text(static_cast<QPlainTextEdit*>(widget_)->toPlainText());
}

Rect TextPane::placement() const {
    const QRect r = widget_->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

void TextPane::place_at(Point at) {
    widget_->move(at.x, at.y);
}
void TextPane::set_size(Size size) {
    widget_->resize(std::max(size.width, 0), std::max(size.height, 0));
}

}  // namespace kesta::console::toolkit
