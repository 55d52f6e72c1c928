// The console's notices and footers: blocking questions whose texts and button labels come from the message
// catalogue, shown at the event that asked or over a window, and the "Modified" mark of a window's footer.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/event.h"
#include "programs/stackconsole/toolkit/window.h"

namespace kesta::console {

/// The buttons of a notice, as catalogue keys such as "b_ok"; the first answers 1, the second 0, a third 2.
struct NoticeButtons {
    NoticeButtons(std::initializer_list<std::string_view> buttons) : keys(buttons) {}
    std::vector<std::string_view> keys;
};

/// `osi_p1_prompt` to `osi_p3_prompt`: a notice over the control's window at the pointer of the event that asked.
int ask_at(const toolkit::Control& control, const toolkit::Event& event, std::string_view text, NoticeButtons buttons);

/// `osi_f1_prompt` to `osi_f3_prompt`: a notice over the window, where the toolkit places one.
int ask_over(toolkit::Frame* frame, std::string_view text, NoticeButtons buttons);

/// The three-way question of an edit that would be lost: "Apply Changes" (1), "Cancel" (0), "Discard Changes" (2).
inline NoticeButtons apply_cancel_discard() {
    return {"b_apply", "b_cancel", "b_discard"};
}
enum class LostEditAnswer { cancel = 0, apply = 1, discard = 2 };

/// `foot_modified`, `foot_clear`: the right-hand footer of the control's window.
void foot_modified(const toolkit::Control& control);
void foot_clear(const toolkit::Control& control);
/// The footer of a window shows "Modified" or nothing.
void show_modified(toolkit::Frame& frame, bool modified);

}  // namespace kesta::console
