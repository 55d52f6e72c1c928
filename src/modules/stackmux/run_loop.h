// The engine's run loop: the one place where the driver runs the engine's dispatcher and routes every interaction
// that leaves it, up to a user interface or down to a lower access method.
#pragma once

#include <cstdint>

namespace kesta::stackmux {

/// Set while `ActivateKesta` runs; a call made from inside it returns at once and its work is done by the outer loop.
extern bool Osiactive;

/// Notes an engine that is down the first time `routine` refuses work for it, so that the warning is logged once a
/// crash.
void report_refusal(const char* routine);

/// Runs the engine until no interaction leaves it, and delivers each that does.
void ActivateKesta();

/// Sets the engine clock to one tick a second and boots every entity; once, at module load.
void OsiInitKesta();

}  // namespace kesta::stackmux
