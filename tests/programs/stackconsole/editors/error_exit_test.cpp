// The console's error exit, run to its end in a child process: the status, the text on standard error, and no
// report from the sanitizers as the toolkit goes down.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/support/offscreen.h"
#include "programs/stackconsole/toolkit/notice.h"
#include "programs/stackconsole/windows/console_windows.h"
#include "support/paths.h"

namespace kesta::console {
namespace {

struct Ending {
    int status = -1;
    std::string standard_error;
    std::string notice;
};

/// Starts the console in a child whose notices are answered with their first button, and reads what it wrote.
Ending start_console_in_child() {
    int output[2];
    EXPECT_EQ(pipe(output), 0);
    pid_t child = fork();
    if (child == 0) {
        dup2(output[1], STDERR_FILENO);
        close(output[0]);
        close(output[1]);
        bind_message_catalogue();
        test::offscreen_application();
        toolkit::set_notice_observer([](toolkit::ShownNotice& shown) {
            std::fprintf(stderr, "notice: %s\n", shown.request().text.c_str());
            shown.press(0);
        });
        windows::ConsoleWindowSet windows;
        Console console{windows, {}};
        if (!windows.create()) _exit(100);
        windows.main_frame()->show();
        console.start();
        _exit(101);
    }
    close(output[1]);
    Ending ending;
    char buffer[4096];
    for (ssize_t count; (count = read(output[0], buffer, sizeof buffer)) > 0;)
        ending.standard_error.append(buffer, static_cast<std::size_t>(count));
    close(output[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
    return ending;
}

TEST(ConsoleErrorExit, APidFileThatCannotBeWrittenEndsTheConsoleWithItsStatusAndMessage) {
    kesta::test::TemporaryRoot root;
    root.write("/etc/DARIvave/stackplumb/.keep", "");
    // A directory where the single-instance file belongs can be neither written nor taken over.
    ASSERT_EQ(mkdir(root.path("/tmp/stackconsole_pid").c_str(), 0755), 0);
    auto ending = start_console_in_child();
    EXPECT_EQ(ending.status, 1) << ending.standard_error;
    EXPECT_NE(ending.standard_error.find("Can't open </tmp/stackconsole_pid> file"), std::string::npos)
        << ending.standard_error;
    EXPECT_NE(ending.standard_error.find("notice: Can't open </tmp/stackconsole_pid> file"), std::string::npos)
        << ending.standard_error;
    EXPECT_EQ(ending.standard_error.find("Sanitizer"), std::string::npos) << ending.standard_error;
}

// A console that took the single-instance file and then ended at its start gives the file up, as a running one does:
// left behind, a file of root's would shut out every other privileged user, who may not remove it.
TEST(ConsoleErrorExit, AConsoleThatEndsAtItsStartLeavesNoSingleInstanceFile) {
    const struct {
        const char* name;
        const char* configuration;  ///< Of the file the console reads first; none for a missing file.
    } cases[]{{"a corrupt configuration file", "this is not\n a = \"configuration\n"},
              {"a missing configuration file", nullptr},
              {"a stack that is down", "trace off\n"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        kesta::test::TemporaryRoot root;
        root.write("/etc/DARIvave/stackplumb/.keep", "");
        root.write("/tmp/.keep", "");
        if (each.configuration != nullptr) root.write("/etc/DARIvave/stackplumb/stackplumbd.conf", each.configuration);
        auto ending = start_console_in_child();
        EXPECT_EQ(ending.status, 1) << ending.standard_error;
        EXPECT_NE(ending.standard_error.find("notice: "), std::string::npos) << ending.standard_error;
        EXPECT_FALSE(root.read(pid_file_path)) << ending.standard_error;
    }
}

}  // namespace
}  // namespace kesta::console
