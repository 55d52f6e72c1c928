// The Device Configuration window on a running stack: an RFC 1006 device deleted and added again, with the low
// entity's pools raised for a large pool; DLPI names refused by Apply and by closing the window; a new entry let
// go with its subnet; an X.25 link number out of range.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "programs/stackconsole/toolkit/menu.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console {
namespace {

// Drives the Device Configuration window through its controls and checks each step in the notices
// shown, the saved configuration file and the console's model. Every test begins with
// open_devices(), which reaches the window by way of the Stack Manager. Answers have to be queued
// before the press that brings up the notices, since a notice without an answer fails the test. An
// applied or deleted entry is written to the file at once, so the tests compare the file's text
// before and after.
constexpr std::string_view devices = "Device_popup1";
// Positions in the window's Add menu, used by add_item() as indexes. They have to follow the order
// of the menu's items.
constexpr std::size_t add_dlpi = 0, add_x25 = 1, add_rfc1006 = 2;
// Each kind of device has its own Apply button, so apply() is told which one to press.
constexpr std::string_view dlpi_apply = "button6", x25_apply = "button8", rfc1006_apply = "button4";
constexpr std::string_view dlpi_name = "textfield7";
constexpr std::string_view save_notice =
    "The changes will NOT take effect\nuntil the configuration is saved and\nthe stack is restarted.";
constexpr std::string_view bad_name = "DLPI interface name already exists or is invalid.\n";

// The notice observer is a member, so it is set before the test body starts and lasts until after
// TearDown; a notice shown while the console is let go is still caught.
class DeviceEditorOnAStack : public test::ConsoleOnAStack {
protected:
    void open_devices() {
        start_console();
        control<toolkit::Button>("Osimain_window1", "button1").press();
        // The second item of this Stack Manager menu opens the device window, so the Stack Manager
        // has to be opened first.
        control<toolkit::MenuButton>("Stackmgr_popup4", "button11").menu().items().at(1)->choose();
    }
    toolkit::ScrollingList& rows() { return control<toolkit::ScrollingList>(devices, "list1"); }
    toolkit::MenuItem& add_item(std::size_t kind) {
        return *control<toolkit::MenuButton>(devices, "button1").menu().items().at(kind);
    }
    toolkit::TextField& field(std::string_view name) { return control<toolkit::TextField>(devices, name); }
    void press(std::string_view button) { control<toolkit::Button>(devices, button).press(); }
    std::string configuration() { return *root.read(configuration_path); }
    /// Applies the selected entry, agreeing to save; answers any further notice with "Ok".
    std::vector<std::string> apply(std::string_view button, int more_notices = 0) {
        // Answers are used in the order given, and the question about saving comes first. An "Ok"
        // too many would stay queued and be taken by the next notice, so more_notices has to be
        // exact.
        notices.answer("Save");
        for (int more = 0; more < more_notices; ++more) notices.answer("Ok");
        press(button);
        // Taking the texts also empties the record, so the next call returns only its own notices.
        return notices.taken();
    }

    test::NoticeAnswers notices;
};

TEST_F(DeviceEditorOnAStack, AnRfc1006DeviceIsDeletedAddedAgainAndItsPoolRaisesTheLowEntity) {
    open_devices();
    ASSERT_EQ(rows().count(), 1);
    // One RFC 1006 device is the limit: its Add item is inactive while the device exists and comes
    // back once it is deleted.
    EXPECT_TRUE(add_item(add_rfc1006).inactive());
    notices.answer("Save");
    press("button3");
    EXPECT_EQ(notices.taken(), std::vector<std::string>{std::string{save_notice}});
    EXPECT_EQ(rows().count(), 0);
    EXPECT_EQ(configuration().find("tcpdev"), std::string::npos);
    EXPECT_FALSE(add_item(add_rfc1006).inactive());

    add_item(add_rfc1006).choose();
    EXPECT_EQ(frame(devices).right_footer(), "Modified");
    // A new entry starts with a pool of 32.
    EXPECT_EQ(control<toolkit::NumericField>(devices, "textfield1").int_value(), 32);
    EXPECT_TRUE(apply(rfc1006_apply).size() == 1);
    auto text = configuration();
    EXPECT_NE(text.find("tcpdev = \"/dev/tcp\" type ositcp"), std::string::npos) << text;
    EXPECT_NE(text.find("tcpres32 = \"/dev/tcp\""), std::string::npos);
    // The pool is written as numbered entries. With 32 connections tcpres32 is the last, so
    // tcpres33 has to be absent; the pool of 300 below likewise reaches tcpres300.
    EXPECT_EQ(text.find("tcpres33 "), std::string::npos);
    EXPECT_TRUE(add_item(add_rfc1006).inactive());
    EXPECT_EQ(frame(devices).right_footer(), "");

    auto& pool = control<toolkit::NumericField>(devices, "textfield1");
    pool.set_value("300");
    pool.press_return();
    EXPECT_EQ(frame(devices).right_footer(), "Modified");
    // Asking for unapplied edits, as the main window's Save does, applies none of them.
    EXPECT_TRUE(console->unapplied_changes());
    int slot = console->configuration().stack().devices.find(DeviceKind::rfc1006);
    // The field shows 300 while the model still holds 32, so the question above copied nothing
    // into it.
    EXPECT_EQ(console->configuration().stack().devices[slot].connections, 32);
    auto shown = apply(rfc1006_apply, 1);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], "Warning: Not enough contexts in low entity\nAdding contexts in low entity.");
    EXPECT_NE(console_text().find("*** Warning : STACKCONSOLE added ressources in low Interface.\n"),
              std::string::npos);
    // The bound is five above the 300 connections, so raising the contexts just to the size of the
    // pool would not pass.
    EXPECT_GE(console->configuration().entities.new_contexts(6), 305);
    EXPECT_NE(configuration().find("tcpres300 "), std::string::npos);
}

TEST_F(DeviceEditorOnAStack, RefusesBadDlpiNamesByApplyAndByClosingTheWindow) {
    open_devices();
    add_item(add_dlpi).choose();
    field(dlpi_name).set_value("lan0");
    EXPECT_EQ(apply(dlpi_apply).size(), 1u);
    EXPECT_NE(configuration().find("lan0 = \"/dev/llc\" type dlpi lsap 0xfe macdev \"eth\" ppa 0"), std::string::npos)
        << configuration();
    // The file as it stands with lan0 applied. Each refusal below has to leave it exactly like
    // this.
    const auto applied = configuration();

    // Added once for all the cases: a refused entry stays selected, so each round only types
    // another name into it.
    add_item(add_dlpi).choose();
    struct Case {
        std::string_view name, notice;
    };
    // An empty name has a notice of its own. The last case is a duplicate only because lan0 was
    // applied above.
    const Case cases[] = {
        {"", "You must give the DLPI interface a name.\n"}, {"a/b", bad_name}, {"link", bad_name}, {"lan0", bad_name}};
    for (const auto& c : cases) {
        field(dlpi_name).set_value(c.name);
        // The question about saving comes before the name is checked, so even a refused name shows
        // two notices.
        EXPECT_EQ(apply(dlpi_apply, 1), (std::vector<std::string>{std::string{save_notice}, std::string{c.notice}}))
            << c.name;
    }
    EXPECT_EQ(configuration(), applied);

    field(dlpi_name).set_value("a/b");
    notices.answer("Apply Changes");
    notices.answer("Ok");
    // Closing offers to apply. The refused name makes that fail, so the window stays open, and
    // this way there is no question about saving.
    frame(devices).dismiss();
    EXPECT_EQ(notices.taken(),
              (std::vector<std::string>{"Current device configuration has been changed.", std::string{bad_name}}));
    EXPECT_TRUE(frame(devices).shown());
    EXPECT_EQ(configuration(), applied);
}

TEST_F(DeviceEditorOnAStack, ANewEntryLetGoTakesItsSubnetWithIt) {
    open_devices();
    // Adding asks first about the edits of the entry that has the selection.
    control<toolkit::NumericField>(devices, "textfield1").set_value("50");
    notices.answer("Cancel");
    add_item(add_dlpi).choose();
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"Current device configuration has been changed."});
    // Cancel stops the Add itself: no row appears and the edited 50 stays in the field.
    EXPECT_EQ(rows().count(), 1);
    EXPECT_EQ(control<toolkit::NumericField>(devices, "textfield1").int_value(), 50);
    notices.answer("Discard Changes");
    auto& stack = console->configuration().stack();
    // new_id() only tells the next free number and does not take it. If this is N, the entry added
    // below takes N and the next answer is N + 1; discarding the entry makes it N again.
    int free_subnet = stack.subnets.new_id();
    add_item(add_dlpi).choose();
    EXPECT_EQ(stack.subnets.new_id(), free_subnet + 1) << "the new entry holds a subnet";
    EXPECT_TRUE(console->unapplied_changes());

    notices.answer("Discard Changes");
    frame(devices).dismiss();
    EXPECT_FALSE(frame(devices).shown());
    EXPECT_EQ(stack.devices.dlpi_count(), 0);
    EXPECT_EQ(stack.subnets.new_id(), free_subnet);

    // An X.25 link number out of range, or none at all, is refused and the file stays as it was.
    control<toolkit::MenuButton>("Stackmgr_popup4", "button11").menu().items().at(1)->choose();
    add_item(add_x25).choose();
    field("textfield9").set_value("1234");
    auto before = configuration();
    for (auto link : {"300", ""}) {
        control<toolkit::NumericField>(devices, "textfield8").set_value(link);
        // Only the last notice is compared, since the question about saving comes before it.
        EXPECT_EQ(apply(x25_apply, 1).back(), "The Link ID should be in the range [0-255].") << link;
        EXPECT_EQ(configuration(), before);
    }

    // Link 255 names no link of the provider, which is no reason to warn; the CONS alias follows the SNPA.
    control<toolkit::NumericField>(devices, "textfield8").set_value("255");
    // A single notice, the question about saving, means that no warning followed.
    EXPECT_EQ(apply(x25_apply).size(), 1u);
    EXPECT_NE(configuration().find("sendoper \"def alias 30 H361234 1\" on opdv"), std::string::npos);
    // Like RFC 1006, X.25 allows one device, so its Add item is inactive once the entry exists.
    EXPECT_TRUE(add_item(add_x25).inactive());
}

}  // namespace
}  // namespace kesta::console
