// Warnings and errors of the report, with the line of the configuration file they were found on.
#pragma once

#include <fmt/printf.h>

#include <functional>
#include <ostream>
#include <string>

#include "programs/confreport/texts.h"

namespace kesta::confreport {

class Diagnostics {
public:
    explicit Diagnostics(std::ostream& out) : out_(out) {}

    /// Where the line count comes from: the lexer's, while a file is read.
    void count_lines_with(std::function<int()> line) { line_ = std::move(line); }

    template <class... Values>
    void warn(Text format, const Values&... values) {
        warn(text(format), values...);
    }
    template <class... Values>
    void warn(const std::string& format, const Values&... values) {
        ++warnings_;
        print("Warning (line %d): ", format, values...);
    }

    template <class... Values>
    void error(Text format, const Values&... values) {
        error(text(format), values...);
    }
    template <class... Values>
    void error(const std::string& format, const Values&... values) {
        ++errors_;
        print("Error (line %d): ", format, values...);
    }

    /// A statement the grammar does not have; it counts as an error.
    void syntax_error(int line, const std::string& unexpected) {
        ++errors_;
        out_ << fmt::sprintf("confreport: %s on line %d: ", "syntax error", line) << unexpected << " Unexpected\n";
    }

    int warnings() const { return warnings_; }
    int errors() const { return errors_; }

private:
    template <class... Values>
    void print(const char* lead, const std::string& format, const Values&... values) {
        out_ << fmt::sprintf(lead, line_ ? line_() : 0) << fmt::sprintf(format, values...);
    }

    std::ostream& out_;
    std::function<int()> line_;
    int warnings_ = 0;
    int errors_ = 0;
};

}  // namespace kesta::confreport
