/*
 * Holds the ordered list of window specs and creates, finds and releases one record for each row.
 * The list index ties these together: row i describes the record in slot i, so creation, lookup by
 * global name and teardown rest on one order. Row 0 must stay the main window, because its frame
 * becomes the owner of the rows after it.
 */
#include "programs/stackconsole/windows/console_windows.h"

namespace kesta::console::windows {

// The rows bind references to specs defined in other source files. Only their addresses are taken
// here, so the list does not depend on the order in which those files are initialized.
const std::array<ConsoleWindow, window_count> console_windows{{
    {"osimain_window1_objects_initialize", "Osimain_window1", osimain_window1},
    {"stackmgr_popup4_objects_initialize", "Stackmgr_popup4", stackmgr_popup4},
    {"stackmgr_popup2_objects_initialize", "Stackmgr_popup2", stackmgr_popup2},
    {"stackmgr_popup3_objects_initialize", "Stackmgr_popup3", stackmgr_popup3},
    {"stackmgr_popup5_objects_initialize", "Stackmgr_popup5", stackmgr_popup5},
    {"sap_SAPConfpopup_objects_initialize", "Sap_SAPConfpopup", sap_SAPConfpopup},
    {"sap_ApplSelpopup_objects_initialize", "Sap_ApplSelpopup", sap_ApplSelpopup},
    {"sap_SAPDumppopup_objects_initialize", "Sap_SAPDumppopup", sap_SAPDumppopup},
    {"device_popup1_objects_initialize", "Device_popup1", device_popup1},
    {"nsap_popup1_objects_initialize", "Nsap_popup1", nsap_popup1},
    {"osimain_popup1_objects_initialize", "Osimain_popup1", osimain_popup1},
    {"osimain_popup2_objects_initialize", "Osimain_popup2", osimain_popup2},
    {"osimain_popup3_objects_initialize", "Osimain_popup3", osimain_popup3},
    {"esis_popup1_objects_initialize", "Esis_popup4", esis_popup1},
    {"route_popup1_objects_initialize", "Route_popup1", route_popup1},
    {"route_popup3_objects_initialize", "Route_popup3", route_popup3},
    {"stackctx_popup2_objects_initialize", "Stackctx_popup2", stackctx_popup2},
}};

bool ConsoleWindowSet::create(const ProcedureTable& procedures) {
    for (std::size_t i = 0; i < window_count; ++i) {
        WindowRecord* kept = records_[i].get();
        // Slot 0 is filled before i reaches 1, so main_frame() can already answer the owner. A
        // kept record is passed back in, which lets a repeated call fill it instead of replacing
        // it.
        WindowRecord* record =
            initialize_window(console_windows[i].spec, kept, i == 0 ? nullptr : main_frame(), procedures);
        // Records made before the failure stay in their slots, and a later call picks them up
        // again.
        if (!record) return false;
        if (!kept) records_[i].reset(record);
    }
    return true;
}

// Compares the whole name, case included. Null can also mean a listed window that has not been
// created yet.
WindowRecord* ConsoleWindowSet::record(std::string_view global) const {
    for (std::size_t i = 0; i < window_count; ++i)
        if (console_windows[i].record == global) return records_[i].get();
    return nullptr;
}

// The test comes before the decrement, so the body sees 16 down to 0 and the unsigned index is not
// used after it wraps.
ConsoleWindowSet::~ConsoleWindowSet() {
    // The windows owned by the main frame go before it.
    for (std::size_t i = window_count; i-- > 0;) records_[i].reset();
}

}  // namespace kesta::console::windows
