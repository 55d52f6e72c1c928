// What every step of the configuration's execution shares: the daemon's settings, its log, the streams it calls,
// the devices the file has declared, and the way a step ends the daemon.
#pragma once

#include <functional>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>

#include "lib/config/prelink.h"
#include "lib/config/statements.h"
#include "programs/stackplumbd/daemon_log.h"
#include "programs/stackplumbd/stream_calls.h"

namespace kesta::plumb {

/// Settings from the command line.
struct Settings {
    int verbose = 0;              ///< 1: progress reports; 2: also the TPI dumps
    bool debug = false;           ///< debug reports
    bool lexer_trace = false;     ///< the lexer traces its states
    bool push_npi_trace = false;  ///< push the trace module on X.25 streams
    bool match_only = false;      ///< X.25 listening is strict: the marker file exists
    std::string program_name{daemon_name};
    std::string config_path;  ///< as the file names it, unrooted
};

/// Ends the daemon with `status`; caught once, where the daemon runs.
class DaemonExit : public std::runtime_error {
public:
    explicit DaemonExit(int status) : std::runtime_error("daemon exit"), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

/// `DevEntry`: one executed device statement.
struct DeviceEntry {
    std::string name;
    int stream = -1;  ///< -1 once closed by a statement or linked under another device
    std::optional<config::DeviceType> type;
    config::DeviceOptions options;
    // What the type's initialisation learned, for the link-type block.
    config::MacAddress mac_address{};
    config::X25Learned x25;
    std::uint32_t tidu_size = 0;
};

/// The devices of the file, newest first: a name declared twice finds its newer device.
class DeviceList {
public:
    DeviceEntry& add(DeviceEntry entry) { return entries_.emplace_front(std::move(entry)); }
    DeviceEntry* find(const std::string& name);
    /// Closes every stream still open; closing the stack device unlinks what was linked under it.
    void close_all(StreamCalls& streams);

private:
    std::list<DeviceEntry> entries_;
};

struct Plumbing {
    Settings& settings;
    DaemonLog& log;
    StreamCalls& streams;
    std::function<int()> line;  ///< the lexer's line count
    DeviceList devices;
    mutable int placed_line = 0;  ///< the line whose position was logged last

    /// `printerr`: the line that names the file and the line of the failing statement.
    void position() const;
    /// Logs the position line, unless a warning of the same statement gave it already, and `message`, then ends the
    /// daemon with status 1: whatever stops the start, the operator learns which statement of which file it was.
    [[noreturn]] void fail(const std::string& message) const;
    /// Logs the position line, unless given already for this statement, and `message`; the file goes on.
    void warn(const std::string& message) const;
    void verbose(const std::string& text, int level = 1) const {
        if (settings.verbose >= level) log.trace(text);
    }
    void debug(const std::string& text) const {
        if (settings.debug) log.trace(text);
    }
    /// Closes an entry's stream and marks it closed.
    void close(DeviceEntry& entry) const;
};

}  // namespace kesta::plumb
