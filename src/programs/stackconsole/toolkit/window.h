// Frames, the panels inside them and text panes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/stackconsole/toolkit/group.h"
#include "programs/stackconsole/toolkit/object.h"
#include "programs/stackconsole/toolkit/picture.h"

class QWidget;

namespace kesta::console::toolkit {

class Panel;
class TextPane;

struct FrameOptions {
    /// A command window belongs to its owner frame; a base window to nobody.
    bool command = false;
    std::string title;
    Size size;
    bool footer = false;
    bool resize_corner = false;
    bool pin_in = false;
    std::optional<Picture> icon;
    std::optional<Picture> icon_mask;
};

class Frame : public Object, public Placeable {
public:
    Frame(std::string_view name, const FrameOptions& options, Frame* owner);
    ~Frame() override;

    void set_title(std::string_view title);
    std::string title() const;
    bool is_command() const { return command_; }

    void show();
    void hide();
    bool shown() const;
    /// Scrolls a window taller or wider than the screen until the widget of the object is in view.
    void reveal(QWidget* widget);
    /// A busy frame takes no input.
    void set_busy(bool busy);
    bool busy() const;

    /// Whether a command window's push-pin is in: a pinned window stays up after its actions.
    bool pinned() const { return pinned_; }
    void set_pinned(bool pinned) { pinned_ = pinned; }

    /// Called when the user dismisses the window; it hides the frame to let it go.
    void set_done_procedure(std::function<void(Frame&)> done) { done_ = std::move(done); }
    /// What a user's dismissal does: the done procedure, or hiding the frame when there is none.
    void dismiss();

    /// The footer's two fields: the left-hand one carries information and results (an address, the result of an
    /// apply), the right-hand one "Modified" while an editor holds edits not yet applied, and the node name in the
    /// main window, which edits nothing.
    void set_left_footer(std::string_view text);
    std::string left_footer() const;
    void set_right_footer(std::string_view text);
    std::string right_footer() const;

    /// Calls `handler` from the notifier loop with the code of each event posted to this frame.
    void on_private_event(std::function<void(int code)> handler) { private_event_ = std::move(handler); }
    void post_private_event(int code);

    /// The area the panels lie in.
    Size content_size() const;
    void set_content_size(Size size);
    /// Sizes the content to the height of its panels and text panes, and widens it to hold them.
    void fit();
    /// Widens every panel to the right edge and, for those that fill, stretches them to the bottom.
    void stretch();
    /// Takes the adopted objects' ownership; they live as long as the frame.
    template <class T, class... Arguments>
    T& adopt(Arguments&&... arguments) {
        auto object = std::make_unique<T>(std::forward<Arguments>(arguments)...);
        T& kept = *object;
        objects_.push_back(std::move(object));
        return kept;
    }
    /// Destroys an adopted object before its frame goes, taking it out of its group; an editor re-creates it.
    void destroy(Object& object);
    std::vector<Panel*> panels() const;
    std::vector<TextPane*> text_panes() const;

    Rect placement() const override;
    void place_at(Point) override {}
    const void* placement_parent() const override { return nullptr; }

    /// Saves what the screen shows of the window, title bar included where there is a screen, as a PNG file.
    bool save_screenshot(const std::string& path) const;

    QWidget* canvas() const;
    QWidget* native() const;

private:
    /// A window with a resize corner that the user made larger: the panels and text panes that reach its edges
    /// reach them again.
    void follow_window_size();

    struct Native;
    std::unique_ptr<Native> native_;
    bool command_;
    bool resizable_;
    bool pinned_;
    std::function<void(Frame&)> done_;
    std::function<void(int)> private_event_;
    std::vector<std::unique_ptr<Object>> objects_;

    friend struct FrameWindow;
    friend struct FrameScroller;
};

struct PanelOptions {
    Rect at;  // a width or height of -1 reaches the frame's edge
    bool border = false;
    bool hidden = false;
    bool fills_height = false;
};

class Panel : public Object, public Placeable {
public:
    Panel(Frame& frame, std::string_view name, const PanelOptions& options);

    Frame& frame() const { return frame_; }
    /// Shows the panel; of panels stacked in one place, the others are hidden.
    void show();
    void hide();
    bool shown() const;
    /// Scrolls a window taller or wider than the screen until the widget of the object is in view.
    void reveal(QWidget* widget);
    bool fills_height() const { return fills_height_; }

    /// Panels that lie in one place, of which only the chosen one is seen.
    void stack_with(std::shared_ptr<std::vector<Panel*>> stack);

    /// Sizes the panel to hold its controls, with a margin of the given pixels across and down.
    void fit(Size margin);
    Rect placement() const override;
    void place_at(Point at) override;
    void set_size(Size size);
    const void* placement_parent() const override { return &frame_; }

    QWidget* native() const { return widget_; }

private:
    Frame& frame_;
    QWidget* widget_;
    bool fills_height_;
    std::shared_ptr<std::vector<Panel*>> stack_;
};

struct TextPaneOptions {
    Rect at;
    bool borders = true;
    bool read_only = true;
};

/// A text window of many lines, a child of the frame.
class TextPane : public Object, public Placeable {
public:
    TextPane(Frame& frame, std::string_view name, const TextPaneOptions& options);

    void set_read_only(bool read_only);
    bool read_only() const;
    void append(std::string_view text);
    void clear();
    std::string text() const;

    Rect placement() const override;
    void place_at(Point at) override;
    void set_size(Size size);
    const void* placement_parent() const override { return &frame_; }
    QWidget* native() const { return widget_; }

private:
    Frame& frame_;
    QWidget* widget_;
};

}  // namespace kesta::console::toolkit
