/*
 * Checks how Expression::parse turns the words of a filter into a tree, typed arguments and
 * display settings, and which texts it refuses. Each case is one line of text that is split at
 * white space and parsed against a fresh display, which the parser fills in as it reads the words.
 * One helper hands back the tree, the display and the expression together; the other goes the same
 * way but reduces the outcome to a string, so that a refusal is compared by its exact message.
 * Nothing here needs a running host or a trace device.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "programs/framewatch/expression.h"

namespace kesta::test {
namespace {

using framewatch::Expression;
using framewatch::ParseError;

// The result holds views into storage, so storage must outlive it and stay unchanged. All words
// are pushed before the first view is made, because a growing vector moves its strings and would
// leave earlier views dangling.
std::vector<std::string_view> words_of(const std::string& text, std::vector<std::string>& storage) {
    std::stringstream in{text};
    for (std::string word; in >> word;) storage.push_back(word);
    return {storage.begin(), storage.end()};
}

struct Parsed {
    std::string tree;
    printers::Display display;
    Expression expression;
};

// The words and their storage end with this call, so the tests rely on the returned expression
// holding nothing that points into them.
Parsed parse(const std::string& text) {
    std::vector<std::string> storage;
    auto words = words_of(text, storage);
    printers::Display display;
    auto expression = Expression::parse(words, display);
    // Braced initializers are evaluated from left to right, so the tree text is taken before the
    // expression is moved away. The order of the fields in Parsed matters for this.
    return {expression.text(), display, std::move(expression)};
}

// Gives the message of a ParseError, or "accepted", which equals none of the expected messages.
// Another type of exception is not caught and fails the test that called it.
std::string refusal(const std::string& text) {
    try {
        parse(text);
    } catch (const ParseError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(Expression, GroupingAndPrecedence) {
    struct Case {
        const char* words;
        const char* tree;
    };
    // "and" binds tighter than "or", and two terms side by side count as "and". The letters a and
    // o stand for the two operators, so "a o b" starts with an operator that has no term before
    // it.
    constexpr Case cases[]{
        {"clnp esis", "( clnp and esis )"},
        {"clnp or esis and tp", "( clnp or ( esis and tp ) )"},
        {"not clnp ( esis or cons )", "( ( not clnp ) and ( esis or cons ) )"},
        {"a o b", "bad"},
        {"clnp a esis o x25", "( ( clnp and esis ) or x25 )"},
        {"! llc", "( not llc )"},
        {"srcmac 2:0:0:1:2:3 dstnsap 49000102", "( srcmac and dstnsap )"},
    };
    for (auto [words, tree] : cases) {
        // "bad" marks a row that has no tree; its words must be refused at the first one.
        if (std::string_view{tree} == "bad")
            EXPECT_EQ(refusal(words), "framewatch: bad expression < a >\n") << words;
        else
            EXPECT_EQ(parse(words).tree, tree) << words;
    }
}

TEST(Expression, WordsSwitchOnTheLayersOfThePrinters) {
    auto both = parse("clnp esis");
    // The words add to one mask: two words, two bits.
    EXPECT_EQ(both.display.layers.bits(), 0x005);
    auto upper = parse("pres tp");
    EXPECT_EQ(upper.display.layers.bits(), 0x110);
    auto lines = parse("llc hdlc cons tcp");
    // Of these four words only one bit reaches the layer mask, checked below as 0x002; the rest
    // show in the line settings.
    EXPECT_EQ(lines.display.link_lines, 2);
    EXPECT_EQ(lines.display.x25_lines, 1);
    EXPECT_TRUE(lines.display.tcp_lines);
    EXPECT_EQ(lines.display.layers.bits(), 0x002);
    // The plus sign widens the choice: 0x740 has four bits set, and shares only 0x100 with the
    // mask of "pres tp" above.
    EXPECT_EQ(parse("pres+").display.layers.bits(), 0x740);
}

TEST(Expression, Arguments) {
    // Numbers follow the C prefixes: 0x1F is 31, and the leading zero makes 010 octal, which is 8.
    auto lcn = parse("x25lcn 0x1F");
    EXPECT_EQ(std::get<long>(lcn.expression.nodes()[0].argument), 31);
    EXPECT_EQ(std::get<long>(parse("x25lcn 010").expression.nodes()[0].argument), 8);
    // A plus sign alone is kept in typed, with 0 as the number. With digits behind it, as in "+7"
    // below, it is just the sign of the number.
    auto tracking = parse("x25lcn +");
    EXPECT_EQ(tracking.expression.nodes()[0].typed, '+');
    EXPECT_EQ(std::get<long>(tracking.expression.nodes()[0].argument), 0);

    // The parsed result is a temporary that ends with this statement, so the argument is copied
    // out; a reference into it would dangle.
    auto references = std::get<framewatch::NumberPair>(parse("tpref 12:34").expression.nodes()[0].argument);
    EXPECT_EQ(references.first, 12);
    EXPECT_EQ(references.second, 34);
    EXPECT_EQ(references.separator, ':');
    EXPECT_EQ(std::get<long>(parse("greater 1500").expression.nodes()[0].argument), 1500);
    EXPECT_EQ(std::get<long>(parse("x25lcn +7").expression.nodes()[0].argument), 7);
    EXPECT_EQ(parse("tpref +").expression.nodes()[0].typed, '+');
    // The separator is kept because it is the comparison to make, and either form of number may
    // follow it: 0x81 is read as base 16.
    auto octet = std::get<framewatch::NumberPair>(parse("byte 3=0x81").expression.nodes()[0].argument);
    EXPECT_EQ(octet.first, 3);
    EXPECT_EQ(octet.second, 0x81);
    EXPECT_EQ(octet.separator, '=');

    // Two digits make an octet, so eight digits give four.
    EXPECT_EQ(std::get<framewatch::Nsap>(parse("dstnsap 49000102").expression.nodes()[0].argument).octets.size(), 4u);
    auto mac = std::get<framewatch::MacAddress>(parse("srcmac 2:0:0:1:2:ff").expression.nodes()[0].argument);
    EXPECT_EQ(mac[5], 0xFF);
    // Fields are read as numbers of base 16, which may carry their prefix.
    auto prefixed =
        std::get<framewatch::MacAddress>(parse("dstmac 0x9:0:2B:0X0:000:0x05").expression.nodes()[0].argument);
    EXPECT_EQ(prefixed, (framewatch::MacAddress{0x09, 0x00, 0x2B, 0x00, 0x00, 0x05}));
}

TEST(Expression, Refusals) {
    struct Case {
        std::string words;
        std::string message;
    };
    // 48 digits make 24 whole octets, so the refusal is due to the length and not to an odd digit,
    // as it is for "4900010".
    const std::string too_long_nsap(48, 'a');
    std::string many;
    for (int i = 0; i < 101; ++i) many += "clnp ";
    std::string deep;
    // Far more open groups than the parser may follow. It has to give up with a ParseError, since
    // recursion without a limit would exhaust the call stack.
    for (int i = 0; i < 100000; ++i) deep += "( ";
    // A syntax refusal quotes the word where parsing stopped, and "<  >" means that the words had
    // run out. An argument refusal quotes the whole argument, even if only its last character is
    // wrong. 99999999999 would fit a 64-bit long and is refused all the same, and 018 fails
    // because 8 is no octal digit.
    const Case cases[]{
        {"dstnsap 4900010", "framewatch: 4900010 is not a legal NSAP address\n"},
        {"dstnsap " + too_long_nsap, "framewatch: " + too_long_nsap + " is not a legal NSAP address\n"},
        // An address is its digits, every one: read up to a dot, or to nothing, it would select other frames.
        {"dstnsap 49.0102", "framewatch: 49.0102 is not a legal NSAP address\n"},
        {"nsap xyz", "framewatch: xyz is not a legal NSAP address\n"},
        {"betweennsap 4900 49zz", "framewatch: 49zz is not a legal NSAP address\n"},
        // A word left after the whole expression would be dropped from the filter.
        {"clnp ) esis", "framewatch: bad expression < ) >\n"},
        {"( clnp ) ) esis", "framewatch: bad expression < ) >\n"},
        {"srcmac 2:0:0:1:2", "framewatch: 2:0:0:1:2 is not a legal ethernet address\n"},
        {"srcmac 2:0:0:1:2:3:4", "framewatch: 2:0:0:1:2:3:4 is not a legal ethernet address\n"},
        {"srcmac 2:0:0:1:2:100", "framewatch: 2:0:0:1:2:100 is not a legal ethernet address\n"},
        {"srcmac 0x:0:0:1:2:3", "framewatch: 0x:0:0:1:2:3 is not a legal ethernet address\n"},
        {"srcmac 2:0:0:1:2:0x100", "framewatch: 2:0:0:1:2:0x100 is not a legal ethernet address\n"},
        {"( clnp", "framewatch: missing \")\": <  >\n"},
        {"( clnp esis x25", "framewatch: missing \")\": <  >\n"},
        {"-d clnp", "framewatch: bad expression < -d >\n"},
        {"clnp and", "framewatch: bad expression <  >\n"},
        // A number that is not one would filter on what was not asked for, or on nothing at all.
        {"greater 10k", "framewatch: greater takes a number, not \"10k\"\n"},
        {"less", "framewatch: less takes a number, not \"\"\n"},
        {"less -5", "framewatch: less takes a number, not \"-5\"\n"},
        {"greater 99999999999", "framewatch: greater takes a number, not \"99999999999\"\n"},
        {"x25lcn one", "framewatch: x25lcn takes a number, not \"one\"\n"},
        {"x25lcn 12;", "framewatch: x25lcn takes a number, not \"12;\"\n"},
        {"x25lcn 018", "framewatch: x25lcn takes a number, not \"018\"\n"},
        {"tpref 12", "framewatch: tpref takes two numbers around \":\", not \"12\"\n"},
        {"tpref 12:34x", "framewatch: tpref takes two numbers around \":\", not \"12:34x\"\n"},
        {"byte 12", "framewatch: byte takes two numbers around one of \"<=>&|\", not \"12\"\n"},
        {"byte 12~1", "framewatch: byte takes two numbers around one of \"<=>&|\", not \"12~1\"\n"},
        {"byte =1", "framewatch: byte takes two numbers around one of \"<=>&|\", not \"=1\"\n"},
        {"byte 12=", "framewatch: byte takes two numbers around one of \"<=>&|\", not \"12=\"\n"},
        {"byte 0=999", "framewatch: byte takes an octet after its operator, not \"0=999\"\n"},
        {"byte 0<0x100", "framewatch: byte takes an octet after its operator, not \"0<0x100\"\n"},
        {many, "framewatch: parsing error\n"},
        {deep + "clnp", "framewatch: parsing error\n"},
    };
    for (const auto& [words, message] : cases) EXPECT_EQ(refusal(words), message) << words;
}

TEST(Expression, GroupsNestAsDeepAsTheNodeTableHolds) {
    std::string deep = "clnp";
    // Each pass adds one pair of brackets, 100 in the end. The tree is still the bare word, so a
    // group around a single term leaves no mark in it.
    for (int i = 0; i < 100; ++i) deep = "( " + deep + " )";
    EXPECT_EQ(parse(deep).tree, "clnp");
}

TEST(Expression, ReadingFarPastTheEndIsAnIncompleteStatement) {
    // The pair reads two words past the end, the term and the expression one each; a keyword without its address
    // lacks a word as well.
    EXPECT_EQ(refusal("betweennsap"), "framewatch: incomplete statement\n");
    EXPECT_EQ(refusal("nsap"), "framewatch: incomplete statement\n");
}

}  // namespace
}  // namespace kesta::test
