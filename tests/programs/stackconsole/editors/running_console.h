// The console on a running stack for the tests of the route, ES-IS and SAP editors: the stack is the test's to
// start (the shipped file, or one with an X.25 device), every notice is answered with one label, and windows are
// pictured for the gallery.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console_fixture.h"

namespace kesta::console::test {

class RunningConsole : public ConsoleOnAStack {
protected:
    /// The test starts the stack itself, with `start_stack`.
    void SetUp() override {}
    void TearDown() override;

    /// A configuration with an X.25 device on the host's XOT link 0 (DTE 1234), and the host's settings for it.
    static std::string x25_configuration();
    static std::string x25_host_settings();

    /// Answers every notice with the button of that label (else "Cancel", else its first), recording them.
    void answer_notices(std::string label);
    /// The texts of the notices shown since the last call.
    std::vector<std::string> notices();

    /// With KESTA_CONSOLE_GALLERY naming a directory, saves a picture of the window there as `name`.png.
    void picture(std::string_view window, std::string_view name);

    template <class T>
    T& in(std::string_view window, std::string_view name) {
        return console->control<T>(window, name);
    }

    std::vector<std::string> shown_notices;
};

}  // namespace kesta::console::test
