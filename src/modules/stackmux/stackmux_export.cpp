// The multiplexer's shared object shows the host its linkage.
#include "modules/stackmux/stackmux_module.h"
#include "platform/host/export/module_export.h"

KESTA_MODULE_EXPORT(kesta::stackmux::stackmux_linkage)
