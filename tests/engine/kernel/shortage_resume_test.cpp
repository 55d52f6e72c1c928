/*
 * Follows one shortage of message blocks from the first failed allocation to full recovery. The
 * session entity sends data down a connected transport channel; the failure raises the shortage
 * flag, the transport side is suspended, and a retry is left pending with STREAMS. Running `loop`
 * lets that retry refill the buffer pool and then run the engine through `driver.run_engine`,
 * which delivers the waiting data.
 */
#include <gtest/gtest.h>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/shortage_retry.h"
#include "engine/kernel/transfer.h"
#include "platform/streams/allocation_faults.h"
#include "platform/streams/scheduler.h"
#include "support/engine/engine_fixture.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::hex;

// A transport SAP between the network entity below and the session entity above.
constexpr int below = 0;
constexpr int transport = 40;
constexpr int session = 50;
constexpr int above = 80;
constexpr int transport_sap = 40;

constexpr int connect_primitive = 0;
constexpr int data_primitive = 2;
constexpr int disconnect_primitive = 3;
// A code word joins a direction, a phase and the number of the primitive.
constexpr CodeWord connect_request = code::down | code::set_up | connect_primitive;
constexpr CodeWord connect_confirm = code::up | code::data_phase | 1;
constexpr CodeWord data_request = code::down | code::data_phase | data_primitive;
constexpr CodeWord disconnect_request = code::down | code::abrupt_end | disconnect_primitive;

/// A connected transport channel, whose provider has no shortage exemption, and the STREAMS loop that runs
/// the shortage retry, which runs this engine.
class ShortageResume : public EngineTest {
protected:
    void SetUp() override {
        add_entity({.number = below, .boundary = true});
        add_entity({.number = transport});
        add_entity({.number = session});
        add_entity({.number = above, .boundary = true, .shortage_exemption = true});
        add_sap({.index = transport_sap, .user = session, .provider = transport, .service = service::transport});
        start();
        // The hook captures nothing and finds the fixture through this static pointer, so the
        // pointer must be set before a retry can run.
        running = this;
        driver.run_engine = [] { running->run(); };

        entity(transport).on_event = [](const Delivery& d) {
            if (d.code == connect_request) xfer(GCP, 0, connect_confirm);
        };
        act_as(session);
        channel = open_channel(transport_sap, session);
        ASSERT_NE(channel, nullptr);
        xfer(channel, 0, connect_request);
        run();
        entity(transport).on_event = nullptr;
        deliveries.clear();
    }
    void TearDown() override {
        streams::stop_failing_allocations(streams::Allocator::message_blocks);
        // Cancelled before the hook and `running` are cleared, since a retry that ran later would
        // have no fixture to call.
        KmxCancelRetry();
        driver = {};
        running = nullptr;
    }

    /// The session entity sends one octet of data as a data request.
    void send(std::uint8_t octet) {
        act_as(session);
        BufferChain data;
        ASSERT_EQ(nosigetb(data, 1, Placement::room_in_front), BufferStatus::done);
        osigwkb(*data, 1, Xcopyosi, &octet);
        // The chain is moved into the transfer, so the sender has nothing left to release.
        xferb(channel, std::move(data), {}, 0x80, data_request);
    }

    static inline ShortageResume* running = nullptr;
    streams::Scheduler loop;
    chcb* channel = nullptr;
};

TEST_F(ShortageResume, SuspendedSidesResumeInOrderAfterTheRetry) {
    // With the target at the full pool size, taking one buffer already leaves the pool short. It
    // then asks for a new block, and the failure of that request raises the flag.
    GCBM.buffer_refill_target = GCBM.buffer_pool_size;
    streams::fail_allocations(streams::Allocator::message_blocks);
    send(1);
    EXPECT_TRUE(GCBM.shortage.has(Shortage::buffer_blocks)) << "the buffer came from the reserve";
    send(2);
    run();
    EXPECT_TRUE(deliveries.empty()) << "the provider's side waits while the shortage lasts";
    EXPECT_EQ(retry.pending, RetryPending::bufcall);

    // Allocations still fail here, so this pass must leave the retry pending. Only the second
    // pass, after they succeed again, may deliver 01 and then 02.
    loop.run();
    EXPECT_FALSE(retry.pending.empty()) << "no retry runs while memory is still short";
    streams::stop_failing_allocations(streams::Allocator::message_blocks);
    loop.run();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].chain1, hex("01"));
    EXPECT_EQ(deliveries[1].chain1, hex("02"));
    EXPECT_TRUE(GCBM.shortage.empty());
    EXPECT_EQ(GCBM.buffer_count, GCBM.buffer_refill_target) << "the block pool was refilled to its target";

    // Ends the channel from the user's side, because an open channel would still count as held.
    act_as(session);
    xfer(channel, 0, disconnect_request);
    run();
    EXPECT_TRUE(nothing_held());
}

}  // namespace
}  // namespace kesta::kernel::test
