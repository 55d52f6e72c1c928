#include "platform/host/host_log.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <utility>

#include "base/root.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/scheduler.h"

namespace kesta::host {

namespace {

/// The highest strlog level.
constexpr int every_level = 9;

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

/// The lines that the modules log in one turn of the host's loop, written together once the turn's work is done.
/// Whole lines only; the room is fixed, so that a crash can write out what it holds from a signal handler.
struct PendingLines {
    static constexpr std::size_t room = 16384;
    char text[room];
    std::atomic<std::size_t> length{0};

    bool fits(std::size_t size) const { return length.load(std::memory_order_relaxed) + size <= room; }
    void add(std::string_view line) {
        const std::size_t at = length.load(std::memory_order_relaxed);
        std::memcpy(text + at, line.data(), line.size());
        std::atomic_signal_fence(std::memory_order_release);
        length.store(at + line.size(), std::memory_order_relaxed);
    }
};

/// The file the log goes to; standard error when it holds none. A reopening replaces it between two lines.
struct LogFile {
    std::mutex mutex;
    FileDescriptor file;
    Stamp stamp;           ///< Under the mutex, with the line it stamps.
    std::string line;      ///< The line being made; its room is kept from one line to the next.
    PendingLines pending;  ///< Lines that wait for the end of the turn, under the mutex.

    int target() const { return file ? file.get() : STDERR_FILENO; }

    /// Writes what waits; under the mutex.
    void write_pending() {
        const std::size_t length = pending.length.load(std::memory_order_relaxed);
        if (length == 0) return;
        write_all(target(), {pending.text, length});
        pending.length.store(0, std::memory_order_relaxed);
    }

    ~LogFile() { write_pending(); }
};

LogFile& log_file() {
    static LogFile the_file;
    return the_file;
}

/// The signals by which the host ends on a fault of its own, and what they did before the log's handler.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction before_the_log[std::size(fatal_signals)];

/// Writes out the lines that wait, then lets the signal do what it did before: the fault comes again, or abort
/// raises it again, under the earlier action. Only calls safe in a signal handler; the host has one thread.
void write_pending_on_fault(int signal) {
    LogFile& log = log_file();
    const std::size_t length = log.pending.length.load(std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_acquire);
    for (std::size_t written = 0; written < length;) {
        ssize_t count = ::write(log.target(), log.pending.text + written, length - written);
        if (count <= 0 && errno != EINTR) break;
        if (count > 0) written += static_cast<std::size_t>(count);
    }
    log.pending.length.store(0, std::memory_order_relaxed);
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
        if (fatal_signals[i] == signal) sigaction(signal, &before_the_log[i], nullptr);
}

void write_pending_on_faults() {
    static bool installed = false;
    if (std::exchange(installed, true)) return;
    struct sigaction action {};
    action.sa_handler = write_pending_on_fault;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i) sigaction(fatal_signals[i], &action, &before_the_log[i]);
}

/// Writes the lines that wait, if any; for the end of a turn.
void write_pending_lines() {
    LogFile& log = log_file();
    const std::scoped_lock lock{log.mutex};
    log.write_pending();
}

}  // namespace

void log_to(FileDescriptor file) {
    {
        const std::scoped_lock lock{log_file().mutex};
        log_file().write_pending();
        log_file().file = std::move(file);
    }
    write_pending_on_faults();
    // A line that a module logs waits for the end of the turn of the host's loop in which it was logged, when the
    // lines of the turn are written together in one call, in order; a fault of the host writes them out before
    // it ends the host. Every other line (the host's own, and a panic, which ends the host at once) is written at
    // once, after those that wait.
    streams::set_log_sink([](const streams::LogEntry& entry) {
        std::string_view text = entry.text;
        while (text.ends_with('\n')) text.remove_suffix(1);
        LogFile& log = log_file();
        const std::scoped_lock lock{log.mutex};
        std::string& line = log.line;
        line.assign(log.stamp.at(std::time(nullptr)));
        line += " stackhost: ";
        if (entry.kind == streams::LogEntry::Kind::trace) {
            char number[8];
            auto end = std::to_chars(number, number + sizeof number, entry.module_id).ptr;
            line += '[';
            line.append(number, end);
            line += "] ";
        }
        line += text;
        line += '\n';
        const bool panic = entry.kind == streams::LogEntry::Kind::common_error && entry.level == streams::CE_PANIC;
        // Module code runs only inside the loop's turns, whose deferred work runs before the loop waits again.
        if (!panic && streams::running_module() != nullptr && line.size() <= PendingLines::room) {
            if (!log.pending.fits(line.size())) log.write_pending();
            log.pending.add(line);
            streams::Scheduler::current().defer(write_pending_lines);
            return;
        }
        log.write_pending();
        write_all(log.target(), line);
    });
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
        log_file().write_pending();
        log_file().file = std::move(fresh);
    }
    streams::cmn_err(streams::CE_CONT, "opened var/log/stackhost.log again on SIGHUP");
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
