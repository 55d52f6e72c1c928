// What a module's shared object shows the host: its linkage, and the variables that the settings may set.
#pragma once

#include <cstdint>

#include "platform/streams/registry.h"

/// The name of the function by which the host finds a module's linkage in its shared object.
#define KESTA_MODULE_LINKAGE_SYMBOL "kesta_module_linkage"

/// Makes `linkage` (a `kesta::streams::ModuleLinkage`) the module's own. Once in each module's shared object.
#define KESTA_MODULE_EXPORT(linkage)                                                                                  \
    extern "C" __attribute__((visibility("default"))) const ::kesta::streams::ModuleLinkage* kesta_module_linkage() { \
        return &(linkage);                                                                                            \
    }

/// A module variable: a 32-bit integer that the settings' [variables] may set when the module is loaded, before
/// its initialisation runs. At namespace scope, outside any unnamed namespace.
#define KESTA_MODULE_VARIABLE(name, initial)                              \
    extern "C" {                                                          \
    __attribute__((visibility("default"))) std::int32_t name = (initial); \
    }
