// The requests of the connection phase: calls, their acceptance and clearing, data, expedited data, data
// acknowledgements and resets, each turned into the driver's command.
#include <algorithm>

#include "messages/x25_driver.h"
#include "modules/nlmap/mapping.h"
#include "modules/nlmap/nlmap.h"

namespace kesta::nlmap {
namespace {

using streams::Message;
using streams::MessageType;
using streams::Queue;
namespace xd = x25_driver;

constexpr std::uint8_t present = 1;
constexpr std::uint8_t protection_format = 3;
constexpr std::uint8_t receipt_confirmation_asked = 2;

// Counts the octets in the blocks behind the control block, which the handlers hold against
// `most_user_data`; a request without a continuation counts as 0.
std::size_t user_data_size(const Message& message) {
    return message->b_cont != nullptr ? streams::msgdsize(message->b_cont) : 0;
}

/// The continuation of a request, moved behind a new command block.
void move_data(Message& request, Message& command) {
    // Unlinking leaves the request with its control block alone. `reuse_block` frees whatever is
    // still linked, so the data must move before the request is turned into an acknowledgement.
    if (request->b_cont != nullptr) streams::linkb(command, streams::unlinkb(request));
}

// Starts the confirmation bookkeeping afresh and copies the requested options into the command.
// Both counters go to 0 even when no option is asked for, so nothing owed on an earlier connection
// carries over. The callers run it before they ask for a block and may then return `retry`; a
// second run for the same request gives the same result.
void set_flags(NpiData& record, std::int32_t flags, std::uint8_t& valid, std::uint8_t& expedited,
               std::uint8_t& confirmation) {
    record.receipt_confirmation = false;
    record.confirmations_from_network = 0;
    record.confirmations_to_network = 0;
    // Without options the command keeps its own defaults and `valid` stays as it was, until a QOS
    // record sets it.
    if (flags == 0) return;
    expedited = static_cast<std::uint8_t>(flags & npi::EX_DATA_OPT);
    if ((flags & npi::REC_CONF_OPT) != 0) {
        confirmation = receipt_confirmation_asked;
        record.receipt_confirmation = true;
    }
    valid = 1;
}

// `QOS_UNKNOWN` marks a parameter the user left open; the callers then skip both the value and its
// present mark.
bool given(std::int32_t word) {
    return word != npi::QOS_UNKNOWN;
}

/// The call's QOS bytes from a range-form record.
void set_call_qos(xd::Call& call, NpiData& record, const npi::QosRange& qos, OctetSpan tail) {
    call.throughput_source = map_to_thclass(qos.throughput_calling_target);
    call.throughput_destination = map_to_thclass(qos.throughput_called_target);
    // The two directions count as a pair: a class of 0 on either side leaves the pair marked
    // absent. Classes 7 and 0 give false, 7 and 9 give true.
    call.throughput_present = call.throughput_source != 0 && call.throughput_destination != 0;
    call.minimum_source = map_to_thclass(qos.throughput_calling_minimum);
    call.minimum_destination = map_to_thclass(qos.throughput_called_minimum);
    call.minimum_present = call.minimum_source != 0 && call.minimum_destination != 0;
    if (given(qos.transit_delay_target)) {
        call.delay_present = present;
        call.delay = static_cast<std::uint16_t>(qos.transit_delay_target.value());
    }
    if (given(qos.transit_delay_maximum)) {
        call.maximum_delay_present = present;
        call.maximum_delay = static_cast<std::uint16_t>(qos.transit_delay_maximum.value());
    }
    if (given(qos.priority_target)) {
        call.priority_present = present;
        call.priority = static_cast<std::uint8_t>(qos.priority_target.value());
    }
    if (given(qos.priority_minimum)) {
        call.priority_minimum_present = present;
        call.priority_minimum = static_cast<std::uint8_t>(qos.priority_minimum.value());
    }
    if (given(qos.protection_target)) {
        call.protection_format = protection_format;
        call.protection_present = present;
        call.protection = static_cast<std::uint8_t>(qos.protection_target.value());
    }
    if (given(qos.protection_minimum)) {
        call.protection_minimum_present = present;
        call.protection_minimum = static_cast<std::uint8_t>(qos.protection_minimum.value());
    }
    // The record keeps the request's own words, unknown ones included, and not the mapped classes.
    // `set_accept_qos` differs here: it replaces a parameter only where one is given.
    ConnectionQos& connection = record.connection_qos;
    connection.source_throughput_target = qos.throughput_calling_target;
    connection.source_throughput_minimum = qos.throughput_calling_minimum;
    connection.destination_throughput_target = qos.throughput_called_target;
    connection.destination_throughput_minimum = qos.throughput_called_minimum;
    connection.transit_delay_target = qos.transit_delay_target;
    connection.transit_delay_maximum = qos.transit_delay_maximum;
    connection.protection = qos.protection_target;
    connection.priority = qos.priority_target;
    // Cleared first because the tail may be shorter than the field: the remainder then reads 0
    // instead of holding octets from an earlier connection. A longer tail is cut at the field's
    // size.
    std::ranges::fill(connection.extension, 0);
    std::copy_n(tail.begin(), std::min(tail.size(), sizeof connection.extension), connection.extension);
    call.qos_valid = 1;
    call.facilities = qos.x25;
    // Octet 44 is also where the tail passed by `snpi_conn_req` begins, so the two offsets have to
    // change together.
    call.quality_byte = octets_of(qos)[44];
}

// Fills the acceptance from a selection-form record and brings the connection's QOS up to date.
// Throughput, priority and protection already in the record survive an acceptance that leaves them
// unknown, while the extension is replaced regardless.
void set_accept_qos(xd::Accept& accept, NpiData& record, const npi::QosSelection& qos, OctetSpan tail) {
    ConnectionQos& connection = record.connection_qos;
    if (given(qos.throughput_calling)) {
        connection.source_throughput_target = qos.throughput_calling;
        accept.throughput_source = map_to_thclass(qos.throughput_calling);
    }
    if (given(qos.throughput_called)) {
        connection.destination_throughput_target = qos.throughput_called;
        accept.throughput_destination = map_to_thclass(qos.throughput_called);
    }
    accept.throughput_present = accept.throughput_source != 0 && accept.throughput_destination != 0;
    if (given(qos.priority)) {
        connection.priority = qos.priority;
        accept.priority_present = present;
        accept.priority = static_cast<std::uint8_t>(qos.priority.value());
    }
    if (given(qos.protection)) {
        connection.protection = qos.protection;
        accept.protection_format = protection_format;
        accept.protection_present = present;
        accept.protection = static_cast<std::uint8_t>(qos.protection.value());
    }
    std::ranges::fill(connection.extension, 0);
    std::copy_n(tail.begin(), std::min(tail.size(), sizeof connection.extension), connection.extension);
    accept.qos_valid = 1;
    accept.facilities = qos.x25;
    // Octet 24 begins the tail that `accept_here` passes, as octet 44 does for a call.
    accept.quality_byte = octets_of(qos)[24];
}

/// The QOS record of a connect primitive: none, the record, or a refusal.
template <class Record>
std::optional<std::optional<Record>> connect_qos(OctetSpan control, std::int32_t offset, std::int32_t length,
                                                 std::int32_t type) {
    // The outer optional tells whether the request is acceptable, the inner one whether it carried
    // a record. Length 0 gives an empty inner value, and the offset is then not looked at.
    if (length == 0) return std::optional<Record>{};
    const auto field = qos_field(control, offset, length);
    // The length must match the record exactly. A caller that receives a record can therefore
    // dereference `qos_field` for the same offset and length, and cut the tail from it, without
    // checking again.
    if (!field || field->size() != sizeof(Record)) return std::nullopt;
    const auto qos = read_padded_record<Record>(*field);
    // A record of the right size but of another type is refused too, since its words would be read
    // with the wrong meaning.
    if (qos.QOS_type.value() != type) return std::nullopt;
    return std::optional<Record>{qos};
}

/// The new state after a disconnect request in `state`; empty when none is allowed there.
std::optional<NpiState> after_disconnect(const NpiData& record) {
    switch (record.state) {
    case NpiState::NS_WCON_CREQ: return NpiState::NS_WACK_DREQ6;
    // The count still includes the call being refused. With 2 outstanding the stream stays in this
    // state for the other call; with 1 it becomes idle.
    case NpiState::NS_WRES_CIND: return record.indications_outstanding > 1 ? NpiState::NS_WRES_CIND : NpiState::NS_IDLE;
    case NpiState::NS_DATA_XFER: return NpiState::NS_WACK_DREQ9;
    case NpiState::NS_WCON_RREQ: return NpiState::NS_WACK_DREQ10;
    case NpiState::NS_WRES_RIND: return NpiState::NS_WACK_DREQ11;
    // In the remaining states, idle included, the empty result makes `snpi_discon_req` answer
    // `NOUTSTATE`.
    default: return std::nullopt;
    }
}

/// Data, expedited data and their acknowledgements in the wrong state.
Handled out_of_state_data(Queue* queue, Message& message, bool silent) {
    // The callers ask for silence when the stream is idle or owes a reset response: the user may
    // have written before hearing of the clearing or the reset. In other states an `M_ERROR` goes
    // up instead. Either way the request is used up.
    if (silent) {
        message.reset();
    } else {
        reply_error(queue, std::move(message), EPROTO_error);
    }
    return Handled::consumed;
}

Handled accept_here(Queue* queue, Message& message, const npi::NConnRes& response);

/// An acceptance by token: the accepting stream answers the call in place of the listener.
Handled hand_over(Queue* queue, Message& message, npi::NConnRes response) {
    NpiData& record = record_of(queue);
    NpiData* accepting = snpi_findtoken(static_cast<std::uint32_t>(response.TOKEN_value.value()));
    // The accepting stream must be idle. That also rules out a token naming the listener itself,
    // which is in `NS_WRES_CIND` at this point.
    if (accepting == nullptr || accepting->state != NpiState::NS_IDLE) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_RES, NBADTOKEN);
        return Handled::consumed;
    }
    const npi::NOkAck ok{npi::N_OK_ACK, npi::N_CONN_RES};
    // The acknowledgement is allocated before anything changes, so `retry` leaves both streams and
    // the request as they were.
    Message answer = snpi_getblk(queue, octets_of(ok), MessageType::M_PCPROTO);
    if (!answer) return Handled::retry;
    // `snpi_conn_res` on the accepting stream admits the request only in this state, and the token
    // of 0 set next leads it to `accept_here` there instead of a second hand-over.
    accepting->state = NpiState::NS_WRES_CIND;
    response.TOKEN_value = 0;
    // Writes the cleared token back into the request's own octets; `snpi_conn_res` has already
    // checked that a whole record fits there.
    std::ranges::copy(octets_of(response), message->b_rptr);
    streams::putq(accepting->write_queue, std::move(message));
    // The listener has one call fewer to answer. With 2 outstanding it keeps its state for the
    // other one; with 1 the count reaches 0 and it goes idle.
    if (--record.indications_outstanding <= 0) {
        record.indications_outstanding = 0;
        record.state = NpiState::NS_IDLE;
    }
    streams::qreply(queue, std::move(answer));
    return Handled::consumed;
}

// Accepts the call on this very stream: the request is checked in full, turned into the driver's
// accept command and then acknowledged. It serves a listener that takes a call itself as well as a
// stream to which `hand_over` passed the request.
Handled accept_here(Queue* queue, Message& message, const npi::NConnRes& response) {
    NpiData& record = record_of(queue);
    // A stream with another call still unanswered cannot enter data transfer itself; the user has
    // to name a different stream by token. A count of 0 passes as well as 1, because `hand_over`
    // does not raise the accepting stream's count.
    if (record.indications_outstanding > 1) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_RES, NACCESS);
        return Handled::consumed;
    }
    // This is a view of the request's octets, so it must not be used once the message has been
    // moved into an answer.
    const OctetSpan control = message->data();
    const AddressField responding = address_field(control, response.RES_offset, response.RES_length);
    const auto qos =
        connect_qos<npi::QosSelection>(control, response.QOS_offset, response.QOS_length, npi::QOS_X25_SEL);
    if (!responding.valid) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_RES, NBADADDR);
        return Handled::consumed;
    }
    if (!qos) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_RES, NBADQOSTYPE);
        return Handled::consumed;
    }
    if (user_data_size(message) > most_user_data) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_RES, NBADDATA);
        return Handled::consumed;
    }
    xd::Accept accept;
    accept.connection_id = static_cast<std::uint32_t>(response.SEQ_number.value());
    if (responding.record) accept.responding = *responding.record;
    set_flags(record, response.CONN_flags, accept.qos_valid, accept.expedited, accept.receipt_confirmation);
    if (*qos) {
        const auto field = *qos_field(control, response.QOS_offset, response.QOS_length);
        set_accept_qos(accept, record, **qos, field.subspan(24));
    }
    Message command = snpi_getblk(queue, octets_of(accept));
    // So far only values that a second run sets again have changed. The count and the state move
    // once the block is in hand, and until then the request still belongs to the caller.
    if (!command) return Handled::retry;
    move_data(message, command);
    streams::putnext(queue, std::move(command));
    // Clamped because a stream that accepts for a listener may have a count of 0, which would
    // otherwise become -1.
    record.indications_outstanding = std::max(record.indications_outstanding - 1, 0);
    record.state = NpiState::NS_DATA_XFER;
    if (record.listening()) record.listen_flags |= listen_flag::renew_after_call;
    snpi_ok_ack(queue, std::move(message), npi::N_CONN_RES);
    return Handled::consumed;
}

}  // namespace

// Turns a connect request into a call command. The first check that fails decides the error, in
// the order state, listening, called address, QOS, user data. The stream's record is not touched
// until they have passed.
Handled snpi_conn_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_IDLE || record.permanent_circuit) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_REQ, NOUTSTATE);
        return Handled::consumed;
    }
    if (record.listening()) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_REQ, NACCESS);
        return Handled::consumed;
    }
    const OctetSpan control = message->data();
    const auto request = read_padded_record<npi::NConnReq>(control);
    const AddressField called = address_field(control, request.DEST_offset, request.DEST_length);
    // A called address is required: length 0 is valid to `address_field` but yields no record. The
    // responding address of an acceptance or a disconnect may be absent.
    if (!called.valid || !called.record) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_REQ, NBADADDR);
        return Handled::consumed;
    }
    const auto qos = connect_qos<npi::QosRange>(control, request.QOS_offset, request.QOS_length, npi::QOS_X25_RANGE);
    if (!qos) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_REQ, NBADQOSTYPE);
        return Handled::consumed;
    }
    if (user_data_size(message) > most_user_data) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_REQ, NBADDATA);
        return Handled::consumed;
    }
    xd::Call call;
    set_flags(record, request.CONN_flags, call.qos_valid, call.expedited, call.receipt_confirmation);
    if (*qos) {
        const auto field = *qos_field(control, request.QOS_offset, request.QOS_length);
        set_call_qos(call, record, **qos, field.subspan(44));
    }
    call.called = *called.record;
    // The bound address serves as the calling address if one was saved; otherwise the field keeps
    // its default.
    if (record.saved_address_length != 0 && record.bind_address) call.calling = *record.bind_address;
    Message command = snpi_getblk(queue, octets_of(call));
    if (!command) return Handled::retry;
    move_data(message, command);
    // Set before the command goes down, so that an answer arriving during `putnext` finds the
    // stream already waiting for it.
    record.state = NpiState::NS_WCON_CREQ;
    // Only the low octet of the link number is kept: 0x0102 is stored as 2.
    record.link = static_cast<std::int8_t>(called.record->link.value() & 0xFF);
    streams::putnext(queue, std::move(command));
    // The request is released without an acknowledgement, unlike an acceptance, which is
    // acknowledged at once.
    message.reset();
    return Handled::consumed;
}

Handled snpi_conn_res(Queue* queue, Message& message) {
    if (record_of(queue).state != NpiState::NS_WRES_CIND) {
        npi_error_ack(queue, std::move(message), npi::N_CONN_RES, NOUTSTATE);
        return Handled::consumed;
    }
    const auto response = read_padded_record<npi::NConnRes>(message->data());
    // `hand_over` writes a whole record back into the request, so a shorter request is not handed
    // over even if it shows a token; it is treated as an acceptance on this stream.
    if (response.TOKEN_value.value() != 0 && message->size() >= sizeof response)
        return hand_over(queue, message, response);
    return accept_here(queue, message, response);
}

Handled snpi_discon_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    // Worked out before anything changes, because `after_disconnect` looks at the present state
    // and at a count that still includes this call.
    const auto next = after_disconnect(record);
    if (!next || record.permanent_circuit) {
        npi_error_ack(queue, std::move(message), npi::N_DISCON_REQ, NOUTSTATE);
        return Handled::consumed;
    }
    const OctetSpan control = message->data();
    const auto request = read_padded_record<npi::NDisconReq>(control);
    const AddressField responding = address_field(control, request.RES_offset, request.RES_length);
    if (!responding.valid) {
        npi_error_ack(queue, std::move(message), npi::N_DISCON_REQ, NBADADDR);
        return Handled::consumed;
    }
    if (user_data_size(message) > most_user_data) {
        npi_error_ack(queue, std::move(message), npi::N_DISCON_REQ, NBADDATA);
        return Handled::consumed;
    }
    xd::Clear clear;
    clear.diagnostic = map_to_nli(request.DISCON_reason);
    clear.connection_id = static_cast<std::uint32_t>(request.SEQ_number.value());
    if (responding.record) clear.responding = *responding.record;
    Message command = snpi_getblk(queue, octets_of(clear));
    if (!command) return Handled::retry;
    move_data(message, command);
    // Remembered now because the state is overwritten below, while the choice between
    // acknowledging and releasing the request depends on the old one.
    const bool refusal = record.state == NpiState::NS_WRES_CIND;
    if (refusal) record.indications_outstanding = std::max(record.indications_outstanding - 1, 0);
    record.state = *next;
    streams::putnext(queue, std::move(command));
    // A refused call needs no further step on this stream, so the acknowledgement goes up at once.
    // From the other states the stream has moved to one of the `NS_WACK_DREQ` states, and the
    // request is released without an answer here.
    if (refusal) {
        snpi_ok_ack(queue, std::move(message), npi::N_DISCON_REQ);
    } else {
        message.reset();
    }
    return Handled::consumed;
}

Handled snpi_data_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_DATA_XFER)
        return out_of_state_data(queue, message,
                                 record.state == NpiState::NS_IDLE || record.state == NpiState::NS_WRES_RIND);
    xd::Data header;
    bool confirmed = false;
    Message data;
    if (message->type() == MessageType::M_DATA) {
        // Plain data carries no primitive and so no flags: `more` and `qualifier` keep their
        // defaults, and the stream's default setting takes the place of `N_RC_FLAG`. In both
        // branches a confirmation is asked for only if `receipt_confirmation` is set for the
        // connection.
        confirmed = record.default_receipt_confirmation != 0 && record.receipt_confirmation;
    } else {
        const std::int32_t flags = read_padded_record<npi::NData>(message->data()).DATA_xfer_flags.value();
        // The masked bits are stored as they stand, not reduced to 0 or 1.
        header.more = static_cast<std::uint8_t>(flags & npi::N_MORE_DATA_FLAG);
        header.qualifier = static_cast<std::uint8_t>(flags & npi::N_QUALIFIER_FLAG);
        confirmed = record.receipt_confirmation && (flags & npi::N_RC_FLAG) != 0;
    }
    header.setdbit = confirmed ? 1 : 0;
    Message command = snpi_getblk(queue, octets_of(header));
    if (!command) return Handled::retry;
    // Counted only once the block is in hand; counted earlier, a retry of the same request would
    // count it twice.
    if (confirmed) ++record.confirmations_from_network;
    if (message->type() == MessageType::M_DATA) {
        // An `M_DATA` message is user data from its first block on, so it is linked whole. A
        // request with a primitive gives up only its continuation, and its control block is
        // released.
        streams::linkb(command, std::move(message));
    } else {
        move_data(message, command);
        message.reset();
    }
    streams::putnext(queue, std::move(command));
    return Handled::consumed;
}

Handled snpi_datack_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    // Sent before its user heard of the peer's reset, which ended the confirmation owed, it confirms nothing.
    if (record.state != NpiState::NS_DATA_XFER)
        return out_of_state_data(queue, message,
                                 record.state == NpiState::NS_IDLE || record.state == NpiState::NS_WRES_RIND);
    // One command goes down for each confirmation owed. With 1 owed, the first request sends it
    // and brings the counter to 0; a second request finds 0 and is dropped without an error.
    if (record.confirmations_to_network > 0) {
        const xd::Header acknowledgement{xd::data_class, xd::N_DAck};
        Message command = snpi_getblk(queue, octets_of(acknowledgement));
        if (!command) return Handled::retry;
        --record.confirmations_to_network;
        streams::putnext(queue, std::move(command));
    }
    message.reset();
    return Handled::consumed;
}

Handled snpi_exdata_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_DATA_XFER)
        return out_of_state_data(queue, message,
                                 record.state == NpiState::NS_IDLE || record.state == NpiState::NS_WRES_RIND);
    // One interrupt at a time (X.25 clause 6.8): the next waits, with all behind it, for the confirmation.
    if (record.expedited_pending) return Handled::retry;
    // Detached first because `reuse_block` frees whatever hangs behind the block it reuses; the
    // data is linked again behind the interrupt's header.
    Message data = message->b_cont != nullptr ? streams::unlinkb(message) : Message{};
    const xd::Header interrupt{xd::data_class, xd::N_EData};
    Message command = reuse_block(queue, std::move(message), octets_of(interrupt), MessageType::M_PROTO);
    if (!command) return Handled::consumed;
    if (data) streams::linkb(command, std::move(data));
    // The mark stands before the command leaves. Set after `putnext`, it could cover up a
    // confirmation that had arrived in the meantime and hold back later expedited data.
    record.expedited_pending = true;
    streams::putnext(queue, std::move(command));
    return Handled::consumed;
}

Handled snpi_reset_req(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_DATA_XFER) {
        // On an idle stream there is no connection left to reset, so the request is dropped in
        // silence; the other wrong states are answered with `NOUTSTATE`.
        if (record.state == NpiState::NS_IDLE) {
            message.reset();
        } else {
            npi_error_ack(queue, std::move(message), npi::N_RESET_REQ, NOUTSTATE);
        }
        return Handled::consumed;
    }
    xd::Reset reset;
    reset.originator = xd::user_origin;
    reset.diagnostic = map_to_nli(read_padded_record<npi::NResetReq>(message->data()).RESET_reason);
    Message command = snpi_getblk(queue, octets_of(reset));
    if (!command) return Handled::retry;
    // Changed only after the block is obtained, so that a retried request still finds
    // `NS_DATA_XFER`, and before the command leaves, so that an answer finds the stream waiting.
    record.state = NpiState::NS_WCON_RREQ;
    record.end_confirmations();
    streams::putnext(queue, std::move(command));
    message.reset();
    return Handled::consumed;
}

Handled snpi_reset_res(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_WRES_RIND) {
        if (record.state == NpiState::NS_IDLE) {
            message.reset();
        } else {
            npi_error_ack(queue, std::move(message), npi::N_RESET_RES, NOUTSTATE);
        }
        return Handled::consumed;
    }
    const npi::NOkAck ok{npi::N_OK_ACK, npi::N_RESET_RES};
    // Two blocks are needed, one for each direction. The acknowledgement is obtained first, while
    // the request is still whole, so a shortage here leaves it intact for another try.
    Message answer = snpi_getblk(queue, octets_of(ok), MessageType::M_PCPROTO);
    if (!answer) return Handled::retry;
    const std::uint8_t confirmation[xd::reset_confirmation_size] = {xd::control, xd::N_RC, 0, 0};
    // The request's own block becomes the confirmation if it is unshared and large enough;
    // anything linked behind it is freed.
    Message command = reuse_block(queue, std::move(message), confirmation, MessageType::M_PROTO);
    if (!command) return Handled::retry;
    record.state = NpiState::NS_DATA_XFER;
    // The confirmation goes down before the acknowledgement goes up. Data the user writes on
    // seeing the acknowledgement therefore follows the confirmation, and finds the state already
    // back in data transfer.
    streams::putnext(queue, std::move(command));
    streams::qreply(queue, std::move(answer));
    return Handled::consumed;
}

}  // namespace kesta::nlmap
