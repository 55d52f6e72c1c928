// The dump that the decoder writes while the current entity is traced: every octet read, every identifier and length
// as decoded, the type of each value, skipped and cut values, DEFAULT values and the result. Each line goes to the
// operator channel as one report record (reporter 99/99, class 0, code 19, one text item 0x8206).
//
// A line starts with the prefix "%2d:%2d " (nesting depth and position), or "%2d$%2d " while a stored DEFAULT
// encoding is read. Text that would start at or beyond column 720 is dropped; the rest of the line still goes out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "base/octets.h"
#include "engine/asn1/decoder_exits.h"
#include "engine/asn1/decoder_input.h"

namespace kesta::asn1 {

/// The report record of a trace line.
namespace trace_record {
inline constexpr int reporter = 99;
inline constexpr int code = 19;
inline constexpr int text_tag = 0x8206;
}  // namespace trace_record

/// Columns after which appended text is dropped.
inline constexpr std::size_t trace_columns = 720;
/// Octets shown of a string copied or cut.
inline constexpr std::size_t shown_octets = 10;

/// The line being written (`asntemp`, `asncol`), and where the prefix takes its values from.
class DecoderTrace {
public:
    /// The nesting depth and the input's position are read each time a line starts.
    DecoderTrace(const int& level, const DecoderInput& input)
        : level_(level), input_(&input), flag_(entity_trace_flag()) {}
    /// A trace of no decoding, for the lines that come before one.
    DecoderTrace() : level_(no_level_), flag_(entity_trace_flag()) {}

    /// Whether the current entity is traced now: every trace point asks first, so a change of the flag (by an exit,
    /// say) takes effect at once. One decoding runs to its end for one entity, whose flag is kept at hand.
    bool on() const { return flag_ != nullptr && *flag_ != 0; }

    /// Appends printf-style text, starting the line with its prefix when none is started.
    template <class... Args>
    void append(std::string_view format, const Args&... args) {
        if (!on()) return;
        start(input_ ? input_->position() : 0);
        if (line_.size() < trace_columns) line_ += fmt::sprintf(format, args...);
    }
    /// Appends an octet read singly; a line it starts shows the octet's own position.
    void octet(std::uint8_t value, std::int64_t position) {
        if (on()) append_octet(value, position);
    }
    /// Appends the octets of a string as "%2x" each, the first ten of them, then "..." if there are more.
    void append_octets(OctetSpan octets, std::size_t total);
    /// Sends the line as it is.
    void emit();
    /// Starts the line if needed, then sends it.
    void close() {
        if (on()) close_line();
    }
    /// Sends a started line, then `text` as a line of its own without prefix.
    void whole_line(std::string_view text) {
        if (on()) send_whole_line(text);
    }
    /// The same with printf-style text, formatted only when the entity is traced.
    template <class... Args>
    void whole_line(std::string_view format, const Args&... args) {
        if (on()) whole_line(std::string_view{fmt::sprintf(format, args...)});
    }

private:
    // Every trace point is met on every decoding, traced or not: the test of `on()` stays inline, the work here.
    void start(std::int64_t position);
    void append_octet(std::uint8_t value, std::int64_t position);
    void close_line();
    void send_whole_line(std::string_view text);

    static inline const int no_level_ = 0;
    const int& level_;
    const DecoderInput* input_ = nullptr;
    const std::int16_t* flag_ = nullptr;
    std::string line_;
};

}  // namespace kesta::asn1
