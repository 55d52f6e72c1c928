// stackconsole: the stack's administration console. It builds its windows in their fixed order and
// runs the notifier loop on the main window.
#include <cstdio>
#include <cstring>

#include "programs/stackconsole/toolkit/application.h"
#include "programs/stackconsole/windows/console_windows.h"

int main(int argc, char** argv) {
    using namespace kesta::console;
    toolkit::Application application{argc, argv};
    windows::ConsoleWindowSet windows;
    if (!windows.create()) {
        std::fputs("stackconsole: cannot make the window records\n", stderr);
        return 1;
    }
    windows.main_frame()->show();
    return application.run();
}
