#include "programs/confreport/command_tree.h"

#include <string>

#include "base/hex.h"

namespace kesta::confreport {
namespace {

// Codes that protect characters of a quoted value from being taken for separators, and the mark of "#".
constexpr char quoted_comma = 2;
constexpr char quoted_blank = 3;
constexpr char empty_mark = 1;

/// The words of a command text. Blanks and commas separate them; two commas in a row enclose an empty word. A
/// value between double quotes keeps its blanks and commas; a backslash takes the next character as it is; "^"
/// stands for a line feed, "@" for a carriage return.
class Words {
public:
    explicit Words(std::string_view text) : text_(text) {
        bool quoted = false;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            char& c = text_[i];
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                c = ' ';
                quoted = !quoted;
            } else if (quoted && c == ' ') {
                c = quoted_blank;
            } else if (quoted && c == ',') {
                c = quoted_comma;
            }
        }
        skip_blanks();
    }

    /// The next word; empty ones after the last.
    std::string next() {
        std::string word;
        while (position_ < text_.size()) {
            char c = text_[position_++];
            if (c == '\\') {
                if (position_ < text_.size()) word += text_[position_++];
            } else if (c == ' ') {
                skip_blanks();
                if (position_ < text_.size() && text_[position_] == ',') {
                    ++position_;
                    skip_blanks();
                }
                break;
            } else if (c == ',') {
                skip_blanks();
                break;
            } else {
                word += c == '^' ? '\n' : c == '@' ? '\r' : c == '#' ? empty_mark : c;
            }
        }
        for (char& c : word) {
            if (c == quoted_comma) c = ',';
            if (c == quoted_blank) c = ' ';
        }
        return word;
    }

private:
    void skip_blanks() {
        while (position_ < text_.size() && text_[position_] == ' ') ++position_;
    }

    std::string text_;
    std::size_t position_ = 0;
};

/// A word matches a keyword when one begins the other, letters compared without regard to case.
bool matches(std::string_view word, std::string_view keyword) {
    auto compared = std::min(word.size(), keyword.size());
    if (compared == 0) return false;
    for (std::size_t i = 0; i < compared; ++i)
        if ((word[i] | 0x20) != (keyword[i] | 0x20)) return false;
    return true;
}

std::optional<std::int64_t> read_number(std::string_view word) {
    bool negative = !word.empty() && word.front() == '-';
    if (negative) word.remove_prefix(1);
    int base = 10;
    if (!word.empty() && (word.front() == 'x' || word.front() == 'X')) {
        base = 16;
        word.remove_prefix(1);
    }
    if (word.empty()) return std::nullopt;
    constexpr std::int64_t beyond_any_range = std::int64_t{1} << 40;
    std::int64_t value = 0;
    for (char c : word) {
        auto digit = hex_digit_value(c);
        if (!digit || *digit >= base) return std::nullopt;
        value = std::min(value * base + *digit, beyond_any_range);
    }
    return negative ? -value : value;
}

std::optional<Octets> read_octets(std::string_view value) {
    Octets octets;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        if (value[i] == '/') {
            octets.push_back(static_cast<std::uint8_t>(value[i + 1]));
            continue;
        }
        auto high = hex_digit_value(value[i]);
        auto low = hex_digit_value(value[i + 1]);
        if (!high || !low) return std::nullopt;
        octets.push_back(static_cast<std::uint8_t>(*high << 4 | *low));
    }
    return octets;
}

bool within(std::int64_t value, const CommandParameter& parameter) {
    return value >= parameter.minimum && value <= parameter.maximum;
}

std::optional<CommandValue> read_value(Words& words, const CommandParameter& parameter) {
    auto word = words.next();
    if (parameter.optional && (word.empty() || word == "?")) return CommandValue{parameter.absent_value};

    auto type = parameter.type;
    std::string_view value = word;
    if (type == ParameterType::either) {
        if (value.empty() || (value.front() != 'C' && value.front() != 'H')) return std::nullopt;
        type = ParameterType{value.front()};
        value.remove_prefix(1);
    }
    if (value.empty()) return std::nullopt;
    if (type != ParameterType::integer && value.front() == empty_mark) value = {};

    switch (type) {
    case ParameterType::integer: {
        auto number = read_number(value);
        if (!number || !within(*number, parameter)) return std::nullopt;
        return CommandValue{*number};
    }
    case ParameterType::characters:
        if (!within(static_cast<std::int64_t>(value.size()), parameter)) return std::nullopt;
        return CommandValue{0, to_octets(as_octets(value))};
    case ParameterType::octets: {
        if (value.size() % 2 != 0 || !within(static_cast<std::int64_t>(value.size() / 2), parameter))
            return std::nullopt;
        auto octets = read_octets(value);
        if (!octets) return std::nullopt;
        return CommandValue{0, std::move(octets)};
    }
    default: return std::nullopt;
    }
}

std::optional<ReadCommand> read_in(Words& words, CommandList list, std::vector<CommandValue> values) {
    auto word = words.next();
    const CommandDescriptor* command = nullptr;
    for (const auto& candidate : list)
        if (matches(word, candidate.keyword)) {
            command = &candidate;
            break;
        }
    if (!command) return std::nullopt;
    for (const auto& parameter : command->parameters) {
        if (parameter.type == ParameterType::keyword_list) return read_in(words, parameter.sub_list, std::move(values));
        auto value = read_value(words, parameter);
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
    }
    return ReadCommand{command, std::move(values)};
}

}  // namespace

std::optional<ReadCommand> read_command(std::string_view text, CommandList tree) {
    Words words{text};
    return read_in(words, tree, {});
}

}  // namespace kesta::confreport
