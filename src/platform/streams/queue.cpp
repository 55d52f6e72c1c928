/*
 * Keeps messages on queues, hands them from module to module and applies flow control.
 * `link_before` and `unlink` keep the list and `q_count` in step, and high-priority messages stay
 * ahead of ordinary ones. `canput` leaves QWANTW on a full queue; draining it or changing its
 * marks then schedules a writer behind through `back_enable_if_low`. A `getq` that finds nothing
 * leaves QWANTR, which the next ordinary `putq` or `insq` acts on. Service procedures are only
 * scheduled here, while `putnext` runs the put procedure before it returns.
 */
#include "platform/streams/queue.h"

#include "platform/streams/scheduler.h"
#include "platform/streams/stream.h"

namespace kesta::streams {
namespace {

bool high_priority(const MessageBlock* message) {
    return is_high_priority(message->type());
}

// QPROCSON is part of the test, so flow control looks past a queue whose procedures are off, even
// one with a service procedure.
bool has_service(const Queue* queue) {
    return queue->q_qinfo && queue->q_qinfo->qi_srvp && queue->q_flag.has(QPROCSON);
}

/// Links `message` in before `before`, or at the end when that is null.
void link_before(Queue* queue, MessageBlock* before, MessageBlock* message) {
    // On an empty queue both neighbours are null, so `q_first` and `q_last` both come to point at
    // `message`.
    MessageBlock* after = before ? before->b_prev : queue->q_last;
    message->b_next = before;
    message->b_prev = after;
    (after ? after->b_next : queue->q_first) = message;
    (before ? before->b_prev : queue->q_last) = message;
    queue->q_count += message_size(message);
}

void unlink(Queue* queue, MessageBlock* message) {
    (message->b_prev ? message->b_prev->b_next : queue->q_first) = message->b_next;
    (message->b_next ? message->b_next->b_prev : queue->q_last) = message->b_prev;
    message->b_next = message->b_prev = nullptr;
    // Subtracts what the message measures now, so a kept message must not grow or shrink, or
    // `q_count` would drift.
    queue->q_count -= message_size(message);
}

/// The first ordinary message, before which high-priority messages end.
MessageBlock* first_ordinary(Queue* queue) {
    MessageBlock* at = queue->q_first;
    while (at && high_priority(at)) at = at->b_next;
    return at;
}

/// Schedules the queue for a message just kept, as `putq` and `insq` do.
void schedule_for(Queue* queue, const MessageBlock* message) {
    if (high_priority(message) || (queue->q_flag.has(QWANTR) && !queue->q_flag.has(QNOENB))) qenable(queue);
}

/// Wakes the writer that `canput` refused, once the queue has drained to its low-water mark.
void back_enable_if_low(Queue* queue) {
    // With marks of 100 and 20, a writer refused at 100 still waits at 21 and is woken at 20. The
    // `full` test matters when the low mark is not below the high one: the writer would be woken
    // only to be refused again.
    if (!queue->q_flag.has(QWANTW) || queue->full() || queue->q_count > queue->q_lowat) return;
    queue->q_flag.clear(QWANTW);
    for (Queue* behind = queue->links.previous; behind; behind = behind->links.previous) {
        if (has_service(behind)) {
            qenable(behind);
            return;
        }
    }
}

/// The queue that a message passed on from `queue` reaches: the next one whose procedures are on.
Queue* receiver_after(Queue* queue) {
    Queue* next = queue->q_next;
    while (next && !next->q_flag.has(QPROCSON)) next = next->q_next;
    return next;
}

}  // namespace

bool putq(Queue* queue, Message message) {
    if (!message) return false;
    MessageBlock* block = message.release();
    // With two high-priority messages and an ordinary one kept, a new high-priority message
    // becomes the third, just ahead of the ordinary one.
    link_before(queue, high_priority(block) ? first_ordinary(queue) : nullptr, block);
    schedule_for(queue, block);
    return true;
}

bool putbq(Queue* queue, Message message) {
    if (!message) return false;
    MessageBlock* block = message.release();
    bool high = high_priority(block);
    link_before(queue, high ? queue->q_first : first_ordinary(queue), block);
    if (high) qenable(queue);
    return true;
}

bool insq(Queue* queue, MessageBlock* before, Message message) {
    if (!message) return false;
    MessageBlock* after = before ? before->b_prev : queue->q_last;
    bool high = high_priority(message.get());
    // Checking one neighbour is enough because the queue is already in order. A refused message is
    // still owned by `message`, which frees it on return.
    if (high ? after && !high_priority(after) : before && high_priority(before)) return false;
    MessageBlock* block = message.release();
    link_before(queue, before, block);
    schedule_for(queue, block);
    return true;
}

Message getq(Queue* queue) {
    MessageBlock* first = queue->q_first;
    if (!first) {
        queue->q_flag.set(QWANTR);
        return {};
    }
    queue->q_flag.clear(QWANTR);
    unlink(queue, first);
    back_enable_if_low(queue);
    return Message{first};
}

Message rmvq(Queue* queue, MessageBlock* message) {
    unlink(queue, message);
    back_enable_if_low(queue);
    return Message{message};
}

void flushq(Queue* queue, int kind) {
    for (MessageBlock* at = queue->q_first; at;) {
        // Read before the message goes: `unlink` clears `b_next`, and `freemsg` ends the block.
        MessageBlock* next = at->b_next;
        if (kind == FLUSHALL || is_data_message(at->type())) {
            unlink(queue, at);
            freemsg(at);
        }
        at = next;
    }
    back_enable_if_low(queue);
}

std::size_t qsize(const Queue* queue) {
    std::size_t count = 0;
    for (const MessageBlock* at = queue->q_first; at; at = at->b_next) ++count;
    return count;
}

void putnext(Queue* queue, Message message) {
    Queue* next = receiver_after(queue);
    // The end of a stream has nothing after it, and a read queue at the bottom no put procedure: a message sent
    // there has nowhere to go. No message at all (an allocation that failed unchecked) goes nowhere either.
    if (!message || !next || !next->q_qinfo->qi_putp) return;
    // Runs under the receiver's module record, not the sender's.
    run_in_module(next->links.module, [&] { next->q_qinfo->qi_putp(next, std::move(message)); });
}

void qreply(Queue* queue, Message message) {
    putnext(OTHERQ(queue), std::move(message));
}

bool canput(Queue* queue) {
    for (Queue* at = queue; at; at = at->q_next) {
        if (!has_service(at)) continue;
        if (!at->full()) return true;
        at->q_flag.set(QWANTW);
        return false;
    }
    // Nothing ahead counts octets, so nothing can refuse; `canputnext` at the end of a stream gets
    // here with null.
    return true;
}

bool canputnext(Queue* queue) {
    return canput(receiver_after(queue));
}

std::optional<std::size_t> room_after(Queue* queue) {
    for (Queue* at = receiver_after(queue); at; at = at->q_next) {
        if (!has_service(at)) continue;
        // Testing `full` first keeps the unsigned subtraction from wrapping: 130 octets against a
        // mark of 100 give 0.
        return at->full() ? 0 : at->q_hiwat - at->q_count;
    }
    return std::nullopt;
}

void qenable(Queue* queue) {
    if (queue->q_qinfo && queue->q_qinfo->qi_srvp) Scheduler::current().schedule(queue);
}

void noenable(Queue* queue) {
    queue->q_flag.set(QNOENB);
}

void enableok(Queue* queue) {
    queue->q_flag.clear(QNOENB);
}

void set_water_marks(Queue* queue, std::size_t high, std::size_t low) {
    queue->q_hiwat = high;
    queue->q_lowat = low;
    // New marks alone can end a wait: at 50 octets, moving the low mark from 20 to 60 under a high
    // mark of 100 wakes the writer.
    back_enable_if_low(queue);
}

void qprocson(Queue* read_queue) {
    RD(read_queue)->q_flag.set(QPROCSON);
    WR(read_queue)->q_flag.set(QPROCSON);
}

void qprocsoff(Queue* read_queue) {
    for (Queue* queue : {RD(read_queue), WR(read_queue)}) {
        // The flag stops new calls, and unscheduling drops a service run already waiting, which
        // would otherwise reach a module that is closing.
        queue->q_flag.clear(QPROCSON);
        Scheduler::current().unschedule(queue);
    }
}

void freezestr(Queue* queue) {
    mutex_enter(QLOCK(queue));
}

void unfreezestr(Queue* queue) {
    mutex_exit(QLOCK(queue));
}

KernelMutex* QLOCK(Queue* queue) {
    return queue->links.stream->lock();
}

}  // namespace kesta::streams
