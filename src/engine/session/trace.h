// The primitive trace of the session service: the rows that name each session primitive and describe its
// parameters for the kernel's printer, and the printer the presentation trace borrows for the primitives that pass
// through it.
#pragma once

namespace kesta::session {

/// `sitf`: prints the current interaction `GIP` of the session service.
void sitf();

/// `ssitf`: prints the session row of the current interaction once, under a name whose first letter is `letter`,
/// or, with `parameters_only`, as its parameters alone.
void ssitf(bool parameters_only, char letter);

/// Puts `sitf` in the kernel's trace table under the session service.
void register_session_trace();

}  // namespace kesta::session
