#include "console_fixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "base/files.h"
#include "platform/drivers/tpi_fixture/tpi_fixture.h"
#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/toolkit/notice.h"

namespace kesta::console::test {

NoticeAnswers::NoticeAnswers() {
    toolkit::set_notice_observer([this](toolkit::ShownNotice& shown) {
        const auto& request = shown.request();
        texts_.push_back(request.text);
        if (answers_.empty()) {
            ADD_FAILURE() << "a notice that the test did not answer: " << request.text;
            return shown.press(0);
        }
        auto label = answers_.front();
        answers_.pop_front();
        for (std::size_t at = 0; at < request.buttons.size(); ++at)
            if (request.buttons[at] == label) return shown.press(static_cast<int>(at));
        ADD_FAILURE() << "no button " << label << " on: " << request.text;
        shown.press(0);
    });
}

NoticeAnswers::~NoticeAnswers() {
    toolkit::set_notice_observer({});
}

std::vector<std::string> NoticeAnswers::taken() {
    return std::exchange(texts_, {});
}

void ConsoleOnAStack::start_stack(const std::string& configuration, const std::string& host_settings) {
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

/// The console is let go first, which closes its mailbox on the host. A test may have put a script of its own in
/// place of the init script, so the host and the daemon the test started are also ended by the pids they recorded.
void ConsoleOnAStack::TearDown() {
    if (console) clean_up(console->state());
    console.reset();
    system((root.path(init_script_path) + " stop 2>/dev/null").c_str());
    for (const char* record : {"/var/run/stackhost.pid", "/usr/tmp/LCK..kesta"}) {
        auto recorded = root.read(record);
        pid_t pid = recorded ? static_cast<pid_t>(std::atoi(recorded->c_str())) : 0;
        if (pid <= 0 || kill(pid, SIGTERM) != 0) continue;
        for (int waited = 0; waited < 500 && kill(pid, 0) == 0; ++waited) poll(nullptr, 0, 10);
    }
}

Console& ConsoleOnAStack::start_console() {
    console = std::make_unique<Console>(windows, ConsoleOptions{});
    console->start();
    return *console;
}

std::string ConsoleOnAStack::console_text() const {
    return windows.record("Osimain_popup1")->get<toolkit::TextPane>("textpane1")->text();
}

/// Each turn waits for a child to end (without reaping it, which is the notifier's) and then runs what is ready.
bool ConsoleOnAStack::restart_ends() {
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

}  // namespace kesta::console::test
