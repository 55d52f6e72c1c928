// The Stack Manager on a running stack: a transport parameter checked, applied to the engine and recorded in the
// backup file only; an edited entity left with Cancel or with Apply Changes; an entity closed and opened.
#include <gtest/gtest.h>

#include "console_fixture.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console {
namespace {

constexpr std::string_view manager = "Stackmgr_popup4";

// The console is not started by the fixture itself: each test calls `open_manager` first, which
// starts it and opens the window from the main window's button.
class StackManagerOnAStack : public test::ConsoleOnAStack {
protected:
    void open_manager() {
        start_console();
        control<toolkit::Button>("Osimain_window1", "button1").press();
    }
    toolkit::ScrollingList& entities() { return control<toolkit::ScrollingList>(manager, "list3"); }
    toolkit::NumericField& number(std::string_view name) { return control<toolkit::NumericField>(manager, name); }
    void press(std::string_view button) { control<toolkit::Button>(manager, button).press(); }
    // This reads the console's own copy, not the engine. A test that wants the engine's word calls
    // `entities.load` first, which reads the values again.
    int engine_parameter(int entity, int n) {
        return console->configuration().entities.by_number(entity).parameters[static_cast<std::size_t>(n)].current;
    }

    // `taken` hands over the notices since the last call, so each check sees just those of the
    // step before it.
    test::NoticeAnswers notices;
};

// Rows count from 0 in a list of five. The session row is entity 50 and the CLNS row entity 41.
constexpr int session_row = 1, clns_row = 2, network_row = 4;
// The credit window is parameter 1 of entity 41 and the retransmission limit is parameter 0; the
// tests read them back under these numbers.
constexpr std::string_view credit_window = "textfield17", retransmission_limit = "textfield41";
constexpr std::string_view clns_apply = "button6";

TEST_F(StackManagerOnAStack, ChecksACreditWindowAndAppliesItToTheEngineAndTheBackupOnly) {
    open_manager();
    EXPECT_TRUE(frame(manager).shown());
    EXPECT_EQ(entities().count(), 5);
    // The name is padded so that the status starts at column 47: 19 characters and 28 blanks here,
    // 7 and 40 for "Session".
    EXPECT_EQ(entities().text(0), std::string{"Presentation & ACSE"} + std::string(28, ' ') + "On");
    auto configuration_before = root.read(configuration_path);

    entities().click(clns_row);
    // Zero is just below the range. Return takes it into the working copy, but Apply refuses it
    // before it reaches the engine.
    number(credit_window).set_value("0");
    number(credit_window).press_return();
    notices.answer("Ok");
    press(clns_apply);
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"The Credit Window must be in the range [1-15]."});
    EXPECT_NE(engine_parameter(41, 1), 0);
    // A valid credit window is needed here, or the next Apply would complain about it and not
    // about the timer.
    number(credit_window).set_value("3");

    // An emptied field is no timer of 0, although 0 is in the range.
    const int inactivity = engine_parameter(41, 8);
    number("textfield42").set_value("");
    notices.answer("Ok");
    press(clns_apply);
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"The Inactivity timer should be in the range [0-255]."});
    EXPECT_EQ(engine_parameter(41, 8), inactivity);
    // The old timer goes back into the field so that the last Apply has the credit window as its
    // one change.
    number("textfield42").set_value(std::to_string(inactivity));

    // The upper end of the range is accepted. Return marks the window as modified, and a
    // successful Apply takes the mark away.
    number(credit_window).set_value("15");
    number(credit_window).press_return();
    EXPECT_EQ(frame(manager).right_footer(), "Modified");
    press(clns_apply);
    EXPECT_TRUE(notices.taken().empty());
    EXPECT_EQ(frame(manager).right_footer(), "");
    EXPECT_EQ(engine_parameter(41, 1), 15);
    // Loading replaces the console's copy with the engine's values, so the 15 read next cannot be
    // just what the console remembered.
    console->configuration().entities.load(console->connection());
    EXPECT_EQ(engine_parameter(41, 1), 15) << "as the engine tells it again";
    EXPECT_NE(root.read(backup_path)->find("sendoper \"vary entity 41 parm 1 15\" on opdv\n"), std::string::npos);
    EXPECT_EQ(root.read(configuration_path), configuration_before);
}

TEST_F(StackManagerOnAStack, LeavingAnEditedEntityAsksAndAppliesOnlyTheEditedValue) {
    open_manager();
    entities().click(clns_row);
    // The new value must differ from the current one to count as an edit: a current 9 gives 10,
    // and anything else gives 9.
    int limit = engine_parameter(41, 0) == 9 ? 10 : 9;
    // Typed without Return: the panel shows a value that the working copy does not hold yet.
    number(retransmission_limit).set_value(std::to_string(limit));

    notices.answer("Cancel");
    entities().click(network_row);
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"Current entity configuration has been changed."});
    // The click had already aimed at the network row; Cancel puts the selection back on the edited
    // entity and keeps the typed number.
    EXPECT_EQ(entities().selected_row(), clns_row);
    EXPECT_EQ(number(retransmission_limit).int_value(), limit);

    // The additional options were never shown; their creation values are no edit of the user's and are not
    // checked.
    notices.answer("Apply Changes");
    entities().click(network_row);
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"Current entity configuration has been changed."});
    EXPECT_EQ(entities().selected_row(), network_row);
    // The number was never confirmed with Return, so leaving the entity has to read it from the
    // panel before applying it.
    EXPECT_EQ(engine_parameter(41, 0), limit);
    auto backup = *root.read(backup_path);
    EXPECT_NE(backup.find("sendoper \"vary entity 41 parm 0 " + std::to_string(limit) + "\" on opdv\n"),
              std::string::npos)
        << backup;
    EXPECT_EQ(backup.find("vary entity 41 parm 11"), std::string::npos) << "the acknowledgement timer stays";
}

// Choice 0 is open and 1 is closed. Closing asks first, and after "No" both the choice and the row
// still say that the entity is on.
TEST_F(StackManagerOnAStack, ClosesAnEntityOnlyWhenTheUserAgreesAndOpensItAgain) {
    open_manager();
    entities().click(session_row);
    auto& status = control<toolkit::Choice>(manager, "setting4");
    EXPECT_EQ(status.value(), 0);

    notices.answer("No");
    status.choose(1);
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"Do you really want to close this entity?\nThis will stop "
                                                        "all traffic above this entity."});
    EXPECT_EQ(status.value(), 0);
    EXPECT_TRUE(entities().text(session_row).ends_with(" On"));
    // The last "On" in the row is its status, and it must begin at the same column as the heading.
    EXPECT_EQ(entities().title().find("Status"), entities().text(session_row).rfind("On")) << "under its heading";

    notices.answer("Yes");
    status.choose(1);
    EXPECT_TRUE(entities().text(session_row).ends_with(" Off")) << entities().text(session_row);
    EXPECT_TRUE(entities().text(session_row).starts_with("Session "));
    EXPECT_EQ(entities().selected_row(), session_row);
    // The list could change without the engine, so the state is loaded again before it is
    // compared.
    console->configuration().entities.load(console->connection());
    EXPECT_NE(console->configuration().entities.by_number(50).state, cmd::entity_running);

    status.choose(0);
    EXPECT_TRUE(entities().text(session_row).ends_with(" On"));
    console->configuration().entities.load(console->connection());
    EXPECT_EQ(console->configuration().entities.by_number(50).state, cmd::entity_running);
    // The one notice is from closing; opening the entity again asked nothing.
    EXPECT_TRUE(notices.taken().size() == 1);
}

// The row must not keep the "Off" from before the restart: the stack comes back with the entity
// running, and the list is filled from that.
TEST_F(StackManagerOnAStack, AnEntityClosedBeforeARestartIsListedOnOnceTheStackIsBack) {
    open_manager();
    entities().click(session_row);
    notices.answer("Yes");
    control<toolkit::Choice>(manager, "setting4").choose(1);
    ASSERT_TRUE(entities().text(session_row).ends_with(" Off"));

    // `restart` just begins the work; `restart_ends` has to be waited for before the new state is
    // read.
    console->restart();
    ASSERT_TRUE(restart_ends());
    EXPECT_NE(console_text().find("*** OSI daemon is up and running now.\n"), std::string::npos) << console_text();
    EXPECT_EQ(console->configuration().entities.by_number(50).state, cmd::entity_running);
    EXPECT_EQ(entities().text(session_row), std::string{"Session"} + std::string(40, ' ') + "On");
}

// "Discard edits, then Restart": the windows show the stack read again, no longer marked as edited.
TEST_F(StackManagerOnAStack, ARestartThatDiscardsTheEditsLeavesNoWindowMarkedModified) {
    open_manager();
    entities().click(clns_row);
    const int credit = engine_parameter(41, 1);
    // As the edit must be a real change, a value other than the current one is chosen, here and
    // for the second window.
    number(credit_window).set_value(std::to_string(credit == 9 ? 10 : 9));
    number(credit_window).press_return();
    press("button1");
    auto& options = frame("Stackmgr_popup3");
    ASSERT_TRUE(options.shown());
    auto& window = control<toolkit::NumericField>("Stackmgr_popup3", "textfield39");
    const int receiving = window.int_value();
    window.set_value(std::to_string(receiving == 5 ? 6 : 5));
    window.press_return();
    ASSERT_EQ(frame(manager).right_footer(), "Modified");
    // Both windows carry an edit before the restart, which makes the single notice and the two
    // cleared marks below meaningful.
    ASSERT_EQ(options.right_footer(), "Modified");

    notices.answer("Discard edits, then Restart");
    console->restart();
    ASSERT_TRUE(restart_ends());
    EXPECT_EQ(notices.taken().size(), 1u);
    EXPECT_EQ(number(credit_window).int_value(), credit);
    // The references taken before the restart are used again here, so the controls have to outlive
    // it and just show new values.
    EXPECT_EQ(window.int_value(), receiving);
    EXPECT_EQ(frame(manager).right_footer(), "");
    EXPECT_EQ(options.right_footer(), "");
    EXPECT_FALSE(console->unapplied_changes());
}

TEST_F(StackManagerOnAStack, TheSessionKeepsAVersionAndItsOptionsWindowTakesBackWhatIsDiscarded) {
    open_manager();
    entities().click(session_row);
    press("button1");
    constexpr std::string_view options = "Stackmgr_popup2";
    ASSERT_TRUE(frame(options).shown());
    auto& versions = control<toolkit::Toggles>(options, "setting9");
    const auto engine_versions = versions.value();
    // Each of the two low bits stands for one version, so 3 means both; the steps below rely on
    // starting there.
    ASSERT_EQ(engine_versions & 3u, 3u) << "both versions in use";

    // Switching off the first version leaves the second in use, which is allowed and raises no
    // notice. Switching off the second as well would leave none, and the notice comes at once.
    versions.toggle(0);
    EXPECT_TRUE(notices.taken().empty());
    notices.answer("Ok");
    versions.toggle(1);
    const std::vector<std::string> version_notice{"Session Version 1 and/or Version 2 must be used."};
    EXPECT_EQ(notices.taken(), version_notice);
    EXPECT_EQ(frame(options).right_footer(), "Modified");
    notices.answer("Ok");
    // The button makes the same check again, so the choice cannot go through and the window stays
    // open.
    control<toolkit::Button>(options, "button16").press();
    EXPECT_EQ(notices.taken(), version_notice);
    EXPECT_TRUE(frame(options).shown());

    notices.answer("Discard Changes");
    // Closing a window with edits asks too. Discarding hides it and also resets its toggles, so
    // nothing stale is shown when it is opened next.
    frame(options).dismiss();
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"Current entity configuration has been changed."});
    EXPECT_FALSE(frame(options).shown());
    EXPECT_EQ(versions.value(), engine_versions) << "the window shows the engine's values again";
    EXPECT_FALSE(console->unapplied_changes());
}

}  // namespace
}  // namespace kesta::console
