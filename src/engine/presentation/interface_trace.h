// The interface trace of presentation, ACSE and ROSE primitives: the rows that name each primitive and describe
// its chains and parameter fields, and the printer the kernel calls for a traced interaction of an ACSE or ROSE
// SAP. Primitives that pass through presentation unchanged are shown by the session layer's printer.
#pragma once

namespace kesta::presentation {

/// The session layer's printer of a primitive that passes through presentation: it shows the session row of the
/// current interaction with `letter` as the first letter of its name, or with `parameters_only` only that row's
/// parameters. Set when the engine is assembled (layers do not call one another); without it such primitives are
/// not shown.
using SessionRowPrinter = void (*)(bool parameters_only, char letter);
inline SessionRowPrinter session_rows = nullptr;

/// The printer in the trace slots of services 28 and 29 (`acsitf`): ACSE and ROSE primitives, and through
/// `psitf` the presentation primitives.
void acsitf();

/// Puts `acsitf` in the kernel's trace table under the ACSE and ROSE services. Plain presentation users (service
/// 6) have no printer: their interactions are dumped raw.
void register_presentation_trace();

/// The printer of the plain presentation primitives (`psitf`).
void psitf();

}  // namespace kesta::presentation
