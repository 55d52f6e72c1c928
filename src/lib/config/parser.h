// The grammar of the stack configuration language: one statement a line, each handed on as soon as it is complete.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/config/lexer.h"
#include "lib/config/statements.h"

namespace kesta::config {

/// Told of each syntax error: the line count and the name of the token that does not fit.
using SyntaxErrorReport = std::function<void(int line, const std::string& unexpected)>;

/// Reads a whole file. In the daemon's dialect the first syntax error ends the parse. In the report's the rest of
/// the bad line is skipped and the parse goes on; errors are not reported again until three tokens have been
/// accepted, the newline that ends the bad line being the first.
class Parser {
public:
    Parser(Lexer& lexer, StatementHandler& handler, SyntaxErrorReport report)
        : lexer_(lexer), handler_(handler), report_(std::move(report)) {}

    /// True when the whole input was read, false when the parse gave up. A file without any line is a syntax error,
    /// and so is a last statement without its newline. Lexical errors pass through as LanguageError.
    bool parse();

private:
    const Token& peek();
    Token take();
    bool accept(TokenKind kind);
    std::optional<Token> expect(TokenKind kind);

    bool line();
    bool statement();
    bool module_statement(TokenKind preposition,
                          void (StatementHandler::*action)(const std::string&, const std::string&));
    bool operator_statement(OperatorText kind);
    bool trace_statement();
    bool device_statement();
    bool device_type(DeviceStatement& statement);
    bool dlpi_options(DeviceStatement& statement);
    bool attachments(DeviceStatement& statement);
    bool npi_options(DeviceStatement& statement);
    bool npi_address(DeviceOptions& options);
    bool call_user_data(DeviceOptions& options);

    /// Hands on a device statement that nothing more may follow.
    bool complete(const DeviceStatement& statement);
    /// Hands on a device statement that optional clauses could have followed, once its newline is in sight.
    bool complete_at_newline(const DeviceStatement& statement);

    void syntax_error();
    bool skip_line();
    [[noreturn]] void refuse(const std::string& message) const;

    Lexer& lexer_;
    StatementHandler& handler_;
    SyntaxErrorReport report_;
    std::optional<Token> lookahead_;
    int quiet_ = 0;  // tokens still to be accepted before a syntax error is reported again
};

}  // namespace kesta::config
