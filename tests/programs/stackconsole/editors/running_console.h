// A stack that the init script runs in the test's own root, and the console's windows over it; the console under
// test is the test's to make.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/notice.h"
#include "support/paths.h"

namespace kesta::console::test {

class RunningConsole : public testing::Test, public WithApplication {
protected:
    /// Starts the stack from `configuration`, the shipped configuration file when empty; `host_settings` are
    /// added to the host's.
    void start_stack(const std::string& configuration = {}, const std::string& host_settings = {});
    /// A configuration with an X.25 device on the host's XOT link 0 (DTE 1234), and the host's settings for it.
    static std::string x25_configuration();
    static std::string x25_host_settings();
    void TearDown() override;

    /// The text of the console window.
    std::string console_text() const;
    /// Lets the notifier deliver the restart's child exits until the console says how it ended.
    bool restart_ends();

    /// Answers every notice with the button of that label (else "Cancel", else its first), recording them.
    void answer_notices(std::string label);
    /// The texts of the notices shown since the last call.
    std::vector<std::string> notices();

    /// With KESTA_CONSOLE_GALLERY naming a directory, saves a picture of the window there as `name`.png.
    void picture(std::string_view window, std::string_view name);

    template <class T>
    T& in(std::string_view window, std::string_view name) {
        auto* record = windows.record(window);
        if (!record) throw std::runtime_error("no window " + std::string{window});
        auto* found = record->get<T>(name);
        if (!found) throw std::runtime_error("no control " + std::string{name});
        return *found;
    }

    kesta::test::TemporaryRoot root;
    windows::ConsoleWindowSet windows;
    std::vector<std::string> shown_notices;
};

}  // namespace kesta::console::test
