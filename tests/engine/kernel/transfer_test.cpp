/*
 * Follows interactions between a user entity and a provider entity across one transport SAP. A
 * send with xfer, xferb or osiyfer queues an interaction, and run delivers what waits, recording
 * each delivery and calling the receiver's on_event hook. The tests check what arrives, in which
 * order, what state the channel passes through and that nothing stays held at the end. act_as
 * chooses the entity on whose behalf the next calls are made, so it has to precede a send from the
 * other side. The later tests make allocations fail, to see how a channel breaks when an
 * interaction cannot be built.
 */
#include "engine/kernel/transfer.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/kernel/debug_ring.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/stop.h"
#include "platform/streams/allocation_faults.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::hex;

constexpr int low = 0;
constexpr int provider = 40;
constexpr int user = 50;
constexpr int high = 80;
// An index into saptable, which only happens to equal the provider's entity number.
constexpr int sap = 40;

// The leading digit gives the direction: codes starting with 2 go from the user to the provider,
// those starting with 1 from the provider to the user. The last digit is the primitive, so data is
// 2 and abort is 3 in both directions.
constexpr CodeWord connect_request = 0x2100;
constexpr CodeWord connect_confirm = 0x1201;
constexpr CodeWord data_request = 0x2202;
constexpr CodeWord data_indication = 0x1202;
constexpr CodeWord abort_request = 0x2403;
constexpr CodeWord abort_indication = 0x1403;

std::vector<CodeWord> codes_of(const std::vector<Delivery>& deliveries) {
    std::vector<CodeWord> codes;
    for (const Delivery& delivery : deliveries) codes.push_back(delivery.code);
    return codes;
}

/// A transport SAP whose user is entity 50 and whose provider is entity 40, between two boundaries.
class TransferTest : public EngineTest {
protected:
    // Kept apart from SetUp so that a derived fixture can change the engine's settings after the
    // entities exist and before start.
    void assemble() {
        add_entity({.number = low, .boundary = true});
        add_entity({.number = provider});
        add_entity({.number = user});
        add_entity({.number = high, .boundary = true, .shortage_exemption = true});
        add_sap({.index = sap, .user = user, .provider = provider, .service = service::transport});
    }
    void SetUp() override {
        assemble();
        start();
    }

    /// The user opens a channel and sends a connection request.
    chcb* connect() {
        chcb* made = open_channel(sap, user);
        EXPECT_NE(made, nullptr);
        // The request only waits on the channel here; the provider sees it at the next run.
        xfer(made, 0, connect_request);
        return made;
    }

    /// A channel connected end to end: the provider confirms what it is asked.
    chcb* connected() {
        // The hook runs while the request is being delivered, when GCP is the channel it came on,
        // so the confirm goes back on the same channel.
        entity(provider).on_event = [](const Delivery& d) {
            if (d.code == connect_request) xfer(GCP, 0, connect_confirm);
        };
        chcb* made = connect();
        run();
        // Without the hook and the recorded deliveries, a test sees only what it sends itself on
        // the connected channel.
        entity(provider).on_event = nullptr;
        deliveries.clear();
        return made;
    }
};

TEST_F(TransferTest, ConnectConfirmDataAndAbortArriveInOrder) {
    entity(provider).on_event = [](const Delivery& d) {
        if (d.code == connect_request) xfer(GCP, 0, connect_confirm);
    };
    chcb* made = connect();
    run();
    EXPECT_EQ(made->state(), ChannelState::connected);
    act_as(user);
    // The value 0x80 arrives as the single parameter octet, while the chain arrives apart from it
    // as chain1.
    xferb(made, chain_of(hex("01 02 03")), {}, 0x80, data_request);
    run();
    act_as(user);
    xfer(made, 0, abort_request);
    run();
    ASSERT_EQ(codes_of(deliveries),
              (std::vector<CodeWord>{connect_request, connect_confirm, data_request, abort_request}));
    EXPECT_EQ(deliveries[0].entity, provider);
    EXPECT_EQ(deliveries[1].entity, user);
    EXPECT_EQ(deliveries[2].chain1, hex("01 02 03"));
    EXPECT_EQ(deliveries[2].parameters, hex("80"));
    EXPECT_TRUE(nothing_held());

    made = connected();
    act_as(user);
    // No run separates the data from the abort this time, so the data is still waiting when the
    // abort is sent.
    xferb(made, chain_of(hex("01 02 03")), {}, 0x80, data_request);
    xfer(made, 0, abort_request);
    run();
    EXPECT_EQ(codes_of(deliveries), (std::vector<CodeWord>{abort_request}))
        << "an abort discards the data that waits before it";
    EXPECT_TRUE(nothing_held());
}

TEST_F(TransferTest, AnAbortDiscardsDataWaitingInBothDirections) {
    chcb* made = connected();
    act_as(user);
    xferb(made, chain_of(hex("0A")), {}, 0x80, data_request);
    act_as(provider);
    xferb(made, chain_of(hex("0B")), {}, 0x80, data_indication);
    act_as(user);
    xfer(made, 0, abort_request);
    // The channel stays in closing until the abort is delivered, and only then can it be released.
    EXPECT_EQ(made->state(), ChannelState::closing);
    run();
    EXPECT_EQ(codes_of(deliveries), (std::vector<CodeWord>{abort_request}));
    EXPECT_TRUE(nothing_held());
}

TEST_F(TransferTest, CrossedAbortsDeliverNothingAndReleaseTheChannel) {
    chcb* made = connected();
    act_as(user);
    xferb(made, chain_of(hex("0A")), {}, 0x80, data_request);
    xfer(made, 0, abort_request);
    act_as(provider);
    // Each side's abort answers the other's, so both are withdrawn along with the waiting data and
    // neither entity is told.
    xfer(made, 0, abort_indication);
    run();
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(nothing_held());
}

TEST_F(TransferTest, ADisconnectBeforeDeliveryCancelsTheRequest) {
    chcb* made = connect();
    EXPECT_EQ(made->state(), ChannelState::requested);
    // No run has taken place, so the connection request is still queued and can be withdrawn
    // together with the channel.
    xfer(made, 0, abort_request);
    run();
    EXPECT_TRUE(deliveries.empty()) << "the provider never hears of the channel";
    EXPECT_TRUE(nothing_held());
}

TEST_F(TransferTest, AnOrderlyEndReleasesTheChannelOnceDelivered) {
    chcb* made = connected();
    // The check runs inside the delivery: the channel must already be released when the user is
    // told of the end, not just afterwards.
    entity(user).on_event = [](const Delivery& d) { EXPECT_EQ(GCP->state(), ChannelState::released) << d.code; };
    act_as(provider);
    xfer(made, 0, 0x1803);
    run();
    EXPECT_EQ(codes_of(deliveries), (std::vector<CodeWord>{0x1803}));
    EXPECT_TRUE(nothing_held());
}

TEST_F(TransferTest, AnswersOnAReleasedChannelAreDropped) {
    chcb* made = connected();
    // Answers from within the delivery, when the channel is already released. If the answer were
    // not dropped, the provider would show up as a second delivery.
    entity(user).on_event = [](const Delivery&) { xfer(GCP, 0, abort_request); };
    act_as(provider);
    xfer(made, 0, abort_indication);
    run();
    EXPECT_EQ(codes_of(deliveries), (std::vector<CodeWord>{abort_indication}));
    EXPECT_TRUE(nothing_held());
}

TEST_F(TransferTest, AStoppedSideStillTakesPriorityInteractions) {
    chcb* made = connected();
    act_as(provider);
    // Suspends the side of the acting entity, so the provider stops receiving while the user can
    // still send.
    ChanSusp(made, nullptr);
    act_as(user);
    xfer(made, 0, data_request);
    xfer(made, 0, 0x2204);  // primitive 4, the expedited one of transport
    run();
    EXPECT_EQ(codes_of(deliveries), (std::vector<CodeWord>{0x2204}));
    act_as(provider);
    // Data sent first is delivered last: it was held while the expedited interaction passed, and
    // goes out once the provider is active again.
    ChanActive(made);
    run();
    EXPECT_EQ(codes_of(deliveries), (std::vector<CodeWord>{0x2204, data_request}));
}

int direct_calls = 0;

/// A direct-call hook that passes every interaction on itself, as the presentation entity does.
int take_directly(intcb* interaction, chcb*) {
    ++direct_calls;
    // A hook that returns 1 has taken the interaction over, so it must release it here or the
    // block would be lost.
    relinter(interaction);
    return 1;
}

TEST_F(TransferTest, TheDirectCallHookTakesDataOnlyWhenNothingWaitsAheadOfIt) {
    chcb* made = connected();
    direct_calls = 0;
    entity(provider).entity.dcdw = take_directly;
    act_as(user);
    // The values tell the three sends apart. Value 1 goes straight to the hook and never shows up
    // in deliveries. Value 2 is queued because the provider is suspended, and value 3 has to queue
    // behind it although the provider is active again. The run then delivers 02 and 03 in that
    // order.
    xfer(made, 1, data_request);
    EXPECT_EQ(direct_calls, 1);
    act_as(provider);
    ChanSusp(made, nullptr);
    act_as(user);
    xfer(made, 2, data_request);
    act_as(provider);
    ChanActive(made);
    act_as(user);
    xfer(made, 3, data_request);
    EXPECT_EQ(direct_calls, 1) << "data queued earlier must not be overtaken";
    run();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].parameters, hex("02"));
    EXPECT_EQ(deliveries[1].parameters, hex("03"));
    entity(provider).entity.dcdw = nullptr;
    xfer(made, 0, abort_request);
    run();
    EXPECT_TRUE(nothing_held());
}

TEST_F(TransferTest, TestsRefuseBadSapsInactiveEntitiesAndStoppedSaps) {
    // The answer depends on the acting entity, which must be the SAP's entity on the side that is
    // named.
    act_as(user);
    EXPECT_EQ(xtstsap(0, SapSide::provider, sap), channel_refusal::bad_sap) << "the user is not the provider";
    EXPECT_EQ(xtstsap(0, SapSide::user, 2000), channel_refusal::bad_sap);
    saptable[sap]->state = sap_state::stopped;
    EXPECT_EQ(xtstsap(0, SapSide::user, sap), channel_refusal::not_usable);
    saptable[sap]->state = sap_state::open;
    // The state of the entity at the other end counts too: the user is refused although its own
    // state has not changed.
    entity(provider).configuration.state = entity_state::closed;
    EXPECT_EQ(xtstsap(0, SapSide::user, sap), channel_refusal::not_usable);
    entity(provider).configuration.state = entity_state::active;
    EXPECT_EQ(xtstsap(0, SapSide::user, sap), 0);
    EXPECT_EQ(xtstsap(0, SapSide::user, sap), 0) << "a second test keeps the reserved block";
    // With 1 as the first argument the same bad SAP stops the engine instead of returning a
    // refusal.
    EXPECT_THROW(xtstsap(1, SapSide::user, 2000), EngineStop);
}

TEST_F(TransferTest, ChannelsAreNumberedFromTheProvidersFreeSlots) {
    std::vector<chcb*> made;
    act_as(user);
    for (int i = 0; i < 8; ++i) {
        // A successful test reserves the block that getchcb then takes, so the two calls go in
        // pairs.
        ASSERT_EQ(xtstsap(0, SapSide::user, sap), 0);
        made.push_back(getchcb(SapSide::user, sap));
        EXPECT_EQ(made.back()->number(), i + 1);
    }
    // The provider's eight slots are all taken, so a ninth channel is refused.
    EXPECT_EQ(xtstsap(0, SapSide::user, sap), channel_refusal::no_resources);
    xfer(made[2], 0, connect_request);
    // Cancelling the request before delivery releases the channel at index 2, which had number 3,
    // and its slot becomes the one free slot.
    xfer(made[2], 0, abort_request);
    run();
    ASSERT_EQ(xtstsap(0, SapSide::user, sap), 0);
    EXPECT_EQ(getchcb(SapSide::user, sap)->number(), 3) << "the slot given back is used first";
}

TEST_F(TransferTest, ConnectionlessTransfersGoToTheOtherEntityOrAreRefused) {
    act_as(user);
    // Returns 1 when the interaction is accepted and 0 when it is refused. In both cases osiyfer
    // takes it over, as the final check that nothing is held confirms.
    EXPECT_EQ(osiyfer(interaction_of(0x2000, hex("01 02"), chain_of(hex("33"))), sap), 1);
    run();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].entity, provider);
    EXPECT_EQ(deliveries[0].parameters, hex("01 02"));
    EXPECT_EQ(deliveries[0].chain1, hex("33"));
    EXPECT_EQ(deliveries[0].channel, nullptr);

    entity(user).configuration.state = entity_state::stop_requested;
    act_as(provider);
    EXPECT_EQ(osiyfer(interaction_of(0x1000, {}, chain_of(hex("44"))), sap), 0);
    EXPECT_NE(std::string_view(debug_ring.begin_texte).find("osiyfer, relinter, 2\n"), std::string_view::npos);
    EXPECT_EQ(osiyfer(interaction_of(0x1000, {}), 999), 0);
    entity(user).configuration.state = entity_state::active;
    EXPECT_TRUE(nothing_held());
}

TEST_F(TransferTest, APooledInteractionWithAWrongMagicStopsTheEngine) {
    streams::fail_allocations(streams::Allocator::message_blocks);
    // With message blocks failing, get_interaction must turn to the pools, and a size of 1 is
    // served from the short pool whose first entry is spoiled here.
    GCB.short_pool.first->magic = 0x00C0FFEE;
    EXPECT_THROW(get_interaction(1), EngineStop);
    streams::stop_failing_allocations(streams::Allocator::message_blocks);
}

TEST_F(TransferTest, BuildersFallBackOnThePoolsAndThenOnTheSpare) {
    streams::fail_allocations(streams::Allocator::message_blocks);
    std::vector<intcb*> taken;
    // Each request of the full parameter size uses up one entry of the long pool, which leaves the
    // next such request nothing but the spare.
    for (int i = 0; i < default_interaction_pool_size; ++i) taken.push_back(get_interaction(parameter_area_size));
    EXPECT_EQ(GCB.long_pool.count, 0);
    EXPECT_EQ(get_interaction(parameter_area_size), &GCB.spare);
    taken.push_back(get_interaction(1));
    EXPECT_NE(taken.back(), &GCB.spare) << "the short pool is still full";
    for (intcb* interaction : taken) relinter(interaction);
    // Releasing the spare must leave it in place with its magic intact, ready for the next builder
    // that finds no memory.
    relinter(&GCB.spare);
    streams::stop_failing_allocations(streams::Allocator::message_blocks);
    EXPECT_EQ(GCB.spare.magic, interaction_magic) << "the spare is never pooled";
    EXPECT_TRUE(nothing_held());
}

/// The same engine without interaction pools, so that a builder that finds no memory sends the spare.
class TransferWithoutMemoryTest : public TransferTest {
protected:
    void SetUp() override {
        assemble();
        // Has to come after assemble and before start, so that the engine starts with no long
        // interactions to fall back on.
        GCB.long_pool.count = 0;
        start();
    }

    /// A channel on which nothing was sent yet.
    chcb* created() { return open_channel(sap, user); }
    /// A channel whose connection request waits undelivered.
    chcb* requested() { return connect(); }
    /// A connected channel that its provider aborted; the abort still waits for the user.
    chcb* aborted_by_provider() {
        chcb* made = connected();
        act_as(provider);
        xfer(made, 0, abort_indication);
        return made;
    }
    /// A connected channel broken towards both entities for want of memory, their error interactions waiting.
    chcb* broken() {
        chcb* made = connected();
        // Only this one send meets the failure. Allocation works again before anything is
        // delivered, so the waiting error interactions go out normally.
        streams::fail_allocations(streams::Allocator::message_blocks);
        act_as(user);
        xfer(made, 0, data_request);
        streams::stop_failing_allocations(streams::Allocator::message_blocks);
        return made;
    }
};

TEST_F(TransferWithoutMemoryTest, ADataSendWithoutMemoryBreaksTheChannelTowardsTheSenderFirst) {
    struct Case {
        int sender;
        CodeWord data;
    };
    for (const Case& send : {Case{user, data_request}, Case{provider, data_indication}}) {
        SCOPED_TRACE(send.sender);
        chcb* made = connected();
        streams::fail_allocations(streams::Allocator::message_blocks);
        act_as(send.sender);
        xfer(made, 0, send.data);
        // Both entities know of a connected channel, so each has to be told of the break, and the
        // channel waits for both deliveries.
        EXPECT_EQ(made->state(), ChannelState::both_closing);
        streams::stop_failing_allocations(streams::Allocator::message_blocks);
        run();
        ASSERT_EQ(deliveries.size(), 2u);
        EXPECT_EQ(deliveries[0].entity, send.sender) << "the sender hears of the break first";
        for (const Delivery& delivery : deliveries) {
            // The user's abort carries the octet FC as its parameter, while the provider's carries
            // none. When the provider is the sender the contents stay the same and only the order
            // turns round.
            if (delivery.entity == user) {
                EXPECT_EQ(delivery.code, abort_indication);
                EXPECT_EQ(delivery.parameters, hex("FC"));
            } else {
                EXPECT_EQ(delivery.entity, provider);
                EXPECT_EQ(delivery.code, abort_request);
                EXPECT_TRUE(delivery.parameters.empty());
            }
        }
        deliveries.clear();
        EXPECT_TRUE(nothing_held());
    }
}

}  // namespace
}  // namespace kesta::kernel::test

namespace kesta::kernel::test {
namespace {

TEST_F(TransferWithoutMemoryTest, ARequestWithoutMemoryBreaksTheNewChannelAndReleasesWhatWaited) {
    chcb* made = connect();
    act_as(provider);
    // Puts data in the opposite direction on a channel whose request is still undelivered, so that
    // the break has something to release on both sides.
    xferb(made, chain_of(hex("0C")), {}, 0, data_indication);
    streams::fail_allocations(streams::Allocator::message_blocks);
    act_as(user);
    xfer(made, 0, data_request);
    streams::stop_failing_allocations(streams::Allocator::message_blocks);
    // The provider has not heard of the channel yet, so only the user needs telling: closing, not
    // both_closing.
    EXPECT_EQ(made->state(), ChannelState::closing);
    run();
    ASSERT_EQ(codes_of(deliveries), (std::vector<CodeWord>{abort_indication})) << "the request is withdrawn";
    EXPECT_EQ(deliveries[0].entity, user);
    EXPECT_EQ(deliveries[0].parameters, hex("FC"));
    EXPECT_TRUE(nothing_held());
}

}  // namespace
}  // namespace kesta::kernel::test

namespace kesta::kernel::test {
namespace {

/// The user sends an interaction for which no memory could be had, in each state of a channel.
TEST_F(TransferWithoutMemoryTest, AnInteractionWithoutMemoryBreaksTheChannelAsItsStateAllows) {
    // The field after is the state straight after the send, before any delivery; delivered lists
    // what the run then brings, in order. The function made builds the channel only when its case
    // is reached, so earlier cases have already released theirs.
    struct Case {
        const char* name;
        std::function<chcb*()> made;
        CodeWord sent;
        ChannelState after;
        std::vector<std::pair<int, CodeWord>> delivered;
    };
    // Who gets told depends on who knows of the channel and who has finished with it. On a new or
    // merely requested channel the provider knows nothing, so an abort by the user releases it in
    // silence. On a channel broken both ways the user's abort withdraws the interaction waiting
    // for the user and leaves the provider's, which takes the state from both_closing to closing.
    // Data sent on a channel that is already closing changes nothing.
    const std::vector<Case> cases{
        {"created, request",
         [this] { return created(); },
         connect_request,
         ChannelState::closing,
         {{user, abort_indication}}},
        {"created, abort", [this] { return created(); }, abort_request, ChannelState::released, {}},
        {"requested, abort", [this] { return requested(); }, abort_request, ChannelState::released, {}},
        {"connected, abort",
         [this] { return connected(); },
         abort_request,
         ChannelState::closing,
         {{provider, abort_request}}},
        {"closing, data",
         [this] { return aborted_by_provider(); },
         data_request,
         ChannelState::closing,
         {{user, abort_indication}}},
        {"closing, abort", [this] { return aborted_by_provider(); }, abort_request, ChannelState::released, {}},
        {"both closing, data",
         [this] { return broken(); },
         data_request,
         ChannelState::both_closing,
         {{user, abort_indication}, {provider, abort_request}}},
        {"both closing, abort",
         [this] { return broken(); },
         abort_request,
         ChannelState::closing,
         {{provider, abort_request}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chcb* made = c.made();
        // Set only after the channel has been built, because building it needs message blocks as
        // well.
        streams::fail_allocations(streams::Allocator::message_blocks);
        act_as(user);
        xfer(made, 0, c.sent);
        streams::stop_failing_allocations(streams::Allocator::message_blocks);
        EXPECT_EQ(made->state(), c.after);
        run();
        std::vector<std::pair<int, CodeWord>> delivered;
        for (const Delivery& delivery : deliveries) delivered.emplace_back(delivery.entity, delivery.code);
        EXPECT_EQ(delivered, c.delivered);
        deliveries.clear();
        EXPECT_TRUE(nothing_held());
    }
}

}  // namespace
}  // namespace kesta::kernel::test
