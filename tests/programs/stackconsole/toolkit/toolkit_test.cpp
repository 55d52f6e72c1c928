// The toolkit's behaviour as the windows' procedures see it, on the offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <string>
#include <vector>

#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/notice.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console::toolkit {
namespace {

using test::WithApplication;

// Gives each test a new frame of 400 by 300 with a footer and a panel that starts at its top left
// corner. Tests adopt their own controls into that panel, act on them through calls that stand for
// the user, such as press, click and type, and compare what the procedures heard with the state
// that is left. Calls that stand for the program, such as set_value and set_selected, are expected
// to leave the procedures silent.
struct Toolkit : WithApplication, ::testing::Test {
    // Base classes are constructed before members, so the constructor of WithApplication has run
    // before this frame is built.
    Frame frame{"frame", {.title = "Test", .size = {400, 300}, .footer = true}, nullptr};
    // The panel is initialised from the frame, so it must stay declared after it.
    Panel& panel = frame.adopt<Panel>(frame, "panel", PanelOptions{.at = {0, 0, -1, -1}});
};

// The first button answers 1, the second 0, and the third its own position, 2. Escape answers as
// the button whose text begins with "Cancel" would, so "Cancel" in front gives 1 and in the middle
// gives 0. Where no button begins so, the last one answers: "Ok" alone gives 1, and "No" after
// "Yes" gives 0.
TEST_F(Toolkit, NoticesAnswerByPositionAndEscapePicksCancelWhereverItStands) {
    struct Case {
        std::vector<std::string> buttons;
        int press;  // a position, or -1 for Escape
        int answer;
    };
    const Case cases[] = {
        {{"Apply Changes", "Cancel", "Discard Changes"}, 0, 1},
        {{"Apply Changes", "Cancel", "Discard Changes"}, 1, 0},
        {{"Apply Changes", "Cancel", "Discard Changes"}, 2, 2},
        {{"Apply Changes", "Cancel", "Discard Changes"}, -1, 0},
        {{"Cancel", "Apply Changes", "Discard Changes"}, -1, 1},
        {{"Save", "Discard", "Cancel"}, -1, 2},
        {{"Ok"}, -1, 1},
        {{"Cancel, do NOT Quit", "Discard edits, then Quit"}, -1, 1},
        {{"Go ahead, Save", "Cancel, do NOT Save"}, -1, 0},
        {{"Yes", "No"}, -1, 0},
        {{"Yes", "No", "Cancel"}, -1, 2},
    };
    for (const auto& c : cases) {
        std::string seen;
        // A call of notice returns only with its answer, so the press has to come from inside,
        // through an observer installed beforehand. The lambda captures the locals of this turn by
        // reference, which holds because the notice is asked and answered within the same turn.
        set_notice_observer([&](ShownNotice& shown) {
            seen = shown.request().text;
            c.press < 0 ? shown.press_escape() : shown.press(c.press);
        });
        EXPECT_EQ(
            notice({.over = &frame, .text = "Current entity configuration has been changed.", .buttons = c.buttons}),
            c.answer);
        EXPECT_EQ(seen, "Current entity configuration has been changed.");
    }
    // The last observer refers to locals of the loop that are gone by now. Clearing it keeps a
    // notice in a later test from calling into them.
    set_notice_observer({});
}

// A notice centred on the pointer of a click near the screen's edge would stand partly off the screen, its text cut.
TEST_F(Toolkit, ANoticeAskedNearTheScreensEdgeStandsWhollyOnTheScreen) {
    // The right and bottom of a QRect are its last pixels inside, so the second point below is the
    // screen's own bottom right pixel, not one past it.
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    const std::string text = "The contexts value should be in the range [0-1024], and this line is long enough.";
    // The first two points are opposite corners, where a centred notice would leave the screen on
    // two sides at once. The third lies 500 pixels to the left of the screen, so a position
    // outside it altogether has to be brought back too.
    for (const Point at : {Point{screen.left(), screen.top()}, Point{screen.right(), screen.bottom()},
                           Point{screen.left() - 500, screen.center().y()}}) {
        QRect shown_at;
        set_notice_observer([&](ShownNotice& shown) {
            // The geometry has to be read while the notice is up, before the press ends it. If
            // there is no modal widget, the rectangle stays empty and the check after the call
            // reports that.
            if (const QWidget* dialog = QApplication::activeModalWidget()) shown_at = dialog->frameGeometry();
            shown.press(0);
        });
        EXPECT_EQ(notice({.over = &frame, .at = at, .text = text, .buttons = {"Ok"}}), 1);
        EXPECT_FALSE(shown_at.isEmpty()) << "the notice was shown";
        EXPECT_TRUE(screen.contains(shown_at))
            << "asked at " << at.x << "," << at.y << ", shown at " << shown_at.x() << "," << shown_at.y() << " "
            << shown_at.width() << "x" << shown_at.height();
    }
    set_notice_observer({});
}

// Messages that end in a newline show no empty line under their text.
TEST_F(Toolkit, ANoticeShowsItsTextWithoutTheTrailingNewlines) {
    // The loop variable is a std::string built from each literal in turn, so the comparisons below
    // work on whole texts and not on pointers.
    for (std::string text : {"You must give the DLPI interface a name.\n", "Two lines\nof text\n\n", "Plain"}) {
        std::optional<std::string> label, seen;
        set_notice_observer([&](ShownNotice& shown) {
            seen = shown.request().text;
            // The label's text is copied out here because the dialog is only known to exist until
            // the press. Without a dialog or a label the optional stays empty, which the assertion
            // below tells apart from a label with an empty text.
            if (const QWidget* dialog = QApplication::activeModalWidget())
                if (const auto* found = dialog->findChild<QLabel*>()) label = found->text().toStdString();
            shown.press(0);
        });
        EXPECT_EQ(notice({.over = &frame, .text = text, .buttons = {"Ok"}}), 1);
        ASSERT_TRUE(label) << "the notice shows its text";
        // The expected text ends at the last character that is no newline. For "Two lines\nof
        // text\n\n" that is index 16, so 17 characters stay, and the newline between the two lines
        // is among them.
        EXPECT_EQ(*label, text.substr(0, text.find_last_not_of('\n') + 1));
        EXPECT_EQ(seen, text) << "the request keeps the text as the editor gave it";
    }
    set_notice_observer({});
}

TEST_F(Toolkit, AQuitOutsideTheLoopLeavesLaterNoticesWaitingForTheirAnswer) {
    // No loop is running here, so this request to quit has nothing to end. It must not be kept and
    // then end the wait of the notice below before a button is pressed.
    Application::current().quit(0);
    std::string seen;
    set_notice_observer([&](ShownNotice& shown) {
        seen = shown.request().text;
        // Position 1 answers 0. That number alone does not prove that a button was pressed, so the
        // text that the observer saw is checked as well.
        shown.press(1);
    });
    EXPECT_EQ(notice({.over = &frame, .text = "Quit?", .buttons = {"Cancel, do NOT Quit", "Discard edits, then Quit"}}),
              0);
    EXPECT_EQ(seen, "Quit?") << "the notice was shown";
    set_notice_observer({});
}

TEST_F(Toolkit, AClickOnAnotherRowDeselectsTheOldRowFirstAndAProgramSetCallsNothing) {
    auto& list =
        frame.adopt<ScrollingList>(panel, "list", ScrollingListOptions{.title = "Entity", .rows = 5, .width = 200});
    // The operations are stored as numbers: 0 is a deselect and 1 a select, as the expected pairs
    // below show.
    std::vector<std::pair<int, int>> calls;  // (operation, row)
    list.set_procedure([&](ScrollingList&, std::string_view, void*, ListOperation operation, const Event&, int row) {
        calls.emplace_back(static_cast<int>(operation), row);
        return 0;
    });
    for (const char* row : {"Presentation & ACSE", "Session", "Transport & CLNS"}) list.append(row);

    // Row 0 has to be selected first, so that the click on row 2 has an old row to give up. The
    // procedure then hears {0, 0} for row 0 before {1, 2} for row 2.
    list.set_selected(0, true);
    EXPECT_TRUE(calls.empty()) << "a set by the program calls no procedure";
    list.click(2);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}}));
    EXPECT_EQ(list.selected_row(), 2);

    // Without the clear, the calls of the first click would still be in the list and the check for
    // silence would fail.
    calls.clear();
    list.click(2);
    EXPECT_TRUE(calls.empty()) << "a list that must keep a row keeps it";

    // A procedure that selects the old row again from inside keeps it selected.
    list.set_procedure(
        [&](ScrollingList& self, std::string_view, void*, ListOperation operation, const Event&, int row) {
            calls.emplace_back(static_cast<int>(operation), row);
            // The set made from inside is one by the program, so it does not call the procedure
            // again, and the two expected pairs stay the only ones. The test of the row limits the
            // reaction to a select of some other row than 2.
            if (operation == ListOperation::select && row != 2) self.set_selected(2, true);
            return 0;
        });
    // Row 2 is selected at this point. The click gives {0, 2} and then {1, 1}, and during that
    // second call the procedure takes the selection back to row 2, which must still stand once the
    // click is over.
    list.click(1);
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 2}, {1, 1}}));
    EXPECT_EQ(list.selected_row(), 2);
}

TEST_F(Toolkit, TheSelectedRowIsTheOnlyRowMarked) {
    auto& list = frame.adopt<ScrollingList>(panel, "list", ScrollingListOptions{.rows = 5, .width = 200});
    for (const char* row : {"High Interface", "Presentation & ACSE", "Session", "Low Interface"}) list.append(row);
    frame.show();
    // The inner view is found by its object name, which is the control's name followed by "_rows".
    auto* view = list.native()->findChild<QListWidget*>("list_rows");
    ASSERT_NE(view, nullptr);
    // The view gets the focus because the mark under test is the current row of the QListWidget,
    // which is kept apart from the selection and could stay behind when the selection moves.
    view->setFocus();
    list.set_selected(0, true);
    list.click(3);
    EXPECT_EQ(view->currentRow(), 3) << "the focus mark stays on a row that is no longer selected";
    // The click above moved the mark on the user's path. This set checks that the program's path
    // moves it as well.
    list.set_selected(1, true);
    EXPECT_EQ(view->currentRow(), 1);
}

TEST_F(Toolkit, AListShowsTheRowsItWasGivenAndNoPieceOfTheNext) {
    for (int rows : {3, 9}) {
        // Both lists live in the same frame, so each gets a name of its own, and the lookup of its
        // view below depends on that name.
        const std::string name = "list" + std::to_string(rows);
        auto& list = frame.adopt<ScrollingList>(panel, name, ScrollingListOptions{.rows = rows, .width = 200});
        // Twelve rows are more than either list shows, so there is always a next row of which a
        // piece could appear.
        for (int row = 0; row < 12; ++row) list.append("row " + std::to_string(row));
        frame.show();
        // Pending events are handled first, so that the view is measured after its layout has been
        // applied.
        test::offscreen_application().process_pending();
        auto* view = list.native()->findChild<QListWidget*>(QString::fromStdString(name + "_rows"));
        ASSERT_NE(view, nullptr);
        const int row_height = view->visualItemRect(view->item(0)).height();
        EXPECT_GE(view->viewport()->height(), rows * row_height) << rows;
        // Together with the check above, this allows less than half a row of slack. With 3 rows of
        // 20 pixels, the viewport may be 60 to 69 pixels high.
        EXPECT_LT(view->viewport()->height(), rows * row_height + row_height / 2) << rows << ": a piece of the next";
    }
}

TEST_F(Toolkit, ARefusedKeyLeavesTheTextAndPasteAndEraseGoTheSameWay) {
    auto& field = frame.adopt<TextField>(panel, "field", "Station id:", TextFieldOptions{.shown = 14, .stored = 14});
    std::vector<std::string> events;
    // With this set, the procedure hears each typed character and each erase. Without it, typing
    // alone does not call the procedure.
    field.set_notify_each_key(true);
    field.set_procedure([&](TextField&, const Event& event) {
        if (event.kind == EventKind::erase) events.push_back("erase");
        if (event.kind == EventKind::character) {
            const bool hex =
                std::string_view{"0123456789abcdef"}.find(static_cast<char>(event.character)) != std::string_view::npos;
            // Refusing drops this one character and leaves the text before it alone. Only
            // lower-case hex digits pass, so an "A" would be refused too.
            if (!hex) return TextDirective::refuse;
        }
        return default_text_directive(event);
    });
    field.type(U"0a");
    field.type(U"x");
    EXPECT_EQ(field.value(), "0a");
    // A paste is put to the procedure character by character. Of "1z2" the "z" is refused while
    // "1" and "2" are added, which turns "0a" into "0a12".
    field.paste("1z2");
    EXPECT_EQ(field.value(), "0a12");
    // The erase is recorded and then falls through to the default directive, which lets it happen,
    // so "0a12" loses its last character.
    field.press_erase();
    EXPECT_EQ(events, std::vector<std::string>{"erase"});
    EXPECT_EQ(field.value(), "0a1");
    field.set_value("ffff");
    EXPECT_EQ(events.size(), 1u) << "a set by the program calls no procedure";
}

/// The line editor's own editing keys (undo, redo, and on X11 the deletes of Control-K and Control-U) change the
/// text too: what shortens it is an erase that the procedure may refuse, and nothing brings back text unseen.
TEST_F(Toolkit, TheLineEditorsOwnEditingKeysPassTheProcedure) {
    // Four characters are the most that this field stores, so the "0a12" used below just fits.
    auto& field = frame.adopt<TextField>(panel, "field", "NSEL:", TextFieldOptions{.shown = 4, .stored = 4});
    int erases = 0;
    bool refuse_erase = true;
    field.set_notify_each_key(true);
    field.set_procedure([&](TextField&, const Event& event) {
        // Everything but an erase takes the default course, so the typing below is accepted and
        // the counter tells of erases alone.
        if (event.kind != EventKind::erase) return default_text_directive(event);
        ++erases;
        return refuse_erase ? TextDirective::refuse : default_text_directive(event);
    });
    auto* entry = field.native()->findChild<QLineEdit*>("field_value");
    ASSERT_NE(entry, nullptr);
    // The key goes straight to the inner line editor and not through the field's own type or press
    // calls, because the editor's built-in shortcuts are what is tested. sendEvent delivers at
    // once, so the text can be checked on the next line.
    auto press = [&](int key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QKeyEvent event{QEvent::KeyPress, key, modifiers};
        QApplication::sendEvent(entry, &event);
    };
    field.set_value("0a");
    field.type(U"12");
    // Undo would take "0a12" back to "0a". As this shortens the text, it reaches the procedure as
    // one erase, and the refusal keeps all four characters.
    press(Qt::Key_Z);
    EXPECT_EQ(field.value(), "0a12") << "undoing the typing is an erase, which the procedure refused";
    EXPECT_EQ(erases, 1);
    // Control-K deletes from the cursor to the end of the line, so the cursor has to stand at the
    // start for it to have anything to delete.
    press(Qt::Key_Home, Qt::NoModifier);
    press(Qt::Key_K);
    press(Qt::Key_U);
    // Only the text is checked here and not the count, because whether these two keys delete
    // anything depends on the platform.
    EXPECT_EQ(field.value(), "0a12");

    // The same steps run again with the erase allowed. The counter and the text are set back
    // first, so that the result does not depend on the refused round.
    refuse_erase = false;
    erases = 0;
    field.set_value("0a");
    field.type(U"12");
    press(Qt::Key_Z);
    EXPECT_EQ(field.value(), "0a");
    // The two characters were typed in one go and are undone in one step, so the procedure hears
    // one erase and not two.
    EXPECT_EQ(erases, 1);
    // Control-Y and Control-Shift-Z are both common keys for redo, so both are tried. After the
    // undo, either could bring "12" back without a character event.
    press(Qt::Key_Y);
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field.value(), "0a") << "redo would bring back characters that no procedure saw";
}

/// A field that the program makes read-only later (the channels of the upper boundary) looks as one made so.
TEST_F(Toolkit, AFieldMadeReadOnlyLooksLikeOneCreatedSo) {
    auto& shown = frame.adopt<TextField>(panel, "shown", "Busy :", TextFieldOptions{.read_only = true});
    // The three numbers after the options are the lowest value, the highest value and the value
    // the field starts with.
    auto& field = frame.adopt<NumericField>(panel, "field", "Channels :", TextFieldOptions{.shown = 4}, 0, 1024, 0);
    auto* display = shown.native()->findChild<QLineEdit*>("shown_value");
    auto* entry = field.native()->findChild<QLineEdit*>("field_value");
    ASSERT_TRUE(display && entry);
    EXPECT_TRUE(entry->hasFrame());
    field.set_read_only(true);
    EXPECT_FALSE(entry->hasFrame());
    // The colour is compared with that of a field created read-only and not with a fixed one, so
    // the test holds under whatever palette is in use.
    EXPECT_EQ(entry->palette().color(QPalette::Base), display->palette().color(QPalette::Base));
    // Going back has to restore both the border and the background. A field that kept either would
    // still look like a display.
    field.set_read_only(false);
    EXPECT_TRUE(entry->hasFrame());
    EXPECT_NE(entry->palette().color(QPalette::Base), display->palette().color(QPalette::Base));
}

TEST_F(Toolkit, AFieldThatNotifiesOnEntryHearsReturnAndTabOnly) {
    auto& field = frame.adopt<TextField>(panel, "field", "Name:", TextFieldOptions{});
    int calls = 0;
    // Nothing asks for a notice on each key here, so the four characters of "eth0" make no call.
    // Return and Tab each make one, of the kind end_of_entry, which gives the count of 2.
    field.set_procedure([&](TextField&, const Event& event) {
        ++calls;
        EXPECT_EQ(event.kind, EventKind::end_of_entry);
        return default_text_directive(event);
    });
    field.type(U"eth0");
    EXPECT_EQ(field.value(), "eth0");
    EXPECT_EQ(calls, 0);
    field.press_return();
    field.press_tab();
    EXPECT_EQ(calls, 2);
}

TEST_F(Toolkit, TabPassesOverADisplayOnlyValue) {
    auto& name = frame.adopt<TextField>(panel, "name", "Name:", TextFieldOptions{});
    auto& multicast = frame.adopt<TextField>(
        panel, "multicast", "ESH Multicast:", TextFieldOptions{.read_only = true, .value = "09002b000004"});
    auto& lsap = frame.adopt<TextField>(panel, "lsap", "LSAP:", TextFieldOptions{.shown = 2, .stored = 2});
    frame.show();
    // QApplication::focusWidget only knows a focus inside the active window, so the frame has to
    // be shown and activated before the focus is set.
    QApplication::setActiveWindow(frame.native());
    // No object name is needed for the lookup, as each of these fields is searched on its own for
    // its line editor.
    auto value_of = [](TextField& field) { return field.native()->findChild<QLineEdit*>(); };
    value_of(name)->setFocus();
    name.press_tab();
    EXPECT_EQ(QApplication::focusWidget(), value_of(lsap));
    // The argument true means a tab backwards. It has to pass over the read-only field in this
    // direction too, from "lsap" to "name".
    lsap.press_tab(true);
    EXPECT_EQ(QApplication::focusWidget(), value_of(name));
    // Whether a field takes the focus must follow its present state and not the one it was created
    // in. The same Tab from "name" now stops at the middle field.
    multicast.set_read_only(false);
    name.press_tab();
    EXPECT_EQ(QApplication::focusWidget(), value_of(multicast)) << "a field made editable takes the focus again";
}

TEST_F(Toolkit, ANumericFieldHoldsAValueOutsideItsRangeAndTakesOnlyDigits) {
    // The range is 2 to 127 and the field starts at 0. The range does not correct what the program
    // sets: 0 lies below it and the 500 set next lies above it, and both are kept.
    auto& window = frame.adopt<NumericField>(
        panel, "window", "Local Window Size:", TextFieldOptions{.shown = 3, .stored = 3}, 2, 127, 0);
    EXPECT_EQ(window.int_value(), 0);
    window.set_int_value(500);
    EXPECT_EQ(window.int_value(), 500);
    window.set_value("");
    // No procedure is set, so it is the field itself that drops the "x" and leaves "12".
    window.type(U"1x2");
    EXPECT_EQ(window.value(), "12");

    // A number is the whole text; what is emptied, pasted or too large for one is none, not 0 or a part of it.
    const std::pair<std::string, std::optional<int>> texts[] = {
        {"12", 12},
        {"-5", -5},
        {"007", 7},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"1-2", std::nullopt},
        {"12 ", std::nullopt},
        {"99999999999", std::nullopt},
        {"+3", std::nullopt},
    };
    // Twelve stored characters leave room for the longest text of the table, so what is tested is
    // its value and not a shortened copy.
    auto& wide =
        frame.adopt<NumericField>(panel, "wide", "Pool:", TextFieldOptions{.shown = 12, .stored = 12}, 0, 1024, 0);
    for (const auto& [text, number] : texts) {
        wide.set_value(text);
        EXPECT_EQ(wide.number(), number) << text;
        EXPECT_EQ(wide.int_value(), number.value_or(0)) << text;
    }
}

TEST_F(Toolkit, ChoicesAndTogglesCallTheirProceduresOnlyForTheUser) {
    auto& stack = frame.adopt<Choice>(panel, "stack",
                                      "NSAP:", ChoiceOptions{.style = ChoiceStyle::stack, .choices = {"Hex", "Char"}});
    auto& boxes = frame.adopt<Toggles>(panel, "boxes",
                                       "Options:", TogglesOptions{.check_boxes = true, .choices = {"A & B", "C", "D"}});
    std::vector<int> values;
    stack.set_procedure([&](Choice&, int value, const Event&) { values.push_back(value); });
    boxes.set_procedure(
        [&](Toggles&, std::uint32_t value, const Event&) { values.push_back(static_cast<int>(value)); });
    // The stack stands at 1 before the user's choice, so that choosing 0 is a change.
    stack.set_value(1);
    boxes.set_value(0b101);
    EXPECT_TRUE(values.empty());
    stack.choose(0);
    // The value of the boxes is a mask with one bit for each box. 0b101 has boxes 0 and 2 set, and
    // toggling box 1 adds the middle bit, so the procedure hears 0b111, the whole mask and not
    // just the box that changed.
    boxes.toggle(1);
    EXPECT_EQ(values, (std::vector<int>{0, 0b111}));
    EXPECT_EQ(stack.value(), 0);
}

/// The wheel scrolls a window taller than the screen past its drop-downs: it changes no value that the user did
/// not turn to first.
TEST_F(Toolkit, TheWheelTurnsAStackOnlyOnceTheUserHasGivenItTheFocus) {
    auto& stack = frame.adopt<Choice>(
        panel, "subset", "Protocol Subset:",
        ChoiceOptions{.style = ChoiceStyle::stack, .choices = {"Full Protocol", "Null Protocol", "Non Segmenting"}});
    std::vector<int> values;
    stack.set_procedure([&](Choice&, int value, const Event&) { values.push_back(value); });
    frame.show();
    test::offscreen_application().process_pending();
    auto* drop_down = stack.native()->findChild<QComboBox*>();
    ASSERT_NE(drop_down, nullptr);
    // The first half means nothing if the drop-down already has the focus from being shown, so
    // this is asserted and not assumed.
    ASSERT_FALSE(drop_down->hasFocus());
    const QPointF inside{drop_down->rect().center()};
    // An angle delta of -120 is one notch of a common wheel, turned down. The same event is sent
    // twice, so the focus is all that differs between the two halves.
    QWheelEvent down{inside,
                     drop_down->mapToGlobal(inside),
                     QPoint{},
                     QPoint{0, -120},
                     Qt::NoButton,
                     Qt::NoModifier,
                     Qt::NoScrollPhase,
                     false};
    QApplication::sendEvent(drop_down, &down);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(stack.value(), 0);
    EXPECT_EQ(drop_down->currentIndex(), 0);

    // Once the user has given it the focus, the wheel turns it.
    QApplication::setActiveWindow(frame.native());
    // The widget only reports the focus as its own while its window is active, so the window was
    // activated first.
    drop_down->setFocus();
    ASSERT_TRUE(drop_down->hasFocus());
    QApplication::sendEvent(drop_down, &down);
    // One notch down moves from choice 0 to choice 1, and as the user did it, the procedure is
    // called once.
    EXPECT_EQ(values, std::vector<int>{1});
    EXPECT_EQ(stack.value(), 1);
}

TEST_F(Toolkit, AStackGivenALongerChoiceAfterTheLayoutStaysInsideItsPanel) {
    panel.set_size({400, 100});
    auto& name = frame.adopt<Choice>(panel, "name",
                                     "Entry Name:", ChoiceOptions{.style = ChoiceStyle::stack, .choices = {"eth"}});
    // This position leaves little room to the panel's right edge at 400, so the long choice below
    // cannot have the width it would like.
    name.place_at({250, 20});
    frame.show();
    test::offscreen_application().process_pending();
    const int built_width = name.placement().width;
    ASSERT_LE(name.placement().right(), 400);

    // The control has to grow for the longer choice and yet stop at the panel's edge. Both bounds
    // are checked, since a control that never changed its width would pass the first one alone.
    name.set_choices({"lan-interface-with-a-name-far-longer-than-this-panel-has-room-for"});
    EXPECT_LE(name.placement().right(), 400);
    EXPECT_GT(name.placement().width, built_width);
    name.set_choices({"eth"});
    EXPECT_EQ(name.placement().width, built_width) << "a short choice again takes its own width";
}

TEST_F(Toolkit, ARelabelledControlKeepsItsValueWhereItStands) {
    auto& format = frame.adopt<Choice>(panel, "format",
                                       "SNAP:", ChoiceOptions{.style = ChoiceStyle::stack, .choices = {"Hex", "Char"}});
    format.place_at({100, 20});
    // The position of the value is noted before any relabelling. It has to stay for a label longer
    // than "SNAP:", such as "NSAP Prefix:", and for a shorter one, such as "NET:".
    const Point value = format.value_position();
    for (std::string_view label : {"NSAP Prefix:", "NET:", "SNPA:"}) {
        format.set_label(label);
        EXPECT_EQ(format.value_position().x, value.x) << label;
        EXPECT_EQ(format.value_position().y, value.y) << label;
        EXPECT_EQ(format.label(), label);
    }
}

TEST_F(Toolkit, TheFootersRightMessageKeepsOffTheWindowsEdge) {
    for (bool resize_corner : {false, true}) {
        Frame shown{
            "shown", {.title = "Test", .size = {300, 200}, .footer = true, .resize_corner = resize_corner}, nullptr};
        shown.set_right_footer("Modified");
        shown.show();
        test::offscreen_application().process_pending();
        QWidget* window = shown.native();
        // The labels are kept in a variable because the iterator found in them is used afterwards.
        // The result of searching a temporary list could not be used.
        auto labels = window->findChildren<QLabel*>();
        auto right = std::ranges::find_if(labels, [](QLabel* label) { return label->text() == "Modified"; });
        ASSERT_NE(right, labels.end());
        // contentsRect leaves out the label's margins, so this is the last column that the text
        // may fill, taken in the window's coordinates.
        const int text_end = (*right)->mapTo(window, (*right)->contentsRect().topRight()).x();
        // In a window 300 pixels wide the last column is 299. The text may reach column 297 at
        // most, which keeps two columns free.
        EXPECT_LT(text_end, window->width() - 2) << resize_corner;
    }
}

TEST_F(Toolkit, AWindowWithAResizeCornerKeepsItsPanesAtItsEdgesWhenTheUserResizesIt) {
    Frame console{"console", {.title = "Console", .size = {300, 200}, .footer = true, .resize_corner = true}, nullptr};
    // The bar has a fixed height of 40, and the pane takes the rest below it. In both, -1 stands
    // for the room that is left.
    auto& bar = console.adopt<Panel>(console, "bar", PanelOptions{.at = {0, 0, -1, 40}});
    auto& pane = console.adopt<TextPane>(console, "pane", TextPaneOptions{.at = {0, 40, -1, -1}});
    console.stretch();
    console.show();
    test::offscreen_application().process_pending();
    QWidget* window = console.native();
    // The later sizes are taken from the size the window really got, which need not be the content
    // size asked for above.
    const QSize shown = window->size();

    window->resize(shown + QSize{300, 200});
    test::offscreen_application().process_pending();
    EXPECT_EQ(pane.placement().right(), console.content_size().width);
    EXPECT_EQ(pane.placement().bottom(), console.content_size().height);
    // The content grows to about 600 by 400. The pane starts at 40, which leaves it about 360 of
    // the height. The bounds of 590 and 340 allow for borders.
    EXPECT_GE(pane.placement().width, 590);
    EXPECT_GE(pane.placement().height, 340);
    EXPECT_EQ(bar.placement().width, pane.placement().width);
    EXPECT_EQ(bar.placement().height, 40) << "a panel that does not fill keeps its height";

    // Smaller than it was laid out, the window scrolls over the panes at their laid-out size.
    window->resize(shown - QSize{100, 100});
    test::offscreen_application().process_pending();
    EXPECT_EQ(pane.placement().width, 300);
    // The laid-out pane starts at 40 and is 160 high, so it still ends at 200 although the window
    // is now smaller than that.
    EXPECT_EQ(pane.placement().bottom(), 200);
}

TEST_F(Toolkit, ADoneProcedureMayKeepTheWindow) {
    frame.show();
    bool keep = true;
    // Dismissing the frame calls this procedure, and the frame goes away only if the procedure
    // hides it. The flag is captured by reference, so the one procedure gives both outcomes.
    frame.set_done_procedure([&](Frame& self) {
        if (!keep) self.hide();
    });
    frame.dismiss();
    EXPECT_TRUE(frame.shown());
    keep = false;
    frame.dismiss();
    EXPECT_FALSE(frame.shown());
}

TEST_F(Toolkit, ABusyFrameAndAnInactiveControlTakeNoInput) {
    auto& apply = frame.adopt<Button>(panel, "apply", "Apply & Save");
    int presses = 0;
    apply.set_procedure([&](Button&, const Event&) { ++presses; });
    apply.press();
    frame.set_busy(true);
    apply.press();
    // The frame is released before the button is made inactive, so that each of the two states has
    // to block a press by itself. Of the three presses only the first counts.
    frame.set_busy(false);
    apply.set_inactive(true);
    apply.press();
    EXPECT_EQ(presses, 1);
    EXPECT_FALSE(frame.busy());
}

TEST_F(Toolkit, OfStackedPanelsOnlyTheChosenOneIsShown) {
    // The two panels share this one vector, which is how showing one of them can reach the other.
    auto stack = std::make_shared<std::vector<Panel*>>();
    auto& first = frame.adopt<Panel>(frame, "first", PanelOptions{.at = {0, 40, -1, -1}});
    auto& second = frame.adopt<Panel>(frame, "second", PanelOptions{.at = {0, 40, -1, -1}, .hidden = true});
    first.stack_with(stack);
    second.stack_with(stack);
    // The first panel is never hidden by the test itself. It has to go because the second,
    // standing at the same place, is shown.
    second.show();
    EXPECT_FALSE(first.shown());
    EXPECT_TRUE(second.shown());
}

TEST_F(Toolkit, PrivateEventsSignalsAndChildExitsArriveInTheLoop) {
    auto& application = test::offscreen_application();
    std::vector<int> codes;
    frame.on_private_event([&](int code) { codes.push_back(code); });
    // Posting only queues the code. The procedure runs when the loop handles its events.
    frame.post_private_event(31881);
    EXPECT_TRUE(codes.empty()) << "nothing is delivered outside the loop";
    application.process_pending();
    EXPECT_EQ(codes, std::vector<int>{31881});

    std::vector<int> received_signals;
    application.on_signal(SIGUSR1, [&](int signal_number) { received_signals.push_back(signal_number); });
    ::raise(SIGUSR1);
    // raise returns after the signal has been handled in this thread, so a callback run straight
    // from the handler would be visible here. The list must still be empty, because callbacks wait
    // for the loop.
    EXPECT_TRUE(received_signals.empty());
    // The signal may take more than one turn to arrive. The limit of 100 turns makes a lost signal
    // fail the test and not hang it.
    for (int turn = 0; turn < 100 && received_signals.empty(); ++turn) application.process_pending();
    EXPECT_EQ(received_signals, std::vector<int>{SIGUSR1});

    const pid_t child = ::fork();
    // _exit ends the child without running the exit handlers or flushing the streams that it has
    // copied from the parent.
    if (child == 0) ::_exit(17);
    std::optional<int> status;
    application.on_child_exit(child, [&](pid_t, int wait_status) { status = wait_status; });
    // Wait, without reaping, until the child has ended; the loop then tells of it.
    siginfo_t ended{};
    // WNOWAIT leaves the ended child waitable. If this call collected it, the application could no
    // longer get its status.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    for (int turn = 0; turn < 100 && !status; ++turn) application.process_pending();
    ASSERT_TRUE(status);
    // The callback hands on the raw wait status, not the exit code, so the macros are needed to
    // get 17 out of it.
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 17);
}

TEST_F(Toolkit, AFailingToolkitEndsThroughItsErrorHandler) {
    // In this style the child process is a fork that goes on from this point, so it has the
    // application and the frame as they stand here.
    GTEST_FLAG_SET(death_test_style, "fast");
    auto& application = test::offscreen_application();
    // The order matters: the handler is in place before the event is posted, and the event waits
    // until run takes it up, so the failure happens inside the loop.
    auto fail_in_the_loop = [&](void (*failure)()) {
        Application::on_failure([] {
            std::fputs("the console cleans up\n", stderr);
            // The handler can run while std::exit is already under way, where a second call of
            // exit is not allowed. _Exit ends the process without the exit handlers, and its code
            // 3 shows that this handler ran.
            std::_Exit(3);
        });
        frame.on_private_event([failure](int) { failure(); });
        frame.post_private_event(1);
        application.run();
        // This is reached only if the loop returns although the failure should have ended the
        // process. The code 0 then differs from the expected 3.
        std::_Exit(0);
    };
    // The toolkit ends the process itself when its display goes, from inside the loop.
    EXPECT_EXIT(fail_in_the_loop([] { std::exit(1); }), testing::ExitedWithCode(3), "the console cleans up");
    // The message of qFatal has to come before the handler's line, so the expected text holds both
    // in that order.
    EXPECT_EXIT(fail_in_the_loop([] { qFatal("the display is gone"); }), testing::ExitedWithCode(3),
                "the display is gone\nthe console cleans up");
    // A handler that returns does not give the toolkit back.
    EXPECT_EXIT(
        {
            Application::on_failure([] {});
            qFatal("no display");
        },
        testing::ExitedWithCode(EXIT_FAILURE), "no display");
    Application::on_failure({});
}

}  // namespace
}  // namespace kesta::console::toolkit
