// Operator command texts, read against a tree of command descriptors the way the engine reads them: words are
// matched to keywords by prefix without regard to case, the first match in list order winning, and each
// parameter is read by its type. The report's trees record what a command sets instead of doing it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/octets.h"

namespace kesta::confreport {

/// What the report does with a command that was read.
enum class CommandAction : std::uint8_t {
    nothing,
    note,  // warn that the console never writes this command
    vary_sap_on,
    vary_sap_off,
    vary_ent_parm,
    vary_ent_flag_on,
    vary_ent_flag_off,
    define_ent,
    define_suffix,
    define_alias,
    define_title,
    e2i_note,    // a warning, as `note`
    e2i_refuse,  // an error with the same message
    e2i_add_route,
    e2i_set,
    e2i_res,
    e2i_laup,
    e2i_ladown,
};

enum class ParameterType : char {
    integer = 'I',
    characters = 'C',
    octets = 'H',        // pairs of hexadecimal digits, or "/" and a character for its own code
    either = 'Z',        // "C" or "H", then the value in that form
    keyword_list = 'K',  // not a value: the next word is a keyword of the sub-list
};

struct CommandDescriptor;

struct CommandList {
    const CommandDescriptor* first = nullptr;
    std::size_t size = 0;

    template <std::size_t Size>
    constexpr CommandList(const CommandDescriptor (&list)[Size]) : first(list), size(Size) {}
    constexpr CommandList(std::span<const CommandDescriptor> list) : first(list.data()), size(list.size()) {}
    constexpr CommandList() = default;

    constexpr const CommandDescriptor* begin() const { return first; }
    constexpr const CommandDescriptor* end() const;
};

/// One parameter of a command: a number within a range, a string whose length lies within it, or a sub-list.
struct CommandParameter {
    ParameterType type;
    const char* name;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    bool optional = false;
    std::int64_t absent_value = 0;  // what an optional number left out stands for
    CommandList sub_list{};
};

/// A parameter that continues the command in a sub-list of keywords.
constexpr CommandParameter keywords(CommandList list) {
    return {ParameterType::keyword_list, "", 0, 0, false, 0, list};
}

struct CommandDescriptor {
    const char* keyword;
    CommandAction action = CommandAction::nothing;
    std::span<const CommandParameter> parameters{};
    const char* note = nullptr;  // the description a warning or an error quotes
};

constexpr const CommandDescriptor* CommandList::end() const {
    return first + size;
}

/// A parameter's value: a number, or the octets of a string (none for an optional string left out).
struct CommandValue {
    std::int64_t number = 0;
    std::optional<Octets> octets;
};

struct ReadCommand {
    const CommandDescriptor* command;
    std::vector<CommandValue> values;  // those of every parameter on the way, in order
};

/// Reads `text` against `tree`; empty when no command matches or a parameter cannot be read.
std::optional<ReadCommand> read_command(std::string_view text, CommandList tree);

}  // namespace kesta::confreport
