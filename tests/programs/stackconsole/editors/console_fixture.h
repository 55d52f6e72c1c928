// The console on a running stack, as the editors' tests meet it: the init script of the test's own root starts
// the stack host, the console attaches to it, and the test answers the console's notices.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/controls.h"
#include "programs/stackconsole/toolkit/window.h"
#include "programs/stackconsole/windows/console_windows.h"
#include "support/paths.h"

namespace kesta::console::test {

/// Answers every notice the console shows with the next button label the test gave, and keeps its text. A
/// notice that the test did not expect fails the test and is answered with its first button.
class NoticeAnswers {
public:
    NoticeAnswers();
    ~NoticeAnswers();

    /// The label of the button that the next notice is answered with.
    void answer(std::string label) { answers_.push_back(std::move(label)); }
    /// The texts shown since the last call, in order.
    std::vector<std::string> taken();
    bool all_answered() const { return answers_.empty(); }

private:
    std::deque<std::string> answers_;
    std::vector<std::string> texts_;
};

class ConsoleOnAStack : public testing::Test, public WithApplication {
protected:
    void SetUp() override;
    void TearDown() override;

    /// Makes the console and runs its start sequence.
    Console& start_console();

    std::string console_text() const;
    /// Lets the notifier deliver the restart's child exits until the console says how the restart ended.
    bool restart_ends();

    template <class Control>
    Control& control(std::string_view window, std::string_view name) {
        return console->control<Control>(window, name);
    }
    toolkit::Frame& frame(std::string_view window) { return console->frame(window); }

    kesta::test::TemporaryRoot root;
    windows::ConsoleWindowSet windows;
    std::unique_ptr<Console> console;
};

}  // namespace kesta::console::test
