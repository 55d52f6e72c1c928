// The console's start as a user meets it: each error it cannot survive shows its notice with "Exit", and pressing
// it ends the console with status 1.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "console_fixture.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
#include "programs/stackconsole/editors/address_editor.h"
#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/editors/device_editor.h"
#include "programs/stackconsole/editors/esis_editor.h"
#include "programs/stackconsole/editors/resource_editor.h"
#include "programs/stackconsole/editors/route_manager.h"
#include "programs/stackconsole/editors/sap_editors.h"
#include "programs/stackconsole/editors/stack_manager.h"
#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/toolkit/notice.h"
#include "programs/stackconsole/toolkit/window.h"
#include "running_console.h"
#include "support/paths.h"

namespace kesta::console {
namespace {

// Checks that a console which cannot start ends with a notice and status 1, that the editors come
// in a fixed order, and that a running stack is saved, restarted and attached to again.
// ConsoleStart has windows and a temporary root but starts no stack. Its start() ends the process,
// so the tests call it inside EXPECT_EXIT and match what the child wrote on standard error. The
// later tests use ConsoleOnAStack, where restart() has to be followed by turns of the notifier
// before its outcome can be read.
class ConsoleStart : public testing::Test, public test::WithApplication {
protected:
    void SetUp() override {
        // The fast style forks and runs the statement at once in the child, which so inherits the
        // root and windows this fixture has already made.
        GTEST_FLAG_SET(death_test_style, "fast");
        ASSERT_TRUE(windows.create());
    }

    /// Starts the console, whose notice the test answers with its only button after writing it on standard
    /// error, where the death test sees it.
    void start() {
        // The observer is set in the forked child only and ends with it, so the parent has nothing
        // to reset.
        toolkit::set_notice_observer([](toolkit::ShownNotice& shown) {
            const auto& request = shown.request();
            // The label goes out in brackets so that a pattern can check the button along with the
            // text.
            std::fprintf(stderr, "notice [%s] %s\n", request.buttons.at(0).c_str(), request.text.c_str());
            shown.press(0);
        });
        Console console{windows, {}};
        console.start();
        // Reached only when start() returns, that is, when no fatal notice ended the process.
        // Status 0 then fails the ExitedWithCode(1) that each caller expects.
        std::exit(0);
    }

    kesta::test::TemporaryRoot root;
    windows::ConsoleWindowSet windows;
};

TEST_F(ConsoleStart, ReportsAMissingConfigurationFile) {
    // The pattern is a regular expression searched for in the child's standard error, so the
    // brackets around the label are escaped.
    EXPECT_EXIT(start(), testing::ExitedWithCode(1),
                "notice \\[Exit\\] Can't open </etc/DARIvave/stackplumb/stackplumbd.conf> file .\nReason is: No such "
                "file or directory.");
}

TEST_F(ConsoleStart, ReportsACorruptFileAndAStackThatDoesNotRun) {
    root.write(configuration_path, "TRACE ON\n");
    EXPECT_EXIT(start(), testing::ExitedWithCode(1),
                "syntax error on line 1: Identifier Unexpected\nnotice \\[Exit\\] The deamon configuration file "
                "</etc/DARIvave/stackplumb/stackplumbd.conf> is corrupted.");
    // The same words in lower case parse, so the start gets as far as the driver and fails there,
    // since this fixture runs no host.
    root.write(configuration_path, "trace on\n");
    EXPECT_EXIT(start(), testing::ExitedWithCode(1),
                "notice \\[Exit\\] OSI Driver communication failure.\nCheck that the OSI driver is loaded or");
}

TEST_F(ConsoleStart, LeavesARunningCopysFileAlone) {
    // The parent's pid belongs to a live process, so the file looks like that of a console still
    // running.
    root.write(pid_file_path, std::to_string(getppid()) + "\n");
    EXPECT_EXIT(start(), testing::ExitedWithCode(1),
                "notice \\[Exit\\] Check if there is another copy of stackconsole running.\nIf there isn't, delete "
                "file /tmp/stackconsole_pid and try again.");
    // Parent and child share the files of the root, though not their memory, so this read shows
    // what the child left behind.
    EXPECT_EQ(root.read(pid_file_path), std::to_string(getppid()) + "\n");
}

TEST_F(ConsoleStart, StopsAndResumesTheEditorsEntitiesFirstAndRoutesLast) {
    // The editors are members of the set as soon as the console is constructed; start() is not
    // needed, and neither is a stack.
    Console console{windows, {}};
    std::vector<std::string> order;
    // Members are recognised by their class. One of a class not named here adds no entry to the
    // order.
    for (const auto* editor : console.editors().members()) {
        if (dynamic_cast<const editors::StackManager*>(editor)) order.emplace_back("entities");
        if (dynamic_cast<const editors::ResourceEditor*>(editor)) order.emplace_back("resources");
        if (dynamic_cast<const editors::DeviceEditor*>(editor)) order.emplace_back("devices");
        if (dynamic_cast<const editors::SapEditors*>(editor)) order.emplace_back("saps");
        if (dynamic_cast<const editors::AddressEditor*>(editor)) order.emplace_back("addresses");
        if (dynamic_cast<const editors::EsisEditor*>(editor)) order.emplace_back("esis");
        if (dynamic_cast<const editors::RouteManager*>(editor)) order.emplace_back("routes");
    }
    EXPECT_EQ(order,
              (std::vector<std::string>{"entities", "resources", "devices", "saps", "addresses", "esis", "routes"}));
}

using test::ConsoleOnAStack;

TEST_F(ConsoleOnAStack, SavesAndRestartsTheStackFromTheMainWindow) {
    auto& console = start_console();
    EXPECT_EQ(console.state().run_mode, RunMode::running);
    EXPECT_TRUE(root.read(pid_file_path));

    // The 200 is followed through the whole round: set in the model, written by save() as "def ent
    // 50 200 ", and read back from the restarted stack below.
    console.configuration().entities.set_contexts(*entity_position(50), 200);
    console.save();
    EXPECT_NE(root.read(configuration_path)->find("initoper \"def ent 50 200 "), std::string::npos);

    console.restart();
    // restart() returns before the init script's children have ended. Their exits are delivered
    // while restart_ends() runs the notifier, so the text and the run mode are read only after it.
    ASSERT_TRUE(restart_ends());
    auto text = console_text();
    EXPECT_NE(text.find("> Stop the OSI Stack Services Provider.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("> Restart the OSI Stack Services Provider.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("*** OSI daemon is up and running now.\n"), std::string::npos) << text;
    EXPECT_EQ(console.state().run_mode, RunMode::running);
    EXPECT_EQ(console.configuration().entities.by_number(50).contexts_allocated, 200);
    // TearDown calls clean_up() again on this same state, so it has to bear a second call.
    clean_up(console.state());
    EXPECT_FALSE(root.read(pid_file_path));
}

TEST_F(ConsoleOnAStack, AConsoleLetGoGivesBackItsMailboxSoTheProcessCanMakeMoreConsolesThanItHoldsMailboxes) {
    // The engine-access library holds ten mailboxes at once in a process; a console that cannot attach shows its
    // notice, which fails the test.
    test::NoticeAnswers notices;
    // Assigning the new console destroys the previous one before start() runs. If mailboxes were
    // not given back, ten would be held after the tenth round and the eleventh console could not
    // attach.
    for (int made = 1; made <= 12; ++made) ASSERT_TRUE(start_console().running()) << "console " << made;
}

TEST_F(ConsoleOnAStack, ARestartAfterAFailedStartStopsTheDeviceEditorAgain) {
    auto& console = start_console();
    auto& devices = frame("Device_popup1");
    devices.show();
    // A script whose "stop" succeeds and whose "start" fails leaves the console restarting.
    root.write(init_script_path, "#!/bin/sh\n[ \"$1\" = stop ]\n");
    chmod(root.path(init_script_path).c_str(), 0755);
    test::NoticeAnswers notices;
    notices.answer("Ok");
    console.restart();
    // restart_ends() returns true for an error as well as for success, so the notice and the run
    // mode below tell which it was.
    ASSERT_TRUE(restart_ends());
    EXPECT_EQ(notices.taken(), std::vector<std::string>{"Error: Unable to start the OSI daemon (stackplumbd)."});
    EXPECT_EQ(console.state().run_mode, RunMode::restarting);
    EXPECT_FALSE(devices.busy());

    // The second Restart asks nothing and stops only the Device Configuration window, which the failed start let
    // go; the other windows stayed stopped.
    notices.answer("Ok");
    console.restart();
    // Checked straight after restart() returns, before any child exit is delivered that could let
    // the window go again.
    EXPECT_TRUE(devices.busy());
    EXPECT_TRUE(frame("Stackctx_popup2").busy());
    auto& application = toolkit::Application::current();
    // The end of this round is told by the notice using up its answer, so the loop waits for that
    // instead of for console text, and gives up after 1000 turns.
    for (int turn = 0; turn < 1000 && !notices.all_answered(); ++turn) {
        application.process_pending();
        siginfo_t ended{};
        // WNOWAIT leaves the ended child for the notifier to reap on the next turn. With no child
        // left the call fails at once, so it does not hang.
        waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT);
    }
    EXPECT_TRUE(notices.all_answered());
}

}  // namespace
}  // namespace kesta::console
