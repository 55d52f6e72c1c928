// The primitives of the programming interface (`sptype`) and the engine's events that carry them.
#pragma once

#include <cstdint>

namespace kesta::assoc {

/// The primitive of an engine event (only its low 16 bits count); 0 for none.
unsigned long event_ota(long event);

/// The engine event of a primitive with the result `res` of its parameters; 0 for none.
std::uint16_t event_ato(unsigned long sptype, long res);

}  // namespace kesta::assoc
