// A real stackhost for a test: started as a daemon in the test's own root, stopped with SIGTERM, and its end
// awaited, so that a test sees it exit cleanly (the sanitizers' leak check included).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "support/paths.h"

namespace kesta::test {

/// What a start of the program gave: its exit status and what it wrote on standard error.
struct StartResult {
    int status = -1;
    std::string errors;
};

class HostProcess {
public:
    /// Writes `settings` (when given) as the root's stackhost.toml.
    explicit HostProcess(std::optional<std::string> settings = std::nullopt);
    /// Stops the host if it runs.
    ~HostProcess();

    /// Runs `stackhost --daemon`, which returns once the daemon serves.
    StartResult start();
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

}  // namespace kesta::test
