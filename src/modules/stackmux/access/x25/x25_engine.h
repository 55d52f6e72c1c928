// How the X.25 method calls into the engine: as the lower boundary entity, running the engine after each
// interaction it hands up.
#pragma once

#include "engine/kernel/engine.h"
#include "engine/kernel/environment.h"

namespace kesta::x25 {

inline void as_lower_boundary() {
    kernel::GLP = kernel::GCB.first_entity;
    kernel::GDCP = kernel::GLP != nullptr ? kernel::GLP->configuration : nullptr;
}

inline void run_engine() {
    if (kernel::driver.run_engine != nullptr) kernel::driver.run_engine();
}

}  // namespace kesta::x25
