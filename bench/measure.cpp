/*
 * Supplies the statistics, test octets, output and process helpers of the benchmark programs.
 * Filling and checking a value draw on the same number encoding and the same cached pattern, so
 * sender and receiver agree without exchanging anything but the value. That cache is the one state
 * kept between calls, and it grows without a lock. The failure helpers end the process, so callers
 * need no path after them.
 */
#include "measure.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace kesta::bench {

double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    // For an even count this is the upper middle: {4, 1, 3, 2} gives 3 here, the largest of the
    // part before it is 2, and the result is 2.5.
    auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    if (samples.size() % 2 != 0) return *middle;
    double upper = *middle;
    double lower = *std::max_element(samples.begin(), middle);
    return (lower + upper) / 2;
}

namespace {

constexpr std::size_t number_size = 4;

/// The pattern after a value's number, at least `size` octets of it: it grows with the largest value asked for.
const std::vector<std::uint8_t>& pattern(std::size_t size) {
    // A later call for a larger size may reallocate this, so iterators into it must not be kept
    // across calls.
    static std::vector<std::uint8_t> octets;
    for (std::size_t offset = octets.size(); offset < size; ++offset)
        octets.push_back(static_cast<std::uint8_t>(offset * 7 + offset / 251));
    return octets;
}

std::array<std::uint8_t, number_size> number_octets(std::uint32_t index) {
    return {static_cast<std::uint8_t>(index >> 24), static_cast<std::uint8_t>(index >> 16),
            static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)};
}

}  // namespace

void number_value(std::span<std::uint8_t> octets, std::uint32_t index) {
    auto number = number_octets(index);
    // A span shorter than four octets takes only the number's high octets.
    std::copy_n(number.begin(), std::min(octets.size(), number_size), octets.begin());
}

void fill_pattern(std::span<std::uint8_t> octets, std::uint32_t index) {
    std::copy_n(pattern(octets.size()).begin(), octets.size(), octets.begin());
    number_value(octets, index);
}

bool has_pattern(std::span<const std::uint8_t> octets, std::uint32_t index) {
    auto number = number_octets(index);
    std::size_t head = std::min(octets.size(), number_size);
    // The pattern is compared from offset 4 on, since the number overwrote its start.
    return std::equal(octets.begin(), octets.begin() + static_cast<std::ptrdiff_t>(head), number.begin()) &&
           std::equal(octets.begin() + static_cast<std::ptrdiff_t>(head), octets.end(),
                      pattern(octets.size()).begin() + static_cast<std::ptrdiff_t>(head));
}

void report(std::string_view name, double value) {
    std::printf("%.*s %.6g\n", static_cast<int>(name.size()), name.data(), value);
    std::fflush(stdout);
}

void fail(std::string_view what) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
}

void fail_system(std::string_view what) {
    // Taken before printing, which may change errno.
    const char* reason = std::strerror(errno);
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), reason);
    std::exit(1);
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

long resident_kilobytes(pid_t process) {
    std::ifstream status{"/proc/" + std::to_string(process) + "/status"};
    std::string word;
    while (status >> word) {
        if (word != "VmRSS:") continue;
        long kilobytes = 0;
        status >> kilobytes;
        return kilobytes;
    }
    return 0;
}

long number_argument(const char* text, std::string_view usage) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it.
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0) {
        std::fprintf(stderr, "usage: %.*s\n", static_cast<int>(usage.size()), usage.data());
        std::exit(2);
    }
    return value;
}

}  // namespace kesta::bench
