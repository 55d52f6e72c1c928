// The module's life and its queues: the push and pop of a stream, which make and release its control block, the
// put procedures, and the service procedures that take up again what waited for memory.
#include <cerrno>
#include <memory>

#include "modules/dgxport/dgxport.h"

namespace kesta::dgxport {
namespace {

using streams::Message;
using streams::Queue;

constexpr std::size_t high_water = 512;
constexpr std::size_t low_water = 128;

/// `module_keepcnt`: the streams the module is on.
std::int32_t module_keepcnt = 0;

/// Ticks before a queue tries again when no buffer callback could be registered.
constexpr streams::Ticks retry_delay = streams::hz / 10;

StreamRecord::Waiting& waiting_of(Queue* queue) {
    StreamRecord& record = record_of(queue);
    return queue->is_read() ? record.read_waiting : record.write_waiting;
}

Handled handle(Queue* queue, Message& message) {
    return queue->is_read() ? handle_answer(queue, message) : handle_request(queue, message);
}

/// Keeps a message that found no memory aside, ahead of its queue, until a block of the size it wanted can be had.
void wait_for_memory(Queue* queue, Message message, std::size_t wanted) {
    StreamRecord::Waiting& waiting = waiting_of(queue);
    waiting.message = std::move(message);
    if (waiting.bufcall != 0 || waiting.timeout != 0) return;
    // One of the two is registered; whichever comes runs the service procedure again.
    const streams::Callback again = [queue] {
        StreamRecord::Waiting& called = waiting_of(queue);
        called.bufcall = 0;
        called.timeout = 0;
        streams::qenable(queue);
    };
    waiting.bufcall = streams::bufcall(wanted, streams::BPRI_LO, again);
    if (waiting.bufcall == 0) waiting.timeout = streams::timeout(again, retry_delay);
}

void cancel_waiting(StreamRecord::Waiting& waiting) {
    if (waiting.bufcall != 0) streams::unbufcall(waiting.bufcall);
    if (waiting.timeout != 0) streams::untimeout(waiting.timeout);
    waiting = {};
}

bool holds_back(Queue* queue) {
    return waiting_of(queue).message || queue->q_first != nullptr;
}

/// Handles one message; false when it has to wait for memory.
bool take(Queue* queue, Message message) {
    const Handled handled = handle(queue, message);
    if (!handled.retry()) return true;
    wait_for_memory(queue, std::move(message), handled.wanted);
    return false;
}

/// A flush of this side drops what waits here too, and goes on at once.
void flush(Queue* queue, Message message) {
    const auto side = queue->is_read() ? streams::FLUSHR : streams::FLUSHW;
    if (!message->empty() && (message->b_rptr[0] & side)) {
        streams::flushq(queue, streams::FLUSHDATA);
        if (Message& waiting = waiting_of(queue).message; waiting && streams::is_data_message(waiting->type()))
            waiting.reset();
    }
    streams::putnext(queue, std::move(message));
}

/// A message overtakes nothing that waits, except a flush, which must reach what it flushes.
void put(Queue* queue, Message message) {
    if (message->type() == streams::M_FLUSH) return flush(queue, std::move(message));
    if (holds_back(queue)) {
        streams::putq(queue, std::move(message));
        return;
    }
    take(queue, std::move(message));
}

void service(Queue* queue) {
    if (Message& waiting = waiting_of(queue).message; waiting && !take(queue, std::move(waiting))) return;
    while (Message message = streams::getq(queue))
        if (!take(queue, std::move(message))) return;
}

void DgxportWput(Queue* queue, Message message) {
    put(queue, std::move(message));
}

void DgxportRput(Queue* queue, Message message) {
    put(queue, std::move(message));
}

int DgxportOpen(Queue* queue, streams::DeviceNumber*, int, int sflag, const streams::Credentials*) {
    trace("DgxportOpen ...");
    if (sflag != streams::MODOPEN) {
        trace("DgxportOpen sflag != MODOPEN");
        return EINVAL;
    }
    if (queue->q_ptr != nullptr) {
        trace("DgxportOpen rq->q_ptr is not null");
        return 0;
    }
    trace("Allocate and initialize the Q pointer");
    auto* record = new (std::nothrow) StreamRecord{};
    if (record == nullptr) return ENOMEM;
    queue->q_ptr = streams::WR(queue)->q_ptr = record;
    // What waits for memory goes again from its buffer callback, not with the next message queued behind it.
    streams::noenable(queue);
    streams::noenable(streams::WR(queue));
    ++module_keepcnt;
    streams::qprocson(queue);
    return 0;
}

int DgxportClose(Queue* queue, int, const streams::Credentials*) {
    streams::qprocsoff(queue);
    std::unique_ptr<StreamRecord> record{&record_of(queue)};
    cancel_waiting(record->read_waiting);
    cancel_waiting(record->write_waiting);
    streams::flushq(queue, streams::FLUSHALL);
    streams::flushq(streams::WR(queue), streams::FLUSHALL);
    queue->q_ptr = streams::WR(queue)->q_ptr = nullptr;
    --module_keepcnt;
    return 0;
}

int dgxport_init() {
    module_keepcnt = 0;
    return 0;
}

int dgxport_fini() {
    return module_keepcnt != 0 ? EBUSY : 0;
}

constexpr streams::ModuleInfo m_info{dgxport_id, "dgxport", 0, streams::INFPSZ, high_water, low_water};
constexpr streams::QueueInit rinit{DgxportRput, service, DgxportOpen, DgxportClose, &m_info};
constexpr streams::QueueInit winit{DgxportWput, service, nullptr, nullptr, &m_info};
constexpr streams::StreamTab modinfo{&rinit, &winit, nullptr, nullptr};
constexpr streams::ModuleLinkage modlinkage{
    "dgxport", streams::ModuleKind::module, &modinfo, dgxport_init, dgxport_fini, nullptr, nullptr, nullptr, nullptr};

}  // namespace

Handled tpi_error(Queue* queue, Message& message, std::int32_t primitive, tpi::TliError tli_error, int unix_error) {
    trace("tpi_error primitive=%d TLI error=%d UNIX error=%d", primitive, static_cast<int>(tli_error), unix_error);
    const tpi::TErrorAck ack{tpi::T_ERROR_ACK, primitive, tli_error, unix_error};
    Message answer = streams::message_of(streams::M_PCPROTO, octets_of(ack));
    if (!answer) return retry_once(sizeof ack);
    streams::freemsg(std::move(message));
    if (queue->is_read())
        streams::putnext(queue, std::move(answer));
    else
        streams::qreply(queue, std::move(answer));
    trace("tpi_error end");
    return consumed;
}

const streams::ModuleLinkage& linkage() {
    return modlinkage;
}

}  // namespace kesta::dgxport
