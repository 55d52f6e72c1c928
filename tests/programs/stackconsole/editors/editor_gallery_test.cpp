// With KESTA_CONSOLE_GALLERY naming a directory, opens each editor of this console on a running stack with
// values in it and saves a picture of its windows there, for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "console_fixture.h"
#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/toolkit/menu.h"
#include "programs/stackconsole/toolkit/scrolling_list.h"

namespace kesta::console {
namespace {

// The one test drives a single console from editor to editor, so a picture shows what the earlier
// steps left as well as its own. The fixture holds the target directory and the answers to
// notices, and its two helpers take a picture and choose from the Stack Manager's menu.
class EditorGallery : public test::ConsoleOnAStack {
protected:
    /// The window alone on the screen, so that nothing lies over it in the picture.
    void picture(std::string_view window, std::string_view name) {
        // Counting starts at 1, so the window of record 0 is left as it is.
        for (std::size_t i = 1; i < windows::window_count; ++i)
            if (auto* other = windows.record(i)->frame(); other != &frame(window)) other->hide();
        frame(window).show();
        // Handling one event may queue others, so the queue is worked through twenty times before
        // the picture is taken.
        for (int settle = 0; settle < 20; ++settle) toolkit::Application::current().process_pending();
        auto path = std::filesystem::path{directory} / (std::string{name} + ".png");
        // An expectation rather than an assertion: a picture that can't be saved fails the test,
        // but the later ones are still taken.
        EXPECT_TRUE(frame(window).save_screenshot(path.string())) << path;
    }
    void choose_menu(std::size_t item) {
        control<toolkit::MenuButton>("Stackmgr_popup4", "button11").menu().items().at(item)->choose();
    }

    // Null when the variable is not set; the test must check this before a path is built from it.
    const char* directory = std::getenv("KESTA_CONSOLE_GALLERY");
    test::NoticeAnswers notices;
};

TEST_F(EditorGallery, EveryEditorWithValues) {
    // The skip leaves the test body here, before a directory is made or a console started.
    if (!directory) GTEST_SKIP() << "KESTA_CONSOLE_GALLERY names no directory";
    std::filesystem::create_directories(directory);
    start_console();

    control<toolkit::Button>("Osimain_window1", "button1").press();
    for (int row : {0, 1, 2, 3, 4}) {
        control<toolkit::ScrollingList>("Stackmgr_popup4", "list3").click(row);
        picture("Stackmgr_popup4", "stack-manager-" + std::to_string(row));
    }
    // The loop ended on row 4, so row 2 is selected again before its field is changed.
    control<toolkit::ScrollingList>("Stackmgr_popup4", "list3").click(2);
    control<toolkit::NumericField>("Stackmgr_popup4", "textfield17").set_value("12");
    control<toolkit::NumericField>("Stackmgr_popup4", "textfield17").press_return();
    picture("Stackmgr_popup4", "stack-manager-modified");
    control<toolkit::Button>("Stackmgr_popup4", "button1").press();
    picture("Stackmgr_popup3", "clns-options");

    choose_menu(1);
    control<toolkit::MenuButton>("Device_popup1", "button1").menu().items().at(0)->choose();
    control<toolkit::TextField>("Device_popup1", "textfield7").set_value("lan0");
    picture("Device_popup1", "devices-new-dlpi");
    // Set before the press, because the notice it answers comes up while the press is handled.
    notices.answer("Save");
    control<toolkit::Button>("Device_popup1", "button6").press();
    picture("Device_popup1", "devices-applied");

    choose_menu(2);
    control<toolkit::ScrollingList>("Stackctx_popup2", "list1").click(2);
    picture("Stackctx_popup2", "resources");

    control<toolkit::Button>("Osimain_window1", "button2").press();
    control<toolkit::Choice>("Nsap_popup1", "setting1").choose(4);
    control<toolkit::TextField>("Nsap_popup1", "textfield32").type(U"47");
    control<toolkit::TextField>("Nsap_popup1", "textfield33").type(U"0005");
    control<toolkit::TextField>("Nsap_popup1", "textfield35").type(U"80ffff0001");
    control<toolkit::Button>("Nsap_popup1", "button13").press();
    picture("Nsap_popup1", "addresses-user-defined");
}

}  // namespace
}  // namespace kesta::console
