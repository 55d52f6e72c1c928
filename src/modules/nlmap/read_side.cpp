// The read side: the driver's messages turned into the NPI indications, confirmations and acknowledgements of the
// stream's user, and N_INFO_ACK from the link configuration.
#include <fmt/printf.h>

#include <algorithm>

#include "messages/message_types.h"
#include "messages/stream_ioctls.h"
#include "messages/x25_driver.h"
#include "modules/nlmap/mapping.h"
#include "modules/nlmap/nlmap.h"

namespace kesta::nlmap {
namespace {

using streams::Message;
using streams::MessageType;
using streams::Queue;
namespace xd = x25_driver;

/// The length under which an address is declared upward: a 36-octet record in a 40-octet slot.
constexpr std::int32_t declared_address_length = 40;

/// The fixed layout of a driver message, when the message holds it whole.
template <WireRecord Layout>
std::optional<Layout> layout_of(const Message& message) {
    // The result is a copy, so handlers may go on reading it after send_up or a reset has given
    // the message away, as incoming_call does with the link number.
    if (message->size() < sizeof(Layout)) return std::nullopt;
    return read_padded_record<Layout>(message->data());
}

/// A message of the driver's that cannot be read is dropped with a warning.
Handled drop_short(const char* name) {
    // The caller's message is not released here. It stays with the loop in npirsrv, which lets it
    // go when it fetches the next one.
    warn(fmt::sprintf("NPI: %s too short from NS Provider\n", name));
    return Handled::consumed;
}

/// A message the state does not expect is dropped.
Handled drop(Message& message) {
    // Handled::consumed makes npirsrv go on to the next message; Handled::retry would put this one
    // back on the queue.
    message.reset();
    return Handled::consumed;
}

/// Sends a new primitive up, with the data of the received message behind it.
Handled send_up(Queue* queue, Message& received, OctetSpan primitive, MessageType type = MessageType::M_PROTO,
                bool with_data = true) {
    // The new block is obtained before the received message is touched. On Handled::retry the
    // message is still whole, npirsrv puts it back, and the handler later runs again from its
    // start. Callers therefore change state and counters only after Handled::consumed.
    Message message = snpi_getblk(queue, primitive, type);
    if (!message) return Handled::retry;
    // The data blocks are moved, not copied; what the reset below frees is the driver's header
    // block.
    if (with_data && received->b_cont != nullptr) streams::linkb(message, streams::unlinkb(received));
    received.reset();
    streams::putnext(queue, std::move(message));
    return Handled::consumed;
}

// Takes the read queue but wakes the write queue, where npiwsrv may have stopped behind an
// expedited request. The flag is cleared first, so that the service finds it down when it runs.
void clear_expedited(Queue* read_queue) {
    NpiData& record = record_of(read_queue);
    if (!record.expedited_pending) return;
    record.expedited_pending = false;
    streams::qenable(streams::WR(read_queue));
}

// Packs three values in one word: the cause in the top octet, the diagnostic in the next, and the
// mapped reason below. Cause 0x05 with diagnostic 0x43 gives 0x05430000, combined with what
// map_to_npi returns. The casts to unsigned come before the shifts because an octet is promoted to
// a signed int, which a cause of 0x80 or more would overflow when shifted by 24.
std::int32_t npi_reason(std::uint8_t reason, std::uint8_t cause, std::uint8_t diagnostic, std::uint8_t originator) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(cause) << 24 | static_cast<std::uint32_t>(diagnostic)
                                                                                   << 16) |
           map_to_npi(reason, originator);
}

// Turns a data message into N_DATA_IND, with the user data moved behind it. The length is checked
// before the state, so a short message is warned about in whatever state it arrives.
Handled data(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    const auto header = layout_of<xd::Data>(message);
    if (!header) return drop_short("data");
    if (record.state != NpiState::NS_DATA_XFER) return drop(message);
    std::int32_t flags = 0;
    if (header->more) flags |= npi::N_MORE_DATA_FLAG;
    if (header->qualifier) flags |= npi::N_QUALIFIER_FLAG;
    // The D-bit reaches the user only if receipt confirmation is in force on this connection.
    // Otherwise the data goes up without N_RC_FLAG and no acknowledgement is counted as owed.
    const bool confirmed = header->setdbit && record.receipt_confirmation;
    if (confirmed) flags |= npi::N_RC_FLAG;
    const Handled handled = send_up(queue, message, octets_of(npi::NData{npi::N_DATA_IND, flags}));
    // Counted after the indication has gone up. Counting earlier would add the same data twice
    // when a retry runs the handler again.
    if (handled == Handled::consumed && confirmed) ++record.confirmations_to_network;
    return handled;
}

// Sends the interrupt up as N_EXDATA_IND and answers the driver with N_EAck at once, without
// waiting for the user. The indication is allocated first, so a shortage leaves the message fit
// for another try.
Handled interrupt(Queue* queue, Message& message) {
    if (record_of(queue).state != NpiState::NS_DATA_XFER) return drop(message);
    Message indication = snpi_getblk(queue, octets_of(npi::NPrimitiveOnly{npi::N_EXDATA_IND}));
    if (!indication) return Handled::retry;
    // The data has to leave the message before reuse_block takes it over for the confirmation
    // going down.
    if (message->b_cont != nullptr) streams::linkb(indication, streams::unlinkb(message));
    const xd::Header confirmation{xd::data_class, xd::N_EAck};
    Message down = reuse_block(queue, std::move(message), octets_of(confirmation), MessageType::M_PROTO);
    streams::putnext(queue, std::move(indication));
    if (down) streams::qreply(queue, std::move(down));
    return Handled::consumed;
}

// Builds N_CONN_IND as one run of octets: the fixed part, the called address, the calling address,
// then the quality of service if the call has one. With a fixed part of s octets these begin at 0,
// s, s + 40 and s + 80.
Handled incoming_call(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    // A further call is accepted while earlier ones still await the user's answer;
    // indications_outstanding counts them.
    if (record.state != NpiState::NS_IDLE && record.state != NpiState::NS_WRES_CIND) return drop(message);
    const auto call = layout_of<xd::Call>(message);
    if (!call) return drop_short("N_CI");
    npi::NConnInd indication;
    indication.DEST_length = declared_address_length;
    indication.DEST_offset = sizeof indication;
    indication.SRC_length = declared_address_length;
    indication.SRC_offset = sizeof indication + declared_address_length;
    // The driver's connection identifier becomes the sequence number by which the user names this
    // call. On the write side, order_disconnect compares such numbers to find the acceptance that
    // belongs to the same call.
    indication.SEQ_number = static_cast<std::int32_t>(call->connection_id.value());
    // Zero-filled, so the octets of each slot beyond the address record go up as zeros. The front
    // is left blank until the indication is complete.
    Octets primitive(sizeof indication + 2 * declared_address_length, 0);
    std::ranges::copy(octets_of(call->called), primitive.begin() + sizeof indication);
    std::ranges::copy(octets_of(call->calling), primitive.begin() + sizeof indication + declared_address_length);
    if (call->qos_valid) {
        npi::QosRange qos;
        auto words = mutable_octets_of(qos);
        // `ci_null`: every word unknown until the call gives it.
        if (call->throughput_present) {
            // The message's source values fill the called fields and its destination values the
            // calling ones, here and in call_accepted. The mask keeps the table index within 0 to
            // 15: 0x2B selects entry 11.
            qos.throughput_called_target = thclass[call->throughput_source & 0x0F];
            qos.throughput_calling_target = thclass[call->throughput_destination & 0x0F];
        }
        if (call->minimum_present) {
            qos.throughput_called_minimum = thclass[call->minimum_source & 0x0F];
            qos.throughput_calling_minimum = thclass[call->minimum_destination & 0x0F];
        }
        if (call->delay_present) qos.transit_delay_target = call->delay.value();
        if (call->maximum_delay_present) qos.transit_delay_maximum = call->maximum_delay.value();
        if (call->priority_present) qos.priority_target = call->priority;
        if (call->priority_minimum_present) qos.priority_minimum = call->priority_minimum;
        if (call->protection_present) qos.protection_target = call->protection;
        if (call->protection_minimum_present) qos.protection_minimum = call->protection_minimum;
        // Sets the word at octets 44 to 47, the twelfth 32-bit word of the record, to all ones. It
        // is written through the octet view of qos, so a change to the layout of QosRange must
        // keep this position in step.
        std::fill_n(words.begin() + 44, 4, 0xFF);
        qos.x25 = call->facilities;
        std::int32_t flags = 0;
        if (call->expedited) flags |= npi::EX_DATA_OPT;
        if (call->receipt_confirmation) flags |= npi::REC_CONF_OPT;
        indication.CONN_flags = flags;
        indication.QOS_length = static_cast<std::int32_t>(sizeof qos);
        // Taken before the append, while the size of the primitive is still the place where the
        // quality of service will begin.
        indication.QOS_offset = static_cast<std::int32_t>(primitive.size());
        append(primitive, octets_of(qos));
        // Kept for snpi_n_ia, which reports these values once the connection is in data transfer.
        // If the send below asks for a retry, the next run writes the same values again.
        ConnectionQos& connection = record.connection_qos;
        connection.source_throughput_target = qos.throughput_calling_target;
        connection.source_throughput_minimum = qos.throughput_calling_minimum;
        connection.destination_throughput_target = qos.throughput_called_target;
        connection.destination_throughput_minimum = qos.throughput_called_minimum;
        connection.transit_delay_target = qos.transit_delay_target;
        connection.transit_delay_maximum = qos.transit_delay_maximum;
        connection.protection = qos.protection_target;
        connection.priority = qos.priority_target;
    }
    // Copied in last, because the flags and the quality-of-service length and offset are known
    // only now.
    std::ranges::copy(octets_of(indication), primitive.begin());
    const Handled handled = send_up(queue, message, primitive);
    if (handled == Handled::consumed) {
        // Only the low eight bits of the link number are kept: 0x0103 is stored as 3.
        record.link = static_cast<std::int8_t>(call->calling.link.value() & 0xFF);
        ++record.indications_outstanding;
        record.state = NpiState::NS_WRES_CIND;
    }
    return handled;
}

// Completes a call this user made: N_CONN_CON goes up and data transfer begins. The primitive is
// built as in incoming_call, but with one address slot, so the quality of service begins 40 octets
// after the fixed part.
Handled call_accepted(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_WCON_CREQ) return drop(message);
    const auto accept = layout_of<xd::Accept>(message);
    if (!accept) return drop_short("N_CC");
    npi::NConnCon confirm;
    confirm.RES_length = declared_address_length;
    confirm.RES_offset = sizeof confirm;
    Octets primitive(sizeof confirm + declared_address_length, 0);
    std::ranges::copy(octets_of(accept->responding), primitive.begin() + sizeof confirm);
    if (accept->qos_valid) {
        npi::QosSelection qos;
        ConnectionQos& connection = record.connection_qos;
        if (accept->throughput_present) {
            qos.throughput_calling = thclass[accept->throughput_destination & 0x0F];
            qos.throughput_called = thclass[accept->throughput_source & 0x0F];
            // Only what the acceptance states replaces the stored value. A parameter it leaves out
            // keeps what connection_qos held before.
            connection.source_throughput_target = qos.throughput_calling;
            connection.destination_throughput_target = qos.throughput_called;
        }
        if (accept->delay_present) {
            qos.transit_delay = accept->delay.value();
            connection.transit_delay_target = qos.transit_delay;
        }
        if (accept->priority_present) connection.priority = qos.priority = accept->priority;
        if (accept->protection_present) connection.protection = qos.protection = accept->protection;
        std::ranges::fill(qos.reserved, 0xFF);
        qos.x25 = accept->facilities;
        std::int32_t flags = 0;
        if (accept->expedited) flags |= npi::EX_DATA_OPT;
        if (accept->receipt_confirmation) flags |= npi::REC_CONF_OPT;
        confirm.CONN_flags = flags;
        confirm.QOS_length = static_cast<std::int32_t>(sizeof qos);
        confirm.QOS_offset = static_cast<std::int32_t>(primitive.size());
        append(primitive, octets_of(qos));
    }
    std::ranges::copy(octets_of(confirm), primitive.begin());
    const Handled handled = send_up(queue, message, primitive);
    // The state moves on after the confirmation has gone up. Set earlier, it would make a retried
    // acceptance fail the state check above and be dropped.
    if (handled == Handled::consumed) record.state = NpiState::NS_DATA_XFER;
    return handled;
}

// In these states the user's own N_DISCON_REQ awaits its end, so disconnected answers with
// N_OK_ACK instead of an indication.
bool in_disconnect_acknowledgement(NpiState state) {
    return state == NpiState::NS_WACK_DREQ6 || state == NpiState::NS_WACK_DREQ9 || state == NpiState::NS_WACK_DREQ10 ||
           state == NpiState::NS_WACK_DREQ11;
}

// The states in which a clear from the driver has something to end: a call being set up in either
// direction, data transfer, or a reset in progress.
bool in_connection(NpiState state) {
    return state == NpiState::NS_WCON_CREQ || state == NpiState::NS_WRES_CIND || state == NpiState::NS_DATA_XFER ||
           state == NpiState::NS_WCON_RREQ || state == NpiState::NS_WRES_RIND;
}

/// `snpi_n_di`: a clear, a disconnection without details, or a clear confirmation.
Handled disconnected(Queue* queue, Message& message, std::uint8_t command) {
    NpiData& record = record_of(queue);
    // Decided once, before record.state changes below. N_DC counts only as the answer to the
    // user's own disconnect, while N_DI and N_Abort may also end a connection unasked.
    const bool acknowledgement = in_disconnect_acknowledgement(record.state);
    if (!acknowledgement && (command == xd::N_DC || !in_connection(record.state))) {
        warn(fmt::sprintf("NPI: %s out of state (%x)\n", command == xd::N_DI ? "N_DI" : "N_DC",
                          static_cast<int>(record.state)));
        return drop(message);
    }
    Octets primitive;
    bool with_data = false;
    // Whichever of the three commands arrives completes the user's request. A clear that crosses
    // the disconnect on its way thus goes up as N_OK_ACK, without its reason, address or data.
    if (acknowledgement) {
        primitive = to_octets(octets_of(npi::NOkAck{npi::N_OK_ACK, npi::N_DISCON_REQ}));
    } else if (command == xd::N_DI) {
        const auto clear = layout_of<xd::Clear>(message);
        if (!clear) return drop_short("N_DI");
        std::uint8_t originator = clear->originator;
        // An unknown originator, while this side's call awaits its answer, is taken to be the user
        // at the other end. The change is made before map_origin and npi_reason, so that origin
        // and reason agree.
        if (record.state == NpiState::NS_WCON_CREQ && originator == xd::unknown_origin) originator = xd::user_origin;
        npi::NDisconInd indication;
        indication.DISCON_orig = map_origin(originator);
        indication.DISCON_reason = npi_reason(clear->reason, clear->cause, clear->diagnostic, originator);
        indication.RES_length = declared_address_length;
        indication.RES_offset = sizeof indication;
        indication.SEQ_number = static_cast<std::int32_t>(clear->connection_id.value());
        primitive = to_octets(octets_of(indication));
        // Makes the address slot its full 40 octets, with zeros after the shorter record copied in
        // next.
        primitive.resize(sizeof indication + declared_address_length, 0);
        std::ranges::copy(octets_of(clear->responding), primitive.begin() + sizeof indication);
        // Data that came with the clear is passed on only when the origin maps to the user;
        // otherwise it is freed with the message.
        with_data = indication.DISCON_orig.value() == N_USER;
    } else {
        // N_Abort brings no details, so nothing is read from the message and its length needs no
        // check. The indication goes up with no address behind it.
        npi::NDisconInd indication;
        indication.DISCON_orig = N_UNDEFINED;
        indication.DISCON_reason = N_REJ_UNSPECIFIED;
        indication.RES_offset = sizeof indication;
        primitive = to_octets(octets_of(indication));
    }
    // The listen is copied before anything is sent or changed, so that a shortage can still end in
    // a retry. The kept original stays in the record for later renewals.
    Message renewal;
    if ((record.listen_flags & listen_flag::renew_after_call) != 0 && record.listen_copy) {
        renewal = streams::copymsg(*record.listen_copy);
        if (!renewal) {
            // msgdsize counts data blocks only, so the size of the protocol header is added to ask
            // for room for the whole listen.
            retry_when_available(queue, streams::msgdsize(record.listen_copy.get()) + sizeof(xd::Listen));
            return Handled::retry;
        }
    }
    // The last step that may ask for a retry. A renewal already copied is then released on return
    // and copied afresh next time. From here on the message is taken apart and the record changes.
    Message up = snpi_getblk(queue, primitive, acknowledgement ? MessageType::M_PCPROTO : MessageType::M_PROTO);
    if (!up) return Handled::retry;
    if (with_data && message->b_cont != nullptr) streams::linkb(up, streams::unlinkb(message));
    message.reset();
    if (!acknowledgement) clear_expedited(queue);
    // One waiting call has gone. With two outstanding, the first clear leaves 1 and the state
    // stays NS_WRES_CIND; the second leaves 0 and the state becomes NS_IDLE.
    if (record.state == NpiState::NS_WRES_CIND && !acknowledgement) {
        record.indications_outstanding = std::max(record.indications_outstanding - 1, 0);
    }
    const bool calls_remain = record.state == NpiState::NS_WRES_CIND && record.indications_outstanding > 0;
    record.state = calls_remain ? NpiState::NS_WRES_CIND : NpiState::NS_IDLE;
    if (renewal) {
        // One flag replaces the other, so the listen is renewed once for each request. The
        // renewing flag tells listen_answered that no user waits for the answer, and NS_WACK_BREQ
        // is the state in which it accepts one.
        record.listen_flags =
            static_cast<std::uint8_t>((record.listen_flags & ~listen_flag::renew_after_call) | listen_flag::renewing);
        record.state = NpiState::NS_WACK_BREQ;
        streams::qreply(queue, std::move(renewal));
    }
    streams::putnext(queue, std::move(up));
    return Handled::consumed;
}

// Passes a reset from the network up as N_RESET_IND, without any data blocks. The connection then
// stays in NS_WRES_RIND until the reset is answered.
Handled reset(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_DATA_XFER) return drop(message);
    const auto reset = layout_of<xd::Reset>(message);
    if (!reset) return drop_short("N_RI");
    npi::NResetInd indication;
    indication.RESET_orig = map_origin(reset->originator);
    indication.RESET_reason = npi_reason(reset->reason, reset->cause, reset->diagnostic, reset->originator);
    const Handled handled = send_up(queue, message, octets_of(indication), MessageType::M_PROTO, false);
    if (handled == Handled::consumed) {
        record.state = NpiState::NS_WRES_RIND;
        // A reset voids what was in transit: acknowledgements still owed are forgotten, and an
        // expedited request no longer waits for a confirmation the reset has overtaken.
        record.end_confirmations();
        clear_expedited(queue);
    }
    return handled;
}

// Ends a reset the user asked for and returns to data transfer. The confirmation is built from the
// received message.
Handled reset_confirmed(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_WCON_RREQ) return drop(message);
    Message up =
        reuse_block(queue, std::move(message), octets_of(npi::NPrimitiveOnly{npi::N_RESET_CON}), MessageType::M_PROTO);
    // reuse_block has taken the message over, so there is nothing left to put back and
    // Handled::retry is not possible here.
    if (!up) return Handled::consumed;
    record.state = NpiState::NS_DATA_XFER;
    streams::putnext(queue, std::move(up));
    return Handled::consumed;
}

// Reports the other end's acknowledgement as N_DATACK_IND. Outside data transfer it still goes up
// as long as confirmations are due.
Handled data_acknowledged(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_DATA_XFER && record.confirmations_from_network == 0) return drop(message);
    const Handled handled =
        send_up(queue, message, octets_of(npi::NPrimitiveOnly{npi::N_DATACK_IND}), MessageType::M_PROTO, false);
    // The count stops at zero: an acknowledgement in data transfer that nobody was counted as
    // owing is passed up and leaves it at 0.
    if (handled == Handled::consumed)
        record.confirmations_from_network = std::max(record.confirmations_from_network - 1, 0);
    return handled;
}

/// Turns a held acknowledgement into N_ERROR_ACK for `primitive` and sends it up.
void refuse_pending(Queue* queue, std::int32_t primitive, std::int32_t result) {
    // The user receives one answer to its request: the held acknowledgement is used up here, and
    // the driver's result goes in the system error field beside NSYSERR.
    NpiData& record = record_of(queue);
    const npi::NErrorAck error{npi::N_ERROR_ACK, primitive, NSYSERR, result};
    if (Message answer = reuse_block(queue, std::move(record.pending_answer), octets_of(error), MessageType::M_PCPROTO))
        streams::putnext(queue, std::move(answer));
}

// Returns the record to the unbound state. With listen_flags at zero, snpi_listen_exists no longer
// counts this stream as a listener. The token and permanent_circuit are left alone;
// cancel_answered and attach_answered clear them where needed.
void unbind_record(NpiData& record) {
    record.bind_address.reset();
    record.saved_address_length = 0;
    record.listen_copy.reset();
    record.state = NpiState::NS_UNBND;
    record.link = no_link;
    record.listen_flags = 0;
}

// Handles two kinds of answer in one state: to the listen of a user's bind, whose acknowledgement
// is held in pending_answer, and to a renewal sent by disconnected, of which the user knows
// nothing.
Handled listen_answered(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_WACK_BREQ) {
        warn(fmt::sprintf("NPI: N_Xlisten out of state (%x)\n", static_cast<int>(record.state)));
        return drop(message);
    }
    const auto answer = layout_of<xd::Listen>(message);
    if (!answer) return drop_short("N_Xlisten");
    const bool renewing = (record.listen_flags & listen_flag::renewing) != 0;
    const std::int32_t result = answer->result.value();
    if (result == 0) {
        record.state = NpiState::NS_IDLE;
        message.reset();
        // A successful renewal is silent. The user was bound throughout, so no acknowledgement
        // goes up and only the flag is cleared.
        if (renewing) {
            record.listen_flags = static_cast<std::uint8_t>(record.listen_flags & ~listen_flag::renewing);
        } else if (record.pending_answer) {
            streams::putnext(queue, std::move(record.pending_answer));
        }
        return Handled::consumed;
    }
    // No N_BIND_REQ is waiting that could be refused, so a failed renewal is reported through
    // reply_error, on the write queue, instead of N_ERROR_ACK.
    if (renewing) {
        reply_error(streams::WR(queue), std::move(message), EPROTO_error);
        return Handled::consumed;
    }
    message.reset();
    // The record is unbound before the refusal goes up, so the state is already right if the user
    // reacts to it at once.
    unbind_record(record);
    refuse_pending(queue, npi::N_BIND_REQ, result);
    return Handled::consumed;
}

Handled cancel_answered(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_WACK_UREQ) {
        warn(fmt::sprintf("NPI: N_Xcancel out of state (%x)\n", static_cast<int>(record.state)));
        return drop(message);
    }
    const auto answer = layout_of<xd::Result>(message);
    if (!answer) return drop_short("N_Xcancel");
    message.reset();
    // The driver refused the cancel: the stream stays bound, with its address and listen data
    // untouched, and the user's unbind gets the error.
    if (answer->result.value() != 0) {
        record.state = NpiState::NS_IDLE;
        refuse_pending(queue, npi::N_UNBIND_REQ, answer->result.value());
        return Handled::consumed;
    }
    unbind_record(record);
    // Takes the stream out of reach of snpi_findtoken under its old number. Tokens are counted up
    // before use, so the first one handed out is 1.
    record.token = 0;
    if (record.pending_answer) streams::putnext(queue, std::move(record.pending_answer));
    return Handled::consumed;
}

// Answers a bind to a permanent circuit. It waits in the same NS_WACK_BREQ as a listen, but
// success leads straight to data transfer, since such a circuit has no call set-up.
Handled attach_answered(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    if (record.state != NpiState::NS_WACK_BREQ) {
        warn(fmt::sprintf("NPI: N_PVC_ATTACH out of state (%x)\n", static_cast<int>(record.state)));
        return drop(message);
    }
    const auto answer = layout_of<xd::PvcAttach>(message);
    if (!answer) return drop_short("N_PVC_ATTACH");
    message.reset();
    if (answer->result.value() != 0) {
        unbind_record(record);
        record.permanent_circuit = false;
        refuse_pending(queue, npi::N_BIND_REQ, answer->result.value());
        return Handled::consumed;
    }
    record.state = NpiState::NS_DATA_XFER;
    if (record.pending_answer) streams::putnext(queue, std::move(record.pending_answer));
    return Handled::consumed;
}

// Covers both the answer to the user's own unbind and a detach that comes unasked. The first
// releases the held acknowledgement, the second produces N_DISCON_IND, and both leave the record
// unbound.
Handled detached(Queue* queue, Message& message) {
    NpiData& record = record_of(queue);
    const bool own = record.state == NpiState::NS_WACK_UREQ;
    const bool by_network = record.state == NpiState::NS_DATA_XFER || record.state == NpiState::NS_WCON_RREQ ||
                            record.state == NpiState::NS_WRES_RIND;
    if (!own && !by_network) {
        warn(fmt::sprintf("NPI: N_PVC_DETACH out of state (%x)\n", static_cast<int>(record.state)));
        return drop(message);
    }
    const auto answer = layout_of<xd::Result>(message);
    if (!answer) return drop_short("N_PVC_DETACH");
    Message up;
    if (own) {
        up = std::move(record.pending_answer);
        // A failed detach turns the acknowledgement into M_ERROR with one octet, EPROTO_error,
        // which puts the stream itself in error.
        if (up && answer->result.value() != 0) {
            up = reuse_block(queue, std::move(up), std::array<std::uint8_t, 1>{EPROTO_error}, MessageType::M_ERROR);
        }
    } else {
        npi::NDisconInd indication;
        indication.DISCON_orig = N_PROVIDER;
        indication.DISCON_reason = map_to_npi(static_cast<std::uint8_t>(answer->result.value()), 2);
        up = snpi_getblk(queue, octets_of(indication));
        // The record has not been changed yet, so the retry finds the same state and takes the
        // same branch.
        if (!up) return Handled::retry;
    }
    message.reset();
    record.bind_address.reset();
    record.saved_address_length = 0;
    record.permanent_circuit = false;
    record.state = NpiState::NS_UNBND;
    record.link = no_link;
    if (up) streams::putnext(queue, std::move(up));
    return Handled::consumed;
}

}  // namespace

// Driver messages are queued for npirsrv, because their handlers may need to wait for buffers or
// for room above. Other types are dealt with at once and may overtake what is queued.
void npirput(Queue* queue, Message message) {
    switch (message->type()) {
    case MessageType::M_PROTO:
    case MessageType::M_PCPROTO:
        // npi_do_r_msg reads the message class and command without a further check, so a message
        // shorter than that header must not reach the queue.
        if (message->size() < sizeof(xd::Header)) return reply_error(queue, std::move(message), EINVAL_error);
        streams::putq(queue, std::move(message));
        return;
    case MessageType::M_IOCACK:
    case MessageType::M_IOCNAK: {
        const auto ioctl = read_record<streams::IoctlBlock>(message->data());
        // Both the command and the identifier must match, so that the answer to an ioctl from
        // above, even the same command, still travels up to its sender.
        if (ioctl && ioctl->ioc_cmd.value() == xd::link_configuration_ioctl &&
            ioctl->ioc_id.value() == xd::configuration_query_id) {
            // Read before the call, since arguments may be evaluated in any order and the message
            // is moved in the same call.
            const bool accepted = message->type() == MessageType::M_IOCACK;
            return snpi_n_ia(queue, std::move(message), accepted);
        }
        streams::putnext(queue, std::move(message));
        return;
    }
    case MessageType::M_FLUSH:
        // The first octet says which sides to flush. The message goes on upward in either case, so
        // that the queues above are flushed too.
        if (!message->empty() && (message->b_rptr[0] & streams::FLUSHR) != 0)
            streams::flushq(queue, streams::FLUSHDATA);
        streams::putnext(queue, std::move(message));
        return;
    default: streams::putnext(queue, std::move(message));
    }
}

// Works the queue until it is empty or a message cannot be finished now.
void npirsrv(Queue* queue) {
    while (Message message = streams::getq(queue)) {
        if (message->type() != MessageType::M_PROTO) {
            warn("NPIRSRV: Unexpected db_type\n");
            continue;
        }
        // Room above is tested before the handler runs, so a blocked stream costs no work and
        // changes no state. The message goes back to the head of the queue, which keeps the
        // driver's order, and the loop ends there: going on would fetch the same message again.
        if (!streams::canputnext(queue) || npi_do_r_msg(queue, message) == Handled::retry) {
            streams::putbq(queue, std::move(message));
            return;
        }
    }
}

// Selects the handler by command alone; either class is accepted with any command. Handlers return
// Handled::retry only while the message is intact.
Handled npi_do_r_msg(Queue* queue, Message& message) {
    const auto header = read_padded_record<xd::Header>(message->data());
    if (header.xl_type != xd::data_class && header.xl_type != xd::control) {
        warn("NPI: Unknown xl_type from NS Provider\n");
        message.reset();
        return Handled::consumed;
    }
    switch (header.xl_command) {
    case xd::N_Data: return data(queue, message);
    case xd::N_EData: return interrupt(queue, message);
    case xd::N_EAck:
        // Accepted in whatever state the stream is in: without a pending request clear_expedited
        // does nothing.
        clear_expedited(queue);
        message.reset();
        return Handled::consumed;
    case xd::N_CI: return incoming_call(queue, message);
    case xd::N_CC: return call_accepted(queue, message);
    // Three ways a connection ends share one handler, which needs the command to tell them apart.
    case xd::N_DI:
    case xd::N_Abort:
    case xd::N_DC: return disconnected(queue, message, header.xl_command);
    case xd::N_RI: return reset(queue, message);
    case xd::N_RC: return reset_confirmed(queue, message);
    case xd::N_Xlisten: return listen_answered(queue, message);
    case xd::N_Xcancel: return cancel_answered(queue, message);
    case xd::N_DAck: return data_acknowledged(queue, message);
    case xd::N_PVC_ATTACH: return attach_answered(queue, message);
    case xd::N_PVC_DETACH: return detached(queue, message);
    default:
        warn("NPI: Unknown xl_command from NS Provider\n");
        message.reset();
        return Handled::consumed;
    }
}

// Builds N_INFO_ACK from the driver's link configuration and the record. When the query was
// refused or came back without data, fixed defaults take the place of the configuration, so the
// requester still gets an answer.
void snpi_n_ia(Queue* queue, Message answer, bool accepted) {
    NpiData& record = record_of(queue);
    const auto configuration = accepted && answer->b_cont != nullptr
                                   ? std::optional{read_padded_record<xd::LinkConfiguration>(answer->b_cont->data())}
                                   : std::nullopt;
    npi::NInfoAck info;
    // Without a configuration, call and disconnect data are both given as 128 octets. With one
    // that lacks the long_call_data flag they are 16 and 0.
    const bool long_data = configuration && (configuration->flags.value() & xd::long_call_data) != 0;
    info.NSDU_size = configuration ? configuration->data_unit_size.value() : 256;
    info.ENSDU_size = configuration && configuration->long_interrupts != 0 ? 32 : 1;
    info.CDATA_size = !configuration || long_data ? 128 : 16;
    info.DDATA_size = !configuration || long_data ? 128 : 0;
    info.ADDR_size = declared_address_length;
    info.ADDR_length = record.saved_address_length;
    info.ADDR_offset = sizeof info;
    info.OPTIONS_flags = 2;
    info.NIDU_size = info.NSDU_size;
    info.SERV_type = 1;
    info.CURRENT_state = static_cast<std::int32_t>(record.state);
    info.PROVIDER_type = 2;
    Octets primitive(sizeof info, 0);
    if (record.saved_address_length != 0) {
        // saved_address_length must cover the bind_address record, because the copy writes that
        // record whole. With no record the address goes up as zeros.
        Octets address(static_cast<std::size_t>(record.saved_address_length), 0);
        if (record.bind_address) std::ranges::copy(octets_of(*record.bind_address), address.begin());
        append(primitive, address);
    }
    // Set even if nothing follows; the length below is the difference of two sizes and then comes
    // out as 0.
    info.QOS_offset = static_cast<std::int32_t>(primitive.size());
    // Compares states by number, so the order of NpiState matters: the values from NS_DATA_XFER on
    // report the connection's own quality of service, and lower ones what was requested, if
    // anything was.
    if (static_cast<std::int32_t>(record.state) >= static_cast<std::int32_t>(NpiState::NS_DATA_XFER)) {
        append(primitive, octets_of(record.connection_qos));
    } else if (record.requested_qos.type.value() != 0) {
        append(primitive, octets_of(record.requested_qos));
    }
    info.QOS_length = static_cast<std::int32_t>(primitive.size()) - info.QOS_offset;
    info.QOS_range_offset = static_cast<std::int32_t>(primitive.size());
    struct Range {
        sbe32 type{QOS_CONN_RANGE};
        sbe32 source_target{0}, source_minimum{0};
        sbe32 destination_target{-1}, destination_minimum{-1};
        sbe32 delay_target{0}, delay_maximum{0};
        sbe32 further[12] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    } range;
    // Nineteen words of four octets: the type, six for throughput and delay, and twelve further
    // ones left at -1. The record is copied out octet by octet, so padding would shift what the
    // user reads.
    static_assert(sizeof(Range) == 76);
    if (configuration) {
        range.source_target = thclass[configuration->throughput_source & 0x0F];
        range.source_minimum = thclass[configuration->minimum_source & 0x0F];
        range.destination_target = thclass[configuration->throughput_destination & 0x0F];
        range.destination_minimum = thclass[configuration->minimum_destination & 0x0F];
        // The link's two delay values are added: 200 and 300 are reported as a target of 500.
        range.delay_target = configuration->delay_first.value() + configuration->delay_second.value();
    } else {
        range.source_target = 9600;
        range.source_minimum = 75;
        range.destination_target = 9600;
        range.destination_minimum = 75;
        range.delay_target = 1000;
    }
    range.delay_maximum = 65534;
    info.QOS_range_length = static_cast<std::int32_t>(sizeof range);
    append(primitive, octets_of(range));
    std::ranges::copy(octets_of(info), primitive.begin());
    // The requester waits for this answer: it is built in the answer's own blocks when memory is short.
    Message ack = streams::message_of(MessageType::M_PCPROTO, primitive);
    // The configuration was copied out earlier, so the driver's answer is free to be turned into
    // N_ERROR_ACK for the waiting requester.
    if (!ack) {
        warn("NPI: no block for N_INFO_ACK\n");
        const npi::NErrorAck error{npi::N_ERROR_ACK, npi::N_INFO_REQ, NSYSERR, 0};
        ack = reuse_block(queue, std::move(answer), octets_of(error), MessageType::M_PCPROTO);
        if (!ack) return;
    }
    streams::putnext(queue, std::move(ack));
}

}  // namespace kesta::nlmap
