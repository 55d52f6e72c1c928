#include "lib/printers/optional_printers.h"

namespace kesta::printers {

// The X.25 packet printer and the presentation printer are not part of this library yet.
const OptionalPrinters optional_printers{};

}  // namespace kesta::printers
