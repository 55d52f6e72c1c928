// What every request handler uses: acknowledgements, blocks with a retry when memory is short, and the checked
// reading of address and QOS fields.
#include <algorithm>

#include "modules/nlmap/nlmap.h"
#include "platform/streams/kernel_log.h"

namespace kesta::nlmap {

using streams::Message;
using streams::MessageType;
using streams::Queue;

ConnectionQos default_qos() {
    ConnectionQos qos;
    qos.type = QOS_CONN_SEL;
    qos.source_throughput_target = 0;
    qos.source_throughput_minimum = 0;
    qos.destination_throughput_target = -1;
    qos.destination_throughput_minimum = -1;
    qos.transit_delay_target = 0;
    qos.transit_delay_maximum = 0;
    for (auto& word : qos.further) word = -1;
    qos.protection = -1;
    qos.priority = -1;
    qos.maximum_cost = -1;
    return qos;
}

void warn(std::string_view text) {
    streams::cmn_err(streams::CE_WARN, "%s", text);
}

void retry_when_available(Queue* queue, std::size_t size) {
    NpiData& record = record_of(queue);
    // A request the write service put back high-priority would run it again at once, find no buffers again and
    // register another callback each time: the service instead waits for one, with the request at the head of its
    // queue. Should no callback be registered, the service's next pass tries again.
    const bool write_side = queue == record.write_queue;
    if (write_side && record.write_waits_for_buffers) return;
    const streams::BufcallId id =
        streams::bufcall(std::max<std::size_t>(size, 1), streams::BPRI_LO, [queue, write_side] {
            if (write_side) record_of(queue).write_waits_for_buffers = false;
            streams::qenable(queue);
        });
    if (id == 0) return;
    record.bufcalls.push_back(id);
    if (write_side) record.write_waits_for_buffers = true;
}

Message snpi_getblk(Queue* queue, OctetSpan content, MessageType type) {
    Message block = streams::message_of(type, content);
    if (!block) retry_when_available(queue, content.size());
    return block;
}

Message reuse_block(Queue* queue, Message message, OctetSpan content, MessageType type) {
    if (message && !message->shared() && message->b_datap->size() >= content.size()) {
        streams::freemsg(streams::unlinkb(message));
        message->b_rptr = message->b_datap->db_base;
        message->b_wptr = message->b_rptr;
        message->append(content);
        message->set_type(type);
        return message;
    }
    // The request's block is too small for the answer (an 8-octet N_RESET_REQ refused with 16 octets).
    return snpi_getblk(queue, content, type);
}

void snpi_ok_ack(Queue* write_queue, Message request, std::int32_t primitive) {
    const npi::NOkAck ack{npi::N_OK_ACK, primitive};
    if (Message answer = reuse_block(write_queue, std::move(request), octets_of(ack), MessageType::M_PCPROTO))
        streams::qreply(write_queue, std::move(answer));
}

void npi_error_ack(Queue* write_queue, Message request, std::int32_t primitive, NpiError error,
                   std::int32_t unix_error) {
    const npi::NErrorAck ack{npi::N_ERROR_ACK, primitive, error, unix_error};
    if (Message answer = reuse_block(write_queue, std::move(request), octets_of(ack), MessageType::M_PCPROTO))
        streams::qreply(write_queue, std::move(answer));
}

void reply_error(Queue* queue, Message message, std::uint8_t error) {
    const std::uint8_t octet[1] = {error};
    if (Message answer = reuse_block(queue, std::move(message), octet, MessageType::M_ERROR))
        streams::qreply(queue, std::move(answer));
}

AddressField address_field(OctetSpan control, std::int32_t offset, std::int32_t length) {
    if (length == 0) return {};
    // The whole declared field, not only its record, lies in the request: a bind keeps the declared length, and its
    // N_INFO_ACK carries that many octets.
    if (offset < 0 || length < static_cast<std::int32_t>(sizeof(npi::X25Address)) ||
        !slice(control, static_cast<std::size_t>(offset), static_cast<std::size_t>(length)))
        return {false, std::nullopt};
    const auto record = read_padded_record<npi::X25Address>(control.subspan(static_cast<std::size_t>(offset)));
    if (record.dte_length > npi::most_dte_digits || record.nsap_length > npi::most_extension_digits)
        return {false, std::nullopt};
    return {true, record};
}

std::optional<OctetSpan> qos_field(OctetSpan control, std::int32_t offset, std::int32_t length) {
    if (offset < 0 || length < 0) return std::nullopt;
    return slice(control, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

}  // namespace kesta::nlmap
