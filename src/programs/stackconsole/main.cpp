// stackconsole: the stack's administration console. It builds its windows in their fixed order, starts the
// console on the running stack and runs the notifier loop on the main window.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "programs/stackconsole/editors/console.h"
#include "programs/stackconsole/model/messages.h"
#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/windows/console_windows.h"

namespace {

constexpr const char* home_variable = "VANTRELHOME";
constexpr const char* default_home = "/usr/vantrel";

kesta::console::ConsoleOptions read_options(int argc, char** argv) {
    kesta::console::ConsoleOptions options;
    for (int option; (option = getopt(argc, argv, "dj")) != -1;) {
        if (option == 'd') ++options.debug;
        if (option == 'j') ++options.iso8878;
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kesta::console;
    if (!std::getenv(home_variable)) {
        std::printf("Assigning default value : %s=%s\n", home_variable, default_home);
        std::fflush(stdout);
        setenv(home_variable, default_home, 1);
    }
    bind_message_catalogue();
    toolkit::Application application{argc, argv};
    auto options = read_options(argc, argv);
    windows::ConsoleWindowSet windows;
    Console console{windows, options};
    if (!windows.create()) {
        std::fputs("stackconsole: cannot make the window records\n", stderr);
        return 1;
    }
    windows.main_frame()->show();
    console.start();
    int status = application.run();
    clean_up(console.state());
    return status;
}
