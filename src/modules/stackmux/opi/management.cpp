// The management requests of a basic-form stream: registration on a SAP, its cancellation, the modify and status
// of its incoming connections, deregistration, and the engine-started query.
#include "modules/stackmux/opi/management.h"

#include <array>

#include "base/octet_writer.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/shortage_retry.h"
#include "modules/stackmux/binding.h"
#include "modules/stackmux/opi/answers.h"
#include "modules/stackmux/opi/opi_stream.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::opi {
namespace {

using namespace streams;
using namespace kesta::opi;

constexpr int handled = 3;
constexpr std::size_t answer_size = OPI_REG_ANSWER_SIZE;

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
std::uint16_t answer_type(const MessageHeader& request, bool positive) {
    std::uint16_t type = message_type::MSG_EVENT;
    if (request.Type & message_type::MSG_ACK) type |= positive ? message_type::MSG_ACK : message_type::MSG_NAK;
    return type;
}

/// Writes `words` behind the header of an answer.
void put_parameters(MessageBlock& answer, OctetSpan words) {
    std::copy(words.begin(), words.end(), answer.b_rptr + basic_header_size);
}

void answer_with(AdmCb& stream, Message request, EventCode event, std::uint16_t error, OctetSpan parameters,
                 bool positive) {
    auto header = header_of(request);
    auto answer = OsiMkHdr(std::move(request), answer_size, {answer_type(header, positive), event, error});
    if (!answer) return;
    put_parameters(*answer, parameters);
    send_up(stream, std::move(answer));
}

}  // namespace

int OsiRgRq(Message message, AdmCb& stream, int error) {
    OctetSpan block = message->data();
    auto registration = read_padded_record<Registration>(block.subspan(std::min(block.size(), basic_header_size)));
    OctetSpan selector = block.subspan(std::min(block.size(), basic_header_size + sizeof(Registration)));
    const std::uint8_t flags = registration.flags & 0xFF;
    const std::uint8_t form = flags & OPI_REG_SELECTOR_FORM;
    if (error == 0 && form == OPI_REG_SELECTOR_RAW && selector.size() > raw_selector_limit) error = OPI_E_SELECTOR;
    if (error == 0 && form == OPI_REG_SELECTOR_COUNTED && selector.size() > counted_selector_limit)
        error = OPI_E_SELECTOR;
    if (error == 0) {
        BindRequest request{selector, registration.service, registration.sap, flags, false};
        int bound = OsiDwBind(stream, request);
        if (bound < 0) {
            error = -bound;
            trace("[OsiRgRq]: bind refuse error(%d)\n", error);
        } else {
            stream.sap_index = static_cast<std::int16_t>(bound);
            stream.service = static_cast<std::uint16_t>(registration.service.value());
            trace("[OsiRgRq]: bind on sap:%d serv:%d\n", bound, stream.service);
        }
    }
    auto& record = opi_record(stream);
    if (error != 0) {
        stream.flags |= opi_flag::bind_refused;
    } else {
        stream.flags &= static_cast<std::uint16_t>(~opi_flag::release);
        if (form == OPI_REG_SELECTOR_RAW || form == OPI_REG_SELECTOR_COUNTED) stream.flags |= opi_flag::selector_form;
        record.maximum_incoming = (flags & OPI_REG_LISTEN) ? 1 : 0;
        record.current_incoming = 0;
    }
    // The SAP index, then the request's own SAP number, as the block had it.
    std::array<std::uint8_t, answer_size - basic_header_size> parameters{};
    OctetWriter{parameters}
        .u32(static_cast<std::uint32_t>(std::max<int>(stream.sap_index, 0)))
        .record(registration.sap);
    answer_with(stream, std::move(message), error == 0 ? OPI_RG_CNF : OPI_RG_REF, static_cast<std::uint16_t>(error),
                parameters, error == 0);
    return handled;
}

int OsiRgCau(Message message, AdmCb& stream, int error) {
    if (error == 0) stream.flags |= opi_flag::release;
    auto event = header_of(message).Event.value();
    switch (event) {
    case OPI_CANCEL_ACKED:
    case OPI_OPERATOR_CANCEL_ACKED:
        OpiAckUp(std::move(message), stream, error == 0, static_cast<std::uint16_t>(error));
        break;
    case OPI_CANCEL:
        answer_with(stream, std::move(message), error == 0 ? OPI_CANCEL_DONE : OPI_CANCEL_FAILED, 0, {}, error == 0);
        break;
    case OPI_OPERATOR_CANCEL:
        answer_with(stream, std::move(message), error == 0 ? OPI_OPERATOR_CANCEL_DONE : OPI_OPERATOR_CANCEL_FAILED, 0,
                    {}, error == 0);
        break;
    default: cmn_err(CE_PANIC, "OsiRgCau: Osipi Table mismatch (event:%d)", event);
    }
    return handled;
}

int OsiRgSta(Message message, AdmCb& stream, int error) {
    auto& record = opi_record(stream);
    const auto event = header_of(message).Event.value();
    // Only a modify changes the maximum, and only from a word that the message holds.
    if (error == 0 && event == OPI_MODIFY) {
        OctetReader in{message->data()};
        auto value = in.skip(OPI_MODIFY_VALUE) ? in.u16() : std::nullopt;
        if (!value) {
            error = OPI_E_SIZE;
        } else if (*value > basic_incoming_limit) {
            trace("[OsiRgSta]: NbCnx(%d) > maxicnx(%d)\n", *value, basic_incoming_limit);
            error = OPI_E_INCOMING;
        } else {
            record.maximum_incoming = *value;
        }
    }
    std::array<std::uint8_t, answer_size - basic_header_size> parameters{};
    OctetWriter{parameters}.u16(record.current_incoming).u16(record.maximum_incoming).u16(basic_incoming_limit);
    EventCode answer = event == OPI_MODIFY ? (error == 0 ? OPI_MODIFY_DONE : OPI_MODIFY_FAILED)
                                           : (error == 0 ? OPI_STATUS_DONE : OPI_STATUS_FAILED);
    answer_with(stream, std::move(message), answer, static_cast<std::uint16_t>(error), parameters, error == 0);
    return handled;
}

void discard_pending(AdmCb& stream) {
    if (stream.state == state::connected && stream.write_queue && stream.write_queue->q_first)
        freemsg(rmvq(stream.write_queue, stream.write_queue->q_first));
    kernel::KmxUnBufcall(stream.retry, kernel::BufcallFlags{kernel::BC_IN});
    OsiRelIntcb(stream);
    opi_record(stream).interaction.end();
}

int OsiDesRq(Message message, AdmCb& stream, int error) {
    discard_pending(stream);
    answer_with(stream, std::move(message), OPI_DEREGISTERED, static_cast<std::uint16_t>(error), {}, error == 0);
    return handled;
}

int OsiRgCap(Message message, AdmCb& stream, std::uint16_t reason) {
    stream.flags |= opi_flag::release;
    auto answer = OsiMkHdr(std::move(message), answer_size, {message_type::MSG_EVENT, OPI_RG_CAP, reason});
    if (!answer) return no_block;
    send_up(stream, std::move(answer));
    return handled;
}

int OsiOstRq(Message message, AdmCb& stream) {
    constexpr std::size_t started_answer_size = 16;
    auto answer = OsiMkHdr(std::move(message), started_answer_size, {0, OPI_STARTED});
    if (!answer) return handled;
    std::array<std::uint8_t, 4> started{0, kernel::engine_started() ? std::uint8_t{1} : std::uint8_t{0}};
    put_parameters(*answer, started);
    send_up(stream, std::move(answer));
    return handled;
}

}  // namespace kesta::stackmux::opi
