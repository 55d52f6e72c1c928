// The console's spine between its windows and the notifier loop: the start (user, single instance, both models,
// the engine), the single error exit, the main window's Save, and the restart of the stack daemon.
#pragma once

#include <memory>
#include <optional>

#include "lib/cmd/connection.h"
#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/model/configuration.h"
#include "programs/stackconsole/model/engine.h"
#include "programs/stackconsole/model/restart.h"
#include "programs/stackconsole/model/saving.h"
#include "programs/stackconsole/model/startup.h"
#include "programs/stackconsole/windows/console_windows.h"

namespace kesta::console {

namespace editors {
class AddressEditor;
class DeviceEditor;
class ResourceEditor;
class StackManager;
}  // namespace editors

/// The options of the command line.
struct ConsoleOptions {
    int debug = 0;    ///< raised by each -d
    int iso8878 = 0;  ///< raised by each -j: the remote X.25 features code their first octet for ISO 8878
};

class Console {
public:
    Console(windows::ConsoleWindowSet& windows, ConsoleOptions options);
    ~Console();

    /// `init_tool`: the start sequence. What the console does not survive goes to the error exit.
    void start();

    /// `osi_error`: reports the error, ends the console.
    [[noreturn]] void fail(const ConsoleError& error);

    /// `write_console`, `insert_console`.
    void write_console(std::string_view text);
    void insert_console(const std::string& text);

    /// The main window's "Save".
    void save();
    /// The Command menu's "Restart stackplumbd...".
    void restart();
    /// `check_changes`: whether an editor holds edits not yet applied.
    bool unapplied_changes() const;

    Configuration& configuration() { return configuration_; }
    /// The editors that the pending-changes check and the restart call, in the restart's order.
    editors::EditorSet& editors() { return editors_; }
    const ConsoleState& state() const { return state_; }
    bool running() const { return state_.run_mode == RunMode::running; }
    cmd::ConnectionContext& connection() { return ctx_; }
    windows::ConsoleWindowSet& windows() { return windows_; }

    /// `Fm_backup` and `Fm_stackplumb`: a file that cannot be written ends the console.
    void write_backup() { write_model(ModelSelector::backup); }
    void write_configuration() { write_model(ModelSelector::stack); }

    /// The frame of a window by the global that keeps its record, and a control of it by name; a window or
    /// control that the tables do not make is an internal error.
    toolkit::Frame& frame(std::string_view window);
    template <class Control>
    Control& control(std::string_view window, std::string_view name) {
        auto* control = dynamic_cast<Control*>(object(window, name));
        if (!control) missing_object();
        return *control;
    }

private:
    void make_editors();
    toolkit::Object* object(std::string_view window, std::string_view name);
    [[noreturn]] void missing_object();
    void write_model(ModelSelector selector);
    /// The main window's close: the quit question while edits are unapplied, then the end of the loop.
    void quit(toolkit::Frame& frame);
    void bind_procedures();
    void attach();
    void follow_child(pid_t child);
    void child_ended(pid_t pid, int status);
    void resume_after_restart();
    void set_editors_busy(bool busy);
    toolkit::Frame* main_frame() const { return windows_.main_frame(); }
    toolkit::Frame* console_frame() const;
    int ask(toolkit::Frame* over, std::string_view text, std::initializer_list<std::string_view> buttons) const;

    windows::ConsoleWindowSet& windows_;
    ConsoleOptions options_;
    ConsoleState state_;
    Configuration configuration_;
    cmd::ConnectionContext ctx_;
    Attachment attachment_;
    ConfigurationSaver saver_;
    StackRestart restart_;
    editors::EditorSet editors_;
    std::unique_ptr<editors::ResourceEditor> resources_;
    std::unique_ptr<editors::StackManager> stack_manager_;
    std::unique_ptr<editors::AddressEditor> addresses_;
    std::unique_ptr<editors::DeviceEditor> devices_;
};

}  // namespace kesta::console
