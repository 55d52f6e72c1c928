// The Device Configuration window: adding, changing and deleting the stack's lower devices (DLPI LAN devices, one
// X.25 device, one RFC 1006 device), one entry at a time against a saved copy of it. Every apply and delete writes
// the configuration file; the devices change in the running stack only after a restart, as the window says.
#pragma once

#include <functional>

#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/editors/services.h"
#include "programs/stackconsole/model/devices.h"
#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console::editors {

class ResourceEditor;

class DeviceEditor : public Editor {
public:
    DeviceEditor(const ConsoleServices& services, ResourceEditor& resources);

    /// `dev_build`: the list from the stack model's devices in use, the first shown.
    void build_list();
    /// `dev_add_sbn`: who lists a DLPI device's subnets hears of each DLPI device applied.
    void on_lan_device_applied(std::function<void(int slot)> listener) { lan_device_applied_ = std::move(listener); }
    /// `dev_del_llc`: and of each applied DLPI device about to be deleted, whose subnets go with it.
    void on_lan_device_deleted(std::function<void(int slot)> listener) { lan_device_deleted_ = std::move(listener); }

    /// `is_device_changed`: the window is shown and its fields differ from the entry's saved copy.
    bool unapplied_changes() const override;
    /// `dev_stop`, `dev_restart`.
    void stop() override;
    void restart() override;

private:
    void bind_procedures();
    void bind_field(std::string_view procedure, bool checks);

    /// `device_field` with report 0: what the panel holds goes into the entry as far as it can be stored.
    void copy_fields(int slot) const;
    /// `device_field` with report 1: the panel's values checked into the entry; a refusal shows its notice.
    bool check_fields(int slot, const NoticePlace& place);
    bool check_x25(DeviceEntry& entry, const NoticePlace& place);
    bool check_dlpi(int slot, const NoticePlace& place);
    /// The entry, with what its panel shows, would differ from its saved copy; the entry itself is left as it is.
    bool differs(int slot) const;
    /// The panel holds texts that the entry does not show.
    bool panel_differs(const DeviceEntry& entry) const;

    /// `device_add`: checks and stores the selected entry, raises the low entity's pools when the devices need
    /// more, and writes the configuration file. False when a field was refused.
    bool commit(int slot, const NoticePlace& place);
    void apply(DeviceKind kind, toolkit::Button& button, const toolkit::Event& event);
    void reset(DeviceKind kind);
    void add(DeviceKind kind);
    void remove(toolkit::Button& button, const toolkit::Event& event);
    int list_event(toolkit::ScrollingList& list, toolkit::ListOperation operation, const toolkit::Event& event,
                   int row);
    bool leave_entry(toolkit::ScrollingList& list, const toolkit::Event& event, int row);
    /// What the answers to the question about the entry's edits run: the Apply's checks and steps, or the
    /// saved copy back (a new entry is let go).
    PendingEdit pending_edit(int slot, const NoticePlace& place);
    void done(toolkit::Frame& frame);
    /// A new entry that the user let go: its row and the entry itself.
    void drop_new_entry(int slot);

    /// `device_display`.
    void display(int slot);
    /// The DLPI panel with its MAC device cleared and inactive, only "Add" active.
    void show_nothing();
    /// `only_add_button`, `all_button`, and the buttons of one kind while its new entry is edited.
    void only_add_button();
    void all_buttons();
    void kind_buttons(DeviceKind kind, bool adding);
    void set_buttons(bool add, bool remove, const std::function<bool(DeviceKind)>& kind_active);
    /// The "Add" menu's items for what the table can still take.
    void update_add_items();

    int selected_slot() const;
    DeviceEntry& entry(int slot) const;
    toolkit::ScrollingList& list() const;
    toolkit::Frame& frame() const;
    template <class Control>
    Control& control(std::string_view name) const {
        return services_.control<Control>("Device_popup1", name);
    }

    ConsoleServices services_;
    ResourceEditor& resources_;
    DeviceEntry saved_;  ///< the entry as it was last applied, or marked in use while it is new
    ChangeFlag modified_;
    std::function<void(int slot)> lan_device_applied_;
    std::function<void(int slot)> lan_device_deleted_;
};

}  // namespace kesta::console::editors
