/*
 * Checks the timers that sett2 arms and rstt stops, on an engine whose clock advances only through
 * tick. One tick covers 10 units of delay, and wheel.timnact must equal the number of armed timers
 * at any moment. The expiry routines record the tick and the context they ran with in fired, and
 * some of them also stop or rearm a timer from inside the expiry.
 */
#include "engine/kernel/timer_wheel.h"

#include <gtest/gtest.h>

#include "engine/kernel/stop.h"
#include "support/engine/engine_fixture.h"

namespace kesta::kernel::test {
namespace {

std::vector<std::pair<std::uint64_t, void*>> fired;
timcb* to_stop = nullptr;

void note() {
    fired.emplace_back(GTIME, GCCP);
}
void note_and_stop_another() {
    note();
    if (to_stop != nullptr) rstt(*to_stop);
}

timcb* to_rearm = nullptr;
std::int64_t rearm_delay = 0;

// Needs to_rearm set before the timer is armed, since it is dereferenced without a check. Passing
// GCCP on keeps the same context for the next expiry.
void note_and_rearm() {
    note();
    sett2(*to_rearm, note_and_rearm, rearm_delay, GCCP);
}

class TimerWheelTest : public EngineTest {
protected:
    void SetUp() override {
        fired.clear();
        to_stop = nullptr;
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = 40});
        add_entity({.number = 80, .boundary = true});
        start();
        act_as(40);
    }
};

TEST_F(TimerWheelTest, DelaysFireAtTheirTickAcrossTurnsOfTheWheel) {
    timcb short_timer, one_turn, two_turns;
    int a = 0, b = 0, c = 0;
    sett2(short_timer, note, 10, &a);
    sett2(one_turn, note, 640, &b);
    sett2(two_turns, note, 1300, &c);
    EXPECT_EQ(wheel.timnact, 3);
    tick(130);
    EXPECT_EQ(fired, (std::vector<std::pair<std::uint64_t, void*>>{{1, &a}, {64, &b}, {130, &c}}));
    EXPECT_EQ(wheel.timnact, 0);
}

TEST_F(TimerWheelTest, ADelayBelowOneTickStopsTheEngineAndTheHostGoesOn) {
    timcb timer;
    try {
        // 9 units are less than the 10 of one tick, so the timer could not be given a tick to fire
        // at.
        sett2(timer, note, 9, nullptr);
        FAIL() << "the engine did not stop";
    } catch (const EngineStop& stop) {
        EXPECT_EQ(stop.code(), 7);
    }
    EXPECT_EQ(console, (std::vector<std::string>{"KESTA CRASH [7]: TU error"}));
}

TEST_F(TimerWheelTest, RearmingAndStoppingKeepTheCount) {
    timcb timer;
    sett2(timer, note, 25, nullptr);
    // Arming an armed timer replaces its delay instead of adding a second entry, so the count
    // stays at 1.
    sett2(timer, note, 30, nullptr);
    EXPECT_EQ(wheel.timnact, 1);
    rstt(timer);
    rstt(timer);
    EXPECT_EQ(wheel.timnact, 0);
    {
        timcb dies_armed;
        sett2(dies_armed, note, 100, nullptr);
    }
    EXPECT_EQ(wheel.timnact, 0) << "a timer stops when it dies";
    // Runs past ticks 2, 3 and 10, where the delays of 25, 30 and 100 would have fired.
    tick(20);
    EXPECT_TRUE(fired.empty());
}

TEST_F(TimerWheelTest, ATimerRearmedFromItsExpiryFiresAgainAfterItsDelay) {
    for (const auto& [delay, ticks] : {std::pair{10, 1}, std::pair{640, 64}, std::pair{700, 70}}) {
        fired.clear();
        timcb timer;
        to_rearm = &timer;
        rearm_delay = delay;
        sett2(timer, note_and_rearm, delay, nullptr);
        // Three periods give exactly three expiries; for a delay of 700 they come 70 ticks apart
        // within 210 ticks. The third expiry arms the timer again, hence the count of 1 below.
        tick(3 * ticks);
        ASSERT_EQ(fired.size(), 3u) << "delay " << delay;
        EXPECT_EQ(fired[1].first - fired[0].first, static_cast<std::uint64_t>(ticks)) << "delay " << delay;
        EXPECT_EQ(fired[2].first - fired[1].first, static_cast<std::uint64_t>(ticks)) << "delay " << delay;
        EXPECT_EQ(wheel.timnact, 1);
    }
}

TEST_F(TimerWheelTest, AnExpiryThatStopsTheNextTimerOfItsSlotSkipsIt) {
    timcb first, second;
    // Both timers fall due at tick 2, and the one armed later runs first. Swapping these two calls
    // would let this timer fire before the other could stop it.
    sett2(second, note, 20, &second);
    sett2(first, note_and_stop_another, 20, &first);
    to_stop = &second;
    tick(3);
    EXPECT_EQ(fired, (std::vector<std::pair<std::uint64_t, void*>>{{2, &first}}));
    EXPECT_EQ(wheel.timnact, 0);
}

}  // namespace
}  // namespace kesta::kernel::test
