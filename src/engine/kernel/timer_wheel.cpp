/*
 * Runs timers on a ring of slot lists: `sett2` files a timer in the slot where it falls due, or in
 * the farthest one, and `ositime` scans one slot a tick. They share `wheel`, whose cursor
 * `nxtscan` lets an expiry arm, stop or destroy timers during the scan.
 */
#include "engine/kernel/timer_wheel.h"

#include "engine/kernel/engine.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {

TimerWheel wheel;

namespace {

constexpr int last_slot = wheel_slots - 1;

int slot_after(int slot, int ticks) {
    return (slot + ticks) % wheel_slots;
}

void unlink(timcb& timer) {
    // When the timer due to be examined next is taken out, the cursor moves to its successor, so
    // the scan never follows a removed timer.
    if (wheel.nxtscan == &timer) wheel.nxtscan = timer.next;
    TimerWheel::SlotList& list = wheel.timtab[static_cast<std::size_t>(timer.slot)];
    (timer.previous ? timer.previous->next : list.head) = timer.next;
    (timer.next ? timer.next->previous : list.tail) = timer.previous;
    timer.next = timer.previous = nullptr;
}

void push_front(timcb& timer, int slot) {
    TimerWheel::SlotList& list = wheel.timtab[static_cast<std::size_t>(slot)];
    timer.slot = static_cast<std::int16_t>(slot);
    timer.previous = nullptr;
    timer.next = list.head;
    (list.head ? list.head->previous : list.tail) = &timer;
    list.head = &timer;
}

void push_back(timcb& timer, int slot) {
    TimerWheel::SlotList& list = wheel.timtab[static_cast<std::size_t>(slot)];
    timer.slot = static_cast<std::int16_t>(slot);
    timer.next = nullptr;
    timer.previous = list.tail;
    (list.tail ? list.tail->next : list.head) = &timer;
    list.tail = &timer;
}

void expire(timcb& timer) {
    // The timer is out of its list and unarmed before its expiry runs, so that call may arm it
    // again or free it; nothing here touches it afterwards.
    unlink(timer);
    timer.rounds = 0;
    --wheel.timnact;
    GLP = timer.entity;
    GCCP = timer.context;
    GDCP = timer.entity ? timer.entity->configuration : nullptr;
    GIP = nullptr;
    GCP = nullptr;
    timer.expiry();
}

}  // namespace

timcb::~timcb() {
    if (armed()) rstt(*this);
}

void settic(int tick_index) {
    GCB.tick_index = static_cast<std::int16_t>(tick_index);
    GCB.tick_length = tabtic[static_cast<std::size_t>(tick_index)];
}

timcb& sett2(timcb& timer, TimerExpiry expiry, std::int64_t delay, void* context) {
    const std::int64_t ticks = GCB.tick_length != 0 ? delay / GCB.tick_length : 0;
    if (ticks <= 0) osiexit(stop::timer_error);
    if (timer.armed()) {
        unlink(timer);
    } else {
        ++wheel.timnact;
    }
    // With 70 ticks the timer goes 63 slots ahead with 7 rounds. The 64th tick finds 6 left and
    // moves it 6 slots on, so it expires on tick 70.
    const int ahead = ticks < wheel_slots ? static_cast<int>(ticks) - 1 : last_slot;
    timer.rounds = static_cast<std::int32_t>(ticks - ahead);
    // A 64-tick timer armed by an expiry lands in the slot being scanned; at the front it is
    // behind the cursor, so this tick does not count it down.
    push_front(timer, slot_after(wheel.timnext, ahead));
    timer.expiry = expiry;
    timer.context = context;
    timer.entity = GLP;
    return timer;
}

timcb& rstt(timcb& timer) {
    if (!timer.armed()) return timer;
    unlink(timer);
    timer.rounds = 0;
    --wheel.timnact;
    return timer;
}

void ositime() {
    ++GTIME;
    const int slot = wheel.timnext;
    wheel.timnext = static_cast<std::int16_t>(slot_after(slot, 1));
    wheel.nxtscan = wheel.timtab[static_cast<std::size_t>(slot)].head;
    while (timcb* timer = wheel.nxtscan) {
        --timer->rounds;
        if (timer->rounds == 0) {
            expire(*timer);
        } else if (timer->rounds > last_slot) {
            // One round was counted above and 63 more go here, which makes 64 for the full turn.
            timer->rounds -= last_slot;
            wheel.nxtscan = timer->next;
        } else {
            const int destination = slot_after(slot, timer->rounds);
            timer->rounds = 1;
            unlink(*timer);
            push_back(*timer, destination);
        }
    }
}

void reset_timer_wheel() {
    wheel = TimerWheel{};
}

}  // namespace kesta::kernel
