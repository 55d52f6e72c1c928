// The timer driver's shared object shows the host its linkage.
#include "modules/ticker/ticker.h"
#include "platform/host/export/module_export.h"

KESTA_MODULE_EXPORT(kesta::ticker::ticker_linkage)
