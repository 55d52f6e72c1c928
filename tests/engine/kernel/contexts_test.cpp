#include "engine/kernel/contexts.h"

#include <gtest/gtest.h>

#include "engine/kernel/engine_start.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/stop.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

class ContextsTest : public EngineTest {
protected:
    void SetUp() override {
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = 40, .contexts = 3});
        add_entity({.number = 80, .boundary = true});
        start();
        act_as(40);
    }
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
    EXPECT_EQ(ositxcb(), no_context);
    EXPECT_EQ(osilxcb(2), second);
    EXPECT_EQ(osilxcb(0), nullptr);
    EXPECT_EQ(osilxcb(4), nullptr);
    osirxcb(second);
    EXPECT_EQ(osilxcb(2), nullptr);
    EXPECT_EQ(take()->number, 2);
    act_as(80);
    EXPECT_THROW(osirxcb(first), EngineStop) << "a context of another entity";
}

TEST_F(ContextsTest, TheLastContextOfAStoppingEntityClosesIt) {
    xcb* context = take();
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
    osiinit();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][6], 35);
    EXPECT_EQ(pdusize, 512);
    EXPECT_EQ(osiverent(41), 0);
    EXPECT_EQ(GLP, nullptr);
    EXPECT_EQ(osiverent(40), 1);
    EXPECT_TRUE(nothing_held());
}

TEST_F(ContextsTest, ContextsWithCountersCountTwice) {
    entity(40).entity.contexts_keep_counters = 1;
    entity(40).entity.context_counters = {2, 1};
    xcb* context = take();
    osigxxcb(context);
    ASSERT_NE(context->counters, nullptr);
    EXPECT_EQ(context->counters->count16, 2);
    EXPECT_EQ(entity(40).entity.free_contexts, 1);
    osirxcb(context);
    EXPECT_EQ(entity(40).entity.free_contexts, 3);
}

}  // namespace
}  // namespace kesta::kernel::test
