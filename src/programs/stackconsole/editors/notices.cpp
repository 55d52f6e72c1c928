/*
 * Both ways of asking end in one helper that builds the request and returns the toolkit's answer,
 * and the footer marks all end in one setter.
 */
#include "programs/stackconsole/editors/notices.h"

#include <string>

#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/notice.h"

namespace kesta::console {
namespace {

int ask(toolkit::Frame* frame, std::optional<toolkit::Point> at, std::string_view text, const NoticeButtons& buttons) {
    toolkit::NoticeRequest request{frame, at, std::string{text}, {}};
    // Key order must be kept, since answers go by position: with apply_cancel_discard, "b_discard"
    // is third and answers 2.
    for (auto button : buttons.keys) request.buttons.push_back(message(button));
    return toolkit::notice(request);
}

}  // namespace

int ask_at(const toolkit::Control& control, const toolkit::Event& event, std::string_view text, NoticeButtons buttons) {
    std::optional<toolkit::Point> at;
    // Without a real event the point stays empty, so the notice is placed as one from ask_over is.
    if (event.kind != toolkit::EventKind::none) at = event.pointer;
    return ask(&control.panel().frame(), at, text, buttons);
}

int ask_over(toolkit::Frame* frame, std::string_view text, NoticeButtons buttons) {
    return ask(frame, std::nullopt, text, buttons);
}

void show_modified(toolkit::Frame& frame, bool modified) {
    // Either way the footer's previous status is replaced; the empty string removes the mark.
    frame.set_footer_status(modified ? message("gen_modified") : std::string{});
}

void foot_modified(const toolkit::Control& control) {
    show_modified(control.panel().frame(), true);
}

void foot_clear(const toolkit::Control& control) {
    show_modified(control.panel().frame(), false);
}

}  // namespace kesta::console
