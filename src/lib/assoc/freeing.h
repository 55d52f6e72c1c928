// Releasing endpoint records and the attribute values of an environment.
#pragma once

#include "lib/assoc/endpoint.h"

namespace kesta::assoc {

/// Frees the current endpoint's record and all it owns; the table slot is the caller's to empty.
void free_ecb();

/// Frees the allocated values of an environment, leaving their presence bits.
void free_env(ApEnvironment* env);

}  // namespace kesta::assoc
