// N_BIND_REQ, N_UNBIND_REQ, N_OPTMGMT_REQ and N_INFO_REQ, with the listens, permanent-circuit attachments and
// link-configuration queries they send to the driver.
#include "base/octet_writer.h"
#include "messages/stream_ioctls.h"
#include "messages/x25_driver.h"
#include "modules/nlmap/nlmap.h"

namespace kesta::nlmap {
namespace {

using streams::Message;
using streams::MessageType;
using streams::Queue;
namespace xd = x25_driver;

// Adding 3 and clearing the two low bits gives the next multiple of 4: 5 becomes 8, while 8 stays
// 8.
std::int32_t rounded_to_word(std::int32_t length) {
    return (length + 3) & ~3;
}

/// The user data part of listen data: the bind's call user data, or any.
bool append_user_data_part(Octets& data, const Message& request, bool default_listener) {
    // The user data sits in the blocks linked behind the request; gathering them first lets data
    // spread over several blocks be measured and copied as one run.
    const Octets user_data = request->b_cont != nullptr ? streams::gathered_octets(request->b_cont) : Octets{};
    if (default_listener || user_data.empty()) {
        data.push_back(xd::any_user_data);
        return true;
    }
    // Refused before anything is appended: 255 octets still fit the count, 256 do not, and the
    // bind is then answered with NBADDATA.
    if (user_data.size() > UINT8_MAX) return false;  // its length has one octet
    data.push_back(xd::given_user_data);
    data.push_back(static_cast<std::uint8_t>(user_data.size()));
    append(data, user_data);
    return true;
}

/// The address part: the bind's NSAP, else its DTE address, else any.
void append_address_part(Octets& data, const std::optional<npi::X25Address>& address, bool default_listener) {
    // A record whose two lengths are both 0 counts as no address at all.
    if (default_listener || !address || (address->nsap_length == 0 && address->dte_length == 0)) {
        data.push_back(xd::any_address);
        return;
    }
    const bool nsap = address->nsap_length != 0;
    // The count is in semi-octets, two to an octet, so the copy below rounds up: 5 digits take 3
    // octets. The NSAP wins when both addresses are given.
    const std::uint8_t count = nsap ? address->nsap_length : address->dte_length;
    const std::uint8_t* digits = nsap ? address->nsap : address->dte;
    data.push_back(xd::given_address);
    data.push_back(nsap ? xd::nsap_address_kind : xd::dte_address_kind);
    data.push_back(count);
    data.insert(data.end(), digits, digits + (count + 1) / 2);
}

/// The logical channel of a permanent circuit: its first three DTE semi-octets, in hexadecimal.
std::uint16_t logical_channel(const npi::X25Address& address) {
    // The high half of an octet is the earlier digit: octets 0x12 0x34 give 1 * 256 + 2 * 16 + 3 =
    // 291, which is 0x123.
    const std::uint8_t first = address.dte[0] >> 4;
    const std::uint8_t second = address.dte[0] & 0x0F;
    const std::uint8_t third = address.dte[1] >> 4;
    return static_cast<std::uint16_t>(first * 256 + second * 16 + third);
}

}  // namespace

// Takes one of three ways: a permanent circuit is attached, a nonzero CONIND_number registers a
// listen, and any other bind is acknowledged without the driver. All blocks are obtained before
// the record's address, link and state change and before the request is freed, so after a retry
// the same message can be handled from the start.
Handled snpi_bind_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_UNBND) {
        npi_error_ack(queue, std::move(message), npi::N_BIND_REQ, NOUTSTATE);
        return Handled::consumed;
    }
    auto request = read_padded_record<npi::NBindReq>(message->data());
    const AddressField address = address_field(message->data(), request.ADDR_offset, request.ADDR_length);
    if (!address.valid) {
        npi_error_ack(queue, std::move(message), npi::N_BIND_REQ, NBADADDR);
        return Handled::consumed;
    }
    // The acknowledgement is the request turned round, with everything it carried.
    Octets ack = to_octets(message->data());
    // A short request is lengthened so that the fixed acknowledgement fields, copied over its
    // front below, have room.
    if (ack.size() < sizeof(npi::NBindAck)) ack.resize(sizeof(npi::NBindAck));
    const bool permanent = address.record && (address.record->flags & npi::permanent_circuit) != 0;
    Message outgoing;
    Message listen_copy;
    if (permanent) {
        // The channel number is read from the DTE digits, so an address without them names no
        // circuit to attach.
        if (address.record->dte_length == 0) {
            npi_error_ack(queue, std::move(message), npi::N_BIND_REQ, NBADADDR);
            return Handled::consumed;
        }
        xd::PvcAttach attach;
        attach.channel = logical_channel(*address.record);
        attach.link = address.record->link;
        outgoing = snpi_getblk(queue, octets_of(attach));
        if (!outgoing) return Handled::retry;
        request.CONIND_number = 0;
        // With the flags cleared, the token test below fails and a permanent circuit's
        // acknowledgement carries token 0.
        request.BIND_flags = 0;
    } else if (request.CONIND_number.value() != 0) {
        const bool default_listener = (request.BIND_flags.value() & npi::DEFAULT_LISTENER) != 0;
        Octets data;
        if (!append_user_data_part(data, message, default_listener)) {
            npi_error_ack(queue, std::move(message), npi::N_BIND_REQ, NBADDATA);
            return Handled::consumed;
        }
        append_address_part(data, request.ADDR_length.value() != 0 ? address.record : std::nullopt, default_listener);
        // What is compared is the encoded listen data, not the bind's own fields. Default
        // listeners all encode as any data and any address, so a second one gets NBOUND.
        if (snpi_listen_exists(data)) {
            npi_error_ack(queue, std::move(message), npi::N_BIND_REQ, NBOUND);
            return Handled::consumed;
        }
        xd::Listen listen;
        listen.backlog = request.CONIND_number.value();
        outgoing = snpi_getblk(queue, octets_of(listen), message->type());
        Message listen_data = outgoing ? snpi_getblk(queue, data, MessageType::M_DATA) : Message{};
        // One test covers both allocations, since the data block is not asked for when the first
        // one failed. The buffer call is already arranged by snpi_getblk.
        if (!listen_data) return Handled::retry;
        streams::linkb(outgoing, std::move(listen_data));
        // The original is handed to the driver, so the copy for a later renewal has to be made
        // now.
        listen_copy = streams::copymsg(*outgoing);
        if (!listen_copy) {
            // This failure did not come from snpi_getblk, so the buffer call must be asked for
            // here; otherwise the request could wait in the queue with nothing to run the service
            // again.
            retry_when_available(queue, data.size() + sizeof listen);
            return Handled::retry;
        }
    }
    // Starts from the echoed octets, so only the primitive type and the token are replaced.
    npi::NBindAck fields = read_padded_record<npi::NBindAck>(ack);
    fields.PRIM_type = npi::N_BIND_ACK;
    const bool token_requested = (request.BIND_flags.value() & npi::TOKEN_REQUEST) != 0;
    fields.TOKEN_value = token_requested ? static_cast<std::int32_t>(snpi_next_token(record)) : 0;
    std::ranges::copy(octets_of(fields), ack.begin());
    Message answer = snpi_getblk(queue, ack, MessageType::M_PCPROTO);
    if (!answer) return Handled::retry;

    // A negative ADDR_length counts as 0. The rounded value, 16 for a length of 13, is kept only
    // if an address record came with it.
    record.saved_address_length = rounded_to_word(std::max<std::int32_t>(request.ADDR_length.value(), 0));
    if (record.saved_address_length != 0 && address.record) {
        record.bind_address = address.record;
        record.link = static_cast<std::int8_t>(address.record->link.value() & 0xFF);
    } else {
        record.saved_address_length = 0;
    }
    // No retry can follow from here on, so the request is no longer needed.
    message.reset();
    if (outgoing) {
        // The record is complete before putnext, so a driver answer that arrives during that call
        // finds the state and the pending acknowledgement. The user gets no N_BIND_ACK until the
        // driver has answered.
        record.permanent_circuit = permanent;
        if (!permanent) record.listen_flags |= listen_flag::registered;
        record.listen_copy = std::move(listen_copy);
        record.pending_answer = std::move(answer);
        record.state = NpiState::NS_WACK_BREQ;
        streams::putnext(queue, std::move(outgoing));
    } else {
        record.state = NpiState::NS_IDLE;
        streams::qreply(queue, std::move(answer));
    }
    return Handled::consumed;
}

// Like the bind, obtains its blocks first, then either waits for the driver to cancel the listen
// or detach the circuit, or finishes at once when there is nothing to undo. A permanent circuit
// passes the state test in any state.
Handled snpi_unbind_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_IDLE && !record.permanent_circuit) {
        npi_error_ack(queue, std::move(message), npi::N_UNBIND_REQ, NOUTSTATE);
        return Handled::consumed;
    }
    const npi::NOkAck ok{npi::N_OK_ACK, npi::N_UNBIND_REQ};
    Message answer = snpi_getblk(queue, octets_of(ok), MessageType::M_PCPROTO);
    if (!answer) return Handled::retry;
    Message command;
    if (record.listening()) {
        command = snpi_getblk(queue, octets_of(xd::Result{xd::control, xd::N_Xcancel, {}, 0}));
    } else if (record.permanent_circuit) {
        command = snpi_getblk(queue, octets_of(xd::Result{xd::control, xd::N_PVC_DETACH, {}, 0}));
    }
    // An empty command means either nothing to undo or no buffer. Only the second case retries;
    // the answer already made is dropped and built again next time.
    if ((record.listening() || record.permanent_circuit) && !command) return Handled::retry;
    message.reset();
    // Address, link and token stay in the record while the driver works on the command; only the
    // state changes.
    if (command) {
        record.pending_answer = std::move(answer);
        record.state = NpiState::NS_WACK_UREQ;
        streams::putnext(queue, std::move(command));
        return Handled::consumed;
    }
    record.bind_address.reset();
    record.saved_address_length = 0;
    record.state = NpiState::NS_UNBND;
    record.link = no_link;
    record.token = 0;
    streams::qreply(queue, std::move(answer));
    return Handled::consumed;
}

Handled snpi_optmgmt_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_IDLE) {
        npi_error_ack(queue, std::move(message), npi::N_OPTMGMT_REQ, NOUTSTATE);
        return Handled::consumed;
    }
    const auto request = read_padded_record<npi::NOptmgmtReq>(message->data());
    const auto field = qos_field(message->data(), request.QOS_offset, request.QOS_length);
    const auto qos = field ? read_padded_record<ConnectionQos>(*field) : ConnectionQos{};
    // A field passes if it holds at least the type word and either has the selection type or is
    // exactly 68 octets long, whatever its type.
    const bool accepted = field && field->size() >= sizeof(npi::NPrimitiveOnly) &&
                          (qos.type.value() == QOS_CONN_SEL ||
                           request.QOS_length.value() == static_cast<std::int32_t>(selection_record_size));
    if (!accepted) {
        npi_error_ack(queue, std::move(message), npi::N_OPTMGMT_REQ, NBADQOSTYPE);
        return Handled::consumed;
    }
    // Each request starts from the defaults, so values set by an earlier N_OPTMGMT_REQ do not
    // carry over.
    record.requested_qos = default_qos();
    // Only the words the field holds are taken; the others keep their defaults.
    const auto taken = [&](std::size_t offset) { return field->size() >= offset + 4; };
    if (taken(8)) record.requested_qos.source_throughput_target = qos.source_throughput_target;
    if (taken(12)) record.requested_qos.source_throughput_minimum = qos.source_throughput_minimum;
    if (taken(24)) record.requested_qos.transit_delay_target = qos.transit_delay_target;
    if (taken(28)) record.requested_qos.transit_delay_maximum = qos.transit_delay_maximum;
    // Only the two low flag bits are kept: 7 is stored as 3.
    record.default_receipt_confirmation = request.OPTMGMT_flags.value() & 3;
    snpi_ok_ack(queue, std::move(message), npi::N_OPTMGMT_REQ);
    return Handled::consumed;
}

// Sends a query down and returns without answering the user; N_INFO_ACK is built by snpi_n_ia once
// the driver's answer comes up. There is no state test, so an unbound stream asks with no_link as
// its link.
Handled snpi_info_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    streams::IoctlBlock ioctl{};
    ioctl.ioc_cmd = xd::link_configuration_ioctl;
    ioctl.ioc_id = xd::configuration_query_id;
    // In STREAMS, ioc_count gives the octets of data in the M_DATA block linked behind the M_IOCTL
    // block.
    ioctl.ioc_count = static_cast<std::int32_t>(xd::link_configuration_size);
    xd::LinkConfiguration configuration{};
    configuration.link = record.link;
    Message query = snpi_getblk(queue, octets_of(ioctl), MessageType::M_IOCTL);
    Message data = query ? snpi_getblk(queue, octets_of(configuration), MessageType::M_DATA) : Message{};
    if (!data) return Handled::retry;
    streams::linkb(query, std::move(data));
    message.reset();
    streams::putnext(queue, std::move(query));
    return Handled::consumed;
}

}  // namespace kesta::nlmap
