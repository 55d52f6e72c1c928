// What the console hands its editors: its windows, both models, the engine connection, and the save.
#pragma once

#include <functional>

#include "lib/cmd/connection.h"
#include "programs/stackconsole/model/configuration.h"
#include "programs/stackconsole/windows/console_windows.h"

namespace kesta::console::editors {

struct ConsoleServices {
    windows::ConsoleWindowSet& windows;
    Configuration& configuration;
    cmd::ConnectionContext& ctx;
    /// `osimain_save`: writes the configuration file or the backup; a failure ends the console.
    std::function<void(ModelSelector)> save;
    /// Raised by each -j: the remote X.25 features code their first octet for ISO 8878.
    int iso8878 = 0;
    /// Whether the driver runs in its compatibility mode, where the application selectors are edited.
    std::function<bool()> compatibility_mode = [] { return false; };

    windows::WindowRecord* record(std::string_view global) const { return windows.record(global); }
    toolkit::Frame* frame(std::string_view global) const {
        auto* found = windows.record(global);
        return found ? found->frame() : nullptr;
    }
};

}  // namespace kesta::console::editors
