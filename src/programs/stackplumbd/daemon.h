// The daemon around the configuration: its command line, the lock, the stack's modules cleared before the file
// runs, the hand-over to a background child, the logging daemon and the backups, and the shutdown at a signal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "programs/stackplumbd/plumbing.h"

namespace kesta::plumb {

/// The files of the daemon, unrooted.
namespace daemon_files {
inline constexpr const char* configuration = "/etc/DARIvave/stackplumb/stackplumbd.conf";
inline constexpr const char* status = "/tmp/stackplumbd.status";
inline constexpr const char* backup = "/var/DARIvave/stackplumb/stackplumbd.bak";
inline constexpr const char* older_backup = "/var/DARIvave/stackplumb/stackplumbd.bak-";
inline constexpr const char* match_only_marker = "/etc/DARIvave/stackplumb/listen.matchonly";
inline constexpr const char* mini_configuration = "/tmp/stackplumbd.XXXXXX";
inline constexpr const char* logger = "/usr/sbin/logkeeper";
inline constexpr const char* logger_mailbox = "/tmp/logkeeper.mbx";
inline constexpr const char* copy_program = "/bin/cp";
}  // namespace daemon_files

/// The configuration that -e runs in place of a file: start the engine unless it runs.
inline constexpr const char* mini_config = "opdv = \"/dev/stackmux0\" type oper\n"
                                           "initoper \"start\" on opdv\n"
                                           "close opdv\n";

/// The module name prefixes unloaded before the multiplexer, in this order.
inline const std::vector<std::string> stack_modules{"fcgate", "ticker", "cltsdev", "itotdev", "vcdev", "clns"};
inline constexpr const char* multiplexer = "stackmux";

struct CommandLine {
    Settings settings;
    bool mini_config = false;
    std::vector<std::string> surplus;  ///< arguments left after the options
};

/// Reads the options; ends the daemon with status 1 and the usage line for an unknown one.
CommandLine read_command_line(int argc, char** argv, DaemonLog& log);

/// Unloads the modules whose names begin with one of `prefixes`; 0, or errno of the first refusal.
int unload_modules(StreamCalls& streams, DaemonLog& log, const Settings& settings,
                   const std::vector<std::string>& prefixes);
/// The stack's modules, then the multiplexer.
int unload_stack(StreamCalls& streams, DaemonLog& log, const Settings& settings);

/// Runs the daemon; the first process's exit status.
int run_daemon(int argc, char** argv, StreamCalls& streams, DaemonLog& log);

}  // namespace kesta::plumb
