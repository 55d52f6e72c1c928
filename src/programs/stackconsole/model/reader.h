// The console's reader of the stack configuration language: the statements that the console writes, and the few
// it accepts and passes over. What it cannot take ends the reading with a corrupt-configuration error.
#pragma once

#include <istream>
#include <ostream>

#include "programs/stackconsole/model/configuration.h"

namespace kesta::console {

/// Where the reader's messages go: characters that start no token are echoed on `out`, the syntax-error line
/// goes to `err`.
struct ReaderOutput {
    std::ostream& out;
    std::ostream& err;
};

/// Reads one file into the selected model. Throws a ConsoleError with a corrupt-configuration code at the first
/// statement that the console does not take; what was stored before it stays stored.
void read_configuration(std::istream& file, ModelSelector selector, Configuration& configuration, ReaderOutput output);

}  // namespace kesta::console
