// The multiplexer's shared object shows the host its linkage, with its two user interfaces installed.
#include "modules/stackmux/clns_tables.h"
#include "modules/stackmux/opi/down_path.h"
#include "modules/stackmux/stackmux_module.h"
#include "modules/stackmux/tpi/provider.h"
#include "platform/host/export/module_export.h"

namespace {
// Runs when the object is loaded, before the module starts.
[[maybe_unused]] const bool user_interfaces_installed =
    (kesta::stackmux::opi::install_programming_interface(),
     kesta::stackmux::tpi::install_transport_provider_interface(), kesta::stackmux::install_clns_table_queries(), true);
}  // namespace

KESTA_MODULE_EXPORT(kesta::stackmux::stackmux_linkage)
