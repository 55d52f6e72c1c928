// The shared object of the NPI mapping module.
#include "modules/nlmap/nlmap.h"
#include "platform/host/export/module_export.h"

KESTA_MODULE_EXPORT(kesta::nlmap::linkage())
