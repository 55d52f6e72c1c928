// The console's 17 windows, created at start in a fixed order: the main window first, with no owner,
// then the others owned by the main frame.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "programs/stackconsole/windows/builder.h"

namespace kesta::console::windows {

extern const WindowSpec osimain_window1;
extern const WindowSpec stackmgr_popup4;
extern const WindowSpec stackmgr_popup2;
extern const WindowSpec stackmgr_popup3;
extern const WindowSpec stackmgr_popup5;
extern const WindowSpec sap_SAPConfpopup;
extern const WindowSpec sap_ApplSelpopup;
extern const WindowSpec sap_SAPDumppopup;
extern const WindowSpec device_popup1;
extern const WindowSpec nsap_popup1;
extern const WindowSpec osimain_popup1;
extern const WindowSpec osimain_popup2;
extern const WindowSpec osimain_popup3;
extern const WindowSpec esis_popup1;
extern const WindowSpec route_popup1;
extern const WindowSpec route_popup3;
extern const WindowSpec stackctx_popup2;

/// One row of the window list: its creation routine, the global that keeps its record, its tables.
struct ConsoleWindow {
    std::string_view routine;
    std::string_view record;
    const WindowSpec& spec;
};

inline constexpr std::size_t window_count = 17;

/// The windows in their order of creation.
extern const std::array<ConsoleWindow, window_count> console_windows;

/// The records of the console's windows, made by `create` in the order of the list.
class ConsoleWindowSet {
public:
    /// Creates every window whose record is still missing; answers false when a record cannot be had.
    bool create(const ProcedureTable& procedures = console_procedures());

    WindowRecord* record(std::size_t index) const { return records_[index].get(); }
    /// The record kept under the global's name, such as "Stackmgr_popup4"; none for an unknown name.
    WindowRecord* record(std::string_view global) const;
    toolkit::Frame* main_frame() const { return records_[0] ? records_[0]->frame() : nullptr; }

    ~ConsoleWindowSet();

private:
    std::array<std::unique_ptr<WindowRecord>, window_count> records_;
};

}  // namespace kesta::console::windows
