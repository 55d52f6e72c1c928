// The ES-IS Configuration editor: the CLNP subnets of the stack (ISO 9542 timers and options, ISO 8473 protocol
// subset, the sizes of the route tables), read from the engine at start and edited in a working copy; an
// applied subnet goes into the configuration file, a link switched on or off and the default IS mode go to the
// engine at once.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/editors/route_manager.h"
#include "programs/stackconsole/editors/services.h"
#include "programs/stackconsole/model/network_commands.h"

namespace kesta::console::editors {

/// The entry name that a subnet's row and its "Entry Name:" choice show: its DLPI device's for an LLC subnet (none
/// when the device is gone), "x25" for the X.25 subnet.
std::string subnet_entry_name(const SubnetRecord& subnet, const DeviceTable& devices);

/// The text of a subnet's row in the list: number, kind, device name and subset in columns.
std::string subnet_row_text(int number, const SubnetRecord& subnet, const DeviceTable& devices);

/// `esis_init`'s merge of the engine's subnets (`running`) into the edited ones.
void merge_running_subnets(SubnetTable& edited, const SubnetTable& running);

class EsisEditor : public Editor {
public:
    EsisEditor(const ConsoleServices& services, RouteManager& routes);

    /// `esis_init`.
    void start() override;
    bool unapplied_changes() const override { return services_.configuration.esis_need_save; }
    /// `esis_stop`, `esis_restart`.
    void stop() override;
    void restart() override;

    /// `sbn_update_list_bydev`: the rows of a DLPI device's subnets after the device was applied.
    void update_device_rows(int slot);
    /// `sbn_delete_entry`: an LAN subnet goes, with its routes.
    void delete_subnet(int number);
    /// `dev_del_llc`: the subnets of a DLPI device that is deleted.
    void delete_device_subnets(int slot);

private:
    template <class T>
    T* control(std::string_view name) const {
        auto* record = services_.record("Esis_popup4");
        return record ? record->template get<T>(name) : nullptr;
    }
    toolkit::Frame* frame() const { return services_.frame("Esis_popup4"); }
    SubnetTable& edited() { return services_.configuration.stack().subnets; }
    SubnetTable& running() { return services_.configuration.backup().subnets; }
    DeviceTable& devices() { return services_.configuration.stack().devices; }
    bool& need_save() { return services_.configuration.esis_need_save; }
    void bind();
    bool init();

    // The list.
    void rebuild_rows();
    void add_row(int number, std::string_view text, bool select);
    void rewrite_row(int number);
    int row_of(int number) const;
    void sort_rows();
    void follow_selection();

    // The controls.
    void set_options_active(bool active);
    void set_add_rule();
    void set_delete_rule();
    void set_status_rule();
    /// "Use IS on" shows whether the default IS serves all subnets, and is active by its rule.
    void show_all_subnet_mode();
    void set_all_subnet_rule();
    void show_subnet(int number);
    /// Takes the numbers of the seven fields into the working copy; a field that holds none within what the
    /// engine takes is refused at `place` and shows its value again. False after a refusal.
    bool read_numbers(const NoticePlace& place);
    void create_default_setting();
    void set_identity_choices(std::optional<int> number);

    // The actions.
    void select(int row, void* data, const toolkit::Event& event);
    void deselect();
    void add_subnet(const toolkit::Event& event);
    void end_add_mode();
    void drop_added_subnet();
    void apply(const toolkit::Control& button, const toolkit::Event& event);
    void commit(int number);
    void reset();
    void done(toolkit::Frame& window);
    void remove(const toolkit::Control& button, const toolkit::Event& event);
    void choose_default(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void choose_all_subnets(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void switch_link(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void choose_subset(toolkit::Choice& choice, int value, const toolkit::Event& event);
    void choose_device(int value);
    /// The option boxes: each bit of the field that a box stands for follows it.
    void edit_bits(std::int16_t SubnetRecord::*field, std::span<const std::int16_t> bits, std::uint32_t boxes);
    void changed_working_copy(const SubnetRecord& before);
    bool is_full_family(Subset subset) const { return subset == Subset::full || subset == Subset::non_segmenting; }

    ConsoleServices services_;
    RouteManager& routes_;
    NetworkCommands commands_;
    int current_id_ = -1;
    int current_row_ = -1;
    SubnetRecord working_;
    bool add_mode_ = false;
    std::array<int, subnet_count> default_of_choice_{};
    std::array<int, device_slots> device_of_choice_{};
};

}  // namespace kesta::console::editors
