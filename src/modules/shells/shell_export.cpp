// One shell's shared object: built once for each shell, with `KESTA_SHELL_LINKAGE` naming its linkage.
#include "modules/shells/device_shells.h"
#include "platform/host/export/module_export.h"

KESTA_MODULE_EXPORT(kesta::shells::KESTA_SHELL_LINKAGE)
