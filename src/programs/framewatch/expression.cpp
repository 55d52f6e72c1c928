#include "programs/framewatch/expression.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/printf.h>

namespace kesta::framewatch {

namespace {

using printers::Layer;
using printers::Layers;

/// A keyword that stands alone, and what it switches on in the printers.
struct PlainKeyword {
    std::string_view word;
    Predicate predicate;
    Layers layers{};
    int link_lines = 0;
    bool x25_lines = false;
    bool tcp_lines = false;
};

constexpr PlainKeyword plain_keywords[]{
    {"all", Predicate::all},
    {"multicast", Predicate::multicast},
    {"llc", Predicate::llc, {}, 1},
    {"eon", Predicate::eon},
    {"hdlc", Predicate::hdlc, {}, 1},
    {"x25", Predicate::x25, {}, 0, true},
    {"snap", Predicate::snap},
    {"clnp", Predicate::clnp, Layer::clnp},
    {"clnp_er", Predicate::clnp_er, Layer::clnp},
    {"tp_er", Predicate::tp_er, Layer::transport},
    {"inactive", Predicate::inactive, Layer::clnp},
    {"esis", Predicate::esis, Layer::esis},
    {"cons", Predicate::cons, Layer::cons, 0, true},
    {"rfc1006", Predicate::rfc1006, Layer::cons},
    {"tp", Predicate::all, Layer::transport},
    {"ses", Predicate::all, Layer::session},
    {"ber", Predicate::all, Layer::ber},
    {"ber_debug", Predicate::all, {Layer::ber, Layer::ber_detail}},
    {"pres", Predicate::all, Layer::presentation},
    {"pres+", Predicate::all, {Layer::ber, Layer::presentation, Layer::acse, Layer::cmip}},
    {"acse", Predicate::all, Layer::acse},
    {"cmip", Predicate::all, Layer::cmip},
    {"provider", Predicate::provider},
    {"pdu", Predicate::pdu},
    {"pdu_in", Predicate::pdu_in},
    {"pdu_out", Predicate::pdu_out},
    {"tcp", Predicate::all, {}, 0, false, true},
};

/// How the argument word of a keyword is read.
enum class ArgumentForm { mac, nsap, number, number_pair, count, mac_pair, nsap_pair };

struct ArgumentKeyword {
    std::string_view word;
    Predicate predicate;
    ArgumentForm form;
};

constexpr ArgumentKeyword argument_keywords[]{
    {"mac", Predicate::mac, ArgumentForm::mac},
    {"srcmac", Predicate::srcmac, ArgumentForm::mac},
    {"dstmac", Predicate::dstmac, ArgumentForm::mac},
    {"nsap", Predicate::nsap, ArgumentForm::nsap},
    {"srcnsap", Predicate::srcnsap, ArgumentForm::nsap},
    {"dstnsap", Predicate::dstnsap, ArgumentForm::nsap},
    {"x25lcn", Predicate::x25lcn, ArgumentForm::number},
    {"tpref", Predicate::tpref, ArgumentForm::number_pair},
    {"greater", Predicate::greater, ArgumentForm::count},
    {"less", Predicate::less, ArgumentForm::count},
    {"byte", Predicate::byte, ArgumentForm::number_pair},
    {"betweenmac", Predicate::betweenmac, ArgumentForm::mac_pair},
    {"betweennsap", Predicate::betweennsap, ArgumentForm::nsap_pair},
};

bool is_hex_digit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

int hex_value(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

/// Six hexadecimal fields of 0 to 255 between colons. Each begins with a digit and is read as C reads a number of
/// base 16, so a field may also be written with a leading "0x".
MacAddress stringtomacaddr(std::string_view word) {
    auto refuse = [&] {
        return ParseError{fmt::sprintf("framewatch: %s is not a legal ethernet address\n", std::string{word}), false};
    };
    MacAddress address{};
    std::size_t at = 0;
    for (std::size_t field = 0; field < address.size(); ++field) {
        if (field > 0) {
            if (at >= word.size() || word[at] != ':') throw refuse();
            ++at;
        }
        if (at >= word.size() || !is_hex_digit(word[at])) throw refuse();
        const bool prefixed = word.substr(at, 2) == "0x" || word.substr(at, 2) == "0X";
        if (prefixed && at + 2 < word.size() && is_hex_digit(word[at + 2])) at += 2;
        unsigned value = 0;
        for (; at < word.size() && is_hex_digit(word[at]); ++at) {
            value = value * 16 + static_cast<unsigned>(hex_value(word[at]));
            if (value > 0xFF) throw refuse();
        }
        address[field] = static_cast<std::uint8_t>(value);
    }
    if (at != word.size()) throw refuse();
    return address;
}

/// Pairs of hexadecimal digits, the whole word. A word that holds anything else is refused: read up to its first
/// other character ("49.0102" as 49, "xyz" as no octet at all, which every address begins with), it would select
/// frames by an address that was not asked for.
Nsap stringtonsap(std::string_view word) {
    if (word.empty()) throw ParseError{"framewatch: incomplete statement\n", true};
    const auto refuse = [&] {
        return ParseError{fmt::sprintf("framewatch: %s is not a legal NSAP address\n", std::string{word}), false};
    };
    if (word.size() % 2 != 0 || word.size() / 2 > Nsap::most_octets) throw refuse();
    Nsap nsap;
    for (std::size_t at = 0; at < word.size(); at += 2) {
        if (!is_hex_digit(word[at]) || !is_hex_digit(word[at + 1])) throw refuse();
        nsap.octets.push_back(static_cast<std::uint8_t>(hex_value(word[at]) << 4 | hex_value(word[at + 1])));
    }
    return nsap;
}

/// A number: a leading 0 is octal, an x hexadecimal; decimal digits are taken in every base. Returns where it
/// stopped.
std::size_t ntoi(std::string_view word, long& value) {
    long base = 10;
    std::size_t at = 0;
    if (at < word.size() && word[at] == '0') {
        base = 8;
        ++at;
    }
    if (at < word.size() && (word[at] == 'x' || word[at] == 'X')) {
        base = 16;
        ++at;
    }
    unsigned long number = 0;
    for (; at < word.size(); ++at) {
        char c = word[at];
        if (std::isdigit(static_cast<unsigned char>(c)))
            number = number * static_cast<unsigned long>(base) + static_cast<unsigned long>(c - '0');
        else if (base == 16 && is_hex_digit(c))
            number = number * 16 + static_cast<unsigned long>(hex_value(c));
        else
            break;
    }
    value = static_cast<long>(number);
    return at;
}

/// An argument that is not the number its keyword takes; the filter it would make could only select wrong frames.
ParseError not_a_number(std::string_view keyword, std::string_view what, std::string_view word) {
    return ParseError{fmt::sprintf("framewatch: %s takes %s, not \"%s\"\n", std::string{keyword}, std::string{what},
                                   std::string{word}),
                      false};
}

/// A channel number as C reads one with base 0: decimal, 0x hexadecimal or leading-0 octal, which must be the
/// whole word (an octal "018" is not 16).
long channel_number(std::string_view keyword, std::string_view word) {
    const std::string text{word};
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || errno == ERANGE ||
        end != text.c_str() + text.size())
        throw not_a_number(keyword, "a number", word);
    return value;
}

/// A count in decimal digits, as `greater` and `less` take it.
long decimal_count(std::string_view keyword, std::string_view word) {
    if (word.empty() || word.size() > std::numeric_limits<int>::digits10 ||
        !std::ranges::all_of(word, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
        throw not_a_number(keyword, "a number", word);
    return std::stol(std::string{word});
}

/// Two numbers around one of the separators the keyword takes: "local:remote" of tpref, "offset=value" of byte.
NumberPair strtocolon(std::string_view keyword, std::string_view word, std::string_view separators) {
    const std::string form = separators.size() == 1
                                 ? fmt::sprintf("two numbers around \"%s\"", std::string{separators})
                                 : fmt::sprintf("two numbers around one of \"%s\"", std::string{separators});
    NumberPair pair;
    // A negative offset is a number too, one that no octet of a frame has.
    const std::size_t sign = word.starts_with('-') ? 1 : 0;
    const auto at = sign + ntoi(word.substr(sign), pair.first);
    if (sign) pair.first = -pair.first;
    if (at == sign || at + 1 >= word.size() || separators.find(word[at]) == std::string_view::npos)
        throw not_a_number(keyword, form, word);
    pair.separator = word[at];
    const std::string_view second = word.substr(at + 1);
    if (ntoi(second, pair.second) != second.size()) throw not_a_number(keyword, form, word);
    return pair;
}

/// The offset, operator and octet of `byte`. A value past an octet is refused: masked to its low octet it would
/// select frames by a value that was not asked for ("byte 0=999" those whose first octet is 231).
NumberPair byte_test(std::string_view keyword, std::string_view word) {
    NumberPair test = strtocolon(keyword, word, "<=>&|");
    if (test.second < 0 || test.second > std::numeric_limits<std::uint8_t>::max())
        throw not_a_number(keyword, "an octet after its operator", word);
    return test;
}

class Parser {
public:
    Parser(std::span<const std::string_view> words, printers::Display& display, std::vector<Node>& nodes)
        : words_(words), display_(display), nodes_(nodes) {}

    int expression() {
        int term_node = term();
        auto word = next();
        if (word == "or" || word == "o") {
            int rest = expression();
            return make({Predicate::or_, "or", term_node, rest});
        }
        give_back();
        return term_node;
    }

    /// Refuses a word left over once the whole expression has been read, such as a ")" that opened no group: the
    /// words after it would be dropped, and the frames filtered by less than was asked.
    void expect_end() const {
        if (position_ < words_.size())
            throw ParseError{fmt::sprintf("framewatch: bad expression < %s >\n", std::string{words_[position_]}), true};
    }

private:
    int term() {
        int factor_node = factor();
        auto word = next();
        if (word == "and" || word == "a") {
            int rest = term();
            return make({Predicate::and_, "and", factor_node, rest});
        }
        give_back();
        if (word.empty() || word == "or" || word == "o" || word == ")") return factor_node;
        // Words side by side mean "and".
        int rest = term();
        return make({Predicate::and_, "and", factor_node, rest});
    }

    int factor() {
        auto word = next();
        if (word == "not" || word == "!") {
            int operand = primary();
            return make({Predicate::not_, "not", operand});
        }
        give_back();
        return primary();
    }

    int primary() {
        auto word = next();
        if (word != "(") return keyword(word);
        // Every group holds a node at least, so the node table bounds how deep groups can sensibly nest; deeper
        // ones would only take the stack.
        if (++open_groups_ > Expression::most_nodes) throw ParseError{"framewatch: parsing error\n", false};
        int inner = expression();
        --open_groups_;
        auto closing = next();
        if (closing != ")")
            throw ParseError{fmt::sprintf("framewatch: missing \")\": < %s >\n", std::string{closing}), true};
        return inner;
    }

    int keyword(std::string_view word) {
        if (auto plain = std::ranges::find(plain_keywords, word, &PlainKeyword::word);
            plain != std::end(plain_keywords)) {
            display_.layers.set(plain->layers);
            display_.link_lines += plain->link_lines;
            if (plain->x25_lines) display_.x25_lines = 1;
            if (plain->tcp_lines) display_.tcp_lines = true;
            return make({plain->predicate, plain->word});
        }
        auto typed = next();
        Node node{Predicate::all, word};
        node.typed = typed.empty() ? '\0' : typed[0];
        if (node.typed == '+') typed.remove_prefix(1);
        auto found = std::ranges::find(argument_keywords, word, &ArgumentKeyword::word);
        if (found == std::end(argument_keywords))
            throw ParseError{fmt::sprintf("framewatch: bad expression < %s >\n", std::string{word}), true};
        node.predicate = found->predicate;
        node.name = found->word;
        node.argument = read_argument(*found, node.typed == '+', typed);
        return make(std::move(node));
    }

    /// The argument word of a keyword; a tracking form ("+") of x25lcn or tpref takes nothing after its sign.
    Argument read_argument(const ArgumentKeyword& keyword, bool tracking, std::string_view typed) {
        if (tracking && typed.empty() &&
            (keyword.predicate == Predicate::x25lcn || keyword.predicate == Predicate::tpref))
            return keyword.form == ArgumentForm::number ? Argument{0L} : Argument{NumberPair{}};
        switch (keyword.form) {
        case ArgumentForm::mac: return stringtomacaddr(typed);
        case ArgumentForm::nsap: return stringtonsap(typed);
        case ArgumentForm::number: return channel_number(keyword.word, typed);
        case ArgumentForm::count: return decimal_count(keyword.word, typed);
        case ArgumentForm::number_pair:
            if (keyword.predicate == Predicate::byte) return byte_test(keyword.word, typed);
            return strtocolon(keyword.word, typed, ":");
        case ArgumentForm::mac_pair: {
            auto first = stringtomacaddr(typed);
            return std::array<MacAddress, 2>{first, stringtomacaddr(next())};
        }
        case ArgumentForm::nsap_pair: {
            auto first = stringtonsap(typed);
            return std::array<Nsap, 2>{first, stringtonsap(next())};
        }
        }
        return {};
    }

    /// The next word; past the last one an empty word, which may be read only a few times.
    std::string_view next() {
        if (position_ < words_.size()) return words_[position_++];
        constexpr int most_reads_past_end = 3;
        if (reads_past_end_ == most_reads_past_end) throw ParseError{"framewatch: incomplete statement\n", true};
        ++reads_past_end_;
        position_ = words_.size() + 1;
        return {};
    }

    void give_back() {
        if (position_ <= words_.size()) --position_;
    }

    int make(Node node) {
        if (nodes_.size() == Expression::most_nodes) throw ParseError{"framewatch: parsing error\n", false};
        nodes_.push_back(std::move(node));
        return static_cast<int>(nodes_.size() - 1);
    }

    std::span<const std::string_view> words_;
    printers::Display& display_;
    std::vector<Node>& nodes_;
    std::size_t position_ = 0;
    int reads_past_end_ = 0;
    std::size_t open_groups_ = 0;
};

void print_node(const std::vector<Node>& nodes, int index, std::string& text) {
    const Node& node = nodes[static_cast<std::size_t>(index)];
    switch (node.predicate) {
    case Predicate::and_:
    case Predicate::or_:
        text += "( ";
        print_node(nodes, node.left, text);
        text += fmt::sprintf(" %s ", std::string{node.name});
        print_node(nodes, node.right, text);
        text += " )";
        return;
    case Predicate::not_:
        text += "( not ";
        print_node(nodes, node.left, text);
        text += " )";
        return;
    default: text += node.name;
    }
}

}  // namespace

Expression Expression::parse(std::span<const std::string_view> words, printers::Display& display) {
    Expression expression;
    expression.nodes_.reserve(most_nodes);
    Parser parser{words, display, expression.nodes_};
    expression.root_ = parser.expression();
    parser.expect_end();
    return expression;
}

std::string Expression::text() const {
    std::string text;
    if (root_ >= 0) print_node(nodes_, root_, text);
    return text;
}

}  // namespace kesta::framewatch
