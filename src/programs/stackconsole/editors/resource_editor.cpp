/*
 * Edits the contexts and channels of one entity at a time, the one whose row is selected in the
 * list. The two number fields hold the edit and the entity model the stored values; an edit is
 * pending while they differ, and modified_ marks that on the window. Procedures bound by name in
 * the constructor bring the user's actions here. Leaving an edited row or closing the window first
 * asks whether to store or drop the edit, and storing goes through store_checked, which updates
 * the model and then writes the configuration.
 */
#include "programs/stackconsole/editors/resource_editor.h"

#include <array>

#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/windows/procedures.h"

namespace kesta::console::editors {
namespace {

constexpr std::string_view window = "Stackctx_popup2";
constexpr std::string_view contexts_busy = "textfield2";
constexpr std::string_view channels_busy = "textfield4";

/// The catalogue labels of the rows, in the order of the entity model's positions.
constexpr std::array<std::string_view, entity_positions> row_labels{
    "ent_lib_high", "ent_lib_pst", "ent_lib_ses", "ent_lib_tp4", "ent_lib_trs", "ent_lib_net", "ent_lib_low"};

/// The upper boundary's channels are not the user's to set.
constexpr int upper_boundary = 0;

}  // namespace

// The bound procedures capture this object's address, so it has to stay in place for as long as
// they can be called. The window is looked up when the mark needs it, not here.
ResourceEditor::ResourceEditor(const ConsoleServices& services)
    : services_(services), modified_([this] { return &services_.window(window); }) {
    bind_procedures();
}

toolkit::ScrollingList& ResourceEditor::list() const {
    return services_.control<toolkit::ScrollingList>(window, "list1");
}
toolkit::NumericField& ResourceEditor::contexts_field() const {
    return services_.control<toolkit::NumericField>(window, "textfield1");
}
toolkit::NumericField& ResourceEditor::channels_field() const {
    return services_.control<toolkit::NumericField>(window, "textfield3");
}

void ResourceEditor::bind_procedures() {
    auto& procedures = windows::console_procedures();
    procedures.bind("stack_ctx",
                    windows::MenuItemProcedure{[this](toolkit::MenuItem&, toolkit::MenuOperation operation) {
                        if (operation == toolkit::MenuOperation::notify) open();
                    }});
    auto typed = [this](toolkit::TextField&, const toolkit::Event& event) {
        // The fields are compared afresh on each event, so typing the stored numbers back in takes
        // the mark off again.
        unapplied_changes() ? modified_.set() : modified_.clear();
        return toolkit::default_text_directive(event);
    };
    procedures.bind("ctx_set_ctx", windows::TextProcedure{typed});
    procedures.bind("ctx_set_chn", windows::TextProcedure{typed});
    procedures.bind("ctx_apply", windows::ButtonProcedure{[this](toolkit::Button& button, const toolkit::Event& event) {
                        apply(NoticePlace::at_event(button, event));
                    }});
    procedures.bind("ctx_reset",
                    windows::ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { reset(); }});
    procedures.bind("ctx_default",
                    windows::ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { defaults(); }});
    procedures.bind("ctx_ent_select",
                    windows::ListProcedure{[this](toolkit::ScrollingList& rows, std::string_view, void*,
                                                  toolkit::ListOperation operation, const toolkit::Event& event,
                                                  int row) { return row_changing(rows, operation, event, row); }});
    procedures.bind("ctx_done", windows::DoneProcedure{[this](toolkit::Frame& frame) { done(frame); }});
}

void ResourceEditor::open() {
    auto& frame = services_.window(window);
    frame.set_pinned(true);
    frame.show();
    auto& rows = list();
    // Filling an empty list only keeps a second opening from doubling the rows. A row's number
    // serves as the entity's position in the model, so the labels have to go in unsorted and
    // complete.
    if (rows.count() == 0) {
        for (auto label : row_labels) rows.append(message(label));
        rows.set_choose_none(false);
    }
    if (int row = rows.selected_row(); row >= 0) show_row(row);
}

// Puts the model's values for the row in the fields, overwriting whatever was typed. It leaves the
// modified mark alone, so a caller that drops an edit clears the mark itself.
void ResourceEditor::show_row(int row) {
    const auto& entities = services_.configuration.entities;
    const auto& record = entities.at_position(row);
    // Set on each change of row, so that the channels can be edited again after the upper boundary
    // is left.
    channels_field().set_read_only(row == upper_boundary);
    contexts_field().set_int_value(entities.new_contexts(row));
    services_.control<toolkit::TextField>(window, contexts_busy).set_value(std::to_string(record.contexts_in_use));
    channels_field().set_int_value(entities.new_channels(row));
    services_.control<toolkit::TextField>(window, channels_busy).set_value(std::to_string(record.channels_in_use));
}

void ResourceEditor::show_pools(int row, int contexts, int channels) {
    // A row that is not selected needs nothing here: show_row reads its values from the model when
    // it is chosen.
    if (list().selected_row() != row) return;
    contexts_field().set_int_value(contexts);
    channels_field().set_int_value(channels);
}

ResourceEditor::Fields ResourceEditor::fields() const {
    return {contexts_field().int_value(), channels_field().int_value()};
}

bool ResourceEditor::fields_differ(int row) const {
    const auto& entities = services_.configuration.entities;
    auto values = fields();
    return values.contexts != entities.new_contexts(row) || values.channels != entities.new_channels(row);
}

bool ResourceEditor::unapplied_changes() const {
    int row = list().selected_row();
    // The row is tested before the fields are compared, so the model is not asked for position -1
    // when nothing is selected.
    return services_.window(window).shown() && row >= 0 && fields_differ(row);
}

// Both fields are checked before either is stored: good contexts beside bad channels change
// neither the model nor the file, and the edit stays marked.
bool ResourceEditor::store_checked(int row, const NoticePlace& place) {
    // An emptied field, or one that holds anything but a number, is refused as a value out of the range.
    auto contexts = number_within(contexts_field(), 0, most_pool_size);
    if (!contexts) {
        tell(place, message("ctx_err_ctx"));
        return false;
    }
    auto channels = number_within(channels_field(), 0, most_pool_size);
    if (!channels) {
        tell(place, message("ctx_err_chn"));
        return false;
    }
    auto& entities = services_.configuration.entities;
    entities.set_channels(row, *channels);
    entities.set_contexts(row, *contexts);
    modified_.clear();
    services_.write_configuration();
    return true;
}

PendingEdit ResourceEditor::pending_edit(int row, const NoticePlace& place) {
    // The row and the place are captured by value, so the edit does not depend on the caller's
    // variables. Discarding does nothing here; the caller clears the mark, and show_row replaces
    // the typed values later.
    return {[this, row, place] { return store_checked(row, place); }, [] { return true; }};
}

void ResourceEditor::apply(const NoticePlace& place) {
    int row = list().selected_row();
    if (row < 0 || !fields_differ(row)) return;
    // Any answer but 1, the save, leaves the typed values and the mark as they are.
    if (ask(place, message("dev_save"), {"b_save", "b_cancel"}) != 1) return;
    store_checked(row, place);
}

void ResourceEditor::reset() {
    int row = list().selected_row();
    if (row < 0) return;
    show_row(row);
    modified_.clear();
}

void ResourceEditor::defaults() {
    int row = list().selected_row();
    if (row < 0) return;
    // The defaults go into the fields only and need an apply to be stored. Where they equal the
    // stored values there is nothing to apply, and the mark is cleared.
    contexts_field().set_int_value(EntityModel::default_contexts(row));
    channels_field().set_int_value(EntityModel::default_channels(row));
    fields_differ(row) ? modified_.set() : modified_.clear();
}

// A change of row comes as a deselect of the old row, then a call for the new one, and return_to_
// carries the refusal from the first to the second. If the user edits row 2, picks row 4 and does
// not settle the edit, the deselect sets return_to_ to 2, and the next call selects row 2 again
// without show_row, so the typed values survive.
int ResourceEditor::row_changing(toolkit::ScrollingList& rows, toolkit::ListOperation operation,
                                 const toolkit::Event& event, int row) {
    if (operation == toolkit::ListOperation::deselect) {
        if (!fields_differ(row)) return 0;
        auto place = NoticePlace::at_event(rows, event);
        if (settle(place, message("ctx_modified"), pending_edit(row, place))) {
            return_to_ = -1;
            modified_.clear();
        } else {
            return_to_ = row;
        }
        return 0;
    }
    if (return_to_ < 0) {
        show_row(row);
        return 0;
    }
    // The user stays on the edited row.
    rows.set_selected(return_to_, true);
    // Reset at once, or the next change of row would be sent back too.
    return_to_ = -1;
    return 0;
}

void ResourceEditor::done(toolkit::Frame& frame) {
    int row = list().selected_row();
    // The question is asked only while the engine runs. Otherwise the edit is dropped with the
    // mark, and the next open shows the model's values again.
    if (services_.running() && row >= 0 && fields_differ(row) &&
        !settle(NoticePlace::over_frame(&frame), message("ctx_modified"),
                pending_edit(row, NoticePlace::over_frame(&frame)))) {
        frame.set_pinned(true);
        return;
    }
    modified_.clear();
    frame.hide();
}

void ResourceEditor::restart() {
    int row = list().selected_row();
    // A hidden window is left alone, since open shows the selected row anew.
    if (services_.window(window).shown() && row >= 0) show_row(row);
    // The fields show the pools read again: an edit that the restart discarded is no longer marked.
    modified_.clear();
}

}  // namespace kesta::console::editors
