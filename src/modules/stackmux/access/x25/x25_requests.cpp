// The write side of the X.25 method: the lower contexts, and the SN- requests and responses of the engine turned
// into NPI primitives.
#include <fmt/printf.h>
#include <vector>

#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/environment.h"
#include "engine/kernel/frame_pool.h"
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

/// Diagnostics of the SN-DISCONNECT indications that refuse a request.
namespace refusal {
constexpr std::uint8_t data_too_long = 0;
constexpr std::uint8_t no_buffer = 225;
constexpr std::uint8_t no_context = 227;
constexpr std::uint8_t bad_size_or_qos = 228;
constexpr std::uint8_t bad_address = 232;
constexpr std::uint8_t no_link = 237;
}  // namespace refusal

/// Bit 15 of an SN-CONNECT size: no unit that large is carried.
constexpr std::uint32_t size_refused = 0x8000;

/// SN-CONNECT option bit 0: the user asks for receipt confirmation.
constexpr std::uint8_t confirmation_asked = 0x01;

/// Whether a call or its acceptance uses receipt confirmation: the user asks for it and the link permits it.
bool receipt_confirmation(const Circuit& circuit, std::uint8_t option) {
    return (option & confirmation_asked) != 0 && (circuit.link_options & receipt_confirmation_permitted) != 0;
}

/// The data of a chain as one message, without copying; null when the chain holds none.
Message stream_data(kernel::BufferChain chain) {
    Message data;
    for (kernel::bcb* buffer = chain.get(); buffer != nullptr; buffer = buffer->next) {
        if (Message piece = kernel::MakeStreamBuf(*buffer)) streams::linkb(data, std::move(piece));
    }
    kernel::osirelb(chain);
    return data;
}

/// A primitive's control block, with the data behind it; null when no block could be had.
Message primitive(OctetSpan control, Message data = {}, MessageType type = MessageType::M_PROTO) {
    Message message = streams::message_of(type, control);
    if (message && data) streams::linkb(message, std::move(data));
    return message;
}

/// A primitive with the user data behind it, or null with why it could not be made: an engine buffer that could
/// not become a STREAMS block, or no block for the control part.
struct BuiltPrimitive {
    Message message;
    const char* failure = nullptr;
};

BuiltPrimitive primitive_with_data(OctetSpan control, kernel::BufferChain user_data) {
    const bool has_data = static_cast<bool>(user_data);
    Message data = stream_data(std::move(user_data));
    if (has_data && !data) return {{}, "wrong Kesta/Streams buffer conversion"};
    BuiltPrimitive built{primitive(control, std::move(data))};
    if (!built.message) built.failure = "no Streams buffer available";
    return built;
}

template <WireRecord Fixed>
Octets control_of(const Fixed& fixed) {
    return to_octets(octets_of(fixed));
}

/// The facility field of an SN-CONNECT's second chain; empty when there is none.
std::optional<Octets> facility_field(const kernel::intcb& interaction) {
    if (!interaction.chain2) return std::nullopt;
    return service::buffer_octets(*interaction.chain2);
}

/// Decodes the facilities of a connect request or response; empty when they are too long for a call.
std::optional<Octets> decoded_qos(const kernel::intcb& interaction, QosForm form) {
    const auto field = facility_field(interaction);
    const OctetSpan span = field ? OctetSpan{*field} : OctetSpan{};
    const DecodedQos decoded = npicdqos(field ? &span : nullptr, form);
    if (decoded.result == FacilityDecoding::too_long) return std::nullopt;
    // A malformed field does not refuse the call: what was decoded before the fault is sent.
    return decoded.record;
}

/// What the engine is owed once a message has left the stream's write queue: SN-READY after the last piece of a
/// unit, unless the link withholds it, and SN-EXP-READY after expedited data.
struct Readiness {
    bool ready = false;
    bool expedited_ready = false;
};

/// Notes what the message earns; whether it is normal data.
bool note_readiness(Readiness& due, const streams::MessageBlock& message, bool withheld) {
    if (message.type() == MessageType::M_DATA) {
        due.ready = due.ready || !withheld;
        return true;
    }
    if (message.type() != MessageType::M_PROTO) return false;
    const auto data = read_padded_record<npi::NData>({message.b_rptr, message.size()});
    if (data.PRIM_type.value() == npi::N_DATA_REQ) {
        const bool last = (data.DATA_xfer_flags.value() & (npi::N_MORE_DATA_FLAG | npi::N_RC_FLAG)) == 0;
        due.ready = due.ready || (last && !withheld);
        return true;
    }
    if (data.PRIM_type.value() == npi::N_EXDATA_REQ) due.expedited_ready = true;
    return false;
}

/// Data or expedited data, which the user's data acknowledgement overtakes.
bool is_data_or_expedited(const streams::MessageBlock& message) {
    if (message.type() == MessageType::M_DATA) return true;
    if (message.type() != MessageType::M_PROTO || message.size() < sizeof(npi::NPrimitiveOnly)) return false;
    const std::int32_t type =
        read_padded_record<npi::NPrimitiveOnly>({message.b_rptr, message.size()}).PRIM_type.value();
    return type == npi::N_DATA_REQ || type == npi::N_EXDATA_REQ;
}

}  // namespace

X25Method::X25Method(std::function<void(std::string_view)> log, std::function<bool(streams::Message&)> to_operator)
    : log_(std::move(log)), to_operator_(std::move(to_operator)) {}

Circuit* X25Method::allocate(std::unique_ptr<NpiStream> stream, const messages::X25Prelink& block,
                             kernel::xcb* lower_context, int own_sap) {
    if (block.nidu_size.value() == 0) {
        log("[X25]: ERR ctx#%d: Context refused, NIDU size 0.", lower_context != nullptr ? lower_context->number : 0);
        return nullptr;
    }
    Circuit& circuit = circuits_.emplace_back();
    circuit.lower_context = lower_context;
    circuit.stream = std::move(stream);
    circuit.own_sap = own_sap;
    circuit.local_address = read_padded_record<npi::X25Address>(block.local_address);
    circuit.token = block.token.value();
    circuit.nidu_size = block.nidu_size.value();
    circuit.link_options = block.link_options.value();
    if (block.listen_count.value() != 0) {
        circuit.state = CircuitState::listener;
        log("[X25]: LOG ctx#%d: Context dedicated to the listener.", circuit.number());
    } else {
        circuit.state = CircuitState::available;
        log("[X25]: LOG ctx#%d: Context available for handling connections.", circuit.number());
    }
    return &circuit;
}

void X25Method::unlink(Circuit& circuit) {
    log("[X25]: LOG ctx#%d: I_UNLINK to manage. Link with X25 will be lost.", circuit.number());
    // The lower context goes with the stream: a channel still open must not name it, and its user learns that the
    // circuit is gone.
    if (circuit.channel != nullptr && kernel::GCB.first_entity != nullptr)
        circuit.channel->provider.context = kernel::GCB.first_entity->configuration;
    indicate_disconnect(circuit, refusal::no_link);
    circuit.state = CircuitState::unlinked;
    circuit.listener = nullptr;
    kernel::osirelb(circuit.pending_data);
    forget(circuit);
}

void X25Method::forget(Circuit& circuit) {
    for (Circuit& other : circuits_) {
        if (other.listener == &circuit) other.listener = nullptr;
        std::erase_if(other.accepting, [&](const auto& entry) { return entry.first == &circuit; });
    }
    circuits_.remove_if([&](const Circuit& candidate) { return &candidate == &circuit; });
}

void X25Method::on(int sap_index) {
    sap_dte_addresses_[sap_index] = local_dte_address(kernel::kestaap(sap_index));
}

void X25Method::open(int own_sap) {
    const kernel::SapEntry* own = kernel::sap_at(own_sap);
    if (own == nullptr) return;
    for (int index = own->first_child; index >= 0;) {
        const kernel::SapEntry* child = kernel::sap_at(index);
        if (child == nullptr) break;
        if (child->service != kernel::service::x25_subnetwork || child->lower_access != kernel::access_method::x25)
            log("[X25]: WARNING possible inconsistency in Kesta conf (serv %d,liam %d for sn-sap %d)", child->service,
                child->lower_access, index);
        index = child->next_sibling;
    }
}

PackedDigits X25Method::sap_dte_address(int sap_index) const {
    const auto found = sap_dte_addresses_.find(sap_index);
    return found != sap_dte_addresses_.end() ? found->second : local_dte_address(kernel::kestaap(sap_index));
}

Circuit* X25Method::circuit_of(const void* lower_context) {
    for (Circuit& circuit : circuits_)
        if (circuit.lower_context == lower_context && lower_context != nullptr) return &circuit;
    return nullptr;
}

Circuit* X25Method::npigxcb() {
    for (Circuit& circuit : circuits_) {
        if (circuit.state != CircuitState::available || !circuit.stream || !circuit.stream->linked()) continue;
        circuit.state = CircuitState::in_use;
        return &circuit;
    }
    return nullptr;
}

void X25Method::release(Circuit& circuit) {
    // A channel that still names the circuit's lower context is told that the circuit is gone before the stream
    // can carry another call, or it would name the context after the stream is unlinked.
    if (circuit.channel != nullptr) indicate_disconnect(circuit, 0);
    circuit.state = CircuitState::available;
    circuit.listener = nullptr;
    circuit.awaiting_acceptance = false;
    circuit.seq_number = 0;
    circuit.channel = nullptr;
    log("[X25]: LOG ctx#%d: Context released.", circuit.number());
}

void X25Method::indicate_disconnect(Circuit& circuit, std::uint8_t diagnostic, std::uint8_t cause,
                                    const SnAddress& responding, kernel::BufferChain data) {
    kernel::chcb* channel = std::exchange(circuit.channel, nullptr);
    if (channel == nullptr) return;
    as_lower_boundary();
    service::xsndis(channel, cause, diagnostic, responding, {}, std::move(data), sn::disconnect_indication);
    run_engine();
}

void X25Method::fail(Circuit& circuit, std::uint8_t diagnostic) {
    indicate_disconnect(circuit, diagnostic);
    if (circuit.state != CircuitState::listener) circuit.state = CircuitState::failed;
}

// The down interaction.

void X25Method::down(kernel::intcb& interaction, kernel::chcb* channel, int sap_index, Circuit* circuit) {
    const kernel::CodeWord word = interaction.code_word();
    const int channel_number = channel != nullptr ? channel->number() : 0;
    if (word == sn::connect_request) return connect_request(interaction, channel, sap_index);
    if (circuit == nullptr || circuit->state == CircuitState::unlinked || !circuit->stream ||
        !circuit->stream->linked()) {
        if (circuit == nullptr || circuit->state == CircuitState::unlinked) {
            log("[X25]: ERR chan#0x%x/sap#%d: outgoing event dropped, No link with X25", channel_number, sap_index);
        } else {
            log("[X25]: ERR chan#0x%x/sap#%d: downgoing event dropped, Null X25 queue", channel_number, sap_index);
        }
        kernel::osirelb(interaction.chain1);
        kernel::osirelb(interaction.chain2);
        if (word != sn::disconnect_request && channel != nullptr) {
            as_lower_boundary();
            service::xsndis(channel, 0, refusal::no_link, service::absent_sn_address, {}, {},
                            sn::disconnect_indication);
            if (circuit != nullptr && circuit->channel == channel) circuit->channel = nullptr;
        }
        return;
    }
    if (circuit->channel != channel) {
        // What the engine sent before it learnt that the circuit was gone: the stream may carry another by now.
        log("[X25]: WAR chan#0x%x/sap#%d: Kesta event dropped, circuit closed (0x%x).", channel_number, sap_index,
            word);
        kernel::osirelb(interaction.chain1);
        kernel::osirelb(interaction.chain2);
        return;
    }
    switch (word) {
    case sn::connect_response: connect_response(*circuit, interaction, sap_index); break;
    case sn::data_request: data_request_checked(*circuit, interaction, sap_index); break;
    case sn::ready_request: ready_request(*circuit); break;
    case sn::expedited_request: send_expedited_request(*circuit, std::move(interaction.chain1)); break;
    case sn::expedited_ready_request:
        circuit->exp_ready = true;
        circuit->stream->enable_reading();
        break;
    case sn::reset_request: reset_request(*circuit); break;
    case sn::reset_response: send_simple(*circuit, npi::N_RESET_RES, 0, "N_RESET_RES"); break;
    case sn::disconnect_request: disconnect_request(*circuit, interaction, sap_index); break;
    default: break;
    }
    kernel::osirelb(interaction.chain1);
    kernel::osirelb(interaction.chain2);
}

void X25Method::connect_request(kernel::intcb& interaction, kernel::chcb* channel, int sap_index) {
    const auto parameters = service::parameters_of<service::SnConnect>(interaction);
    const int channel_number = channel != nullptr ? channel->number() : 0;
    const auto refuse = [&](std::uint8_t diagnostic) {
        kernel::osirelb(interaction.chain1);
        kernel::osirelb(interaction.chain2);
        as_lower_boundary();
        service::xsndis(channel, 0, diagnostic, service::absent_sn_address, {}, {}, sn::disconnect_indication);
    };
    const auto qos = decoded_qos(interaction, QosForm::range);
    if ((parameters.size.value() & size_refused) != 0 || !qos) {
        log("[X25]: ERR chan#0x%x/sap#%d: ESNCONRQ denied, invalid size or QOS.", channel_number, sap_index);
        return refuse(refusal::bad_size_or_qos);
    }
    const auto called = digits_of(parameters.called);
    if (kind_of(parameters.called) != AddressKind::full || !called || called->count() == 0) {
        log("[X25]: ERR chan#0x%x/sap#%d: ESNCONRQ denied, invalid called address.", channel_number, sap_index);
        return refuse(refusal::bad_address);
    }
    Circuit* circuit = npigxcb();
    if (circuit == nullptr) {
        log("[X25]: ERR chan#0x%x/sap#%d: ESNCONRQ denied, no context available.", channel_number, sap_index);
        return refuse(refusal::no_context);
    }
    log("[X25]: LOG ctx#%d: Context allocated (chan#0x%x/sap#%d).", circuit->number(), channel_number, sap_index);
    as_lower_boundary();
    kernel::osiconnect(circuit->lower_context, channel);
    circuit->channel = channel;
    kernel::LowerConnection& connection = kernel::lower_connection(*circuit->lower_context);
    connection.kind = subnetwork_connection;
    connection.sap_index = static_cast<std::int16_t>(sap_index);
    circuit->recv_ready = circuit->exp_ready = true;
    circuit->ack_pending = false;
    circuit->seq_number = 0;
    log("[X25]: LOG ctx#%d: Initiating X25 connection.", circuit->number());
    kernel::osirelb(interaction.chain2);
    send_connect_request(*circuit, *called, parameters.option, *qos, std::move(interaction.chain1));
}

void X25Method::send_connect_request(Circuit& circuit, const PackedDigits& called, std::uint8_t option,
                                     const Octets& qos, kernel::BufferChain user_data) {
    npi::NConnReq request;
    request.DEST_length = static_cast<std::int32_t>(sizeof(npi::X25Address));
    request.DEST_offset = static_cast<std::int32_t>(sizeof request);
    const bool confirmation = receipt_confirmation(circuit, option);
    request.CONN_flags = confirmation ? npi::REC_CONF_OPT : 0;
    request.QOS_length = static_cast<std::int32_t>(qos.size());
    request.QOS_offset = qos.empty() ? 0 : static_cast<std::int32_t>(sizeof request + sizeof(npi::X25Address));
    Octets control = control_of(request);
    append(control, octets_of(KestaToNpi(&called, circuit.local_address)));
    append(control, qos);
    auto [message, failure] = primitive_with_data(control, std::move(user_data));
    if (!message) {
        log("[X25]: ERR ctx#%d: N_CONN_REQ failed, %s.", circuit.number(), failure);
        indicate_disconnect(circuit, refusal::no_context);
        release(circuit);
        return;
    }
    send(circuit, std::move(message));
}

void X25Method::send(Circuit& target, Message message) {
    if (!target.stream->has_queued() && may_pass(target)) {
        target.stream->pass(std::move(message));
    } else {
        target.stream->queue(std::move(message));
    }
}

std::optional<SnAddress> X25Method::complete_responding(const SnAddress& address, int sap_index, const char* request,
                                                        kernel::chcb* channel) {
    const AddressKind kind = kind_of(address);
    if (address.empty() || kind == AddressKind::none) return sn_address(AddressKind::none);
    const PackedDigits local = sap_dte_address(sap_index);
    SnAddress completed = address;
    auto digits = digits_of(address);
    const char* fault = digits ? nullptr : "";
    if (digits) {
        switch (kind) {
        case AddressKind::after_subaddress:
            // Both joins must hold: an address without its subaddress would name another SN-SAP.
            digits = npisubadd(completed, sap_index) ? digits_of(completed) : std::nullopt;
            if (!digits || !npiaddcat(local, *digits)) fault = " (SNESADFT)";
            break;
        case AddressKind::after_dte:
            if (!npiaddcat(local, *digits)) fault = " (SNSADFT)";
            break;
        case AddressKind::full:
            // The local DTE address, when there is one, begins every address of this DTE.
            if (local.count() > 0 && !npiaddbeg(local, *digits)) fault = " (SNFADFT)";
            break;
        default: fault = "";
        }
    }
    if (fault != nullptr) {
        log("[X25]: ERR chan#0x%x/sap#%d: %s denied, invalid responding address%s.",
            channel != nullptr ? channel->number() : 0, sap_index, request, fault);
        return std::nullopt;
    }
    return sn_address(AddressKind::full, &*digits);
}

void X25Method::connect_response(Circuit& circuit, kernel::intcb& interaction, int sap_index) {
    const auto parameters = service::parameters_of<service::SnConnect>(interaction);
    const int channel_number = circuit.channel != nullptr ? circuit.channel->number() : 0;
    const auto qos = decoded_qos(interaction, QosForm::selection);
    kernel::osirelb(interaction.chain2);
    const auto refuse = [&](std::uint8_t diagnostic, const SnAddress& responding) {
        indicate_disconnect(circuit, diagnostic, 0, responding);
        kernel::osirelb(interaction.chain1);
        send_disconnect_request(circuit, npi_reason::unreachable_address, nullptr, circuit.seq_number, {});
    };
    if ((parameters.size.value() & size_refused) != 0 || !qos) {
        log("[X25]: ERR chan#0x%x/sap#%d: ESNCONRS denied, invalid size or QOS.", channel_number, sap_index);
        return refuse(refusal::bad_size_or_qos, service::absent_sn_address);
    }
    const auto responding = complete_responding(parameters.called, sap_index, "ESNCONRS", circuit.channel);
    if (!responding) return refuse(refusal::bad_address, parameters.called);
    if (send_connect_response(circuit, *responding, parameters.option, *qos, std::move(interaction.chain1)))
        circuit.seq_number = 0;
}

bool X25Method::send_connect_response(Circuit& circuit, const SnAddress& responding, std::uint8_t option,
                                      const Octets& qos, kernel::BufferChain user_data) {
    Circuit* listener = std::exchange(circuit.listener, nullptr);
    if (listener == nullptr) {
        log("[X25]: INT ctx#%d: N_CONN_RES aborted, no listener context.", circuit.number());
        kernel::osirelb(user_data);
        fail(circuit, refusal::bad_size_or_qos);
        return false;
    }
    npi::NConnRes response;
    response.TOKEN_value = static_cast<std::int32_t>(circuit.token);
    response.RES_length = static_cast<std::int32_t>(sizeof(npi::X25Address));
    response.RES_offset = static_cast<std::int32_t>(sizeof response);
    response.SEQ_number = static_cast<std::int32_t>(circuit.seq_number);
    const bool confirmation = receipt_confirmation(circuit, option);
    response.CONN_flags = confirmation ? npi::REC_CONF_OPT : 0;
    if (!confirmation) circuit.link_options = 0;
    response.QOS_length = static_cast<std::int32_t>(qos.size());
    response.QOS_offset = qos.empty() ? 0 : static_cast<std::int32_t>(sizeof response + sizeof(npi::X25Address));
    const auto digits = digits_of(responding);
    const bool has_address = kind_of(responding) == AddressKind::full && digits && digits->count() > 0;
    Octets control = control_of(response);
    append(control, octets_of(KestaToNpi(has_address ? &*digits : nullptr, circuit.local_address)));
    append(control, qos);
    auto [message, failure] = primitive_with_data(control, std::move(user_data));
    if (!message) {
        log("[X25]: ERR ctx#%d: N_CONN_RES failed, %s.", circuit.number(), failure);
        fail(circuit, refusal::no_context);
        return false;
    }
    listener->accepting.emplace_back(&circuit, circuit.seq_number);
    circuit.awaiting_acceptance = true;
    if (!listener->stream->has_queued() && listener->stream->can_pass()) {
        log("[X25]: LOG ctx#%d: Accepting X25 connection.", circuit.number());
        listener->stream->pass(std::move(message));
    } else {
        listener->stream->queue(std::move(message));
    }
    return true;
}

void X25Method::disconnect_request(Circuit& circuit, kernel::intcb& interaction, int sap_index) {
    const auto parameters = service::parameters_of<service::SnDisconnect>(interaction);
    kernel::osirelb(interaction.chain2);
    // The engine releases the channel with the request; nothing more goes up it.
    circuit.channel = nullptr;
    const auto responding = complete_responding(parameters.responding, sap_index, "ESNDISRQ", nullptr);
    if (!responding) {
        kernel::osirelb(interaction.chain1);
        send_disconnect_request(circuit, npi_reason::abnormal_disconnect, nullptr, circuit.seq_number, {});
        return;
    }
    const auto digits = digits_of(*responding);
    const bool has_address = kind_of(*responding) == AddressKind::full && digits && digits->count() > 0;
    send_disconnect_request(circuit, npicddreas(parameters.diagnostic, circuit.seq_number != 0),
                            has_address ? &*digits : nullptr, circuit.seq_number, std::move(interaction.chain1));
}

void X25Method::send_disconnect_request(Circuit& circuit, std::int32_t reason, const PackedDigits* responding,
                                        std::uint32_t sequence, kernel::BufferChain user_data) {
    Circuit* target = &circuit;
    if (Circuit* listener = std::exchange(circuit.listener, nullptr)) {
        // The call was never accepted: it is refused on the listener's stream, and this stream is free at once.
        target = listener;
        release(circuit);
    } else if (circuit.state != CircuitState::listener) {
        circuit.state = CircuitState::closing;
    }
    kernel::osirelb(circuit.pending_data);
    npi::NDisconReq request;
    request.DISCON_reason = reason;
    request.RES_length = static_cast<std::int32_t>(sizeof(npi::X25Address));
    request.RES_offset = static_cast<std::int32_t>(sizeof request);
    request.SEQ_number = static_cast<std::int32_t>(sequence);
    Octets control = control_of(request);
    append(control, octets_of(KestaToNpi(responding, circuit.local_address)));
    auto [message, failure] = primitive_with_data(control, std::move(user_data));
    if (!message) {
        log("[X25]: ERR ctx#%d: N_DISCON_REQ failed, %s.", circuit.number(), failure);
        if (target->state != CircuitState::listener) target->state = CircuitState::failed;
        return;
    }
    // What waits on a circuit's own stream belongs to the circuit being cleared. The listener's stream carries the
    // acceptances and refusals of other calls, which must still go.
    if (target->state != CircuitState::listener) target->stream->flush();
    log("[X25]: LOG ctx#%d: Closing X25 connection.", circuit.number());
    target->stream->pass(std::move(message));
}

void X25Method::data_request_checked(Circuit& circuit, kernel::intcb& interaction, int sap_index) {
    const std::uint8_t option = interaction.parameters[0];
    if (kernel::chain_length(interaction.chain1) > static_cast<std::int64_t>(circuit.nsdu_size)) {
        log("[X25]: ERR chan#0x%x/sap#%d: ESNDTARQ denied, invalid data size.",
            circuit.channel != nullptr ? circuit.channel->number() : 0, sap_index);
        kernel::osirelb(interaction.chain1);
        indicate_disconnect(circuit, refusal::data_too_long);
        send_disconnect_request(circuit, npi_reason::abnormal_disconnect, nullptr, circuit.seq_number, {});
        return;
    }
    send_data_request(circuit, std::move(interaction.chain1), option);
}

void X25Method::send_data_request(Circuit& circuit, kernel::BufferChain data, std::uint8_t option) {
    bool direct = !circuit.stream->has_queued();
    const bool framed_always = (option & (sn_data_option::d_bit | sn_data_option::q_bit)) != 0;
    while (data) {
        const std::int64_t remaining = kernel::chain_length(data);
        const bool several =
            circuit.nsdu_size > circuit.nidu_size && remaining > static_cast<std::int64_t>(circuit.nidu_size);
        kernel::BufferChain piece;
        kernel::BufferChain rest;
        std::int32_t flags = 0;
        if (several) {
            if (kernel::osifrgb(piece, rest, data, static_cast<std::int32_t>(circuit.nidu_size)) !=
                kernel::BufferStatus::done) {
                log("[X25]: ERR ctx#%d: N_DATA_REQ failed, no Streams buffer available.", circuit.number());
                kernel::osirelb(data);
                return fail(circuit, refusal::no_buffer);
            }
            flags |= npi::N_MORE_DATA_FLAG;
        } else {
            piece = std::move(data);
            if (option & sn_data_option::d_bit) flags |= npi::N_RC_FLAG;
        }
        if (option & sn_data_option::q_bit) flags |= npi::N_QUALIFIER_FLAG;
        Message message = stream_data(std::move(piece));
        if (message && (several || framed_always)) {
            npi::NData request{npi::N_DATA_REQ, flags};
            message = primitive(control_of(request), std::move(message));
        }
        if (!message) {
            log("[X25]: ERR ctx#%d: N_DATA_REQ failed, wrong Kesta/Streams buffer conversion.", circuit.number());
            kernel::osirelb(rest);
            return fail(circuit, refusal::no_buffer);
        }
        if (direct && may_pass(circuit)) {
            circuit.stream->pass(std::move(message));
        } else {
            circuit.stream->queue(std::move(message));
            direct = false;
        }
        data = std::move(rest);
    }
    if (direct && (option & sn_data_option::d_bit) == 0 && (circuit.link_options & ready_withheld) == 0 &&
        circuit.channel) {
        as_lower_boundary();
        kernel::xfer(circuit.channel, 0, sn::ready_indication);
        run_engine();
    }
}

void X25Method::ready_request(Circuit& circuit) {
    circuit.recv_ready = true;
    if (circuit.ack_pending) {
        circuit.ack_pending = false;
        send_acknowledgement(circuit);
    }
    circuit.stream->enable_reading();
}

void X25Method::send_acknowledgement(Circuit& circuit) {
    Message acknowledgement = primitive(control_of(npi::NPrimitiveOnly{npi::N_DATACK_REQ}));
    if (!acknowledgement) {
        log("[X25]: ERR ctx#%d: N_DATACK_REQ failed, no Streams buffer available.", circuit.number());
        return fail(circuit, refusal::no_buffer);
    }
    // The acknowledgement lets the peer's window open, which no flow control here may hold back (X.25 clauses
    // 4.3.3 and 4.4.1): behind the user's own data, held for a window the peer keeps shut until this very
    // acknowledgement goes, it would wait for good. It goes ahead of the data (and expedited data) that wait, behind
    // the other primitives that wait, and at once when only data waits: the module below orders it the same way.
    std::vector<Message> waiting;
    while (Message message = circuit.stream->take_queued()) waiting.push_back(std::move(message));
    auto behind = waiting.end();
    while (behind != waiting.begin() && is_data_or_expedited(**std::prev(behind))) --behind;
    const auto queue_range = [&](auto from, auto to) {
        for (; from != to; ++from) circuit.stream->queue(std::move(*from));
    };
    if (behind == waiting.begin()) {
        circuit.stream->pass(std::move(acknowledgement));
    } else {
        queue_range(waiting.begin(), behind);
        circuit.stream->queue(std::move(acknowledgement));
    }
    queue_range(behind, waiting.end());
}

void X25Method::send_expedited_request(Circuit& circuit, kernel::BufferChain data) {
    auto [message, failure] = primitive_with_data(control_of(npi::NPrimitiveOnly{npi::N_EXDATA_REQ}), std::move(data));
    if (!message) {
        log("[X25]: ERR ctx#%d: N_EXDATA_REQ failed, %s.", circuit.number(), failure);
        return fail(circuit, refusal::no_buffer);
    }
    if (circuit.stream->has_queued() || circuit.awaiting_acceptance) return circuit.stream->queue(std::move(message));
    circuit.stream->pass(std::move(message));
    if (circuit.channel != nullptr) {
        as_lower_boundary();
        kernel::xfer(circuit.channel, 0, sn::expedited_ready_indication);
        run_engine();
    }
}

void X25Method::reset_request(Circuit& circuit) {
    // A reset discards the data still on its way (X.25 clause 4.4.3), so it takes with it the data that waits here
    // for a stream that takes no more: it does not wait behind data that a busy peer may never take. The engine
    // hears what that data would have earned; what else waits goes down before the reset, in order.
    Readiness due;
    const bool withheld = (circuit.link_options & ready_withheld) != 0;
    while (Message message = circuit.stream->take_queued())
        if (!note_readiness(due, *message, withheld)) circuit.stream->pass(std::move(message));
    end_flow(circuit);
    send_simple(circuit, npi::N_RESET_REQ, npicdrreas(), "N_RESET_REQ", true);
    tell_readiness(circuit, due.ready, due.expedited_ready);
}

void X25Method::send_simple(Circuit& circuit, std::int32_t type, std::int32_t reason, const char* name,
                            bool overtaking) {
    const Octets control =
        type == npi::N_RESET_REQ ? control_of(npi::NResetReq{type, reason}) : control_of(npi::NPrimitiveOnly{type});
    Message message = primitive(control);
    if (!message) {
        log("[X25]: ERR ctx#%d: %s failed, no Streams buffer available.", circuit.number(), name);
        return fail(circuit, refusal::no_buffer);
    }
    if (overtaking) return circuit.stream->pass(std::move(message));
    send(circuit, std::move(message));
}

void X25Method::tell_readiness(Circuit& circuit, bool ready, bool expedited_ready) {
    if (circuit.channel == nullptr || (!ready && !expedited_ready)) return;
    as_lower_boundary();
    if (expedited_ready) kernel::xfer(circuit.channel, 0, sn::expedited_ready_indication);
    if (ready) kernel::xfer(circuit.channel, 0, sn::ready_indication);
    run_engine();
}

void X25Method::write_service(Circuit& circuit) {
    Readiness due;
    const bool withheld = (circuit.link_options & ready_withheld) != 0;
    while (Message message = circuit.stream->take_queued()) {
        if (!may_pass(circuit)) {
            circuit.stream->put_back(std::move(message));
            break;
        }
        note_readiness(due, *message, withheld);
        circuit.stream->pass(std::move(message));
    }
    tell_readiness(circuit, due.ready, due.expedited_ready);
}

}  // namespace kesta::x25
