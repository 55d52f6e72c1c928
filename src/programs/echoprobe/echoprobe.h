// echoprobe: asks the running engine whether a network entity, named by an NSAP or a host of its cache, answers
// CLNP echo requests, and tells the outcome in one line and its exit status.
#pragma once

#include "programs/echoprobe/probe.h"

namespace kesta::echoprobe {

/// The whole program.
int echoprobe_main(int argc, char** argv, const Clock& clock);

}  // namespace kesta::echoprobe
