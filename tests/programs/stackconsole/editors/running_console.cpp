/*
 * Builds the X.25 configuration and host settings, answers the console's notices through one
 * toolkit-wide observer, and saves window pictures on request. Each notice passes through the
 * observer, which records its text and presses a button before the test goes on. The observer
 * points into the fixture, so it has to be removed before the fixture ends.
 */
#include "running_console.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/drivers/tpi_fixture/tpi_fixture.h"
#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/toolkit/notice.h"
#include "programs/stackconsole/toolkit/window.h"

namespace kesta::console::test {

// The address is 16 digits followed by 56 zeros, 72 digits or 36 octets. Devices are named before
// the links that use them, and `opdv` is closed last because the operator commands go through it.
std::string RunningConsole::x25_configuration() {
    // The provider's 36-octet address record: link 0, no flags, four digits 1234, no extension.
    std::string address = "0x0000000000041234" + std::string(56, '0');
    return "trace off\n"
           "timerdev = \"/dev/ticker\" type timer\n"
           "opdv = \"/dev/stackmux0\" type oper\n"
           "npidevC0 = \"/dev/x25\" type npi address " +
           address +
           " conind_number 2\n"
           "npidevC1 = \"/dev/x25\" type npi address " +
           address +
           "\n"
           "initoper \"start\" on opdv\n"
           "stack = \"/dev/stackmux1\" type kestax\n"
           "link timerdev under stack\n"
           "link npidevC0 under stack\n"
           "link npidevC1 under stack\n"
           "initoper \"e2i set  41 100 0 1 2048 30 30 30 0002\" on opdv\n"
           "initoper \"e2i res  41 100 0 1 0 0 0\" on opdv\n"
           "sendoper \"e2i laup 41 100 0\" on opdv\n"
           "sendoper \"e2i laup 30 0 0\" on opdv\n"
           "close opdv\n";
}

std::string RunningConsole::x25_host_settings() {
    // The text starts with a newline so that it can follow other settings, and the port is asked
    // for anew at each call.
    return "\n[[x25]]\nlink = 0\nlisten = \"127.0.0.1:" + std::to_string(kesta::test::free_port()) + "\"\n";
}

void RunningConsole::TearDown() {
    toolkit::set_notice_observer({});
    ConsoleOnAStack::TearDown();
}

void RunningConsole::answer_notices(std::string label) {
    // The label is captured by value because the observer outlives this call.
    toolkit::set_notice_observer([this, label](toolkit::ShownNotice& shown) {
        shown_notices.push_back(shown.request().text);
        const auto& buttons = shown.request().buttons;
        auto found = std::ranges::find(buttons, label);
        // With the label "continue" and the buttons "Apply" and "Cancel", button 1 is pressed;
        // with "Ok" alone, button 0.
        if (found == buttons.end()) found = std::ranges::find(buttons, "Cancel");
        shown.press(found == buttons.end() ? 0 : static_cast<int>(found - buttons.begin()));
    });
}

void RunningConsole::picture(std::string_view window, std::string_view name) {
    const char* directory = std::getenv("KESTA_CONSOLE_GALLERY");
    if (!directory) return;
    std::filesystem::create_directories(directory);
    auto* frame = &console->frame(window);
    frame->show();
    // Handling one event may queue others, so several rounds run before the window is captured.
    for (int settle = 0; settle < 20; ++settle) toolkit::Application::current().process_pending();
    EXPECT_TRUE(frame->save_screenshot((std::filesystem::path{directory} / (std::string{name} + ".png")).string()));
}

std::vector<std::string> RunningConsole::notices() {
    // Taking the list also empties it, so a text is reported once.
    return std::exchange(shown_notices, {});
}

}  // namespace kesta::console::test
