// The kernel's two logs: `cmn_err` for what an operator must see, and `strlog` for module traces, which cost
// nothing unless the host asked for them.
#pragma once

#include <fmt/printf.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kesta::streams {

/// How grave a `cmn_err` text is. CE_PANIC is for faults that no input can cause: the host stops after logging it.
enum CommonErrorLevel : int { CE_CONT = 0, CE_NOTE = 1, CE_WARN = 2, CE_PANIC = 3 };

/// The kinds of a `strlog` entry.
enum StrlogFlag : int {
    SL_ERROR = 0x01,
    SL_TRACE = 0x02,
    SL_CONSOLE = 0x04,
    SL_FATAL = 0x08,
    SL_NOTE = 0x10,
    SL_WARN = 0x20,
};

/// One text for the log.
struct LogEntry {
    enum class Kind { common_error, trace } kind;
    int level;  ///< CE_ level, or the strlog level.
    std::uint16_t module_id = 0;
    std::uint16_t sub_id = 0;
    int flags = 0;  ///< StrlogFlags.
    std::string text;
};

/// Where the texts go; by default to standard error.
void set_log_sink(std::function<void(const LogEntry&)> sink);
/// What writes out the texts that the sink holds, if it holds any; nothing by default.
void set_log_flush(void (*flush)());
/// Has the sink write out what it holds: what leaves the host after a text follows it into the log.
void flush_log();
/// Which `strlog` entries are kept: those of `module_id` (0: every module) at `level` or below; none until asked.
void set_trace_filter(std::uint16_t module_id, int level);
void clear_trace_filter();
/// Whether a filter is set: read only by `trace_wanted`.
extern bool trace_filter_set;
/// Whether the filter that is set keeps a trace of `module_id` at `level`.
bool trace_filter_keeps(std::uint16_t module_id, int level);
/// Whether an entry is kept. Most are traces with no filter set, told without a call.
inline bool trace_wanted(std::uint16_t module_id, int level, int flags) {
    // Errors and console texts are always kept; traces only as the filter says.
    if (flags & (SL_ERROR | SL_CONSOLE | SL_FATAL | SL_WARN | SL_NOTE)) return true;
    return trace_filter_set && trace_filter_keeps(module_id, level);
}

void log_entry(LogEntry entry);

/// Logs a printf-style text; the format is checked against its arguments by the formatting library.
template <class... Arguments>
void cmn_err(CommonErrorLevel level, std::string_view format, const Arguments&... arguments) {
    log_entry({LogEntry::Kind::common_error, level, 0, 0, 0, fmt::sprintf(format, arguments...)});
}

/// Logs a module's trace, formatted only when it is wanted; always returns 0.
template <class... Arguments>
int strlog(std::uint16_t module_id, std::uint16_t sub_id, int level, int flags, std::string_view format,
           const Arguments&... arguments) {
    if (trace_wanted(module_id, level, flags))
        log_entry({LogEntry::Kind::trace, level, module_id, sub_id, flags, fmt::sprintf(format, arguments...)});
    return 0;
}

}  // namespace kesta::streams
