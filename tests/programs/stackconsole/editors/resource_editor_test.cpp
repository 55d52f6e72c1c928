// The Resource Configuration window on a running stack: the range check after the user agrees to save, a
// session pool written to the configuration file, and a change of row that the user cancels.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "programs/stackconsole/toolkit/menu.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console {
namespace {

constexpr std::string_view resources = "Stackctx_popup2";
// These numbers serve both as rows of the list and as indexes into the entity model, so the two
// orders must agree.
constexpr int session_row = 2, clns_row = 3;

class ResourceEditorOnAStack : public test::ConsoleOnAStack {
protected:
    // Goes the way a user would: the main window's button, then the third item of the menu button
    // in the stack manager. at() throws if the menu is shorter.
    void open_resources() {
        start_console();
        control<toolkit::Button>("Osimain_window1", "button1").press();
        control<toolkit::MenuButton>("Stackmgr_popup4", "button11").menu().items().at(2)->choose();
    }
    toolkit::ScrollingList& rows() { return control<toolkit::ScrollingList>(resources, "list1"); }
    toolkit::NumericField& contexts() { return control<toolkit::NumericField>(resources, "textfield1"); }
    toolkit::NumericField& channels() { return control<toolkit::NumericField>(resources, "textfield3"); }
    void apply() { control<toolkit::Button>(resources, "button3").press(); }

    // Answers are queued before the action that raises the notice, in the order the notices will
    // appear.
    test::NoticeAnswers notices;
};

TEST_F(ResourceEditorOnAStack, ChecksTheRangeAndWritesASessionPoolToTheConfiguration) {
    open_resources();
    ASSERT_TRUE(frame(resources).shown());
    ASSERT_EQ(rows().count(), 7);
    EXPECT_EQ(rows().text(0), "High Interface");
    // The window opens on its first row, shown, so that its buttons act at once.
    EXPECT_EQ(rows().selected_row(), 0);
    // A reference to the live model, so later comparisons see what the editor has written to it.
    const auto& entities = console->configuration().entities;
    EXPECT_EQ(contexts().int_value(), entities.new_contexts(0));
    EXPECT_GT(contexts().int_value(), 0);
    EXPECT_TRUE(channels().read_only()) << "the upper boundary has no channels of its own";
    // button1 fills in the built-in pool and button4 brings back the model's value, which leaves
    // no modified mark.
    control<toolkit::Button>(resources, "button1").press();
    EXPECT_EQ(contexts().int_value(), EntityModel::default_contexts(0));
    control<toolkit::Button>(resources, "button4").press();
    EXPECT_EQ(contexts().int_value(), entities.new_contexts(0));
    EXPECT_EQ(frame(resources).right_footer(), "");

    // Unlike the first row, the session row has channels of its own, so the field must become
    // editable.
    rows().click(session_row);
    EXPECT_FALSE(channels().read_only());
    // The file and the model's pool are kept to prove that a refused value changes neither.
    auto before = root.read(configuration_path);
    int pool_before = console->configuration().entities.new_contexts(session_row);
    // One above the upper limit of 1024.
    contexts().set_value("1025");
    contexts().press_return();
    EXPECT_EQ(frame(resources).right_footer(), "Modified");
    // Save answers the warning and Ok the range message, so two answers are needed: the range is
    // checked once the user has agreed.
    notices.answer("Save");
    notices.answer("Ok");
    apply();
    EXPECT_EQ(notices.taken(), (std::vector<std::string>{"The changes will NOT take effect\nuntil the configuration "
                                                         "is saved and\nthe stack is restarted.",
                                                         "The contexts value should be in the range [0-1024]."}));
    EXPECT_EQ(console->configuration().entities.new_contexts(session_row), pool_before);
    EXPECT_EQ(root.read(configuration_path), before);

    // An emptied field is no pool of 0 contexts.
    contexts().set_value("");
    // Return is not pressed here, so apply itself has to look at the field's present text. Read as
    // a number, an empty field could pass for 0, which is inside the range.
    notices.answer("Save");
    notices.answer("Ok");
    apply();
    EXPECT_EQ(notices.taken()[1], "The contexts value should be in the range [0-1024].");
    EXPECT_EQ(root.read(configuration_path), before);

    // A value in range raises the warning alone, so a single answer is enough.
    contexts().set_value("200");
    notices.answer("Save");
    apply();
    // The pool is the number after the entity in its def ent command: entity 50 is given 200
    // contexts.
    EXPECT_NE(root.read(configuration_path)->find("initoper \"def ent 50 200 "), std::string::npos);
    EXPECT_EQ(frame(resources).right_footer(), "");
    EXPECT_FALSE(console->unapplied_changes());
}

TEST_F(ResourceEditorOnAStack, ACancelledChangeOfRowKeepsTheEditedRow) {
    open_resources();
    rows().click(session_row);
    contexts().set_value("300");
    // The edit counts as unapplied as soon as the value is set, without Return or Apply.
    EXPECT_TRUE(console->unapplied_changes());

    notices.answer("Cancel");
    // The click asks before it moves. Cancel must leave both the selection and the typed 300 as
    // they were, or the edit would end up beside another entity's row.
    rows().click(clns_row);
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"Current contexts configuration has been changed\nIt will "
                                                        "NOT take effect until the stack is restarted."});
    EXPECT_EQ(rows().selected_row(), session_row);
    EXPECT_EQ(contexts().int_value(), 300);

    notices.answer("Discard Changes");
    rows().click(clns_row);
    EXPECT_EQ(rows().selected_row(), clns_row);
    // The discarded 300 must not be carried to the new row, which shows its own pool from the
    // model.
    EXPECT_EQ(contexts().int_value(), console->configuration().entities.new_contexts(clns_row));

    // Default shows the built-in pools; closing with Discard Changes keeps the model.
    control<toolkit::Button>(resources, "button1").press();
    // The built-in pools may equal the configured ones, and then there is no edit. Contexts and
    // channels are both compared, as a difference in either one marks the window.
    bool differs = contexts().int_value() != console->configuration().entities.new_contexts(clns_row) ||
                   channels().int_value() != console->configuration().entities.new_channels(clns_row);
    EXPECT_EQ(frame(resources).right_footer(), differs ? "Modified" : "");
    // Closing asks only about a real edit, so an answer is queued only in that case.
    if (differs) notices.answer("Discard Changes");
    auto before = root.read(configuration_path);
    frame(resources).dismiss();
    EXPECT_FALSE(frame(resources).shown());
    EXPECT_EQ(root.read(configuration_path), before);
}

// "Discard edits, then Restart": the pools and the devices are shown as read again, no longer marked as edited.
TEST_F(ResourceEditorOnAStack, ARestartThatDiscardsTheEditsLeavesThePoolsAndDevicesUnmarked) {
    open_resources();
    rows().click(session_row);
    // Copied by value, because the configuration is read again during the restart. One more than
    // the present pool is certain to be an edit.
    const int pool = console->configuration().entities.new_contexts(session_row);
    contexts().set_value(std::to_string(pool + 1));
    contexts().press_return();
    ASSERT_EQ(frame(resources).right_footer(), "Modified");
    // The second menu item opens the device window, so that two windows hold edits at the same
    // time.
    control<toolkit::MenuButton>("Stackmgr_popup4", "button11").menu().items().at(1)->choose();
    auto& connections = control<toolkit::NumericField>("Device_popup1", "textfield1");
    const int connections_before = connections.int_value();
    connections.set_value(std::to_string(connections_before + 1));
    connections.press_return();
    ASSERT_EQ(frame("Device_popup1").right_footer(), "Modified");

    notices.answer("Discard edits, then Restart");
    // The restart goes on after this call returns, so restart_ends() must succeed before the
    // fields are compared.
    console->restart();
    ASSERT_TRUE(restart_ends());
    // One question covers the edits of both windows.
    EXPECT_EQ(notices.taken().size(), 1u);
    EXPECT_EQ(contexts().int_value(), pool);
    EXPECT_EQ(connections.int_value(), connections_before);
    EXPECT_EQ(frame(resources).right_footer(), "");
    EXPECT_EQ(frame("Device_popup1").right_footer(), "");
    EXPECT_FALSE(console->unapplied_changes());
}

}  // namespace
}  // namespace kesta::console
