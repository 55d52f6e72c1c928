// The Network Layer Addresses window on a running stack: the families' checks as the user meets them, the CLNP
// NSAP set in the engine, the backup file and the hosts file, and a NET kept for the configuration file alone.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "console_fixture.h"
#include "programs/stackconsole/model/engine.h"
#include "programs/stackconsole/toolkit/application.h"

namespace kesta::console {
namespace {

constexpr std::string_view addresses = "Nsap_popup1";
constexpr std::string_view hosts_path = "/etc/net/cltsdev/hosts";
// Values of "setting1", the choice of the address family. Each family has its own fields and its
// own apply button.
constexpr int user_defined = 4, hex_pub = 5, free_form = 6;
// Values of "setting15", which selects the address that the free form sets.
constexpr int clnp = 0, net = 2;

class AddressEditorOnAStack : public test::ConsoleOnAStack {
protected:
    // Has to come first in each test: it starts the console and opens the window whose controls
    // the helpers below look up.
    void open_addresses() {
        start_console();
        control<toolkit::Button>("Osimain_window1", "button2").press();
    }
    toolkit::TextField& field(std::string_view name) { return control<toolkit::TextField>(addresses, name); }
    // Empties the field and then enters the text as keys, so the field's own checks on each
    // character apply and old text does not stay in front.
    void type(std::string_view name, std::u32string_view text) {
        field(name).set_value("");
        field(name).type(text);
    }
    void choose(std::string_view choice, int value) { control<toolkit::Choice>(addresses, choice).choose(value); }
    void press(std::string_view button) { control<toolkit::Button>(addresses, button).press(); }
    // Reads the addresses from the engine again before looking at them, so the result is what the
    // engine holds and not what the window shows. This also refreshes the addresses in the
    // console's configuration.
    std::string engine_clnp_nsap() {
        read_addresses(console->connection(), console->configuration());
        return console->configuration().addresses.clnp.text;
    }

    // An answer has to be set before the step that raises the notice. taken() hands over the
    // messages since it was last called, so each check sees only its own.
    test::NoticeAnswers notices;
};

TEST_F(AddressEditorOnAStack, TheUserDefinedAndPublicFamiliesCheckBeforeTheEngineHearsOfIt) {
    open_addresses();
    choose("setting1", user_defined);
    // The family 39 wants an IDI of three digits, and "84" has two.
    type("textfield32", U"39");
    type("textfield33", U"84");
    EXPECT_EQ(frame(addresses).right_footer(), "Modified");
    notices.answer("Ok");
    press("button13");
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"IDI: Required length is 3 digit(s)."});

    type("textfield32", U"36");
    type("textfield33", U"12x34");
    EXPECT_EQ(field("textfield33").value(), "1234") << "a letter is no decimal digit";
    notices.answer("Yes");
    press("button13");
    EXPECT_EQ(notices.taken(),
              std::vector<std::string>{"IDI will be padded to its maximum length.\nIs this what you intented?"});
    // The IDI 1234 is filled with ten zeros on the left to 14 digits and follows 36, which makes
    // 16 digits or 8 octets.
    EXPECT_EQ(field("textfield34").value(), "3600000000001234");
    EXPECT_EQ(engine_clnp_nsap(), "3600000000001234");
    EXPECT_EQ(frame(addresses).right_footer(), "");

    choose("setting1", hex_pub);
    // Three digits are one octet and a half. The check below shows that the refused address left
    // the engine's earlier one in place.
    type("textfield37", U"49A");
    notices.answer("Ok");
    press("button15");
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"NSAP must be an integral number of octets."});
    EXPECT_EQ(engine_clnp_nsap(), "3600000000001234");

    type("textfield37", U"49ABCD");
    press("button15");
    EXPECT_EQ(engine_clnp_nsap(), "49abcd") << "kept in lower case";
    EXPECT_EQ(frame(addresses).left_footer(), "CLNP NSAP: 49abcd");
}

TEST_F(AddressEditorOnAStack, ANetGoesToTheConfigurationFileAndAClnpNsapToTheEngineBackupAndHosts) {
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    const std::string node = system.nodename;
    // The node's name stands in a comment and in one entry, next to an entry of another host. Only
    // the node's own entry may change.
    root.write(hosts_path, "# " + node + " comment\n4900\t\tother\n4901\t\t" + node + "\n");
    open_addresses();
    // Taken before the first change, to show later that applying a NET leaves the backup file
    // alone.
    auto backup_before = root.read(backup_path);

    choose("setting15", net);
    choose("setting1", free_form);
    type("textfield36", U"47000580ffff");
    // Cancel writes nothing and keeps the edit, so the window still says "Modified" and the same
    // button can be pressed again with another answer.
    notices.answer("Cancel");
    press("button1");
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"The changes will NOT take effect\nuntil the configuration "
                                                        "is saved and\nthe stack is restarted."});
    EXPECT_EQ(frame(addresses).right_footer(), "Modified");
    notices.answer("Save");
    press("button1");
    EXPECT_NE(root.read(configuration_path)->find("initoper \"def lecb_title 41 H47000580ffff\" on opdv"),
              std::string::npos);
    EXPECT_EQ(root.read(backup_path), backup_before);

    choose("setting15", clnp);
    // Taken after the NET was saved, so that the comparison below covers the CLNP NSAP alone.
    auto configuration_before = root.read(configuration_path);
    choose("setting2", 1);
    EXPECT_EQ(control<toolkit::Choice>(addresses, "setting2").value(), 0) << "not every octet is printable";
    // 41, 42 and 43 are the ASCII codes of A, B and C, so this address can be shown as characters.
    type("textfield36", U"414243");
    choose("setting2", 1);
    press("button1");
    EXPECT_EQ(engine_clnp_nsap(), "414243");
    // A printable address is written as C and its characters, where the NET above was written as H
    // and its digits. The engine still reports it in digits.
    EXPECT_NE(root.read(backup_path)->find("sendoper \"def suf 130 CABC\" on opdv"), std::string::npos);
    EXPECT_EQ(root.read(configuration_path), configuration_before);
    // The entry 4901 is replaced in its place by the quoted characters; the comment and the other
    // host stay as they were.
    EXPECT_EQ(root.read(hosts_path), "# " + node + " comment\n4900\t\tother\n'ABC'\t\t" + node + "\n");
    EXPECT_EQ(frame(addresses).left_footer(), "CLNP NSAP: \"ABC\"");
}

TEST_F(AddressEditorOnAStack, ChoosingAnotherFamilyWithUnappliedEditsAsksFirst) {
    open_addresses();
    type("textfield2", U"01");
    // The composed NSAP is brought up to date by pending work, which has to run before the field
    // is read.
    toolkit::Application::current().process_pending();
    EXPECT_EQ(field("textfield1").value(), "4901") << "the composed NSAP follows each key";
    notices.answer("Cancel");
    choose("setting1", hex_pub);
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"Changes to this category have not been applied."});
    // Cancel puts the choice back to the family shown before, with its panel and its unapplied
    // edits.
    EXPECT_EQ(control<toolkit::Choice>(addresses, "setting1").value(), 0);
    EXPECT_TRUE(control<toolkit::Panel>(addresses, "controls4").shown());
    EXPECT_TRUE(console->unapplied_changes());

    notices.answer("Discard Changes");
    choose("setting1", hex_pub);
    EXPECT_TRUE(control<toolkit::Panel>(addresses, "controls9").shown());
    EXPECT_EQ(field("textfield2").value(), "") << "reset to the last applied values, which are none";
    EXPECT_FALSE(console->unapplied_changes());

    // The free form shows six digits of printable octets as their characters, and others not at all.
    choose("setting1", free_form);
    type("textfield36", U"414243");
    choose("setting2", 1);
    EXPECT_EQ(field("textfield36").value(), "ABC");
    // The value has three characters at this point, so stored() is not its current length.
    EXPECT_EQ(field("textfield36").stored(), 20);
    choose("setting2", 0);
    EXPECT_EQ(field("textfield36").value(), "414243");
    // 01 and 02 are control characters. The switch to characters is undone and the digits stay as
    // typed.
    type("textfield36", U"0102");
    choose("setting2", 1);
    EXPECT_EQ(control<toolkit::Choice>(addresses, "setting2").value(), 0);
    EXPECT_EQ(field("textfield36").value(), "0102");
}

}  // namespace
}  // namespace kesta::console
