// A bound on how often one source may write to the log, so that what a program can send cannot flood it: at most
// a number of lines in each window of time, the window opening at the first line. The lines a window leaves out
// are counted, for one line of their own when it ends. The clock is the caller's.
#pragma once

#include <cstdint>

namespace kesta {

class LinePacer {
public:
    using Time = std::int64_t;

    struct Limits {
        std::uint32_t lines;  ///< the most lines written in one window
        Time window;          ///< its length, in the caller's clock
    };

    enum class Admission {
        write,           ///< the line is written
        leave_out,       ///< the line is counted and not written
        first_left_out,  ///< as `leave_out`, and the first of its window: the caller ends it at `window_end()`
    };

    constexpr explicit LinePacer(Limits limits) : limits_(limits) {}

    /// What becomes of a line due at `now`. A window that has left lines out lasts until `end_window`, so that its
    /// count is never lost, even where the caller's timer runs late.
    Admission admit(Time now) {
        if (!open_ || (left_out_ == 0 && now - start_ >= limits_.window)) {
            open_ = true;
            start_ = now;
            written_ = 0;
        }
        if (written_ < limits_.lines) {
            ++written_;
            return Admission::write;
        }
        return ++left_out_ == 1 ? Admission::first_left_out : Admission::leave_out;
    }

    /// When the open window ends.
    Time window_end() const { return start_ + limits_.window; }

    /// Closes the window: the lines it left out, 0 for none. The next line opens a new one.
    std::uint32_t end_window() {
        const std::uint32_t count = left_out_;
        open_ = false;
        left_out_ = 0;
        return count;
    }

    const Limits& limits() const { return limits_; }

private:
    Limits limits_;
    bool open_ = false;
    Time start_ = 0;
    std::uint32_t written_ = 0;
    std::uint32_t left_out_ = 0;
};

}  // namespace kesta
