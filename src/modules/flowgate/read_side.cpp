// The read side: indications and answers from the multiplexer towards the application, and the ready requests
// that pace them.
#include "modules/flowgate/gate.h"
#include "modules/flowgate/trace.h"

namespace kesta::flowgate {
namespace {

using namespace streams;
using enum FcCategory;

/// The engine's output is paced by the application once an indication has gone up: an orderly end needs no more
/// of it and makes the write side ready, anything else asks the engine for the next indication.
void after_indication(Queue* queue, const Classified& last, Message ready_block) {
    if (last.orderly_end()) {
        flushq(WR(queue), FLUSHALL);
        block_of(queue).set(write_flag::ready);
        return;
    }
    fcm_send_rdy(queue, last.category, std::move(ready_block));
}

void read_paced(Queue* queue, Message message, const Classified& header) {
    auto& block = block_of(queue);
    if (!block.reading(read_flag::open) || block.reading(read_flag::retry_pending)) {
        trace("fc_rput: message queued, event= 0x%x.", header.event);
        putq(queue, std::move(message));
        return;
    }
    if (header.first() && !canputnext(queue)) {
        block.read_state = static_cast<std::uint8_t>(block.read_state & ~read_flag::open);
        trace("fc_rput: message queued, event= 0x%x.", header.event);
        putq(queue, std::move(message));
        return;
    }
    Message ready_block;
    if (!header.more() && !header.orderly_end()) {
        ready_block = fc_allocb(ready_block_size, BPRI_HI, queue, message, 0);
        if (!ready_block) return;
    }
    putnext(queue, std::move(message));
    if (header.more()) return;
    after_indication(queue, header, std::move(ready_block));
}

/// An abort or cancellation going up. On a stream of the basic form, which holds one connection, what the
/// application writes from now until its next connection belongs to the one that ended.
void read_end(Queue* queue, Message message, const Classified& header) {
    auto& block = block_of(queue);
    flushq(queue, FLUSHDATA);
    flushq(WR(queue), FLUSHDATA);
    block.set(write_flag::ready);
    if (!kesta::opi::is_packet_form(header.type)) block.set(write_flag::ended);
    if (block.reading(read_flag::retry_pending)) fc_unbufcall(queue);
    block.read_state = read_flag::initial;
    putnext(queue, std::move(message));
}

/// The session entity can take the next paced request: the waiting ones go, and the indication itself is kept as
/// a spare block for a later ready request.
void read_ready(Queue* queue, Message message) {
    trace("fc_rput: receive NRDY.");
    block_of(queue).set(write_flag::ready);
    drain_write_queue(WR(queue));
    auto& module = state();
    if (module.retries.waiting() == 0 && module.spare_blocks.size() < max_spare_blocks)
        module.spare_blocks.push_back(std::move(message));
}

void read_protocol(Queue* queue, Message message) {
    auto header = classify(*message);
    if (!header) return putnext(queue, std::move(message));
    switch (header->category) {
    case immediate: return putnext(queue, std::move(message));
    case ordered:
    case paced_data:
    case expedited: return read_paced(queue, std::move(message), *header);
    case abort:
    case cancellation: return read_end(queue, std::move(message), *header);
    case ready: return read_ready(queue, std::move(message));
    default:
        report_for(queue, "fc_rupt: non-supported primitives: %d", static_cast<int>(header->category));
        return putnext(queue, std::move(message));
    }
}

/// An error answer: a request that the multiplexer refused gets no ready indication, so the write side is ready
/// again, and what waited behind it goes now rather than being overtaken by later requests.
void read_priority(Queue* queue, Message message) {
    auto header = classify(*message);
    if (!header) return putnext(queue, std::move(message));
    if (header->event != OPI_ERR) {
        report_for(queue, "fc_rput: received an unrecognizable message, event= 0x%x.", header->event);
        return putnext(queue, std::move(message));
    }
    trace("fc_rput: receives an OPI_ERR message.");
    auto& block = block_of(queue);
    bool abort_going_down = block.has(write_flag::abort_sent);
    if (abort_going_down)
        block.clear(write_flag::abort_sent);
    else
        block.set(write_flag::ready);
    putnext(queue, std::move(message));
    if (!abort_going_down) drain_write_queue(WR(queue));
}

void read_flush(Queue* queue, Message message) {
    report_for(queue, "fc_rput: M_FLUSH message received.");
    auto flags = message->empty() ? 0 : message->b_rptr[0];
    if (flags & FLUSHW) flushq(WR(queue), FLUSHDATA);
    if (flags & FLUSHR) {
        flushq(queue, FLUSHDATA);
        if (block_of(queue).reading(read_flag::retry_pending)) fc_unbufcall(queue);
        block_of(queue).read_state = read_flag::initial;
    }
    putnext(queue, std::move(message));
}

void read_error(Queue* queue, Message message) {
    report_for(queue, "fc_rput: M_ERROR message received.");
    flushq(queue, FLUSHDATA);
    flushq(WR(queue), FLUSHDATA);
    if (block_of(queue).reading(read_flag::retry_pending)) fc_unbufcall(queue);
    putnext(queue, std::move(message));
}

}  // namespace

void fc_rput(Queue* queue, Message message) {
    trace("Entering fc_rput: q= 0x%x, mp= 0x%x.", address(queue), address(message.get()));
    switch (message->type()) {
    case M_PROTO: return read_protocol(queue, std::move(message));
    case M_PCPROTO: return read_priority(queue, std::move(message));
    case M_FLUSH: return read_flush(queue, std::move(message));
    case M_ERROR: return read_error(queue, std::move(message));
    case M_SETOPTS: return putnext(queue, std::move(message));
    default:
        report_for(queue, "fc_rput: unregonized message type %d.", static_cast<int>(message->type()));
        return putnext(queue, std::move(message));
    }
}

void fc_rsrv(Queue* queue) {
    trace("Entering fc_rsrv: q= 0x%x.", address(queue));
    auto& block = block_of(queue);
    bool sent = false;
    bool room = true;
    while (auto message = getq(queue)) {
        if (!canputnext(queue)) {
            putbq(queue, std::move(message));
            room = false;
            break;
        }
        auto header = classify(*message);
        if (!header) {
            putnext(queue, std::move(message));
            sent = true;
            continue;
        }
        Message ready_block;
        if (!header->orderly_end()) {
            ready_block = fc_allocb(ready_block_size, BPRI_HI, queue, message, 1);
            if (!ready_block) return;
        }
        putnext(queue, std::move(message));
        sent = true;
        auto last = *header;
        while (last.more() && queue->q_first) {
            auto next = getq(queue);
            if (auto following = classify(*next)) last = *following;
            putnext(queue, std::move(next));
        }
        if (last.more()) break;  // the rest of the segments has not arrived; the unused block goes with its scope
        after_indication(queue, last, std::move(ready_block));
    }
    if (!sent) return;
    if (block.reading(read_flag::retry_pending)) set_water_marks(WR(queue), high_water, low_water);
    if (room)
        block.read_state = read_flag::initial;
    else
        block.read_state = static_cast<std::uint8_t>(block.read_state & ~read_flag::open);
}

}  // namespace kesta::flowgate
