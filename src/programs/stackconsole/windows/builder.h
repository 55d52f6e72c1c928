// Builds a window from its tables: each object whose field is empty, each panel fitted after its
// objects, then the frame fitted and the panels stretched and the anchored groups placed again.
#pragma once

#include <string_view>

#include "programs/stackconsole/windows/procedures.h"
#include "programs/stackconsole/windows/record.h"

namespace kesta::console::windows {

/// Builds the window into `record`, or into a new one when none is given; answers the record, or
/// null when a new one cannot be had. `owner` is the main frame, or null for the main window.
WindowRecord* initialize_window(const WindowSpec& spec, WindowRecord* record, toolkit::Frame* owner,
                                const ProcedureTable& procedures = console_procedures());

/// Creates one object of the window again, with its creation attributes, in `parent` (its panel);
/// an editor does this after it destroyed the object. Answers the new object.
toolkit::Object* create_object(WindowRecord& record, std::string_view name, toolkit::Panel& parent,
                               const ProcedureTable& procedures = console_procedures());

}  // namespace kesta::console::windows
