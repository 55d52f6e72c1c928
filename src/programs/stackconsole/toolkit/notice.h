// Notices: a blocking question with one, two or three buttons, also before the notifier loop runs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "programs/stackconsole/toolkit/geometry.h"

namespace kesta::console::toolkit {

class Frame;

struct NoticeRequest {
    Frame* over = nullptr;             // the frame the notice stands over
    std::optional<Point> at;           // the pointer position of the event that asks, on the screen
    std::string text;                  // plain text; newlines part its lines
    std::vector<std::string> buttons;  // one to three
};

/// Shows the notice and waits for a button: answers 1 for the first, 0 for the second, 2 for the third.
/// Escape, or closing the notice, presses the "Cancel" button wherever it stands (also one spelt out, such as
/// "Cancel, do NOT Quit"), or else the "No" of a yes-or-no question; a notice without either stays.
int notice(const NoticeRequest& request);

/// The answer that a button at a position gives.
constexpr int notice_answer(int position) {
    return position == 0 ? 1 : position == 1 ? 0 : position;
}

/// A notice on the screen, as a test sees it.
class ShownNotice {
public:
    virtual ~ShownNotice() = default;
    virtual const NoticeRequest& request() const = 0;
    /// Presses the button at the position (from 0).
    virtual void press(int position) = 0;
    virtual void press_escape() = 0;
};

/// Hands every notice, once it is shown, to `observer` (a test answers it); empty to stop.
void set_notice_observer(std::function<void(ShownNotice&)> observer);

}  // namespace kesta::console::toolkit
