// The one toolkit application of a console test program, on the offscreen platform.
#pragma once

#include "programs/stackconsole/toolkit/application.h"

namespace kesta::console::test {

/// Starts the application at the first call; it ends with the test program's environment.
toolkit::Application& offscreen_application();

/// Makes the application first, so that a fixture's windows can be members of it.
struct WithApplication {
    WithApplication() { offscreen_application(); }
};

}  // namespace kesta::console::test
