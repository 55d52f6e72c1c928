/*
 * Exercises the retry that follows a shortage of buffers or frames. A stream that cannot go on
 * registers through KmxBufcall, for input with its message held on the write queue or for output
 * without one. The engine then waits on a single pending bufcall, or on a timeout when no bufcall
 * can be had. Running the scheduler fires that retry, which resumes output and then lets held
 * input reach its service procedure. The tests work on the globals GCB, GCBM, GLP, driver and
 * retry, so the fixture sets its hooks before a test and takes them out afterwards.
 */
#include "engine/kernel/shortage_retry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/scope.h"
#include "buffer_fixture.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/stop.h"
#include "platform/streams/kernel_log.h"
#include "support/octets.h"

namespace kesta::kernel::test {
namespace {

using kesta::test::hex;
using streams::Allocator;

int engine_runs = 0;
int service_runs = 0;
void count_engine_run() {
    ++engine_runs;
}
// Takes messages off until none is left, so a q_count of 0 afterwards shows that the service
// procedure ran on that queue.
void count_service_run(streams::Queue* queue) {
    ++service_runs;
    while (streams::getq(queue)) {
    }
}
const streams::QueueInit write_side{nullptr, count_service_run, nullptr, nullptr, nullptr};

/// One user stream: its queues, with input kept on the write queue until the retry schedules it.
struct UserStream {
    UserStream() {
        queues.read.q_flag.set(streams::QREADR);
        queues.write.q_qinfo = &write_side;
        queues.write.q_flag.set(streams::QPROCSON);
        // Without this, putting a message on the queue would schedule the service procedure by
        // itself, and a test could not tell that the retry had done it.
        streams::noenable(&queues.write);
        registration.queue = &queues.write;
        registration.device_type = 0x0100;
    }
    ~UserStream() { streams::flushq(&queues.write, 0); }

    // Declared ahead of the registration, which points into it, so that the queues are destroyed
    // last.
    streams::QueuePair queues;
    RetryRegistration registration;
};

class Retry : public BufferTest {
protected:
    Retry() {
        GCB = EngineControl{};
        users.entity_number = 80;
        GCB.upper_boundary = &users;
        GLP = &users;
        engine_runs = service_runs = 0;
        // The retry calls this hook to run the engine, so counting here shows how often it did
        // without any engine being started.
        driver.run_engine = count_engine_run;
        streams::set_log_sink([&](const streams::LogEntry& entry) { console.push_back(entry.text); });
    }
    // Any console line still held here fails the test, so a test that expects a line has to
    // compare it and then clear the list. The sink refers to this object and GCB points at users,
    // which is why both are reset before the members are destroyed.
    ~Retry() override {
        for (const auto& text : console) ADD_FAILURE() << "console: " << text;
        driver = {};
        GLP = nullptr;
        streams::set_log_sink(nullptr);
        GCB = EngineControl{};
    }

    bool register_input(UserStream& stream, Octets octets) {
        streams::Message message = streams::message_of(streams::M_DATA, octets);
        // BC_PUT makes the call put the message on the stream's write queue, where it waits for
        // the retry.
        return KmxBufcall(stream.registration, message, nullptr, 64, BufcallFlags{BC_IN, BC_PUT});
    }

    lecb users;
    std::vector<std::string> console;
};

TEST_F(Retry, RefusesAStreamThatAsksForBothDirectionsOrNeither) {
    UserStream stream;
    streams::Message message = streams::message_of(streams::M_DATA, hex("01"));
    EXPECT_FALSE(KmxBufcall(stream.registration, message, nullptr, 64, BufcallFlags{BC_OUT, BC_IN}));
    // BC_PUT alone names no direction, which is refused just as naming both is.
    EXPECT_FALSE(KmxBufcall(stream.registration, message, nullptr, 64, BC_PUT));
    EXPECT_EQ(console, (std::vector<std::string>{"[KmxBufcall] Inconsistency flag parameter (BC_OUT|BC_IN)",
                                                 "[KmxBufcall] Inconsistency flag parameter ~(BC_OUT|BC_IN)"}));
    console.clear();
    EXPECT_TRUE(message) << "the message stays the caller's";
    EXPECT_EQ(retry.first, nullptr);
    EXPECT_TRUE(retry.pending.empty());
}

TEST_F(Retry, CountsAStreamOnceAndKeepsItQueuedWhileItHoldsEitherKind) {
    UserStream stream;
    ASSERT_TRUE(register_input(stream, hex("01")));
    ASSERT_TRUE(register_input(stream, hex("02")));
    EXPECT_EQ(retry.input_registrations, 1);
    // The second message joins the first on the queue, but the stream already holds BC_IN, so the
    // count of input registrations stays at 1.
    EXPECT_EQ(stream.queues.write.q_count, 2u);
    streams::Message none;
    ASSERT_TRUE(KmxBufcall(stream.registration, none, nullptr, 64, BufcallFlags{BC_OUT, BC_HPRI}));
    EXPECT_EQ(retry.output_registrations, 1);

    EXPECT_TRUE(KmxUnBufcall(stream.registration, BC_IN));
    EXPECT_EQ(retry.first, &stream.registration) << "it still holds BC_OUT";
    EXPECT_TRUE(KmxUnBufcall(stream.registration, BC_OUT));
    EXPECT_EQ(retry.first, nullptr);
    // With nothing left to withdraw the call returns false, and the counts do not drop below zero.
    EXPECT_FALSE(KmxUnBufcall(stream.registration, BC_OUT));
    EXPECT_EQ(retry.input_registrations + retry.output_registrations, 0);
}

TEST_F(Retry, OneKernelRetryServesEveryShortage) {
    ASSERT_TRUE(KmxBufcallRq(64));
    // The same id after two more notices of different pools shows that neither of them registered
    // a second bufcall.
    streams::BufcallId registered = retry.bufcall_id;
    NotifyShortage(PoolKind::buffer_block);
    NotifyShortage(PoolKind::frame);
    EXPECT_EQ(retry.bufcall_id, registered);
    scheduler.run();
    EXPECT_TRUE(retry.pending.empty());
    EXPECT_EQ(engine_runs, 2) << "once for the resumed output, once more as the shortage ended";
}

TEST_F(Retry, WithoutABufcallItWaitsTheRetryDelayAndTriesAgain) {
    // A single failure refuses the bufcall; the request still succeeds because a timeout takes its
    // place.
    streams::fail_allocations(Allocator::kernel_memory, 1);
    ASSERT_TRUE(KmxBufcallRq(64));
    EXPECT_EQ(retry.pending, RetryPending::timeout);
    // Stops one clock tick short of the delay of 2 * hz, so that the single tick that follows must
    // be the one that fires the timeout.
    scheduler.advance_clock(2 * streams::hz - 1);
    scheduler.run();
    EXPECT_EQ(retry.pending, RetryPending::timeout);
    scheduler.advance_clock(1);
    scheduler.run();
    EXPECT_TRUE(retry.pending.empty()) << "the bufcall registered by the timeout has run";
    EXPECT_EQ(engine_runs, 2);

    streams::fail_allocations(Allocator::kernel_memory);
    EXPECT_FALSE(KmxBufcallRq(64)) << "nothing could be registered";
}

TEST_F(Retry, ResumesOutputBeforeItLetsHeldInputIn) {
    // The shortage is only marked here and no pool is really short, so the retry has to clear the
    // mark itself.
    GCBM.shortage = Shortage::frames;
    UserStream stream;
    ASSERT_TRUE(register_input(stream, hex("01 02")));
    scheduler.run();
    EXPECT_EQ(service_runs, 1);
    EXPECT_TRUE(GCBM.shortage.empty()) << "the refill found nothing short and ended the shortage";
    EXPECT_EQ(retry.first, nullptr);
    EXPECT_EQ(stream.queues.write.q_count, 0u);
}

TEST_F(Retry, HeldInputWaitsWhileOutputIsHeldAgain) {
    UserStream output;
    UserStream input;
    // The held interaction cannot be delivered this time either, so the stream registers again.
    driver.terminate_operation = [](std::uint16_t) -> TerminateOperation {
        return [](RetryRegistration& stream) {
            streams::Message none;
            EXPECT_TRUE(KmxBufcall(stream, none, GIP, 64, BufcallFlags{BC_OUT, BC_HPRI}));
            // Removing the hook after one use lets the next retry finish the output; otherwise the
            // stream would register again on each retry and the input would never be served.
            driver.terminate_operation = nullptr;
        };
    };
    streams::Message none;
    ASSERT_TRUE(KmxBufcall(output.registration, none, nullptr, 64, BufcallFlags{BC_OUT, BC_HPRI}));
    ASSERT_TRUE(register_input(input, hex("01")));
    // Keeps the new bufcall from completing, so the first scheduler run below must leave the input
    // held.
    streams::fail_allocations(Allocator::message_blocks);
    KmxReStart();
    EXPECT_EQ(input.queues.write.q_count, 1u) << "the input stays held";
    EXPECT_EQ(retry.output_registrations, 1);
    EXPECT_EQ(retry.pending, RetryPending::bufcall) << "the new registration asked for the next retry";
    scheduler.run();
    EXPECT_EQ(service_runs, 0);

    streams::stop_failing_allocations(Allocator::message_blocks);
    scheduler.run();
    EXPECT_EQ(service_runs, 1);
    EXPECT_EQ(retry.first, nullptr);
}

TEST_F(Retry, AStopDuringTheRetryEndsThereAndTheHostGoesOn) {
    // The console shows the code as 112, the layer error value 12 with 100 added to it.
    driver.run_engine = [] { osiexit(stop::layer_error + 100); };
    ASSERT_TRUE(KmxBufcallRq(64));
    EXPECT_NO_THROW(scheduler.run());
    EXPECT_EQ(console, std::vector<std::string>{"KESTA CRASH [112]: See Layer error code"});
    console.clear();
    EXPECT_TRUE(retry.pending.empty());
}

TEST_F(Retry, TheFramePoolsRetryPassesOnARequestMadeWhileItWasPending) {
    GCBM.frame_pool_size = 4;
    streams::fail_allocations(Allocator::message_blocks, 2, 2);
    // Building 2 of the 4 frames still counts as success; the pool registers a bufcall of its own
    // for the rest.
    EXPECT_EQ(ofinit(), 0);
    EXPECT_EQ(GCBM.frame_count, 2);
    EXPECT_EQ(retry.pending, RetryPending::bufcall);

    UserStream stream;
    // This request finds the pool's bufcall already pending, so one retry has to fill the pool and
    // also serve the stream.
    ASSERT_TRUE(register_input(stream, hex("01")));
    streams::stop_failing_allocations(Allocator::message_blocks);
    scheduler.run();
    EXPECT_EQ(GCBM.frame_count, 4) << "the pool was built up to its size";
    EXPECT_EQ(service_runs, 1) << "and the stream's retry was not lost with the pool's";
    EXPECT_TRUE(retry.pending.empty());
}

}  // namespace
}  // namespace kesta::kernel::test
