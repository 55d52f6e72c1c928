/*
 * Reads a console configuration statement by statement and stores what the console manages in the
 * selected model and in the state the models share. The lexer turns characters into tokens, and
 * the parser holds one current token and picks a handler by its kind. A handler checks its line up
 * to the newline before it stores anything, and leaves that newline current for the main loop to
 * step over. Quoted operator texts are split a second time into words and matched by position. Bad
 * grammar prints a line and ends in corrupt(), bad values go to corrupt() directly, and a full
 * device table costs just the one statement.
 */
#include "programs/stackconsole/model/reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <vector>

#include "lib/config/tokens.h"
#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/errors.h"

namespace kesta::console {
namespace {

using config::TokenKind;

// These limits count the token's text as kept, so a quoted text has room for 509 characters
// between its two quotes, and a hexadecimal number for 125 digits after "0x".
constexpr std::size_t most_word_length = 511;
constexpr std::size_t most_number_length = 127;
// Two hexadecimal digits fill one octet of the block.
constexpr std::size_t most_x25_address_digits = X25AddressBlock::size * 2;
constexpr std::string_view reader_title = "RAD Ezuziroverizev Oder";

/// The keywords of the console's language: the configuration language's own, less the daemon's reserved words.
std::optional<TokenKind> console_keyword(std::string_view word) {
    auto kind = config::keyword(word, config::Dialect::report);
    // A word turned away here is not an error: the lexer makes it an identifier, so it can still
    // serve as a device name.
    if (!kind || *kind == TokenKind::llitype || *kind == TokenKind::semicolon || *kind == TokenKind::bar ||
        *kind == TokenKind::equals)
        return std::nullopt;
    return kind;
}

struct Token {
    TokenKind kind = TokenKind::end_of_input;
    std::string text;
    int line = 1;  ///< the line count once the token was read
};

/// The name of a token in the syntax-error line.
std::string token_name(const Token& token) {
    // The result goes straight before " Unexpected". A name that ends in a blank therefore gives
    // two blanks in the message, while "Identifier" gives one.
    switch (token.kind) {
    case TokenKind::newline: return "Newline ";
    case TokenKind::equals: return "= ";
    case TokenKind::identifier: return "Identifier";
    case TokenKind::number: return "Hexadecimal number";
    case TokenKind::decnumber: return "Decimal number";
    case TokenKind::string: return "String";
    case TokenKind::end_of_input: return "UNKNOWN KEYWORD ID ";
    default: break;
    }
    auto name = config::token_name(token.kind, config::Dialect::report);
    // The lambda takes an unsigned char because toupper is undefined for negative values other
    // than EOF.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name + " ";
}

/// The tokens of the console's language. A comment ends at its newline, which is a token like any other, as the
/// daemon reads it; a character that starts no token is echoed and passed over.
class ConsoleLexer {
public:
    ConsoleLexer(std::istream& input, std::ostream& echo) : input_(input), echo_(echo) {}

    Token next() {
        for (;;) {
            // The character is kept as an int, so that EOF stays distinct from every real
            // character and the <cctype> calls below get a value in their range.
            int character = input_.get();
            if (character == EOF) return token(TokenKind::end_of_input);
            if (character == ' ' || character == '\t') continue;
            // The loop stops with the newline in `character`, so control falls into the newline
            // case below. A line that ends in a comment therefore still gives the newline token
            // its statement needs, and the line is counted once.
            if (character == '#') {
                while (character != '\n' && character != EOF) character = input_.get();
                if (character == EOF) return token(TokenKind::end_of_input);
            }
            if (character == '\n') {
                ++line_;
                return token(TokenKind::newline);
            }
            if (character == '=') return token(TokenKind::equals);
            if (std::isalpha(character)) return word(character);
            if (std::isdigit(character)) return number(character);
            // When the quote is never closed, control falls through to the echo: the quote itself
            // is passed over and the rest of the line is read as ordinary tokens.
            if (character == '"') {
                if (auto text = string()) return token(TokenKind::string, std::move(*text));
            }
            echo_.put(static_cast<char>(character));
        }
    }

private:
    Token token(TokenKind kind, std::string text = {}) const { return {kind, std::move(text), line_}; }

    // Adds one character, or ends in corrupt() when the text already holds `limit` of them; a text
    // is never cut short silently.
    void append(std::string& text, int character, std::size_t limit) {
        if (text.size() == limit) corrupt();
        text += static_cast<char>(character);
    }

    // Reads the longest run of identifier characters. The text is kept for keywords too, though
    // the parser tells those by their kind.
    Token word(int first) {
        std::string text(1, static_cast<char>(first));
        while (identifier_character(input_.peek())) append(text, input_.get(), most_word_length);
        auto kind = console_keyword(text);
        return token(kind.value_or(TokenKind::identifier), std::move(text));
    }

    // Gives "0x" and digits for a hexadecimal number, with the x always in lower case, so "0X1f"
    // becomes "0x1f". Other digits give a decimal number, which has no sign, so a decimal token is
    // never negative. The number ends at the first character that does not fit: "12ab" is the
    // number 12 followed by the word "ab".
    Token number(int first) {
        std::string text(1, static_cast<char>(first));
        if (first == '0' && (input_.peek() == 'x' || input_.peek() == 'X')) {
            input_.get();
            if (std::isxdigit(input_.peek())) {
                text += 'x';
                while (std::isxdigit(input_.peek())) append(text, input_.get(), most_number_length);
                return token(TokenKind::number, std::move(text));
            }
            // With no hexadecimal digit after it, the x is put back: "0xyz" gives the decimal
            // number 0 and then the word "xyz".
            input_.unget();
        }
        while (std::isdigit(input_.peek())) append(text, input_.get(), most_number_length);
        return token(TokenKind::decnumber, std::move(text));
    }

    /// A quoted text on one line, quotes included; nothing when it is not closed, and the input stays after the
    /// opening quote.
    std::optional<std::string> string() {
        // The position is kept for the way back, so the input must be a stream that can seek.
        auto start = input_.tellg();
        std::string text = "\"";
        for (int character = input_.get(); character != EOF && character != '\n'; character = input_.get()) {
            append(text, character, most_word_length);
            if (character == '"') return text;
        }
        // Reading into the end of the input sets the fail state, in which seekg does nothing, so
        // the state is cleared first. The line count needs no repair, since a newline met here has
        // not been counted and will be read again.
        input_.clear();
        input_.seekg(start);
        return std::nullopt;
    }

    std::istream& input_;
    std::ostream& echo_;
    int line_ = 1;
};

/// A decimal word of an operator text.
std::optional<long> decimal(std::string_view word) {
    long value = 0;
    // from_chars takes a leading minus but no plus, blank or "0x". An empty word, a value too
    // large for long, or anything left over, as in "12a", gives nothing.
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc{} || end != word.data() + word.size()) return std::nullopt;
    return value;
}

// For words that must be numbers: where decimal() gives nothing, this ends in corrupt().
long decimal_value(std::string_view word) {
    auto value = decimal(word);
    if (!value) corrupt();
    return *value;
}

// A value for the 16-bit table fields. The range is checked before narrowing, so "40000" is
// refused instead of turning into -25536.
std::int16_t table_value(std::string_view word) {
    auto value = decimal_value(word);
    if (value < INT16_MIN || value > INT16_MAX) corrupt();
    return static_cast<std::int16_t>(value);
}

// The check is made on the long value, before it is narrowed to int.
int subnet_number(std::string_view word) {
    auto number = decimal_value(word);
    if (!valid_subnet(number)) corrupt();
    return static_cast<int>(number);
}

// Compares without regard to case; the lengths must be equal, so "def" is not the same word as
// "define".
bool same_word(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

bool begins_with_word(std::string_view word, std::string_view start) {
    return word.size() >= start.size() && same_word(word.substr(0, start.size()), start);
}

/// The words of an operator text, split at blanks, newlines, tabs and double quotes.
class OperatorWords {
public:
    // The words are views into `text`, so the caller must keep that string alive and unchanged as
    // long as this object is used. The double quote is a separator because string tokens arrive
    // with their quotes on. A text with no word at all is refused, so word 0 exists in any object
    // built.
    explicit OperatorWords(std::string_view text) {
        constexpr std::string_view separators = " \n\t\"";
        for (auto at = text.find_first_not_of(separators); at != std::string_view::npos;
             at = text.find_first_not_of(separators, at)) {
            auto end = std::min(text.find_first_of(separators, at), text.size());
            words_.push_back(text.substr(at, end - at));
            at = end;
        }
        if (words_.empty()) corrupt(error_code::short_text);
    }

    std::size_t size() const { return words_.size(); }
    /// The text must have `count` words.
    void require(std::size_t count) const {
        // Called ahead of reading several words, so that a short text is refused before its values
        // are looked at.
        if (words_.size() < count) corrupt(error_code::short_text);
    }
    /// A word the text must have.
    std::string_view operator[](std::size_t index) const {
        if (index >= words_.size()) corrupt(error_code::short_text);
        return words_[index];
    }
    // An index past the end gives an empty span and not an error, unlike the subscript operator.
    std::span<const std::string_view> from(std::size_t index) const {
        return std::span{words_}.subspan(std::min(index, words_.size()));
    }

private:
    std::vector<std::string_view> words_;
};

/// The subnet of a default-subnet route as the console writes it: "xgr 41 100 32767 H# H# 0 n 1 0|1 0 0|1 0|5
/// H# H#" after "add"; nothing for any other route.
std::optional<std::string_view> default_subnet_route(std::span<const std::string_view> words) {
    // Counted from "xgr" as word 0, which is the third word of the operator text.
    constexpr std::size_t subnet_word = 7;
    struct Expected {
        std::string_view text;
        std::initializer_list<long> values;
    };
    // Each position has either a text to match exactly, case included, or a list of permitted
    // numbers. The numbers are compared as values, so "041" also matches 41.
    const std::array<Expected, 15> expected{{{"xgr", {}},
                                             {{}, {41}},
                                             {{}, {100}},
                                             {{}, {32767}},
                                             {"H#", {}},
                                             {"H#", {}},
                                             {{}, {0}},
                                             {{}, {}},
                                             {{}, {1}},
                                             {{}, {0, 1}},
                                             {{}, {0}},
                                             {{}, {0, 1}},
                                             {{}, {0, 5}},
                                             {"H#", {}},
                                             {"H#", {}}}};
    // A shorter text is simply another route and no error. Words after the fifteenth are not
    // looked at.
    if (words.size() < expected.size()) return std::nullopt;
    for (std::size_t at = 0; at < expected.size(); ++at) {
        const auto& want = expected[at];
        // The subnet may be any word here; the caller checks it with subnet_number(), so a route
        // that matches but has a bad subnet ends in corrupt().
        if (at == subnet_word) continue;
        if (!want.text.empty()) {
            if (words[at] != want.text) return std::nullopt;
            continue;
        }
        auto value = decimal(words[at]);
        if (!value || std::ranges::find(want.values, *value) == want.values.end()) return std::nullopt;
    }
    return words[subnet_word];
}

class Parser {
public:
    Parser(std::istream& file, ModelSelector selector, Configuration& configuration, ReaderOutput output)
        : lexer_(file, output.out), selector_(selector), configuration_(configuration), output_(output) {}

    void run() {
        // A handler returns with its newline still current, and the loop's advance() steps over
        // it. A handler that consumed the newline itself would make the loop skip the first token
        // of the next line. Blank and comment lines come through as bare newlines.
        for (advance(); current_.kind != TokenKind::end_of_input; advance()) {
            if (current_.kind != TokenKind::newline) statement();
        }
    }

private:
    void advance() { current_ = lexer_.next(); }

    // The line names the current token, so callers must call this before advancing past the one
    // they object to.
    [[noreturn]] void syntax_error() {
        output_.err << reader_title << ": syntax error on line " << current_.line << ": " << token_name(current_)
                    << " Unexpected\n";
        corrupt(error_code::syntax);
    }

    bool at(TokenKind kind) const { return current_.kind == kind; }

    /// The current token, which must be of the kind; the next one becomes current.
    std::string take(TokenKind kind) {
        if (!at(kind)) syntax_error();
        // The text is moved out before advance() overwrites the current token.
        auto text = std::move(current_.text);
        advance();
        return text;
    }

    bool take_if(TokenKind kind) {
        if (!at(kind)) return false;
        advance();
        return true;
    }

    /// The newline that ends a statement: it stays current, so that the loop goes on after it.
    void end_of_statement() {
        // The end of the input does not count as a newline, so the last statement of a file must
        // have one too.
        if (!at(TokenKind::newline)) syntax_error();
    }

    StackModel& model() { return configuration_.model(selector_); }

    void statement() {
        switch (current_.kind) {
        case TokenKind::trace: return trace();
        // The statement is checked for its form and then dropped; nothing of it reaches the model.
        // The same goes for "link" and "close" below.
        case TokenKind::set:
            advance();
            take(TokenKind::multicast);
            take(TokenKind::number);
            take(TokenKind::identifier);
            return end_of_statement();
        case TokenKind::identifier: return declaration();
        case TokenKind::sendoper:
        case TokenKind::initoper: return operator_text();
        case TokenKind::link:
            advance();
            take(TokenKind::identifier);
            take(TokenKind::under);
            take(TokenKind::identifier);
            return end_of_statement();
        // Even a well-formed "pop" or "push" ends in corrupt(). Its form is checked first, so a
        // malformed one gets the syntax-error line instead.
        case TokenKind::pop:
        case TokenKind::push:
            advance();
            take(TokenKind::string);
            take(TokenKind::on);
            take(TokenKind::identifier);
            end_of_statement();
            corrupt();
        case TokenKind::close:
            advance();
            take(TokenKind::identifier);
            return end_of_statement();
        default: syntax_error();
        }
    }

    // "trace on" and "trace off" set the selected model's trace. A quoted device goes to the
    // shared unmanaged values with its quotes still on, and a later one replaces it.
    void trace() {
        advance();
        if (at(TokenKind::on) || at(TokenKind::off)) {
            auto setting = at(TokenKind::on) ? TraceSetting::on : TraceSetting::off;
            advance();
            end_of_statement();
            model().trace = setting;
            return;
        }
        auto device = take(TokenKind::string);
        end_of_statement();
        configuration_.unmanaged.rfc1006_trace_device = std::move(device);
    }

    // Reads the common start, name = "path" type KIND, and hands the rest of the line to the
    // handler for that kind. Timer, kestax and oper devices are accepted but not stored; lli,
    // extendedlli and mip devices are checked for form and then end in corrupt().
    void declaration() {
        auto name = take(TokenKind::identifier);
        take(TokenKind::equals);
        auto path = take(TokenKind::string);
        // A declaration that stops after its path ends in corrupt() without a syntax-error line.
        if (at(TokenKind::newline)) corrupt();
        take(TokenKind::type);
        // Any token is accepted for the moment, and the switch decides whether it names a type.
        auto type = current_.kind;
        advance();
        switch (type) {
        case TokenKind::timer:
        case TokenKind::kestax:
        case TokenKind::oper: return end_of_statement();
        case TokenKind::lli:
        case TokenKind::extendedlli:
            take(TokenKind::lsap);
            take(TokenKind::number);
            end_of_statement();
            corrupt();
        case TokenKind::dlpi: return dlpi(std::move(name), std::move(path));
        case TokenKind::ositcp: return rfc1006(path);
        case TokenKind::npi:
        case TokenKind::npiloop: return x25(path);
        case TokenKind::mip:
            take(TokenKind::board);
            take(TokenKind::decnumber);
            end_of_statement();
            corrupt();
        // The type token has already been passed, so it is made current again for the message to
        // name it and not its successor.
        default: current_ = {type, {}, current_.line}; syntax_error();
        }
    }

    // Accepts a valid subnet or the no_subnet_slot marker, so a file may state outright that a
    // device has no subnet.
    int subnet_slot() {
        auto number = decimal(take(TokenKind::decnumber));
        if (!number || (!valid_subnet(*number) && *number != no_subnet_slot)) corrupt();
        return static_cast<int>(*number);
    }

    // Reads "lsap 0x.." and the options after it. A "ppa" is recognised only after "macdev". "nla"
    // and "fla" may come in either order, and each may be left out.
    void dlpi(std::string name, std::string path) {
        take(TokenKind::lsap);
        DeviceEntry entry;
        entry.name = std::move(name);
        entry.lsap = take(TokenKind::number);
        if (take_if(TokenKind::macdev)) {
            entry.mac_device = take(TokenKind::string);
            if (take_if(TokenKind::ppa)) {
                auto ppa = decimal(take(TokenKind::decnumber));
                if (!ppa || *ppa > INT32_MAX) corrupt();
                entry.ppa = static_cast<int>(*ppa);
            }
        }
        // These values stand when the line gives neither word. With "nla 3" alone, the entry has
        // nla 3 and fla 2.
        entry.fla = 2;
        entry.nla = no_subnet_slot;
        if (take_if(TokenKind::nla)) {
            entry.nla = subnet_slot();
            if (take_if(TokenKind::fla)) entry.fla = subnet_slot();
        } else if (take_if(TokenKind::fla)) {
            entry.fla = subnet_slot();
            entry.nla = take_if(TokenKind::nla) ? subnet_slot() : no_subnet_slot;
        }
        end_of_statement();
        store_dlpi(std::move(entry), path);
    }

    // Cleans the names and files the entry under a free slot. A full table is reported and the
    // statement dropped, with reading going on at the next line.
    void store_dlpi(DeviceEntry entry, std::string_view path) {
        int slot = model().devices.take_free_slot();
        if (slot < 0) {
            output_.err << "store_dlpi : No slot availlable \n";
            return;
        }
        // For example, "/dev/eth0" in quotes becomes eth0. A missing or empty name becomes "eth".
        std::string mac = unquoted(entry.mac_device);
        if (mac.starts_with("/dev/")) mac.erase(0, 5);
        entry.mac_device = mac.empty() ? "eth" : mac;
        entry.llc_device.clear();
        std::ranges::copy_if(path, std::back_inserter(entry.llc_device), [](char c) { return c != '"'; });
        configuration_.add_dlpi(selector_, slot, std::move(entry));
    }

    /// A quoted text's characters up to its closing quote.
    static std::string unquoted(std::string_view text) {
        if (text.starts_with('"')) text.remove_prefix(1);
        return std::string{text.substr(0, text.find('"'))};
    }

    long count_word() {
        auto count = decimal(take(TokenKind::decnumber));
        // The bound lets callers narrow the count to int without loss. The token has digits only,
        // so the count cannot be negative.
        if (!count || *count > INT32_MAX) corrupt();
        return *count;
    }

    // A device is stored only when the line gives a count other than 0; otherwise the statement
    // passes without taking a slot.
    void rfc1006(std::string_view path) {
        long count = take_if(TokenKind::conind_number) ? count_word() : 0;
        end_of_statement();
        if (count == 0) return;
        int slot = model().devices.take_free_slot();
        if (slot < 0) {
            output_.err << "store_rfc1006 : No slot availlable \n";
            return;
        }
        // The path is checked for a warning only: the device is stored whatever its name.
        if (!unquoted(path).starts_with("/dev/tcp")) output_.err << "Warning : Invalid TCP name found\n";
        auto& entry = model().devices[slot];
        entry.kind = DeviceKind::rfc1006;
        entry.connections = static_cast<int>(count);
        entry.in_use = true;
        entry.set_label();
    }

    /// The address value of an "npi" statement: the digits of a hexadecimal number; nothing for a string or
    /// "default", from which the console takes no address.
    std::optional<std::string> address_value() {
        if (!take_if(TokenKind::address) && !take_if(TokenKind::nsap)) syntax_error();
        // Cuts off "0x". A hexadecimal token has that prefix and at least one digit, so something
        // is always left.
        if (at(TokenKind::number)) return take(TokenKind::number).substr(2);
        if (take_if(TokenKind::default_address)) return std::nullopt;
        take(TokenKind::string);
        return std::nullopt;
    }

    /// "conind_number" and its count; a hexadecimal count, with its call user data, gives none.
    long connection_count() {
        take(TokenKind::conind_number);
        if (at(TokenKind::decnumber)) return count_word();
        take(TokenKind::number);
        take(TokenKind::call_user_data);
        take(TokenKind::number);
        return 0;
    }

    // Accepts the count before the address or after it: "conind_number 4 address 0x12" and
    // "address 0x12 conind_number 4" give the same device. A line without a connection count
    // stores nothing.
    void x25(std::string_view path) {
        long count = 0;
        std::optional<std::string> address;
        if (at(TokenKind::conind_number)) {
            count = connection_count();
            address = address_value();
        } else {
            address = address_value();
            if (at(TokenKind::conind_number)) {
                count = connection_count();
            } else if (take_if(TokenKind::number_of_devices)) {
                count_word();
                count = 0;  // a count of devices, not of connections: the console keeps no such device
            }
        }
        end_of_statement();
        if (count <= 0) return;
        int slot = model().devices.take_free_slot();
        if (slot < 0) {
            output_.err << "store_npi : No slot availlable \n";
            return;
        }
        if (!unquoted(path).starts_with("/dev/x25")) output_.err << "Warning : Invalid X25 Device name found\n";
        auto& entry = model().devices[slot];
        // Built before the other fields are set, because too long an address ends in corrupt().
        // Without an address, the block is built from no digits.
        entry.x25_address = x25_address_block(address.value_or(""));
        entry.kind = DeviceKind::x25;
        entry.connections = static_cast<int>(count);
        entry.in_use = true;
        entry.set_label();
    }

    // Packs the digits into octets and then checks the two length octets inside the block. Too
    // many digits end in corrupt(), but an excessive length is only reported and set to 0, leaving
    // the rest of the block as it was.
    X25AddressBlock x25_address_block(std::string_view digits) {
        if (digits.size() > most_x25_address_digits) corrupt();
        X25AddressBlock block;
        snpa_to_hex(fold_hex_digits(digits), block.octets);
        auto& octets = block.octets;
        if (octets[X25AddressBlock::dte_length_at] > most_snpa_digits) {
            output_.err << "dev_add_x25 : Lsap length invalid " << int{octets[X25AddressBlock::dte_length_at]} << "\n";
            octets[X25AddressBlock::dte_length_at] = 0;
        }
        if (octets[X25AddressBlock::nsap_length_at] > most_nsap_digits) {
            output_.err << "dev_add_x25 : Nsap length invalid " << int{octets[X25AddressBlock::nsap_length_at]} << "\n";
            octets[X25AddressBlock::nsap_length_at] = 0;
        }
        return block;
    }

    void operator_text() {
        // Noted before advance(), which replaces the keyword that tells "initoper" from
        // "sendoper".
        bool initial = at(TokenKind::initoper);
        advance();
        auto text = take(TokenKind::string);
        take(TokenKind::on);
        take(TokenKind::identifier);
        end_of_statement();
        // `words` points into `text`, which therefore has to stay in place until the handler
        // returns.
        OperatorWords words{text};
        if (initial)
            initial_operator_text(words);
        else
            operator_command(words);
    }

    /// The texts of "initoper" that the console takes back: the ES-IS subnets' values, the default subnets and
    /// the pool sizes.
    void initial_operator_text(const OperatorWords& words) {
        // Verbs other than these three are ignored, but "e2i" alone is refused for want of a
        // second word.
        if (same_word(words[0], "e2i")) {
            auto verb = words[1];
            if (same_word(verb, "res")) return subnet_resources(words);
            if (same_word(verb, "set")) return subnet_settings(words);
            if (same_word(verb, "add")) return default_subnet(words);
            return;
        }
        // Only the beginnings count here, so "define entity 41 10 20" is read like "def ent 41 10
        // 20": entity 41, 10 contexts and 20 channels.
        if (!begins_with_word(words[0], "def")) return;
        if (!begins_with_word(words[1], "ent")) return;
        words.require(5);
        auto entity = decimal_value(words[2]);
        auto contexts = decimal_value(words[3]);
        auto channels = decimal_value(words[4]);
        // The numbers are checked for either kind of model, but the pools are stored for the stack
        // alone.
        if (selector_ == ModelSelector::stack)
            configuration_.entities.store_pools(static_cast<int>(entity), static_cast<int>(contexts),
                                                static_cast<int>(channels));
    }

    /// "e2i res E S n V1 V2 V3 V4"; the network entity's (E 30) are not the console's.
    void subnet_resources(const OperatorWords& words) {
        words.require(9);
        if (decimal(words[2]) == 30) return;
        model().subnets.store_resources(subnet_number(words[4]), table_value(words[5]), table_value(words[6]),
                                        table_value(words[7]), table_value(words[8]));
    }

    /// "e2i set E S n partial features ct_is ct_es holding flags+proto", the last in hexadecimal.
    void subnet_settings(const OperatorWords& words) {
        // The words are counted from "e2i" as word 0, so n is word 4 and the flags are word 10.
        // Word 5, "partial", must be there but is not read.
        words.require(11);
        if (decimal(words[2]) == 30) return;
        auto flags_word = words[10];
        std::uint16_t flags = 0;
        // The digits stand without "0x", which from_chars would not take. More than 16 bits, as in
        // "10000", is refused.
        auto [end, error] = std::from_chars(flags_word.data(), flags_word.data() + flags_word.size(), flags, 16);
        if (error != std::errc{} || end != flags_word.data() + flags_word.size()) corrupt();
        // The cast keeps the 16 bits as they are: "8081" is stored as -32639.
        model().subnets.store_settings(subnet_number(words[4]), table_value(words[6]), table_value(words[7]),
                                       table_value(words[8]), table_value(words[9]), static_cast<std::int16_t>(flags));
    }

    /// "e2i laup E S n" or "e2i ladown E S n"; the network entity's (E 30) are not the console's.
    void subnet_link(const OperatorWords& words) {
        words.require(5);
        auto number = decimal(words[4]);
        // A number that is no valid subnet is passed over here, where the "res" and "set" texts
        // end in corrupt().
        if (decimal(words[2]) == 30 || !number || !valid_subnet(*number)) return;
        model().subnets.store_link(static_cast<int>(*number), same_word(words[1], "laup"));
    }

    // The two words "e2i add" are left off before matching. A route of any other shape is ignored.
    void default_subnet(const OperatorWords& words) {
        if (auto subnet = default_subnet_route(words.from(2)))
            configuration_.set_default_subnet(selector_, subnet_number(*subnet));
    }

    /// The texts of "sendoper" that the console takes back: the default subnets, whether each CLNP subnet is
    /// brought up, and the values it keeps.
    void operator_command(const OperatorWords& words) {
        if (same_word(words[0], "e2i")) {
            if (same_word(words[1], "add")) default_subnet(words);
            if (same_word(words[1], "laup") || same_word(words[1], "ladown")) subnet_link(words);
            return;
        }
        // Here "def" must be the full word, unlike in the texts of "initoper".
        if (!same_word(words[0], "def")) return;
        auto* value = unmanaged_value(words[1]);
        // An unknown name is ignored before its value is asked for, so "def" with a name not kept
        // here needs no third word.
        if (!value) return;
        auto text = words[2];
        // The value is the single word after the name, and a longer one is refused, not cut.
        if (text.size() > most_unmanaged_value) corrupt();
        *value = text;
    }

    // Gives the place where a named value is kept, or null for a name not kept here. The pointer
    // leads into the configuration itself, so writing through it replaces an earlier value.
    std::string* unmanaged_value(std::string_view name) {
        auto& values = configuration_.unmanaged;
        if (same_word(name, "trsudt") || same_word(name, "trs")) return &values.transport_user_data[0];
        // The alternates are numbered from 1 and have just the long form: "1trsudt" is element 1,
        // while "1trs" is unknown.
        for (std::size_t alternate = 1; alternate < values.transport_user_data.size(); ++alternate)
            if (same_word(name, std::to_string(alternate) + "trsudt")) return &values.transport_user_data[alternate];
        if (same_word(name, "allsubn") || same_word(name, "all")) return &values.all_subnets;
        return nullptr;
    }

    ConsoleLexer lexer_;
    Token current_;
    ModelSelector selector_;
    Configuration& configuration_;
    ReaderOutput output_;
};

}  // namespace

// Statements take effect as they are read. When a later one ends in corrupt(), nothing here takes
// back what the earlier ones stored in `configuration`.
void read_configuration(std::istream& file, ModelSelector selector, Configuration& configuration, ReaderOutput output) {
    Parser{file, selector, configuration, output}.run();
}

}  // namespace kesta::console
