#include "modules/stackmux/control/compat_mode.h"

// A module variable: the host's settings find it by name in the shared object and may set it before the module
// starts.
extern "C" {
__attribute__((visibility("default"))) std::int32_t compat_mode = 0;
}
