#include "lib/config/parser.h"

namespace kesta::config {
namespace {

/// Tokens to accept after a syntax error before the next one is reported.
constexpr int recovery_tokens = 3;

}  // namespace

const Token& Parser::peek() {
    if (!lookahead_) lookahead_ = lexer_.next();
    return *lookahead_;
}

Token Parser::take() {
    peek();
    Token token = std::move(*lookahead_);
    lookahead_.reset();
    if (quiet_ > 0) --quiet_;
    return token;
}

bool Parser::accept(TokenKind kind) {
    if (peek().kind != kind) return false;
    take();
    return true;
}

std::optional<Token> Parser::expect(TokenKind kind) {
    if (peek().kind != kind) return std::nullopt;
    return take();
}

bool Parser::parse() {
    if (peek().kind == TokenKind::end_of_input) {
        syntax_error();
        return false;
    }
    while (peek().kind != TokenKind::end_of_input) {
        if (line()) continue;
        syntax_error();
        if (lexer_.dialect() == Dialect::daemon || !skip_line()) return false;
    }
    return true;
}

void Parser::syntax_error() {
    if (quiet_ == 0 && report_) report_(lexer_.line(), token_name(peek().kind, lexer_.dialect()));
}

bool Parser::skip_line() {
    while (peek().kind != TokenKind::newline) {
        if (peek().kind == TokenKind::end_of_input) return false;
        lookahead_.reset();
    }
    quiet_ = recovery_tokens;
    take();
    return true;
}

void Parser::refuse(const std::string& message) const {
    throw LanguageError(lexer_.line(), message);
}

bool Parser::line() {
    if (accept(TokenKind::newline)) return true;
    return statement() && accept(TokenKind::newline);
}

bool Parser::statement() {
    switch (peek().kind) {
    case TokenKind::push: take(); return module_statement(TokenKind::on, &StatementHandler::push_module);
    case TokenKind::pop: take(); return module_statement(TokenKind::off, &StatementHandler::pop_module);
    case TokenKind::identifier: return device_statement();
    case TokenKind::link: {
        take();
        auto lower = expect(TokenKind::identifier);
        if (!lower || !accept(TokenKind::under)) return false;
        auto upper = expect(TokenKind::identifier);
        if (!upper) return false;
        handler_.link(lower->text, upper->text);
        return true;
    }
    case TokenKind::set: {
        take();
        if (!accept(TokenKind::multicast)) return false;
        auto address = expect(TokenKind::number);
        if (!address) return false;
        if (address->octets.size() > max_multicast_address) refuse("Multicast address too long!");
        auto device = expect(TokenKind::identifier);
        if (!device) return false;
        handler_.set_multicast(address->octets, device->text);
        return true;
    }
    case TokenKind::sendoper: take(); return operator_statement(OperatorText::sent_always);
    case TokenKind::initoper: take(); return operator_statement(OperatorText::initial);
    case TokenKind::trace: take(); return trace_statement();
    case TokenKind::close: {
        take();
        auto device = expect(TokenKind::identifier);
        if (!device) return false;
        handler_.close_device(device->text);
        return true;
    }
    default: return false;
    }
}

bool Parser::module_statement(TokenKind preposition,
                              void (StatementHandler::*action)(const std::string&, const std::string&)) {
    auto module = expect(TokenKind::string);
    if (!module || !accept(preposition)) return false;
    auto device = expect(TokenKind::identifier);
    if (!device) return false;
    (handler_.*action)(module->text, device->text);
    return true;
}

bool Parser::operator_statement(OperatorText kind) {
    auto text = expect(TokenKind::string);
    if (!text || !accept(TokenKind::on)) return false;
    auto device = expect(TokenKind::identifier);
    if (!device) return false;
    handler_.send_operator(text->text, device->text, kind);
    return true;
}

bool Parser::trace_statement() {
    if (accept(TokenKind::on)) {
        handler_.trace(true);
    } else if (accept(TokenKind::off)) {
        handler_.trace(false);
    } else if (auto path = expect(TokenKind::string)) {
        handler_.trace_device(path->text);
    } else {
        return false;
    }
    return true;
}

bool Parser::device_statement() {
    DeviceStatement statement{.name = take().text};
    if (!accept(TokenKind::equals)) return false;
    auto path = expect(TokenKind::string);
    if (!path) return false;
    statement.path = path->text;
    if (accept(TokenKind::type)) return device_type(statement);
    return complete_at_newline(statement);
}

bool Parser::complete(const DeviceStatement& statement) {
    handler_.open_device(statement);
    return true;
}

bool Parser::complete_at_newline(const DeviceStatement& statement) {
    return peek().kind == TokenKind::newline && complete(statement);
}

bool Parser::device_type(DeviceStatement& statement) {
    auto kind = peek().kind;
    auto& options = statement.options;
    switch (kind) {
    case TokenKind::oper:
    case TokenKind::kestax:
        take();
        statement.type = DeviceType{static_cast<std::uint16_t>(kind)};
        return complete(statement);
    case TokenKind::timer:
        take();
        statement.type = DeviceType::timer;
        if (auto quantum = expect(TokenKind::decnumber)) {
            options.quantum = quantum->value;
            return complete(statement);
        }
        return complete_at_newline(statement);
    case TokenKind::lli:
    case TokenKind::extendedlli:
    case TokenKind::dlpi: {
        take();
        statement.type = DeviceType{static_cast<std::uint16_t>(kind)};
        if (!accept(TokenKind::lsap)) return false;
        auto lsap = expect(TokenKind::number);
        if (!lsap) return false;
        options.lsap = lsap->octets;
        if (kind == TokenKind::dlpi) return dlpi_options(statement);
        if (!accept(TokenKind::board)) return complete_at_newline(statement);
        auto board = expect(TokenKind::decnumber);
        if (!board) return false;
        options.board = board->value;
        return complete(statement);
    }
    case TokenKind::npi:
    case TokenKind::npiloop:
        take();
        statement.type = DeviceType{static_cast<std::uint16_t>(kind)};
        return npi_options(statement);
    case TokenKind::mip: {
        take();
        statement.type = DeviceType::mip;
        if (!accept(TokenKind::board)) return false;
        auto board = expect(TokenKind::decnumber);
        if (!board) return false;
        options.board = board->value;
        return complete(statement);
    }
    case TokenKind::ositcp: {
        take();
        statement.type = DeviceType::ositcp;
        if (!accept(TokenKind::conind_number)) return complete_at_newline(statement);
        auto count = expect(TokenKind::decnumber);
        if (!count) return false;
        options.conind = count->value;
        return complete(statement);
    }
    default: return false;
    }
}

// One of: nothing; macdev STRING [ppa N] attachments; macdev STRING board N; board N; ppa N. Attachment slots
// come only after a MAC device.
bool Parser::dlpi_options(DeviceStatement& statement) {
    auto& options = statement.options;
    auto number_after = [&](TokenKind keyword, int& field) {
        if (!accept(keyword)) return false;
        auto value = expect(TokenKind::decnumber);
        if (value) field = value->value;
        return value.has_value();
    };
    switch (peek().kind) {
    case TokenKind::macdev: {
        take();
        auto macdev = expect(TokenKind::string);
        if (!macdev) return false;
        options.macdev = macdev->text;
        if (peek().kind == TokenKind::ppa) return number_after(TokenKind::ppa, options.ppa) && attachments(statement);
        if (peek().kind == TokenKind::board)
            return number_after(TokenKind::board, options.board) && complete(statement);
        return attachments(statement);
    }
    case TokenKind::board: return number_after(TokenKind::board, options.board) && complete(statement);
    case TokenKind::ppa: return number_after(TokenKind::ppa, options.ppa) && complete(statement);
    default: return complete_at_newline(statement);
    }
}

// Nothing, fla N, nla N, or fla N nla N; a slot left out receives nothing, unless both are.
bool Parser::attachments(DeviceStatement& statement) {
    auto& options = statement.options;
    if (accept(TokenKind::fla)) {
        auto fla = expect(TokenKind::decnumber);
        if (!fla) return false;
        options.fla = fla->value;
        if (!accept(TokenKind::nla)) return complete_at_newline(statement);
        auto nla = expect(TokenKind::decnumber);
        if (!nla) return false;
        options.nla = nla->value;
        return complete(statement);
    }
    if (accept(TokenKind::nla)) {
        auto nla = expect(TokenKind::decnumber);
        if (!nla) return false;
        options.fla = no_attachment;
        options.nla = nla->value;
        return complete(statement);
    }
    return complete_at_newline(statement);
}

// The address comes first or last: ADDR [conind_number N | number_of_devices N | conind_number 0xN
// call_user_data 0xD], or conind_number N ADDR, or conind_number 0xN call_user_data 0xD ADDR.
bool Parser::npi_options(DeviceStatement& statement) {
    auto& options = statement.options;
    bool address_first = peek().kind != TokenKind::conind_number;
    if (address_first) {
        if (!npi_address(options)) return false;
        if (accept(TokenKind::number_of_devices)) {
            auto count = expect(TokenKind::decnumber);
            if (!count) return false;
            options.conind = -count->value;
            return complete(statement);
        }
        if (!accept(TokenKind::conind_number)) return complete_at_newline(statement);
    } else {
        take();
    }
    if (auto count = expect(TokenKind::decnumber)) {
        options.conind = count->value;
    } else if (!call_user_data(options)) {
        return false;
    }
    return (address_first || npi_address(options)) && complete(statement);
}

// `0xN call_user_data 0xD`: the count is the first octet of N, signed.
bool Parser::call_user_data(DeviceOptions& options) {
    auto count = expect(TokenKind::number);
    if (!count || !accept(TokenKind::call_user_data)) return false;
    auto data = expect(TokenKind::number);
    if (!data) return false;
    if (data->octets.size() > max_call_user_data) refuse("Call user data too long!");
    options.conind = count->octets.empty() ? 0 : static_cast<std::int8_t>(count->octets.front());
    options.call_user_data = data->octets;
    return true;
}

// `address` or `nsap`, then the octets, a text, or `default`.
bool Parser::npi_address(DeviceOptions& options) {
    if (!accept(TokenKind::address) && !accept(TokenKind::nsap)) return false;
    if (accept(TokenKind::default_address)) {
        options.address_is_default = true;
        return true;
    }
    if (auto octets = expect(TokenKind::number)) {
        options.address = octets->octets;
    } else if (auto text = expect(TokenKind::string)) {
        options.address = to_octets(as_octets(text->text));
        options.address_is_text = true;
    } else {
        return false;
    }
    if (options.address.size() > max_npi_address) refuse("NPI address too long!");
    return true;
}

}  // namespace kesta::config
