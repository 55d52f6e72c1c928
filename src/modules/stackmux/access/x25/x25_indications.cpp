// The read side of the X.25 method: the NPI indications and acknowledgements of a stream turned into SN-
// indications and confirmations, and the incoming calls of the listener handed to free streams.
#include <fmt/printf.h>

#include <utility>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "engine/service/buffer_octets.h"
#include "messages/npi.h"
#include "modules/stackmux/access/x25/facilities.h"
#include "modules/stackmux/access/x25/npi_address.h"
#include "modules/stackmux/access/x25/reasons.h"
#include "modules/stackmux/access/x25/x25_engine.h"
#include "modules/stackmux/access/x25/x25_method.h"

namespace kesta::x25 {
namespace {

namespace sn = service::subnetwork_primitive;
using streams::Message;
using streams::MessageType;

/// Diagnostic of a call refused by the provider for its QOS or facilities.
constexpr std::uint8_t facilities_refused = 230;

// The span points into the message's first block and copies nothing, so it must not outlive that
// block. User data sits in the continuation blocks and is not part of it.
OctetSpan control_of(const Message& message) {
    return {message->b_rptr, message->size()};
}

// Callers check for at least 4 octets first and use -1 for a shorter block, which then ends up as
// an unexpected primitive.
std::int32_t primitive_of(OctetSpan control) {
    return read_padded_record<npi::NPrimitiveOnly>(control).PRIM_type.value();
}

/// The fixed part of a primitive; empty when the control block is shorter.
template <WireRecord Fixed>
std::optional<Fixed> fixed_part(OctetSpan control) {
    if (control.size() < sizeof(Fixed)) return std::nullopt;
    return read_padded_record<Fixed>(control);
}

std::size_t data_size(const Message& message) {
    return message->b_cont != nullptr ? streams::msgdsize(message->b_cont) : 0;
}

/// The first octet of the first non-empty data block.
ProtocolIdentifier protocol_of(const Message& message) {
    for (const streams::MessageBlock* block = message->b_cont; block != nullptr; block = block->b_cont)
        if (block->type() == MessageType::M_DATA && !block->empty()) return block->b_rptr[0];
    // No identifier is not the same as an identifier of 0: npisufdec matches the first with an
    // entry that has no value, and the second with an entry whose value starts with octet 0.
    return std::nullopt;
}

/// A QOS field of a primitive: absent, or lying inside it.
struct QosField {
    bool valid = true;
    OctetSpan record;
};

QosField qos_at(OctetSpan control, std::int32_t offset, std::int32_t length) {
    // A length of 0 means that no QOS was sent, whatever the offset says, and is valid.
    if (length == 0) return {};
    // Signs are checked before the casts: an offset of -4 would otherwise turn into a huge
    // unsigned one.
    if (offset < 0 || length < 0) return {false, {}};
    const auto field = slice(control, static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    if (!field) return {false, {}};
    return {true, *field};
}

/// An address record as an SN-address of kind 3, its extension beside it; {2, 0, 0} for none. Empty when the
/// record holds more digits than its fields.
struct ReadAddress {
    SnAddress address = sn_address(AddressKind::none);
    AddressExtension extension;
    PackedDigits digits;
};

// Tells three cases apart: nullopt for a field that cannot be used, a default ReadAddress when no
// address was sent, and a filled one otherwise. Callers refuse or clear the call on nullopt,
// except disconnect_indication, which goes on without an address.
std::optional<ReadAddress> read_address(const AddressField& field) {
    if (!field.valid) return std::nullopt;
    ReadAddress read;
    if (!field.record) return read;
    // Both lengths come from the message, so they are bounded before NpiToKesta converts the
    // record.
    if (field.record->dte_length > npi::most_dte_digits || field.record->nsap_length > npi::most_extension_digits)
        return std::nullopt;
    const EngineAddress converted = NpiToKesta(*field.record);
    read.digits = converted.digits;
    read.extension = converted.extension;
    // A record can carry an extension without digits; the address then stays of kind none while
    // the extension is still passed on.
    if (converted.digits.count() > 0) read.address = sn_address(AddressKind::full, &converted.digits);
    return read;
}

}  // namespace

// Detaches the continuation blocks and turns them into an engine buffer. The control block stays
// in the message, so spans from control_of remain usable, but data_size and protocol_of must run
// before this call because they would find no data after it. Absent or zero-length data gives an
// empty chain.
kernel::BufferChain data_buffer(Message& message) {
    Message data = message ? streams::unlinkb(message) : Message{};
    if (!data || streams::msgdsize(data.get()) == 0) return {};
    return kernel::osimkb(data);
}

// Makes the lower boundary entity current before anything is handed to the engine, then sorts by
// message type. An ignored message counts as consumed, so it does not block the read queue;
// put_back comes from the data and expedited paths, when the circuit is not ready for more.
ReadResult X25Method::from_provider(Circuit& circuit, Message& message) {
    as_lower_boundary();
    switch (message->type()) {
    case MessageType::M_DATA:
        // A bare M_DATA message has no primitive in front and is taken as the last or sole piece
        // of an NSDU.
        if (circuit.state == CircuitState::in_use) return data_indication(circuit, message);
        log("[X25]: INT ctx#%d: N_DATA_REQ (M_DATA) ignored, invalid state (0x%x).", circuit.number(),
            static_cast<int>(circuit.state));
        return ReadResult::consumed;
    case MessageType::M_PROTO: return from_protocol_message(circuit, message);
    case MessageType::M_PCPROTO: return from_priority_message(circuit, message);
    default:
        log("[X25]: WAR ctx#%d: Message ignored (rls), unexpected type (%d).", circuit.number(),
            static_cast<int>(message->type()));
        return ReadResult::consumed;
    }
}

ReadResult X25Method::from_protocol_message(Circuit& circuit, Message& message) {
    const OctetSpan control = control_of(message);
    const std::int32_t type = control.size() >= 4 ? primitive_of(control) : -1;
    struct Row {
        std::int32_t primitive;
        CircuitState accepted;
        const char* name;
    };
    // Pairs each primitive with the state it needs and its name for the log. The N_DISCON_IND row
    // is read the other way round by the test below, so a new row with such a rule needs its own
    // case there.
    static constexpr Row rows[] = {
        {npi::N_CONN_IND, CircuitState::listener, "N_CONN_IND"},
        {npi::N_CONN_CON, CircuitState::in_use, "N_CONN_CON"},
        {npi::N_DISCON_IND, CircuitState::available, "N_DISCON_IND"},  // any state but this one
        {npi::N_DATA_IND, CircuitState::in_use, "N_DATA_IND"},
        {npi::N_EXDATA_IND, CircuitState::in_use, "N_EXDATA_IND"},
        {npi::N_DATACK_IND, CircuitState::in_use, "N_DATACK_IND"},
        {npi::N_RESET_IND, CircuitState::in_use, "N_RESET_IND"},
        {npi::N_RESET_CON, CircuitState::in_use, "N_RESET_CON"},
    };
    const Row* row = std::ranges::find(rows, type, &Row::primitive);
    if (row == std::end(rows)) {
        log("[X25]: WAR ctx#%d: M_PROTO message ignored (rls), unexpected primitive (0x%x).", circuit.number(), type);
        return ReadResult::consumed;
    }
    // On a failed circuit, for example, N_DATA_IND is dropped while N_DISCON_IND still gets
    // through and can release it. On the listener, N_DISCON_IND is accepted too and withdraws a
    // call by its sequence number.
    const bool accepted =
        type == npi::N_DISCON_IND ? circuit.state != CircuitState::available : circuit.state == row->accepted;
    if (!accepted) {
        log("[X25]: INT ctx#%d: %s ignored, invalid state (0x%x).", circuit.number(), row->name,
            static_cast<int>(circuit.state));
        return ReadResult::consumed;
    }
    switch (type) {
    case npi::N_CONN_IND: connect_indication(circuit, message); break;
    case npi::N_CONN_CON: connect_confirm(circuit, message); break;
    case npi::N_DISCON_IND: disconnect_indication(circuit, message); break;
    // Data and expedited data return their own result, because they may have to go back on the
    // queue; the other cases always consume the message.
    case npi::N_DATA_IND: return data_indication(circuit, message);
    case npi::N_EXDATA_IND: return expedited_indication(circuit, message);
    case npi::N_DATACK_IND:
        if (circuit.channel != nullptr) kernel::xfer(circuit.channel, 0, sn::ready_indication);
        run_engine();
        break;
    case npi::N_RESET_IND: reset_indication(circuit, control); break;
    case npi::N_RESET_CON:
        // Leftovers from before the reset are dropped first, so that data the engine receives
        // after the confirmation starts a new NSDU.
        end_flow(circuit);
        if (circuit.channel != nullptr) kernel::xfer(circuit.channel, 0, sn::reset_confirm);
        run_engine();
        break;
    default: break;
    }
    return ReadResult::consumed;
}

// Acknowledgements skip the state table of from_protocol_message; the two handlers check the
// circuit state themselves where it matters.
ReadResult X25Method::from_priority_message(Circuit& circuit, Message& message) {
    const OctetSpan control = control_of(message);
    const std::int32_t type = control.size() >= 4 ? primitive_of(control) : -1;
    if (type == npi::N_OK_ACK) {
        ok_acknowledged(circuit, control);
    } else if (type == npi::N_ERROR_ACK) {
        error_acknowledged(circuit, message);
    } else {
        log("[X25]: WAR ctx#%d: M_PCPROTO message ignored (rls), unexpected primitive (0x%x).", circuit.number(), type);
    }
    return ReadResult::consumed;
}

void X25Method::refuse_call(Circuit& listener, std::int32_t reason, const PackedDigits* called,
                            std::uint32_t sequence) {
    // The request goes out on the listener's stream with the call's sequence number, since a
    // refused call has no circuit of its own.
    send_disconnect_request(listener, reason, called, sequence, {});
}

// Checks the primitive, picks the SAP, takes a free circuit, creates a channel, then fills the
// circuit and hands the call up. A failure at any step after the fixed part is read refuses the
// call on the listener, and gives back the circuit if one was taken.
void X25Method::connect_indication(Circuit& listener, Message& message) {
    const OctetSpan control = control_of(message);
    const auto indication = fixed_part<npi::NConnInd>(control);
    // Without the fixed part there is no sequence number to refuse the call by, so the message is
    // only logged.
    if (!indication) {
        log("[X25]: ERR ctx#%d: N_CONN_IND ignored, primitive too short.", listener.number());
        return;
    }
    const auto sequence = static_cast<std::uint32_t>(indication->SEQ_number.value());
    const auto calling = read_address(address_at(control, indication->SRC_offset, indication->SRC_length));
    const auto called = read_address(address_at(control, indication->DEST_offset, indication->DEST_length));
    const QosField qos = qos_at(control, indication->QOS_offset, indication->QOS_length);
    if (!calling || !called || !qos.valid) {
        log("[X25]: ERR ctx#%d: N_CONN_IND denied, address or QOS error.", listener.number());
        // No called digits are passed, because the called address may be the part that could not
        // be read.
        return refuse_call(listener, npi_reason::unreachable_address, nullptr, sequence);
    }
    if (data_size(message) > most_call_user_data) {
        log("[X25]: ERR ctx#%d: N_CONN_IND denied, user data error.", listener.number());
        return refuse_call(listener, npi_reason::unreachable_address, &called->digits, sequence);
    }
    const ProtocolIdentifier protocol = protocol_of(message);
    // npisapbld rewrites its argument, and may do so even when it returns -1, so it gets a copy.
    SnAddress called_for_sap = called->address;
    const int sap_index = npisapbld(called_for_sap, protocol, listener.own_sap);
    if (sap_index < 0) {
        log("[X25]: ERR ctx#%d: N_CONN_IND denied, sap failure (pid = %d).", listener.number(), protocol.value_or(0));
        return refuse_call(listener, npi_reason::unreachable_address, &called->digits, sequence);
    }
    Circuit* circuit = npigxcb();
    if (circuit == nullptr) {
        log("[X25]: ERR ctx#%d: N_CONN_IND denied, no context available.", listener.number());
        return refuse_call(listener, npi_reason::no_resources, &called->digits, sequence);
    }
    log("[X25]: LOG ctx#%d: Context allocated.", circuit->number());
    kernel::chcb* channel = nullptr;
    if (kernel::osicreate(circuit->lower_context, &channel, kernel::SapSide::provider, sap_index) != 0) {
        log("[X25]: ERR ctx#%d: N_CONN_IND denied, no channel available.", listener.number());
        // The circuit was already taken by npigxcb and would stay occupied without a call if it
        // were not released here.
        release(*circuit);
        return refuse_call(listener, npi_reason::no_resources, &called->digits, sequence);
    }
    as_lower_boundary();
    kernel::LowerConnection& connection = kernel::lower_connection(*circuit->lower_context);
    connection.kind = subnetwork_connection;
    connection.sap_index = static_cast<std::int16_t>(sap_index);
    circuit->channel = channel;
    // The number lets disconnect_indication find this circuit when the call is withdrawn on the
    // listener.
    circuit->seq_number = sequence;
    circuit->listener = &listener;
    // The circuit may have served an earlier call, so its flow state starts afresh. Data left in
    // pending_data would otherwise be joined to the front of the first NSDU of this call.
    circuit->recv_ready = circuit->exp_ready = true;
    circuit->ack_pending = false;
    kernel::osirelb(circuit->pending_data);

    kernel::BufferChain facilities;
    if (!qos.record.empty()) {
        const Octets field = npidcqos(qos.record, QosForm::range, &calling->extension, &called->extension);
        facilities = service::buffer_of(field);
    }
    const std::uint8_t option = (indication->CONN_flags.value() & npi::REC_CONF_OPT) != 0 ? 1 : 0;
    // The user gets the called address as npisapbld left it, with the digits that remain for its
    // SAP, but the calling address whole.
    service::xsncon(channel, static_cast<std::uint32_t>(sap_index), called_for_sap, calling->address, option, 0,
                    listener.nidu_size, std::move(facilities), data_buffer(message), sn::connect_indication);
    run_engine();
}

void X25Method::connect_confirm(Circuit& circuit, Message& message) {
    const OctetSpan control = control_of(message);
    const auto confirm = fixed_part<npi::NConnCon>(control);
    const auto responding =
        confirm ? read_address(address_at(control, confirm->RES_offset, confirm->RES_length)) : std::nullopt;
    const QosField qos = confirm ? qos_at(control, confirm->QOS_offset, confirm->QOS_length) : QosField{false, {}};
    // Separates a primitive that cannot be read from one with too much user data, so that the log
    // names the right cause; both end in the same clearing.
    const bool readable = confirm && responding && qos.valid;
    if (!readable || data_size(message) > most_call_user_data) {
        if (readable) {
            log("[X25]: ERR ctx#%d: N_CONN_CON denied, user data error.", circuit.number());
        } else {
            log("[X25]: ERR ctx#%d: N_CONN_CON denied, address or QOS error.", circuit.number());
        }
        // The caller is told, so that it does not wait for a circuit that is being cleared.
        indicate_disconnect(circuit, 0);
        return send_disconnect_request(circuit, npi_reason::unreachable_address,
                                       responding ? &responding->digits : nullptr, 0, {});
    }
    kernel::BufferChain facilities;
    if (!qos.record.empty())
        facilities = service::buffer_of(npidcqos(qos.record, QosForm::selection, nullptr, &responding->extension));
    // An answer without REC_CONF_OPT clears the options held for the circuit, and the confirmation
    // below reports the cleared value. With the flag set they stay as they were.
    if ((confirm->CONN_flags.value() & npi::REC_CONF_OPT) == 0) circuit.link_options = 0;
    if (circuit.channel != nullptr) {
        service::xsncon(circuit.channel, 0, responding->address, service::absent_sn_address,
                        static_cast<std::uint8_t>(circuit.link_options), 0, circuit.nidu_size, std::move(facilities),
                        data_buffer(message), sn::connect_confirm);
    }
    log("[X25]: LOG ctx#%d: X25 connection established.", circuit.number());
    run_engine();
}

// Serves two cases: a clear on the circuit's own stream, and a call withdrawn on the listener,
// where the circuit has to be found by sequence number. Both share end_circuit.
void X25Method::disconnect_indication(Circuit& circuit, Message& message) {
    const OctetSpan control = control_of(message);
    const auto indication = fixed_part<npi::NDisconInd>(control);
    if (!indication) {
        log("[X25]: ERR ctx#%d: N_DISCON_IND ignored, primitive too short.", circuit.number());
        return;
    }
    const auto address = read_address(address_at(control, indication->RES_offset, indication->RES_length));
    // An address that cannot be read does not stop the clearing; the user is then given an address
    // of kind none.
    const SnAddress responding = address ? address->address : sn_address(AddressKind::none);
    // Reason 0x09430000, for example, gives cause 9 and diagnostic 0x43, that is 67.
    const CauseAndDiagnostic reason = npidcdreas(indication->DISCON_reason.value());
    // The indication goes up while the channel is still set; then the channel is dropped, the
    // unfinished NSDU freed and the circuit released. A failed circuit gets no indication but is
    // released in the same way.
    const auto end_circuit = [&](Circuit& ended) {
        if (ended.state != CircuitState::failed)
            indicate_disconnect(ended, reason.diagnostic, reason.cause, responding, data_buffer(message));
        ended.channel = nullptr;
        kernel::osirelb(ended.pending_data);
        release(ended);
    };
    switch (circuit.state) {
    case CircuitState::in_use:
    case CircuitState::failed:
        end_circuit(circuit);
        // What was still waiting to be written belonged to the ended call and must not go out on a
        // later one.
        circuit.stream->flush();
        break;
    case CircuitState::closing: return;  // the acknowledgement of our N_DISCON_REQ frees it
    default: {
        // On the listener: an incoming call withdrawn before it was accepted.
        const auto sequence = static_cast<std::uint32_t>(indication->SEQ_number.value());
        // Number 0 names no call, and in the search below it could match a live circuit whose
        // seq_number is 0.
        if (sequence == 0) {
            log("[X25]: INT ctx#%d: N_DISCON_IND ignored, null sequence number.", circuit.number());
            return;
        }
        Circuit* called = nullptr;
        for (Circuit& candidate : circuits_) {
            const bool live = candidate.state == CircuitState::in_use || candidate.state == CircuitState::failed;
            // The state is tested as well as the number, since a circuit in another state may
            // still hold the number of an earlier call. The listener itself is left out.
            if (live && candidate.seq_number == sequence && &candidate != &circuit) called = &candidate;
        }
        if (called == nullptr) {
            log("[X25]: INT ctx#%d: N_DISCON_IND ignored, invalid sequence number.", circuit.number());
            return;
        }
        log("[X25]: LOG ctx#%d: X25 connection closed.", called->number());
        end_circuit(*called);
        return;
    }
    }
    run_engine();
}

// Collects the pieces of an NSDU in pending_data and hands it up when a piece comes without the
// more flag. Two pieces of 128 octets with the flag and one of 50 without it give a single
// indication of 306 octets. While recv_ready is false, nothing is taken and the message goes back.
ReadResult X25Method::data_indication(Circuit& circuit, Message& message) {
    if (!circuit.recv_ready) return ReadResult::put_back;
    std::uint8_t option = 0;
    bool more = false;
    kernel::BufferChain piece;
    if (message->type() == MessageType::M_DATA) {
        // Here the whole message is data, while in an N_DATA_IND the data starts after the control
        // block.
        piece = kernel::osimkb(message);
    } else {
        const std::int32_t flags = read_padded_record<npi::NData>(control_of(message)).DATA_xfer_flags.value();
        more = (flags & npi::N_MORE_DATA_FLAG) != 0;
        // The option is built anew for each message and used when the NSDU is complete, so the
        // flags of the last piece are the ones that reach the engine.
        if (flags & npi::N_RC_FLAG) option |= sn_data_option::d_bit;
        if (flags & npi::N_QUALIFIER_FLAG) option |= sn_data_option::q_bit;
        piece = data_buffer(message);
    }
    kernel::BufferChain whole = kernel::osiasmb(std::move(circuit.pending_data), std::move(piece));
    // The limit is tested after each piece, so an NSDU that never ends cannot grow without bound.
    // With nsdu_size 2048, pieces of 1024 and 1024 pass, and one more octet clears the circuit.
    if (whole && static_cast<std::uint32_t>(whole->length) > circuit.nsdu_size) {
        log("[X25]: ERR ctx#%d: N_DATA_IND denied, NSDU longer than %d.", circuit.number(), circuit.nsdu_size);
        kernel::osirelb(whole);
        indicate_disconnect(circuit, 0);
        send_disconnect_request(circuit, npi_reason::abnormal_disconnect, nullptr, 0, {});
        return ReadResult::consumed;
    }
    if (more) {
        circuit.pending_data = std::move(whole);
        return ReadResult::consumed;
    }
    // Cleared before the engine runs: if the engine became ready for more during that run,
    // clearing the flag afterwards would undo it. Pieces with the more flag return earlier and
    // leave it set.
    circuit.recv_ready = false;
    // The D bit asks for a confirmation of delivery, which is owed from here until it is given or
    // a reset ends it.
    circuit.ack_pending = (option & sn_data_option::d_bit) != 0;
    if (circuit.channel != nullptr) {
        kernel::xferb(circuit.channel, std::move(whole), {}, option, sn::data_indication);
    } else {
        kernel::osirelb(whole);
    }
    run_engine();
    return ReadResult::consumed;
}

// Expedited data has its own ready flag and is not collected: each message is one complete
// indication. When it is put back, read_service stops, so what lies behind it on the queue waits
// too.
ReadResult X25Method::expedited_indication(Circuit& circuit, Message& message) {
    if (!circuit.exp_ready) return ReadResult::put_back;
    circuit.exp_ready = false;
    if (circuit.channel != nullptr)
        kernel::xferb(circuit.channel, data_buffer(message), {}, 0, sn::expedited_indication);
    run_engine();
    return ReadResult::consumed;
}

// Runs for a reset from either side, before the engine is told. The ready flags are left alone.
void X25Method::end_flow(Circuit& circuit) {
    // What arrived before the reset belongs to no NSDU after it, and the reset ends the confirmation owed for it
    // (ISO 8208, the reset procedure: the sequence numbers start again at 0): acknowledged later, it would confirm data
    // received after the reset, or reach the module below while the reset is still unanswered.
    kernel::osirelb(circuit.pending_data);
    circuit.ack_pending = false;
}

void X25Method::reset_indication(Circuit& circuit, OctetSpan control) {
    const auto indication = fixed_part<npi::NResetInd>(control);
    if (!indication) {
        log("[X25]: ERR ctx#%d: N_RESET_IND ignored, primitive too short.", circuit.number());
        return;
    }
    end_flow(circuit);
    // Reason 0x0500 with origin 0x0100 gives cause 7 and diagnostic 0; reason 0x0600 with origin
    // 0x0101 gives cause 0 and diagnostic 250.
    const CauseAndDiagnostic reason = npidcrreas(indication->RESET_reason.value(), indication->RESET_orig.value());
    if (circuit.channel != nullptr)
        service::xsnrst(circuit.channel, reason.cause, reason.diagnostic, sn::reset_indication);
    run_engine();
}

void X25Method::ok_acknowledged(Circuit& circuit, OctetSpan control) {
    const auto ok = fixed_part<npi::NOkAck>(control);
    if (!ok) return;
    // Acceptances wait in order in the listener's accepting queue, and each positive or negative
    // acknowledgement of N_CONN_RES settles the one at the front.
    if (ok->CORRECT_prim.value() == npi::N_CONN_RES && !circuit.accepting.empty()) {
        // The accepting stream has its call now; what the engine sent on it meanwhile follows the acceptance.
        Circuit* accepted = circuit.accepting.front().first;
        circuit.accepting.pop_front();
        // The flag is cleared before write_service runs, so that the service finds the circuit no
        // longer waiting.
        if (std::exchange(accepted->awaiting_acceptance, false)) write_service(*accepted);
    } else if (ok->CORRECT_prim.value() == npi::N_DISCON_REQ && circuit.state != CircuitState::listener) {
        release(circuit);
    }
}

void X25Method::error_acknowledged(Circuit& circuit, Message& message) {
    const auto error = fixed_part<npi::NErrorAck>(control_of(message));
    if (!error) {
        log("[X25]: WAR ctx#%d: M_PCPROTO message ignored (rls), unexpected primitive (0x%x).", circuit.number(),
            npi::N_ERROR_ACK);
        return;
    }
    const std::int32_t npi_error = error->NPI_error.value();
    const std::int32_t unix_error = error->UNIX_error.value();
    constexpr std::int32_t bad_qos_parameter = 20;
    constexpr std::int32_t bad_qos_type = 21;
    switch (error->ERROR_prim.value()) {
    case npi::N_CONN_REQ:
        log("[X25]: ERR ctx#%d: N_CONN_REQ failed (Nerr = %d, Uerr = %d).", circuit.number(), npi_error, unix_error);
        // NPI errors 20 and 21 tell the user that its QOS or facilities were refused, with
        // diagnostic 230; other errors give diagnostic 0.
        indicate_disconnect(circuit,
                            npi_error == bad_qos_parameter || npi_error == bad_qos_type ? facilities_refused : 0);
        // The connection was never set up, so the circuit is released at once, with no disconnect
        // request to wait for.
        release(circuit);
        break;
    case npi::N_CONN_RES: {
        log("[X25]: ERR ctx#%d: N_CONN_RES failed (Nerr = %d, Uerr = %d).", circuit.number(), npi_error, unix_error);
        if (circuit.accepting.empty()) {
            // The stream that was handed the call refused it itself: its user must not wait for the circuit.
            if (circuit.state == CircuitState::in_use) {
                indicate_disconnect(circuit, 0);
                release(circuit);
            }
            break;
        }
        // The refusal reaches the stream that accepted: the call is still the listener's to clear.
        auto [accepted, sequence] = circuit.accepting.front();
        circuit.accepting.pop_front();
        // What the engine sent on it for the call goes with the call.
        accepted->awaiting_acceptance = false;
        accepted->stream->flush();
        indicate_disconnect(*accepted, 0);
        // The circuit is tied to the listener and to the call's number again before the request
        // that clears the call is sent.
        accepted->listener = &circuit;
        accepted->seq_number = sequence;
        send_disconnect_request(*accepted, npi_reason::abnormal_disconnect, nullptr, sequence, {});
        break;
    }
    case npi::N_DISCON_REQ:
        log("[X25]: ERR ctx#%d: N_DISCON_REQ failed (Nerr = %d, Uerr = %d).", circuit.number(), npi_error, unix_error);
        // A failed disconnect frees the circuit just as a successful one does; otherwise it would
        // wait for an acknowledgement that has already come.
        if (circuit.state != CircuitState::listener) release(circuit);
        break;
    default:
        log("[X25]: ERR ctx#%d: Primitive #%d failed,", circuit.number(), error->ERROR_prim.value());
        log("                   reason is (Nerr = %d, Uerr = %d).", npi_error, unix_error);
        // When the operator hook answers true, the message is its own affair and the engine is not
        // run here.
        if (to_operator_ && to_operator_(message)) return;
        break;
    }
    run_engine();
}

}  // namespace kesta::x25
