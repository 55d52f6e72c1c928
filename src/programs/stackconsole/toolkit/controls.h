// The controls of a panel: buttons, messages, text and numeric fields, choices and toggles.
// A value that the program sets calls no procedure; only the user's actions do.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "programs/stackconsole/toolkit/event.h"
#include "programs/stackconsole/toolkit/window.h"

class QLabel;

namespace kesta::console::toolkit {

class Menu;

/// Where a control's label stands.
enum class LabelPlace { left, above };

class Control : public Object, public Placeable {
public:
    Panel& panel() const { return panel_; }

    void set_shown(bool shown);
    bool shown() const;
    /// Whether the user sees the control: it, its panel and its frame are shown.
    bool visible() const;
    void set_inactive(bool inactive);
    bool inactive() const;
    void set_label(std::string_view label);
    std::string label() const;

    Rect placement() const override;
    Point value_position() const override;
    void place_at(Point at) override;
    const void* placement_parent() const override { return &panel_; }
    void pass_shown(bool shown) override { set_shown(shown); }
    void pass_inactive(bool inactive) override { set_inactive(inactive); }
    void set_help_key(std::string key) override;

    QWidget* native() const { return box_; }

protected:
    Control(Panel& panel, std::string_view name, std::string_view label, LabelPlace place);
    /// Puts the value widget beside or under the label and sizes the control to both.
    void hold(QWidget* value);
    void arrange();
    QWidget* value_widget() const { return value_; }
    Event pointer_event(EventKind kind) const;

private:
    Panel& panel_;
    QWidget* box_;
    QLabel* label_;
    QWidget* value_ = nullptr;
    LabelPlace place_;
};

class Button : public Control {
public:
    using Procedure = std::function<void(Button&, const Event&)>;

    /// A button with a text, or with a picture when one is given.
    Button(Panel& panel, std::string_view name, std::string_view text, const Picture* picture = nullptr);
    void set_procedure(Procedure procedure) { procedure_ = std::move(procedure); }
    /// Presses the button as the user would.
    void press();

private:
    Procedure procedure_;
};

/// A button that opens a menu and names no procedure of its own.
class MenuButton : public Control {
public:
    MenuButton(Panel& panel, std::string_view name, std::string_view text, Menu& menu);
    Menu& menu() const { return menu_; }

private:
    Menu& menu_;
};

class Message : public Control {
public:
    Message(Panel& panel, std::string_view name, std::string_view text, bool bold);
};

struct TextFieldOptions {
    int shown = 10;   // characters shown
    int stored = 80;  // characters stored
    bool read_only = false;
    LabelPlace label_place = LabelPlace::left;
    std::string_view value;
};

class TextField : public Control {
public:
    using Procedure = std::function<TextDirective(TextField&, const Event&)>;

    TextField(Panel& panel, std::string_view name, std::string_view label, const TextFieldOptions& options);

    std::string value() const;
    void set_value(std::string_view value);
    int stored() const;
    void set_stored(int characters);
    bool read_only() const;
    void set_read_only(bool read_only);

    void set_procedure(Procedure procedure) { procedure_ = std::move(procedure); }
    /// Whether the procedure hears every character and erase, with a veto, or only Return and Tab.
    void set_notify_each_key(bool each) { each_key_ = each; }
    bool notifies_each_key() const { return each_key_; }

    /// Types the text as the user would, each character through the procedure.
    void type(std::u32string_view text);
    /// Presses Return, Tab (or Shift-Tab), Backspace or Delete as the user would.
    void press_return();
    void press_tab(bool backward = false);
    void press_erase();
    /// Pastes the text as the user would.
    void paste(std::string_view text);

    /// What the field does with a user's event; answers whether the field took it.
    bool user_event(const Event& event);

protected:
    /// Whether the field holds such a character at all, whatever its procedure says.
    virtual bool accepts(char32_t) const { return true; }

private:
    Procedure procedure_;
    bool each_key_ = false;
};

/// A text field that holds an integer. A value set outside the range is held as it is;
/// the editors check the range before they take a value.
class NumericField : public TextField {
public:
    NumericField(Panel& panel, std::string_view name, std::string_view label, const TextFieldOptions& options, int min,
                 int max, int value);

    /// The whole text as a decimal number; none when the field is empty or holds anything else, or a number
    /// beyond an int.
    std::optional<int> number() const;
    /// The number, or 0 when the text is none.
    int int_value() const { return number().value_or(0); }
    void set_int_value(int value);
    int min() const { return min_; }
    int max() const { return max_; }
    void set_range(int min, int max);

protected:
    bool accepts(char32_t character) const override;

private:
    int min_;
    int max_;
};

enum class ChoiceStyle {
    exclusive,  // every choice shown, one on
    stack,      // only the current choice shown, the others in a drop-down
};

struct ChoiceOptions {
    ChoiceStyle style = ChoiceStyle::exclusive;
    std::vector<std::string> choices;
    int rows = 0;     // rows or columns that an exclusive choice spreads its choices over
    int columns = 0;  // for a stack: the columns of its drop-down
    int value = 0;
    int default_choice = 0;
    LabelPlace label_place = LabelPlace::left;
};

class Choice : public Control {
public:
    using Procedure = std::function<void(Choice&, int value, const Event&)>;

    Choice(Panel& panel, std::string_view name, std::string_view label, const ChoiceOptions& options);

    int value() const { return value_; }
    void set_value(int value);
    int default_choice() const { return default_; }
    void set_default_choice(int choice) { default_ = choice; }
    const std::vector<std::string>& choices() const { return choices_; }
    void set_choices(std::vector<std::string> choices);
    ChoiceStyle style() const { return style_; }
    void set_procedure(Procedure procedure) { procedure_ = std::move(procedure); }
    /// Chooses as the user would.
    void choose(int value);
    /// Opens a stack's drop-down, as a click on it does.
    void open_choices();

private:
    void build();
    void show_value();
    void keep_within_panel();

    ChoiceStyle style_;
    std::vector<std::string> choices_;
    int rows_;
    int columns_;
    int value_;
    int default_;
    Procedure procedure_;
    QWidget* choice_widget_ = nullptr;
};

struct TogglesOptions {
    bool check_boxes = false;  // drawn with check marks rather than as buttons
    std::vector<std::string> choices;
    int columns = 1;
    std::uint32_t value = 0;
    LabelPlace label_place = LabelPlace::left;
};

/// Choices of which any number may be on: the value is a bit set, bit 0 for the first choice.
class Toggles : public Control {
public:
    using Procedure = std::function<void(Toggles&, std::uint32_t value, const Event&)>;

    Toggles(Panel& panel, std::string_view name, std::string_view label, const TogglesOptions& options);

    std::uint32_t value() const;
    void set_value(std::uint32_t value);
    std::size_t count() const { return boxes_.size(); }
    void set_procedure(Procedure procedure) { procedure_ = std::move(procedure); }
    /// Switches one choice over as the user would.
    void toggle(int choice);

private:
    std::vector<QWidget*> boxes_;
    Procedure procedure_;
};

}  // namespace kesta::console::toolkit
