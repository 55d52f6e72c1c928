#include "engine_fixture.h"

#include "engine/kernel/default_sap_tree.h"
#include "engine/kernel/sap_table.h"
#include "modules/stackmux/access_methods.h"
#include "modules/stackmux/engine_assembly.h"

namespace kesta::test {
namespace {

const stackmux::AccessMethodDesc stand_in{"stand-in", {}};

void install_default_tree() {
    kernel::install_default_sap_tree();
    stackmux::install_access_method(kernel::access_method::lan, &stand_in);
    stackmux::install_access_method(kernel::access_method::x25, &stand_in);
}

}  // namespace

LibraryOnEngine::LibraryOnEngine() : operator_minor(start_with_default_tree()) {
    cmd::x_mbx_init();
}

LibraryOnEngine::~LibraryOnEngine() {
    // The descriptor is below 0 when no connection was made or the test has ended it.
    if (ctx.command_descriptor >= 0) cmd::kesta_disconnect(ctx, nullptr);
    stackmux::install_access_method(kernel::access_method::lan, nullptr);
    stackmux::install_access_method(kernel::access_method::x25, nullptr);
}

UserStream LibraryOnEngine::start_with_default_tree() {
    stackmux::use_sap_tree(install_default_tree);
    return started_operator();
}

void LibraryOnEngine::connect() {
    ASSERT_EQ(cmd::kesta_connect("/dev/stackmux", nullptr, &ctx, &error), 0) << error;
}

}  // namespace kesta::test
