// Where the daemon's messages go: the system log, its standard error while that is open, and the logging
// daemon's mailbox once that daemon runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "programs/stackplumbd/mailbox.h"

namespace kesta::plumb {

inline constexpr std::string_view daemon_name = "stackplumbd";

class DaemonLog {
public:
    /// Takes each system-log line; by default syslog(3) at LOG_ERR.
    using SystemLog = std::function<void(const std::string& line)>;
    /// Takes what goes to standard error; by default the descriptor 2.
    using ErrorStream = std::function<void(const std::string& text)>;

    DaemonLog(SystemLog system_log = {}, ErrorStream error_stream = {});

    /// An error of a statement or of the start: the system log, and standard error while it is open.
    void error(const std::string& text);
    /// A report of the start ("stackplumbd : text"); standard error gets the text and a new line.
    void report(const std::string& text);
    /// A verbose or debug trace: standard error while it is open, else the system log.
    void trace(const std::string& text);
    /// The daemon's own line (`log_msg`): the system log until the logging daemon runs, then its mailbox.
    void message(const std::string& text);

    /// Standard error has been closed.
    void detach() { error_open_ = false; }
    bool error_open() const { return error_open_; }

    /// From now on `message` writes to these mailboxes.
    void use_logger(Mailboxes* mailboxes) { logger_ = mailboxes; }
    Mailboxes* logger() const { return logger_; }

private:
    SystemLog system_log_;
    ErrorStream error_stream_;
    bool error_open_ = true;
    Mailboxes* logger_ = nullptr;
};

}  // namespace kesta::plumb
