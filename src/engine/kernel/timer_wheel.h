// The timer wheel and the engine clock.
//
// Every protocol timer of the engine is a `timcb` inside an entity's own record, armed on one wheel of 64 slots.
// The timer access method calls `ositime` once for each tick it is given; a tick advances the clock, moves the wheel
// on by one slot and calls the expiry of each timer that has run out, with the entity and context that armed it
// current. A timer longer than one turn stays in its slot for several turns and moves, once less than a turn is
// left, to the slot where it expires.
#pragma once

#include <array>
#include <cstdint>

namespace kesta::kernel {

struct lecb;

/// The wheel's slots: a timer of t ticks, t < 64, lies t - 1 slots ahead of the one the next tick processes.
inline constexpr int wheel_slots = 64;

/// Called with no arguments; its entity is `GLP`, its context `GCCP`, and `GIP` and `GCP` are null.
using TimerExpiry = void (*)();

/// Timer block. It stops itself when it dies, so a context that holds one can be freed while it runs.
struct timcb {
    timcb* next = nullptr;
    timcb* previous = nullptr;
    TimerExpiry expiry = nullptr;
    void* context = nullptr;  ///< Made current as `GCCP`.
    lecb* entity = nullptr;   ///< The entity that armed it, made current as `GLP`.
    std::int32_t rounds = 0;  ///< 0: not armed.
    std::int16_t slot = 0;

    timcb() = default;
    timcb(const timcb&) = delete;
    timcb& operator=(const timcb&) = delete;
    ~timcb();

    bool armed() const { return rounds != 0; }
};

/// The tick lengths that `settic` chooses from.
inline constexpr std::array<std::uint16_t, 5> tabtic{1, 5, 10, 50, 100};
/// The tick index the driver sets at module start: one tick is 10 delay units.
inline constexpr int default_tick_index = 2;

/// Sets `GCB`'s tick index and tick length.
void settic(int tick_index);

/// Arms or re-arms `timer` to call `expiry` after `delay` units (a whole number of ticks, rounded down), with
/// `context` and the current entity. A delay shorter than one tick stops the engine (timer error).
timcb& sett2(timcb& timer, TimerExpiry expiry, std::int64_t delay, void* context);

/// Stops the timer; nothing when it is not armed.
timcb& rstt(timcb& timer);

/// One engine tick.
void ositime();

/// The wheel's state, for the operator's reports and for tests.
struct TimerWheel {
    struct SlotList {
        timcb* head = nullptr;
        timcb* tail = nullptr;
    };
    std::array<SlotList, wheel_slots> timtab{};
    std::int16_t timnext = 0;  ///< The slot the next tick processes.
    std::int32_t timnact = 0;  ///< Armed timers.
    timcb* nxtscan = nullptr;  ///< The timer the running tick examines next.
};
extern TimerWheel wheel;

/// Puts the wheel back as it is at load: no timer armed, slot 0 next.
void reset_timer_wheel();

}  // namespace kesta::kernel
