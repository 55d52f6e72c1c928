// The words of the stack configuration language, as the lexer hands them to the parser.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/octets.h"

namespace kesta::config {

/// The two programs that read the language: the daemon executes it, the report checks it. They differ in a few
/// points: the reserved word `rfcsn`, what follows a syntax error, and how a token is named in messages.
enum class Dialect { daemon, report };

/// A token's kind. Keywords carry the token numbers of the language; the device types among them are also the type
/// codes that a device statement hands on (see DeviceType).
enum class TokenKind : std::uint16_t {
    newline = 10,
    semicolon = 59,  // reserved
    equals = 61,
    bar = 124,  // reserved
    push = 257,
    pop,
    link,
    on,
    off,
    under,
    lsap,
    nsap,
    set,
    oper,
    multicast,
    initoper,
    llitype,  // reserved
    lli,
    dlpi,
    timer,
    npi,
    npiloop,
    kestax,
    macdev,
    type,
    sendoper,
    close,
    conind_number,
    address,
    default_address,
    trace,
    mip,
    board,
    ositcp,
    call_user_data,
    number_of_devices,
    extendedlli,
    fla,
    nla,
    ppa,
    rfcsn,  // reserved, and a keyword of the daemon only
    identifier = 1000,
    number,     // hexadecimal, as octets
    decnumber,  // decimal
    string,
    end_of_input,
};

/// The longest identifier, or digits of a number; and the longest quoted string.
inline constexpr std::size_t max_word_length = 147;
inline constexpr std::size_t max_string_length = 511;

struct Token {
    TokenKind kind = TokenKind::end_of_input;
    std::string text;  // an identifier, a keyword, a string, or the digits of a decimal number
    Octets octets;     // a hexadecimal number
    int value = 0;     // a decimal number
};

/// The keyword spelt exactly `word` (case matters), if the dialect has one.
std::optional<TokenKind> keyword(std::string_view word, Dialect dialect);

/// How messages name a token: the daemon writes a keyword as it is spelt, the report in upper case.
std::string token_name(TokenKind kind, Dialect dialect);

}  // namespace kesta::config
