/*
 * Drives the ticker driver through a simulated STREAMS host and compares the control messages it
 * sends up with exact octets. Time passes only when a test calls advance, so the number of clock
 * runs between two reads is known. A start names a period in its last two octets, is confirmed,
 * and then yields one tick per period. The tests read the queue empty between steps, because a
 * leftover message would show up in the next comparison.
 */
#include "modules/ticker/ticker.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "messages/stream_ioctls.h"
#include "support/octets.h"
#include "support/streams/streams_harness.h"

namespace kesta::test {
namespace {

using namespace streams;

/// One run of the driver's clock, in ticks of the host's.
constexpr Ticks clock_run = hz / 2;

class Ticker : public ::testing::Test {
protected:
    Ticker() {
        // Both nodes lead to the same driver. Repeated opens of "ticker" reach different units,
        // while "ticker2" stands for one fixed unit, number 2. Their access is privileged, hence
        // the privileged caller in the opens below.
        harness.add(ticker::ticker_linkage);
        harness.add_node("ticker", "ticker", 0, true, NodeAccess::privileged);
        harness.add_node("ticker2", "ticker", 2, false, NodeAccess::privileged);
    }
    ~Ticker() override {
        // The streams have to be closed before the count, since blocks still queued in an open one
        // would look like a leak. The harness is a member and so still exists while this body
        // runs.
        harness.registry.close_all();
        EXPECT_EQ(block_census(), harness.blocks_at_start());
    }

    UserStream open_unit() { return harness.open("ticker", StreamsHarness::privileged); }

    /// The control parts waiting at the stream head, in order.
    static std::vector<std::string> waiting(UserStream& unit) {
        // Reading goes on until a get returns an error, so the result is empty both when nothing
        // waits and when the stream has failed. A message without a control part is listed as an
        // empty one.
        std::vector<std::string> messages;
        for (auto message = unit.get(); message.error == 0; message = unit.get())
            messages.push_back(shown(message.control.value_or(Octets{})));
        return messages;
    }

    StreamsHarness harness;
};

using Messages = std::vector<std::string>;

// With period 2 the first run brings nothing, the second a tick, and four more runs two ticks.
TEST_F(Ticker, AStartedUnitTicksOncePerPeriodFromItsPthClockRun) {
    UserStream unit = open_unit();
    ASSERT_TRUE(unit.open());
    ASSERT_EQ(unit.put(hex("40 01 00 02"), std::nullopt), 0);
    EXPECT_EQ(waiting(unit), Messages{"80 21 00 02"});

    harness.advance(clock_run);
    EXPECT_TRUE(waiting(unit).empty());
    harness.advance(clock_run);
    EXPECT_EQ(waiting(unit), Messages{"80 11 00 00"});
    harness.advance(4 * clock_run);
    EXPECT_EQ(waiting(unit), (Messages{"80 11 00 00", "80 11 00 00"}));
}

TEST_F(Ticker, PeriodOneTicksAtEveryRunAndARestartAppliesTheNewPeriod) {
    UserStream unit = open_unit();
    ASSERT_EQ(unit.put(hex("40 01 00 01"), std::nullopt), 0);
    harness.advance(2 * clock_run);
    EXPECT_EQ(waiting(unit), (Messages{"80 21 00 01", "80 11 00 00", "80 11 00 00"}));

    // A restart counts from zero with the new period: two runs bring just the confirmation of
    // period 3, and the third brings the tick.
    ASSERT_EQ(unit.put(hex("40 01 00 03"), std::nullopt), 0);
    harness.advance(2 * clock_run);
    EXPECT_EQ(waiting(unit), Messages{"80 21 00 03"});
    harness.advance(clock_run);
    EXPECT_EQ(waiting(unit), Messages{"80 11 00 00"});
}

TEST_F(Ticker, AStopEndsOneUnitsTicksWhileTheOthersGoOn) {
    UserStream first = open_unit();
    UserStream second = open_unit();
    ASSERT_EQ(first.put(hex("40 01 00 01"), std::nullopt), 0);
    ASSERT_EQ(second.put(hex("40 01 00 01"), std::nullopt), 0);
    // The stop is confirmed behind the start's confirmation. Both units share one clock run below,
    // so stopping one must not stop the clock for the other.
    ASSERT_EQ(first.put(hex("40 02 00 00"), std::nullopt), 0);
    EXPECT_EQ(waiting(first), (Messages{"80 21 00 01", "80 23 00 00"}));
    harness.advance(clock_run);
    EXPECT_TRUE(waiting(first).empty());
    EXPECT_EQ(waiting(second), (Messages{"80 21 00 01", "80 11 00 00"}));
}

TEST_F(Ticker, AnUnknownCodeIsRefusedWithItsOwnLength) {
    UserStream unit = open_unit();
    // The refusal keeps the fifth octet, AA, and is as long as the request was.
    ASSERT_EQ(unit.put(hex("40 03 00 00 AA"), std::nullopt), 0);
    EXPECT_EQ(waiting(unit), Messages{"80 01 00 16 AA"});
}

TEST_F(Ticker, WhatIsNoTimerRequestEndsTheStreamWithAProtocolError) {
    struct Case {
        const char* what;
        std::optional<Octets> control;
        std::optional<Octets> data;
        bool high_priority;
    };
    const Case cases[]{
        {"a 3-octet M_PROTO", hex("40 01 00"), std::nullopt, false},
        {"an M_PCPROTO", hex("40 01 00 02"), std::nullopt, true},
        {"an M_DATA", std::nullopt, hex("40 01 00 02"), false},
    };
    // Each case ends its stream in error, so each opens a unit of its own and closes it again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserStream unit = open_unit();
        ASSERT_EQ(unit.put(c.control, c.data, c.high_priority), 0);
        EXPECT_EQ(unit.get().error, EPROTO);
        unit.close();
    }
}

TEST_F(Ticker, AStartByIoctlCountsOnlyTheCommandsLowHalf) {
    UserStream unit = open_unit();
    // The low half of 0x00014001 is 0x4001, the start; its data must be the two-octet period, so
    // one octet is refused. In the next command the low half is 5, which is no command, although
    // the upper half is the same.
    EXPECT_EQ(unit.ioctl(0x00014001, hex("00")).error, EINVAL);
    EXPECT_EQ(unit.ioctl(0x00010005, hex("00 01")).error, EINVAL);
    EXPECT_EQ(unit.ioctl(0x00014001, hex("00 01")).error, 0);
    harness.advance(clock_run);
    // A start by ioctl is answered by the ioctl itself, so no confirmation precedes the tick in
    // the stream.
    EXPECT_EQ(waiting(unit), Messages{"80 11 00 00"});
    EXPECT_EQ(unit.ioctl(0x4002).error, 0);
    harness.advance(clock_run);
    EXPECT_TRUE(waiting(unit).empty());
}

TEST_F(Ticker, TicksThatCannotBeSentAreCountedInTheNextOne) {
    UserStream unit = open_unit();
    ASSERT_EQ(unit.put(hex("40 01 00 01"), std::nullopt), 0);
    // The start's confirmation is taken off first, so that what is read later can come from ticks
    // alone.
    waiting(unit);
    // Period 1 makes each of the three runs owe a tick that finds no block. The next tick that can
    // be sent carries the 3 in its last two octets.
    harness.fail_allocb(3);
    harness.advance(3 * clock_run);
    harness.stop_failing();
    EXPECT_TRUE(waiting(unit).empty());
    harness.advance(clock_run);
    EXPECT_EQ(waiting(unit), Messages{"80 11 00 03"});
}

TEST_F(Ticker, AClockThatCannotArmItsNextRunGoesOnOnceKernelMemoryCanBeHad) {
    UserStream unit = open_unit();
    ASSERT_EQ(unit.put(hex("40 01 00 01"), std::nullopt), 0);
    waiting(unit);
    // The failed allocation hits the arming of the next run, not the tick of this one, which still
    // arrives. The three runs after it bring three ticks, so recovering costs none.
    harness.fail_kmem_alloc(1);
    harness.advance(clock_run);
    EXPECT_EQ(waiting(unit).size(), 1u);
    harness.advance(3 * clock_run);
    EXPECT_EQ(waiting(unit).size(), 3u) << "the clock runs on";
}

TEST_F(Ticker, FourUnitsAreOpenedOnceEachAndUnloadWaitsForTheirClose) {
    std::vector<UserStream> units;
    for (int i = 0; i < ticker::ticker_units; ++i) units.push_back(open_unit());
    EXPECT_EQ(harness.open_error("ticker", StreamsHarness::privileged), ENXIO);
    // Index 2 is closed because "ticker2" is unit 2: its open relies on the clone node having
    // handed out the units in order.
    units[2].close();
    EXPECT_EQ(harness.open("ticker2", StreamsHarness::privileged).open(), true);
    EXPECT_NE(harness.open_error("ticker2", StreamsHarness::privileged), 0);

    // Unloading is refused as long as a unit is open. After the unload, a plain open has to work
    // again with no further set-up.
    EXPECT_EQ(harness.registry.unload("ticker", StreamsHarness::privileged), EBUSY);
    harness.registry.close_all();
    EXPECT_EQ(harness.registry.unload("ticker", StreamsHarness::privileged), 0);
    EXPECT_TRUE(open_unit().open());
}

}  // namespace
}  // namespace kesta::test
