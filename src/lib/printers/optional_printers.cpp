/*
 * Fills the table with X.25 and presentation printers, leaving no entry null.
 */
#include "lib/printers/optional_printers.h"

#include "lib/printers/presentation.h"
#include "lib/printers/x25.h"

namespace kesta::printers {

const OptionalPrinters optional_printers{x25_print, print_x25_msg, pres_print};

}  // namespace kesta::printers
