// The SAP List window, and what both SAP windows share: the binding of their procedures, the restart hooks and the
// update of one SAP in the engine.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "programs/stackconsole/editors/sap_editors.h"
#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/windows/procedures.h"

namespace kesta::console::editors {
namespace {

constexpr std::size_t suffix_columns = 23;
constexpr std::size_t suffix_kept = 20;
constexpr int status_on = 0, status_off = 1;

std::string octet_text(std::span<const std::uint8_t> octets) {
    return hex_to_ascii(octets);
}

}  // namespace

std::string suffix_column(OctetSpan suffix) {
    if (suffix.empty()) return {};
    if (!is_printable(suffix)) {
        std::string quoted = "\"" + std::string{as_text(suffix)} + "\"";
        if (quoted.size() > suffix_columns) quoted = quoted.substr(0, suffix_kept) + "...\"";
        return quoted;
    }
    std::string digits = "0x" + hex_to_ascii(suffix);
    if (digits.size() > suffix_columns) digits = digits.substr(0, suffix_kept) + "...";
    return digits;
}

std::string sap_row_text(const cmd::sap_record& record) {
    std::string_view status = record.state == sap_state::on ? "on" : record.state == sap_state::off ? "off" : "??";
    const char* high = entity_short_name(record.user_entity);
    const char* low = entity_short_name(record.provider_entity);
    return fmt::format("{:<8}{:<6}{:<24}{:<11}{}", record.number, status, suffix_column(selector_of(record)),
                       high ? high : "", low ? low : "");
}

SapEditors::SapEditors(const ConsoleServices& services) : services_(services) {
    bind();
}

SuffixWindow SapEditors::list_window() {
    return {&sap_changes_, [this] { return list_row_ >= 0; }, services_.frame("Sap_SAPConfpopup")};
}

SuffixWindow SapEditors::selector_window() {
    return {&selector_changes_, [this] { return application_row_ >= 0; }, services_.frame("Sap_ApplSelpopup")};
}

SapView* SapEditors::view_of(const toolkit::Object& control) {
    for (auto& view : selector_views_)
        if (&control == view.field || &control == view.format) return &view;
    if (&control == list_view_.field || &control == list_view_.format) return &list_view_;
    return nullptr;
}

void SapEditors::bind() {
    auto& procedures = windows::console_procedures();
    using windows::ButtonProcedure, windows::ChoiceProcedure;
    procedures.bind("sap_text_proc",
                    windows::TextProcedure{[this](toolkit::TextField& field, const toolkit::Event& event) {
                        auto* view = view_of(field);
                        if (!view) return toolkit::TextDirective::refuse;
                        return filter_suffix_key(*view, view == &list_view_ ? list_window() : selector_window(), event);
                    }});
    procedures.bind("sap_format_proc",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event&) {
                        if (auto* view = view_of(choice))
                            change_suffix_format(*view, view == &list_view_ ? list_window() : selector_window(), value);
                    }});
    procedures.bind("gen_list_proc", windows::ListProcedure{[this](toolkit::ScrollingList& list, std::string_view,
                                                                   void*, toolkit::ListOperation operation,
                                                                   const toolkit::Event& event, int row) {
                        if (operation == toolkit::ListOperation::select) list_procedure(list, row, event);
                        return 0;
                    }});
    procedures.bind("gen_status_proc",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event&) {
                        status_procedure(choice, value);
                    }});
    procedures.bind("gen_apply_proc", ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) {
                        list_window().note("");
                        if (list_row_ >= 0 && sap_changes_ != 0) apply_sap();
                    }});
    procedures.bind("gen_reset_proc",
                    ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { reset_sap(); }});
    procedures.bind("gen_default_proc",
                    ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { default_sap(); }});
    procedures.bind("gen_done_proc", windows::DoneProcedure{[this](toolkit::Frame& frame) { close_list(frame); }});
    procedures.bind("stack_gen_proc", ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) {
                        if (auto* frame = services_.frame("Sap_SAPConfpopup")) {
                            frame->set_pinned(true);
                            frame->show();
                        }
                    }});
    procedures.bind("app_list_proc", windows::ListProcedure{[this](toolkit::ScrollingList& list, std::string_view,
                                                                   void*, toolkit::ListOperation operation,
                                                                   const toolkit::Event& event, int row) {
                        if (operation == toolkit::ListOperation::select) application_procedure(list, row, event);
                        return 0;
                    }});
    procedures.bind("app_type_proc",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        network_procedure(choice, value, event);
                    }});
    procedures.bind("app_apply_proc", ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) {
                        selector_window().note("");
                        if (application_row_ >= 0 && selector_changes_ != 0) apply_selectors();
                    }});
    procedures.bind("app_reset_proc",
                    ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { reset_selectors(); }});
    procedures.bind("app_default_proc",
                    ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { default_selectors(); }});
    procedures.bind("app_done_proc", windows::DoneProcedure{[this](toolkit::Frame& frame) { close_selectors(frame); }});
    procedures.bind("app_selbutton_proc", ButtonProcedure{[this](toolkit::Button& button, const toolkit::Event&) {
                        selector_button(button);
                    }});
}

void SapEditors::start() {
    list_view_ = {list_control<toolkit::TextField>("Suffixtext"), list_control<toolkit::Choice>("Suffixdisplay")};
    const std::array<std::pair<std::string_view, std::string_view>, 3> pairs{
        {{"PSELtext", "PSELdisplay"}, {"SSELtext", "SSELdisplay"}, {"TSELtext", "TSELdisplay"}}};
    for (std::size_t i = 0; i < pairs.size(); ++i)
        selector_views_[i] = {selector_control<toolkit::TextField>(pairs[i].first),
                              selector_control<toolkit::Choice>(pairs[i].second)};
    for (auto* view : {&list_view_, &selector_views_[0], &selector_views_[1], &selector_views_[2]})
        if (view->field) view->field->set_notify_each_key(true);
    list_row_ = -1;
    build_list();
    for (auto button : {"PSELbutton", "SSELbutton", "TSELbutton"})
        if (auto* found = selector_control<toolkit::Control>(button)) found->set_shown(false);
    application_row_ = -1;
    build_applications();
    set_selectors_busy(true);
    set_selectors_busy(false);
}

void SapEditors::stop() {
    set_list_busy(true);
    set_selectors_busy(true);
    list_built_ = false;
}

void SapEditors::restart() {
    // The model was read again from the engine: the views take its new records by their numbers.
    sap_changes_ = selector_changes_ = 0;
    // The edits went with the records they were made on, so neither window is marked as edited any more.
    list_window().unmodified();
    selector_window().unmodified();
    list_row_ = -1;
    set_list_busy(false);
    set_selectors_busy(false);
    build_list();
    build_applications();
    if (application_row_ >= 0) display_application(application_row_);
}

bool SapEditors::update_engine(const cmd::sap_record& wanted) {
    const auto* held = current_record(saps(), wanted.number);
    if (!held) return false;
    cmd::sap_record engine = *held;
    auto outcome = sap_update(services_.ctx, wanted, engine);
    // What the engine took is recorded even when a later command of the same update was refused.
    if (!same_sap(engine, *held)) {
        saps().set_modified(engine);
        services_.save(ModelSelector::backup);
    }
    return outcome != SapUpdate::refused;
}

// ---- The list ----------------------------------------------------------------------------------------

void SapEditors::build_list() {
    if (list_built_) return;
    auto* list = list_control<toolkit::ScrollingList>("SapConfList");
    if (!list) return;
    clear_list(*list);
    row_of_sap_.fill(-1);
    for (int number = 0; number < sap_numbers; ++number) {
        const auto* record = current_record(saps(), number);
        if (record && !sap_in_use(*record)) write_row(list->count(), *record, false);
    }
    list_built_ = true;
    if (list->count() == 0) return;
    set_row(*list, 0);
    display_row(0);
}

void SapEditors::write_row(int row, const cmd::sap_record& record, bool replace) {
    auto* list = list_control<toolkit::ScrollingList>("SapConfList");
    if (!list || row < 0) return;
    if (replace && row < list->count()) list->remove(row);
    list->insert(row, sap_row_text(record));
    if (list_row_ >= 0 && list_row_ < list->count()) list->set_selected(list_row_, true);
    if (record.number >= 0 && record.number < sap_numbers) row_of_sap_[record.number] = row;
}

void SapEditors::display_record(const cmd::sap_record* record) {
    show_suffix(list_view_, record, list_window());
    if (auto* status = list_control<toolkit::Choice>("SAPStatus"))
        set_int(*status, record && record->state == sap_state::on ? status_on : status_off);
    if (auto* feature = list_control<toolkit::TextField>("Featuretext"))
        set_str(*feature, record ? octet_text(record->flag_octets) : "");
    if (auto* privately = list_control<toolkit::TextField>("Privatetext"))
        set_str(*privately, record ? octet_text(record->attachment) : "");
    if (auto* description = list_control<toolkit::TextField>("Descriptiontext"))
        set_str(*description, record ? sap_description(record->number) : "");
}

void SapEditors::display_row(int row) {
    auto* list = list_control<toolkit::ScrollingList>("SapConfList");
    if (!list || row < 0 || row >= list->count()) return;
    const std::string text = list->text(row);
    int number = std::atoi(text.c_str());
    list_view_.number = number;
    list_view_.most = saps().most_suffix_octets(number);
    list_row_ = row;
    const auto* record = current_record(saps(), number);
    if (record && record->number != number)
        std::fprintf(stderr, "ERROR: curr_sapnum:%d != list sapnum:%d\n", record->number, number);
    display_record(record);
}

void SapEditors::list_procedure(toolkit::ScrollingList& list, int row, const toolkit::Event& event) {
    auto window = list_window();
    window.note("");
    if (row == list_row_) return;
    if (sap_changes_ != 0) {
        if (list_row_ >= 0) list.set_selected(list_row_, false);
        switch (ask_settlement(NoticePlace::at_event(list, event), message("sap_notapplied"))) {
        case Settlement::cancel:
            set_row(list, list_row_);
            window.note(message("apply_cancel"));
            window.modified();
            return;
        case Settlement::apply:
            apply_sap();
            if (sap_changes_ != 0) {
                window.modified();
                set_row(list, list_row_);
                return;
            }
            set_row(list, row);
            break;
        case Settlement::discard:
            set_row(list, row);
            clean_list();
            list_row_ = -1;
            break;
        }
    }
    display_row(row);
}

void SapEditors::status_procedure(toolkit::Choice& choice, int value) {
    auto window = list_window();
    window.note("");
    if (list_row_ < 0 || previous_int(choice) == value) return;
    keep_int(choice, value);
    const auto* record = current_record(saps(), list_view_.number);
    int state = value == status_on ? sap_state::on : sap_state::off;
    sap_changes_ += record && record->state == state ? -1 : 1;
    window.modified();
}

bool SapEditors::list_shows_other(const cmd::sap_record& record) {
    if (list_row_ < 0 || list_view_.number != record.number) return false;
    const auto* shown = current_record(saps(), list_view_.number);
    return shown && !same_sap(*shown, record);
}

bool SapEditors::apply_sap() {
    auto window = list_window();
    const auto* shown = current_record(saps(), list_view_.number);
    if (!shown) return false;
    auto copy = read_suffix(list_view_, *shown, window, true);
    if (!copy) return false;
    if (auto* status = list_control<toolkit::Choice>("SAPStatus"))
        copy->state = status->value() == status_on ? sap_state::on : sap_state::off;
    if (same_sap(*copy, *shown)) {
        display_record(shown);
        return true;
    }
    const int number = copy->number;
    const auto* defaults = saps().default_record(number);
    bool had_modified = saps().modified_record(number) != nullptr;
    if (!had_modified && defaults && same_sap(*copy, *defaults)) {
        display_record(shown);
        return true;
    }
    if (selector_changes_ != 0 && selectors_show_other(*copy) &&
        ask(NoticePlace::over_frame(window.frame), message("sap_selmodified"), {"b_apply", "b_cancel"}) != 1) {
        window.note(message("apply_cancel"));
        window.modified();
        return false;
    }
    if (!update_engine(*copy)) {
        window.note("");
        window.modified();
        return false;
    }
    if (const auto* now = current_record(saps(), number)) write_row(list_row_, *now, true);
    sap_changes_ = 0;
    window.note(message("apply_succeed"));
    window.unmodified();
    if (selector_changes_ != 0 && !selectors_differ()) {
        selector_window().unmodified();
        selector_changes_ = 0;
    }
    for (auto& view : selector_views_)
        if (view.number == number) show_suffix(view, current_record(saps(), number), selector_window());
    return true;
}

void SapEditors::reset_sap() {
    if (list_row_ < 0) return;
    display_record(current_record(saps(), list_view_.number));
    sap_changes_ = 0;
    auto window = list_window();
    window.note("");
    window.unmodified();
}

void SapEditors::default_sap() {
    auto window = list_window();
    window.note("");
    if (list_row_ < 0) return;
    const int number = list_view_.number;
    const auto* modified = saps().modified_record(number);
    const auto* defaults = saps().default_record(number);
    if (modified && defaults && !same_sap(*modified, *defaults)) {
        display_record(defaults);
        ++sap_changes_;
        window.modified();
        return;
    }
    window.unmodified();
    sap_changes_ = 0;
    display_record(current_record(saps(), number));
}

void SapEditors::close_list(toolkit::Frame& frame) {
    PendingEdit edit{.apply =
                         [this] {
                             apply_sap();
                             return sap_changes_ == 0;
                         },
                     .discard =
                         [this] {
                             clean_list();
                             display_row(list_row_);
                             return true;
                         }};
    if (sap_changes_ != 0 && !settle(NoticePlace::over_frame(&frame), message("sap_notapplied"), edit)) return;
    frame.hide();
}

void SapEditors::clean_list() {
    if (list_view_.format) {
        set_int(*list_view_.format, static_cast<int>(SuffixFormat::hex));
        list_view_.format->set_default_choice(static_cast<int>(SuffixFormat::characters));
    }
    for (auto name : {"Suffixtext", "Featuretext", "Privatetext", "Descriptiontext"})
        if (auto* field = list_control<toolkit::TextField>(name)) set_str(*field, "");
    if (auto* status = list_control<toolkit::Choice>("SAPStatus")) set_int(*status, status_on);
    sap_changes_ = 0;
    auto window = list_window();
    window.note("");
    window.unmodified();
}

void SapEditors::set_list_busy(bool busy) {
    for (auto name : {"Suffixdisplay", "Suffixtext", "SAPStatus", "Featuretext", "Privatetext", "Descriptiontext",
                      "SAPApply", "SAPReset", "SAPDefault", "SapConfList"})
        if (auto* control = list_control<toolkit::Control>(name)) control->set_inactive(busy);
    if (busy)
        if (auto* list = list_control<toolkit::ScrollingList>("SapConfList")) clear_list(*list);
    if (auto* frame = services_.frame("Sap_SAPConfpopup")) frame->set_busy(busy);
}

}  // namespace kesta::console::editors
