// The write side: what the NPI user sends down, ordered on the write queue and handed to the request handlers.
#include "messages/message_types.h"
#include "modules/nlmap/nlmap.h"

namespace kesta::nlmap {
namespace {

using streams::Message;
using streams::MessageBlock;
using streams::MessageType;
using streams::Queue;

std::int32_t primitive_of(const MessageBlock& message) {
    return read_padded_record<npi::NPrimitiveOnly>(message.data()).PRIM_type.value();
}

bool is_protocol(const MessageBlock& message) {
    return message.type() == MessageType::M_PROTO || message.type() == MessageType::M_PCPROTO;
}

bool is_normal_data(const MessageBlock& message) {
    return message.type() == MessageType::M_DATA || (is_protocol(message) && primitive_of(message) == npi::N_DATA_REQ);
}

/// Normal or expedited data: what a reset discards, and what a data acknowledgement overtakes.
bool is_data_or_expedited(const MessageBlock& message) {
    return is_normal_data(message) || (is_protocol(message) && primitive_of(message) == npi::N_EXDATA_REQ);
}

bool is_acknowledgement(const MessageBlock& message) {
    return is_protocol(message) && primitive_of(message) == npi::N_DATACK_REQ;
}

/// Clears the expedited-pending flag, letting a held N_EXDATA_REQ's successors go.
void clear_expedited(Queue* queue) {
    NpiData& record = record_of(queue);
    if (!record.expedited_pending) return;
    record.expedited_pending = false;
    streams::qenable(queue);
}

/// Removes the queued messages `doomed` picks.
template <class Doomed>
void remove_queued(Queue* queue, Doomed doomed) {
    for (MessageBlock* message = queue->q_first; message != nullptr;) {
        MessageBlock* next = message->b_next;
        if (doomed(*message)) streams::freemsg(streams::rmvq(queue, message));
        message = next;
    }
}

/// A disconnect or reset discards the data sent before it, also what the driver holds for a call that takes no
/// data now (a busy peer, a shut window), and which holds back all that follows it. Waiting behind that data, the
/// request might never go: when the queue below takes nothing more, it is flushed. Whether it was.
bool flush_below(Queue* queue) {
    if (streams::canputnext(queue)) return false;
    const std::uint8_t write_side[1] = {streams::FLUSHW};
    if (Message flush = streams::message_of(MessageType::M_FLUSH, write_side))
        streams::putnext(queue, std::move(flush));
    return true;
}

/// A disconnect overtakes what it makes pointless. A call that never left is withdrawn with it, and the user is
/// told that the disconnect is done.
void order_disconnect(Queue* queue, Message message) {
    const std::int32_t sequence = read_padded_record<npi::NDisconReq>(message->data()).SEQ_number.value();
    for (MessageBlock* queued = queue->q_first; queued != nullptr; queued = queued->b_next) {
        if (!is_protocol(*queued) || primitive_of(*queued) != npi::N_CONN_REQ) continue;
        streams::freemsg(streams::rmvq(queue, queued));
        return snpi_ok_ack(queue, std::move(message), npi::N_DISCON_REQ);
    }
    // The data waiting here goes with what was flushed below it, so that none sent after that goes before the clear.
    const bool flushed = flush_below(queue);
    remove_queued(queue, [&](const MessageBlock& queued) {
        if (!is_protocol(queued)) return flushed;
        switch (primitive_of(queued)) {
        case npi::N_CONN_RES:
            // Only the answer to the same call: a listener's refusal of one call leaves its acceptance of another.
            return read_padded_record<npi::NConnRes>(queued.data()).SEQ_number.value() == sequence;
        case npi::N_DATA_REQ:
        case npi::N_EXDATA_REQ:
        case npi::N_RESET_REQ:
        case npi::N_RESET_RES: return true;
        default: return false;
        }
    });
    clear_expedited(queue);
    streams::putq(queue, std::move(message));
}

/// Expedited data goes before the earliest normal data waiting, but behind high-priority data, which stays ahead of
/// every ordinary message: a queue refuses one placed before it.
void order_expedited(Queue* queue, Message message) {
    for (MessageBlock* queued = queue->q_first; queued != nullptr; queued = queued->b_next) {
        if (is_normal_data(*queued) && !is_high_priority(queued->type())) {
            streams::insq(queue, queued, std::move(message));
            return;
        }
    }
    streams::putq(queue, std::move(message));
}

/// The user's acknowledgement of data received with the D-bit lets the circuit send the P(R) that confirms it,
/// which no window or busy peer holds back (X.25 clauses 4.3.3 and 4.4.1). Behind data that flow control holds
/// it could wait for good: when both ends use the D-bit, each end's window may be shut by the confirmation its
/// peer still owes. It goes ahead of the data and expedited data that wait at the end of the queue, behind the
/// other primitives and acknowledgements already there, and leaves without the flow test. Sent high-priority, it
/// goes where every such message goes, ahead of all ordinary ones.
void order_acknowledgement(Queue* queue, Message message) {
    if (is_high_priority(message->type())) {
        streams::putq(queue, std::move(message));
        return;
    }
    // The run of data ends at high-priority data too, which no ordinary message may be placed before.
    MessageBlock* first_data = nullptr;
    for (MessageBlock* queued = queue->q_last; queued != nullptr; queued = queued->b_prev) {
        if (is_high_priority(queued->type()) || !is_data_or_expedited(*queued)) break;
        first_data = queued;
    }
    if (first_data == nullptr) {
        streams::putq(queue, std::move(message));
    } else {
        // The service may have stopped at that data, for flow control that would not wake it for this.
        streams::insq(queue, first_data, std::move(message));
        streams::qenable(queue);
    }
}

/// A reset discards the data it overtakes.
void order_reset(Queue* queue, Message message) {
    flush_below(queue);
    remove_queued(queue, is_data_or_expedited);
    clear_expedited(queue);
    streams::putq(queue, std::move(message));
}

/// `precedence_w_q`.
void precedence_w_q(Queue* queue, Message message) {
    switch (primitive_of(*message)) {
    case npi::N_DISCON_REQ: return order_disconnect(queue, std::move(message));
    case npi::N_EXDATA_REQ:
        // Expedited data goes one at a time, and the next waits for the confirmation with all behind it: it takes
        // its place among the ordinary messages whatever its priority. Put back high-priority, it would run the
        // service again at once for as long as it waits.
        message->set_type(MessageType::M_PROTO);
        return order_expedited(queue, std::move(message));
    case npi::N_RESET_REQ: return order_reset(queue, std::move(message));
    case npi::N_DATACK_REQ: return order_acknowledgement(queue, std::move(message));
    default: streams::putq(queue, std::move(message));
    }
}

}  // namespace

void npiwput(Queue* queue, Message message) {
    switch (message->type()) {
    case MessageType::M_DATA: streams::putq(queue, std::move(message)); return;
    case MessageType::M_PROTO:
    case MessageType::M_PCPROTO:
        if (message->size() < sizeof(npi::NPrimitiveOnly)) return reply_error(queue, std::move(message), EINVAL_error);
        return precedence_w_q(queue, std::move(message));
    case MessageType::M_FLUSH:
        if (!message->empty() && (message->b_rptr[0] & streams::FLUSHW) != 0)
            streams::flushq(queue, streams::FLUSHDATA);
        streams::putnext(queue, std::move(message));
        return;
    default: streams::putnext(queue, std::move(message));
    }
}

void npiwsrv(Queue* queue) {
    // The request at the head waits for buffers; until they come, it would only fail again.
    if (record_of(queue).write_waits_for_buffers) return;
    while (Message message = streams::getq(queue)) {
        const MessageType type = message->type();
        if (type != MessageType::M_PROTO && type != MessageType::M_PCPROTO && type != MessageType::M_DATA) {
            warn("NPIWSRV: Unexpected db_type\n");
            continue;
        }
        // A high-priority message put back would run the service again at once: it passes without the flow test, as
        // does a data acknowledgement, which no flow control holds back.
        const bool held = !is_high_priority(type) && !is_acknowledgement(*message) && !streams::canputnext(queue);
        if (held || npi_do_w_msg(queue, message) == Handled::retry) {
            streams::putbq(queue, std::move(message));
            return;
        }
    }
}

Handled npi_do_w_msg(Queue* queue, Message& message) {
    if (message->type() == MessageType::M_DATA) return snpi_data_req(queue, message);
    switch (primitive_of(*message)) {
    case npi::N_CONN_REQ: return snpi_conn_req(queue, message);
    case npi::N_CONN_RES: return snpi_conn_res(queue, message);
    case npi::N_DISCON_REQ: return snpi_discon_req(queue, message);
    case npi::N_DATA_REQ: return snpi_data_req(queue, message);
    case npi::N_EXDATA_REQ: return snpi_exdata_req(queue, message);
    case npi::N_INFO_REQ: return snpi_info_req(queue, message);
    case npi::N_BIND_REQ: return snpi_bind_req(queue, message);
    case npi::N_UNBIND_REQ: return snpi_unbind_req(queue, message);
    case npi::N_UNITDATA_REQ: reply_error(queue, std::move(message), EPROTO_error); return Handled::consumed;
    case npi::N_OPTMGMT_REQ: return snpi_optmgmt_req(queue, message);
    case npi::N_DATACK_REQ: return snpi_datack_req(queue, message);
    case npi::N_RESET_REQ: return snpi_reset_req(queue, message);
    case npi::N_RESET_RES: return snpi_reset_res(queue, message);
    default:
        warn("NPI: Unknown PRIM_type from NS User\n");
        message.reset();
        return Handled::consumed;
    }
}

}  // namespace kesta::nlmap
