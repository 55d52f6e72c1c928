/*
 * Checks how an entity's contexts are handed out, found by number and given back, and how the
 * engine goes through boot and start. The context functions work on the current entity, so the
 * tests choose it with act_as before they take or return one. Taking is a pair of calls, ositxcb
 * to ask and osigxcb to fetch. The start tests record the calls each entity receives, and the last
 * part runs a layer whose contexts carry a timer.
 */
#include "engine/kernel/contexts.h"

#include <gtest/gtest.h>

#include "engine/kernel/engine_start.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/stop.h"
#include "engine/kernel/timer_wheel.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

// An engine in which entity 40 owns three contexts and is the current one when a test begins.
class ContextsTest : public EngineTest {
protected:
    void SetUp() override {
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = 40, .contexts = 3});
        add_entity({.number = 80, .boundary = true});
        start();
        act_as(40);
    }
    // Asks first and then fetches; 0 from ositxcb means that a context is free.
    xcb* take() {
        EXPECT_EQ(ositxcb(), 0);
        return osigxcb();
    }
};

TEST_F(ContextsTest, ContextsAreNumberedAndTheLastGivenBackComesFirst) {
    xcb* first = take();
    xcb* second = take();
    xcb* third = take();
    EXPECT_EQ(first->number, 1);
    EXPECT_EQ(third->number, 3);
    EXPECT_EQ(second->entity_word, 40 | context_in_use);
    // All three are out by now.
    EXPECT_EQ(ositxcb(), no_context);
    EXPECT_EQ(osilxcb(2), second);
    // Numbers run from 1 to 3 here, so 0 and 4 lie just outside on either side.
    EXPECT_EQ(osilxcb(0), nullptr);
    EXPECT_EQ(osilxcb(4), nullptr);
    osirxcb(second);
    EXPECT_EQ(osilxcb(2), nullptr);
    EXPECT_EQ(take()->number, 2);
    // A context can be given back only while its own entity is current.
    act_as(80);
    EXPECT_THROW(osirxcb(first), EngineStop) << "a context of another entity";
}

TEST_F(ContextsTest, TheLastContextOfAStoppingEntityClosesIt) {
    xcb* context = take();
    // The entity still holds a context, so the stop has to wait until it is given back.
    entity(40).configuration.state = entity_state::stop_requested;
    reports.clear();
    osirxcb(context);
    EXPECT_EQ(entity(40).configuration.state, entity_state::closed);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][5], 0xC3) << "a report of class 3";
    EXPECT_EQ(reports[0][6], 34);
    EXPECT_TRUE(nothing_held());
}

TEST_F(ContextsTest, ASecondStartChangesNothing) {
    reports.clear();
    // SetUp has started the engine already. This call writes one report and leaves the entities
    // and the PDU size as they were.
    osiinit();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][6], 35);
    EXPECT_EQ(pdusize, 512);
    // There is no entity 41: the answer is 0 and the current entity becomes null, until 40 is
    // chosen below.
    EXPECT_EQ(osiverent(41), 0);
    EXPECT_EQ(GLP, nullptr);
    EXPECT_EQ(osiverent(40), 1);
    EXPECT_TRUE(nothing_held());
}

TEST_F(ContextsTest, ContextsWithCountersCountTwice) {
    entity(40).entity.contexts_keep_counters = 1;
    entity(40).entity.context_counters = {2, 1};
    xcb* context = take();
    // The counters use up a second context, which is why 3 free ones become 1. Giving the context
    // back returns both.
    osigxxcb(context);
    ASSERT_NE(context->counters, nullptr);
    EXPECT_EQ(context->counters->count16, 2);
    EXPECT_EQ(entity(40).entity.free_contexts, 1);
    osirxcb(context);
    EXPECT_EQ(entity(40).entity.free_contexts, 3);
}

}  // namespace
}  // namespace kesta::kernel::test

namespace kesta::kernel::test {
namespace {

/// An engine whose start the test watches.
class EngineStartTest : public EngineTest {
protected:
    // Entities 0 and 80 are not marked as boundaries here; the test expects the engine to do so
    // itself. Each entity notes its calls and hands the code back as its answer.
    void SetUp() override {
        add_entity({.number = 0});
        add_entity({.number = 40});
        add_entity({.number = 41});
        add_entity({.number = 80});
        for (int number : {0, 40, 41, 80}) {
            entity(number).on_spec = [this, number](int code, void*) {
                // The state is read during the call, because it has changed by the time the start
                // is over.
                calls.push_back({number, code, GDCP->state});
                return code;
            };
        }
    }
    struct Call {
        int entity;
        int code;
        std::int32_t state;  ///< The entity's state word during the call.
        friend bool operator==(const Call&, const Call&) = default;
    };
    std::vector<Call> calls;
};

TEST_F(EngineStartTest, BootPreparesEveryEntityAndStartStartsTheActiveOnes) {
    // Closed before boot: 41 still gets the boot call with code -4, but not the start call with
    // code 0.
    entity(41).configuration.state = entity_state::closed;
    osiboot();
    EXPECT_FALSE(engine_started());
    osiinit();
    const std::int32_t closed = entity_state::closed;
    EXPECT_EQ(calls, (std::vector<Call>{{0, -4, 'a'},
                                        {40, -4, 'a'},
                                        {41, -4, closed},
                                        {80, -4, 'a'},
                                        {0, 0, closed},
                                        {40, 0, closed},
                                        {80, 0, closed}}))
        << "an entity starts while its state reads closed, and a closed one is not started";
    EXPECT_TRUE(engine_started());
    EXPECT_EQ(entity(40).configuration.state, entity_state::active);
    EXPECT_TRUE(entity(0).entity.is_boundary());
    EXPECT_TRUE(entity(80).entity.is_boundary());
    EXPECT_FALSE(entity(40).entity.is_boundary());
    const std::vector<ReportRecord> written = records();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back().code, 42);
    EXPECT_EQ(written.back().text(0x8206), release_text);
    EXPECT_EQ(GCB.long_pool.count, default_interaction_pool_size);
    EXPECT_EQ(GCB.short_pool.count, default_interaction_pool_size);

    add_sap({.index = 5, .user = 80, .provider = 41});
    act_as(80);
    // Entity 41 was never started, so a SAP it should provide is refused.
    EXPECT_EQ(xtstsap(0, SapSide::user, 5), channel_refusal::not_usable);
    calls.clear();
    osiboot();
    EXPECT_TRUE(calls.empty()) << "a started engine is not booted again";
}

}  // namespace
}  // namespace kesta::kernel::test

namespace kesta::kernel::test {
namespace {

/// A layer's own context, with a timer that must stop when the context is given back.
struct TimedConnection : xcb {
    timcb retransmission;
    int retries = 0;
};

// Kept outside the fixture because the expiry function takes no arguments; SetUp sets it back to
// 0.
int timer_expiries = 0;

void count_expiry() {
    ++timer_expiries;
}

/// A layer entity that opens a context with a running timer for every connection request it is given.
void timed_layer_event() {
    if (GIP->code_word() != 0x2100 || ositxcb() != 0) return;
    // The cast holds because the layer is registered with context_kind<TimedConnection>(), so its
    // contexts are of this derived type and not bare xcb objects.
    auto* connection = static_cast<TimedConnection*>(osigxcb());
    sett2(connection->retransmission, count_expiry, 100, connection);
    // Leaves the context on the provider's side of the channel, where the test picks it up to give
    // it back.
    GCP->provider.context = connection;
}

class LayerContextTest : public EngineTest {
protected:
    void SetUp() override {
        add_entity({.number = 0, .boundary = true});
        add_layer({.number = 40,
                   .kind = 5,
                   .name = "timed",
                   .channels = 4,
                   .contexts = 4,
                   .context_kind = context_kind<TimedConnection>(),
                   .maximum_header = 8,
                   .service_bytes = {}},
                  {timed_layer_event});
        add_entity({.number = 50});
        add_entity({.number = 80, .boundary = true});
        add_sap({.index = 40, .user = 50, .provider = 40});
        start();
        timer_expiries = 0;
    }
};

TEST_F(LayerContextTest, AContextGivenBackStopsItsTimers) {
    chcb* channel = open_channel(40, 50);
    xfer(channel, 0, 0x2100);
    run();
    EXPECT_EQ(wheel.timnact, 1);
    // The context belongs to entity 40, which has to be current for osirxcb to accept it.
    act_as(40);
    osirxcb(static_cast<xcb*>(channel->provider.context));
    EXPECT_EQ(wheel.timnact, 0);
    // Moves the clock on to show that the stopped timer does not call its function later either.
    tick(12);
    EXPECT_EQ(timer_expiries, 0);
    act_as(50);
    // The channel outlives its context, so the user ends it before the check that nothing is held.
    xfer(channel, 0, 0x2403);
    run();
    EXPECT_TRUE(nothing_held());
}

}  // namespace
}  // namespace kesta::kernel::test
