// The console's start and end: who may run it, the single-instance file, reading both models, and what the
// console's single error exit shows, writes and returns for each error.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "lib/cmd/mailbox_error.h"
#include "platform/host/privilege.h"
#include "programs/stackconsole/model/configuration.h"
#include "programs/stackconsole/model/errors.h"
#include "programs/stackconsole/model/reader.h"

namespace kesta::console {

inline constexpr std::string_view pid_file_path = "/tmp/stackconsole_pid";

/// `run_mode`.
enum class RunMode { starting = 0, running = 1, restarting = 2 };

/// What the start and the error exit share.
struct ConsoleState {
    RunMode run_mode = RunMode::starting;
    ModelSelector is_parsing = ModelSelector::stack;  ///< the model being read
    /// Whether this console took the single-instance file, which it then gives up at whatever end it comes to.
    bool holds_single_instance = false;
};

/// Whether `process` may run the console: whether the host of the current root holds it privileged, as root, the
/// user that the stack directory belongs to, or a member of the host's `admin_group`.
bool privileged_user(const host::ProcessIdentity& process = host::own_identity());

/// `is_only_one`: takes the single-instance file for this process. False when it names a live process; a
/// file that names none, or no number, is taken over. Throws the system error (code 10) when the file cannot
/// be made or is not a plain file of the console's own user.
bool take_single_instance(pid_t self);

/// Removes the single-instance file at the end of a run.
void release_single_instance();

/// `parse_config`: reads the configuration file into the stack model, then the backup (or the configuration
/// file again when there is none) into the backup model.
void parse_configuration(Configuration& configuration, ConsoleState& state, ReaderOutput output);

/// What the error exit does for one error.
struct ErrorReport {
    std::string standard_error;         ///< written first
    std::optional<std::string> notice;  ///< shown with the single button "Exit"
    bool remove_backup = false;         ///< the backup file was found corrupt
    bool abort = false;                 ///< an internal inconsistency: end at once, with a core image
    int exit_status = 1;
};

/// `osi_error`: the report of an error met in `state`; `system_error` is errno at the failure, `engine_error`
/// the engine-access library's error words.
ErrorReport error_report(const ConsoleError& error, const ConsoleState& state, int system_error,
                         cmd::MailboxError engine_error);

/// `cleanup_and_exit`: the single-instance file goes when the console ran, or took it and then ended at its start.
void clean_up(const ConsoleState& state);

/// Ends the process with `status` from wherever the console is, its windows up or a notifier callback running:
/// standard output and error are flushed and the process ends without the program's exit handlers. Those would
/// take windows and the toolkit's application down after the toolkit's own static state has gone, which crashes.
[[noreturn]] void end_console(int status);

}  // namespace kesta::console
