#include "programs/framereader/dump_reader.h"

#include <fmt/format.h>

#include "base/hex.h"

namespace kesta::framereader {

namespace {

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_blank(const std::string& line) {
    return std::ranges::all_of(line, is_space);
}

}  // namespace

std::optional<std::string> DumpReader::read_line() {
    std::string line;
    int c = std::getc(input_);
    if (c == EOF) return std::nullopt;
    for (; c != EOF && c != '\n'; c = std::getc(input_))
        if (line.size() < line_length_) line += static_cast<char>(c);
    return line;
}

DumpReader::LineEnd DumpReader::read_octets(const std::string& line, Octets& frame, bool& too_long) {
    bool octet_on_line = false;
    std::size_t place = 0;
    while (true) {
        while (place < line.size() && is_space(line[place])) ++place;
        if (place == line.size()) return LineEnd::more;
        std::size_t end = place;
        while (end < line.size() && !is_space(line[end])) ++end;
        auto token = std::string_view{line}.substr(place, end - place);
        auto high = token.size() == 2 ? hex_digit_value(token[0]) : std::nullopt;
        auto low = token.size() == 2 ? hex_digit_value(token[1]) : std::nullopt;
        if (!high || !low) {
            if (!octet_on_line) return LineEnd::frame_ended;
            error_ = fmt::format("Bad string <{}> in line <{}>\n", std::string_view{line}.substr(place), line);
            return LineEnd::bad_token;
        }
        octet_on_line = true;
        if (frame.size() < most_octets)
            frame.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
        else
            too_long = true;
        place = end;
    }
}

std::optional<Octets> DumpReader::next() {
    while (error_.empty()) {
        std::optional<std::string> line;
        do line = read_line();
        while (line && is_blank(*line));
        if (!line) return std::nullopt;

        Octets frame;
        bool too_long = false;
        bool ended = false;
        while (line && !ended && !is_blank(*line)) {
            switch (read_octets(*line, frame, too_long)) {
            case LineEnd::more: line = read_line(); break;
            case LineEnd::frame_ended: ended = true; break;
            case LineEnd::bad_token: return std::nullopt;
            }
        }
        if (too_long) {
            notes_ += fmt::format("framereader: a frame of more than {} octets skipped\n", most_octets);
            continue;
        }
        if (!frame.empty()) return frame;
    }
    return std::nullopt;
}

}  // namespace kesta::framereader
