/*
 * Feeds command lines to a CommandReader, first token by token, then through a small command tree,
 * then parameter by parameter, and checks what it returns, stores and writes as help. Parameters
 * carry the address of their destination, so results arrive in the variables at the top, which the
 * conversion tests reset before each case.
 */
#include "engine/admin/language/command_reader.h"

#include <gtest/gtest.h>

#include <array>

#include "support/octets.h"

namespace kesta::admin {
namespace {

// A small tree of the shape the engine's own has: a keyword with a number, then a sub-list.
std::int32_t number = 0;
std::int64_t wide = 0;
std::int16_t narrow = 0;
std::uint16_t unsigned_narrow = 0;
std::array<std::uint8_t, 24> cell{};

const Command* executed = nullptr;
void remember(const Command& command) {
    executed = &command;
}

constexpr Parameter sap_number{ParameterType::int32, {}, 0, 0, 1023, "Sap #", &number};
// Writes to the same variable as sap_number, so after a complete DSap command the depth is what
// remains.
constexpr Parameter depth{ParameterType::int32, {}, 0, 0, 16, "Depth", &number};
constexpr std::array<Command, 2> switches{{{"On", remember}, {"Off", remember}}};
const CommandList switch_list{{switches}};
constexpr Parameter switch_keyword{ParameterType::sub_list, {}, 0, 0, 0, "", &switch_list};
constexpr std::array<const Parameter*, 2> vary_parameters{&sap_number, &switch_keyword};
constexpr std::array<const Parameter*, 2> mark_parameters{&sap_number, &depth};
// The order matters, as an abbreviation takes the first match. Vary has no executor of its own
// because its sub-list supplies the command that is returned.
constexpr std::array<Command, 3> commands{{
    {"Vary", nullptr, vary_parameters},
    {"DSap", remember, mark_parameters},
    {"Debug", remember, {}},
}};
const CommandList top{{commands}};

// Checked at compile time: a destination of the wrong type or size would be written past its end
// at run time.
static_assert(destination_fits(sap_number) && destination_fits(switch_keyword));

// The name given here opens each help text that the tests compare.
CommandReader reader(std::string_view text, ReaderLimits limits = {}) {
    return CommandReader{text, "KESTA_C", limits};
}

// get_token signals the end only by an empty token, which an omitted parameter gives too. So a
// fixed number of tokens is read and just the empty ones at the end are dropped; the one in "y,,5"
// stays.
std::vector<std::string> tokens(std::string_view text) {
    auto read = reader(text);
    std::vector<std::string> found;
    for (int i = 0; i < 8; ++i) found.emplace_back(read.get_token());
    while (!found.empty() && found.back().empty()) found.pop_back();
    return found;
}

TEST(CommandReader, SplitsTokensAtBlanksAndCommas) {
    using Tokens = std::vector<std::string>;
    EXPECT_EQ(tokens("  show ent  41 all"), (Tokens{"show", "ent", "41", "all"}));
    // Two commas in a row enclose an omitted parameter, whereas blanks around a single comma add
    // nothing.
    EXPECT_EQ(tokens("find sap y,,5"), (Tokens{"find", "sap", "y", "", "5"}));
    EXPECT_EQ(tokens("a , b,c"), (Tokens{"a", "b", "c"}));
    EXPECT_EQ(tokens("def prefix \"two words, one token\" x"), (Tokens{"def", "prefix", "two words, one token", "x"}));
    EXPECT_EQ(tokens("a\\ b \\\"c"), (Tokens{"a b", "\"c"}));
    // A bare ^ stands for a line feed and a bare @ for a carriage return; a backslash keeps the
    // character as it is.
    EXPECT_EQ(tokens("l^i@n\\^e"), (Tokens{"l\ni\rn^e"}));
    // A lone # means a value that is present but empty, so it needs a marker distinct from an
    // omitted token.
    EXPECT_EQ(tokens("# \\#"), (Tokens{std::string{empty_marker}, "#"}));
    // The length of 5 keeps the zero octet inside the view, and reading ends there.
    EXPECT_EQ(tokens(std::string_view{"ab\0cd", 5}), (Tokens{"ab"}));
}

TEST(CommandReader, MatchesKeywordsByPrefixWithoutCase) {
    struct Case {
        std::string_view token, keyword;
        bool matches;
    };
    // The comparison runs over the shorter of the two, so "sh" and "showx" both match "Show",
    // while "shw" differs at its third letter. An empty token matches nothing.
    for (auto [token, keyword, matches] : std::initializer_list<Case>{{"sh", "Show", true},
                                                                      {"SHOW", "Show", true},
                                                                      {"showx", "Show", true},
                                                                      {"shw", "Show", false},
                                                                      {"", "Show", false},
                                                                      {"ds", "DSap", true},
                                                                      {"d", "Debug", true}})
        EXPECT_EQ(keyword_matches(token, keyword), matches) << token << " " << keyword;

    // The first match in list order wins: here "DSap" comes before "Debug".
    EXPECT_EQ(reader("d 1 2").get_command(top), &commands[1]);
    // The second letter rules out "DSap", so the search moves on to "Debug".
    EXPECT_EQ(reader("de").get_command(top), &commands[2]);
}

TEST(CommandReader, FollowsSubListsAfterTheParametersBeforeThem) {
    auto read = reader("VARY 12 OFF");
    // The command returned is the leaf of the sub-list, and the number before it has been stored
    // by then.
    EXPECT_EQ(read.get_command(top), &switches[1]);
    EXPECT_EQ(number, 12);

    // 2000 exceeds 1023. The help puts the refused parameter between question marks, and the +
    // stands for the sub-list after it.
    auto refused = reader("vary 2000 on");
    EXPECT_EQ(refused.get_command(top), nullptr);
    EXPECT_EQ(refused.help(), "KESTA_C: parms= ?Sap #(I)[0..1023]? +\n");

    // The parameters are complete but the keyword is missing, so the help lists the sub-list's
    // keywords instead.
    auto unfinished = reader("vary 12");
    EXPECT_EQ(unfinished.get_command(top), nullptr);
    EXPECT_EQ(unfinished.help(), "KESTA_C: Keywords= On Off\n");

    auto marked = reader("ds 12 99");
    EXPECT_EQ(marked.get_command(top), nullptr);
    EXPECT_EQ(marked.help(), "KESTA_C: parms= Sap #(I)[0..1023] ?Depth(I)[0..16]?\n");

    auto empty = reader("");
    EXPECT_EQ(empty.get_command(top), nullptr);
    EXPECT_EQ(empty.help(), "KESTA_C: Keywords= Vary DSap Debug\n");
}

TEST(CommandReader, CutsHelpToTheCallersRoomAndRefusesLongTokens) {
    // A room of 12 yields 11 characters, one place being kept back.
    auto small = reader("nothing", {.token_room = 256, .help_room = 12});
    EXPECT_EQ(small.get_command(top), nullptr);
    EXPECT_EQ(small.help(), "KESTA_C: Ke");

    // The value 12 would be in range, but the token's twelve characters exceed its room of 8, so
    // it is refused as a whole and not cut short.
    auto long_token = reader("vary 000000000012 on", {.token_room = 8, .help_room = 256});
    EXPECT_EQ(long_token.get_command(top), nullptr);
    EXPECT_TRUE(long_token.overrun());
    EXPECT_EQ(long_token.help(), "KESTA_C: parms= ?Sap #(I)[0..1023]? +\n");
}

TEST(CommandReader, ConvertsNumbers) {
    constexpr Parameter any32{ParameterType::int32, {}, 0, INT32_MIN, INT32_MAX, "n", &number};
    constexpr Parameter any64{ParameterType::int64, {}, 0, INT64_MIN, INT64_MAX, "n", &wide};
    constexpr Parameter small16{ParameterType::int16, {}, 0, -100, 100, "n", &narrow};
    constexpr Parameter unsigned16{ParameterType::uint16, {}, 0, 0, 65535, "n", &unsigned_narrow};
    struct Case {
        // A reference, because value_of recognises the parameter by its address; a copy would
        // match none of them and fall through to number.
        const Parameter& parameter;
        std::string_view token;
        ParameterError error;
        std::int64_t value;
    };
    auto value_of = [&](const Parameter& parameter) -> std::int64_t {
        if (&parameter == &any64) return wide;
        if (&parameter == &small16) return narrow;
        if (&parameter == &unsigned16) return unsigned_narrow;
        return number;
    };
    // An x, after the sign if there is one, introduces hex, so "0x10" fails at its x. The values
    // just past the width would look valid if they wrapped: 4294967296 would become 0 in 32 bits,
    // and 18446744073709551617 would become 1 in 64.
    for (auto& [parameter, token, error, value] : std::initializer_list<Case>{
             {any32, "x1F", ParameterError::none, 31},
             {any32, "-x10", ParameterError::none, -16},
             {any32, "-42", ParameterError::none, -42},
             {any32, "0x10", ParameterError::bad_character, 0},
             {any32, "12a", ParameterError::bad_character, 0},
             {any32, "-", ParameterError::bad_character, 0},
             {any32, "4294967296", ParameterError::out_of_range, 0},
             {any64, "-9223372036854775808", ParameterError::none, INT64_MIN},
             {any64, "9223372036854775808", ParameterError::out_of_range, 0},
             {any64, "18446744073709551617", ParameterError::out_of_range, 0},
             {any64, "x10000000000000001", ParameterError::out_of_range, 0},
             {small16, "-100", ParameterError::none, -100},
             {small16, "101", ParameterError::out_of_range, 0},
             {unsigned16, "-1", ParameterError::bad_character, 0},
             {unsigned16, "xFFFF", ParameterError::none, 65535},
         }) {
        // Cleared so that the 0 expected from a refused token proves that nothing was stored.
        number = wide = narrow = unsigned_narrow = 0;
        auto read = reader(token);
        EXPECT_EQ(read.get_parm(parameter), error) << token;
        EXPECT_EQ(value_of(parameter), value) << token;
    }
}

struct Stored {
    std::string_view token;
    ParameterError error;
    std::string_view cell;  // the first bytes of the cell, in hex
};

void expect_stored(const Parameter& parameter, std::initializer_list<Stored> cases) {
    for (auto [token, error, expected] : cases) {
        // The filler shows which octets were written: an expected AA means the reader left that
        // one alone.
        cell.fill(0xAA);
        auto read = reader(token);
        EXPECT_EQ(read.get_parm(parameter), error) << token;
        auto bytes = test::hex(expected);
        // Compares only as many octets as the case lists.
        EXPECT_EQ(test::shown(std::span{cell}.first(bytes.size())), test::shown(bytes)) << token;
    }
}

TEST(CommandReader, StoresTextsCountedOrInFixedFields) {
    constexpr Parameter counted{ParameterType::text, {ParameterFlag::optional}, 0, 1, 5, "Pref", ValueCell{cell}};
    // A counted text is stored as count, characters and a closing zero. An omitted optional one
    // leaves FF in place of the count and nothing else; a text that is too long leaves the cell
    // untouched.
    expect_stored(counted, {{"abc", ParameterError::none, "03 61 62 63 00"},
                            {"a^b", ParameterError::none, "03 61 0A 62 00"},
                            {"abcdef", ParameterError::bad_length, "AA"},
                            {"?", ParameterError::none, "FF AA"},
                            {",", ParameterError::none, "FF AA"}});

    constexpr Parameter may_be_empty{ParameterType::text, {}, 0, 0, 5, "Pref", ValueCell{cell}};
    // An empty text and an omitted one differ: # stores the count 0, while omission is an error as
    // the parameter is not optional.
    expect_stored(may_be_empty, {{"#", ParameterError::none, "00 00"}, {",", ParameterError::missing, "AA"}});

    constexpr Parameter padded{ParameterType::text, {ParameterFlag::fixed_field}, '*', 0, 4, "F", ValueCell{cell}};
    // Filled up to four characters with '*', which is 2A, then closed with a zero.
    expect_stored(padded, {{"ab", ParameterError::none, "61 62 2A 2A 00"}});

    // With a maximum of 1 there is no count octet: the letter stands first, or FF if it was
    // omitted.
    constexpr Parameter one_letter{ParameterType::text, {ParameterFlag::optional}, 0, 1, 1, "Y/n", ValueCell{cell}};
    expect_stored(one_letter, {{"y", ParameterError::none, "79 00"}, {"", ParameterError::none, "FF 00"}});
}

TEST(CommandReader, StoresOctetsAndSelectedForms) {
    constexpr Parameter octets{ParameterType::hex, {}, 0, 0, 4, "Value", ValueCell{cell}};
    // Two digits make an octet, and a slash takes the next character as it is: "/A2f" stores 41
    // for the A and 2F for the digits. An odd digit is refused, and no closing zero is written.
    expect_stored(octets, {{"0301aB", ParameterError::none, "03 03 01 AB AA"},
                           {"/A2f", ParameterError::none, "02 41 2F"},
                           {"#", ParameterError::none, "00 AA"},
                           {"030", ParameterError::bad_length, "AA"},
                           {"0102030405", ParameterError::bad_length, "AA"},
                           {"0g", ParameterError::bad_character, "AA"}});

    // Equal limits make the length fixed, so the count is left out and omission fills all four
    // octets with FF.
    constexpr Parameter mask{ParameterType::hex, {ParameterFlag::optional}, 0, 4, 4, "Mask", ValueCell{cell}};
    expect_stored(mask,
                  {{"C0000000", ParameterError::none, "C0 00 00 00 AA"}, {"", ParameterError::none, "FF FF FF FF AA"}});

    constexpr Parameter selector{
        ParameterType::text_or_hex, {ParameterFlag::optional}, 0, 0, 8, "Suf", ValueCell{cell}};
    // The first letter selects the form, C for text and H for hex, and is not stored. Without it,
    // or with nothing after it, the value counts as missing; an empty selector has to be written
    // "C#".
    expect_stored(selector, {{"Cses", ParameterError::none, "03 73 65 73 00"},
                             {"H5200", ParameterError::none, "02 52 00 AA"},
                             {"C#", ParameterError::none, "00 00"},
                             {"ses", ParameterError::missing, "AA"},
                             {"C", ParameterError::missing, "AA"},
                             {"?", ParameterError::none, "FF AA"}});
}

TEST(CommandReader, DefaultsNumbersByTheirMode) {
    struct Case {
        NumberDefault mode;
        std::int32_t value;
    };
    // For numbers the field that otherwise holds the padding selects the default. With limits 1
    // and 50 the last two modes give 0 and 51, values outside the range that no typed number can
    // produce.
    for (auto [mode, value] : {Case{NumberDefault::minimum, 1}, Case{NumberDefault::maximum, 50},
                               Case{NumberDefault::below_minimum, 0}, Case{NumberDefault::above_maximum, 51}}) {
        const Parameter parameter{
            ParameterType::int32, {ParameterFlag::optional}, static_cast<std::uint8_t>(mode), 1, 50, "Low", &number};
        auto read = reader("?");
        EXPECT_EQ(read.get_parm(parameter), ParameterError::none);
        EXPECT_EQ(number, value);
    }
}

TEST(CommandReader, KnowsWhetherACellHoldsTheLongestValue) {
    std::array<std::uint8_t, 73> selector_cell{};
    // A count, 71 characters and a closing zero fill the 73 octets exactly; 72 characters would
    // need 74.
    EXPECT_TRUE(destination_fits({ParameterType::text_or_hex, {}, 0, 0, 71, "Suf", ValueCell{selector_cell}}));
    EXPECT_FALSE(destination_fits({ParameterType::text_or_hex, {}, 0, 0, 72, "Suf", ValueCell{selector_cell}}));
    // The size alone is not enough: a 32-bit parameter does not fit a 64-bit destination.
    EXPECT_FALSE(destination_fits({ParameterType::int32, {}, 0, 0, 1, "n", &wide}));
}

}  // namespace
}  // namespace kesta::admin
