// The restart of the stack daemon from the console: the init script run with "stop", then with "start", each in
// a child process of its own whose output goes to the restart log.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace kesta::console {

inline constexpr std::string_view init_script_path = "/etc/init.d/stackplumb";
inline constexpr std::string_view restart_log_path = "/tmp/S90stackplumb.log";

/// The init script's exit status when user processes still hold the stack open.
inline constexpr int stack_in_use_status = 17;

/// What a stage of the restart came to.
enum class RestartOutcome {
    ignored,       ///< a child of the restart still runs, or the child is not the restart's
    stopping,      ///< the stop child runs
    starting,      ///< the stop succeeded and the start child runs
    stack_in_use,  ///< the stop failed: processes hold the stack
    stop_failed,
    start_failed,
    up,  ///< the daemon runs again
};

class StackRestart {
public:
    StackRestart();

    /// Starts the stop child; ignored while a child of the restart runs. A child that cannot be made is a failed
    /// stop.
    RestartOutcome begin();
    /// Continues after `pid` ended with the wait status: starts the start child after a good stop. Death by a
    /// signal is a failure of that stage.
    RestartOutcome child_ended(pid_t pid, int status);

    /// The child that runs, or 0.
    pid_t child() const { return child_; }
    /// The output of the last stage; empty when its log cannot be read.
    std::optional<std::string> log_text() const;

private:
    enum class Stage { idle, stopping, starting };
    /// Runs the script with the word in a new process group, its output to a new log; 0 when it cannot run.
    pid_t run_script(const char* word);

    Stage stage_ = Stage::idle;
    pid_t child_ = 0;
};

}  // namespace kesta::console
