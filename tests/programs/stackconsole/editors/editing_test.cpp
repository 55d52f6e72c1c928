// The handling of unapplied edits that every editor shares: the question, what each answer runs, the footer and
// the values that controls keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/stackconsole/editors/editing.h"
#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/notice.h"

namespace kesta::console::editors {
namespace {

// Tests the helpers for unapplied edits on a small frame, without a console or a stack. A test
// calls answer_with() to choose the reply, runs a helper such as settle() or tell(), and then
// reads the recorded requests in asked. The observer holds a pointer to the fixture, so TearDown
// removes it before the fixture goes. The last two tests need no frame: they check is_printable()
// and the order in which an EditorSet calls its editors.
struct Editing : test::WithApplication, ::testing::Test {
    toolkit::Frame frame{"frame", {.title = "Test", .size = {400, 300}, .footer = true}, nullptr};
    // The panel is adopted by the frame, so the frame has to be declared, and so constructed,
    // before it.
    toolkit::Panel& panel = frame.adopt<toolkit::Panel>(frame, "panel", toolkit::PanelOptions{.at = {0, 0, -1, -1}});
    // The flag is given a function rather than a frame, so the window is looked up when needed and
    // may be absent.
    ChangeFlag changed{[this] { return &frame; }};

    /// Answers the next notices by pressing the button with that label, or Escape for an empty label.
    void answer_with(std::string label) {
        // The label is captured by value because the observer outlives this call: it answers every
        // notice until it is replaced or removed.
        toolkit::set_notice_observer([this, label](toolkit::ShownNotice& shown) {
            asked.push_back(shown.request());
            const auto& buttons = shown.request().buttons;
            auto found = std::ranges::find(buttons, label);
            // Any label that is not among the buttons ends here, so a misspelt one presses Escape
            // just as an empty one does.
            if (found == buttons.end())
                shown.press_escape();
            else
                shown.press(static_cast<int>(found - buttons.begin()));
        });
    }
    void TearDown() override { toolkit::set_notice_observer({}); }

    std::vector<toolkit::NoticeRequest> asked;
};

TEST_F(Editing, EachAnswerRunsItsStepAndOnlyADoneStepLetsTheUserLeave) {
    struct Case {
        std::string press;  // empty: Escape
        bool apply_works;
        bool leaves;
        std::vector<std::string> steps;
    };
    // The user may leave only when a step ran and returned true. A failed apply has run but still
    // holds the user, while Cancel and Escape run nothing.
    const Case cases[] = {
        {"Apply Changes", true, true, {"apply"}},
        {"Apply Changes", false, false, {"apply"}},
        {"Discard Changes", true, true, {"discard"}},
        {"Cancel", true, false, {}},
        {"", true, false, {}},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so the comparison below sees only the steps of this answer.
        std::vector<std::string> steps;
        PendingEdit edit{.apply =
                             [&] {
                                 steps.push_back("apply");
                                 return c.apply_works;
                             },
                         .discard =
                             [&] {
                                 steps.push_back("discard");
                                 return true;
                             }};
        answer_with(c.press);
        EXPECT_EQ(settle(NoticePlace::over_frame(&frame), "Changes to this category have not been applied.", edit),
                  c.leaves)
            << c.press;
        EXPECT_EQ(steps, c.steps) << c.press;
    }
    // Guards the calls of back(), which are undefined on an empty vector.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().text, "Changes to this category have not been applied.");
    EXPECT_EQ(asked.back().buttons, (std::vector<std::string>{"Apply Changes", "Discard Changes", "Cancel"}));
    EXPECT_EQ(asked.back().over, &frame);
}

TEST_F(Editing, ANoticeAboutAUsersActionStandsAtItsPointer) {
    auto& apply = frame.adopt<toolkit::Button>(panel, "apply", "Apply");
    answer_with("Ok");
    // The frame is found from the button the event came to, and the position from the event's
    // pointer.
    tell(NoticePlace::at_event(apply, {.kind = toolkit::EventKind::press, .pointer = {120, 80}}),
         "You cannot modify a dynamic route.");
    // An event that is no press gives no position, so the notice is placed by its frame alone.
    tell(NoticePlace::at_event(apply, {}), "You cannot modify a dynamic route.");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].buttons, std::vector<std::string>{"Ok"});
    ASSERT_TRUE(asked[0].at);
    EXPECT_EQ(asked[0].at->x, 120);
    EXPECT_EQ(asked[0].at->y, 80);
    EXPECT_EQ(asked[0].over, &frame);
    EXPECT_FALSE(asked[1].at);
}

TEST_F(Editing, TheFlagShowsInTheFooter) {
    changed.set();
    EXPECT_TRUE(changed.is_set());
    EXPECT_EQ(frame.right_footer(), "Modified");
    changed.clear();
    EXPECT_FALSE(changed.is_set());
    EXPECT_EQ(frame.right_footer(), "");
    // With no window there is no footer to write, and the flag still has to be kept.
    ChangeFlag windowless{[] { return nullptr; }};
    windowless.set();
    EXPECT_TRUE(windowless.is_set());
}

TEST_F(Editing, ControlsKeepTheValueLastSetWithoutCallingTheirProcedures) {
    auto& choice = frame.adopt<toolkit::Choice>(
        panel, "choice", "Route:", toolkit::ChoiceOptions{.choices = {"Direct", "Relayed", "IS"}});
    auto& field = frame.adopt<toolkit::TextField>(panel, "field", "NSAP:", toolkit::TextFieldOptions{});
    auto& list = frame.adopt<toolkit::ScrollingList>(panel, "list", toolkit::ScrollingListOptions{.title = "Routes"});
    // Counts calls of both controls' procedures. It has to stay 0, since values set by the program
    // must not look like actions of the user.
    int calls = 0;
    choice.set_procedure([&](toolkit::Choice&, int, const toolkit::Event&) { ++calls; });
    list.set_procedure([&](toolkit::ScrollingList&, std::string_view, void*, toolkit::ListOperation,
                           const toolkit::Event&, int) { return ++calls, 0; });

    // Nothing has been kept yet, so the answer is empty rather than 0, which would be a valid
    // choice.
    EXPECT_FALSE(previous_int(choice));
    set_int(choice, 2);
    set_str(field, "4901");
    EXPECT_EQ(choice.value(), 2);
    EXPECT_EQ(previous_int(choice), 2);
    EXPECT_EQ(field.value(), "4901");
    EXPECT_EQ(previous_str(field), "4901");
    // The kept value has a kind: "4901" was set as a string, so no number is found although the
    // text is all digits.
    EXPECT_FALSE(previous_int(field));

    int placeholder = 0;
    show_item(list, nullptr, 0, false, "first");
    // The row's data is an address that is only compared, never read, which lets a row be
    // recognised by identity.
    show_item(list, &placeholder, 1, true, "<Enter new route and press \"Apply\">");
    EXPECT_EQ(list.selected_row(), 1);
    EXPECT_EQ(list.data(1), &placeholder);
    EXPECT_EQ(previous_int(list), 1);
    set_row(list, -1);
    EXPECT_EQ(list.selected_row(), -1);
    // Having no selection is kept as -1, which differs from having no kept value at all.
    EXPECT_EQ(previous_int(list), -1);
    clear_list(list);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(calls, 0);
}

// The answer is true when some octet is not printable, the reverse of how the name reads. Space
// (0x20) and ~ (0x7e) are the ends of the printable range, and 0x1f and 0x7f lie just outside it.
// An empty input has no such octet and gives false.
TEST(Printable, AnswersWhetherSomeOctetIsNotPrintable) {
    EXPECT_FALSE(is_printable(as_octets("abc ~")));
    EXPECT_FALSE(is_printable(as_octets("")));
    EXPECT_TRUE(is_printable(as_octets("ab\x7f")));
    EXPECT_TRUE(is_printable(as_octets("\x1f")));
}

// An editor that only writes its calls to a log. The log is shared by reference, so the calls of
// several recorders land in one sequence; it has to outlive them.
struct Recorder : Editor {
    explicit Recorder(bool changed, std::vector<std::string>& log, std::string name)
        : changed(changed), log(log), name(std::move(name)) {}
    bool unapplied_changes() const override { return changed; }
    void stop() override { log.push_back(name + " stop"); }
    void restart() override { log.push_back(name + " restart"); }
    bool changed;
    std::vector<std::string>& log;
    std::string name;
};

TEST(Editors, AnyChangedEditorHoldsTheConsoleAndTheHooksRunInOrder) {
    std::vector<std::string> log;
    Recorder first{false, log, "device"}, second{false, log, "route"};
    EditorSet editors;
    editors.add(first);
    editors.add(second);
    EXPECT_FALSE(editors.unapplied_changes());
    // Changed after the editor was added, and the set still sees it. It refers to the editors and
    // does not copy them, so they have to outlive its use.
    second.changed = true;
    EXPECT_TRUE(editors.unapplied_changes());
    editors.stop();
    editors.restart();
    // Both passes go in the order of adding; restart does not run backwards.
    EXPECT_EQ(log, (std::vector<std::string>{"device stop", "route stop", "device restart", "route restart"}));
}

}  // namespace
}  // namespace kesta::console::editors
