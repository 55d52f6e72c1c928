// The address editor's rules of ISO 8348 Addendum 2 as the families' Apply uses them, and the footer's form.
#include "programs/stackconsole/editors/nsap_rules.h"

#include <gtest/gtest.h>

namespace kesta::console::editors {
namespace {

// Gives the text of a refusal, or "accepted" when there is none, so that one string comparison
// checks both the outcome and the wording, and an empty optional is never dereferenced.
std::string refusal(const std::optional<Refusal>& found) {
    return found ? found->text() : "accepted";
}

TEST(NsapRules, TheFixedLengthFamiliesCheckTheirFields) {
    const FamilyField subnetwork{"s", FieldRule::nbs_subnetwork, 10, "nsap_nbs_subno"};
    const FamilyField end_system{"e", FieldRule::end_system, 16, "nsap_v1_esyid"};
    const FamilyField station{"t", FieldRule::exact, 14, "nsap_nbs_staid"};
    // The field is held by reference, so the three fields above have to outlive the table.
    struct Case {
        const FamilyField& field;
        std::string_view value;
        bool accepted;
    };
    // A subnetwork number has 2 or 10 digits: 00 passes as a single octet, but 0012345678 fails
    // for its zero leading octet and 123 for its length. An end system of 6 digits is too short
    // and one of 9 is odd. The station needs exactly 14, so 15 fail.
    const Case cases[] = {
        {subnetwork, "0012345678", false}, {subnetwork, "00", true},
        {subnetwork, "0112345678", true},  {subnetwork, "123", false},
        {end_system, "123456", false},     {end_system, "12345678", true},
        {end_system, "123456789", false},  {end_system, "1234567890123456", true},
        {station, "0123456789abcd", true}, {station, "0123456789abfe0", false},
    };
    // check_field returns an empty optional for a good value, hence the negation before the
    // comparison with accepted.
    for (const auto& c : cases) EXPECT_EQ(!check_field(c.field, c.value), c.accepted) << c.value;
    EXPECT_EQ(refusal(check_field(subnetwork, "0012345678")),
              "Bad number of octets in subnetwork number.\nThe subnetwork number must be either a 1 octet number "
              "(00-ff)\nor a five octet number with a non-zero leading octet.");
}

TEST(NsapRules, TheUserDefinedFamilyFollowsTheAfiTable) {
    // AFI 39 wants an IDI of exactly three digits, and 84 has two.
    EXPECT_EQ(refusal(check_user_defined_prefix("39", "84").refusal), "IDI: Required length is 3 digit(s).");
    EXPECT_EQ(refusal(check_user_defined_prefix("3", "").refusal), "AFI: Required length is 2 digits.");
    EXPECT_EQ(refusal(check_user_defined_prefix("35", "").refusal), "Illegal AFI: The AFI must be between 36 and 59.");
    // 50 lies inside the range 36 to 59, so it passes the range rule and is refused for its
    // abstract syntax.
    EXPECT_EQ(refusal(check_user_defined_prefix("50", "").refusal), "AFIs with DSP abstract syntax are not supported!");
    // AFI 36 pads its IDI with 0, so a leading 0 of the IDI itself could not be told from padding.
    // AFI 52 has the same rule for leading 1's.
    EXPECT_TRUE(refusal(check_user_defined_prefix("36", "0123").refusal)
                    .starts_with("With this AFI, the IDI cannot have any leading 0's,"));
    EXPECT_TRUE(refusal(check_user_defined_prefix("52", "1").refusal).find("leading 1's") != std::string::npos);
    EXPECT_EQ(refusal(check_user_defined_prefix("36", "123456789012345").refusal),
              "IDI: The maximum length is 14 digit(s).");

    // The IDI may have 14 digits and 1234 has 4, which leaves 10 to pad. The refusal is ruled out
    // first because the row's pad is dereferenced afterwards.
    auto padded = check_user_defined_prefix("36", "1234");
    ASSERT_FALSE(padded.refusal);
    EXPECT_EQ(padded.pad_digits, 10);
    EXPECT_EQ(*padded.row.pad, '0');

    // Nine octets are 18 digits. The 19 digits are both too long and odd, and the length is what
    // gets reported; 17 digits fit but are odd, and 18 pass.
    auto binary = *lookup_afi("37");
    EXPECT_EQ(refusal(check_user_defined_dsp(binary, std::string(19, 'a'))), "Maximum DSP length is 9 octet(s).");
    EXPECT_EQ(refusal(check_user_defined_dsp(binary, std::string(17, 'a'))), "DSP: Must be integral number of octets!");
    EXPECT_EQ(refusal(check_user_defined_dsp(binary, std::string(18, 'a'))), "accepted");
    auto decimal = *lookup_afi("38");
    // 12a4 has an even number of digits, so the hexadecimal a is the only thing that can refuse
    // it.
    EXPECT_EQ(refusal(check_user_defined_dsp(decimal, "12a4")), "DSP: Bad syntax for decimal number!");
    EXPECT_EQ(refusal(check_user_defined_dsp(decimal, "123")), "DSP: must have an even number of digits.");
    EXPECT_EQ(refusal(check_user_defined_dsp(decimal, std::string(36, '1'))), "Maximum DSP length is 35 digit(s).");
}

TEST(NsapRules, APublicNsapIsCheckedWhole) {
    EXPECT_EQ(refusal(check_public_nsap("4")), "NSAP is too short.");
    EXPECT_EQ(refusal(check_public_nsap("4a00")), "AFI: Bad syntax for decimal number!");
    // After AFI 39 only the two digits 12 remain for an IDI of three. The next case has three, but
    // the last is not decimal.
    EXPECT_EQ(refusal(check_public_nsap("3912")), "IDI: IDI is too short.");
    EXPECT_EQ(refusal(check_public_nsap("3912a")), "IDI: Bad syntax for decimal number!");
    // For AFI 49 a rest of 31 digits is one too many, while 30 digits, 32 with the AFI, are
    // accepted.
    EXPECT_EQ(refusal(check_public_nsap("49" + std::string(31, 'a'))), "DSP: DSP is too long!");
    EXPECT_EQ(refusal(check_public_nsap("49" + std::string(30, 'a'))), "accepted");
    // The a comes after the IDI 123 of AFI 38, so the DSP is blamed.
    EXPECT_EQ(refusal(check_public_nsap("3812312a")), "DSP: Bad syntax for decimal number!");
}

TEST(NsapRules, TheFooterShowsPrintableOctetsAsCharacters) {
    // The first argument selects the label, and the flag in the braces tells whether the value is
    // already characters or hexadecimal digits. 41 42 43 are all printable and become ABC; a
    // single 00 keeps the whole address in digits.
    EXPECT_EQ(address_footer(0, {false, "414243"}), "CLNP NSAP: \"ABC\"");
    EXPECT_EQ(address_footer(0, {false, "410043"}), "CLNP NSAP: 410043");
    EXPECT_EQ(address_footer(1, {true, "node"}), "CONS NSAP: \"node\"");
    // Three digits make no whole number of octets, so the quoted text is empty.
    EXPECT_EQ(address_footer(2, {false, "41a"}), "NET: \"\"");
    // A part reading NULL adds nothing to the address; the other four are joined in order.
    const std::string parts[] = {"49", "NULL", "01", "0123456789abfe", "01"};
    EXPECT_EQ(compose_nsap(parts), "49010123456789abfe01");
    // Sixty digits are cut to 40, the 20 octets that an NSAP can hold.
    const std::string long_parts[] = {std::string(30, '1'), std::string(30, '2')};
    EXPECT_EQ(compose_nsap(long_parts).size(), 40u);
    // An odd initial domain part takes the pad semi-octet.
    EXPECT_EQ(compose_user_defined("39", "", "840", "0012"), "39840f0012");
    // The pad goes between the AFI and the IDI: 36, ten zeros, then 1234, 16 digits in all.
    EXPECT_EQ(compose_user_defined("36", "0000000000", "1234", ""), "3600000000001234");
}

}  // namespace
}  // namespace kesta::console::editors
