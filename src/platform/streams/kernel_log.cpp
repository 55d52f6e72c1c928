/*
 * Hands each entry to the sink, or to standard error while none is set, and keeps the one trace
 * filter that `strlog` consults before it formats a text.
 */
#include "platform/streams/kernel_log.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace kesta::streams {
namespace {

struct TraceFilter {
    std::uint16_t module_id;
    int level;
};

std::function<void(const LogEntry&)> log_sink;
std::optional<TraceFilter> trace_filter;
void (*log_flush)() = nullptr;

void to_standard_error(const LogEntry& entry) {
    std::fputs(entry.text.c_str(), stderr);
    if (entry.text.empty() || entry.text.back() != '\n') std::fputc('\n', stderr);
}

}  // namespace

void set_log_sink(std::function<void(const LogEntry&)> sink) {
    log_sink = std::move(sink);
}

void set_log_flush(void (*flush)()) {
    log_flush = flush;
}

void flush_log() {
    if (log_flush) log_flush();
}

// Mirrors whether `trace_filter` holds a value, so that the inline `trace_wanted` can answer
// without a call; whatever changes one must change the other.
bool trace_filter_set = false;

void set_trace_filter(std::uint16_t module_id, int level) {
    trace_filter = TraceFilter{module_id, level};
    trace_filter_set = true;
}

void clear_trace_filter() {
    trace_filter.reset();
    trace_filter_set = false;
}

bool trace_filter_keeps(std::uint16_t module_id, int level) {
    if (!trace_filter) return false;
    // A filter of module 0 and level 3 keeps level 3 of every module and drops level 4.
    return (trace_filter->module_id == 0 || trace_filter->module_id == module_id) && level <= trace_filter->level;
}

void log_entry(LogEntry entry) {
    if (log_sink)
        log_sink(entry);
    else
        to_standard_error(entry);
    // The kind is checked too, because a trace may carry level 3, the value of CE_PANIC, without
    // being a panic.
    if (entry.kind == LogEntry::Kind::common_error && entry.level == CE_PANIC) std::abort();
}

}  // namespace kesta::streams
