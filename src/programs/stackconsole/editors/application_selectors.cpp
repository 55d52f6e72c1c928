// The Application Selectors window: the three selectors of one application over one network access, each the
// suffix of its SAP; editable only in the driver's compatibility mode.
#include <algorithm>
#include <array>

#include "programs/stackconsole/editors/sap_editors.h"
#include "programs/stackconsole/model/messages.h"

namespace kesta::console::editors {
namespace {

// The position of a name here is the value of application_row_ and the row index into
// application_saps, so a new or moved name has to be matched in that table.
constexpr std::array<std::string_view, applications> application_names{"CMIP", "FTAM", "MHS", "VT"};
// Rows 0 to 3 of application_saps belong to the four applications; rows 4 and 5 are shared by
// them. A session or transport selector applied under CMIP is therefore also the one shown under
// FTAM for the same network access.
constexpr int session_selector_row = 4;
constexpr int transport_selector_row = 5;

}  // namespace

// Fills the list once. A missing list returns before the flag is set, so a later call tries again.
void SapEditors::build_applications() {
    if (applications_built_) return;
    auto* list = selector_control<toolkit::ScrollingList>("ApplSelList");
    if (!list) return;
    clear_list(*list);
    for (auto name : application_names) list->append(name);
    applications_built_ = true;
    display_application(0);
}

// The first word of the row's text decides the application, so "MHS" gives 2. A text that matches
// no name leaves application_row_ as it was, and the earlier application is shown again.
void SapEditors::display_application(int row) {
    auto* list = selector_control<toolkit::ScrollingList>("ApplSelList");
    if (!list || row < 0 || row >= list->count()) return;
    const std::string text = list->text(row);
    const std::string word = text.substr(0, text.find_first_of(" \t"));
    auto found = std::ranges::find(application_names, word);
    if (found != application_names.end()) application_row_ = static_cast<int>(found - application_names.begin());
    // A negative value means that no application is chosen; cast to size_t below, it would index
    // far outside the table.
    if (application_row_ < 0) return;
    set_row(*list, application_row_);
    // Views 0, 1 and 2 are the PSEL, SSEL and TSEL fields. With FTAM chosen the rows are 1, 4 and
    // 5, each read in the column of the current network access.
    const std::array<int, 3> rows{application_row_, session_selector_row, transport_selector_row};
    for (std::size_t i = 0; i < selector_views_.size(); ++i) {
        int number = application_saps[static_cast<std::size_t>(rows[i])][static_cast<std::size_t>(network_access_)];
        selector_views_[i].number = number;
        // The length limit belongs to the SAP, so it has to change together with the number.
        selector_views_[i].most = saps().most_suffix_octets(number);
    }
    display_selectors();
}

// Overwrites whatever is typed with the model's records. The change count is left alone, so a
// caller that drops edits this way must clear it.
void SapEditors::display_selectors() {
    for (auto& view : selector_views_) show_suffix(view, current_record(saps(), view.number), selector_window());
}

void SapEditors::application_procedure(toolkit::ScrollingList& list, int row, const toolkit::Event& event) {
    auto window = selector_window();
    window.note("");
    // Choosing the shown application again must neither raise the question nor redraw over typed
    // text.
    if (row == application_row_) return;
    if (selector_changes_ != 0) {
        switch (ask_settlement(NoticePlace::at_event(list, event), message("sel_notapplied"))) {
        case Settlement::cancel:
            // The selection returns to the application whose edits are still in the fields.
            set_row(list, application_row_);
            window.note(message("apply_cancel"));
            window.modified();
            return;
        case Settlement::apply:
            apply_selectors();
            // The count, not the return value, is the test here: apply_selectors clears it only
            // after all three selectors have gone through.
            if (selector_changes_ != 0) {
                window.modified();
                set_row(list, application_row_);
                return;
            }
            break;
        case Settlement::discard:
            clean_selectors();
            // The fields are empty now, so no application counts as shown until
            // display_application recognises the new row.
            application_row_ = -1;
            break;
        }
    }
    display_application(row);
}

// Settles pending edits as application_procedure does, then moves all three views to the SAPs of
// the other network access.
void SapEditors::network_procedure(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    auto window = selector_window();
    window.note("");
    if (value == network_access_) return;
    if (selector_changes_ != 0) {
        switch (ask_settlement(NoticePlace::at_event(choice, event), message("sel_notapplied"))) {
        case Settlement::cancel: set_int(choice, network_access_); return;
        case Settlement::apply:
            apply_selectors();
            if (selector_changes_ != 0) {
                set_int(choice, network_access_);
                display_application(application_row_);
                return;
            }
            break;
        case Settlement::discard:
            // Clearing the count is enough here, because the display at the end refills the fields
            // from the model.
            selector_changes_ = 0;
            window.unmodified();
            break;
        }
    }
    // Stored before the display, which picks its SAP column by this value. With no application
    // chosen yet, the value simply waits for the next display.
    network_access_ = value;
    keep_int(choice, value);
    if (application_row_ >= 0) display_application(application_row_);
}

// Compares the given record with the model's record of the same number, not with the typed text. A
// number that none of the three views shows gives false.
bool SapEditors::selectors_show_other(const cmd::sap_record& record) {
    return std::ranges::any_of(selector_views_, [&](const SapView& view) {
        const auto* shown = view.number == record.number ? current_record(saps(), view.number) : nullptr;
        return shown && !same_sap(*shown, record);
    });
}

// Compares the typed text with the model. Text that cannot be read as a suffix counts as a
// difference; a view without a record does not.
bool SapEditors::selectors_differ() {
    auto window = selector_window();
    return std::ranges::any_of(selector_views_, [&](const SapView& view) {
        const auto* shown = current_record(saps(), view.number);
        if (!shown) return false;
        auto read = read_suffix(view, *shown, window, false);
        return !read || !same_sap(*read, *shown);
    });
}

// Applies the views in order and stops at the first refusal. The change count drops to zero only
// when all three succeed, and callers rely on that.
bool SapEditors::apply_selectors() {
    if (application_row_ < 0) return false;
    auto window = selector_window();
    for (auto& view : selector_views_) {
        if (apply_selector(view)) continue;
        // What was applied before stays applied; the rest stays on the screen.
        selector_changes_ = 1;
        window.modified();
        if (window.frame) window.frame->set_pinned(true);
        return false;
    }
    selector_changes_ = 0;
    window.note(message("apply_succeed"));
    window.unmodified();
    return true;
}

// Reads the field into a copy of the record, sends the copy to the engine, then brings this window
// and the SAP list up to date. False means that the selector was refused or the user cancelled.
bool SapEditors::apply_selector(SapView& view) {
    auto window = selector_window();
    const auto* shown = current_record(saps(), view.number);
    if (!shown) return false;
    auto copy = read_suffix(view, *shown, window, true);
    if (!copy) return false;
    if (same_sap(*copy, *shown)) {
        show_suffix(view, shown, window);
        return true;
    }
    const int number = view.number;
    // Noted before the engine update, since the tests below ask whether a modified record existed
    // beforehand.
    bool had_modified = saps().modified_record(number) != nullptr;
    const auto* defaults = saps().default_record(number);
    if (!had_modified && defaults && same_sap(*copy, *defaults)) {
        display_selectors();
        window.note("");
        return true;
    }
    // The SAP list window may hold unapplied edits of the same SAP, which this Apply would
    // override. Only answer 1, the apply button, goes on.
    if (sap_changes_ != 0 && list_shows_other(*copy) &&
        ask(NoticePlace::over_frame(window.frame), message("sel_sapmodified"), {"b_apply", "b_cancel"}) != 1) {
        window.note(message("apply_cancel"));
        return false;
    }
    if (!update_engine(*copy)) {
        if (!had_modified) tell(NoticePlace::over_frame(window.frame), "Invalid selector specified.");
        window.note("");
        return false;
    }
    // Looked up again after the update, so that the field and the list row show what the model now
    // holds.
    const auto* now = current_record(saps(), number);
    show_suffix(view, now, window);
    if (now && number >= 0 && number < sap_numbers && row_of_sap_[number] >= 0)
        write_row(row_of_sap_[number], *now, true);
    // Redrawing the list's open record replaces its typed edits, so its change count has to go as
    // well.
    if (list_view_.number == number && list_row_ >= 0) {
        display_row(list_row_);
        if (sap_changes_ != 0) {
            list_window().unmodified();
            sap_changes_ = 0;
        }
    }
    window.note(message("apply_succeed"));
    return true;
}

void SapEditors::reset_selectors() {
    if (application_row_ < 0) return;
    display_application(application_row_);
    selector_changes_ = 0;
    auto window = selector_window();
    window.note("");
    window.unmodified();
}

// Puts default values into the fields without applying them; the engine is not touched until an
// Apply.
void SapEditors::default_selectors() {
    auto window = selector_window();
    window.note("");
    if (application_row_ < 0) return;
    bool defaulted = false;
    for (auto& view : selector_views_) {
        const auto* modified = saps().modified_record(view.number);
        const auto* defaults = saps().default_record(view.number);
        // Only a SAP whose modified record differs from its default is given the default. The
        // others are shown from their current record, which drops typed text.
        if (modified && defaults && !same_sap(*modified, *defaults)) {
            show_suffix(view, defaults, window);
            defaulted = true;
        } else {
            show_suffix(view, current_record(saps(), view.number), window);
        }
    }
    if (defaulted) {
        // Only zero or nonzero matters to the readers of this count, so raising it from 0 to 1 or
        // from 2 to 3 has the same effect.
        ++selector_changes_;
        window.modified();
    } else {
        window.unmodified();
        selector_changes_ = 0;
    }
}

// The window stays open when settle returns false. Discarding empties the fields and refills them
// from the model, so the next opening does not show abandoned text.
void SapEditors::close_selectors(toolkit::Frame& frame) {
    PendingEdit edit{.apply = [this] { return apply_selectors(); },
                     .discard =
                         [this] {
                             clean_selectors();
                             display_application(application_row_);
                             return true;
                         }};
    if (selector_changes_ != 0 && !settle(NoticePlace::over_frame(&frame), message("sel_notapplied"), edit)) return;
    frame.hide();
}

// Empties the fields but keeps the views' SAP numbers and the records, so a display must follow if
// the window is to show values again.
void SapEditors::clean_selectors() {
    for (auto& view : selector_views_) {
        if (view.field) set_str(*view.field, "");
        if (view.format) {
            set_int(*view.format, static_cast<int>(SuffixFormat::hex));
            view.format->set_default_choice(static_cast<int>(SuffixFormat::characters));
        }
    }
    selector_changes_ = 0;
    auto window = selector_window();
    window.note("");
    window.unmodified();
}

void SapEditors::set_selectors_busy(bool busy) {
    // Outside the compatibility mode the selectors are shown, not edited.
    bool inactive = busy || !services_.compatibility_mode();
    for (auto name : {"PSELdisplay", "PSELtext", "SSELdisplay", "SSELtext", "TSELdisplay", "TSELtext", "ApplSelNetType",
                      "message1", "ApplApply", "ApplReset", "ApplDefault", "ApplSelList"})
        if (auto* control = selector_control<toolkit::Control>(name)) control->set_inactive(inactive);
    // The busy mark follows the argument alone, so a window that is merely read-only is not marked
    // busy.
    if (auto* frame = services_.frame("Sap_ApplSelpopup")) frame->set_busy(busy);
}

void SapEditors::selector_button(toolkit::Button& button) {
    // Maps the button to its view index; a name that matches none gives the array's size, which
    // the next test rejects.
    std::size_t which = button.name() == "PSELbutton"   ? 0
                        : button.name() == "SSELbutton" ? 1
                        : button.name() == "TSELbutton" ? 2
                                                        : selector_views_.size();
    if (which >= selector_views_.size()) return;
    // Opening another SAP would overwrite the edits pending in the list window, so they are
    // discarded with consent first.
    if (sap_changes_ != 0) {
        if (ask(NoticePlace::over_frame(&button.panel().frame()), message("sel_sapoverwrite"),
                {"b_discard", "b_cancel"}) != 1)
            return;
        clean_list();
    }
    auto* frame = services_.frame("Sap_SAPConfpopup");
    auto* list = list_control<toolkit::ScrollingList>("SapConfList");
    int number = selector_views_[which].number;
    if (!frame || !list || number < 0 || number >= sap_numbers) return;
    frame->set_pinned(true);
    frame->show();
    if (list_row_ >= 0) list->set_selected(list_row_, false);
    int row = row_of_sap_[number];
    // A SAP without a row leaves the list window open with nothing selected by this call.
    if (row < 0) return;
    set_row(*list, row);
    // The selectors stay in front of the list they opened.
    if (auto* own = services_.frame("Sap_ApplSelpopup")) own->show();
    display_row(row);
}

}  // namespace kesta::console::editors
