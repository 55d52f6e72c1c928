// The text form of stored frames: lines of two-digit hexadecimal octets, one frame after another, such as the
// user-data dumps that the trace programs write.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "base/octets.h"

namespace kesta::framereader {

/// Reads frames from a text dump. Only the first characters of each line count, so the character column of a
/// trace program's dump is passed over. A blank line, or a line that starts with anything but an octet, ends a
/// frame; text between frames is skipped.
class DumpReader {
public:
    static constexpr std::size_t most_octets = 8192;
    static constexpr std::size_t default_line_length = 51;  // the hexadecimal part of a dump line

    DumpReader(std::FILE* input, std::size_t line_length) : input_(input), line_length_(line_length) {}

    /// The next frame of one or more octets, or none at the end of the input or after a bad token.
    std::optional<Octets> next();

    /// Why reading stopped early, for standard error: a bad token, or empty.
    const std::string& error() const { return error_; }

    /// A note for standard error on frames that were too long and skipped since the last call, or empty.
    std::string take_notes() { return std::exchange(notes_, {}); }

private:
    /// The characters of the next line that count, or none at the end of the input.
    std::optional<std::string> read_line();

    enum class LineEnd { more, frame_ended, bad_token };
    LineEnd read_octets(const std::string& line, Octets& frame, bool& too_long);

    std::FILE* input_;
    std::size_t line_length_;
    std::string error_;
    std::string notes_;
};

}  // namespace kesta::framereader
