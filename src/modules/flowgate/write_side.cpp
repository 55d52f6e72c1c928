// The write side: requests from the application towards the multiplexer.
#include "base/octet_reader.h"
#include "modules/flowgate/gate.h"
#include "modules/flowgate/trace.h"

namespace kesta::flowgate {
namespace {

using namespace streams;
using enum FcCategory;

/// Sends a message on if the multiplexer can take it; otherwise keeps it and notes that the write side is closed.
void pass_or_hold(Queue* queue, Message message) {
    if (canputnext(queue)) return putnext(queue, std::move(message));
    putq(queue, std::move(message));
    block_of(queue).clear(write_flag::open);
}

void hold(Queue* queue, Message message, const Classified& header) {
    trace("fc_wput: message queued, event= 0x%x.", header.event);
    putq(queue, std::move(message));
}

/// Spends the ready on the last segment of a paced request and marks it for the session entity.
void mark_paced(ControlBlock& block, MessageBlock& message, const Classified& header) {
    if (!header.more()) block.clear(write_flag::ready);
    kesta::opi::MessageHeader written = *read_record<kesta::opi::MessageHeader>(message.data());
    written.Event = static_cast<kesta::opi::EventCode>(header.event | kesta::opi::event_bit::flow_mark);
    std::copy_n(octets_of(written).begin(), sizeof written, message.b_rptr);
}

void send_paced(Queue* queue, Message message, const Classified& header) {
    auto& block = block_of(queue);
    // The multiplexer drops the data of an ended connection and answers it with no ready indication: passed, it
    // would spend the ready of the connection that follows and hold that one's data for ever. An application that
    // has not yet read the abort may still be writing such data.
    if (block.has(write_flag::ended)) {
        trace("fc_wput: data of an ended connection dropped, event= 0x%x.", header.event);
        return;
    }
    if (!block.ready_and_open()) return hold(queue, std::move(message), header);
    if (!canputnext(queue)) {
        putq(queue, std::move(message));
        return block.clear(write_flag::open);
    }
    mark_paced(block, *message, header);
    putnext(queue, std::move(message));
}

/// An abort or cancellation: it passes at once, and once its last segment is down the stream starts afresh,
/// unless an error answer came back on the way and said the request was refused.
void send_abort(Queue* queue, Message message, const Classified& header) {
    auto& block = block_of(queue);
    if (!header.more()) block.set(write_flag::abort_sent);
    putnext(queue, std::move(message));
    if (header.more() || !block.has(write_flag::abort_sent)) return;
    if (block.reading(read_flag::retry_pending)) fc_unbufcall(RD(queue));
    block.write_state = write_flag::initial;
    block.read_state = read_flag::initial;
    flushq(RD(queue), FLUSHDATA);
    flushq(queue, FLUSHDATA);
}

/// A deregistration waits behind paced data while the engine is not ready; it waits as an ordinary message.
void send_deregistration(Queue* queue, Message message) {
    if (block_of(queue).ready_and_open()) return putnext(queue, std::move(message));
    message->set_type(M_PROTO);
    putq(queue, std::move(message));
}

void write_protocol(Queue* queue, Message message) {
    auto header = classify(*message);
    if (!header) return pass_or_hold(queue, std::move(message));
    auto& block = block_of(queue);
    switch (header->category) {
    case immediate:
        if (header->event == connect_request) block.clear(write_flag::ended);
        return putnext(queue, std::move(message));
    case abort:
    case cancellation: return send_abort(queue, std::move(message), *header);
    case ordered:
        if (block.ready_and_open()) return pass_or_hold(queue, std::move(message));
        return hold(queue, std::move(message), *header);
    case paced_data: return send_paced(queue, std::move(message), *header);
    case deregistration: return send_deregistration(queue, std::move(message));
    case accept_response:
        block.clear(write_flag::ended);
        if (block.has(write_flag::open)) return pass_or_hold(queue, std::move(message));
        return void(putq(queue, std::move(message)));
    default:
        report_for(queue, "fc_wupt: non-supported primitives: %d", static_cast<int>(header->category));
        return pass_or_hold(queue, std::move(message));
    }
}

void write_priority(Queue* queue, Message message) {
    trace("fc_wput: receive a priority message.");
    auto header = classify(*message);
    if (!header) return putnext(queue, std::move(message));
    switch (header->category) {
    case abort:
    case cancellation: return send_abort(queue, std::move(message), *header);
    case deregistration: return send_deregistration(queue, std::move(message));
    default:
        report_for(queue, "fc_wupt: non-supported primitives: %d", static_cast<int>(header->category));
        return putnext(queue, std::move(message));
    }
}

void write_flush(Queue* queue, Message message) {
    report_for(queue, "fc_wput: M_FLUSH message received.");
    auto flags = message->empty() ? 0 : message->b_rptr[0];
    if (flags & FLUSHW) {
        flushq(queue, FLUSHDATA);
        block_of(queue).set(write_flag::open);
    }
    if (flags & FLUSHR) flushq(RD(queue), FLUSHDATA);
    putnext(queue, std::move(message));
}

}  // namespace

void fc_wput(Queue* queue, Message message) {
    trace("Entering fc_wput: q= 0x%x, mp= 0x%x.", address(queue), address(message.get()));
    switch (message->type()) {
    case M_PROTO: return write_protocol(queue, std::move(message));
    case M_PCPROTO: return write_priority(queue, std::move(message));
    case M_FLUSH: return write_flush(queue, std::move(message));
    default:
        report_for(queue, "fc_wput: unrecognized message type %d", static_cast<int>(message->type()));
        return pass_or_hold(queue, std::move(message));
    }
}

void process_wq_msg(int caller, Message message, Queue* queue) {
    trace("Entering process_wq_msg: caller= %d, mp= 0x%x, q= 0x%x.", caller, address(message.get()), address(queue));
    if (auto header = classify(*message)) {
        switch (header->category) {
        case ordered:
        case accept_response: break;
        case paced_data: mark_paced(block_of(queue), *message, *header); break;
        case deregistration: message->set_type(M_PCPROTO); break;
        default: report_for(queue, "process_wq_msg : non-supported primitives: %d", static_cast<int>(header->category));
        }
    }
    putnext(queue, std::move(message));
}

void drain_write_queue(Queue* queue) {
    auto& block = block_of(queue);
    while (block.ready_and_open() && queue->q_first) {
        if (!canputnext(queue)) return block.clear(write_flag::open);
        process_wq_msg(0, getq(queue), queue);
    }
}

void fc_wsrv(Queue* queue) {
    trace("Entering fc_wsrv: q= 0x%x.", address(queue));
    auto& block = block_of(queue);
    block.set(write_flag::open);
    while (block.has(write_flag::ready)) {
        auto message = getq(queue);
        if (!message) return;
        if (!canputnext(queue)) {
            putbq(queue, std::move(message));
            return block.clear(write_flag::open);
        }
        process_wq_msg(3, std::move(message), queue);
    }
}

}  // namespace kesta::flowgate
