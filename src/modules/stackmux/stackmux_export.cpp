// The multiplexer's shared object shows the host its linkage, with the programming interface installed.
#include "modules/stackmux/opi/down_path.h"
#include "modules/stackmux/stackmux_module.h"
#include "platform/host/export/module_export.h"

namespace {
// Runs when the object is loaded, before the module starts.
[[maybe_unused]] const bool programming_interface_installed =
    (kesta::stackmux::opi::install_programming_interface(), true);
}  // namespace

KESTA_MODULE_EXPORT(kesta::stackmux::stackmux_linkage)
