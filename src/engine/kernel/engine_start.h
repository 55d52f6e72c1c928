// Engine boot and start.
//
// At module start every entity prepares its static state (`osiboot`: spec code -4). The engine then waits, its
// configuration still changeable by the operator, until "Start" runs `osiinit`: pools and tables are made, every
// active entity is started (spec code 0), the boundary entities are marked and the PDU work area allocated, whose
// presence marks the engine as started.
#pragma once

#include <cstdint>
#include <string_view>

namespace kesta::kernel {

inline constexpr std::int32_t smallest_pdu_area = 512;
/// The size of the PDU work area, raised at start to the largest maximum PDU header.
inline std::int32_t pdusize = smallest_pdu_area;

/// The release text reported at start.
inline constexpr std::string_view release_text = "Kesta OSI engine 1.0";

/// Calls every entity's spec hook with the boot code; a started engine only answers that it is started (code 35).
void osiboot();
/// Starts the engine and reports it (code 42); a started engine only answers that it is started (code 35).
void osiinit();
/// Makes the interaction pools at start.
void plpint();
/// Makes the buffer control block pool; -1 when a block cannot be had.
int plpbcb();
/// Makes the entity with that number `GLP`: 1, or 0 with `GLP` null and a report naming the number.
int osiverent(int number);

/// Gives back the pools, tables and work area that the start made, so that the engine is as after boot; the
/// channels and contexts must be gone (module unload, and between tests).
void release_engine_tables();

}  // namespace kesta::kernel
