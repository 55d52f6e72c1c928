#include "lib/config/tokens.h"

#include <algorithm>
#include <array>

namespace kesta::config {
namespace {

struct KeywordRow {
    std::string_view spelling;
    TokenKind kind;
    std::string_view report_name;  // empty where the report's token list has no row
};

constexpr std::array keywords{
    KeywordRow{";", TokenKind::semicolon, ""},
    KeywordRow{"=", TokenKind::equals, ""},
    KeywordRow{"|", TokenKind::bar, ""},
    KeywordRow{"push", TokenKind::push, "PUSH"},
    KeywordRow{"pop", TokenKind::pop, "POP"},
    KeywordRow{"link", TokenKind::link, "LINK"},
    KeywordRow{"on", TokenKind::on, "ON"},
    KeywordRow{"off", TokenKind::off, "OFF"},
    KeywordRow{"under", TokenKind::under, "UNDER"},
    KeywordRow{"lsap", TokenKind::lsap, "LSAP"},
    KeywordRow{"nsap", TokenKind::nsap, "NSAP"},
    KeywordRow{"set", TokenKind::set, "SET"},
    KeywordRow{"oper", TokenKind::oper, "OPER"},
    KeywordRow{"multicast", TokenKind::multicast, "MULTICAST"},
    KeywordRow{"initoper", TokenKind::initoper, "INITOPER"},
    KeywordRow{"llitype", TokenKind::llitype, "LLITYPE"},
    KeywordRow{"lli", TokenKind::lli, "LLI"},
    KeywordRow{"dlpi", TokenKind::dlpi, "DLPI"},
    KeywordRow{"timer", TokenKind::timer, "TIMER"},
    KeywordRow{"npi", TokenKind::npi, "NPI"},
    KeywordRow{"npiloop", TokenKind::npiloop, "NPILOOP"},
    KeywordRow{"kestax", TokenKind::kestax, "KESTAX"},
    KeywordRow{"macdev", TokenKind::macdev, "MACDEV"},
    KeywordRow{"type", TokenKind::type, "TYPE"},
    KeywordRow{"sendoper", TokenKind::sendoper, "SENDOPER"},
    KeywordRow{"close", TokenKind::close, "CLOSE"},
    KeywordRow{"conind_number", TokenKind::conind_number, "CONIND_NUMBER"},
    KeywordRow{"address", TokenKind::address, "ADDRESS"},
    KeywordRow{"default", TokenKind::default_address, "DEFAULT"},
    KeywordRow{"trace", TokenKind::trace, "TRACE"},
    KeywordRow{"mip", TokenKind::mip, "MIP"},
    KeywordRow{"board", TokenKind::board, "BOARD"},
    KeywordRow{"ositcp", TokenKind::ositcp, "OSITCP"},
    KeywordRow{"call_user_data", TokenKind::call_user_data, "CALL_USER_DATA"},
    KeywordRow{"number_of_devices", TokenKind::number_of_devices, "NUMBER_OF_DEVICES"},
    KeywordRow{"extendedlli", TokenKind::extendedlli, "EXTENDEDLLI"},
    KeywordRow{"fla", TokenKind::fla, "FLA"},
    KeywordRow{"nla", TokenKind::nla, "NLA"},
    KeywordRow{"ppa", TokenKind::ppa, "PPA"},
    KeywordRow{"rfcsn", TokenKind::rfcsn, ""},
};

bool in_dialect(const KeywordRow& row, Dialect dialect) {
    return row.kind != TokenKind::rfcsn || dialect == Dialect::daemon;
}

const KeywordRow* row_of(TokenKind kind) {
    auto row = std::ranges::find(keywords, kind, &KeywordRow::kind);
    return row == keywords.end() ? nullptr : &*row;
}

}  // namespace

std::optional<TokenKind> keyword(std::string_view word, Dialect dialect) {
    auto row = std::ranges::find(keywords, word, &KeywordRow::spelling);
    if (row == keywords.end() || !in_dialect(*row, dialect)) return std::nullopt;
    return row->kind;
}

std::string token_name(TokenKind kind, Dialect dialect) {
    switch (kind) {
    case TokenKind::newline: return "Newline ";
    case TokenKind::equals: return "= ";
    case TokenKind::identifier: return "Identifier";
    case TokenKind::number: return "Hexadecimal number";
    case TokenKind::decnumber: return "Decimal number";
    case TokenKind::string: return "String";
    case TokenKind::end_of_input: return "End-Of-File";
    default: break;
    }
    const auto* row = row_of(kind);
    if (!row) return "UNKNOWN KEYWORD ID ";
    auto name = dialect == Dialect::daemon ? row->spelling : row->report_name;
    if (name.empty()) name = "UNKNOWN KEYWORD ID";
    return std::string{name} + ' ';
}

}  // namespace kesta::config
