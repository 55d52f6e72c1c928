// The interface trace of presentation, ACSE and ROSE primitives: the rows that name each primitive and describe
// its chains and parameter fields, and the printer the kernel calls for a traced interaction of an ACSE or ROSE
// SAP. Primitives that pass through presentation unchanged are shown by the session layer's printer.
#pragma once

namespace kesta::presentation {

/// The session layer's printer of a primitive that passes through presentation: `mode` 0 shows the session row of
/// the current interaction with `letter` as the first letter of its name, mode 1 only that row's parameters. Set
/// when the engine is assembled; without it such primitives are not shown.
using SessionRowPrinter = void (*)(int mode, char letter);
inline SessionRowPrinter session_rows = nullptr;

/// The printer in the trace slots of services 28 and 29 (`acsitf`): ACSE and ROSE primitives, and through
/// `psitf` the presentation primitives.
void acsitf();

/// The printer of the plain presentation primitives (`psitf`).
void psitf();

}  // namespace kesta::presentation
