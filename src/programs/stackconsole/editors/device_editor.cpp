/*
 * Keeps the device entries of the stack model, the rows of a list and one option panel per device
 * kind in step while a user edits. Rows carry slot numbers, so handlers go from the selected row
 * to its slot and from there to the entry in the model. `saved_` belongs to the selected entry and
 * is what edits are measured against, so it has to change whenever the selection does. Apply runs
 * through commit(), which checks the fields, updates the entry and writes the configuration;
 * leaving, adding and closing first settle open edits through pending_edit(). Procedures are bound
 * by name in the constructor and call back into this object.
 */
#include "programs/stackconsole/editors/device_editor.h"

#include <fcntl.h>
#include <kesta/streams.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "programs/stackconsole/editors/resource_editor.h"
#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/menu.h"
#include "programs/stackconsole/windows/procedures.h"

namespace kesta::console::editors {
namespace {

// Names by which control() finds the controls of "Device_popup1"; they have to match the names
// that the window gives them.
constexpr std::string_view device_list = "list1";
constexpr std::string_view add_button = "button1";
constexpr std::string_view delete_button = "button3";

/// The option panel of each kind and its fields.
constexpr std::string_view x25_panel = "controls4", dlpi_panel = "controls2", rfc1006_panel = "controls5";
// The link and the pool are read as numeric fields, the SNPA as text whose hex digits are folded
// before use.
constexpr std::string_view x25_link = "textfield8", x25_pool = "textfield10", x25_snpa = "textfield9";
constexpr std::string_view dlpi_name = "textfield7", dlpi_llc = "textfield11", dlpi_mac = "textfield2",
                           dlpi_ppa = "textfield6", dlpi_lsap = "textfield5";
constexpr std::string_view rfc1006_pool = "textfield1";

/// The Apply and Reset buttons of each kind, in the order X.25, DLPI, RFC 1006.
struct KindButtons {
    DeviceKind kind;
    std::string_view apply, reset;
    std::string_view apply_procedure, reset_procedure;
};
// bind_procedures() and set_buttons() both walk this table, so a kind without a row here would get
// neither handlers nor button states.
constexpr std::array<KindButtons, 3> kind_buttons_of{{
    {DeviceKind::x25, "button8", "button9", "device_x25_apply_proc", "device_x25_reset_proc"},
    {DeviceKind::dlpi, "button6", "button7", "device_llc_apply_proc", "device_llc_reset_proc"},
    {DeviceKind::rfc1006, "button4", "button5", "device_rfc1006_apply_proc", "device_rfc1006_reset_proc"},
}};

/// The "Add" menu's items, in menu order.
struct AddItem {
    DeviceKind kind;
    std::string_view procedure;
    const char* failure;
};
// The order matters: update_add_items() pairs row n with item n of the menu. The menu handlers
// also keep references to these rows, which works because the table has static storage.
constexpr std::array<AddItem, 3> add_items{{
    {DeviceKind::dlpi, "device_create_llc_proc", "*** ERROR : Unable to add LLC Device\n"},
    {DeviceKind::x25, "device_create_x25_proc", "*** ERROR : Unable to add X25 Device\n"},
    {DeviceKind::rfc1006, "device_create_rfc1006_proc", "*** ERROR : Unable to add TCP Device \n"},
}};

// The highest link number accepted. It is also the one number for which check_x25() gives no
// warning when the provider does not know the link.
constexpr int most_link_number = 255;
// The pool limits are shared by the X.25 and the RFC 1006 checks.
constexpr int most_pool = 1010;
constexpr int least_pool = 1;
// The last entity position, counted from zero; commit() shows its new contexts and channels after
// a raise.
constexpr int lower_boundary = entity_positions - 1;
constexpr std::string_view device_directory = "/dev/";
constexpr std::string_view hex_prefix = "0x";

// The label is left out of the comparison because commit() derives it anew with set_label().
// `in_use` is included, which makes a new entry differ from its saved copy even before a field is
// touched.
bool same_device(const DeviceEntry& a, const DeviceEntry& b) {
    return a.kind == b.kind && a.in_use == b.in_use && a.connections == b.connections &&
           a.x25_address.octets == b.x25_address.octets && a.mac_device == b.mac_device &&
           a.llc_device == b.llc_device && a.lsap == b.lsap && a.name == b.name && a.ppa == b.ppa && a.fla == b.fla &&
           a.nla == b.nla;
}

/// Whether a device node opens through the stack's client library.
bool device_node_exists(const std::string& path) {
    // The node is opened only to learn whether that works and is closed at once; a negative result
    // counts as missing, whatever the reason.
    int node = str_open(path.c_str(), O_RDONLY);
    if (node < 0) return false;
    str_close(node);
    return true;
}

// Cuts the prefix once if it is there: "/dev/llc0" gives "llc0", and "llc0" stays as it is. The
// result points into the caller's text and must not outlive it.
std::string_view without(std::string_view text, std::string_view prefix) {
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

// The slot number itself travels in the row's data pointer. Nothing is allocated, so nothing has
// to be freed, and the pointer must never be dereferenced; slot_of() is the way back.
void* slot_data(int slot) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(slot));
}

int slot_of(void* data) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(data));
}

// An entry of no kind falls to the DLPI panel, the same one that show_nothing() puts up.
std::string_view panel_of(DeviceKind kind) {
    switch (kind) {
    case DeviceKind::x25: return x25_panel;
    case DeviceKind::rfc1006: return rfc1006_panel;
    default: return dlpi_panel;
    }
}

/// The notices of the DLPI field checks; other refusals show none.
std::string_view dlpi_refusal(DlpiFieldError error) {
    // An empty result means a refusal without a notice; check_dlpi() still refuses the entry then.
    switch (error) {
    case DlpiFieldError::llc_device_missing: return "dev_err_llc";
    case DlpiFieldError::mac_device_invalid: return "dev_bad_mac";
    case DlpiFieldError::name_empty: return "dev_empty_name";
    case DlpiFieldError::name_invalid: return "dev_bad_name";
    case DlpiFieldError::lsap_invalid: return "dev_bad_lsap";
    default: return {};
    }
}

}  // namespace

// The change flag gets a function instead of a frame, so the window is looked up when the flag
// needs it and not during construction.
DeviceEditor::DeviceEditor(const ConsoleServices& services, ResourceEditor& resources)
    : services_(services), resources_(resources), modified_([this] { return &frame(); }) {
    // The bound procedures capture `this`, so the editor has to stay at its address and exist for
    // as long as they can be called.
    bind_procedures();
}

toolkit::ScrollingList& DeviceEditor::list() const {
    return control<toolkit::ScrollingList>(device_list);
}

toolkit::Frame& DeviceEditor::frame() const {
    return services_.window("Device_popup1");
}

// Hands out the model's own entry, not a copy: writing through it changes the configuration in
// memory, even from a const method. Callers rule out slot -1 first.
DeviceEntry& DeviceEditor::entry(int slot) const {
    return services_.configuration.stack().devices[slot];
}

// Rows and slots are different numbers: with slots 0 and 2 in use, row 1 stands for slot 2.
// Returns -1 when no row is selected.
int DeviceEditor::selected_slot() const {
    int row = list().selected_row();
    return row < 0 ? -1 : slot_of(list().data(row));
}

// With `checks` false the field only gets the toolkit's default handling. With it true, bad input
// brings a notice at once, but the directive returned is the same, so the notice does not hold the
// user in the field; the binding refusal comes in commit().
void DeviceEditor::bind_field(std::string_view procedure, bool checks) {
    windows::console_procedures().bind(
        procedure, windows::TextProcedure{[this, checks](toolkit::TextField& field, const toolkit::Event& event) {
            if (!checks || selected_slot() < 0) return toolkit::default_text_directive(event);
            int slot = selected_slot();
            auto place = NoticePlace::at_event(field, event);
            if (field.name() == x25_snpa && set_x25_snpa(entry(slot), fold_hex_digits(field.value())) == 0)
                tell(place, message("dev_err_snpa"));
            // The directory is cut off and put back, so "le0" and "/dev/le0" both test the node
            // "/dev/le0".
            if (field.name() == dlpi_mac && !device_node_exists(std::string{device_directory} +
                                                                std::string{without(field.value(), device_directory)}))
                tell(place, message("dev_err_llc"));
            // The flag is worked out afresh instead of just being set, so typing the old value
            // back clears it.
            unapplied_changes() ? modified_.set() : modified_.clear();
            return toolkit::default_text_directive(event);
        }});
}

void DeviceEditor::bind_procedures() {
    auto& procedures = windows::console_procedures();
    for (auto name : {"device_x25_link", "device_x25_cnx", "device_x25_snpa", "device_tcp_cnx", "device_llc_macdev"})
        bind_field(name, true);
    for (auto name : {"device_llc_name", "device_llc_llcdev", "device_llc_ppa", "device_llc_lsap"})
        bind_field(name, false);
    for (const auto& buttons : kind_buttons_of) {
        // Copied so that the two handlers capture a plain value and not the loop's reference.
        DeviceKind kind = buttons.kind;
        procedures.bind(buttons.apply_procedure,
                        windows::ButtonProcedure{[this, kind](toolkit::Button& button, const toolkit::Event& event) {
                            apply(kind, button, event);
                        }});
        procedures.bind(
            buttons.reset_procedure,
            windows::ButtonProcedure{[this, kind](toolkit::Button&, const toolkit::Event&) { reset(kind); }});
    }
    for (const auto& item : add_items)
        procedures.bind(item.procedure,
                        windows::MenuItemProcedure{[this, &item](toolkit::MenuItem&, toolkit::MenuOperation operation) {
                            // The menu calls its procedure for other operations too; only the
                            // notify one stands for a choice.
                            if (operation == toolkit::MenuOperation::notify) add(item.kind);
                        }});
    procedures.bind("device_delete_proc",
                    windows::ButtonProcedure{
                        [this](toolkit::Button& button, const toolkit::Event& event) { remove(button, event); }});
    procedures.bind("device_list_proc",
                    windows::ListProcedure{[this](toolkit::ScrollingList& rows, std::string_view, void*,
                                                  toolkit::ListOperation operation, const toolkit::Event& event,
                                                  int row) { return list_event(rows, operation, event, row); }});
    procedures.bind("device_done_proc", windows::DoneProcedure{[this](toolkit::Frame& window) { done(window); }});
    procedures.bind("stack_device_proc",
                    windows::MenuItemProcedure{[this](toolkit::MenuItem&, toolkit::MenuOperation operation) {
                        if (operation != toolkit::MenuOperation::notify) return;
                        // The list is rebuilt only when the window was hidden. Doing it for a
                        // window already shown would move the selection to the first row and
                        // replace `saved_` in the middle of an edit.
                        if (!frame().shown()) {
                            build_list();
                            frame().set_pinned(true);
                        }
                        frame().show();
                    }});
}

// Reports nothing and writes straight into the model's entry, so the caller must keep a copy and
// put it back, as differs() does.
void DeviceEditor::copy_fields(int slot) const {
    auto& edited = entry(slot);
    switch (edited.kind) {
    case DeviceKind::x25:
        edited.x25_address.set_link_number(
            static_cast<std::uint32_t>(control<toolkit::NumericField>(x25_link).int_value()));
        edited.connections = control<toolkit::NumericField>(x25_pool).int_value();
        set_x25_snpa(edited, fold_hex_digits(control<toolkit::TextField>(x25_snpa).value()));
        break;
    case DeviceKind::dlpi:
        // The five texts are passed by position, here and in check_dlpi(): name, LLC device, MAC
        // device, LSAP, PPA. Two of them swapped would still compile.
        set_dlpi_fields(services_.configuration.stack().devices, slot,
                        {control<toolkit::TextField>(dlpi_name).value(), control<toolkit::TextField>(dlpi_llc).value(),
                         control<toolkit::TextField>(dlpi_mac).value(), control<toolkit::TextField>(dlpi_lsap).value(),
                         control<toolkit::TextField>(dlpi_ppa).value()},
                        device_node_exists);
        break;
    case DeviceKind::rfc1006: edited.connections = control<toolkit::NumericField>(rfc1006_pool).int_value(); break;
    case DeviceKind::none: break;
    }
}

// Each value is stored as soon as it passes, so a refused pool leaves the new link number in the
// entry. `saved_` is not touched here, which lets reset() bring the old values back.
bool DeviceEditor::check_x25(DeviceEntry& edited, const NoticePlace& place) {
    // An emptied field is no link or pool: it is refused with the range, as a number out of it is.
    auto link = number_within(control<toolkit::NumericField>(x25_link), 0, most_link_number);
    if (!link) {
        tell(place, message("dev_err_linkid"));
        return false;
    }
    edited.x25_address.set_link_number(static_cast<std::uint32_t>(*link));
    auto pool = number_within(control<toolkit::NumericField>(x25_pool), least_pool, most_pool);
    if (!pool) {
        tell(place, message("dev_err_x25cnx"));
        return false;
    }
    edited.connections = *pool;
    // A return of 0 from set_x25_snpa() is its refusal.
    if (set_x25_snpa(edited, fold_hex_digits(control<toolkit::TextField>(x25_snpa).value())) == 0) {
        tell(place, message("dev_err_snpa"));
        return false;
    }
    // The provider's answers only warn: the configuration may be meant for a node whose X.25 is not up yet.
    std::string_view warning;
    switch (check_x25_provider(edited)) {
    case X25ProviderCheck::no_provider: warning = "dev_nonpi"; break;
    case X25ProviderCheck::unknown_link:
        // For example, an unknown link 7 brings the warning, while an unknown link 255 passes
        // silently.
        if (*link != most_link_number) warning = "dev_nolinkid";
        break;
    case X25ProviderCheck::too_few_circuits: warning = "dev_nocv"; break;
    case X25ProviderCheck::ready: break;
    }
    // A warning goes to both the notice and the console window, and the check still succeeds.
    if (!warning.empty()) {
        tell(place, message(warning));
        services_.write_console(message(warning));
    }
    return true;
}

bool DeviceEditor::check_dlpi(int slot, const NoticePlace& place) {
    auto error =
        set_dlpi_fields(services_.configuration.stack().devices, slot,
                        {control<toolkit::TextField>(dlpi_name).value(), control<toolkit::TextField>(dlpi_llc).value(),
                         control<toolkit::TextField>(dlpi_mac).value(), control<toolkit::TextField>(dlpi_lsap).value(),
                         control<toolkit::TextField>(dlpi_ppa).value()},
                        device_node_exists);
    // Any error refuses the entry, including those for which dlpi_refusal() has no notice.
    if (error == DlpiFieldError::none) return true;
    if (auto refusal = dlpi_refusal(error); !refusal.empty()) tell(place, message(refusal));
    return false;
}

// The kind of the entry picks the check, not the panel on show. An entry of no kind is refused, so
// commit() goes no further with an emptied slot.
bool DeviceEditor::check_fields(int slot, const NoticePlace& place) {
    auto& edited = entry(slot);
    switch (edited.kind) {
    case DeviceKind::x25: return check_x25(edited, place);
    case DeviceKind::dlpi: return check_dlpi(slot, place);
    case DeviceKind::rfc1006: {
        auto pool = number_within(control<toolkit::NumericField>(rfc1006_pool), least_pool, most_pool);
        if (!pool) {
            tell(place, message("dev_err_tcpcnx"));
            return false;
        }
        edited.connections = *pool;
        return true;
    }
    case DeviceKind::none: return false;
    }
    return false;
}

// Catches input that the entry could not take over and that comparing entries alone would miss: a
// PPA text "abc" never equals the decimal form of a number, so it counts as an edit.
bool DeviceEditor::panel_differs(const DeviceEntry& shown) const {
    auto text = [&](std::string_view name) { return control<toolkit::TextField>(name).value(); };
    auto number = [&](std::string_view name) { return control<toolkit::NumericField>(name).int_value(); };
    switch (shown.kind) {
    case DeviceKind::x25:
        return number(x25_link) != static_cast<int>(shown.x25_address.link_number()) ||
               number(x25_pool) != shown.connections ||
               fold_hex_digits(text(x25_snpa)) != shown.x25_address.dte_digits();
    case DeviceKind::dlpi:
        // Prefixes are cut exactly as display() cuts them; otherwise an untouched panel showing
        // "llc0" for "/dev/llc0" would look edited. The PPA is compared as text, so "00" differs
        // from 0.
        return text(dlpi_name) != shown.name || text(dlpi_llc) != without(shown.llc_device, device_directory) ||
               text(dlpi_mac) != shown.mac_device || text(dlpi_ppa) != std::to_string(shown.ppa) ||
               fold_hex_digits(text(dlpi_lsap)) != without(shown.lsap, hex_prefix);
    case DeviceKind::rfc1006: return number(rfc1006_pool) != shown.connections;
    case DeviceKind::none: return false;
    }
    return false;
}

// Tries the panel's values on the real entry, compares, and puts the entry back. It relies on
// `saved_` belonging to this slot.
bool DeviceEditor::differs(int slot) const {
    // The model keeps what was applied: a question about unapplied edits must not apply them.
    auto kept = entry(slot);
    copy_fields(slot);
    // Both comparisons need the tried values, so they have to run before the entry is restored.
    // The first finds values that were stored, the second texts that were not.
    bool changed = !same_device(entry(slot), saved_) || panel_differs(entry(slot));
    entry(slot) = std::move(kept);
    return changed;
}

bool DeviceEditor::unapplied_changes() const {
    int slot = selected_slot();
    // The order protects differs(), which must not see slot -1. A hidden window counts as having
    // no edits.
    return frame().shown() && slot >= 0 && differs(slot);
}

// Shared by Apply and by the question about open edits. It asks nothing itself, and leaves
// clearing the change flag to its callers.
bool DeviceEditor::commit(int slot, const NoticePlace& place) {
    if (!check_fields(slot, place)) return false;
    auto& configuration = services_.configuration;
    if (configuration.raise_lower_boundary(slot)) {
        tell(place, message("dev_ctxwarn"));
        resources_.show_pools(lower_boundary, configuration.entities.new_contexts(lower_boundary),
                              configuration.entities.new_channels(lower_boundary));
        services_.write_console("*** Warning : STACKCONSOLE added ressources in low Interface.\n");
    }
    auto& edited = entry(slot);
    // An applied entry without changes ends here, with no file written. A new one goes on even if
    // its fields are untouched, since its `saved_` is marked in use and the entry is not.
    if (same_device(edited, saved_)) return true;
    edited.in_use = true;
    edited.set_label();
    // The label may follow from the edited fields, so the row of a DLPI device gets the new text.
    // Rows are matched by slot, not by position.
    if (edited.kind == DeviceKind::dlpi)
        for (int row = 0; row < list().count(); ++row)
            if (slot_of(list().data(row)) == slot) list().set_text(row, edited.label);
    // Taken after `in_use` and the label are set; an earlier copy would make the entry just
    // applied look edited.
    saved_ = edited;
    services_.write_configuration();
    // The listener is optional, and it runs when the entry is complete and the configuration has
    // been written.
    if (edited.kind == DeviceKind::dlpi && lan_device_applied_) lan_device_applied_(slot);
    // Ends the state that kind_buttons() set up for a new entry, in which "Add" was inactive.
    control<toolkit::Control>(add_button).set_inactive(false);
    control<toolkit::Control>(delete_button).set_inactive(false);
    update_add_items();
    return true;
}

void DeviceEditor::apply(DeviceKind kind, toolkit::Button& button, const toolkit::Event& event) {
    int slot = selected_slot();
    // The Apply buttons of other kinds may be active too, as after all_buttons(), so one that does
    // not fit the selected entry does nothing.
    if (slot < 0 || entry(slot).kind != kind) return;
    auto place = NoticePlace::at_event(button, event);
    // Only answer 1 applies the edits; with any other the entry, the fields and the flag stay as
    // they are.
    if (ask(place, message("dev_save"), {"b_save", "b_cancel"}) != 1) return;
    if (!commit(slot, place)) return;
    modified_.clear();
}

void DeviceEditor::reset(DeviceKind kind) {
    int slot = selected_slot();
    if (slot < 0 || entry(slot).kind != kind) return;
    auto& edited = entry(slot);
    // For a new entry `saved_` says in use. Copying that as well would make an entry that was
    // never applied pass for an applied one.
    bool applied = edited.in_use;
    edited = saved_;
    edited.in_use = applied;
    display(slot);
    modified_.clear();
}

void DeviceEditor::add(DeviceKind kind) {
    // The new entry takes the selection: the edits of the entry that had it are settled first.
    if (int current = selected_slot(); current >= 0 && differs(current)) {
        auto place = NoticePlace::over_frame(&frame());
        if (!settle(place, message("dev_modified"), pending_edit(current, place))) return;
    }
    // The result is used without a check for the end because the menu handlers pass only kinds
    // taken from this table. Another caller must do the same.
    const auto& item = *std::ranges::find(add_items, kind, &AddItem::kind);
    int slot = services_.configuration.add_device(kind);
    if (slot < 0) {
        std::fputs(item.failure, stderr);
        return;
    }
    kind_buttons(kind, true);
    modified_.set();
    // The copy is marked in use while the entry is not, so differs() reports the new entry as
    // unapplied until commit() or a drop.
    saved_ = entry(slot);
    saved_.in_use = true;
    list().append(entry(slot).label, slot_data(slot));
    // The new row is the last one. The panel is filled by the display() call below, because
    // list_event() ignores the selection of entries not in use.
    list().set_selected(list().count() - 1, true);
    display(slot);
    update_add_items();
}

void DeviceEditor::drop_new_entry(int slot) {
    services_.configuration.delete_device(slot);
    // Goes from the last row down, so that removing one does not shift rows still to be looked at.
    for (int row = list().count() - 1; row >= 0; --row)
        if (slot_of(list().data(row)) == slot) list().remove(row);
    update_add_items();
}

void DeviceEditor::remove(toolkit::Button& button, const toolkit::Event& event) {
    int row = list().selected_row();
    if (row < 0) return;
    int slot = slot_of(list().data(row));
    // An applied entry needs a confirmation and a new configuration file. A new one was never
    // written, so it goes without either.
    if (entry(slot).in_use) {
        auto warning = entry(slot).kind == DeviceKind::dlpi ? "dev_delete_llc" : "dev_save";
        if (ask(NoticePlace::at_event(button, event), message(warning), {"b_save", "b_cancel"}) != 1) return;
        // Called before the deletion, while the slot still holds the device that the listener may
        // want to read.
        if (entry(slot).kind == DeviceKind::dlpi && lan_device_deleted_) lan_device_deleted_(slot);
        services_.configuration.delete_device(slot);
        services_.write_configuration();
    } else {
        services_.configuration.delete_device(slot);
    }
    modified_.clear();
    list().remove(row);
    update_add_items();
    // After the removal the list is asked again, since the old row number may now be another entry
    // or past the end.
    int next = list().selected_row();
    if (next < 0) return show_nothing();
    int next_slot = slot_of(list().data(next));
    // `saved_` has to follow the selection; left on the deleted device, it would make the next
    // entry look edited.
    saved_ = entry(next_slot);
    display(next_slot);
    kind_buttons(entry(next_slot).kind, false);
}

PendingEdit DeviceEditor::pending_edit(int slot, const NoticePlace& place) {
    // Slot and place are captured by value because the steps run later, once the user has
    // answered. Saving can fail on a refused field; discarding always succeeds, either restoring
    // an applied entry or dropping a new one.
    return {[this, slot, place] { return commit(slot, place); },
            [this, slot] {
                if (entry(slot).in_use)
                    entry(slot) = saved_;
                else
                    drop_new_entry(slot);
                return true;
            }};
}

// False means that the user stays on the entry. The flag is cleared only once the edits are saved
// or discarded.
bool DeviceEditor::leave_entry(toolkit::ScrollingList& rows, const toolkit::Event& event, int row) {
    int slot = slot_of(rows.data(row));
    if (!differs(slot)) return true;
    auto place = NoticePlace::at_event(rows, event);
    if (!settle(place, message("dev_modified"), pending_edit(slot, place))) return false;
    modified_.clear();
    return true;
}

int DeviceEditor::list_event(toolkit::ScrollingList& rows, toolkit::ListOperation operation,
                             const toolkit::Event& event, int row) {
    // The row here is the one being left, and `saved_` still belongs to it, so its edits can be
    // judged before another entry takes over.
    if (operation == toolkit::ListOperation::deselect) {
        // Staying on the entry: the row is selected again, and the click selects no other.
        if (!leave_entry(rows, event, row)) {
            rows.set_selected(row, true);
            return 0;
        }
        only_add_button();
        show_nothing();
        return 0;
    }
    int slot = slot_of(rows.data(row));
    // A new entry stops here: add() sets up its panel, its buttons and a `saved_` marked in use,
    // which the lines below would overwrite.
    if (!entry(slot).in_use) return 0;
    display(slot);
    kind_buttons(entry(slot).kind, false);
    saved_ = entry(slot);
    return 0;
}

void DeviceEditor::done(toolkit::Frame& window) {
    int slot = selected_slot();
    // While the console is not in its running mode the window closes without the question.
    if (services_.running() && slot >= 0 && differs(slot)) {
        auto place = NoticePlace::over_frame(&window);
        if (!settle(place, message("dev_modified"), pending_edit(slot, place))) {
            // Keeps the window open when the edits were not settled.
            window.set_pinned(true);
            return;
        }
        // Discarding a new entry removes its row, which can leave the list with no selection and
        // the panel with nothing to show.
        if (list().selected_row() < 0) show_nothing();
    }
    modified_.clear();
    window.hide();
}

// Fills the panel from the entry alone; the callers look after `saved_`, the buttons and the
// change flag.
void DeviceEditor::display(int slot) {
    const auto& shown = entry(slot);
    control<toolkit::Panel>(panel_of(shown.kind)).show();
    switch (shown.kind) {
    case DeviceKind::x25:
        control<toolkit::NumericField>(x25_link).set_int_value(static_cast<int>(shown.x25_address.link_number()));
        control<toolkit::TextField>(x25_snpa).set_value(shown.x25_address.dte_digits());
        control<toolkit::NumericField>(x25_pool).set_int_value(shown.connections);
        break;
    case DeviceKind::dlpi:
        // show_nothing() leaves this field inactive, so it is made usable again before it is
        // filled.
        control<toolkit::Control>(dlpi_mac).set_inactive(false);
        control<toolkit::TextField>(dlpi_mac).set_value(shown.mac_device);
        control<toolkit::TextField>(dlpi_ppa).set_value(std::to_string(shown.ppa));
        control<toolkit::TextField>(dlpi_llc).set_value(without(shown.llc_device, device_directory));
        control<toolkit::TextField>(dlpi_name).set_value(shown.name);
        control<toolkit::TextField>(dlpi_lsap).set_value(without(shown.lsap, hex_prefix));
        break;
    case DeviceKind::rfc1006: control<toolkit::NumericField>(rfc1006_pool).set_int_value(shown.connections); break;
    case DeviceKind::none: break;
    }
}

void DeviceEditor::show_nothing() {
    only_add_button();
    control<toolkit::Panel>(dlpi_panel).show();
    control<toolkit::TextField>(dlpi_mac).set_value("");
    control<toolkit::Control>(dlpi_mac).set_inactive(true);
}

// The arguments say what is active while the toolkit takes what is inactive, hence the negations.
void DeviceEditor::set_buttons(bool add, bool remove, const std::function<bool(DeviceKind)>& kind_active) {
    control<toolkit::Control>(add_button).set_inactive(!add);
    control<toolkit::Control>(delete_button).set_inactive(!remove);
    for (const auto& buttons : kind_buttons_of) {
        control<toolkit::Control>(buttons.apply).set_inactive(!kind_active(buttons.kind));
        control<toolkit::Control>(buttons.reset).set_inactive(!kind_active(buttons.kind));
    }
}

void DeviceEditor::only_add_button() {
    set_buttons(true, false, [](DeviceKind) { return false; });
}

void DeviceEditor::all_buttons() {
    set_buttons(true, true, [](DeviceKind) { return true; });
}

// While a new entry is edited "Add" stays inactive, but "Delete" remains as a way to let the entry
// go.
void DeviceEditor::kind_buttons(DeviceKind kind, bool adding) {
    set_buttons(!adding, true, [kind](DeviceKind other) { return other == kind; });
    if (kind == DeviceKind::dlpi) control<toolkit::Control>(dlpi_mac).set_inactive(false);
}

void DeviceEditor::update_add_items() {
    const auto& devices = services_.configuration.stack().devices;
    const auto& items = control<toolkit::MenuButton>(add_button).menu().items();
    // Stops at the shorter of the table and the menu, so neither is read past its end.
    for (std::size_t at = 0; at < add_items.size() && at < items.size(); ++at) {
        bool full = false;
        switch (add_items[at].kind) {
        case DeviceKind::dlpi: full = devices.dlpi_count() > most_dlpi_devices; break;
        // X.25 and RFC 1006 allow one device each: a single entry found makes the item inactive.
        default: full = devices.find(add_items[at].kind) >= 0; break;
        }
        items[at]->set_inactive(full);
    }
}

void DeviceEditor::build_list() {
    auto& rows = list();
    rows.clear();
    auto& devices = services_.configuration.stack().devices;
    // Starting from -1 makes slot 0 the first candidate; a negative result means that no device is
    // in use.
    int first = devices.next_in_use(-1);
    for (int slot = first; slot >= 0; slot = devices.next_in_use(slot))
        rows.append(devices[slot].label, slot_data(slot));
    rows.set_choose_none(false);
    if (first >= 0) {
        // Row 0 carries the first slot because rows are appended in slot order, so `saved_`, the
        // selection and the panel all describe the same entry.
        saved_ = devices[first];
        rows.set_selected(0, true);
        display(first);
        all_buttons();
    } else {
        show_nothing();
        // With no device in use, entries that still have a kind were never applied; they are
        // deleted so that they do not take up slots or block items of the "Add" menu.
        for (int slot = 0; slot < device_slots; ++slot)
            if (devices[slot].kind != DeviceKind::none) services_.configuration.delete_device(slot);
        saved_ = {};
    }
    update_add_items();
}

void DeviceEditor::stop() {
    // A hidden window is left alone, while restart() lifts the busy state in either case.
    if (frame().shown()) frame().set_busy(true);
}

void DeviceEditor::restart() {
    frame().set_busy(false);
    // The slots may hold other devices after the restart, so the rows and `saved_` have to be
    // taken from the model again.
    build_list();
    // The list and the options show the devices read again: an edit that the restart discarded is no longer
    // marked.
    modified_.clear();
}

}  // namespace kesta::console::editors
