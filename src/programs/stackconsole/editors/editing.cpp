/*
 * Keeps, beside the value a control shows, the one last accepted, and provides the notices and
 * range checks that go with an edit. The set_ functions write both values, the keep_ functions
 * only the kept one, and the previous_ functions read it back, all under one key shared by the
 * whole process. Questions go through ask, whose answer depends on button position; ask_settlement
 * turns it into a choice and settle runs that choice. EditorSet passes its calls on to the editors
 * in the order in which they were added.
 */
#include "programs/stackconsole/editors/editing.h"

#include <algorithm>
#include <any>
#include <array>

#include <fmt/format.h>

#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/notice.h"

namespace kesta::console::editors {

// The static is made on the first call, so later calls answer the same key; a fresh key each time
// would leave the kept values impossible to find again.
toolkit::Key previous_value_key() {
    static const toolkit::Key key = toolkit::unique_key();
    return key;
}

void keep_int(toolkit::Object& control, int value) {
    control.set_key_data(previous_value_key(), value);
}

void keep_str(toolkit::Object& control, std::string_view value) {
    // The text is copied, since the view may end before the control does, and it must be a
    // std::string because previous_str asks for exactly that type.
    control.set_key_data(previous_value_key(), std::string{value});
}

void set_int(toolkit::Choice& choice, int value) {
    choice.set_value(value);
    keep_int(choice, value);
}

void set_int(toolkit::NumericField& field, int value) {
    field.set_int_value(value);
    keep_int(field, value);
}

void set_int(toolkit::Toggles& toggles, std::uint32_t value) {
    toggles.set_value(value);
    keep_int(toggles, static_cast<int>(value));
}

void set_str(toolkit::TextField& field, std::string_view value) {
    field.set_value(value);
    keep_str(field, value);
}

void set_row(toolkit::ScrollingList& list, int row) {
    if (row >= 0)
        list.set_selected(row, true);
    else if (int selected = list.selected_row(); selected >= 0)
        list.set_selected(selected, false);
    // Row -1 is kept as well, so previous_int then answers -1, which is not the same as nothing
    // kept.
    keep_int(list, row);
}

std::optional<int> previous_int(const toolkit::Object& control) {
    const std::any* kept = control.key_data(previous_value_key());
    if (!kept) return std::nullopt;
    // The pointer form of any_cast answers null for another type instead of throwing, so a kept
    // string reads here as no number.
    if (const int* value = std::any_cast<int>(kept)) return *value;
    return std::nullopt;
}

std::optional<std::string> previous_str(const toolkit::Object& control) {
    const std::any* kept = control.key_data(previous_value_key());
    if (!kept) return std::nullopt;
    if (const std::string* value = std::any_cast<std::string>(kept)) return *value;
    return std::nullopt;
}

void show_item(toolkit::ScrollingList& list, void* data, int row, bool select, std::string_view text) {
    list.insert(row, text, data);
    if (select) set_row(list, row);
}

void clear_list(toolkit::ScrollingList& list) {
    list.clear();
}

bool is_printable(OctetSpan octets) {
    return std::ranges::any_of(octets, [](std::uint8_t octet) { return octet < 0x20 || octet > 0x7e; });
}

void ChangeFlag::set() {
    set_ = true;
    // The flag is set even when there is no frame yet; only the footer text is then left out.
    if (auto* frame = footer_()) frame->set_right_footer(message("gen_modified"));
}

void ChangeFlag::clear() {
    set_ = false;
    if (auto* frame = footer_()) frame->set_right_footer("");
}

NoticePlace NoticePlace::at_event(const toolkit::Control& control, const toolkit::Event& event) {
    NoticePlace place{&control.panel().frame(), std::nullopt};
    // For an event of kind none the pointer is not used, and the notice stands over the control's
    // frame.
    if (event.kind != toolkit::EventKind::none) place.at = event.pointer;
    return place;
}

int ask(const NoticePlace& place, std::string_view text, std::initializer_list<std::string_view> button_keys) {
    toolkit::NoticeRequest request{place.over, place.at, std::string{text}, {}};
    for (auto key : button_keys) request.buttons.push_back(message(key));
    return toolkit::notice(request);
}

std::optional<int> number_within(const toolkit::NumericField& field, int least, int most) {
    auto number = field.number();
    if (!number || *number < least || *number > most) return std::nullopt;
    return number;
}

std::optional<int> number_within(const toolkit::NumericField& field) {
    return number_within(field, field.min(), field.max());
}

std::string range_refusal(const toolkit::NumericField& field) {
    return range_refusal(field, field.min(), field.max());
}

std::string range_refusal(const toolkit::Control& field, int least, int most) {
    // The label's closing colon and spaces are cut for the sentence: "Timer: " with 1 and 1000
    // gives "Timer must be a whole number in the range [1-1000]."
    std::string label = field.label();
    while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
    return fmt::format("{} must be a whole number in the range [{}-{}].", label, least, most);
}

void tell(const NoticePlace& place, std::string_view text) {
    ask(place, text, {"b_ok"});
}

Settlement ask_settlement(const NoticePlace& place, std::string_view question) {
    // The buttons stand in the order apply, discard, cancel; a notice answers 1, 0, 2 by position.
    switch (ask(place, question, {"b_apply", "b_discard", "b_cancel"})) {
    case 1: return Settlement::apply;
    case 0: return Settlement::discard;
    default: return Settlement::cancel;
    }
}

bool settle(const NoticePlace& place, std::string_view question, const PendingEdit& edit) {
    switch (ask_settlement(place, question)) {
    case Settlement::apply: return edit.apply();
    case Settlement::discard: return edit.discard();
    case Settlement::cancel: return false;
    }
    return false;
}

bool EditorSet::unapplied_changes() const {
    return std::ranges::any_of(editors_, [](const Editor* editor) { return editor->unapplied_changes(); });
}

void EditorSet::stop() {
    for (auto* editor : editors_) editor->stop();
}

void EditorSet::restart() {
    for (auto* editor : editors_) editor->restart();
}

}  // namespace kesta::console::editors
