// The tree an operator's text command is read against: keywords, their typed parameters and where the values go.
// The trees themselves are static data of their owners (the engine kernel, the layers, the configuration report).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "base/flags.h"

namespace kesta::admin {

struct Command;
class CommandList;

/// What a parameter's token is, and how its value is stored (the letters are those of the help texts).
enum class ParameterType : char {
    sub_list = 'K',     ///< not a value: the next token is a keyword of the parameter's sub-list
    text = 'C',         ///< characters
    hex = 'H',          ///< octets, two hexadecimal digits or "/" and a character each
    text_or_hex = 'Z',  ///< "C" or "H" and then the value
    int32 = 'I',
    int64 = 'L',
    int16 = 'S',
    uint16 = 'B',  ///< a 16-bit number without sign
};

enum class ParameterFlag : std::uint8_t {
    fixed_field = 0x01,  ///< a text or octets fill a field of the maximum length, padded with the fill byte
    optional = 0x80,     ///< an empty token or "?" takes the default
};

/// For a number left out: which value the executor finds (`fill` of a number parameter).
enum class NumberDefault : std::uint8_t { minimum = 0, maximum = 1, below_minimum = 2, above_maximum = 3 };

/// A text or octet value's cell. Counted form: a length octet, the value and (for text) a NUL; the length octet
/// 0xFF marks a value not given. Fixed form: the field, then (for text) a NUL.
using ValueCell = std::span<std::uint8_t>;

/// Where a parameter's value goes; for a sub-list, the list its next keyword is read from.
using Destination = std::variant<std::monostate, const CommandList*, ValueCell, std::int32_t*, std::int64_t*,
                                 std::int16_t*, std::uint16_t*>;

/// One typed parameter of a command, shared by the commands that name it.
struct Parameter {
    ParameterType type;
    Flags<ParameterFlag> flags{};
    /// The fill byte of a fixed field, or the `NumberDefault` of a number.
    std::uint8_t fill = 0;
    /// A number's range, or the length range of a text (characters) or of octets.
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    /// Shown in help texts, such as "Sap #".
    std::string_view name;
    Destination destination;

    constexpr bool optional() const { return flags.has(ParameterFlag::optional); }
    constexpr bool fixed() const { return flags.has(ParameterFlag::fixed_field) || minimum == maximum; }
};

/// The bytes a text or octet parameter may write into its cell.
constexpr std::size_t cell_size_needed(const Parameter& parameter) {
    auto longest = static_cast<std::size_t>(parameter.maximum);
    switch (parameter.type) {
    case ParameterType::text: return parameter.fixed() ? longest + 1 : longest + 2;
    case ParameterType::hex: return parameter.fixed() ? longest : longest + 1;
    case ParameterType::text_or_hex: return parameter.fixed() ? longest + 1 : longest + 2;
    default: return 0;
    }
}

/// Whether a parameter's destination suits its type and has room for the longest value it accepts.
constexpr bool destination_fits(const Parameter& parameter) {
    switch (parameter.type) {
    case ParameterType::sub_list: return std::holds_alternative<const CommandList*>(parameter.destination);
    case ParameterType::text:
    case ParameterType::hex:
    case ParameterType::text_or_hex: {
        auto* cell = std::get_if<ValueCell>(&parameter.destination);
        return cell && parameter.minimum >= 0 && parameter.maximum <= 254 && parameter.minimum <= parameter.maximum &&
               cell->size() >= cell_size_needed(parameter);
    }
    case ParameterType::int32: return std::holds_alternative<std::int32_t*>(parameter.destination);
    case ParameterType::int64: return std::holds_alternative<std::int64_t*>(parameter.destination);
    case ParameterType::int16: return std::holds_alternative<std::int16_t*>(parameter.destination);
    case ParameterType::uint16: return std::holds_alternative<std::uint16_t*>(parameter.destination);
    }
    return false;
}

/// Runs a matched command; it reads its parameters' destinations and writes its own answer.
using Executor = void (*)(const Command& command);

/// A command descriptor `cmddesc`: a keyword and what follows it.
struct Command {
    /// As operators see it, such as "DSap"; matched without regard to case, by prefix.
    std::string_view keyword;
    /// Null for a keyword that only leads to a sub-list.
    Executor executor = nullptr;
    /// Read in order; at most `most_parameters` of them are read.
    std::span<const Parameter* const> parameters;
};

inline constexpr std::size_t most_parameters = 25;

/// The keywords that one token is matched against, in order: lists of commands laid end to end, so that a layer's
/// list can be placed inside another owner's list.
class CommandList {
public:
    CommandList() = default;
    explicit CommandList(std::vector<std::span<const Command>> parts) : parts_(std::move(parts)) {}

    /// Places `commands` before part `position` (or at the end).
    void insert(std::size_t position, std::span<const Command> commands) {
        parts_.insert(parts_.begin() + static_cast<std::ptrdiff_t>(std::min(position, parts_.size())), commands);
    }
    void append(std::span<const Command> commands) { parts_.push_back(commands); }
    void append(const CommandList& other) { parts_.insert(parts_.end(), other.parts_.begin(), other.parts_.end()); }
    /// Makes the list hold `commands` alone.
    void assign(std::span<const Command> commands) { parts_.assign(1, commands); }

    template <class Visit>
    void for_each(Visit&& visit) const {
        for (auto part : parts_)
            for (const auto& command : part) visit(command);
    }

    /// The first command, in list order, that `matches`; null when none.
    template <class Matches>
    const Command* find(Matches&& matches) const {
        for (auto part : parts_)
            for (const auto& command : part)
                if (matches(command)) return &command;
        return nullptr;
    }

private:
    std::vector<std::span<const Command>> parts_;
};

}  // namespace kesta::admin
