// A real stackhost for a test: started as a daemon in the test's own root, stopped with SIGTERM, and its end
// awaited, so that a test sees it exit cleanly (the sanitizers' leak check included).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace kesta::test {

/// What a start of the program gave: its exit status and what it wrote on standard error.
struct StartResult {
    int status = -1;
    std::string errors;
};

/// Where, in its root, a host's sanitizer reports go, each file named with a dot and the host's process id after it.
inline constexpr std::string_view sanitizer_log = "/var/log/sanitizer";

class HostProcess {
public:
    /// Writes `settings` (when given) as the root's stackhost.toml.
    explicit HostProcess(std::optional<std::string> settings = std::nullopt);
    /// Stops the host if it runs.
    ~HostProcess();

    /// Runs `stackhost --daemon` with `options` after it, which returns once the daemon serves.
    StartResult start(const std::vector<std::string>& options = {});
    /// SIGTERM, then the daemon's exit status.
    int stop();
    /// SIGKILL, as a crash would end it.
    void kill_hard();

    pid_t pid() const { return pid_; }
    /// The daemon's resident memory, in kilobytes.
    long resident_kilobytes() const;

    TemporaryRoot root;

private:
    int await_end();
    pid_t pid_ = 0;
};

/// A node of a test: a stack host in a root of its own, whose stack stackplumbd builds from a configuration file.
class StackNode {
public:
    /// Writes the host's settings and the daemon's configuration file into the root.
    StackNode(const std::string& settings, const std::string& configuration);
    /// Stops the daemon, then the host.
    ~StackNode();

    /// Starts the host and has the daemon build the stack; what failed, if anything did.
    std::optional<std::string> start();
    /// Runs a program of the build tree against this node to its end: its exit status; its output in "/NAME.out"
    /// and "/NAME.err" of the root.
    int run(const std::string& program, std::vector<std::string> arguments, const std::string& name);
    /// What a program run by `run` wrote on its standard output.
    std::string output(const std::string& name) const;

    HostProcess host;
    pid_t daemon = 0;
};

/// The exit status of a child of this process once it has ended, 128 + the signal that ended it, or -1.
int exit_status(pid_t child);
/// What a file holds; empty when it cannot be read.
std::string contents(const std::string& path);

/// A stack that stackplumbd built on a started host from the configuration file in its root.
struct BuiltStack {
    pid_t daemon = 0;            ///< The daemon that serves it, from its lock file.
    bool lacks_methods = false;  ///< The engine was built without an access method the file names.
    std::string failure;         ///< Why the stack was not built; empty when it was.
};
/// Runs stackplumbd against the host's root, its output in "/stackplumbd.out" and "/stackplumbd.err".
BuiltStack build_stack(const HostProcess& host);
/// Ends a daemon with SIGTERM and waits for it.
void end_daemon(pid_t daemon);

/// Starts a program with its standard output and error in the root's files "/NAME.out" and "/NAME.err"; its process
/// id.
pid_t spawn_program(const TemporaryRoot& root, const std::string& program, std::vector<std::string> arguments,
                    const std::string& name);
/// Runs a program to its end as a user without rights, with its output in the root's files as above; its exit
/// status. The root must be open to every user.
int run_as_stranger(const TemporaryRoot& root, const std::string& program, std::vector<std::string> arguments,
                    const std::string& name);
/// Waits, for up to `patience` of real time, until a file of the root holds every text in order.
bool file_shows(const TemporaryRoot& root, const std::string& file, std::initializer_list<std::string_view> texts,
                std::chrono::milliseconds patience = std::chrono::seconds(20));
/// Whether a trace shows, in order, the session, presentation and ACSE layers of an association that assoc_call
/// makes with one value of 100 octets, and the transport connection's release; the line it lacks when not.
testing::AssertionResult shows_small_association(const std::string& trace);

}  // namespace kesta::test
