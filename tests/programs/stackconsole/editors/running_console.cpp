#include "running_console.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "base/files.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
#include "programs/stackconsole/model/restart.h"
#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/toolkit/window.h"

namespace kesta::console::test {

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
    return "\n[[x25]]\nlink = 0\nlisten = \"127.0.0.1:" + std::to_string(kesta::test::free_port()) + "\"\n";
}

void RunningConsole::start_stack(const std::string& configuration, const std::string& host_settings) {
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    setenv("KESTA_PROGRAMS", kesta::test::build_path("usr/sbin").c_str(), 1);
    root.write(
        "/etc/DARIvave/stackplumb/stackhost.toml",
        "[tcp]\naddress = \"127.0.0.1\"\nport = " + std::to_string(kesta::test::free_port()) + "\n" + host_settings);
    root.write(init_script_path, *read_file(kesta::test::source_path("etc/init.d/stackplumb")));
    chmod(root.path(init_script_path).c_str(), 0755);
    root.write(configuration_path,
               configuration.empty() ? *read_file(kesta::test::source_path("etc/DARIvave/stackplumb/stackplumbd.conf"))
                                     : configuration);
    ASSERT_EQ(system((root.path(init_script_path) + " start 2>/dev/null").c_str()), 0);
    ASSERT_TRUE(windows.create());
}

/// The script leaves the host running while a stream of this process is still open on it (the engine-access
/// library keeps its mailbox for the process's life), so the host the test started is ended by its pid.
void RunningConsole::TearDown() {
    toolkit::set_notice_observer({});
    system((root.path(init_script_path) + " stop 2>/dev/null").c_str());
    auto host = root.read("/var/run/stackhost.pid");
    pid_t pid = host ? static_cast<pid_t>(std::atoi(host->c_str())) : 0;
    if (pid <= 0 || kill(pid, SIGTERM) != 0) return;
    for (int waited = 0; waited < 500 && kill(pid, 0) == 0; ++waited) poll(nullptr, 0, 10);
}

std::string RunningConsole::console_text() const {
    return windows.record("Osimain_popup1")->get<toolkit::TextPane>("textpane1")->text();
}

bool RunningConsole::restart_ends() {
    auto& application = toolkit::Application::current();
    for (int turn = 0; turn < 1000; ++turn) {
        application.process_pending();
        auto text = console_text();
        if (text.find("*** OSI daemon is up") != std::string::npos || text.find("*** ERROR") != std::string::npos)
            return true;
        // Waits for a child to end without reaping it, which is the notifier's work.
        siginfo_t ended{};
        waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT);
    }
    return false;
}

void RunningConsole::answer_notices(std::string label) {
    toolkit::set_notice_observer([this, label](toolkit::ShownNotice& shown) {
        shown_notices.push_back(shown.request().text);
        const auto& buttons = shown.request().buttons;
        auto found = std::ranges::find(buttons, label);
        if (found == buttons.end()) found = std::ranges::find(buttons, "Cancel");
        shown.press(found == buttons.end() ? 0 : static_cast<int>(found - buttons.begin()));
    });
}

void RunningConsole::picture(std::string_view window, std::string_view name) {
    const char* directory = std::getenv("KESTA_CONSOLE_GALLERY");
    if (!directory) return;
    std::filesystem::create_directories(directory);
    auto* frame = windows.record(window)->frame();
    frame->show();
    for (int settle = 0; settle < 20; ++settle) toolkit::Application::current().process_pending();
    EXPECT_TRUE(frame->save_screenshot((std::filesystem::path{directory} / (std::string{name} + ".png")).string()));
}

std::vector<std::string> RunningConsole::notices() {
    return std::exchange(shown_notices, {});
}

}  // namespace kesta::console::test
