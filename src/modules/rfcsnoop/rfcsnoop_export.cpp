// The trace multiplexer's shared object shows the host its linkage.
#include "modules/rfcsnoop/rfcsnoop.h"
#include "platform/host/export/module_export.h"

KESTA_MODULE_EXPORT(kesta::rfcsnoop::rfcsnoop_linkage)
