// The SAP List and the Application Selectors on a running stack: a suffix applied goes to the engine and into the
// backup file, in the form that the file and the command language keep as it is.
#include <gtest/gtest.h>

#include "programs/stackconsole/editors/sap_editors.h"
#include "programs/stackconsole/editors/sap_suffix.h"
#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/messages.h"
#include "running_console.h"

namespace kesta::console {
namespace {

// Twenty-one characters still fit between the quotes; the twenty-second makes the column keep 19
// and add three dots. One unprintable octet at the start turns the whole suffix into hex digits,
// which are cut with dots too. A SAP number without a description gives an empty string.
TEST(SapRows, ShowTheSuffixCutToItsColumn) {
    struct Case {
        std::string suffix;
        std::string column;
    };
    const Case cases[] = {
        {"", ""},
        {"ses", "\"ses\""},
        {std::string(21, 'a'), "\"" + std::string(21, 'a') + "\""},
        {std::string(22, 'a'), "\"" + std::string(19, 'a') + "...\""},
        {std::string("\x01") + std::string(10, 'a'), "0x016161616161616161..."},
    };
    for (const auto& c : cases) EXPECT_EQ(editors::suffix_column(as_octets(c.suffix)), c.column) << c.suffix;
    EXPECT_EQ(editors::sap_description(150), "Session SAP - CLNS Presentation");
    EXPECT_EQ(editors::sap_description(266), "ACSE SAP - RFC1006 VT");
    EXPECT_EQ(editors::sap_description(7), "");
}

// Each test starts with a running stack and console. The observer is set before the console
// starts, so notices shown during the start are answered as well, and they are then thrown away so
// that a test sees just its own.
class SapEditorsOnAStack : public test::RunningConsole {
protected:
    static constexpr std::string_view list_window = "Sap_SAPConfpopup";

    void SetUp() override {
        start_stack();
        answer_notices("continue");
        start_console();
        notices();
    }
    // This form with one argument hides the inherited `control` that takes a window, so the tests
    // reach other windows with `in`.
    template <class T>
    T& control(std::string_view name) {
        return in<T>(list_window, name);
    }
    /// Selects the row of a SAP.
    void select_sap(int number) {
        // A row's text starts with its SAP number, and `atoi` stops at the first character that is
        // no digit. A missing SAP marks the test as failed but does not end it.
        auto& list = control<toolkit::ScrollingList>("SapConfList");
        for (int row = 0; row < list.count(); ++row)
            if (std::atoi(list.text(row).c_str()) == number) return list.click(row);
        ADD_FAILURE() << "no row for SAP " << number;
    }
    // The field is emptied first because typing adds to the text already there. `type` goes
    // through the checks made on each key, which `set_value` passes by.
    void type_suffix(std::u32string_view text) {
        auto& field = control<toolkit::TextField>("Suffixtext");
        field.set_value("");
        field.type(text);
    }
    // A backup file that does not exist reads as an empty text, so searches in it find nothing.
    std::string backup() { return root.read(backup_path).value_or(""); }
    /// The left footer, of results and refusals; the right one shows "Modified".
    std::string footer() { return windows.record(list_window)->frame()->left_footer(); }
    std::string modified_footer() { return windows.record(list_window)->frame()->right_footer(); }
};

// Format 1 shows characters and format 0 hex digits. In the backup file the letter before the
// suffix tells the form, C for characters and H for digits.
TEST_F(SapEditorsOnAStack, AppliesASuffixInCharactersOrDigits) {
    select_sap(50);
    control<toolkit::Choice>("Suffixdisplay").choose(1);
    type_suffix(U"abc");
    EXPECT_TRUE(console->unapplied_changes());
    control<toolkit::Button>("SAPApply").press();
    EXPECT_EQ(footer(), "Apply successful");
    EXPECT_EQ(modified_footer(), "");
    EXPECT_FALSE(console->unapplied_changes());
    EXPECT_NE(backup().find("sendoper \"def suffix 50 Cabc\" on opdv\n"), std::string::npos) << backup();

    // Digits typed in upper case are the same digits; a blank in the characters keeps the digit form.
    control<toolkit::Choice>("Suffixdisplay").choose(0);
    // These octets are a, a double quote and b. The command stands between double quotes in the
    // backup file, where a quote written as a character would end it early.
    type_suffix(U"612262");
    control<toolkit::Button>("SAPApply").press();
    EXPECT_NE(backup().find("sendoper \"def suffix 50 H612262\" on opdv\n"), std::string::npos) << backup();
    control<toolkit::Choice>("Suffixdisplay").choose(0);
    // The octets are j, a blank and b. The digits are stored in lower case, so 6A2062 is found as
    // 6a2062 in the file and in the model.
    type_suffix(U"6A2062");
    control<toolkit::Button>("SAPApply").press();
    // Neither of the two hex suffixes raised a notice.
    EXPECT_EQ(notices(), std::vector<std::string>{});
    EXPECT_NE(backup().find("sendoper \"def suffix 50 H6a2062\" on opdv\n"), std::string::npos) << backup();
    auto* model = console->configuration().saps.modified_record(50);
    ASSERT_TRUE(model);
    EXPECT_EQ(hex_to_ascii(selector_of(*model)), "6a2062");

    // "Default" shows the SAP's own suffix, and applying it lets the modified record go.
    control<toolkit::Button>("SAPDefault").press();
    // The button just fills in the field, which counts as an unapplied edit until Apply is
    // pressed.
    EXPECT_EQ(control<toolkit::TextField>("Suffixtext").value(), "prs");
    EXPECT_TRUE(console->unapplied_changes());
    control<toolkit::Button>("SAPApply").press();
    EXPECT_FALSE(console->configuration().saps.modified_record(50));
    // The search stops before the suffix, so it would find a line left over in either form.
    EXPECT_EQ(backup().find("def suffix 50 "), std::string::npos) << backup();
}

// "Discard edits, then Restart": the edited records went with the stack, and the window says so.
TEST_F(SapEditorsOnAStack, ARestartThatDiscardsTheEditsLeavesTheSapListUnmarked) {
    select_sap(50);
    control<toolkit::TextField>("Suffixtext").type(U"x");
    // The mark has to be there before the restart, since without an edit there would be nothing to
    // ask about and the rest would prove little.
    ASSERT_EQ(modified_footer(), "Modified");
    answer_notices("Discard edits, then Restart");
    console->restart();
    ASSERT_TRUE(restart_ends());
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_EQ(modified_footer(), "");
    EXPECT_FALSE(console->unapplied_changes());
    // Selecting the row again fills the field from the records read after the restart, so the
    // typed x must be gone.
    select_sap(50);
    EXPECT_EQ(control<toolkit::TextField>("Suffixtext").value(), "prs");
}

TEST_F(SapEditorsOnAStack, RefusesWhatCannotBeReadBack) {
    select_sap(50);
    control<toolkit::Choice>("Suffixdisplay").choose(0);
    // Three digits leave half an octet. Apply refuses them, keeps the edit marked and writes no
    // result in the left footer.
    type_suffix(U"414");
    control<toolkit::Button>("SAPApply").press();
    EXPECT_EQ(notices(), std::vector<std::string>{"Hex strings must have an even number of digits."});
    EXPECT_EQ(modified_footer(), "Modified");
    EXPECT_EQ(footer(), "");
    EXPECT_TRUE(console->unapplied_changes());

    // Too long for the SAP's 16 octets, or typed beyond them.
    type_suffix(U"");
    // `set_value` gets past the limit on typing, so the check made by Apply is the one reached: 16
    // octets are 32 digits, and 34 is 2 over.
    control<toolkit::TextField>("Suffixtext").set_value(std::string(34, 'a'));
    control<toolkit::Button>("SAPApply").press();
    EXPECT_EQ(notices(), std::vector<std::string>{"The value \"" + std::string(34, 'a') +
                                                  "\" is 34 hex digits,\n 2 over the maximum of 32."});
    control<toolkit::TextField>("Suffixtext").set_value(std::string(32, 'a'));
    control<toolkit::TextField>("Suffixtext").type(U"a");
    EXPECT_EQ(footer(), "Input must be 32 or less hex digits!");
    // The field is already full, yet the footer complains about the digit, so the character is
    // checked before the length.
    control<toolkit::TextField>("Suffixtext").type(U"g");
    EXPECT_EQ(footer(), "Input must be in hexadecimal!");

    // Leaving the row asks; Cancel keeps the edit where it was.
    answer_notices("Cancel");
    // The same move is tried twice. Cancel leaves the edit and its mark in place, and Discard
    // Changes drops the edit so that the selection can go on.
    select_sap(40);
    EXPECT_EQ(notices(), std::vector<std::string>{"SAP modifications have not been applied"});
    EXPECT_EQ(footer(), "Apply canceled");
    EXPECT_EQ(modified_footer(), "Modified");
    answer_notices("Discard Changes");
    select_sap(40);
    EXPECT_FALSE(console->unapplied_changes());
}

// Each case sets hex digits in format 0 and then asks for characters. 4142 becomes AB, while 414
// has an odd digit and 7f7f has no printable characters, so the format returns to 0 and the text
// stays.
TEST_F(SapEditorsOnAStack, ThePairsFormatChangesOnlyForTextThatCanBeShown) {
    select_sap(50);
    auto& format = control<toolkit::Choice>("Suffixdisplay");
    auto& field = control<toolkit::TextField>("Suffixtext");
    struct Case {
        std::string hex;
        int format;
        std::string text;
    };
    const Case cases[] = {{"4142", 1, "AB"}, {"414", 0, "414"}, {"7f7f", 0, "7f7f"}, {"4A4B", 1, "JK"}};
    for (const auto& c : cases) {
        format.choose(0);
        field.set_value(c.hex);
        format.choose(1);
        EXPECT_EQ(format.value(), c.format) << c.hex;
        EXPECT_EQ(field.value(), c.text) << c.hex;
    }
    format.choose(0);
    // JK turned back into digits comes out in lower case, although it was entered as 4A4B.
    EXPECT_EQ(field.value(), "4a4b");
    // A blank typed in characters is refused; a format change alone is no edit.
    format.choose(1);
    field.type(U" ");
    EXPECT_EQ(footer(), "White-space characters not allowed!");
    // The values set by the program, the format changes and the refused blank have left no edit
    // behind.
    EXPECT_FALSE(console->unapplied_changes());
    // A pasted text is an edit like a typed one.
    field.paste("xy");
    EXPECT_TRUE(console->unapplied_changes());
}

// The window opens with the first application selected and its three selectors filled in. Its
// fields and lists are inactive and its selector button is hidden, so a change has to be made in
// the SAP List.
TEST_F(SapEditorsOnAStack, TheSelectorsOfAnApplicationAreShownButNotEditedOutsideCompatibilityMode) {
    constexpr std::string_view selectors = "Sap_ApplSelpopup";
    auto text = [&](std::string_view name) { return in<toolkit::TextField>(selectors, name).value(); };
    EXPECT_EQ(in<toolkit::ScrollingList>(selectors, "ApplSelList").selected_row(), 0);
    EXPECT_EQ(text("PSELtext"), "cmis");
    EXPECT_EQ(text("SSELtext"), "prs");
    EXPECT_EQ(text("TSELtext"), "ses");
    for (auto name : {"PSELtext", "ApplApply", "ApplSelNetType", "ApplSelList"})
        EXPECT_TRUE(in<toolkit::Control>(selectors, name).inactive()) << name;
    EXPECT_FALSE(in<toolkit::Control>(selectors, "PSELbutton").shown());
    // "SAP List..." opens the other window, which shows the SSEL's SAP with the same suffix.
    in<toolkit::Button>(selectors, "button1").press();
    EXPECT_TRUE(windows.record(list_window)->frame()->shown());
    select_sap(150);
    EXPECT_EQ(control<toolkit::TextField>("Suffixtext").value(), "prs");
    EXPECT_EQ(control<toolkit::TextField>("Descriptiontext").value(), "Session SAP - CLNS Presentation");

    // A suffix applied in the SAP List is what the selectors show.
    control<toolkit::Choice>("Suffixdisplay").choose(1);
    type_suffix(U"pr2");
    control<toolkit::Button>("SAPApply").press();
    // The selectors window follows the Apply made in the other window without being opened again.
    EXPECT_EQ(text("SSELtext"), "pr2");
    picture(list_window, "sap-list");
    picture(selectors, "application-selectors");
}

TEST_F(SapEditorsOnAStack, ASelectorButtonShowsItsSapInTheSapListOnceItsEditsMayGo) {
    constexpr std::string_view selectors = "Sap_ApplSelpopup";
    auto& tsel = in<toolkit::Button>(selectors, "TSELbutton");
    // The button is hidden in this mode, so the test shows it before pressing it.
    tsel.set_shown(true);
    in<toolkit::Button>(selectors, "button1").press();
    select_sap(150);
    type_suffix(U"abc");
    ASSERT_TRUE(console->unapplied_changes());

    // Moving the SAP List to another SAP would overwrite the edit of SAP 150, so the button asks
    // first, and Cancel keeps both the text and the edit.
    answer_notices("Cancel");
    tsel.press();
    EXPECT_EQ(notices(), std::vector<std::string>{message("sel_sapoverwrite")});
    EXPECT_EQ(control<toolkit::TextField>("Suffixtext").value(), "abc") << "the SAP List keeps its edit";

    answer_notices("Discard Changes");
    tsel.press();
    EXPECT_EQ(notices().size(), 1u);
    auto& list = control<toolkit::ScrollingList>("SapConfList");
    // The row is used as an index just below, so a list without a selection has to end the test
    // here.
    ASSERT_GE(list.selected_row(), 0);
    EXPECT_EQ(std::atoi(list.text(list.selected_row()).c_str()), 140) << "the CLNS transport SAP, the TSEL over LLC1";
    EXPECT_EQ(control<toolkit::TextField>("Suffixtext").value(), "ses");
    EXPECT_EQ(control<toolkit::TextField>("Descriptiontext").value(), "Transport SAP - CLNS Session");
    // Besides selecting the SAP, the button leaves the SAP List pinned, and the discarded edit no
    // longer counts as unapplied.
    EXPECT_TRUE(windows.record(list_window)->frame()->pinned());
    EXPECT_FALSE(console->unapplied_changes());
}

}  // namespace
}  // namespace kesta::console
