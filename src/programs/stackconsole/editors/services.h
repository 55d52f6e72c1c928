// What the console hands its editors: its windows, both models, the engine connection, the save, the console
// window and the error exit. Every editor reaches the console through this alone, so that an editor can also run
// over a scripted engine without the rest of the console.
#pragma once

#include <functional>
#include <string_view>

#include "lib/cmd/connection.h"
#include "programs/stackconsole/model/configuration.h"
#include "programs/stackconsole/model/errors.h"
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
    /// Whether the console is attached to a running stack, not restarting it.
    std::function<bool()> running = [] { return true; };
    /// `write_console`: appends a line to the console window.
    std::function<void(std::string_view)> write_console = [](std::string_view) {};
    /// `osi_error`: reports the error and ends the console. When it returns, the error is thrown instead.
    std::function<void(const ConsoleError&)> error_exit;

    [[noreturn]] void fail(const ConsoleError& error) const {
        if (error_exit) error_exit(error);
        throw error;
    }
    void write_backup() const { save(ModelSelector::backup); }
    void write_configuration() const { save(ModelSelector::stack); }

    windows::WindowRecord* record(std::string_view global) const { return windows.record(global); }
    toolkit::Frame* frame(std::string_view global) const {
        auto* found = windows.record(global);
        return found ? found->frame() : nullptr;
    }
    /// The frame of a window, and a control of it by name, that the window tables make; one they do not make is
    /// an internal error.
    toolkit::Frame& window(std::string_view global) const {
        auto* found = frame(global);
        if (!found) missing_object();
        return *found;
    }
    template <class Control>
    Control& control(std::string_view window, std::string_view name) const {
        auto* found = windows.record(window);
        auto* control = found ? dynamic_cast<Control*>(found->object(name)) : nullptr;
        if (!control) missing_object();
        return *control;
    }

private:
    [[noreturn]] void missing_object() const { fail(ConsoleError(error_code::generic, ErrorClass::configuration)); }
};

}  // namespace kesta::console::editors
