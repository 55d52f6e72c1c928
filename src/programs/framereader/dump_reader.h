// The text form of stored frames: lines of two-digit hexadecimal octets, one frame after another, such as the
// user-data dumps that the trace programs write.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/octets.h"

namespace kesta::framereader {

/// Reads frames from a text dump. Only the first characters of each line count, so the character column of a
/// trace program's dump is passed over. A blank line, or a line that starts with anything but an octet, ends a
/// frame; text between frames is skipped.
class DumpReader {
public:
    static constexpr std::size_t most_octets = 8192;
    static constexpr std::size_t default_line_length = 51;  // the hexadecimal part of a dump line
    static constexpr std::size_t input_block = 64 * 1024;

    /// Reads the descriptor `input`, which it does not close. `before_read` runs before each read of more input,
    /// which may have to wait for it: the place to write out what is held for a reader at the other end.
    DumpReader(int input, std::size_t line_length, std::function<void()> before_read = {});

    /// The next frame of one or more octets, or none at the end of the input or after a bad token. It stays valid
    /// until the next call.
    std::optional<OctetSpan> next();

    /// Why reading stopped early, for standard error: a bad token, or empty.
    const std::string& error() const { return error_; }

    /// A note for standard error on frames that were too long and skipped since the last call, or empty.
    std::string take_notes() { return std::exchange(notes_, {}); }

private:
    /// Reads the characters of the next line that count into `line_`; false at the end of the input.
    bool read_line();
    /// Reads more input into the empty buffer; false at the end of the input or on an error.
    bool fill();

    enum class LineEnd { more, frame_ended, bad_token };
    LineEnd read_octets(std::string_view line, bool& too_long);

    int input_;
    std::size_t line_length_;
    std::function<void()> before_read_;
    std::vector<char> buffer_;
    std::string_view unread_;  // what the buffer holds that no line has taken yet
    std::string line_;
    std::array<std::uint8_t, most_octets> frame_{};  // the frame being read
    std::size_t frame_size_ = 0;
    std::string error_;
    std::string notes_;
};

}  // namespace kesta::framereader
