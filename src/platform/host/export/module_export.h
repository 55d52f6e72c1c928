// What a module's shared object shows the host: its linkage, and the variables that the settings may set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/streams/registry.h"

namespace kesta::host {

/// A variable of a module that the settings' [variables] may set, with the values it takes.
struct ModuleVariable {
    const char* name;
    std::int32_t* place;
    std::int32_t lowest;
    std::int32_t highest;
};

/// The variables that this shared object declares. Inline functions are hidden, so each module has a list of its
/// own.
inline std::vector<ModuleVariable>& declared_variables() {
    static std::vector<ModuleVariable> variables;
    return variables;
}

inline bool declare_variable(const ModuleVariable& variable) {
    declared_variables().push_back(variable);
    return true;
}

}  // namespace kesta::host

/// The name of the function by which the host finds a module's linkage in its shared object.
#define KESTA_MODULE_LINKAGE_SYMBOL "kesta_module_linkage"
/// The name of the function by which the host finds the variables a module's shared object declares.
#define KESTA_MODULE_VARIABLES_SYMBOL "kesta_module_variables"

/// Makes `linkage` (a `kesta::streams::ModuleLinkage`) the module's own, and shows the host the module's variables.
/// Once in each module's shared object.
#define KESTA_MODULE_EXPORT(linkage)                                                                                  \
    extern "C" __attribute__((visibility("default"))) const ::kesta::streams::ModuleLinkage* kesta_module_linkage() { \
        return &(linkage);                                                                                            \
    }                                                                                                                 \
    extern "C" __attribute__((visibility("default"))) const ::kesta::host::ModuleVariable* kesta_module_variables(    \
        std::size_t* count) {                                                                                         \
        *count = ::kesta::host::declared_variables().size();                                                          \
        return ::kesta::host::declared_variables().data();                                                            \
    }

/// A module variable: a 32-bit integer from `lowest` to `highest` that the settings' [variables] may set when the
/// module is loaded, before its initialisation runs. At namespace scope, outside any unnamed namespace. The host
/// sets only what a module declares so, and refuses at its start a name that no module declares, or a value out
/// of its range.
#define KESTA_MODULE_VARIABLE(name, initial, lowest, highest)                   \
    std::int32_t name = (initial);                                              \
    namespace {                                                                 \
    [[maybe_unused]] const bool name##_declared =                               \
        ::kesta::host::declare_variable({#name, &(name), (lowest), (highest)}); \
    }
