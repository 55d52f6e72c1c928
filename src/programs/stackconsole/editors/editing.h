// What every editor of the console does with an edit that is not yet applied: the "Modified" footer of its
// window, the last accepted value that each control keeps, and the question asked before the edit is left
// ("Apply Changes", "Cancel", "Discard Changes"), with the apply or reset that the answer runs.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/octets.h"
#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/event.h"
#include "programs/stackconsole/toolkit/geometry.h"
#include "programs/stackconsole/toolkit/object.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"
#include "programs/stackconsole/toolkit/window.h"

namespace kesta::console::editors {

// ---- Last accepted values ------------------------------------------------------------------------------

/// `PREV_VALUE`: the key under which a control keeps the value that its editor last accepted.
toolkit::Key previous_value_key();

/// `set_int`: sets the control's value and its last accepted value together; no procedure is called.
void set_int(toolkit::Choice& choice, int value);
void set_int(toolkit::NumericField& field, int value);
void set_int(toolkit::Toggles& toggles, std::uint32_t value);
/// `set_str`.
void set_str(toolkit::TextField& field, std::string_view value);
/// `set_row`: selects the row (none for -1) and keeps its number.
void set_row(toolkit::ScrollingList& list, int row);

/// The last accepted value, or nothing when none was kept or it was of the other kind.
std::optional<int> previous_int(const toolkit::Object& control);
std::optional<std::string> previous_str(const toolkit::Object& control);
/// Keeps a value as the last accepted one without touching the control (the user has just set it).
void keep_int(toolkit::Object& control, int value);
void keep_str(toolkit::Object& control, std::string_view value);

// ---- Lists ---------------------------------------------------------------------------------------------

/// `show_item`: inserts a row with its client data; selects it (through `set_row`) when `select` is set.
void show_item(toolkit::ScrollingList& list, void* data, int row, bool select, std::string_view text);
/// `clear_list`.
void clear_list(toolkit::ScrollingList& list);

/// `is_printable`: true when some octet is NOT a printable character, that is when the text must be shown
/// and sent in hexadecimal.
bool is_printable(OctetSpan octets);

// ---- The changed flag ----------------------------------------------------------------------------------

/// An editor's "changed" flag, which its window's right-hand footer shows as "Modified" (`set_cflag`, `clear_cflag`).
class ChangeFlag {
public:
    /// `footer` answers the frame whose footer shows the flag; it may answer none before the window exists.
    explicit ChangeFlag(std::function<toolkit::Frame*()> footer) : footer_(std::move(footer)) {}

    void set();
    void clear();
    bool is_set() const { return set_; }

private:
    std::function<toolkit::Frame*()> footer_;
    bool set_ = false;
};

// ---- Notices -------------------------------------------------------------------------------------------

/// Where a notice stands: at the pointer of the event that asks (`osi_pN_prompt`), or over a frame
/// (`osi_fN_prompt`).
struct NoticePlace {
    toolkit::Frame* over = nullptr;
    std::optional<toolkit::Point> at;

    static NoticePlace at_event(const toolkit::Control& control, const toolkit::Event& event);
    static NoticePlace over_frame(toolkit::Frame* frame) { return {frame, std::nullopt}; }
};

/// Shows the text with the buttons whose catalogue keys are given; answers 1, 0 or 2 by button position.
int ask(const NoticePlace& place, std::string_view text, std::initializer_list<std::string_view> button_keys);
/// A refusal or warning with the single button "Ok".
void tell(const NoticePlace& place, std::string_view text);

// ---- Numbers typed -------------------------------------------------------------------------------------

/// The whole number that a numeric field holds within [least, most]; none for an empty field, anything else
/// typed or pasted, or a number out of the range, which the editor refuses rather than take.
std::optional<int> number_within(const toolkit::NumericField& field, int least, int most);

/// The same within the field's own range.
std::optional<int> number_within(const toolkit::NumericField& field);

/// The plain refusal of a field that holds no number within [least, most], named by its label.
std::string range_refusal(const toolkit::Control& field, int least, int most);
std::string range_refusal(const toolkit::NumericField& field);

// ---- Leaving an edit -----------------------------------------------------------------------------------

/// What the user chose to do with an edit that is not applied.
enum class Settlement { apply, cancel, discard };

/// `osi_p3_prompt`/`osi_f3_prompt` with "Apply Changes", "Discard Changes" and "Cancel" (shown in that order;
/// Escape cancels).
Settlement ask_settlement(const NoticePlace& place, std::string_view question);

/// An editor's own steps for an edit that is left: each answers whether it did what was asked.
struct PendingEdit {
    std::function<bool()> apply;
    std::function<bool()> discard;
};

/// Asks `question` and runs the answer: true when the edit was applied or discarded and the caller may leave
/// it, false when the user cancelled or the apply (or discard) was refused, so that the edit stays.
bool settle(const NoticePlace& place, std::string_view question, const PendingEdit& edit);

// ---- The console's editors -----------------------------------------------------------------------------

/// What the console asks of each editor: whether it holds an edit not yet applied, and its hooks around a
/// restart of the stack daemon.
class Editor {
public:
    virtual ~Editor() = default;
    virtual bool unapplied_changes() const = 0;
    /// Once at start-up, after both models and the engine were read: the editor fills its window.
    virtual void start() {}
    /// Before the stack stops: the editor's windows take no input.
    virtual void stop() {}
    /// After the stack started again and both models were read: the editor shows the running stack again.
    virtual void restart() {}
};

/// The editors in the order in which the restart calls them.
class EditorSet {
public:
    void add(Editor& editor) { editors_.push_back(&editor); }
    const std::vector<Editor*>& members() const { return editors_; }
    /// `check_changes`.
    bool unapplied_changes() const;
    void stop();
    void restart();

private:
    std::vector<Editor*> editors_;
};

}  // namespace kesta::console::editors
