#include "platform/host/host_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>

#include "base/root.h"
#include "platform/streams/kernel_log.h"

namespace kesta::host {

namespace {

/// The highest strlog level.
constexpr int every_level = 9;

/// Held lines past this size go out without waiting for the end of their turn: a turn that traces much holds little.
constexpr std::size_t most_held = 64 * 1024;

/// The local time of a line, to the second. Lines come many to a second, so the text of the last second is kept:
/// a second is formatted once, and a change of the zone's offset only ever falls on a second's start.
class Stamp {
public:
    std::string_view at(std::time_t now) {
        if (now != second_ || length_ == 0) {
            std::tm local{};
            localtime_r(&now, &local);
            length_ = std::strftime(text_, sizeof text_, "%Y-%m-%d %H:%M:%S", &local);
            second_ = now;
        }
        return {text_, length_};
    }

private:
    std::time_t second_ = 0;
    char text_[32] = {};
    std::size_t length_ = 0;
};

std::optional<int> number(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

/// The file the log goes to; standard error when it holds none. A reopening replaces it between two lines.
struct LogFile {
    std::mutex mutex;
    FileDescriptor file;
    Stamp stamp;        ///< Under the mutex, with the line it stamps.
    std::string lines;  ///< Made and not yet written; their room is kept from one write to the next.
    bool holding = false;

    int target() const { return file ? file.get() : STDERR_FILENO; }
    /// Under the mutex.
    void write_out() {
        if (lines.empty()) return;
        write_all(target(), lines);
        lines.clear();
    }
};

LogFile& log_file() {
    static LogFile the_file;
    return the_file;
}

}  // namespace

void log_to(FileDescriptor file) {
    {
        const std::scoped_lock lock{log_file().mutex};
        log_file().write_out();
        log_file().file = std::move(file);
    }
    // Each line is made whole and written whole, by itself or with the others its turn held: a line logged is in the
    // file before the host waits again or answers a program, and a panic writes it before the host stops.
    streams::set_log_sink([](const streams::LogEntry& entry) {
        std::string_view text = entry.text;
        while (text.ends_with('\n')) text.remove_suffix(1);
        LogFile& log = log_file();
        const std::scoped_lock lock{log.mutex};
        std::string& lines = log.lines;
        lines += log.stamp.at(std::time(nullptr));
        lines += " stackhost: ";
        if (entry.kind == streams::LogEntry::Kind::trace) {
            char number[8];
            auto end = std::to_chars(number, number + sizeof number, entry.module_id).ptr;
            lines += '[';
            lines.append(number, end);
            lines += "] ";
        }
        lines += text;
        lines += '\n';
        const bool stops_host = entry.kind == streams::LogEntry::Kind::common_error && entry.level == streams::CE_PANIC;
        if (!log.holding || stops_host || lines.size() >= most_held) log.write_out();
    });
    streams::set_log_flush(write_held_lines);
}

FileDescriptor open_host_log() {
    return open_own_file(rooted("/var/log/stackhost.log"), O_WRONLY | O_APPEND | O_CREAT, 0644);
}

void reopen_host_log() {
    FileDescriptor fresh = open_host_log();
    if (!fresh) {
        streams::cmn_err(streams::CE_WARN,
                         "cannot open var/log/stackhost.log again (%s); the log goes on in the old file",
                         std::strerror(errno));
        return;
    }
    {
        const std::scoped_lock lock{log_file().mutex};
        log_file().write_out();
        log_file().file = std::move(fresh);
    }
    streams::cmn_err(streams::CE_CONT, "opened var/log/stackhost.log again on SIGHUP");
}

HeldLogLines::HeldLogLines() {
    const std::scoped_lock lock{log_file().mutex};
    log_file().holding = true;
}

HeldLogLines::~HeldLogLines() {
    const std::scoped_lock lock{log_file().mutex};
    log_file().write_out();
    log_file().holding = false;
}

void write_held_lines() {
    LogFile& log = log_file();
    const std::scoped_lock lock{log.mutex};
    log.write_out();
}

bool ask_for_traces(std::string_view request) {
    if (request == "all") {
        streams::set_trace_filter(0, every_level);
        return true;
    }
    auto colon = request.find(':');
    auto module = number(request.substr(0, colon));
    auto level = colon == std::string_view::npos ? std::optional{every_level} : number(request.substr(colon + 1));
    if (!module || !level || *module > UINT16_MAX) return false;
    streams::set_trace_filter(static_cast<std::uint16_t>(*module), *level);
    return true;
}

}  // namespace kesta::host
