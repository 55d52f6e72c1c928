#include "platform/host/host_log.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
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

/// The whole lines held and not yet written, as a fatal signal's handler may read them: where they lie, how many
/// octets, and the file they go to. Set only between lines, never while one is being made.
struct HeldForAFault {
    std::atomic<const char*> octets{nullptr};
    std::atomic<std::size_t> size{0};
    std::atomic<int> target{STDERR_FILENO};
};

HeldForAFault held_for_a_fault;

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
        held_for_a_fault.size = 0;
        write_all(target(), lines);
        lines.clear();
    }
    /// Under the mutex: room for a line of `text`, made before the line so that making it moves no held octets.
    /// Held lines stay under `most_held`, so the room kept takes any line shorter than that as well; a longer one
    /// has what is held written first.
    void make_room(std::size_t text) {
        constexpr std::size_t stamp_and_names = 64;
        if (lines.capacity() - lines.size() >= text + stamp_and_names) return;
        write_out();
        lines.reserve(most_held + std::max(most_held, text) + stamp_and_names);
    }
    /// Under the mutex, once a line is whole.
    void publish() {
        held_for_a_fault.target = target();
        held_for_a_fault.octets = lines.data();
        held_for_a_fault.size = lines.size();
    }
};

/// The signals of a fault that ends the host, whose handlers first write the lines its turn held.
constexpr std::array fatal_signals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
/// The actions these signals had before, taken again once the held lines are written.
std::array<struct sigaction, fatal_signals.size()> earlier_actions{};

void write_held_on_fault(int signal, siginfo_t* info, void* context) {
    if (const std::size_t size = held_for_a_fault.size.exchange(0)) {
        const char* octets = held_for_a_fault.octets;
        for (std::size_t done = 0; done < size;) {
            const ssize_t wrote = ::write(held_for_a_fault.target, octets + done, size - done);
            if (wrote <= 0 && errno != EINTR) break;
            if (wrote > 0) done += static_cast<std::size_t>(wrote);
        }
    }
    for (std::size_t i = 0; i < fatal_signals.size(); ++i) {
        if (fatal_signals[i] != signal) continue;
        const struct sigaction& earlier = earlier_actions[i];
        if ((earlier.sa_flags & SA_SIGINFO) != 0 && earlier.sa_sigaction != nullptr) {
            earlier.sa_sigaction(signal, info, context);
            return;
        }
        if (earlier.sa_handler != SIG_DFL && earlier.sa_handler != SIG_IGN && earlier.sa_handler != nullptr) {
            earlier.sa_handler(signal);
            return;
        }
        sigaction(signal, &earlier, nullptr);
    }
    // A fault comes back when the handler returns, now to the action it had before; a signal sent is sent again.
    if (info == nullptr || info->si_code <= 0) raise(signal);
}

/// Has the fatal signals write what a turn held before they end the host, once.
void write_held_lines_on_faults() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = write_held_on_fault;
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < fatal_signals.size(); ++i)
            sigaction(fatal_signals[i], &action, &earlier_actions[i]);
        return true;
    }();
    (void)installed;
}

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
    write_held_lines_on_faults();
    // Each line is made whole and written whole, by itself or with the others its turn held: a line logged is in the
    // file before the host waits again or answers a program, and a panic or a fault writes it before the host stops.
    // Only a kill that no process can catch loses what a turn held.
    streams::set_log_sink([](const streams::LogEntry& entry) {
        std::string_view text = entry.text;
        while (text.ends_with('\n')) text.remove_suffix(1);
        LogFile& log = log_file();
        const std::scoped_lock lock{log.mutex};
        log.make_room(text.size());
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
        log.publish();
        const bool stops_host = entry.kind == streams::LogEntry::Kind::common_error && entry.level == streams::CE_PANIC;
        if (!log.holding || stops_host || lines.size() >= most_held) log.write_out();
    });
    streams::set_log_flush(write_held_lines);
}

std::string host_log_path() {
    return rooted("/var/log/stackhost.log");
}

FileDescriptor open_host_log() {
    return open_own_file(host_log_path(), O_WRONLY | O_APPEND | O_CREAT, 0644);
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
    // Most turns log nothing: a line held is published before its turn goes on, so none is held while this reads 0.
    if (held_for_a_fault.size.load(std::memory_order_relaxed) == 0) return;
    LogFile& log = log_file();
    const std::scoped_lock lock{log.mutex};
    log.write_out();
}

std::optional<std::string> ask_for_traces(std::string_view request, const std::set<std::uint16_t>& known_ids) {
    if (request == "all") {
        streams::set_trace_filter(0, every_level);
        return std::nullopt;
    }
    auto colon = request.find(':');
    auto module = number(request.substr(0, colon));
    if (!module || *module > UINT16_MAX)
        return fmt::format("--trace {}: give all, or a module's log id with a level after a colon", request);
    if (!known_ids.contains(static_cast<std::uint16_t>(*module)))
        return fmt::format("--trace {}: no module traces under the id {}", request, *module);
    auto level = colon == std::string_view::npos ? std::optional{every_level} : number(request.substr(colon + 1));
    if (!level || *level > every_level) return fmt::format("--trace {}: the levels are 0 to {}", request, every_level);
    streams::set_trace_filter(static_cast<std::uint16_t>(*module), *level);
    return std::nullopt;
}

}  // namespace kesta::host
