/*
 * Turns text from a descriptor into frames in stages: `fill` reads blocks, `read_line` cuts them
 * into lines of limited length, and `next` gathers the octets of successive lines. Lines and
 * blocks do not end together, so `unread_` carries the rest of a block from one line to the next.
 * Frames share a single buffer, which the next call overwrites. A bad token sets `error_`, and
 * from then on `next` returns nothing.
 */
#include "programs/framereader/dump_reader.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/hex.h"

namespace kesta::framereader {

namespace {

/// The white space of the C locale, by character.
constexpr auto spaces = [] {
    std::array<bool, 256> space{};
    for (unsigned char c : {' ', '\t', '\n', '\r', '\v', '\f'}) space[c] = true;
    return space;
}();

bool is_space(char c) {
    // A plain `char` may be negative; the cast keeps the index within 0 to 255.
    return spaces[static_cast<unsigned char>(c)];
}

bool is_blank(std::string_view line) {
    // An empty line counts as blank too, since `all_of` holds for no characters.
    return std::ranges::all_of(line, is_space);
}

/// The value of each character as a hexadecimal digit, or −1.
constexpr auto digit_values = [] {
    std::array<std::int8_t, 256> values{};
    for (std::size_t c = 0; c < values.size(); ++c) {
        auto value = hex_digit_value(static_cast<char>(c));
        values[c] = value ? static_cast<std::int8_t>(*value) : std::int8_t{-1};
    }
    return values;
}();

int digit_value(char c) {
    return digit_values[static_cast<unsigned char>(c)];
}

/// The octet whose token starts at `place`: exactly two digits, then white space or the end of the line.
std::optional<std::uint8_t> octet_at(std::string_view line, std::size_t place) {
    // `place` must lie within the line, or the subtraction would wrap. "4a" and "4a 00" pass here,
    // "4" and "4ab" do not.
    if (line.size() - place < 2 || (line.size() - place > 2 && !is_space(line[place + 2]))) return std::nullopt;
    int high = digit_value(line[place]);
    int low = digit_value(line[place + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<std::uint8_t>(high << 4 | low);
}

}  // namespace

DumpReader::DumpReader(int input, std::size_t line_length, std::function<void()> before_read)
    : input_(input), line_length_(line_length), before_read_(std::move(before_read)), buffer_(input_block) {}

bool DumpReader::fill() {
    if (before_read_) before_read_();
    ssize_t count;
    // A signal that interrupts the read before any data came is no end of input, so the read is
    // repeated.
    do count = ::read(input_, buffer_.data(), buffer_.size());
    while (count < 0 && errno == EINTR);
    if (count <= 0) return false;
    // This view points into `buffer_`, so a refill is allowed only once the previous block is used
    // up.
    unread_ = {buffer_.data(), static_cast<std::size_t>(count)};
    return true;
}

bool DumpReader::read_line() {
    line_.clear();
    if (unread_.empty() && !fill()) return false;
    // The rest of a line longer than the part that counts is read and dropped.
    while (true) {
        auto newline = unread_.find('\n');
        auto piece = unread_.substr(0, newline);
        // A line that spans blocks arrives in pieces. With a limit of 51 and 40 characters held,
        // the next piece adds 11 at most.
        if (line_.size() < line_length_) line_.append(piece.substr(0, line_length_ - line_.size()));
        if (newline != std::string_view::npos) {
            unread_.remove_prefix(newline + 1);
            return true;
        }
        unread_ = {};
        if (!fill()) return true;  // a last line without its newline
    }
}

DumpReader::LineEnd DumpReader::read_octets(std::string_view line, bool& too_long) {
    bool octet_on_line = false;
    std::size_t place = 0;
    while (true) {
        while (place < line.size() && is_space(line[place])) ++place;
        if (place == line.size()) return LineEnd::more;
        auto octet = octet_at(line, place);
        if (!octet) {
            // A token that is no octet ends the frame if it comes first on its line, as in "Frame
            // 2", but is an error after an octet, as in "49 0x".
            if (!octet_on_line) return LineEnd::frame_ended;
            error_ = fmt::format("Bad string <{}> in line <{}>\n", line.substr(place), line);
            return LineEnd::bad_token;
        }
        octet_on_line = true;
        // Octets past the buffer's end are still parsed, so the whole oversized frame is consumed
        // and not taken up again as a new one.
        if (frame_size_ < frame_.size())
            frame_[frame_size_++] = *octet;
        else
            too_long = true;
        place += 2;
    }
}

std::optional<OctetSpan> DumpReader::next() {
    while (error_.empty()) {
        bool more;
        do more = read_line();
        while (more && is_blank(line_));
        if (!more) return std::nullopt;

        frame_size_ = 0;
        bool too_long = false;
        bool ended = false;
        while (more && !ended && !is_blank(line_)) {
            switch (read_octets(line_, too_long)) {
            case LineEnd::more: more = read_line(); break;
            case LineEnd::frame_ended: ended = true; break;
            // The octets gathered so far are given up along with the frame.
            case LineEnd::bad_token: return std::nullopt;
            }
        }
        if (too_long) {
            notes_ += fmt::format("framereader: a frame of more than {} octets skipped\n", most_octets);
            continue;
        }
        // A line of text between frames leaves the size at zero, and the search goes on. At the
        // end of the input, a frame already begun is still returned.
        if (frame_size_ > 0) return OctetSpan{frame_}.first(frame_size_);
    }
    return std::nullopt;
}

}  // namespace kesta::framereader
