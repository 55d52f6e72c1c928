// The shared object of the connectionless TPI module.
#include "modules/dgxport/dgxport.h"
#include "platform/host/export/module_export.h"

KESTA_MODULE_EXPORT(kesta::dgxport::linkage())
