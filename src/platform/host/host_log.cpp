#include "platform/host/host_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <ctime>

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

}  // namespace

void log_to(int file) {
    int target = file >= 0 ? file : STDERR_FILENO;
    streams::set_log_sink([target](const streams::LogEntry& entry) {
        std::string text = entry.text;
        while (text.ends_with('\n')) text.pop_back();
        std::string line = stamp() + " stackhost: ";
        if (entry.kind == streams::LogEntry::Kind::trace) line += "[" + std::to_string(entry.module_id) + "] ";
        line += text + "\n";
        write_all(target, line);
    });
}

FileDescriptor open_host_log() {
    return open_own_file(rooted("/var/log/stackhost.log"), O_WRONLY | O_APPEND | O_CREAT, 0644);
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
