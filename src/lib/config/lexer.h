// The lexer of the stack configuration language: one state machine over the bytes of the file.
#pragma once

#include <functional>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/config/tokens.h"

namespace kesta::config {

/// An error that ends the reading of a file. It has a message, a fatal lexer state, or both in that order: a
/// lexical error leaves the lexer in its bad state, and a decimal number with a leading zero in one it has no
/// handling for.
class LanguageError : public std::runtime_error {
public:
    LanguageError(int line, std::string message, std::string fatal_state = {})
        : std::runtime_error(message.empty() ? fatal_state : message),
          line_(line),
          message_(std::move(message)),
          fatal_state_(std::move(fatal_state)) {}

    /// The line count when the error was found.
    int line() const { return line_; }
    /// Empty for a bare fatal state.
    const std::string& message() const { return message_; }
    /// The name of the state the lexer stopped in ("SBAD", "SOCTNUM"), or empty.
    const std::string& fatal_state() const { return fatal_state_; }

private:
    int line_;
    std::string message_;
    std::string fatal_state_;
};

/// Reads tokens off a stream. A newline is a token of its own; `#` starts a comment up to the end of the line; a
/// backslash right before a newline joins the two lines. The line count starts at 1 and counts every newline read,
/// so an error found at the newline that ends line n names line n+1.
class Lexer {
public:
    /// Sees the lexer's state and each character it reads, EOF included.
    using CharacterTrace = std::function<void(std::string_view state, int character)>;

    Lexer(std::istream& input, Dialect dialect) : input_(input), dialect_(dialect) {}

    Dialect dialect() const { return dialect_; }
    int line() const { return line_; }
    void trace_characters(CharacterTrace trace) { trace_ = std::move(trace); }

    /// The next token; throws LanguageError for what is not one.
    Token next();

    enum class State { start, hex_number, octal_number, decimal_number, string, comment, word, token_end, bad };

private:
    State first_state(int character);
    int read();
    void unread(int character) { pushed_.push_back(character); }
    void append(std::string& text, int character, std::size_t limit, const char* what);

    std::istream& input_;
    Dialect dialect_;
    int line_ = 1;
    std::vector<int> pushed_;  // read again before the input goes on, last pushed first
    CharacterTrace trace_;
};

}  // namespace kesta::config
