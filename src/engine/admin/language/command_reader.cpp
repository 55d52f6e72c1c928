#include "engine/admin/language/command_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <optional>

#include "base/hex.h"

namespace kesta::admin {
namespace {

// Inside double quotes, blanks and commas are hidden from the separator rules under these codes until the token
// is complete.
constexpr char quoted_comma = '\x02';
constexpr char quoted_blank = '\x03';

constexpr std::uint8_t absent_mark = 0xFF;

char case_folded(char c) {
    return static_cast<char>(c | 0x20);
}

/// Reads a number without its sign: "x" and hexadecimal digits, or decimal digits. Its magnitude may be one more
/// than the largest 64-bit value, for the most negative one.
struct Magnitude {
    std::uint64_t value = 0;
    ParameterError error = ParameterError::none;
};

Magnitude read_magnitude(std::string_view digits) {
    unsigned base = 10;
    if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
        base = 16;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return {0, ParameterError::bad_character};
    constexpr auto limit = std::uint64_t{1} << 63;
    Magnitude result;
    for (char c : digits) {
        std::optional<std::uint8_t> digit;
        if (base == 16)
            digit = hex_digit_value(c);
        else if (c >= '0' && c <= '9')
            digit = static_cast<std::uint8_t>(c - '0');
        if (!digit) return {0, ParameterError::bad_character};
        // An overflow would wrap into range; it is refused as out of range instead.
        if (result.value > (limit - *digit) / base) result.error = ParameterError::out_of_range;
        result.value = result.value * base + *digit;
    }
    return result;
}

/// The octets an H value spells: pairs of hexadecimal digits, or "/" and the character that stands for itself.
std::optional<std::string> hex_octets(std::string_view value) {
    std::string octets;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        if (value[i] == '/') {
            octets += value[i + 1];
            continue;
        }
        auto high = hex_digit_value(value[i]);
        auto low = hex_digit_value(value[i + 1]);
        if (!high || !low) return std::nullopt;
        octets += static_cast<char>(*high << 4 | *low);
    }
    return octets;
}

/// Writes a text or octets into its cell, counted or fixed (see `ValueCell`).
void write_cell(const Parameter& parameter, ValueCell cell, std::string_view value, bool with_nul) {
    if (parameter.fixed()) {
        auto field = static_cast<std::size_t>(parameter.maximum);
        std::fill_n(cell.begin(), field, parameter.fill);
        std::copy(value.begin(), value.end(), cell.begin());
        if (with_nul) cell[parameter.flags.has(ParameterFlag::fixed_field) ? field : value.size()] = 0;
        return;
    }
    cell[0] = static_cast<std::uint8_t>(value.size());
    std::copy(value.begin(), value.end(), cell.begin() + 1);
    if (with_nul) cell[1 + value.size()] = 0;
}

template <class T>
void store(const Parameter& parameter, std::int64_t value) {
    if (auto* destination = std::get_if<T*>(&parameter.destination)) **destination = static_cast<T>(value);
}

void store_value(const Parameter& parameter, std::int64_t value) {
    switch (parameter.type) {
    case ParameterType::int32: store<std::int32_t>(parameter, value); break;
    case ParameterType::int64: store<std::int64_t>(parameter, value); break;
    case ParameterType::int16: store<std::int16_t>(parameter, value); break;
    case ParameterType::uint16: store<std::uint16_t>(parameter, value); break;
    default: break;
    }
}

bool is_number(ParameterType type) {
    return type == ParameterType::int32 || type == ParameterType::int64 || type == ParameterType::int16 ||
           type == ParameterType::uint16;
}

}  // namespace

bool keyword_matches(std::string_view token, std::string_view keyword) {
    auto compared = std::min(token.size(), keyword.size());
    if (compared == 0) return false;
    for (std::size_t i = 0; i < compared; ++i)
        if (case_folded(token[i]) != case_folded(keyword[i])) return false;
    return true;
}

std::int64_t deflong(const Parameter& parameter) {
    switch (static_cast<NumberDefault>(parameter.fill)) {
    case NumberDefault::minimum: return parameter.minimum;
    case NumberDefault::maximum: return parameter.maximum;
    case NumberDefault::below_minimum: return parameter.minimum - 1;
    default: return parameter.maximum + 1;
    }
}

void deftoken(const Parameter& parameter) {
    switch (parameter.type) {
    case ParameterType::text:
    case ParameterType::hex:
    case ParameterType::text_or_hex: {
        auto* cell = std::get_if<ValueCell>(&parameter.destination);
        if (!cell || cell->size() < cell_size_needed(parameter) || cell->empty()) return;
        if (parameter.minimum != parameter.maximum) {
            (*cell)[0] = absent_mark;
            return;
        }
        auto field = static_cast<std::size_t>(parameter.maximum);
        auto fill = parameter.flags.has(ParameterFlag::fixed_field) ? parameter.fill : absent_mark;
        std::fill_n(cell->begin(), field, fill);
        if (parameter.type != ParameterType::hex) (*cell)[field] = 0;
        return;
    }
    case ParameterType::int32:
    case ParameterType::int64:
    case ParameterType::int16: store_value(parameter, deflong(parameter)); return;
    default: return;
    }
}

CommandReader::CommandReader(std::string_view text, std::string_view prefix, ReaderLimits limits)
    : text_(text.substr(0, text.find('\0'))), prefix_(prefix), limits_(limits) {}

void CommandReader::prepare() {
    prepared_ = true;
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

void CommandReader::skip_blanks() {
    while (position_ < text_.size() && text_[position_] == ' ') ++position_;
}

char CommandReader::get_char() {
    if (!prepared_) prepare();
    if (position_ >= text_.size()) return 0;
    char c = text_[position_++];
    switch (c) {
    case '\\':
        if (position_ >= text_.size()) return 0;
        return text_[position_++];
    case ' ':
        skip_blanks();
        if (position_ < text_.size() && text_[position_] == ',') ++position_;
        skip_blanks();
        return 0;
    case ',': skip_blanks(); return 0;
    case '^': return '\n';
    case '@': return '\r';
    case '#': return empty_marker;
    default: return c;
    }
}

std::string_view CommandReader::get_token() {
    token_.clear();
    bool too_long = false;
    for (char c = get_char(); c != 0; c = get_char()) {
        if (c == quoted_comma) c = ',';
        if (c == quoted_blank) c = ' ';
        if (token_.size() + 1 >= limits_.token_room)
            too_long = true;
        else
            token_ += c;
    }
    if (too_long) {
        overrun_ = true;
        token_.clear();
    }
    return token_;
}

void CommandReader::add_help(std::string_view more) {
    auto room = limits_.help_room > 0 ? limits_.help_room - 1 : 0;
    if (help_.size() < room) help_ += more.substr(0, room - help_.size());
}

void CommandReader::keyword_help(const CommandList& list) {
    help_.clear();
    add_help(fmt::format("{}: Keywords=", prefix_));
    list.for_each([&](const Command& command) { add_help(fmt::format(" {}", command.keyword)); });
    add_help("\n");
}

void CommandReader::standard_help(const Command& command, std::size_t failing) {
    help_.clear();
    add_help(fmt::format("{}: parms=", prefix_));
    for (std::size_t i = 0; i < command.parameters.size() && i < most_parameters; ++i) {
        const auto& parameter = *command.parameters[i];
        if (parameter.type == ParameterType::sub_list) {
            add_help(" +");
            break;
        }
        auto marked = i == failing;
        add_help(fmt::format(" {}{}({})[{}..{}]{}", marked ? "?" : "", parameter.name,
                             static_cast<char>(parameter.type), parameter.minimum, parameter.maximum,
                             marked ? "?" : ""));
    }
    add_help("\n");
}

const Command* CommandReader::get_command(const CommandList& list) {
    auto token = get_token();
    auto* command = list.find([&](const Command& candidate) { return keyword_matches(token, candidate.keyword); });
    if (!command) {
        keyword_help(list);
        return nullptr;
    }
    for (std::size_t i = 0; i < command->parameters.size() && i < most_parameters; ++i) {
        const auto& parameter = *command->parameters[i];
        if (parameter.type == ParameterType::sub_list) {
            auto* sub_list = std::get_if<const CommandList*>(&parameter.destination);
            if (!sub_list || !*sub_list) return nullptr;
            return get_command(**sub_list);
        }
        if (get_parm(parameter) != ParameterError::none) {
            standard_help(*command, i);
            return nullptr;
        }
    }
    return command;
}

ParameterError CommandReader::get_parm(const Parameter& parameter) {
    auto token = get_token();
    if (overrun_) return ParameterError::bad_length;
    if (parameter.optional() && (token.empty() || token == "?")) {
        deftoken(parameter);
        return ParameterError::none;
    }
    auto type = parameter.type;
    if (type == ParameterType::text_or_hex) {
        if (token.empty() || (token.front() != 'C' && token.front() != 'H')) return ParameterError::missing;
        type = token.front() == 'C' ? ParameterType::text : ParameterType::hex;
        token.remove_prefix(1);
    }
    if (type == ParameterType::text || type == ParameterType::hex) {
        if (token.empty()) return ParameterError::missing;
        return store_text(parameter, type, token);
    }
    if (is_number(type)) {
        if (token.empty()) return ParameterError::missing;
        return store_number(parameter, token);
    }
    return ParameterError::none;
}

ParameterError CommandReader::store_text(const Parameter& parameter, ParameterType type, std::string_view value) {
    if (value.front() == empty_marker) value = {};
    auto* cell = std::get_if<ValueCell>(&parameter.destination);
    std::string octets{value};
    if (type == ParameterType::hex) {
        if (value.size() % 2 != 0) return ParameterError::bad_length;
        auto decoded = hex_octets(value);
        auto count = static_cast<std::int64_t>(value.size() / 2);
        if (count < parameter.minimum || count > parameter.maximum) return ParameterError::bad_length;
        if (!decoded) return ParameterError::bad_character;
        octets = std::move(*decoded);
    }
    auto length = static_cast<std::int64_t>(octets.size());
    if (length < parameter.minimum || length > parameter.maximum) return ParameterError::bad_length;
    if (!cell || cell->size() < cell_size_needed(parameter)) return ParameterError::bad_length;
    write_cell(parameter, *cell, octets, type == ParameterType::text);
    return ParameterError::none;
}

ParameterError CommandReader::store_number(const Parameter& parameter, std::string_view token) {
    bool negative = parameter.type != ParameterType::uint16 && token.front() == '-';
    if (negative) token.remove_prefix(1);
    auto magnitude = read_magnitude(token);
    if (magnitude.error != ParameterError::none) return magnitude.error;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && magnitude.value > largest) return ParameterError::out_of_range;
    auto value = negative ? static_cast<std::int64_t>(0 - magnitude.value) : static_cast<std::int64_t>(magnitude.value);
    if (value < parameter.minimum || value > parameter.maximum) return ParameterError::out_of_range;
    store_value(parameter, value);
    return ParameterError::none;
}

}  // namespace kesta::admin
