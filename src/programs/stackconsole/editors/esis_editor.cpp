/*
 * Runs the window in which subnets are listed, added, changed and deleted. init reads the engine's
 * subnets into running() and merges them into edited(), the configuration's table; selecting a row
 * copies its record into working_, where typed numbers and chosen options then go. need_save()
 * marks an edit as pending until apply or done writes it back through commit and saves the model.
 * While add_mode_ is set, the new subnet has a record in edited() but no slot in its device yet,
 * and the device and route windows are busy. The link, default subnet and all-subnets choices act
 * without waiting for Apply.
 */
#include "programs/stackconsole/editors/esis_editor.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "lib/cmd/answers.h"
#include "lib/cmd/commands.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/windows/procedures.h"

namespace kesta::console::editors {
namespace {

// The first character sorts after spaces and digits, so sort_rows puts the row being added below
// the numbered ones.
constexpr std::string_view adding_row = "<  Set the new value and press Apply >";
// Width of the name column; subnet_row_text pads or cuts a name to it so that the columns behind
// it line up.
constexpr std::size_t name_columns = 10;

/// "Status:" and "Use IS on" and "Protocol Subset: ", by choice.
constexpr int status_on = 0, status_off = 1;
constexpr int all_subnets = 0, default_subnet_only = 1;
// The index is the choice value, so the order must match the control's choices. choose_device
// relies on the same order when it tests for 2 and sets 0 or 1.
constexpr std::array subset_of_choice{Subset::full, Subset::null, Subset::non_segmenting};

/// The features of a DLPI device's subnet: send to the default IS and to all ES, record IS hellos, send ES
/// hellos, process redirects.
constexpr std::int16_t lan_features = 0xda;

/// The option boxes' feature bits, in choice order.
constexpr std::array<std::int16_t, 5> send_bits{feature::send_redirect, feature::send_to_all_es, feature::send_es_hello,
                                                feature::send_is_hello, feature::send_to_default_is};
// Bit i of the toggles stands for entry i, so the array and the control's boxes must keep the same
// order. This group and send_bits edit the same features field.
constexpr std::array<std::int16_t, 4> record_bits{feature::record_is_hello, feature::record_es_hello,
                                                  feature::process_redirect, feature::refresh_cache};
/// The option byte of Flags+Proto: use the checksum, use error reports.
constexpr std::array<std::int16_t, 2> protocol_bits{flags_proto::use_checksum, flags_proto::use_error_reports};

/// The numeric fields, the fields of the record they edit, and the values that the engine's "e2i res" (table
/// sizes) and "e2i set" (timers) take.
struct NumberField {
    std::string_view name;
    // A pointer to member lets one loop read and write a different field of the record for each
    // entry of the table.
    std::int16_t SubnetRecord::*field;
    std::string_view procedure;
    // Inclusive bounds for what the user may type; a value that came from the engine may lie
    // outside them.
    int least;
    int most;
};
// Both limits fit in 16 bits, so the cast in read_numbers cannot cut an accepted number.
constexpr int most_table_size = 1000, most_timer = 1000;
constexpr NumberField number_fields[] = {
    {"StaticEntriesTextfield", &SubnetRecord::static_entries, "StaticEntriesTextFct", 0, most_table_size},
    {"ESHEntriesTextfield", &SubnetRecord::esh_entries, "ESHEntriesTextFct", 0, most_table_size},
    {"SIIEntriesTextfield", &SubnetRecord::sii_entries, "SIIEntriesTextFct", 0, most_table_size},
    {"ISHEntriesTextfield", &SubnetRecord::ish_entries, "ISHEntriesTextFct", 0, most_table_size},
    {"SendESHTimerTextfield", &SubnetRecord::ct_es, "SendESHTimerTextFct", 1, most_timer},
    {"SendISHTimerTextfield", &SubnetRecord::ct_is, "SendISHTimerTextFct", 1, most_timer},
    {"HoldingTimerTextfield", &SubnetRecord::holding, "HoldingTimerTextFct", 1, most_timer},
};

// Switched together by set_options_active. The status choice and the Add and Delete buttons are
// left out because each has a rule of its own.
constexpr std::string_view option_controls[] = {
    "TypeSetting",           "EntryNameSetting",      "StaticEntriesTextfield",
    "ESHEntriesTextfield",   "SIIEntriesTextfield",   "ISHEntriesTextfield",
    "ProtocolSubsetSetting", "ProtocolUseSetting",    "SendESHTimerTextfield",
    "SendISHTimerTextfield", "HoldingTimerTextfield", "EsisSendSetting",
    "EsisRecordSetting",     "ApplyButton",           "ResetButton",
};

// The list's client data is the subnet number itself, held in the pointer's value: nothing is
// allocated or freed, and the pointer must not be dereferenced. number_of reverses the cast.
void* data_of(int number) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(number));
}

int number_of(void* data) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(data));
}

int protocol_code(const SubnetRecord& subnet) {
    return subnet.flags_proto & flags_proto::protocol_mask;
}

// Writes the code into its masked bits and derives subset from it, so that the two stay in step
// and the other bits of the field survive. The code must lie within the mask, as it is or'ed in
// unchecked. A code that is neither the full nor the null one gives non_segmenting.
void set_protocol_code(SubnetRecord& subnet, int code) {
    subnet.flags_proto = static_cast<std::int16_t>((subnet.flags_proto & ~flags_proto::protocol_mask) | code);
    subnet.subset = code == flags_proto::full_protocol   ? Subset::full
                    : code == flags_proto::null_protocol ? Subset::null
                                                         : Subset::non_segmenting;
}

// Packs scattered feature bits into consecutive toggle bits. With bits {0x02, 0x10}, the value
// 0x12 gives 3 and the value 0x10 gives 2, as only entry 1 is found.
std::uint32_t boxes_of(std::int16_t value, std::span<const std::int16_t> bits) {
    std::uint32_t boxes = 0;
    for (std::size_t i = 0; i < bits.size(); ++i)
        if (value & bits[i]) boxes |= 1u << i;
    return boxes;
}

// The reverse of boxes_of: clears each listed bit and sets it again if its box is ticked. With
// bits {0x02, 0x10}, value 0x13 and boxes 2 the result is 0x11, so the unlisted 0x01 is left
// alone.
std::int16_t with_boxes(std::int16_t value, std::span<const std::int16_t> bits, std::uint32_t boxes) {
    for (std::size_t i = 0; i < bits.size(); ++i) {
        value = static_cast<std::int16_t>(value & ~bits[i]);
        if (boxes & (1u << i)) value = static_cast<std::int16_t>(value | bits[i]);
    }
    return value;
}

}  // namespace

std::string subnet_entry_name(const SubnetRecord& subnet, const DeviceTable& devices) {
    // A subnet without a device holds -1, which must not index the table.
    if (subnet.type == SubnetKind::lan)
        return subnet.device >= 0 && subnet.device < device_slots ? devices[subnet.device].name : "";
    return subnet.type == SubnetKind::x25 ? "x25" : "???";
}

std::string subnet_row_text(int number, const SubnetRecord& subnet, const DeviceTable& devices) {
    std::string_view kind = subnet.type == SubnetKind::lan ? "LLC" : subnet.type == SubnetKind::x25 ? "X25" : "???";
    std::string name = subnet_entry_name(subnet, devices);
    // resize both pads and cuts: "le0" gains seven spaces, and a name of twelve characters loses
    // its last two.
    name.resize(name_columns, ' ');
    std::string_view subset = subnet.subset == Subset::full             ? "Full Protocol "
                              : subnet.subset == Subset::null           ? "Null Protocol "
                              : subnet.subset == Subset::non_segmenting ? "Non Segmenting"
                                                                        : "??????????????";
    // The number is right-aligned in two columns, which lets sort_rows order the rows as plain
    // text: " 9" comes before "10".
    return fmt::format("{:2d} {}    {}     {}", number, kind, name, subset);
}

void merge_running_subnets(SubnetTable& edited, const SubnetTable& running) {
    for (int number = 0; number < subnet_count; ++number) {
        auto& mine = edited[number];
        const auto& theirs = running[number];
        // The device and the default mark are the configuration's, whatever the engine runs.
        const int device = mine.device;
        const auto is_default = mine.is_default;
        // A subnet that the configuration file brings up, or leaves down, at the next start.
        const bool configured = mine.state == SubnetState::configured_up || mine.state == SubnetState::configured_down;
        bool engine_free = !theirs.in_use();
        if (number == loopback_subnet || number == x25_subnet) {
            mine = engine_free
                       ? (number == loopback_subnet ? SubnetRecord::loopback_defaults() : SubnetRecord::x25_defaults())
                       : theirs;
        } else if (engine_free) {
            // The engine does not have this subnet in use: a configured one keeps its settings,
            // while an unconfigured one takes the engine's unused record, which replaces whatever
            // was left in the table.
            if (configured) {
                if (theirs.partial != 0) mine.state = SubnetState::running_down;
            } else {
                mine = theirs;
            }
        } else if (theirs.state == SubnetState::running_up) {
            mine = theirs;
            // The copy brought the state running_up with it; a subnet that the configuration
            // marked neither up nor down becomes free instead.
            if (!configured) mine.state = SubnetState::free;
        } else if (mine.state == SubnetState::configured_down) {
            // Started with its link down, as the file has it: the engine's subnet, which the user may raise.
            mine = theirs;
        }
        // The branches above may have replaced the whole record, so the two kept values go back
        // last.
        mine.device = device;
        mine.is_default = is_default;
    }
}

EsisEditor::EsisEditor(const ConsoleServices& services, RouteManager& routes)
    : services_(services), routes_(routes), commands_(services.ctx) {
    bind();
}

// Registers the window's procedures by name. Most of the lambdas hold this, so the editor must
// stay alive at the same address as long as they can be called.
void EsisEditor::bind() {
    auto& procedures = windows::console_procedures();
    using windows::ButtonProcedure, windows::ChoiceProcedure, windows::TextProcedure, windows::TogglesProcedure;
    procedures.bind("osi_esis_proc", ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) {
                        if (auto* window = frame()) {
                            window->set_pinned(true);
                            window->show();
                        }
                    }});
    procedures.bind("SbnListMgmt", windows::ListProcedure{[this](toolkit::ScrollingList&, std::string_view, void* data,
                                                                 toolkit::ListOperation operation,
                                                                 const toolkit::Event& event, int row) {
                        // Any operation other than select ends up in deselect().
                        if (operation == toolkit::ListOperation::select)
                            select(row, data, event);
                        else
                            deselect();
                        return 0;
                    }});
    procedures.bind("AddButtonFct",
                    ButtonProcedure{[this](toolkit::Button&, const toolkit::Event& event) { add_subnet(event); }});
    procedures.bind("DeleteButtonFct", ButtonProcedure{[this](toolkit::Button& button, const toolkit::Event& event) {
                        remove(button, event);
                    }});
    procedures.bind("ApplyButtonFct", ButtonProcedure{[this](toolkit::Button& button, const toolkit::Event& event) {
                        apply(button, event);
                    }});
    procedures.bind("ResetButtonFct", ButtonProcedure{[this](toolkit::Button&, const toolkit::Event&) { reset(); }});
    procedures.bind("EsisDoneFct", windows::DoneProcedure{[this](toolkit::Frame& window) { done(window); }});
    procedures.bind("DefaultSettingFct",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        choose_default(choice, value, event);
                    }});
    procedures.bind("AllSubnet",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        choose_all_subnets(choice, value, event);
                    }});
    procedures.bind("StatusSettingFct",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        switch_link(choice, value, event);
                    }});
    procedures.bind("TypeSettingFct", ChoiceProcedure{[](toolkit::Choice&, int, const toolkit::Event&) {}});
    procedures.bind("EntryNameSettingFct", ChoiceProcedure{[this](toolkit::Choice&, int value, const toolkit::Event&) {
                        choose_device(value);
                    }});
    procedures.bind("NumberTextFct", TextProcedure{[](toolkit::TextField&, const toolkit::Event& event) {
                        return toolkit::default_text_directive(event);
                    }});
    // A number is read when its entry ends. Text left in a field without that is picked up by the
    // read_numbers calls in select, deselect, apply and done.
    for (const auto& number : number_fields)
        procedures.bind(number.procedure, TextProcedure{[this](toolkit::TextField& field, const toolkit::Event& event) {
                            if (event.kind == toolkit::EventKind::end_of_entry)
                                read_numbers(NoticePlace::at_event(field, event));
                            return toolkit::default_text_directive(event);
                        }});
    procedures.bind("ProtocolSubsetSettingFct",
                    ChoiceProcedure{[this](toolkit::Choice& choice, int value, const toolkit::Event& event) {
                        choose_subset(choice, value, event);
                    }});
    struct Boxes {
        std::string_view procedure;
        std::int16_t SubnetRecord::*field;
        // Views one of the constant arrays above, which live as long as the program, so the lambda
        // may keep the span after bind returns.
        std::span<const std::int16_t> bits;
    };
    for (auto [procedure, field, bits] : {Boxes{"ProtocolUseSettingFct", &SubnetRecord::flags_proto, protocol_bits},
                                          Boxes{"EsisSendSettingFct", &SubnetRecord::features, send_bits},
                                          Boxes{"EsisRecordSettingFct", &SubnetRecord::features, record_bits}})
        procedures.bind(
            procedure, TogglesProcedure{[this, field, bits](toolkit::Toggles&, std::uint32_t value,
                                                            const toolkit::Event&) { edit_bits(field, bits, value); }});
}

// ---- Start, stop and restart -------------------------------------------------------------------------

bool EsisEditor::init() {
    // On a refusal the edited table, the rows and need_save() stay as they were.
    if (commands_.show_sbn(running(), std::nullopt) != E2iResult::ok) {
        auto text = commands_.refusal_text();
        tell(NoticePlace::over_frame(frame()), text ? *text : message("apply_fail"));
        return false;
    }
    // The merge comes first because the rows are built from the merged table and follow_selection
    // reloads working_ from it. After that reload no edit is pending, so need_save() can be
    // cleared.
    merge_running_subnets(edited(), running());
    edited().make_coherent(devices());
    rebuild_rows();
    follow_selection();
    create_default_setting();
    need_save() = false;
    return true;
}

void EsisEditor::start() {
    init();
}

void EsisEditor::stop() {
    if (auto* window = frame(); window && window->shown()) window->set_busy(true);
}

// A pending edit does not survive a restart: a subnet being added is dropped, and a changed one is
// reloaded from edited(), before init merges the engine's records into the table. The window takes
// input again whatever init answers.
void EsisEditor::restart() {
    if (need_save()) {
        if (add_mode_) {
            drop_added_subnet();
            follow_selection();
        } else if (current_id_ >= 0) {
            working_ = edited()[current_id_];
            show_subnet(current_id_);
        }
    }
    need_save() = false;
    init();
    if (auto* window = frame()) window->set_busy(false);
}

// ---- The list ----------------------------------------------------------------------------------------

void EsisEditor::rebuild_rows() {
    auto* list = control<toolkit::ScrollingList>("list1");
    if (!list) return;
    clear_list(*list);
    for (int number = x25_subnet; number < subnet_count; ++number)
        if (edited()[number].in_use()) add_row(number, subnet_row_text(number, edited()[number], devices()), false);
}

// Appends the row and lets sort_rows move it to its place, so the index used here need not be the
// final one. The default choices are rebuilt afterwards, as they list the subnets in use.
void EsisEditor::add_row(int number, std::string_view text, bool select) {
    auto* list = control<toolkit::ScrollingList>("list1");
    if (!list) return;
    show_item(*list, data_of(number), list->count(), select, text);
    sort_rows();
    routes_.update_route_setting();
    create_default_setting();
}

// Finds the row by the subnet number in its client data, since its text and index can change; -1
// means that there is no such row or no list.
int EsisEditor::row_of(int number) const {
    auto* list = control<toolkit::ScrollingList>("list1");
    if (!list) return -1;
    for (int row = 0; row < list->count(); ++row)
        if (number_of(list->data(row)) == number) return row;
    return -1;
}

void EsisEditor::rewrite_row(int number) {
    auto* list = control<toolkit::ScrollingList>("list1");
    int row = row_of(number);
    if (!list || row < 0) return;
    list->set_text(row, subnet_row_text(number, edited()[number], devices()));
    sort_rows();
}

// Rebuilds the whole list in text order and moves the selection along with its subnet. The
// selected row is remembered by its client data, because its old index means nothing once the rows
// are reordered.
void EsisEditor::sort_rows() {
    auto* list = control<toolkit::ScrollingList>("list1");
    if (!list) return;
    int selected = list->selected_row();
    void* kept = selected >= 0 ? list->data(selected) : nullptr;
    std::vector<std::pair<std::string, void*>> rows;
    for (int row = 0; row < list->count(); ++row) rows.emplace_back(list->text(row), list->data(row));
    std::ranges::stable_sort(rows, {}, &std::pair<std::string, void*>::first);
    clear_list(*list);
    for (const auto& [text, data] : rows) list->append(text, data);
    if (selected >= 0)
        for (int row = 0; row < list->count(); ++row)
            if (list->data(row) == kept) {
                set_row(*list, row);
                // current_row_ follows the subnet to its new index, but stays -1 when no subnet is
                // current.
                if (current_row_ >= 0) current_row_ = row;
            }
}

// Brings the controls in line with the list's selected row. It reloads working_ from edited(), so
// an edit must be committed or given up before the call, or it is lost. With no row selected it
// switches the options off and leaves no current subnet.
void EsisEditor::follow_selection() {
    auto* list = control<toolkit::ScrollingList>("list1");
    int row = list ? list->selected_row() : -1;
    if (row >= 0) {
        current_row_ = row;
        current_id_ = number_of(list->data(row));
        working_ = edited()[current_id_];
        set_options_active(true);
        set_add_rule();
        set_delete_rule();
        show_subnet(current_id_);
        set_status_rule();
        return;
    }
    set_options_active(false);
    for (auto name : {"StatusSetting", "DeleteButton"})
        if (auto* found = control<toolkit::Control>(name)) found->set_inactive(true);
    set_add_rule();
    // The mode of the default IS belongs to no subnet: it shows what the configuration holds.
    show_all_subnet_mode();
    current_id_ = current_row_ = -1;
}

// ---- Controls ----------------------------------------------------------------------------------------

void EsisEditor::set_options_active(bool active) {
    for (auto name : option_controls)
        if (auto* found = control<toolkit::Control>(name)) found->set_inactive(!active);
    if (auto* number = control<toolkit::Control>("NumberTextfield")) number->set_inactive(true);
}

// Add is offered while some DLPI device in use still has its fla or nla slot free, as each slot
// holds one subnet number. During an add the button stays inactive.
void EsisEditor::set_add_rule() {
    bool free_slot = false;
    for (int slot = 0; slot < device_slots; ++slot) {
        const auto& device = devices()[slot];
        if (device.kind == DeviceKind::dlpi && device.in_use &&
            (device.fla == no_subnet_slot || device.nla == no_subnet_slot))
            free_slot = true;
    }
    if (auto* add = control<toolkit::Control>("AddButton")) add->set_inactive(add_mode_ || !free_slot);
}

// Delete stays active during an add, where it drops the new subnet. Otherwise it needs an LLC
// subnet whose device has both slots filled; for an X.25 subnet it is inactive.
void EsisEditor::set_delete_rule() {
    bool active = add_mode_;
    if (!add_mode_ && current_id_ >= 0) {
        const auto& subnet = edited()[current_id_];
        // A DLPI device keeps at least one subnet, which goes only with the device.
        if (subnet.type == SubnetKind::lan && subnet.device >= 0) {
            const auto& device = devices()[subnet.device];
            active = device.fla != no_subnet_slot && device.nla != no_subnet_slot;
        }
    }
    if (auto* remove = control<toolkit::Control>("DeleteButton")) remove->set_inactive(!active);
}

// An LLC link can be switched only when the edited state says that the engine holds the subnet, so
// one that is merely configured leaves the choice inactive. For other kinds the backup model must
// list an X.25 device.
void EsisEditor::set_status_rule() {
    bool active = false;
    if (current_id_ >= 0) {
        const auto& subnet = edited()[current_id_];
        active = subnet.type == SubnetKind::lan
                     ? subnet.state == SubnetState::running_up || subnet.state == SubnetState::running_down
                     : services_.configuration.backup().devices.find(DeviceKind::x25) >= 0;
    }
    if (auto* status = control<toolkit::Control>("StatusSetting")) status->set_inactive(!active);
}

// An empty all_subnets string stands for the default subnet only; choose_all_subnets stores the
// mode in the same way.
void EsisEditor::show_all_subnet_mode() {
    if (auto* all = control<toolkit::Choice>("AllSubnet"))
        set_int(*all, services_.configuration.unmanaged.all_subnets.empty() ? default_subnet_only : all_subnets);
    set_all_subnet_rule();
}

// The mode can be changed only while the default subnet is an LLC one, does not use the Null
// protocol and sends to the default IS. With no default subnet the number is -1 and the choice is
// inactive.
void EsisEditor::set_all_subnet_rule() {
    int number = services_.configuration.default_subnet;
    bool active = false;
    if (number >= 0 && number < subnet_count) {
        const auto& subnet = edited()[number];
        active = subnet.type == SubnetKind::lan && subnet.subset != Subset::null &&
                 (subnet.features & feature::send_to_default_is);
    }
    if (auto* all = control<toolkit::Control>("AllSubnet")) all->set_inactive(!active);
}

// Fills the type and name choices with the one entry that fits the subnet, or blanks and disables
// both when no number is given. Given a number, it leaves their active state to the caller.
void EsisEditor::set_identity_choices(std::optional<int> number) {
    auto* type = control<toolkit::Choice>("TypeSetting");
    auto* name = control<toolkit::Choice>("EntryNameSetting");
    if (!type || !name) return;
    if (!number) {
        type->set_choices({""});
        name->set_choices({""});
        type->set_inactive(true);
        name->set_inactive(true);
        return;
    }
    const auto& subnet = edited()[*number];
    bool lan = subnet.type == SubnetKind::lan;
    type->set_choices({lan ? "LLC" : "X25"});
    // The same entry name as the subnet's row: an LLC subnet whose device is gone has none.
    name->set_choices({subnet_entry_name(subnet, devices())});
    set_int(*type, 0);
    set_int(*name, 0);
}

// Fills the controls from several sources: the status from the edited and running tables, the
// default from the configuration, and the numbers, subset and options from working_. working_ must
// therefore already hold this subnet's record.
void EsisEditor::show_subnet(int number) {
    const auto& subnet = edited()[number];
    const auto running_state = running()[number].state;
    if (auto* status = control<toolkit::Choice>("StatusSetting")) {
        bool engine_has_it = subnet.state == SubnetState::running_up || subnet.state == SubnetState::running_down;
        // On means that the file brings the subnet up or that the engine runs it. If the edited
        // state says that the engine has it, but the engine's record is neither up nor down, the
        // status shown is left as it was.
        if (subnet.state == SubnetState::configured_up || (engine_has_it && running_state == SubnetState::running_up))
            set_int(*status, status_on);
        else if (!engine_has_it || running_state == SubnetState::running_down)
            set_int(*status, status_off);
    }
    show_all_subnet_mode();
    if (auto* chosen = control<toolkit::Choice>("DefaultSetting")) {
        int choice = 0;
        // Choice 0 is "None", so the search starts at 1, and a default that is not among the
        // choices shows as "None".
        for (int i = 1; i < static_cast<int>(chosen->choices().size()); ++i)
            if (default_of_choice_[i] == services_.configuration.default_subnet) choice = i;
        set_int(*chosen, choice);
    }
    if (auto* shown = control<toolkit::NumericField>("NumberTextfield")) set_int(*shown, number);
    // During an add the name choice lists the devices to pick from, which add_subnet filled in; a
    // refresh must not replace them by a single name.
    if (!add_mode_) set_identity_choices(number);
    for (const auto& field : number_fields)
        if (auto* shown = control<toolkit::NumericField>(field.name)) set_int(*shown, working_.*field.field);
    if (auto* subset = control<toolkit::Choice>("ProtocolSubsetSetting")) {
        auto found = std::ranges::find(subset_of_choice, working_.subset);
        if (found != subset_of_choice.end()) set_int(*subset, static_cast<int>(found - subset_of_choice.begin()));
    }
    if (auto* use = control<toolkit::Toggles>("ProtocolUseSetting"))
        set_int(*use, boxes_of(working_.flags_proto, protocol_bits));
    if (auto* send = control<toolkit::Toggles>("EsisSendSetting"))
        set_int(*send, boxes_of(working_.features, send_bits));
    if (auto* record = control<toolkit::Toggles>("EsisRecordSetting"))
        set_int(*record, boxes_of(working_.features, record_bits));
}

// Takes the numeric fields into working_. Good numbers are taken even when another field is
// refused, but the answer is then false, which stops apply. The first refused field raises a
// notice; later ones are put back without one. With no current subnet there is nothing to read and
// the answer is true.
bool EsisEditor::read_numbers(const NoticePlace& place) {
    if (current_id_ < 0) return true;
    const SubnetRecord before = working_;
    bool taken = true;
    for (const auto& field : number_fields) {
        auto* shown = control<toolkit::NumericField>(field.name);
        if (!shown) continue;
        // A value as the engine reported it stands, even one that could not be typed.
        if (shown->number() == working_.*field.field) continue;
        // For a timer that holds 30, a typed 1000 is taken, while 0, 1001 and an empty field are
        // refused and the field shows 30 again.
        if (auto number = number_within(*shown, field.least, field.most)) {
            working_.*field.field = static_cast<std::int16_t>(*number);
        } else if (taken) {
            // What the engine would refuse, or what a cast would cut, is not taken: the field shows its value again.
            tell(place, range_refusal(*shown, field.least, field.most));
            set_int(*shown, working_.*field.field);
            taken = false;
        } else {
            set_int(*shown, working_.*field.field);
        }
    }
    // Compared once after the loop, so a number that was taken marks the edit as pending even when
    // another was refused.
    changed_working_copy(before);
    return taken;
}

// Sets need_save() but does not clear it: a change undone by hand stays pending until apply finds
// working_ equal to the stored record.
void EsisEditor::changed_working_copy(const SubnetRecord& before) {
    if (!before.same_settings(working_)) need_save() = true;
}

// Rebuilds the default choice from the subnets in use and records which subnet each position
// stands for. If 3 and 5 are in use, the choices are "None", "3" and "5", and default_of_choice_
// begins with -1, 3, 5.
void EsisEditor::create_default_setting() {
    auto* chosen = control<toolkit::Choice>("DefaultSetting");
    if (!chosen) return;
    std::vector<std::string> choices{"None"};
    default_of_choice_.fill(-1);
    for (int number = x25_subnet; number < subnet_count; ++number)
        if (edited()[number].in_use()) {
            default_of_choice_[choices.size()] = number;
            choices.push_back(std::to_string(number));
        }
    chosen->set_choices(choices);
    int choice = 0;
    for (int i = 1; i < static_cast<int>(choices.size()); ++i)
        if (default_of_choice_[i] == services_.configuration.default_subnet) choice = i;
    set_int(*chosen, choice);
}

// ---- Selecting ---------------------------------------------------------------------------------------

void EsisEditor::deselect() {
    if (!add_mode_) read_numbers(NoticePlace::over_frame(frame()));
    if (need_save()) return;
    set_identity_choices(std::nullopt);
    current_id_ = current_row_ = -1;
}

// Moves to another subnet, asking first when an edit is pending. If the user does not discard it,
// the selection goes back to current_row_; if he does, the added subnet is dropped or the changes
// in working_ are abandoned.
void EsisEditor::select(int row, void* data, const toolkit::Event& event) {
    auto* list = control<toolkit::ScrollingList>("list1");
    if (!list) return;
    auto discard = [&] {
        // Discard is the second button, and the second position answers 0.
        return ask(NoticePlace::at_event(*list, event), message("discard_add_mode"), {"b_cancel", "b_discard"}) == 0;
    };
    if (add_mode_) {
        if (row == current_row_) return;
        if (!discard()) {
            set_row(*list, current_row_);
            return;
        }
        drop_added_subnet();
    } else {
        read_numbers(NoticePlace::at_event(*list, event));
        if (need_save()) {
            if (row == current_row_) return;
            if (!discard()) {
                if (current_row_ >= 0) set_row(*list, current_row_);
                return;
            }
            need_save() = false;
        }
    }
    int number = number_of(data);
    // Dropping an added subnet removes its row, which can shift the others, so the index that came
    // with the event may be stale. The row is looked up again by the subnet number.
    int now = row_of(number);
    if (now < 0) return;
    set_row(*list, now);
    current_id_ = number;
    current_row_ = now;
    working_ = edited()[number];
    set_options_active(true);
    set_status_rule();
    set_add_rule();
    set_delete_rule();
    show_subnet(number);
}

// ---- Adding, applying, resetting -----------------------------------------------------------------------

void EsisEditor::end_add_mode() {
    add_mode_ = false;
    routes_.update_route_setting();
    create_default_setting();
    if (auto* device = services_.frame("Device_popup1")) device->set_busy(false);
    routes_.set_busy(false);
}

// Undoes add_subnet. Blanking the record is enough, because the device's slot is claimed only in
// commit. It is freed before end_add_mode, so that the rebuilt choices leave the subnet out.
void EsisEditor::drop_added_subnet() {
    if (current_id_ >= 0) {
        if (int row = row_of(current_id_); row >= 0)
            if (auto* list = control<toolkit::ScrollingList>("list1")) list->remove(row);
        edited()[current_id_] = SubnetRecord{};
        edited()[current_id_].state = SubnetState::free;
    }
    current_id_ = current_row_ = -1;
    need_save() = false;
    end_add_mode();
    set_identity_choices(std::nullopt);
}

// Starts an add: takes a free number, collects the devices that have a slot left, and makes a
// record and a row for the new subnet. need_save() is set from the start, so closing the window
// asks even when no field was touched.
void EsisEditor::add_subnet(const toolkit::Event& event) {
    add_mode_ = true;
    if (auto* device = services_.frame("Device_popup1")) device->set_busy(true);
    routes_.set_busy(true);
    need_save() = true;
    int number = edited().new_id();
    std::vector<std::string> names;
    for (int slot = 0; slot < device_slots; ++slot) {
        const auto& device = devices()[slot];
        if (device.kind == DeviceKind::dlpi && device.in_use &&
            (device.fla == no_subnet_slot || device.nla == no_subnet_slot)) {
            // Maps a position in the name choice to a slot of the device table: if only slots 2
            // and 5 qualify, the array begins with 2, 5. The size is read before the push, so both
            // get the same index.
            device_of_choice_[names.size()] = slot;
            names.push_back(device.name);
        }
    }
    if (number < 0 || names.empty()) {
        if (auto* add = control<toolkit::Control>("AddButton"))
            tell(NoticePlace::at_event(*add, event), message("no_more_subnet_id"));
        // Nothing was made: the other windows are free again and no subnet is touched.
        need_save() = false;
        end_add_mode();
        set_add_rule();
        return;
    }
    auto& subnet = edited()[number];
    subnet = SubnetRecord::fresh();
    subnet.state = SubnetState::configured_up;
    subnet.type = SubnetKind::lan;
    if (auto* list = control<toolkit::ScrollingList>("list1")) {
        show_item(*list, data_of(number), list->count(), true, adding_row);
        current_row_ = list->count() - 1;
    }
    current_id_ = number;
    set_options_active(true);
    if (auto* remove = control<toolkit::Control>("DeleteButton")) remove->set_inactive(false);
    if (auto* add = control<toolkit::Control>("AddButton")) add->set_inactive(true);
    auto* type = control<toolkit::Choice>("TypeSetting");
    auto* name = control<toolkit::Choice>("EntryNameSetting");
    if (type && name) {
        type->set_choices({"LLC"});
        name->set_choices(names);
        set_int(*type, 0);
        set_int(*name, 0);
        type->set_inactive(false);
        name->set_inactive(false);
    }
    // The first device offered is the preselected choice 0. Its nla slot is preferred; when that
    // is taken, fla must be free, or the device would not have been offered.
    subnet.device = device_of_choice_[0];
    bool null_free = devices()[subnet.device].nla == no_subnet_slot;
    subnet.subset = null_free ? Subset::null : Subset::full;
    subnet.flags_proto = null_free ? flags_proto::null_protocol : flags_proto::full_protocol;
    subnet.features = lan_features;
    working_ = subnet;
    show_subnet(number);
}

// Only an add can change the device, and the device decides the protocol proposed. With nla free
// it is Null. Otherwise fla is the free slot, so Non Segmenting is kept if it was chosen, and the
// full protocol is set if not.
void EsisEditor::choose_device(int value) {
    if (!add_mode_ || current_id_ < 0 || value < 0 || value >= device_slots) return;
    working_.device = device_of_choice_[static_cast<std::size_t>(value)];
    auto* subset = control<toolkit::Choice>("ProtocolSubsetSetting");
    if (devices()[working_.device].nla == no_subnet_slot) {
        set_protocol_code(working_, flags_proto::null_protocol);
        if (subset) set_int(*subset, 1);
    } else {
        int shown = subset ? subset->value() : 0;
        if (shown == 2) {
            set_protocol_code(working_, flags_proto::non_segmenting_protocol);
        } else {
            set_protocol_code(working_, flags_proto::full_protocol);
            if (subset) set_int(*subset, 0);
        }
    }
    // reset and a cancelled apply reload working_ from this record, so it must hold the chosen
    // device, or the name shown would no longer match it.
    edited()[current_id_] = working_;
}

// Commits the edit once the numbers pass and the user confirms. A refused number ends the attempt
// before the question, with the field showing its former value.
void EsisEditor::apply(const toolkit::Control& button, const toolkit::Event& event) {
    if (current_id_ < 0) return;
    if (!read_numbers(NoticePlace::at_event(button, event)) || !need_save()) return;
    // A change that was undone by hand needs no question. An add goes on regardless, as its record
    // may equal working_ although it was never committed.
    if (!add_mode_ && working_.same_settings(edited()[current_id_])) {
        need_save() = false;
        return;
    }
    if (ask(NoticePlace::at_event(button, event), message("esis_apply_message"), {"b_save", "b_cancel"}) != 1) {
        working_ = edited()[current_id_];
        show_subnet(current_id_);
        // A subnet being added stays pending until it is applied or dropped.
        if (!add_mode_) need_save() = false;
        return;
    }
    int number = current_id_;
    commit(number);
    show_subnet(number);
    rewrite_row(number);
    services_.save(ModelSelector::stack);
    need_save() = false;
    // set_add_rule keeps Add inactive while add_mode_ is set, so the add has to end first.
    if (add_mode_) end_add_mode();
    set_add_rule();
    set_delete_rule();
    follow_selection();
}

// Writes working_ into the edited record and, when an LLC subnet is new or changes its subset,
// updates the device's slots. If subnet 3 moves from full to Null, nla becomes 3, fla is released,
// a running link is taken down and the state becomes configured_up.
void EsisEditor::commit(int number) {
    auto& stored = edited()[number];
    // A copy, because working_.state may change below while the branch tests still need the values
    // asked for.
    const SubnetRecord wanted = working_;
    stored.device = wanted.device;
    stored.type = wanted.type;
    if (wanted.type == SubnetKind::x25) {
        stored.subset = wanted.subset;
        stored.state = wanted.state;
    } else if (wanted.subset == stored.subset && !add_mode_) {
        // An unchanged subset means that the slots need no change. An add must not stop here: its
        // stored subset can equal the wanted one while no slot is claimed yet.
        stored.state = wanted.state;
    } else {
        int slot = wanted.device;
        if (slot >= 0) {
            // The device is looked up again by its name, and the slot found that way takes
            // precedence over the one in the record.
            int by_name = devices().find_dlpi(devices()[slot].name);
            if (by_name >= 0) slot = by_name;
            auto& device = devices()[slot];
            bool full = is_full_family(wanted.subset);
            int& mine = full ? device.fla : device.nla;
            int& other = full ? device.nla : device.fla;
            mine = number;
            // True when the subnet held the device's other slot. A change between Full and Non
            // Segmenting stays within fla, so it keeps both link and state.
            if (other == number) {
                // The subnet moves to the other family: it is brought down and comes up again at the next start.
                other = no_subnet_slot;
                if (working_.state == SubnetState::running_up) {
                    commands_.ladown(number);
                    running()[number].state = SubnetState::free;
                }
                working_.state = SubnetState::configured_up;
            }
            stored.device = slot;
        }
        stored.subset = working_.subset;
        // Taken from working_ and not from wanted, since a move to the other family has just
        // changed the state there.
        stored.state = working_.state;
    }
    stored.is_default = wanted.is_default;
    stored.static_entries = wanted.static_entries;
    stored.esh_entries = wanted.esh_entries;
    stored.ish_entries = wanted.ish_entries;
    stored.sii_entries = wanted.sii_entries;
    stored.alt_number = wanted.alt_number;
    stored.attachments = wanted.attachments;
    stored.partial = wanted.partial;
    stored.flags_proto = wanted.flags_proto;
    stored.features = wanted.features;
    stored.ct_is = wanted.ct_is;
    stored.ct_es = wanted.ct_es;
    stored.holding = wanted.holding;
    stored.spare = wanted.spare;
    // Carries the slot and state settled here back into the working copy, so that it equals the
    // stored record and no difference is left to apply.
    working_ = stored;
}

// Puts the stored values back into the controls. During an add the edit stays pending, because the
// new subnet itself is still not applied.
void EsisEditor::reset() {
    if (current_id_ < 0 || !need_save()) return;
    working_ = edited()[current_id_];
    show_subnet(current_id_);
    if (!add_mode_) need_save() = false;
}

void EsisEditor::done(toolkit::Frame& window) {
    // The answer is not used: a refused number is reported and put back, and closing goes on with
    // the numbers that were taken.
    read_numbers(NoticePlace::over_frame(&window));
    if (need_save()) {
        // By position the answers are 1 for Save, 0 for Cancel and 2 for Discard; ask_settlement
        // has its buttons in another order.
        switch (
            ask(NoticePlace::over_frame(&window), message("esis_want_to_save"), {"b_save", "b_cancel", "b_discard"})) {
        case 0: return;  // Cancel
        case 1:
            if (current_id_ >= 0) {
                int number = current_id_;
                commit(number);
                rewrite_row(number);
                services_.save(ModelSelector::stack);
            }
            need_save() = false;
            if (add_mode_) end_add_mode();
            break;
        default:
            if (add_mode_) {
                drop_added_subnet();
                if (auto* list = control<toolkit::ScrollingList>("list1")) set_row(*list, -1);
                follow_selection();
            } else if (current_id_ >= 0) {
                working_ = edited()[current_id_];
                show_subnet(current_id_);
            }
            need_save() = false;
            break;
        }
    }
    window.hide();
}

// ---- Deleting ----------------------------------------------------------------------------------------

void EsisEditor::remove(const toolkit::Control& button, const toolkit::Event& event) {
    auto* list = control<toolkit::ScrollingList>("list1");
    if (add_mode_) {
        // A subnet being added is dropped without a question and without a save.
        drop_added_subnet();
        if (list) set_row(*list, -1);
        follow_selection();
        return;
    }
    if (current_id_ < 0) return;
    if (ask(NoticePlace::at_event(button, event), message("esis_want_to_delete"), {"b_save", "b_cancel"}) != 1) return;
    delete_subnet(current_id_);
    if (list) set_row(*list, -1);
    follow_selection();
    services_.save(ModelSelector::stack);
    need_save() = false;
}

// Removes an LLC subnet from its device, the engine, the list, the default and the routes; numbers
// below first_lan_subnet are left alone. The stack model is not saved here: remove does that after
// the call.
void EsisEditor::delete_subnet(int number) {
    if (number < first_lan_subnet || number >= subnet_count) return;
    auto& subnet = edited()[number];
    // The slot is released first, while subnet.device still names the device and subset still
    // tells which of its two slots was held.
    if (subnet.device >= 0) {
        auto& device = devices()[subnet.device];
        (is_full_family(subnet.subset) ? device.fla : device.nla) = no_subnet_slot;
    }
    if (subnet.state == SubnetState::running_up) {
        commands_.ladown(number);
        running()[number].state = SubnetState::running_down;
        services_.save(ModelSelector::backup);
    }
    subnet.state = SubnetState::free;
    subnet.device = -1;
    // A deleted default leaves no default at all, as the old number would point at a free record.
    if (services_.configuration.default_subnet == number) {
        services_.configuration.default_subnet = -1;
        subnet.is_default = 0;
    }
    // The row goes before follow_selection runs, which could otherwise load the freed record as
    // the current subnet.
    if (int row = row_of(number); row >= 0)
        if (auto* list = control<toolkit::ScrollingList>("list1")) list->remove(row);
    follow_selection();
    routes_.delete_routes_of(number);
    routes_.update_route_setting();
    create_default_setting();
}

void EsisEditor::delete_device_subnets(int slot) {
    if (slot < 0 || slot >= device_slots) return;
    // The braces copy both numbers before the loop starts, so delete_subnet may clear the slots
    // while it runs.
    for (int number : {devices()[slot].fla, devices()[slot].nla})
        if (number != no_subnet_slot) delete_subnet(number);
}

// Renews the rows of the device's subnets, whose text holds its name, and adds a row for a subnet
// that has none yet. Empty slots and numbers outside the table are skipped.
void EsisEditor::update_device_rows(int slot) {
    if (slot < 0 || slot >= device_slots) return;
    for (int number : {devices()[slot].fla, devices()[slot].nla}) {
        if (number == no_subnet_slot || number < 0 || number >= subnet_count) continue;
        if (row_of(number) >= 0)
            rewrite_row(number);
        else
            add_row(number, subnet_row_text(number, edited()[number], devices()), false);
    }
    set_add_rule();
}

// ---- Live choices ------------------------------------------------------------------------------------

void EsisEditor::switch_link(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    if (current_id_ < 0) return;
    int number = current_id_;
    auto& stored = edited()[number];
    auto& engine = running()[number];
    bool on = value == status_on;
    auto engine_from = on ? SubnetState::running_down : SubnetState::running_up;
    auto engine_to = on ? SubnetState::running_up : SubnetState::running_down;
    if (engine.state == engine_from) {
        on ? commands_.laup(number) : commands_.ladown(number);
        engine.state = engine_to;
        services_.save(ModelSelector::backup);
        if (stored.state != engine_to &&
            ask(NoticePlace::at_event(choice, event), message("esis_want_to_save"), {"b_save", "b_cancel"}) == 1) {
            // working_ gets the new state too, or a later commit would write the old one back.
            stored.state = working_.state = engine_to;
            services_.save(ModelSelector::stack);
            need_save() = false;
        }
    }
    auto configured_from = on ? SubnetState::configured_down : SubnetState::configured_up;
    auto configured_to = on ? SubnetState::configured_up : SubnetState::configured_down;
    if (stored.state == configured_from) stored.state = working_.state = configured_to;
    keep_int(choice, value);
}

void EsisEditor::choose_default(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    int& current = services_.configuration.default_subnet;
    // Choice 0 is "None" and gives -1; the bound keeps the value within default_of_choice_.
    int chosen = value > 0 && value < subnet_count ? default_of_choice_[value] : -1;
    if (chosen == current) return;
    // current is a reference that is still unchanged when this runs, so the search finds the
    // choice that was shown before, or 0 if there was no default.
    auto put_back = [&] {
        int shown = 0;
        for (int i = 1; i < static_cast<int>(choice.choices().size()); ++i)
            if (default_of_choice_[i] == current) shown = i;
        set_int(choice, shown);
    };
    if (ask(NoticePlace::at_event(choice, event), message("esis_apply_message"), {"b_save", "b_cancel"}) != 1) {
        put_back();
        return;
    }
    // The old mark is cleared while current still names the old default. The marks in the table
    // and default_subnet have to agree.
    if (current >= 0) edited()[current].is_default = 0;
    current = chosen;
    if (chosen >= 0) edited()[chosen].is_default = 1;
    set_all_subnet_rule();
    keep_int(choice, value);
    services_.save(ModelSelector::stack);
}

// Stores the confirmed mode in the configuration and sends it as a command. The configuration
// holds the default-only mode as an empty string, while the command spells it out as 00.
void EsisEditor::choose_all_subnets(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    auto& mode = services_.configuration.unmanaged.all_subnets;
    int current = mode.empty() ? default_subnet_only : all_subnets;
    if (value == current) return;
    if (ask(NoticePlace::at_event(choice, event), message("subn_apply_message"), {"b_save", "b_cancel"}) != 1) {
        set_int(choice, current);
        return;
    }
    bool all = value == all_subnets;
    mode = all ? "01" : "";
    cmd::bmr_list answer;
    std::string error;
    if (cmd::kesta_cmd(services_.ctx, fmt::format("def allsubnet {}", all ? "01" : "00"), answer, &error, 1) != 0)
        std::fprintf(stderr, "All Subnet Error :%s\n", error.c_str());
    cmd::relosibuf(answer);
    keep_int(choice, value);
    services_.save(ModelSelector::stack);
}

// Changes the protocol in the working copy only; the device's slots move in commit. Full and Non
// Segmenting share fla, so changing between them needs no free slot, while a change to Null needs
// nla and a change away from Null needs fla. X.25 subnets are not checked against slots.
void EsisEditor::choose_subset(toolkit::Choice& choice, int value, const toolkit::Event& event) {
    if (current_id_ < 0 || value < 0 || value >= static_cast<int>(subset_of_choice.size())) return;
    const SubnetRecord before = working_;
    int code = protocol_code(working_);
    bool x25 = working_.type == SubnetKind::x25;
    // Null for a subnet without a device; both slots then count as taken.
    const DeviceEntry* device = working_.device >= 0 ? &devices()[working_.device] : nullptr;
    // The slot that this subnet holds itself is free for it: its working copy may come back to its own family.
    auto free_for_this_subnet = [&](int slot) { return slot == no_subnet_slot || slot == current_id_; };
    bool full_free = device && free_for_this_subnet(device->fla);
    bool null_free = device && free_for_this_subnet(device->nla);
    auto refuse = [&](std::string_view key) {
        tell(NoticePlace::at_event(choice, event), message(key));
        show_subnet(current_id_);
    };
    switch (subset_of_choice[static_cast<std::size_t>(value)]) {
    case Subset::full:
        if (code == flags_proto::full_protocol) return;
        if (x25 || code == flags_proto::non_segmenting_protocol || full_free)
            set_protocol_code(working_, flags_proto::full_protocol);
        else
            return refuse("full_already_exit");
        break;
    case Subset::null:
        if (code == flags_proto::null_protocol) return;
        if (x25 || null_free)
            set_protocol_code(working_, flags_proto::null_protocol);
        else
            return refuse("null_already_exit");
        break;
    case Subset::non_segmenting:
        if (code == flags_proto::non_segmenting_protocol) return;
        if (x25 || code == flags_proto::full_protocol || full_free)
            set_protocol_code(working_, flags_proto::non_segmenting_protocol);
        else
            return refuse("full_already_exit");
        break;
    case Subset::none: return;
    }
    keep_int(choice, value);
    changed_working_copy(before);
}

// Serves all three groups of boxes: the member pointer names the field, and bits lists the
// positions that belong to the group. Other bits in the field are kept, so the send and record
// groups can share features.
void EsisEditor::edit_bits(std::int16_t SubnetRecord::*field, std::span<const std::int16_t> bits, std::uint32_t boxes) {
    const SubnetRecord before = working_;
    working_.*field = with_boxes(working_.*field, bits, boxes);
    changed_working_copy(before);
}

}  // namespace kesta::console::editors
