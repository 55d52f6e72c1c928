#include "programs/stackconsole/support/offscreen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace kesta::console::test {
namespace {

std::unique_ptr<toolkit::Application>& the_application() {
    static std::unique_ptr<toolkit::Application> application;
    return application;
}

/// Ends the application before the program's static objects go, as the toolkit needs.
struct ApplicationEnvironment : ::testing::Environment {
    void TearDown() override { the_application().reset(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace

toolkit::Application& offscreen_application() {
    static int argc = 1;
    static char name[] = "stackconsole_test";
    static char* argv[] = {name, nullptr};
    if (!the_application()) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // a picture-taking run may name a screen
        the_application() = std::make_unique<toolkit::Application>(argc, argv);
    }
    return *the_application();
}

}  // namespace kesta::console::test
