/*
 * Exercises queues and the scheduler that serves them: when a put schedules a service procedure,
 * how messages are ordered by priority, and how the water marks stop a writer and start it again.
 * Queue operations only mark a queue as enabled; the service runs when the test calls
 * scheduler.run(), so the tests look at the counts before and after that call. The same loop fires
 * timeouts and buffer callbacks, with a clock that the test advances by hand.
 */
#include "platform/streams/queue.h"

#include <gtest/gtest.h>

#include "platform/streams/allocation_faults.h"
#include "platform/streams/scheduler.h"
#include "support/octets.h"

namespace kesta::test {
namespace {

using namespace streams;

/// Counts the runs of each queue's service procedure. It takes the first message and, if it is ordinary, puts it
/// back, as a service held back by flow control does.
std::map<Queue*, int> service_runs;
// A high-priority message is not put back but freed when the if ends. Putting it back would
// schedule the queue again each time, and the loop would not come to rest.
void count_service(Queue* queue) {
    ++service_runs[queue];
    if (Message first = getq(queue); first && !is_high_priority(first->type())) putbq(queue, std::move(first));
}
void keep(Queue* queue, Message message) {
    putq(queue, std::move(message));
}

constexpr ModuleInfo info{1, "test", 0, INFPSZ, 10, 5};
constexpr QueueInit with_service{keep, count_service, nullptr, nullptr, &info};

/// Two queues in a row, upstream then downstream, both with service procedures and marks 10/5.
class Queues : public ::testing::Test {
protected:
    Queues() {
        // The map is global and keyed by address, and a later fixture's queues may get the same
        // addresses, so old counts must go.
        service_runs.clear();
        for (Queue* queue : {&upstream, &downstream}) {
            queue->q_qinfo = &with_service;
            // No open procedure runs here, so the flags are set by hand. QWANTR says that the
            // queue waits for work; without it the first ordinary message would not schedule the
            // service.
            queue->q_flag = {QWANTR, QPROCSON};
            queue->q_hiwat = info.mi_hiwat;
            queue->q_lowat = info.mi_lowat;
        }
        upstream.q_next = &downstream;
        // The way back to the writer: a queue that drains must find the one behind it to enable
        // it.
        downstream.links.previous = &upstream;
    }
    ~Queues() override {
        flushq(&upstream, FLUSHALL);
        flushq(&downstream, FLUSHALL);
        // Runs what the flushes may have scheduled while both queues still exist.
        scheduler.run();
        stop_failing_allocations(Allocator::message_blocks);
        stop_failing_allocations(Allocator::kernel_memory);
    }

    static Message data(std::size_t size = 1) { return message_of(M_DATA, Octets(size)); }
    static Message of(MessageType type) { return message_of(type, hex("00")); }
    static std::vector<MessageType> types(const Queue& queue) {
        std::vector<MessageType> found;
        for (const MessageBlock* at = queue.q_first; at; at = at->b_next) found.push_back(at->type());
        return found;
    }

    // Declared first and so destroyed last, after the queues that use it.
    Scheduler scheduler;
    Queue upstream;
    Queue downstream;
};

TEST_F(Queues, ServiceProceduresRunOnlyFromTheLoop) {
    putq(&downstream, data());
    EXPECT_EQ(service_runs[&downstream], 0);
    EXPECT_TRUE(downstream.q_flag.has(QENAB));
    qenable(&downstream);  // scheduled once however often it is asked
    scheduler.run();
    EXPECT_EQ(service_runs[&downstream], 1);
    EXPECT_FALSE(downstream.q_flag.has(QENAB));
}

TEST_F(Queues, OrdinaryMessagesScheduleOnlyAQueueThatWaitsForWork) {
    putq(&downstream, data());
    scheduler.run();
    // The service put the message back: a new one does not run it again; only an emptied queue waits for work.
    putq(&downstream, data());
    scheduler.run();
    EXPECT_EQ(service_runs[&downstream], 1);
    freemsg(getq(&downstream));
    freemsg(getq(&downstream));
    // Two gets empty the queue, and this third one, finding nothing, marks it as waiting for work.
    // That is why the next put schedules the service again.
    EXPECT_FALSE(getq(&downstream));
    putq(&downstream, data());
    scheduler.run();
    EXPECT_EQ(service_runs[&downstream], 2);
}

TEST_F(Queues, NoenableStopsOnlyOrdinaryPutq) {
    noenable(&downstream);
    putq(&downstream, data());
    putbq(&downstream, data());
    scheduler.run();
    EXPECT_EQ(service_runs[&downstream], 0);
    // High priority gets past noenable, in putq here and in putbq below. The service frees the
    // high-priority message at the head, and the two data messages stay queued.
    putq(&downstream, of(M_PCPROTO));
    scheduler.run();
    EXPECT_EQ(service_runs[&downstream], 1);
    putbq(&downstream, of(M_IOCACK));
    scheduler.run();
    EXPECT_EQ(service_runs[&downstream], 2);
    enableok(&downstream);
    freemsg(getq(&downstream));
    // The third run is asked for explicitly, now that enableok has lifted the ban.
    qenable(&downstream);
    scheduler.run();
    EXPECT_EQ(service_runs[&downstream], 3);
}

TEST_F(Queues, HighPriorityGoesAheadOfOrdinaryAndBehindHighPriority) {
    putq(&downstream, of(M_DATA));
    putq(&downstream, of(M_PROTO));
    putq(&downstream, of(M_PCPROTO));
    putq(&downstream, of(M_IOCACK));
    // putbq goes to the front of the message's own class: M_CTL is ordinary, so it lands ahead of
    // M_DATA but behind M_IOCACK, while M_FLUSH becomes the very first.
    putbq(&downstream, of(M_CTL));
    putbq(&downstream, of(M_FLUSH));
    EXPECT_EQ(types(downstream), (std::vector{M_FLUSH, M_PCPROTO, M_IOCACK, M_CTL, M_DATA, M_PROTO}));
    EXPECT_EQ(qsize(&downstream), 6u);
    EXPECT_EQ(downstream.q_count, 6u);

    EXPECT_FALSE(insq(&downstream, downstream.q_first, of(M_DATA)));  // ordinary before high priority
    EXPECT_FALSE(insq(&downstream, nullptr, of(M_PCPROTO)));          // high priority after ordinary
    // Three steps from M_FLUSH pass M_PCPROTO and M_IOCACK and reach M_CTL, the first ordinary
    // message. A high-priority one may still go right before it, and a null position means the end
    // of the queue.
    MessageBlock* ctl = downstream.q_first->b_next->b_next->b_next;
    EXPECT_TRUE(insq(&downstream, ctl, of(M_PCSIG)));
    EXPECT_TRUE(insq(&downstream, nullptr, of(M_SIG)));
    EXPECT_EQ(types(downstream), (std::vector{M_FLUSH, M_PCPROTO, M_IOCACK, M_PCSIG, M_CTL, M_DATA, M_PROTO, M_SIG}));
}

TEST_F(Queues, CanputAsksTheNextQueueWithAServiceAndNotesTheWriter) {
    // The high mark is 10 octets: 9 still leave room, and the tenth makes the queue full. The
    // refused writer is noted with QWANTW, so that draining can wake it.
    putq(&downstream, data(9));
    EXPECT_TRUE(canputnext(&upstream));
    putq(&downstream, data(1));
    EXPECT_FALSE(canputnext(&upstream));
    EXPECT_TRUE(downstream.q_flag.has(QWANTW));
    // A queue with no service procedure is passed over.
    Queue plain;
    plain.q_qinfo = &with_service;
    plain.q_flag = {QPROCSON};
    QueueInit no_service{keep, nullptr, nullptr, nullptr, &info};
    plain.q_qinfo = &no_service;
    plain.q_next = &downstream;
    EXPECT_FALSE(canput(&plain));
}

TEST_F(Queues, DrainingToTheLowMarkBackEnablesTheWriter) {
    struct Drain {
        const char* how;
        void (*drain)(Queue*);
    };
    for (const Drain& drain : {
             Drain{"getq", [](Queue* queue) { freemsg(getq(queue)); }},
             Drain{"rmvq", [](Queue* queue) { freemsg(rmvq(queue, queue->q_first)); }},
             Drain{"flushq", [](Queue* queue) { flushq(queue, FLUSHDATA); }},
         }) {
        // Each way of draining starts from fresh counts, as all of them expect exactly one run of
        // the writer.
        service_runs.clear();
        for (int i = 0; i < 10; ++i) putq(&downstream, data());
        scheduler.run();
        EXPECT_FALSE(canputnext(&upstream)) << drain.how;
        while (downstream.q_count > 6) freemsg(getq(&downstream));
        // The loop above stops at 6, still above the low mark of 5, so the writer is not yet
        // enabled. Taking one message reaches 5 and enables it; flushq goes straight to 0.
        drain.drain(&downstream);
        EXPECT_EQ(service_runs[&upstream], 0) << drain.how;  // not from inside the queue operation
        scheduler.run();
        EXPECT_EQ(service_runs[&upstream], 1) << drain.how;
        EXPECT_FALSE(downstream.q_flag.has(QWANTW)) << drain.how;
        flushq(&downstream, FLUSHALL);
    }
}

TEST_F(Queues, FlushingDataKeepsControlMessages) {
    for (MessageType type : {M_DATA, M_PROTO, M_PCPROTO, M_IOCTL, M_SETOPTS, M_CTL}) putq(&downstream, of(type));
    // What decides is the kind of message and not its priority: M_PCPROTO goes along with M_DATA
    // and M_PROTO.
    flushq(&downstream, FLUSHDATA);
    EXPECT_EQ(types(downstream), (std::vector{M_IOCTL, M_SETOPTS, M_CTL}));
    flushq(&downstream, FLUSHALL);
    EXPECT_EQ(qsize(&downstream), 0u);
    EXPECT_EQ(downstream.q_count, 0u);
}

TEST_F(Queues, MarksChangedAtRunTimeStopAndFreeTheWriter) {
    // With a high mark of 0 even an empty queue counts as full. The refusal notes the writer, and
    // raising the marks must wake it, because no message is there whose removal could do so.
    set_water_marks(&downstream, 0, 0);
    EXPECT_FALSE(canputnext(&upstream));
    set_water_marks(&downstream, 10, 5);
    EXPECT_TRUE(canputnext(&upstream));
    scheduler.run();
    EXPECT_EQ(service_runs[&upstream], 1);
}

TEST_F(Queues, TimeoutsFireFromTheLoopWhenTheirTicksHavePassed) {
    Ticks start = lbolt();
    EXPECT_GT(start, 0);
    std::vector<int> fired;
    timeout([&] { fired.push_back(2); }, 2 * hz);
    TimeoutId cancelled = timeout([&] { fired.push_back(3); }, 3 * hz);
    // A delay of 0 still waits for the next tick, so it is due at start + 1 and does not fire in
    // the run that follows at once.
    timeout([&] { fired.push_back(0); }, 0);
    scheduler.run();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(scheduler.next_timeout(), start + 1);
    scheduler.advance_clock(1);
    scheduler.run();
    EXPECT_EQ(fired, std::vector{0});
    scheduler.advance_clock(hz);
    // The clock stands at start + 1 + hz and the timeout was due at start + 3 * hz, so 2 * hz - 1
    // ticks were left. Cancelling it again gives -1.
    EXPECT_EQ(untimeout(cancelled), 2 * hz - 1);
    EXPECT_EQ(untimeout(cancelled), -1);
    scheduler.advance_clock(hz);
    scheduler.run();
    EXPECT_EQ(fired, (std::vector{0, 2}));
    Ticks now = 0;
    EXPECT_EQ(drv_getparm(DriverParameter::LBOLT, &now), 0);
    EXPECT_EQ(now, start + 2 * hz + 1);
}

TEST_F(Queues, BufferCallbacksWaitUntilBlocksCanBeHad) {
    fail_allocations(Allocator::message_blocks);
    int called = 0;
    BufcallId id = bufcall(64, BPRI_HI, [&] { ++called; });
    // Adds 10, so a callback that ran in spite of being cancelled would show as 11 and not as 1.
    BufcallId cancelled = bufcall(64, BPRI_HI, [&] { called += 10; });
    EXPECT_NE(id, 0u);
    scheduler.run();
    EXPECT_EQ(called, 0);
    unbufcall(cancelled);
    stop_failing_allocations(Allocator::message_blocks);
    EXPECT_FALSE(scheduler.idle());
    scheduler.run();
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(scheduler.idle());

    // Registering needs kernel memory too.
    fail_allocations(Allocator::kernel_memory, 2);
    // An id of 0 means that nothing was registered. Two faults are armed, one for each of these
    // two calls.
    EXPECT_EQ(bufcall(64, BPRI_HI, [] {}), 0u);
    EXPECT_EQ(timeout([] {}, 1), 0u);
}

}  // namespace
}  // namespace kesta::test
