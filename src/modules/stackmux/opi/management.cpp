// The management requests of both forms: registration on a SAP, its cancellation, the modify and status of its
// incoming connections, deregistration, the engine-started query, and the driver's own cancel.
#include "modules/stackmux/opi/management.h"

#include <array>

#include "base/octet_writer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/shortage_retry.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/control/operator_channel.h"
#include "modules/stackmux/opi/answers.h"
#include "modules/stackmux/opi/opi_stream.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::opi {
namespace {

using namespace streams;
using namespace kesta::opi;

constexpr int handled = 3;
constexpr std::size_t basic_answer_size = OPI_REG_ANSWER_SIZE;
constexpr std::size_t packet_answer_size = OPI_REG_PACKET_ANSWER_SIZE;
/// Where a packet-form answer's parameters start.
constexpr std::size_t packet_answer_parameters = 24;

/// The longest raw selector of form 0x40, and of form 0x80, whose length the binding reads in one octet.
constexpr std::size_t raw_selector_limit = 81;
constexpr std::size_t counted_selector_limit = 255;

/// What `OsiRgCap` returns when no block can be had for its answer.
constexpr int no_block = 4;

/// The most incoming connections a basic-form registration may take.
constexpr std::uint16_t basic_incoming_limit = 1;

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(1, 1, 9, SL_TRACE, format, arguments...);
}

/// The `Type` of an answer: an event message, and the positive or negative bit when the request asked for one.
std::uint16_t answer_type(const MessageHeader& request, const ManagementAnswer& answer) {
    std::uint16_t type = message_type::MSG_EVENT;
    if (answer.packet) type |= message_type::MSG_PKT;
    if (request.Type & message_type::MSG_ACK) type |= answer.positive ? message_type::MSG_ACK : message_type::MSG_NAK;
    return type;
}

ManagementAnswer answer_for(const Message& request, EventCode success, EventCode failure, int error) {
    return {error == 0 ? success : failure, static_cast<std::uint16_t>(error), error == 0,
            is_packet_form(header_of(request).Type)};
}

/// Whether a registration of another user than `context`'s, bound to the same SAP, takes incoming connections.
/// Registrations share a SAP so that several processes of one service can answer its calls; one of a stranger
/// would be handed every other call meant for that service, and all that it carries.
bool another_users_listener_shares(AdmCb& context, int sap_index) {
    if (kernel::sap_at(sap_index) == nullptr) return false;
    for (AdmCb* other = bound_streams(sap_index).first; other != nullptr; other = other->bound_next) {
        const OpiRecord* record = other->record<OpiRecord>();
        if (other == &context || other->user_id == context.user_id || record == nullptr) continue;
        const bool registration = other->state == state::registered || other->state == state::connected ||
                                  other->state == state::packet_registration;
        if (registration && record->maximum_incoming != 0) return true;
    }
    return false;
}

/// Takes back a bind that succeeded but is refused all the same: off the SAP's list and, when it mounted the SAP,
/// unmounted. A registration is made only on a stream that holds none, so the stream is left as unbound as it was.
void undo_bind(AdmCb& context, int sap_index, bool mounted) {
    const std::int16_t was = context.sap_index;
    context.sap_index = static_cast<std::int16_t>(sap_index);
    if (mounted) context.flags |= stream_flag::mounted;
    OsiDwUnBind(context);
    context.sap_index = was;
}

}  // namespace

void answer_management(AdmCb& context, Message request, const ManagementAnswer& answer, OctetSpan parameters) {
    const auto header = header_of(request);
    const auto ids = read_packet_ids(request->data());
    const std::size_t length = answer.packet ? packet_answer_size : basic_answer_size;
    auto message = OsiMkHdr(std::move(request), length, {answer_type(header, answer), answer.event, answer.error});
    if (!message) return;
    const std::size_t at = answer.packet ? packet_answer_parameters : basic_header_size;
    std::copy(parameters.begin(), parameters.end(), message->b_rptr + at);
    if (answer.packet) {
        if (answer.own_ids)
            OsiPktHdrUp(*message, answer.destination, answer.source);
        else
            OsiPktHdrUp(*message, ids ? ids->source.value() : 0, ids ? ids->destination.value() : 0);
    }
    send_up(context, std::move(message));
}

int OsiRgRq(Message message, AdmCb& context, int error) {
    const auto header = header_of(message);
    const bool packet = is_packet_form(header.Type);
    const std::uint32_t source = packet ? read_packet_ids(message->data())->source.value() : 0;
    OctetSpan block = message->data().subspan(std::min(message->size(), header_size(header.Type)));
    const auto registration = read_padded_record<Registration>(block);
    const OctetSpan selector = block.subspan(std::min(block.size(), sizeof(Registration)));
    const std::uint8_t flags = registration.flags & 0xFF;
    const std::uint8_t form = flags & OPI_REG_SELECTOR_FORM;
    if (error == 0 && form == OPI_REG_SELECTOR_RAW && selector.size() > raw_selector_limit) error = OPI_E_SELECTOR;
    if (error == 0 && form == OPI_REG_SELECTOR_COUNTED && selector.size() > counted_selector_limit)
        error = OPI_E_SELECTOR;
    if (error == 0) {
        BindRequest request{selector, registration.service, registration.sap, flags, packet};
        int bound = OsiDwBind(context, request);
        const bool takes_incoming = packet ? registration.maximum_incoming.value() != 0 : (flags & OPI_REG_LISTEN) != 0;
        if (bound >= 0 && takes_incoming && another_users_listener_shares(context, bound)) {
            undo_bind(context, bound, form == OPI_REG_SELECTOR_RAW || form == OPI_REG_SELECTOR_COUNTED);
            bound = bind_error::sap_taken;
        }
        if (bound < 0) {
            error = -bound;
            trace("[OsiRgRq]: bind refuse error(%d)\n", error);
        } else {
            context.sap_index = static_cast<std::int16_t>(bound);
            context.service = static_cast<std::uint16_t>(registration.service.value());
            trace("[OsiRgRq]: bind on sap:%d serv:%d\n", bound, context.service);
        }
    }
    auto& record = opi_record(context);
    ManagementAnswer answer = answer_for(message, OPI_RG_CNF, OPI_RG_REF, error);
    answer.own_ids = true;
    if (error != 0) {
        context.flags |= opi_flag::bind_refused;
        answer.destination = source;
    } else {
        context.flags &= static_cast<std::uint16_t>(~opi_flag::release);
        if (form == OPI_REG_SELECTOR_RAW || form == OPI_REG_SELECTOR_COUNTED) context.flags |= opi_flag::selector_form;
        if (packet) {
            record.maximum_incoming = static_cast<std::uint16_t>(registration.maximum_incoming.value());
            if (flags & OPI_REG_PACKET_MARK) context.flags |= opi_flag::shared;
        } else {
            record.maximum_incoming = (flags & OPI_REG_LISTEN) ? 1 : 0;
        }
        record.current_incoming = 0;
        answer.destination = context.packet_user_id;
        answer.source = context.packet_driver_id;
    }
    // The SAP index; the rest of the request's block stays as it was.
    const auto sap_index = static_cast<std::uint32_t>(std::max<int>(context.sap_index, 0));
    answer_management(context, std::move(message), answer, octets_of(be32{sap_index}));
    return handled;
}

int OsiRgCau(Message message, AdmCb& context, int error) {
    if (error == 0) {
        // A basic-form stream that carries its connection cuts it first: the registration itself is released when
        // the interaction ends, not only the connection, and the peer hears of it.
        if (context.state == state::connected) OsiClearReg(context);
        context.flags |= opi_flag::release;
    }
    const auto event = header_of(message).Event.value();
    ManagementAnswer answer{0, 0, error == 0, is_packet_context(context)};
    constexpr std::array<std::uint8_t, 4> zeros{};
    switch (event) {
    case OPI_CANCEL_ACKED:
    case OPI_OPERATOR_CANCEL_ACKED:
        OpiAckUp(std::move(message), context, error == 0, static_cast<std::uint16_t>(error));
        return handled;
    case OPI_CANCEL: answer.event = error == 0 ? OPI_CANCEL_DONE : OPI_CANCEL_FAILED; break;
    case OPI_OPERATOR_CANCEL: answer.event = error == 0 ? OPI_OPERATOR_CANCEL_DONE : OPI_OPERATOR_CANCEL_FAILED; break;
    default: cmn_err(CE_PANIC, "OsiRgCau: Osipi Table mismatch (event:%d)", event); return handled;
    }
    answer_management(context, std::move(message), answer, zeros);
    return handled;
}

int OsiRgSta(Message message, AdmCb& context, int error) {
    auto& record = opi_record(context);
    const auto event = header_of(message).Event.value();
    ManagementAnswer answer = answer_for(message, 0, 0, error);
    const std::uint16_t limit =
        answer.packet ? static_cast<std::uint16_t>(OPRCB.maximum_incoming) : basic_incoming_limit;
    // Only a modify changes the maximum, and only from a word that the message holds.
    if (error == 0 && event == OPI_MODIFY) {
        OctetReader in{message->data()};
        auto value = in.skip(OPI_MODIFY_VALUE) ? in.u16() : std::nullopt;
        if (!value) {
            error = OPI_E_SIZE;
        } else if (*value > limit) {
            trace("[OsiRgSta]: NbCnx(%d) > maxicnx(%d)\n", *value, limit);
            error = OPI_E_INCOMING;
        } else if (*value != 0 && another_users_listener_shares(context, context.sap_index)) {
            trace("[OsiRgSta]: sap(%d) has another user's listener\n", context.sap_index);
            error = -bind_error::sap_taken;
        } else {
            record.maximum_incoming = *value;
        }
    }
    answer.error = static_cast<std::uint16_t>(error);
    answer.positive = error == 0;
    answer.event = event == OPI_MODIFY ? (error == 0 ? OPI_MODIFY_DONE : OPI_MODIFY_FAILED)
                                       : (error == 0 ? OPI_STATUS_DONE : OPI_STATUS_FAILED);
    std::array<std::uint8_t, 6> counts{};
    OctetWriter{counts}.u16(record.current_incoming).u16(record.maximum_incoming).u16(limit);
    answer_management(context, std::move(message), answer, counts);
    return handled;
}

void discard_pending(AdmCb& context) {
    Queue* queue = context.write_queue;
    const bool connection = context.state == state::connected || context.state == state::packet_connection;
    if (connection && queue && queue->q_first && addresses(*queue->q_first, context))
        freemsg(rmvq(queue, queue->q_first));
    kernel::KmxUnBufcall(context.retry, kernel::BufcallFlags{kernel::BC_IN});
    OsiRelIntcb(context);
    opi_record(context).interaction.end();
}

int OsiDesRq(Message message, AdmCb& context, int error) {
    discard_pending(context);
    ManagementAnswer answer{OPI_DEREGISTERED, static_cast<std::uint16_t>(error), error == 0,
                            is_packet_context(context)};
    answer_management(context, std::move(message), answer, {});
    return handled;
}

int OsiRgCap(Message message, AdmCb& registration, std::uint16_t reason) {
    registration.flags |= opi_flag::release;
    const bool packet = registration.state == state::packet_registration;
    auto answer = OsiMkHdr(std::move(message), packet ? packet_answer_size : basic_answer_size,
                           {static_cast<std::uint16_t>(message_type::MSG_EVENT | (packet ? message_type::MSG_PKT : 0)),
                            OPI_RG_CAP, reason});
    if (!answer) return no_block;
    const std::size_t parameters = packet ? packet_header_size : basic_header_size;
    answer->b_rptr[parameters] = answer->b_rptr[parameters + 1] = 0;
    if (packet) OsiPktHdrUp(*answer, registration.packet_user_id, registration.packet_driver_id);
    send_up(registration, std::move(answer));
    return handled;
}

int OsiOstRq(Message message, AdmCb& context) {
    constexpr std::size_t started_answer_size = 16;
    auto answer = OsiMkHdr(std::move(message), started_answer_size, {0, OPI_STARTED});
    if (!answer) return handled;
    std::array<std::uint8_t, 4> started{0, kernel::engine_started() ? std::uint8_t{1} : std::uint8_t{0}};
    std::copy(started.begin(), started.end(), answer->b_rptr + basic_header_size);
    send_up(context, std::move(answer));
    return handled;
}

}  // namespace kesta::stackmux::opi
