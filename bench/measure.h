// What the benchmark programs share: the clock, medians, the octets they send and check on arrival, and the
// lines of figures that scripts/bench reads ("name value", one a line, on standard output).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace kesta::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_between(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

/// The middle sample (the mean of the two middle ones for an even count); 0 for none.
double median(std::vector<double> samples);

/// Fills `octets` with value number `index`: the number in its first four octets, then a pattern that depends on
/// the offset alone. A value lost, repeated, reordered or changed on the way is told by the receiver, and the check
/// costs no more than a comparison, so that it does not bound the figures.
void fill_pattern(std::span<std::uint8_t> octets, std::uint32_t index);
bool has_pattern(std::span<const std::uint8_t> octets, std::uint32_t index);
/// Sets only the number of a value that `fill_pattern` made.
void number_value(std::span<std::uint8_t> octets, std::uint32_t index);

/// Prints one figure for the script.
void report(std::string_view name, double value);

/// Says what failed on standard error, and ends the program with status 1.
[[noreturn]] void fail(std::string_view what);
/// The same, with the text of errno: for a system call that failed.
[[noreturn]] void fail_system(std::string_view what);

/// Lets the program hold as many descriptors as the system allows: a crowd of endpoints needs one each.
void raise_descriptor_limit();

/// The resident memory of a process, in kilobytes; 0 when it cannot be read.
long resident_kilobytes(pid_t process);

/// Reads a whole number from a command line argument; ends the program with the usage text when it is not one.
long number_argument(const char* text, std::string_view usage);

}  // namespace kesta::bench
