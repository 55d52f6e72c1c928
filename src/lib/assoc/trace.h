// The library's trace: time-stamped lines of each call at the levels of `ap_trace`, and the detail and note of the
// last condition noted, which only the trace shows.
#pragma once

#include <fmt/printf.h>
#include <kesta/assoc.h>
#include <kesta/assoc_internals.h>

#include <cstdint>
#include <source_location>
#include <span>
#include <string>

namespace kesta::assoc {

/// Levels of `ap_trace` that show the entry and exit of a call.
inline constexpr int call_levels = AP_TRACE_CALLS | AP_TRACE_ARGS | AP_TRACE_RESULTS | AP_TRACE_INTERNAL;

inline bool tracing(int levels) {
    return (ap_trace & levels) != 0;
}

/// The detail of the last condition noted goes into `ag_msg`, cut to fit, and its note is `ag_catmsg`.
void set_detail(const std::string& text);

template <typename... Args>
void detail(const char* format, const Args&... args) {
    set_detail(fmt::sprintf(format, args...));
}

/// Its note is `ag_catmsg`, a copy in the library's own storage: a text made for the occasion does not outlive the
/// call that made it, and the note is shown again by any later failure that notes nothing of its own. Null for none.
void note(const char* text);

/// Writes the time stamp, "hh:mm:ss ", of the local time.
void log_time();

/// Writes `length` octets as dump lines indented by `indent` blanks.
void hex_dump(const unsigned char* data, int length, int indent);

/// Under `level`, names the primitive whose user data was sent or handed over and dumps at most
/// `ap_trace_max_udata` octets of it.
void dump_user_data(const char* sytype, const unsigned char* data, std::uint32_t length, int level);

/// The trace of one call: its entry line on construction, then its argument, value and exit lines.
class CallTrace {
public:
    // Every call of the library makes one and passes it a few lines, nearly always while nothing is traced: the
    // look at the levels is made where the line is asked for, and only a line that is shown is made.

    /// `exported` for the functions of the published interface, whose lines follow the call levels.
    CallTrace(const char* function, bool exported) : function_(function), exported_(exported) {
        if (shown()) show_entry();
    }
    /// For an internal routine that writes no entry line: only the lines asked for later.
    struct Unannounced {};
    CallTrace(const char* function, Unannounced) : function_(function), exported_(false) {}

    template <typename... Args>
    void argument(const char* format, const Args&... args) const {
        if (tracing(exported_ ? AP_TRACE_ARGS : AP_TRACE_INTERNAL)) show(" >  ", format, args...);
    }
    template <typename... Args>
    void result(const char* format, const Args&... args) const {
        if (tracing(exported_ ? AP_TRACE_RESULTS : AP_TRACE_INTERNAL)) show(" <  ", format, args...);
    }
    /// Values of the library's own, shown on the internal level.
    template <typename... Args>
    void on_entry(const char* format, const Args&... args) const {
        if (tracing(AP_TRACE_INTERNAL)) show(" >  ", format, args...);
    }
    template <typename... Args>
    void on_exit(const char* format, const Args&... args) const {
        if (tracing(AP_TRACE_INTERNAL)) show(" <  ", format, args...);
    }

    int exit(int result) const {
        if (shown()) show_exit(result, false);
        return result;
    }
    int exit_hex(int result) const {
        if (shown()) show_exit(result, true);
        return result;
    }
    char* exit_text(char* result) const;
    void exit_void() const;

    /// The failure lines, with the source position, and -1.
    int fail(bool sets_errno = true, std::source_location where = std::source_location::current()) const;

    /// The warning lines of a noted condition that is no failure.
    void warn(std::source_location where = std::source_location::current()) const;

    /// The error lines of a fault that the call survives (it goes on, or hands the caller an abort).
    void error(std::source_location where = std::source_location::current()) const;

private:
    bool shown() const { return exported_ ? tracing(call_levels) : tracing(AP_TRACE_INTERNAL); }
    static void line(const char* prefix, const std::string& item);
    template <typename... Args>
    [[gnu::noinline]] static void show(const char* prefix, const char* format, const Args&... args) {
        line(prefix, fmt::sprintf(format, args...));
    }
    void show_entry() const;
    void show_exit(int result, bool in_hex) const;

    const char* function_;
    bool exported_;
};

}  // namespace kesta::assoc
