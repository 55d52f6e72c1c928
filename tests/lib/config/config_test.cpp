/*
 * Checks the configuration language layer by layer: characters to tokens, tokens to statements,
 * and options to the prelink blocks. The helper tokens runs the lexer alone, while parse joins a
 * Lexer, a Parser and a Recorder and returns statements and errors as text, so the tests can
 * compare whole strings. Line numbers are part of those strings and depend on how far the lexer
 * has read when a statement is handed on. The dialect decides which words are reserved and whether
 * parsing goes on after a syntax error.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "base/hex.h"
#include "lib/config/parser.h"
#include "lib/config/prelink.h"
#include "support/octets.h"

namespace kesta::config {
namespace {

/// Writes each statement as one line of text, with the line count at the moment it was handed on.
class Recorder : public StatementHandler {
public:
    // Only a reference is kept, so the lexer has to outlive the recorder.
    explicit Recorder(const Lexer& lexer) : lexer_(lexer) {}

    std::string seen;

    void push_module(const std::string& module, const std::string& device) override {
        note("push " + module + " on " + device);
    }
    void pop_module(const std::string& module, const std::string& device) override {
        note("pop " + module + " off " + device);
    }
    void open_device(const DeviceStatement& statement) override {
        const auto& o = statement.options;
        std::ostringstream text;
        text << statement.name << " = " << statement.path;
        // A device without a type leaves the word out. Types show as their enumerator's number,
        // 271 for dlpi.
        if (statement.type) text << " type " << static_cast<int>(*statement.type);
        // An absent quantum shows as -1, and a default address as the word "default" in place of
        // its octets.
        text << " lsap " << to_hex(o.lsap) << " board " << o.board << " ppa " << o.ppa << " fla " << o.fla << " nla "
             << o.nla << " macdev " << o.macdev << " quantum " << o.quantum.value_or(-1) << " conind " << o.conind
             << " address " << (o.address_is_default ? "default" : to_hex(o.address))
             << (o.address_is_text ? " text" : "") << " cud " << to_hex(o.call_user_data);
        note(text.str());
    }
    void link(const std::string& lower, const std::string& upper) override { note("link " + lower + " " + upper); }
    void set_multicast(OctetSpan address, const std::string& device) override {
        note("multicast " + to_hex(address) + " " + device);
    }
    void send_operator(const std::string& text, const std::string& device, OperatorText kind) override {
        note((kind == OperatorText::initial ? "initoper " : "sendoper ") + text + " " + device);
    }
    void trace(bool on) override { note(on ? "trace on" : "trace off"); }
    void trace_device(const std::string& path) override { note("trace device " + path); }
    void close_device(const std::string& device) override { note("close " + device); }

private:
    // The line is read when the parser hands the statement on. If the newline after it has been
    // read by then, the number is already that of the next line.
    void note(const std::string& text) { seen += std::to_string(lexer_.line()) + ": " + text + "\n"; }
    const Lexer& lexer_;
};

struct Outcome {
    std::string statements;
    std::string errors;
    bool parsed = false;
};

// Syntax errors are collected in the outcome, but a LanguageError passes through to the caller, so
// tests that expect one catch it themselves.
Outcome parse(const std::string& file, Dialect dialect = Dialect::report) {
    std::istringstream input{file};
    Lexer lexer{input, dialect};
    Recorder recorder{lexer};
    Outcome outcome;
    // Token names such as "Newline " end in a blank of their own, hence "3: Newline |" in the
    // expected texts.
    Parser parser{lexer, recorder, [&](int line, const std::string& unexpected) {
                      outcome.errors += std::to_string(line) + ": " + unexpected + "|";
                  }};
    outcome.parsed = parser.parse();
    outcome.statements = recorder.seen;
    return outcome;
}

std::vector<Token> tokens(const std::string& text, Dialect dialect = Dialect::daemon) {
    std::istringstream input{text};
    Lexer lexer{input, dialect};
    std::vector<Token> all;
    // The end token is stored too, so the list is never empty and the counts in the tests include
    // it.
    do all.push_back(lexer.next());
    while (all.back().kind != TokenKind::end_of_input);
    return all;
}

TEST(Lexer, ReadsNumbersStringsKeywordsAndIdentifiers) {
    auto all = tokens("0x123 0x 0XaB 0 42 \"a # b\" pop ppa Push rfcsn a=b# comment\n");
    ASSERT_EQ(all.size(), 13u);
    EXPECT_EQ(all[0].kind, TokenKind::number);
    // An odd number of digits is filled up with a zero in front: 123 becomes 01 23.
    EXPECT_EQ(test::shown(all[0].octets), "01 23");
    // A bare 0x is a number without octets, which is how a statement can give an empty value.
    EXPECT_TRUE(all[1].octets.empty());
    EXPECT_EQ(test::shown(all[2].octets), "AB");
    // A single 0 is decimal; a leading zero is refused only when digits follow, as in 007.
    EXPECT_EQ(all[3].kind, TokenKind::decnumber);
    EXPECT_EQ(all[3].value, 0);
    EXPECT_EQ(all[4].value, 42);
    EXPECT_EQ(all[5].kind, TokenKind::string);
    EXPECT_EQ(all[5].text, "a # b");
    EXPECT_EQ(all[6].kind, TokenKind::pop);
    EXPECT_EQ(all[7].kind, TokenKind::ppa);
    // Keywords are matched in lower case, so Push is an ordinary name.
    EXPECT_EQ(all[8].kind, TokenKind::identifier);
    EXPECT_EQ(all[9].kind, TokenKind::rfcsn);
    EXPECT_EQ(all[10].kind, TokenKind::identifier);
    // The equals sign is part of a word unless blanks set it apart, whereas # ends the word
    // without a blank.
    EXPECT_EQ(all[10].text, "a=b");
    EXPECT_EQ(all[11].kind, TokenKind::newline);

    // The word is reserved in the daemon's dialect only; the report reads it as a name.
    EXPECT_EQ(tokens("rfcsn", Dialect::report)[0].kind, TokenKind::identifier);
}

TEST(Lexer, NamesTokensAsEachDialectDoes) {
    EXPECT_EQ(token_name(TokenKind::link, Dialect::daemon), "link ");
    EXPECT_EQ(token_name(TokenKind::link, Dialect::report), "LINK ");
    EXPECT_EQ(token_name(TokenKind::newline, Dialect::report), "Newline ");
    EXPECT_EQ(token_name(TokenKind::equals, Dialect::daemon), "= ");
    // Strings and the end of input have no trailing blank, unlike the names above. Error texts are
    // built from these names, so the blank matters.
    EXPECT_EQ(token_name(TokenKind::string, Dialect::daemon), "String");
    EXPECT_EQ(token_name(TokenKind::end_of_input, Dialect::report), "End-Of-File");
}

TEST(Lexer, RefusesWhatIsNoTokenWithItsLine) {
    struct Case {
        std::string text;
        int line;
        std::string message;
        std::string state;
    };
    // Texts that break the form of a token carry the name of the lexer's state; those that exceed
    // a limit leave it empty. 99999999999 has few digits but is beyond a 32-bit int.
    const Case cases[] = {
        {"\"open", 1, "End-Of-File in string!", "SBAD"},
        {"\n\"open\nx", 3, "newline in string!", "SBAD"},  // counted at the newline
        {"\"a\"b", 1, "Syntax error!", "SBAD"},
        {"12ab", 1, "Syntax error!", "SBAD"},
        {"0x12g", 1, "Syntax error!", "SBAD"},
        {"\n007", 2, "Number with a leading zero!", "SOCTNUM"},
        {std::string(148, 'a'), 1, "Identifier too long!", ""},
        {"0x" + std::string(148, 'f'), 1, "Number too long!", ""},
        {"99999999999", 1, "Number too large!", ""},
        {"\n\n\"" + std::string(600, 's') + "\"", 3, "String too long!", ""},
    };
    for (const auto& c : cases) {
        try {
            tokens(c.text);
            // Reached only when nothing was thrown. Without it, a text wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << c.text;
        } catch (const LanguageError& error) {
            EXPECT_EQ(error.line(), c.line) << c.text;
            EXPECT_EQ(error.message(), c.message) << c.text;
            EXPECT_EQ(error.fatal_state(), c.state) << c.text;
        }
    }
    // The longest identifier has 147 characters, as 148 are refused above. A string of 511
    // characters between its quotes still passes.
    EXPECT_EQ(tokens(std::string(147, 'a'))[0].text.size(), 147u);
    EXPECT_EQ(tokens("\"" + std::string(511, 's') + "\"")[0].text.size(), 511u);
}

TEST(Lexer, JoinsLinesAtABackslashAndCountsBoth) {
    std::istringstream input{"link a \\\nunder b\nx\\y\n"};
    Lexer lexer{input, Dialect::daemon};
    std::vector<std::pair<std::string, int>> seen;
    for (auto token = lexer.next(); token.kind != TokenKind::end_of_input; token = lexer.next())
        seen.emplace_back(token.text, lexer.line());
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[2], (std::pair<std::string, int>{"under", 2}));
    EXPECT_EQ(seen[5].first, "x\\y");

    // The backslash after an ordinary one still joins its line with the next.
    auto joined = tokens("ab\\\\\ncd\n");
    // The word runs on across the join, leaving one identifier, a newline and the end of input.
    ASSERT_EQ(joined.size(), 3u);
    EXPECT_EQ(joined[0].text, "ab\\cd");
}

TEST(Lexer, TracesEachCharacterWithItsState) {
    std::istringstream input{"ab\n"};
    Lexer lexer{input, Dialect::daemon};
    std::string trace;
    lexer.trace_characters([&](std::string_view state, int c) {
        trace += std::string{state} + " " + (c == '\n' ? std::string{"NL"} : std::string(1, char(c))) + ";";
    });
    lexer.next();
    // A character that one state passes on to the next appears twice, as a does at the start. The
    // newline is looked at while the word ab is being ended, which is why a statement directly
    // before a newline already reports the next line.
    EXPECT_EQ(trace, "SSTART a;SKEY_OR_ID a;SKEY_OR_ID b;SKEY_OR_ID NL;STOKENEND NL;");
}

TEST(Parser, HandsOnEachStatementFormWithItsValues) {
    struct Case {
        std::string line;
        std::string statement;
    };
    // What a device shows when the statement gives no options: fla is 2 and nla 255, not 0. It
    // starts with a blank because it is appended to the path or the type.
    const std::string none = " lsap  board 0 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 0 address  cud \n";
    // Some values are not taken as written. number_of_devices 4 is stored as conind -4, and
    // conind_number 0xff becomes -1, as a signed octet would, while 0x05 stays 5. After macdev, a
    // lone nla turns fla from 2 into 255, but a lone fla leaves nla at 255. A quoted address is
    // kept as its characters, "ab" as 6162, and marked as text.
    const Case cases[] = {
        {"push \"nlmap\" on x25", "1: push nlmap on x25\n"},
        {"pop \"nlmap\" off x25", "1: pop nlmap off x25\n"},
        {"link tcpres1 under stack", "1: link tcpres1 stack\n"},
        {"set multicast 0x09002b000004 llc0", "1: multicast 09002b000004 llc0\n"},
        {"sendoper \"def ent 41 10 10\" on opdv", "1: sendoper def ent 41 10 10 opdv\n"},
        {"initoper \"start\" on opdv", "1: initoper start opdv\n"},
        {"trace on", "1: trace on\n"},
        {"trace off", "1: trace off\n"},
        {"trace \"/dev/rfcsnoop\"", "1: trace device /dev/rfcsnoop\n"},
        {"close opdv", "1: close opdv\n"},
        {"d = \"/dev/x\"", "2: d = /dev/x" + none},
        {"opdv = \"/dev/stackmux0\" type oper", "1: opdv = /dev/stackmux0 type 266" + none},
        {"t = \"/dev/ticker\" type timer", "2: t = /dev/ticker type 272" + none},
        {"t = \"/dev/ticker\" type timer 5",
         "1: t = /dev/ticker type 272 lsap  board 0 ppa 0 fla 2 nla 255 macdev  quantum 5 conind 0 address  cud \n"},
        {"l = \"/dev/lli\" type extendedlli lsap 0xfe board 3",
         "1: l = /dev/lli type 289 lsap fe board 3 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 0 address  cud \n"},
        {"l = \"/dev/llc\" type dlpi lsap 0xfe",
         "2: l = /dev/llc type 271 lsap fe board 0 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 0 address  cud \n"},
        {"l = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth1\" ppa 1 fla 3 nla 4",
         "1: l = /dev/llc type 271 lsap fe board 0 ppa 1 fla 3 nla 4 macdev eth1 quantum -1 conind 0 address  cud \n"},
        {"l = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth1\" nla 3",
         "1: l = /dev/llc type 271 lsap fe board 0 ppa 0 fla 255 nla 3 macdev eth1 quantum -1 conind 0 address  cud "
         "\n"},
        {"l = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth1\" fla 3",
         "2: l = /dev/llc type 271 lsap fe board 0 ppa 0 fla 3 nla 255 macdev eth1 quantum -1 conind 0 address  cud "
         "\n"},
        {"l = \"/dev/llc\" type dlpi lsap 0xfe board 7",
         "1: l = /dev/llc type 271 lsap fe board 7 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 0 address  cud \n"},
        {"l = \"/dev/llc\" type dlpi lsap 0xfe macdev \"e\" board 7",
         "1: l = /dev/llc type 271 lsap fe board 7 ppa 0 fla 2 nla 255 macdev e quantum -1 conind 0 address  cud \n"},
        {"n = \"/dev/x25\" type npi address default number_of_devices 4",
         "1: n = /dev/x25 type 273 lsap  board 0 ppa 0 fla 2 nla 255 macdev  quantum -1 conind -4 address default "
         "cud \n"},
        {"n = \"/dev/x25\" type npi conind_number 0x05 call_user_data 0xc1 address 0x47",
         "1: n = /dev/x25 type 273 lsap  board 0 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 5 address 47 cud c1\n"},
        {"n = \"/dev/x25\" type npiloop nsap 0x47 conind_number 0xff call_user_data 0x",
         "1: n = /dev/x25 type 274 lsap  board 0 ppa 0 fla 2 nla 255 macdev  quantum -1 conind -1 address 47 cud \n"},
        {"n = \"/dev/x25\" type npi conind_number 3 nsap \"ab\"",
         "1: n = /dev/x25 type 273 lsap  board 0 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 3 address 6162 text "
         "cud \n"},
        {"n = \"/dev/x25\" type npi address 0x47 conind_number 3",
         "1: n = /dev/x25 type 273 lsap  board 0 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 3 address 47 cud \n"},
        {"n = \"/dev/x25\" type npi address 0x47",
         "2: n = /dev/x25 type 273 lsap  board 0 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 0 address 47 cud \n"},
        {"m = \"/dev/mip\" type mip board 2",
         "1: m = /dev/mip type 284 lsap  board 2 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 0 address  cud \n"},
        {"tcpdev = \"/dev/tcp\" type ositcp conind_number 2",
         "1: tcpdev = /dev/tcp type 286 lsap  board 0 ppa 0 fla 2 nla 255 macdev  quantum -1 conind 2 address  cud \n"},
        {"tcpres1 = \"/dev/tcp\" type ositcp", "2: tcpres1 = /dev/tcp type 286" + none},
    };
    for (const auto& c : cases) {
        auto outcome = parse(c.line + "   # comment\n", Dialect::daemon);
        EXPECT_TRUE(outcome.parsed) << c.line;
        EXPECT_EQ(outcome.errors, "") << c.line;
        EXPECT_EQ(outcome.statements, c.statement) << c.line;
    }
}

TEST(Parser, RefusesFormsTheLanguageDoesNotHave) {
    const std::string lines[] = {
        "a=\"x\"",                                           // no blanks around the equals sign
        "l = \"/dev/llc\" type dlpi lsap 0xfe nla 3",        // slots only after a MAC device
        "l = \"/dev/llc\" type dlpi lsap 0xfe ppa 1 fla 2",  // nor after a lone ppa
        "n = \"/dev/x25\" type npi",                         // an NPI device needs its address
        "rfcsn = \"/dev/x\"",                                // reserved in the daemon
        "link a under b c",
        "trace 1",
        "; = \"x\"",
    };
    for (const auto& line : lines) {
        // The newline is added so that a refusal is due to the form of the line and not to a
        // missing line end, which is an error too.
        auto outcome = parse(line + "\n", Dialect::daemon);
        EXPECT_FALSE(outcome.parsed) << line;
        EXPECT_NE(outcome.errors, "") << line;
    }
    // The same statement is valid for the report, where the word is free to name a device.
    EXPECT_TRUE(parse("rfcsn = \"/dev/x\"\n", Dialect::report).parsed);
}

TEST(Parser, RefusesValuesBeyondTheirFieldsWithTheirLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"\nn = \"/dev/x25\" type npi conind_number 0x01 call_user_data 0x0102030405 address 0x47",
         "Call user data too long!"},
        {"\nn = \"/dev/x25\" type npi address 0x" + std::string(74, '1'), "NPI address too long!"},
        {"\nn = \"/dev/x25\" type npi address \"" + std::string(37, '1') + "\"", "NPI address too long!"},
    };
    for (const auto& [text, message] : cases) {
        try {
            // The blank before the newline keeps the count at 2 while the last value is being
            // ended. These errors are thrown even in the report dialect, which skips lines with
            // syntax errors.
            parse(text + " \n");
            ADD_FAILURE() << text;
        } catch (const LanguageError& error) {
            EXPECT_EQ(error.line(), 2);
            EXPECT_EQ(error.message(), message);
        }
    }
    // 72 digits are 36 octets, the longest address that is accepted.
    auto longest = parse("n = \"/dev/x25\" type npi address 0x" + std::string(72, '1') + "\n");
    EXPECT_TRUE(longest.parsed);
}

TEST(Parser, TheDaemonStopsAtTheFirstSyntaxError) {
    auto outcome = parse("close a\nlink a\nclose b\n", Dialect::daemon);
    EXPECT_FALSE(outcome.parsed);
    // The bad line is the second, but the unexpected token is its newline, which has been counted
    // by the time the error is reported. Nothing after it is handed on, so close b is missing
    // below.
    EXPECT_EQ(outcome.errors, "3: Newline |");
    EXPECT_EQ(outcome.statements, "2: close a\n");  // the newline that ends `a` counts at once
}

TEST(Parser, TheReportSkipsABadLineAndStaysQuietForTwoTokens) {
    // After the error on line 2, line 3's second token is still in the quiet window; line 4's third is not.
    auto outcome = parse("close a\nlink a\nclose close\nlink b under\nclose c\n");
    // Recovered errors do not make the result false. A caller that wants to know whether each line
    // was good has to look at the errors as well.
    EXPECT_TRUE(outcome.parsed);
    EXPECT_EQ(outcome.errors, "3: Newline |5: Newline |");
    EXPECT_EQ(outcome.statements, "2: close a\n6: close c\n");
}

TEST(Parser, EndsOfFile) {
    auto empty = parse("");
    // A file needs at least one line end or comment; with nothing at all, the end of input is
    // itself the unexpected token.
    EXPECT_FALSE(empty.parsed);
    EXPECT_EQ(empty.errors, "1: End-Of-File|");

    auto unfinished = parse("close a\nclose b");
    EXPECT_FALSE(unfinished.parsed);
    EXPECT_EQ(unfinished.errors, "2: End-Of-File|");
    // Close b is handed on before the missing newline is noticed, so a handler may already have
    // acted on a statement when parsing fails. Its line is 2 because no newline follows to be
    // counted.
    EXPECT_EQ(unfinished.statements, "2: close a\n2: close b\n");

    // A last line holding just a comment may lack its newline, unlike one that holds a statement.
    auto comment = parse("close a\n   # the end");
    EXPECT_TRUE(comment.parsed);
    EXPECT_EQ(comment.errors, "");

    EXPECT_TRUE(parse("\n\n# only comments\n").parsed);
}

TEST(LinkType, FollowsTheLowerDeviceType) {
    using messages::LinkType;
    EXPECT_EQ(link_type_of(DeviceType::timer), LinkType::timer);
    EXPECT_EQ(link_type_of(DeviceType::dlpi), LinkType::lan);
    EXPECT_EQ(link_type_of(DeviceType::ositcp), LinkType::rfc1006);
    // The loop variant of the npi type shares the X.25 link type, so what follows a link need not
    // tell the two apart.
    EXPECT_EQ(link_type_of(DeviceType::npiloop), LinkType::x25);
    // An operator device and a device without a type have no link type, so the result has to be
    // tested before it is used.
    EXPECT_FALSE(link_type_of(DeviceType::oper));
    EXPECT_FALSE(link_type_of(std::nullopt));
}

TEST(LinkType, BlocksCarryTheStatementAndWhatInitialisationLearned) {
    DeviceOptions lan_options;
    lan_options.lsap = {0xfe};
    lan_options.fla = 3;
    auto lan = lan_prelink(lan_options, {0x08, 0x00, 0x2b, 0x01, 0x02, 0x03});
    ASSERT_TRUE(lan);
    auto octets = octets_of(*lan);
    EXPECT_EQ(messages::prelink_type(octets), messages::LinkType::lan);
    // Numbers take four octets, highest first: 7 for this kind of link, then the lsap FE. After
    // four zeros come fla 3 and the default nla 255 in one octet each, and then the six octets of
    // the address passed in.
    EXPECT_EQ(test::shown(octets.first(20)), "00 00 00 07 00 00 00 FE 00 00 00 00 03 FF 08 00 2B 01 02 03");
    // A block cut to 59 octets yields no type, although its first word is intact.
    EXPECT_FALSE(messages::prelink_type(octets.first(59)));
    lan_options.nla = 256;
    // nla has one octet in the block, so 256 does not fit and no block is made, where a plain cast
    // would have stored 0.
    EXPECT_FALSE(lan_prelink(lan_options, {}));

    DeviceOptions x25_options;
    x25_options.address = test::hex("00 00 00 07 00 0C 12 34");
    auto x25 = x25_prelink(x25_options, {.token = 9, .nsdu_size = 4096, .nidu_size = 4096, .listen_count = 4});
    // Token 9 is followed by the two sizes, 4096 being 00 00 10 00, then four zeros and the listen
    // count 4. The address begins at octet 24 and fills the last eight shown.
    EXPECT_EQ(test::shown(octets_of(x25).first(32)),
              "00 00 00 0C 00 00 00 09 00 00 10 00 00 00 10 00 00 00 00 00 00 00 00 04 00 00 00 07 00 0C 12 34");
    // The room the address leaves unused is zero, so the block holds no stray memory.
    EXPECT_EQ(test::shown(octets_of(x25).last(28)), test::shown(Octets(28, 0)));

    DeviceOptions tcp_options;
    tcp_options.conind = 2;
    // 65531 is FF FB in the second word; the third takes conind from the statement.
    EXPECT_EQ(test::shown(octets_of(rfc1006_prelink(tcp_options, 65531)).first(12)),
              "00 00 00 0A 00 00 FF FB 00 00 00 02");
    EXPECT_EQ(test::shown(octets_of(timer_prelink({})).first(8)), "00 00 00 05 00 00 00 00");
    // Only the last four octets count towards the number, so the leading 01 drops out.
    EXPECT_EQ(lsap_number(test::hex("01 02 03 04 05")), 0x02030405u);
}

}  // namespace
}  // namespace kesta::config
