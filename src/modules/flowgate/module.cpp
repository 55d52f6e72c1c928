// The shared object of the flow-control module.
#include "modules/flowgate/gate.h"
#include "platform/host/export/module_export.h"

KESTA_MODULE_EXPORT(kesta::flowgate::linkage())
