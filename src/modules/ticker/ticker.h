// The timer driver `ticker`: four timer units behind the clone node `/dev/ticker`. A start message gives a unit a
// period, counted in runs of the driver's half-second clock; from then on the driver sends a tick up the unit's
// stream once a period, until a stop or the close. It knows nothing of the engine it clocks.
#pragma once

#include <array>
#include <cstdint>

#include "platform/streams/registry.h"

namespace kesta::ticker {

inline constexpr int ticker_units = 4;

enum class UnitState : std::int32_t { free = 0, open = 1, running = 2 };

/// One timer unit.
struct TickerUnit {
    UnitState state = UnitState::free;
    std::int32_t index = 0;
    streams::Queue* rq = nullptr;
    streams::Queue* wq = nullptr;
    std::uint16_t period_less_one = 0;  ///< The period of the last start minus one (modulo 65536); 0 after a stop.
    std::uint16_t count = 0;            ///< Clock runs since the last tick fell due.
    std::uint16_t missed = 0;           ///< Ticks that fell due and could not be sent since the last one sent.
};

extern std::array<TickerUnit, ticker_units> tickerdev;

/// The driver's clock: 0 stops it, 1 starts it, 2 is one run.
enum ClockCommand : int { clock_stop = 0, clock_start = 1, clock_run = 2 };
void osi_clock(int command);

/// Resets the unit table (module start).
void tickerinit();
/// The unload check: 16 (EBUSY) while a unit is open, else 0; opens are refused meanwhile.
int tickerrelease();

extern const streams::StreamTab tickerinfo;
extern const streams::ModuleLinkage ticker_linkage;

}  // namespace kesta::ticker
