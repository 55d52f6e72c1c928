// The console's windows built from their tables, offscreen: every window and its objects, their
// procedures bound by name, and the geometry of every panel at two font sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/layout_group.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"
#include "programs/stackconsole/windows/console_windows.h"

namespace kesta::console::windows {
namespace {

using test::WithApplication;

// Adds nothing to its bases but a name for the tests. Each test builds a ConsoleWindowSet of its
// own, so what one test changes in a window does not reach the next.
struct Windows : WithApplication, ::testing::Test {};

TEST_F(Windows, AllSeventeenBuildWithTheirTitlesAndASecondInitialiseCreatesNothing) {
    ConsoleWindowSet set;
    ASSERT_TRUE(set.create());
    for (std::size_t i = 0; i < window_count; ++i) {
        // The set and the table console_windows are indexed alike, so record i belongs to entry i.
        // A window moved in one order alone would show here as a wrong title.
        WindowRecord* record = set.record(i);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->frame()->title(), console_windows[i].spec.frame.title) << console_windows[i].routine;
        // The window at index 0 is the only one that is not a command frame.
        EXPECT_EQ(record->frame()->is_command(), i != 0);
        for (std::size_t field = 0; field < record->fields().size(); ++field)
            EXPECT_NE(record->fields()[field], nullptr)
                << console_windows[i].routine << " " << record->spec().objects[field].name;
    }
    // The frame is not among the fields, so each of these counts is one less than the number of
    // handles.
    EXPECT_EQ(set.record("Stackmgr_popup4")->fields().size(), 79u) << "80 handles with the frame";
    EXPECT_EQ(set.record("Nsap_popup1")->fields().size(), 88u) << "89 handles with the frame";
    EXPECT_EQ(set.record("Route_popup1")->fields().size(), 60u) << "61 references with the frame";

    // Again: the same objects, fitted and stretched to the same places.
    auto places = [&] {
        // The list holds one entry for each object that has a place, in the order of the windows
        // and their fields. Two such lists can therefore be compared as a whole. Objects that are
        // not Placeable are passed over.
        std::vector<std::tuple<int, int, int, int>> all;
        for (std::size_t i = 0; i < window_count; ++i)
            for (auto* field : set.record(i)->fields())
                if (auto* placed = dynamic_cast<toolkit::Placeable*>(field)) {
                    const toolkit::Rect r = placed->placement();
                    all.emplace_back(r.x, r.y, r.width, r.height);
                }
        return all;
    };
    // The vectors of pointers are copied, so that after the second create an equal address shows
    // that the object is still the same one.
    std::vector<std::vector<toolkit::Object*>> before;
    for (std::size_t i = 0; i < window_count; ++i) before.push_back(set.record(i)->fields());
    const auto placed_before = places();
    // The second create runs on windows that are already built. The places are compared too,
    // because fitting or stretching a second time could move objects that were not created anew.
    ASSERT_TRUE(set.create());
    for (std::size_t i = 0; i < window_count; ++i) EXPECT_EQ(set.record(i)->fields(), before[i]);
    EXPECT_EQ(places(), placed_before);
}

TEST_F(Windows, AClearedFieldIsCreatedAgainWithItsCreationAttributes) {
    ConsoleWindowSet set;
    ASSERT_TRUE(set.create());
    WindowRecord& esis = *set.record("Esis_popup4");
    // The pointer is kept to the end of the test, where it shows that creating one object again
    // has not replaced its neighbours.
    auto* list = esis.get<toolkit::ScrollingList>("list1");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count(), 2) << "the placeholder rows";
    auto* type = esis.get<toolkit::Choice>("TypeSetting");
    // Both attributes are moved away from their creation state, so the checks at the end can tell
    // a new object from the old one.
    type->set_choices({"LLC", "X.25"});
    type->set_inactive(false);
    // After this the name leads to nothing, and the old pointer to the control is not used again.
    esis.discard("TypeSetting");
    EXPECT_EQ(esis.object("TypeSetting"), nullptr);
    auto* panel = esis.get<toolkit::Panel>("controls2");
    // The object is built from its name and its panel alone. No choices and an inactive state are
    // therefore what its table entry gives, not something carried over from the discarded one.
    auto* again = dynamic_cast<toolkit::Choice*>(create_object(esis, "TypeSetting", *panel));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->choices().empty());
    EXPECT_TRUE(again->inactive());
    EXPECT_EQ(esis.get<toolkit::ScrollingList>("list1"), list) << "the other objects stay";
}

TEST_F(Windows, ControlsCallTheProcedureBoundToTheirNameWhenTheUserActs) {
    // The table is declared before the set, so it is destroyed after the windows that were created
    // with it.
    ProcedureTable table;
    ConsoleWindowSet set;
    ASSERT_TRUE(set.create(table));
    WindowRecord& resources = *set.record("Stackctx_popup2");
    std::vector<std::string> heard;
    // The binding is made after the windows were created and still takes effect, so a name is
    // looked up when the user acts and not when the control is built. The control is called
    // "button3" while its procedure is bound as "ctx_apply".
    table.bind("ctx_apply", ButtonProcedure{[&](toolkit::Button& button, const toolkit::Event&) {
                   heard.push_back(button.name());
                   // The instance leads a procedure from the control back to the record of the
                   // window it stands in.
                   EXPECT_EQ(button.instance(), &resources);
               }});
    table.bind("ctx_ent_select", ListProcedure{[&](toolkit::ScrollingList&, std::string_view text, void*,
                                                   toolkit::ListOperation operation, const toolkit::Event&, int) {
                   // Each call is noted as the row's text with "+" for a select and "-" for a
                   // deselect.
                   heard.push_back(std::string{text} + (operation == toolkit::ListOperation::select ? "+" : "-"));
                   return 0;
               }});
    resources.get<toolkit::Button>("button3")->press();
    auto* list = resources.get<toolkit::ScrollingList>("list1");
    list->append("Presentation");
    list->append("Session");
    // Nothing is selected yet, so this click gives only "Presentation+". The next one gives up
    // that row first and gives "Presentation-" and then "Session+".
    list->click(0);
    list->click(1);
    EXPECT_EQ(heard, (std::vector<std::string>{"button3", "Presentation+", "Presentation-", "Session+"}));

    // Menu items reach theirs too, with the number the editors read.
    WindowRecord& routes = *set.record("Route_popup1");
    auto* add = routes.get<toolkit::MenuButton>("button7");
    int chosen = 0;
    table.bind("route_add_menu_proc", MenuProcedure{[&](toolkit::Menu& menu, toolkit::MenuOperation operation) {
                   // The procedure is given an operation with each call, and only notify stands
                   // for a choice that was made.
                   if (operation == toolkit::MenuOperation::notify) chosen = menu.selected_number();
               }});
    // This is the fourth item, and its number is 5. The number of an item is thus its own value
    // and cannot be worked out from its place in the menu.
    add->menu().items()[3]->choose();
    EXPECT_EQ(chosen, 5) << "\"Bottom\"";
}

TEST_F(Windows, TheCreationStateOfTheWindowsIsTheTablesOwn) {
    ConsoleWindowSet set;
    ASSERT_TRUE(set.create());
    WindowRecord& manager = *set.record("Stackmgr_popup4");
    // The value of a choice is an index into its list, so 15 stands for the text at that index,
    // "32768".
    EXPECT_EQ(manager.get<toolkit::Choice>("setting14")->value(), 15);
    EXPECT_EQ(manager.get<toolkit::Choice>("setting14")->choices()[15], "32768");
    EXPECT_TRUE(manager.get<toolkit::Button>("button1")->inactive());
    // The heading is one string laid over the columns of the rows, so its words have to start at
    // exact character positions. Changing the text in front of "Status" would move it off its
    // column.
    EXPECT_EQ(manager.get<toolkit::ScrollingList>("list3")->title().find("Status"), 47u) << "over the status column";
    for (const char* hidden : {"controls1", "controls2", "controls6", "controls4"})
        EXPECT_FALSE(manager.get<toolkit::Panel>(hidden)->shown()) << hidden;
    EXPECT_TRUE(manager.get<toolkit::Panel>("controls5")->shown());
    EXPECT_EQ(manager.get<toolkit::Button>("button5")->help_key(), "") << "the Default buttons carry none";
    EXPECT_EQ(manager.get<toolkit::ScrollingList>("list3")->help_key(), "stackmgr:list3");

    WindowRecord& routes = *set.record("Route_popup1");
    // These two panels are checked as a pair, one shown and one hidden, since the creation state
    // decides which view is seen first.
    EXPECT_TRUE(routes.get<toolkit::Panel>("controls10")->shown()) << "the CONS host view lies in front";
    EXPECT_FALSE(routes.get<toolkit::Panel>("controls13")->shown());
    EXPECT_EQ(routes.get<toolkit::ScrollingList>("list13")->title().find("SNPA/NET"), 43u) << "over the next hops";
    EXPECT_EQ(routes.get<toolkit::Choice>("SubnetPrefixSetting")->choices(), std::vector<std::string>{"2"});

    WindowRecord& features = *set.record("Route_popup3");
    // A numeric field does not correct its creation value to its range, so this 0 is kept.
    EXPECT_EQ(features.get<toolkit::NumericField>("textfield6")->int_value(), 0) << "held below its minimum 2";
    EXPECT_EQ(features.get<toolkit::Choice>("setting11")->value(), 8);

    WindowRecord& devices = *set.record("Device_popup1");
    EXPECT_EQ(devices.get<toolkit::TextField>("textfield5")->value(), "fe");
    EXPECT_EQ(devices.get<toolkit::NumericField>("textfield8")->int_value(), 255);
    EXPECT_EQ(devices.get<toolkit::NumericField>("textfield10")->int_value(), 4);
    EXPECT_EQ(devices.get<toolkit::NumericField>("textfield1")->int_value(), 32);
    EXPECT_TRUE(devices.get<toolkit::Panel>("controls2")->shown());
    EXPECT_FALSE(devices.get<toolkit::Panel>("controls4")->shown());

    WindowRecord& addresses = *set.record("Nsap_popup1");
    EXPECT_EQ(addresses.get<toolkit::TextField>("textfield8")->value(), "NULL");
    EXPECT_EQ(addresses.get<toolkit::TextField>("textfield3")->help_key(), "");
    EXPECT_TRUE(addresses.get<toolkit::Panel>("controls4")->shown());

    // The button exists in the record although it is hidden, so it can be looked up like any
    // other.
    EXPECT_FALSE(set.record("Sap_SAPConfpopup")->get<toolkit::Button>("SAPDump")->shown());
    EXPECT_EQ(set.record("Stackmgr_popup3")->frame()->title(), "Additional Options - Transport & CLNS");
}

/// Which objects of a window carry the help key "<module>:<name>": every control, the panels too where `panels`,
/// and none of the `bare` ones.
struct HelpRule {
    std::string_view window;
    std::string_view module;
    bool panels;
    // Names of objects that are expected to have an empty help key although their kind would have
    // one.
    std::vector<std::string> bare;
};

TEST_F(Windows, EveryControlOfTheEditorWindowsCarriesItsHelpKey) {
    ConsoleWindowSet set;
    ASSERT_TRUE(set.create());
    const HelpRule rules[] = {
        {"Route_popup1", "route", false, {}},
        {"Route_popup3", "route", false, {}},
        {"Esis_popup4", "esis", true, {}},
        {"Device_popup1", "device", true, {"message1", "message2", "message3"}},
        {"Nsap_popup1", "nsap", false, {"textfield3"}},
        {"Stackmgr_popup4", "stackmgr", true, {"button5", "button23", "button4", "button22", "button15"}},
    };
    for (const auto& rule : rules) {
        for (auto* field : set.record(rule.window)->fields()) {
            const bool control = dynamic_cast<toolkit::Control*>(field) != nullptr;
            const bool panel = dynamic_cast<toolkit::Panel*>(field) != nullptr;
            // Objects that are neither controls nor panels are outside the rule and are not
            // checked at all.
            if (!control && !panel) continue;
            const bool keyed =
                (control || rule.panels) && std::ranges::find(rule.bare, field->name()) == rule.bare.end();
            // For Device_popup1 the object "textfield5" must have the key "device:textfield5",
            // while "message1" is listed as bare and must have an empty one. For Route_popup1 a
            // panel must have an empty key, because panels is false there.
            const std::string expected = keyed ? std::string{rule.module} + ":" + field->name() : "";
            EXPECT_EQ(field->help_key(), expected) << rule.window;
        }
    }
}

/// What is wrong with one panel as it is shown: controls that overlap or leave the panel.
std::vector<std::string> geometry_faults(const WindowRecord& record, const toolkit::Panel& panel) {
    std::vector<std::string> faults;
    // Only the shown controls of this very panel count. Hidden ones may share a place with others,
    // and the controls of other panels are measured from another corner.
    std::vector<const toolkit::Control*> controls;
    for (auto* field : record.fields())
        if (auto* control = dynamic_cast<const toolkit::Control*>(field);
            control && &control->panel() == &panel && control->shown())
            controls.push_back(control);
    const toolkit::Rect room = panel.placement();
    // The place of a control is measured from its panel's corner, so the panel's own position is
    // left out. A panel of 400 by 260 that stands at 0, 40 gives the room 0, 0, 400, 260.
    const toolkit::Rect inside{0, 0, room.width, room.height};
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const toolkit::Rect r = controls[i]->placement();
        if (!inside.contains(r)) faults.push_back(controls[i]->name() + " leaves " + panel.name());
        // Starting behind i takes each pair once and never compares a control with itself. Three
        // controls give the pairs 0-1, 0-2 and 1-2.
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            if (r.intersects(controls[j]->placement()))
                faults.push_back(controls[i]->name() + " overlaps " + controls[j]->name());
    }
    return faults;
}

/// The same for the frame: its shown panels overlap nothing and stay inside it.
std::vector<std::string> frame_faults(const WindowRecord& record) {
    std::vector<std::string> faults;
    const toolkit::Rect room = record.frame()->placement();
    std::vector<const toolkit::Panel*> shown;
    // Panels of one stack lie at the same place on purpose, so the hidden ones must be left out or
    // each stack would count as an overlap.
    for (auto* panel : record.frame()->panels())
        if (panel->shown()) shown.push_back(panel);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        if (!room.contains(shown[i]->placement())) faults.push_back(shown[i]->name() + " leaves the frame");
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            if (shown[i]->placement().intersects(shown[j]->placement()))
                faults.push_back(shown[i]->name() + " overlaps " + shown[j]->name());
    }
    return faults;
}

class Geometry : public WithApplication, public ::testing::TestWithParam<int> {};

TEST_P(Geometry, NoVisibleControlOverlapsAnotherOrLeavesItsPanelInAnyStackedPanel) {
    auto& application = test::offscreen_application();
    const int points = application.font_points();
    // The size is set before the windows are created, so that they are built and laid out with it.
    application.set_font_points(GetParam());
    {
        // The inner block ends the life of the windows before the old font size is put back, so
        // they are not laid out again on their way out.
        ConsoleWindowSet set;
        ASSERT_TRUE(set.create());
        for (std::size_t i = 0; i < window_count; ++i) {
            const WindowRecord& record = *set.record(i);
            const std::string window{console_windows[i].routine};
            // Each stacked panel in turn is the one shown; the others are checked as they stand.
            std::vector<toolkit::Panel*> panels = record.frame()->panels();
            for (auto* chosen : panels) {
                const bool was_shown = chosen->shown();
                // Where the panel belongs to a stack, showing it hides the one shown before, so
                // the frame is checked with this panel in front.
                chosen->show();
                for (const auto& fault : frame_faults(record)) ADD_FAILURE() << window << ": " << fault;
                // ADD_FAILURE does not end the test, so one run lists the faults of all windows
                // and panels.
                for (const auto& fault : geometry_faults(record, *chosen)) ADD_FAILURE() << window << ": " << fault;
                if (!was_shown) chosen->hide();
            }
        }
    }
    // The application is shared with the tests that follow, so the size it had before is put back.
    application.set_font_points(points);
}

// The whole check runs once at 9 points and once at 14, because text grows with the font and a gap
// that is enough at one size may not be at the other.
INSTANTIATE_TEST_SUITE_P(FontSizes, Geometry, ::testing::Values(9, 14));

/// With KESTA_CONSOLE_GALLERY naming a directory, shows every window and each of its stacked panels on
/// the screen in turn and saves a picture of it there, for a person to look at.
TEST_F(Windows, Gallery) {
    const char* directory = std::getenv("KESTA_CONSOLE_GALLERY");
    // GTEST_SKIP also leaves the test, so nothing below runs without a directory.
    if (!directory) GTEST_SKIP() << "KESTA_CONSOLE_GALLERY names no directory";
    std::filesystem::create_directories(directory);
    ConsoleWindowSet set;
    ASSERT_TRUE(set.create());
    for (std::size_t i = 0; i < window_count; ++i) {
        WindowRecord& record = *set.record(i);
        const std::string window{console_windows[i].record};
        record.frame()->show();
        // Panels that share one place are a stack; each of them is shown in turn, in every stack.
        std::map<int, std::vector<toolkit::Panel*>> places;
        // Panels are grouped by their top edge alone, so panels with the same top count as one
        // stack. The map is ordered by that edge, which puts the upper stacks first.
        for (auto* panel : record.frame()->panels()) places[panel->placement().y].push_back(panel);
        std::vector<toolkit::Panel*> stacked;
        for (auto& [y, panels] : places)
            if (panels.size() > 1) stacked.insert(stacked.end(), panels.begin(), panels.end());
        int shot = 0;
        // A window without stacks still gets one picture: the single null panel makes the loop run
        // once and leaves the window as it stands.
        for (auto* panel : stacked.empty() ? std::vector<toolkit::Panel*>{nullptr} : stacked) {
            if (panel) panel->show();
            // Handling one event may queue others, such as a layout and then a repaint, so several
            // turns are run before the picture is taken.
            for (int settle = 0; settle < 20; ++settle) test::offscreen_application().process_pending();
            // The number starts at 0 for each window, and the window's name in front keeps the
            // files apart, as in "Esis_popup4-0.png" and "Esis_popup4-1.png".
            const auto path = std::filesystem::path{directory} / (window + "-" + std::to_string(shot++) + ".png");
            EXPECT_TRUE(record.frame()->save_screenshot(path.string())) << path;
        }
        record.frame()->hide();
    }
    // The foot of a window that scrolls.
    {
        WindowRecord& record = *set.record("Esis_popup4");
        record.frame()->show();
        // The window is scrolled until the button at its foot can be seen. It is shown first, so
        // that there is a visible view to scroll.
        record.frame()->reveal(record.get<toolkit::Control>("ApplyButton")->native());
        for (int settle = 0; settle < 20; ++settle) test::offscreen_application().process_pending();
        EXPECT_TRUE(
            record.frame()->save_screenshot((std::filesystem::path{directory} / "Esis_popup4-foot.png").string()));
        record.frame()->hide();
    }
    // A drop-down offered in columns.
    for (auto [window, stack] : {std::pair{"Stackmgr_popup4", "setting14"}, {"Route_popup3", "setting11"}}) {
        WindowRecord& record = *set.record(window);
        record.frame()->show();
        auto* choice = record.get<toolkit::Choice>(stack);
        // The list of choices is open only while the user picks from it, so it is opened here and
        // then given time to appear before the picture is taken.
        choice->open_choices();
        for (int settle = 0; settle < 20; ++settle) test::offscreen_application().process_pending();
        const auto path = std::filesystem::path{directory} / (std::string{window} + "-" + stack + ".png");
        EXPECT_TRUE(record.frame()->save_screenshot(path.string())) << path;
        record.frame()->hide();
    }
}

}  // namespace
}  // namespace kesta::console::windows
