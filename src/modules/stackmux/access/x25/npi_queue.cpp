/*
 * Binds the method's NPI stream to a lower STREAMS write queue and drains the matching read queue
 * into the method. Until a queue is attached, take_queued gives an empty message and the other
 * operations here do nothing. A message passed before the stream is linked waits on the write
 * queue.
 */
#include "modules/stackmux/access/x25/npi_queue.h"

namespace kesta::x25 {

void QueueNpiStream::pass(streams::Message message) {
    if (linked()) {
        streams::putnext(write_queue_, std::move(message));
    } else {
        queue(std::move(message));
    }
}

void QueueNpiStream::queue(streams::Message message) {
    if (write_queue_ != nullptr) streams::putq(write_queue_, std::move(message));
}

streams::Message QueueNpiStream::take_queued() {
    return write_queue_ != nullptr ? streams::getq(write_queue_) : streams::Message{};
}

void QueueNpiStream::put_back(streams::Message message) {
    if (write_queue_ != nullptr) streams::putbq(write_queue_, std::move(message));
}

void QueueNpiStream::flush() {
    // FLUSHDATA discards data and protocol messages but leaves other control messages queued.
    if (write_queue_ != nullptr) streams::flushq(write_queue_, streams::FLUSHDATA);
}

void QueueNpiStream::enable_reading() {
    if (write_queue_ != nullptr) streams::qenable(streams::RD(write_queue_));
}

void read_service(X25Method& method, Circuit& circuit, streams::Queue* read_queue) {
    const kernel::xcb* lower_context = circuit.lower_context;
    while (streams::Message message = streams::getq(read_queue)) {
        if (method.from_provider(circuit, message) == ReadResult::put_back) {
            // The refused message returns to the head of the queue, so the next run sees the same
            // order.
            streams::putbq(read_queue, std::move(message));
            return;
        }
        // The circuit may have been unlinked by what the engine did meanwhile.
        if (method.circuit_of(lower_context) != &circuit) return;
    }
}

}  // namespace kesta::x25
