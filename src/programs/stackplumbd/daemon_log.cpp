/*
 * Routes each text to the system log, standard error or the logging daemon's mailbox, depending on
 * two states that callers change: whether standard error is still open and whether a mailbox has
 * been set.
 */
#include "programs/stackplumbd/daemon_log.h"

#include <syslog.h>

#include "base/files.h"

namespace kesta::plumb {

DaemonLog::DaemonLog(SystemLog system_log, ErrorStream error_stream)
    : system_log_(std::move(system_log)), error_stream_(std::move(error_stream)) {
    if (!system_log_) system_log_ = [](const std::string& line) { syslog(LOG_ERR, "%s", line.c_str()); };
    if (!error_stream_) error_stream_ = [](const std::string& text) { write_all(2, text); };
}

void DaemonLog::error(const std::string& text) {
    system_log_(text);
    // The new line is added only when the text lacks one, so callers may pass either form.
    if (error_open_) error_stream_(text.ends_with('\n') ? text : text + '\n');
}

void DaemonLog::report(const std::string& text) {
    system_log_(std::string{daemon_name} + " : " + text);
    if (error_open_) error_stream_(text.ends_with('\n') ? text : text + '\n');
}

void DaemonLog::trace(const std::string& text) {
    if (error_open_)
        error_stream_(text);
    else
        system_log_(text);
}

void DaemonLog::message(const std::string& text) {
    if (logger_)
        logger_->send(0, 0, daemon_name, text);
    else
        system_log_(std::string{daemon_name} + ": " + text);
}

}  // namespace kesta::plumb
