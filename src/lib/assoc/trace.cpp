/*
 * Keeps the current detail and note texts and writes trace lines to ap_trace_fp. Callers set the
 * two texts first, then call fail, warn or error, which print whatever texts are current at that
 * moment. Some functions test the trace level themselves, while log_time, hex_dump, show_entry,
 * show_exit and line write unconditionally and leave that test to their caller. The texts live in
 * shared static storage, so a later message replaces an earlier one.
 */
#include "lib/assoc/trace.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "lib/assoc/endpoint.h"

extern "C" {
// Points into ag_gcb, so both names reach the same text.
KESTA_ASSOC_EXPORT char* ag_msg = ag_gcb.msg;
KESTA_ASSOC_EXPORT const char* ag_catmsg = nullptr;
}

namespace kesta::assoc {

// Text too long for the buffer loses its tail; one octet is held back for the terminator.
void set_detail(const std::string& text) {
    const std::size_t length = std::min(text.size(), sizeof ag_gcb.msg - 1);
    std::memcpy(ag_msg, text.data(), length);
    ag_msg[length] = '\0';
}

// Copies the text, so the caller's string need not outlive the call. Null clears the note, which
// the printing functions then show as an empty line.
void note(const char* text) {
    static char kept[AP_MESSAGE_ROOM];
    if (!text) {
        ag_catmsg = nullptr;
        return;
    }
    const std::size_t length = strnlen(text, sizeof kept - 1);
    // memmove allows for `text` being ag_catmsg itself, which may already point into `kept`.
    std::memmove(kept, text, length);
    kept[length] = '\0';
    ag_catmsg = kept;
}

// Writes no newline, so the caller must finish the line. Fields are padded to two digits, as in
// 09:05:03.
void log_time() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    fmt::fprintf(ap_trace_fp, "%2.2d:%2.2d:%2.2d ", local.tm_hour, local.tm_min, local.tm_sec);
}

void dump_user_data(const char* sytype, const unsigned char* data, std::uint32_t length, int level) {
    if (!tracing(level)) return;
    // A negative ap_trace_max_udata counts as 0. With a limit of 32, 100 octets are headed
    // (32/100) and only the first 32 are dumped.
    const int shown = static_cast<int>(std::clamp<long>(length, 0, std::max(ap_trace_max_udata, 0)));
    fmt::fprintf(ap_trace_fp, " >  sytype = %s\n", sytype);
    fmt::fprintf(ap_trace_fp, " >  ubuf->buf = (%d/%d)\n", shown, length);
    hex_dump(data, shown, 4);
}

void hex_dump(const unsigned char* data, int length, int indent) {
    constexpr int per_line = 16;
    indent = std::clamp(indent, 0, 12);
    for (int start = 0; start < length; start += per_line) {
        int count = std::min(per_line, length - start);
        std::string text(static_cast<std::size_t>(indent), ' ');
        for (int i = 0; i < count; ++i) text += fmt::sprintf("%2.2X ", data[start + i]);
        // Pads a short last row so that its text column lines up. For 20 octets the second row
        // holds 4, so 3 * 12 = 36 spaces are added.
        text.append(3 * static_cast<std::size_t>(per_line - count), ' ');
        text += "  ";
        for (int i = 0; i < count; ++i) {
            unsigned char octet = data[start + i];
            // The octet is unsigned because isalnum and ispunct are undefined for negative values
            // other than EOF.
            text += std::isalnum(octet) || std::ispunct(octet) || octet == ' ' ? static_cast<char>(octet) : '.';
        }
        text += '\n';
        std::fputs(text.c_str(), ap_trace_fp);
    }
}

namespace {

std::string file_name(const std::source_location& where) {
    return std::filesystem::path(where.file_name()).filename().string();
}

}  // namespace

void CallTrace::show_entry() const {
    std::fputs("\n", ap_trace_fp);
    log_time();
    fmt::fprintf(ap_trace_fp, "%s%s()\n", "-> ", function_);
}

void CallTrace::show_exit(int result, bool in_hex) const {
    log_time();
    if (in_hex)
        fmt::fprintf(ap_trace_fp, "%s%s() = 0x%X\n", "<- ", function_, result);
    else
        fmt::fprintf(ap_trace_fp, "%s%s() = %d\n", "<- ", function_, result);
}

void CallTrace::line(const char* prefix, const std::string& item) {
    fmt::fprintf(ap_trace_fp, "%s%s\n", prefix, item);
}

// Hands `result` back unchanged, so a caller can trace and return in one statement.
char* CallTrace::exit_text(char* result) const {
    if (shown()) {
        log_time();
        fmt::fprintf(ap_trace_fp, "%s%s() = \"%s\"\n", "<- ", function_, result);
    }
    return result;
}

void CallTrace::exit_void() const {
    if (shown()) {
        log_time();
        fmt::fprintf(ap_trace_fp, "%s(void) %s()\n", "<- ", function_);
    }
}

// Traces a failed call and returns -1 for the caller to pass on; it does not set ap_errno. An
// exported function with error tracing on gets the place, detail and note. With only call tracing
// on it gets a single line with ap_errno. An internal function gets that line whenever ap_trace is
// non-zero, plus its place and detail if errors are traced.
int CallTrace::fail(bool sets_errno, std::source_location where) const {
    constexpr int failed = -1;
    const char* note_text = ag_catmsg ? ag_catmsg : "";
    if (exported_ && tracing(AP_TRACE_ERRORS)) {
        log_time();
        // `sets_errno` only decides whether ap_errno is shown in this form; the shorter form below
        // prints it regardless.
        if (sets_errno)
            fmt::fprintf(ap_trace_fp, "%s%s() = %d; %s: %d; ap_errno = 0x%X\n", "<- ", function_, failed,
                         file_name(where), where.line(), ap_errno);
        else
            fmt::fprintf(ap_trace_fp, "%s%s() = %d; %s: %d\n", "<- ", function_, failed, file_name(where),
                         where.line());
        fmt::fprintf(ap_trace_fp, "%s%s\n", "**  ", ag_msg);
        fmt::fprintf(ap_trace_fp, "%s%s\n", "**  ", note_text);
    } else if (exported_ ? tracing(call_levels) : ap_trace != 0) {
        log_time();
        fmt::fprintf(ap_trace_fp, "%s%s() = %d; ap_errno = 0x%X\n", "<- ", function_, failed, ap_errno);
        if (!exported_ && tracing(AP_TRACE_ERRORS))
            fmt::fprintf(ap_trace_fp, "%sAssoc %s (File %s, Line# %d): %s\n", "**  ", function_, file_name(where),
                         where.line(), ag_msg);
    }
    return failed;
}

namespace {

/// The lines of a noted condition: where it was noted, then its detail and note behind `mark`.
void noted_lines(const char* function, std::source_location where, const char* mark) {
    log_time();
    fmt::fprintf(ap_trace_fp, "%s(); %s: %d\n", function, file_name(where), where.line());
    fmt::fprintf(ap_trace_fp, "%s%s\n", mark, ag_msg);
    fmt::fprintf(ap_trace_fp, "%s%s\n", mark, ag_catmsg ? ag_catmsg : "");
}

}  // namespace

// Unlike fail, this returns nothing and prints no result, so the traced call can carry on.
void CallTrace::warn(std::source_location where) const {
    if (tracing(AP_TRACE_WARNINGS)) noted_lines(function_, where, " *  ");
}

void CallTrace::error(std::source_location where) const {
    if (tracing(AP_TRACE_ERRORS)) noted_lines(function_, where, "**  ");
}

}  // namespace kesta::assoc
