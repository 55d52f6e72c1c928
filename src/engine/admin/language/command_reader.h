// Reading one operator text command against a command tree: tokens, keywords, parameter values and help texts.
//
// A text is read word by word. Blanks and commas separate tokens (two commas in a row enclose an empty one); a
// value between double quotes keeps its blanks and commas; a backslash takes the next character as it is; "^"
// stands for a line feed, "@" for a carriage return, and "#" alone for an empty value. Keywords match by prefix and
// without regard to case, the first in list order winning. What cannot be read gives a help text instead.
//
// The reader holds no state of the engine, so that any program can read texts against its own tree.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/admin/language/command_tree.h"

namespace kesta::admin {

/// Why a parameter's token was refused (`get_parm`).
enum class ParameterError : std::uint8_t {
    none = 0,
    bad_character = 1,
    out_of_range = 2,
    bad_length = 3,
    missing = 4,  ///< no value, or a "C"/"H" selector missing
};

/// The room the caller has for one token and for a help text, terminating NUL included. The help room is that of
/// the operator channel's text buffer.
struct ReaderLimits {
    std::size_t token_room = 256;
    std::size_t help_room = 255;
};

/// The interpreter's control block `control`: the text being read, its read position and the last token.
class CommandReader {
public:
    /// `prefix` begins every help text (the engine's is "KESTA_C").
    CommandReader(std::string_view text, std::string_view prefix, ReaderLimits limits = {});

    /// Matches the next token in `list` and reads the matched command's parameters, following sub-lists; null when
    /// something could not be read, and then `help` says what was expected.
    const Command* get_command(const CommandList& list);

    /// Reads the next token as `parameter`'s value and stores it in its destination.
    ParameterError get_parm(const Parameter& parameter);

    /// Reads the next token: the characters up to the next separator. After the last token every further one is
    /// empty. A token longer than the caller's room reads as empty and marks the reader `overrun`.
    std::string_view get_token();

    /// The next character of the current token, or 0 at its end or at the end of the text.
    char get_char();

    const std::string& help() const { return help_; }
    /// A token did not fit the caller's room.
    bool overrun() const { return overrun_; }

    /// Fills `help` with the parameter list of `command`, the failing parameter (`failing`) between "?" marks.
    void standard_help(const Command& command, std::size_t failing);

private:
    void prepare();
    void skip_blanks();
    void keyword_help(const CommandList& list);
    void add_help(std::string_view more);
    ParameterError store_text(const Parameter& parameter, ParameterType type, std::string_view value);
    ParameterError store_number(const Parameter& parameter, std::string_view token);

    std::string text_;
    std::string prefix_;
    ReaderLimits limits_;
    std::size_t position_ = 0;
    bool prepared_ = false;
    bool overrun_ = false;
    std::string token_;
    std::string help_;
};

/// Stores `parameter`'s default in its destination (`deftoken`).
void deftoken(const Parameter& parameter);

/// The number a left-out number parameter stands for (`deflong`).
std::int64_t deflong(const Parameter& parameter);

/// Whether `token` selects `keyword`: they agree, letters without regard to case, at every position until either
/// ends, and neither is empty.
bool keyword_matches(std::string_view token, std::string_view keyword);

/// The marker that "#" becomes inside a token: an empty value.
inline constexpr char empty_marker = '\x01';

}  // namespace kesta::admin
