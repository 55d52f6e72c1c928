// The tests of the filter expression on one frame: where the LLC, LAPB, X.25, CLNP and transport headers lie in
// it, and how their fields compare with the expression's values. An octet that a test needs and the frame lacks
// makes the test false.
#pragma once

#include "base/octets.h"
#include "programs/framewatch/expression.h"

namespace kesta::framewatch {

/// Whether the expression selects the frame (MAC header first). The tracking forms of x25lcn and tpref learn from
/// the frames they see.
bool selects(Expression& expression, OctetSpan frame);

}  // namespace kesta::framewatch
