#include "lib/printers/optional_printers.h"

#include "lib/printers/presentation.h"

namespace kesta::printers {

// The X.25 packet printer is not part of this library yet.
const OptionalPrinters optional_printers{nullptr, nullptr, pres_print};

}  // namespace kesta::printers
