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

#include "base/files.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/toolkit/notice.h"
#include "programs/stackconsole/toolkit/window.h"
#include "support/paths.h"

namespace kesta::console {
namespace {

class ConsoleStart : public testing::Test, public test::WithApplication {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "fast");
        ASSERT_TRUE(windows.create());
    }

    /// Starts the console, whose notice the test answers with its only button after writing it on standard
    /// error, where the death test sees it.
    void start() {
        toolkit::set_notice_observer([](toolkit::ShownNotice& shown) {
            const auto& request = shown.request();
            std::fprintf(stderr, "notice [%s] %s\n", request.buttons.at(0).c_str(), request.text.c_str());
            shown.press(0);
        });
        Console console{windows, {}};
        console.start();
        std::exit(0);
    }

    kesta::test::TemporaryRoot root;
    windows::ConsoleWindowSet windows;
};

TEST_F(ConsoleStart, ReportsAMissingConfigurationFile) {
    EXPECT_EXIT(start(), testing::ExitedWithCode(1),
                "notice \\[Exit\\] Can't open </etc/DARIvave/stackplumb/stackplumbd.conf> file .\nReason is: No such "
                "file or directory.");
}

TEST_F(ConsoleStart, ReportsACorruptFileAndAStackThatDoesNotRun) {
    root.write(configuration_path, "TRACE ON\n");
    EXPECT_EXIT(start(), testing::ExitedWithCode(1),
                "syntax error on line 1: Identifier Unexpected\nnotice \\[Exit\\] The deamon configuration file "
                "</etc/DARIvave/stackplumb/stackplumbd.conf> is corrupted.");
    root.write(configuration_path, "trace on\n");
    EXPECT_EXIT(start(), testing::ExitedWithCode(1),
                "notice \\[Exit\\] OSI Driver communication failure.\nCheck that the OSI driver is loaded or");
}

TEST_F(ConsoleStart, LeavesARunningCopysFileAlone) {
    root.write(pid_file_path, std::to_string(getppid()) + "\n");
    EXPECT_EXIT(start(), testing::ExitedWithCode(1),
                "notice \\[Exit\\] Check if there is another copy of stackconsole running.\nIf there isn't, delete "
                "file /tmp/stackconsole_pid and try again.");
    EXPECT_EQ(root.read(pid_file_path), std::to_string(getppid()) + "\n");
}

/// The console on a stack that the init script runs in the test's root.
class ConsoleOnAStack : public testing::Test, public test::WithApplication {
protected:
    void SetUp() override {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        setenv("KESTA_PROGRAMS", kesta::test::build_path("usr/sbin").c_str(), 1);
        root.write("/etc/DARIvave/stackplumb/stackhost.toml",
                   "[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(kesta::test::free_port()) + "\n");
        root.write(init_script_path, *read_file(kesta::test::source_path("etc/init.d/stackplumb")));
        chmod(root.path(init_script_path).c_str(), 0755);
        root.write(configuration_path,
                   *read_file(kesta::test::source_path("etc/DARIvave/stackplumb/stackplumbd.conf")));
        ASSERT_EQ(system((root.path(init_script_path) + " start 2>/dev/null").c_str()), 0);
        ASSERT_TRUE(windows.create());
    }
    /// The script leaves the host running while a stream of this process is still open on it (the engine-access
    /// library keeps its mailbox for the process's life), so the host the test started is ended by its pid.
    void TearDown() override {
        system((root.path(init_script_path) + " stop 2>/dev/null").c_str());
        auto host = root.read("/var/run/stackhost.pid");
        pid_t pid = host ? static_cast<pid_t>(std::atoi(host->c_str())) : 0;
        if (pid <= 0 || kill(pid, SIGTERM) != 0) return;
        for (int waited = 0; waited < 500 && kill(pid, 0) == 0; ++waited) poll(nullptr, 0, 10);
    }

    std::string console_text() const {
        return windows.record("Osimain_popup1")->get<toolkit::TextPane>("textpane1")->text();
    }

    /// Lets the notifier deliver the restart's child exits until the console says how it ended: each turn waits
    /// for a child to end (without reaping it, which is the notifier's) and then runs what is ready.
    bool restart_ends() {
        auto& application = toolkit::Application::current();
        for (int turn = 0; turn < 1000; ++turn) {
            application.process_pending();
            auto text = console_text();
            if (text.find("*** OSI daemon is up") != std::string::npos || text.find("*** ERROR") != std::string::npos)
                return true;
            siginfo_t ended{};
            waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT);
        }
        return false;
    }

    kesta::test::TemporaryRoot root;
    windows::ConsoleWindowSet windows;
};

TEST_F(ConsoleOnAStack, SavesAndRestartsTheStackFromTheMainWindow) {
    Console console{windows, {}};
    console.start();
    EXPECT_EQ(console.state().run_mode, RunMode::running);
    EXPECT_TRUE(root.read(pid_file_path));

    console.configuration().entities.set_contexts(*entity_position(50), 200);
    console.save();
    EXPECT_NE(root.read(configuration_path)->find("initoper \"def ent 50 200 "), std::string::npos);

    console.restart();
    ASSERT_TRUE(restart_ends());
    auto text = console_text();
    EXPECT_NE(text.find("> Stop the OSI Stack Services Provider.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("> Restart the OSI Stack Services Provider.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("*** OSI daemon is up and running now.\n"), std::string::npos) << text;
    EXPECT_EQ(console.state().run_mode, RunMode::running);
    EXPECT_EQ(console.configuration().entities.by_number(50).contexts_allocated, 200);
    clean_up(console.state());
    EXPECT_FALSE(root.read(pid_file_path));
}

}  // namespace
}  // namespace kesta::console
