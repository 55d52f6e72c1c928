/*
 * Drives the scheduler step by step and checks which interactions are delivered, in what order,
 * and what remains afterwards. `act_as` chooses the sending entity, `xfer` and `xferb` queue an
 * interaction for the other side of the channel, and `run` dispatches. The fixture collects what
 * reaches an inner entity in `deliveries` and what crosses a boundary in `left`. The tests also
 * work directly on the engine's globals: the active queue in `GCB`, the shortage flags in `GCBM`,
 * the current channel `GCP` and the current interaction `GIP`.
 */
#include "engine/kernel/scheduler.h"

#include <gtest/gtest.h>

#include "engine/kernel/primitive_trace.h"
#include "engine/kernel/transfer.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::hex;

constexpr int provider = 40;
constexpr int user = 50;
constexpr int high = 80;
// The leading digit gives the direction: 2 for primitives a user sends down, 1 for those a
// provider sends up.
constexpr CodeWord connect_request = 0x2100;
constexpr CodeWord connect_confirm = 0x1201;
constexpr CodeWord data_indication = 0x1202;
constexpr CodeWord data_request = 0x2202;

/// Entity 50 above entity 40 on SAP 40, and the upper boundary above entity 40 on SAP 42.
class SchedulerTest : public EngineTest {
protected:
    void SetUp() override {
        add_entity({.number = 0, .boundary = true});
        add_entity({.number = provider});
        add_entity({.number = user});
        // Being exempt, this entity goes on receiving on SAP 42 during a shortage, while entity 50
        // on SAP 40 is suspended.
        add_entity({.number = high, .boundary = true, .shortage_exemption = true});
        add_sap({.index = 40, .user = user, .provider = provider});
        add_sap({.index = 42, .user = high, .provider = provider});
        start();
    }

    /// A connected channel on the SAP, opened by its user.
    chcb* connected(int sap, int opener) {
        // The provider answers only while the connection is made. The handler and the recorded
        // traffic are cleared afterwards, so a test sees nothing but its own interactions.
        entity(provider).on_event = [](const Delivery& d) {
            if (d.code == connect_request) xfer(GCP, 0, connect_confirm);
        };
        act_as(opener);
        EXPECT_EQ(xtstsap(0, SapSide::user, sap), 0);
        chcb* made = getchcb(SapSide::user, sap);
        xfer(made, 0, connect_request);
        run();
        entity(provider).on_event = nullptr;
        deliveries.clear();
        left.clear();
        return made;
    }

    // Sets the flag by hand; no allocation has to fail.
    void shortage(bool on) { GCBM.shortage = on ? ShortageFlags{Shortage::buffer_blocks} : ShortageFlags{}; }
};

TEST_F(SchedulerTest, PriorityElementsStandAheadInArrivalOrder) {
    std::array<intcb, 4> elements{};
    elements[0].flags = element::priority;
    elements[3].flags = element::priority;
    for (intcb& element : elements) obaenq(&element);
    std::vector<QueueElement*> order;
    for (QueueElement* e = GCB.active.head; e != nullptr; e = e->next) order.push_back(e);
    EXPECT_EQ(order, (std::vector<QueueElement*>{&elements[0], &elements[3], &elements[1], &elements[2]}));
    // `last_priority` marks where the next priority element goes. Removing element 3 must move it
    // back to element 0, and removing element 0 must clear it; a stale pointer would link the next
    // priority element behind one that has left the queue.
    obadeq(&elements[3]);
    obadeq(&elements[0]);
    EXPECT_EQ(GCB.active.last_priority, nullptr) << "the next priority element goes to the head";
    obaenq(&elements[0]);
    EXPECT_EQ(GCB.active.head, &elements[0]);
    for (intcb* e : {&elements[0], &elements[1], &elements[2]}) obadeq(e);
    EXPECT_TRUE(GCB.active.empty());
}

TEST_F(SchedulerTest, AShortageSuspendsSidesThatAreNotExemptAndTheyResumeInOrder) {
    chcb* first = connected(40, user);
    chcb* second = connected(40, user);
    chcb* exempt = connected(42, high);
    // Set only after the connections stand, since the suspended sides could not have completed
    // them.
    shortage(true);
    act_as(provider);
    xferb(first, chain_of(hex("01")), {}, 0, data_indication);
    xferb(second, chain_of(hex("02")), {}, 0, data_indication);
    xferb(exempt, chain_of(hex("03")), {}, 0, data_indication);
    run();
    EXPECT_TRUE(deliveries.empty());
    ASSERT_EQ(left.size(), 1u) << "the exempt receiver keeps running";
    EXPECT_EQ(left[0].chain1, hex("03"));
    shortage(false);
    // Clearing the flag is followed by `Susp2Act`, which puts the suspended sides back on the
    // active queue in the order they were suspended.
    Susp2Act();
    run();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].chain1, hex("01"));
    EXPECT_EQ(deliveries[1].chain1, hex("02"));
}

// The data is on its way to the provider when the provider itself ends the channel. One delivery
// is expected, the user's 0x1803; the data is never delivered, and its buffers must be released
// all the same.
TEST_F(SchedulerTest, AReleaseDuringARunDropsWhatWaitsOnTheOtherSide) {
    chcb* made = connected(40, user);
    act_as(user);
    xferb(made, chain_of(hex("0A 0B")), {}, 0x80, data_request);
    act_as(provider);
    xfer(made, 0, 0x1803);
    // The provider holds back its own side, so that the user's end is delivered while the data still waits.
    ChanSusp(made, nullptr);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].code, 0x1803);
    EXPECT_TRUE(nothing_held()) << "the provider side was purged and taken off its queue";
}

TEST_F(SchedulerTest, InteractionsForABoundaryLeaveTheEngineAndTheHistoryWraps) {
    chcb* made = connected(42, high);
    act_as(provider);
    xfer(made, 7, data_indication);
    xfer(made, 8, data_indication);
    intcb* leaving = nullptr;
    int unused = -1;
    // `osiact` hands out one interaction per call and returns 1 while more work waits, otherwise
    // 0. The caller owns what it gets and must pass it to `relinter`; a null pointer says that
    // nothing was left to hand out.
    EXPECT_EQ(osiact(&leaving, &unused), 1) << "another element still waits";
    ASSERT_NE(leaving, nullptr);
    EXPECT_EQ(leaving->parameters[0], 7);
    EXPECT_EQ(unused, 0);
    relinter(leaving);
    EXPECT_EQ(osiact(&leaving, &unused), 0);
    relinter(leaving);
    EXPECT_EQ(osiact(&leaving, &unused), 0);
    EXPECT_EQ(leaving, nullptr);

    // Starts the history at entry 0. It holds 32 entries, so dispatches 1 to 32 fill it and the
    // 33rd, code 0x1225, lands on entry 0 and leaves the index at 1.
    history = {};
    // Primitives from 5 up: transport's expedited one, 4, would overtake the others.
    for (int i = 0; i < 33; ++i) xfer(made, 0, static_cast<CodeWord>(0x1205 + i));
    run();
    EXPECT_EQ(history.idx_histo, 1u);
    EXPECT_EQ(history.histo[0].code_word, 0x1205 + 32) << "the 33rd dispatch writes the first entry again";
    EXPECT_EQ(history.histo[1].code_word, 0x1206);
    EXPECT_EQ(history.histo[0].channel_number, made->number());
    EXPECT_EQ(history.histo[0].sap_index, 42);
    xfer(made, 0, 0x1403);
    run();
    EXPECT_TRUE(nothing_held());
}

TEST_F(SchedulerTest, AReceiverThatClearsTheInteractionKeepsIt) {
    chcb* made = connected(40, user);
    intcb* kept = nullptr;
    // Taking the interaction and leaving null in `GIP` tells the engine not to release it after
    // the delivery. Ownership passes to the receiver, which later calls `relinter` itself.
    entity(user).on_event = [&](const Delivery&) { kept = std::exchange(GIP, nullptr); };
    act_as(provider);
    xferb(made, chain_of(hex("11 22")), {}, 0, data_indication);
    run();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->magic, interaction_magic);
    relinter(kept);
    act_as(user);
    xfer(made, 0, 0x2403);
    run();
    EXPECT_TRUE(nothing_held());
}

TEST_F(SchedulerTest, TracedChannelsWriteTheTransferTheDispatchAndTheBuffers) {
    // Set before the channel is opened, so that the channel comes up traced; the records of the
    // connection are then discarded.
    entity(provider).entity.trace = 1;
    chcb* made = connected(40, user);
    EXPECT_TRUE(made->traced());
    reports.clear();
    act_as(provider);
    xferb(made, chain_of(hex("01 02 03")), {}, 0x80, data_indication);
    run();
    const std::vector<ReportRecord> written = records();
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[0].code, 13);
    EXPECT_EQ(written[0].values(0x8106), (std::vector<Octets>{hex("12 02")}));
    // One transfer gives four records in this order: 13 with code word 0x1202, 9 for the dispatch
    // to entity 50 (hex 32), 73 with the 0x80 passed to `xferb`, and 74 with the data octets.
    EXPECT_EQ(written[1].code, 9);
    EXPECT_EQ(written[1].values(0x0107), (std::vector<Octets>{hex("32")}));
    EXPECT_EQ(written[2].code, 73);
    EXPECT_EQ(written[2].values(0x0605), (std::vector<Octets>{hex("80")}));
    EXPECT_EQ(written[3].code, 74);
    EXPECT_EQ(written[3].values(0x0606), (std::vector<Octets>{hex("01 02 03")}));
    EXPECT_EQ(written[3].values(0x840C), (std::vector<Octets>{hex("5F"), hex("5F")}));
}

}  // namespace
}  // namespace kesta::kernel::test
