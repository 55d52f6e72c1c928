#include "lib/config/lexer.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "base/hex.h"

namespace kesta::config {
namespace {

constexpr std::array state_names{"SSTART",   "SHEXNUM",    "SOCTNUM",   "SDECNUM", "SSTRING",
                                 "SCOMMENT", "SKEY_OR_ID", "STOKENEND", "SBAD"};

using State = Lexer::State;

constexpr const char* name_of(State state) {
    return state_names[static_cast<std::size_t>(state)];
}

bool is_space(int character) {
    return character != EOF && std::isspace(static_cast<unsigned char>(character));
}
bool is_digit(int character) {
    return character >= '0' && character <= '9';
}
bool is_hex_digit(int character) {
    return character != EOF && hex_digit_value(static_cast<char>(character));
}

/// What may follow a token: white space, a comment or the end of the file.
bool ends_token(int character) {
    return character == EOF || character == '#' || is_space(character);
}

/// Packs hexadecimal digits two to an octet, first digit high; an odd count gets a leading zero nibble.
Octets pack_hex(std::string_view digits) {
    Octets octets((digits.size() + 1) / 2);
    std::size_t nibble = digits.size() % 2;
    for (char digit : digits) {
        auto value = *hex_digit_value(digit);
        auto& octet = octets[nibble / 2];
        octet = static_cast<std::uint8_t>(nibble % 2 ? octet | value : value << 4);
        ++nibble;
    }
    return octets;
}

}  // namespace

int Lexer::read() {
    if (!pushed_.empty()) {
        int character = pushed_.back();
        pushed_.pop_back();
        return character;
    }
    for (;;) {
        int character = input_.get();
        if (character == EOF) return EOF;
        if (character == '\n') ++line_;
        if (character != '\\') return character;
        // The character after an ordinary backslash stays in the input: a backslash there joins lines too.
        if (input_.peek() != '\n') return character;
        input_.get();
        ++line_;
    }
}

void Lexer::append(std::string& text, int character, std::size_t limit, const char* what) {
    if (text.size() == limit) throw LanguageError(line_, std::string{what} + " too long!");
    text += static_cast<char>(character);
}

// What a token's first character starts. A leading zero is a decimal number alone, the start of a hexadecimal
// one before x, and something the language does not have before another digit.
Lexer::State Lexer::first_state(int character) {
    if (character == '#') return State::comment;
    if (character == '"') return State::string;
    if (character == '0') {
        int after = read();
        if (after == 'x' || after == 'X') return State::hex_number;
        unread(after);
        if (is_digit(after)) return State::octal_number;
    }
    unread(character);
    return is_digit(character) ? State::decimal_number : State::word;
}

Token Lexer::next() {
    State state = State::start;
    Token token;
    std::string lexical_error;
    int error_line = 0;
    auto fail = [&](const char* message) {
        lexical_error = message;
        error_line = line_;
        state = State::bad;
    };

    for (;;) {
        int character = read();
        if (trace_) trace_(name_of(state), character);
        switch (state) {
        case State::start:
            token = {};
            if (character == '\n') return {TokenKind::newline};
            if (character == EOF) return {TokenKind::end_of_input};
            if (is_space(character)) break;
            state = first_state(character);
            break;
        case State::hex_number:
            if (is_hex_digit(character)) {
                append(token.text, character, max_word_length, "Number");
                break;
            }
            unread(character);
            token.kind = TokenKind::number;
            token.octets = pack_hex(token.text);
            token.text.clear();
            state = State::token_end;
            break;
        case State::decimal_number:
            if (is_digit(character)) {
                append(token.text, character, max_word_length, "Number");
                break;
            }
            unread(character);
            token.kind = TokenKind::decnumber;
            if (std::from_chars(token.text.data(), token.text.data() + token.text.size(), token.value).ec !=
                std::errc{})
                throw LanguageError(line_, "Number too large!");
            state = State::token_end;
            break;
        case State::string:
            if (character == '"') {
                token.kind = TokenKind::string;
                state = State::token_end;
            } else if (character == '\n') {
                unread(character);
                fail("newline in string!");
            } else if (character == EOF) {
                fail("End-Of-File in string!");
            } else {
                append(token.text, character, max_string_length, "String");
            }
            break;
        case State::comment:
            if (character == '\n') return {TokenKind::newline};
            // A last comment without a newline ends the file.
            if (character == EOF) return {TokenKind::end_of_input};
            break;
        case State::word:
            if (ends_token(character)) {
                unread(character);
                auto word = keyword(token.text, dialect_);
                token.kind = word.value_or(TokenKind::identifier);
                state = State::token_end;
            } else {
                append(token.text, character, max_word_length, "Identifier");
            }
            break;
        case State::token_end:
            if (ends_token(character)) {
                unread(character);
                return token;
            }
            fail("Syntax error!");
            break;
        // Octal numbers are not of the language: the operator is told why the number was refused.
        case State::octal_number: throw LanguageError(line_, "Number with a leading zero!", name_of(state));
        case State::bad: throw LanguageError(lexical_error.empty() ? line_ : error_line, lexical_error, name_of(state));
        }
    }
}

}  // namespace kesta::config
