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

std::string stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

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

    int target() const { return file ? file.get() : STDERR_FILENO; }
};

LogFile& log_file() {
    static LogFile the_file;
    return the_file;
}

}  // namespace

void log_to(FileDescriptor file) {
    {
        const std::scoped_lock lock{log_file().mutex};
        log_file().file = std::move(file);
    }
    streams::set_log_sink([](const streams::LogEntry& entry) {
        std::string text = entry.text;
        while (text.ends_with('\n')) text.pop_back();
        std::string line = stamp() + " stackhost: ";
        if (entry.kind == streams::LogEntry::Kind::trace) line += "[" + std::to_string(entry.module_id) + "] ";
        line += text + "\n";
        const std::scoped_lock lock{log_file().mutex};
        write_all(log_file().target(), line);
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
