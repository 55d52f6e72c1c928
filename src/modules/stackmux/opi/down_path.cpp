// The driver's side of every message a user writes on an OPI stream (`OsiPiDown`): the checks of the header, the
// registration's version, the event, the stream's state, the sizes and the data, then the event's handler. Every
// refusal is an `OPI_ERR` with its code; the engine stays up whatever the message holds.
#include "modules/stackmux/opi/down_path.h"

#include <algorithm>

#include "engine/kernel/debug_ring.h"
#include "engine/kernel/shortage_retry.h"
#include "modules/stackmux/control/operator_channel.h"
#include "modules/stackmux/opi/answers.h"
#include "modules/stackmux/opi/management.h"
#include "modules/stackmux/opi/opi_stream.h"
#include "modules/stackmux/run_loop.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::opi {
namespace {

using namespace streams;
using namespace kesta::opi;

constexpr int handled = 3;

/// The longest parameter block an interaction holds (the long form of `intcb`).
constexpr std::size_t parameter_area = 128;

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(1, 1, 9, SL_TRACE, format, arguments...);
}

/// A message's header and what the checks learn of it.
struct Incoming {
    MessageHeader header;
    bool packet;
    bool first;
    bool high_priority;
    std::size_t length;  ///< Of the first block.
    std::size_t data;    ///< Of the blocks behind it.
};

Incoming read_incoming(const Message& message) {
    auto header = read_padded_record<MessageHeader>(message->data());
    return {header,
            is_packet_form(header.Type),
            (header.Type & message_type::MSG_EVENT) != 0,
            is_high_priority(message->type()),
            message->size(),
            message_size(message->b_cont)};
}

bool is_registration(const Incoming& in) {
    return in.first && (in.header.Event & event_bit::management) && (in.header.Event & event_bit::connect) &&
           (in.header.Event == OPI_REGISTER || in.header.Event == OPI_OPERATOR_REGISTER);
}

/// Runs the event's handler; the result is 3 once the message is consumed.
int run_handler(Handler handler, Message message, AdmCb& stream, int error) {
    const EventCode event = read_padded_record<MessageHeader>(message->data()).Event;
    switch (handler) {
    case Handler::registration: return OsiRgRq(std::move(message), stream, error);
    case Handler::cancel: return OsiRgCau(std::move(message), stream, error);
    case Handler::status: return OsiRgSta(std::move(message), stream, error);
    case Handler::deregister: return OsiDesRq(std::move(message), stream, error);
    case Handler::started_query: return OsiOstRq(std::move(message), stream);
    case Handler::operator_request: return OsiOpRq(std::move(message), stream, error);
    case Handler::operator_message: return OsiOpMsgRq(std::move(message), stream);
    case Handler::engine_event: return OsiDwInter(std::move(message), stream, error);
    case Handler::give:
    case Handler::get:  // packet form only, which the filter already refused on a basic-form stream
    case Handler::none: break;
    }
    OpiErrUp(std::move(message), stream, OPI_E_EVENT, event);
    return handled;
}

/// The end of a refusal: a registration made for this message goes, then the error goes up.
void refuse(Message message, AdmCb& stream, std::uint16_t code, EventCode event) {
    if (stream.flags & opi_flag::release) {
        trace("[OsiPiDown]: error ctx.pending=%x\n", opi_record(stream).interaction.event);
        kernel::debug_text("PB :  %s %d\n", "strkmxopi", __LINE__);
        OsiRelIntcb(stream);
        opi_record(stream).interaction.end();
        OsiRelCtx(stream);
    }
    OpiErrUp(std::move(message), stream, code, event);
    trace("[OsiPiDown]: End(err:%x)\n", code);
}

/// The checks before the state machine; 0 when the message goes on, else the refusal.
std::uint16_t check_header(const Incoming& in, const Message& message, AdmCb& stream, OpiRecord& record) {
    if (!(in.header.Type & message_type::MSG_OSIPI)) {
        trace("[OsiPiDown]: Error MSG_OSIPI not set\n");
        return OPI_E_TYPE;
    }
    if (in.length < basic_header_size) {
        trace("[OsiPiDown]: Size Error(min:%d len:%d)\n", basic_header_size, in.length);
        return OPI_E_SIZE;
    }
    if (stream.write_queue && stream.write_queue->q_first && message->type() == M_PROTO) return OPI_E_WAITING;
    if (is_registration(in)) {
        auto checked = check_registration_version(record.interaction, in.header.Pi1, in.header.Pi2);
        if (checked.error) return checked.error;
        record.interaction.version = checked.version;
        record.interaction.option = checked.option;
    } else if (!record.interaction.registered()) {
        trace("[OsiPiDown]: No Current Registration\n");
        return OPI_E_PROTOCOL;
    }
    return 0;
}

/// The least a message must hold: its header in any case, whatever the option says, and more for the option.
std::size_t header_minimum(const Incoming& in, const OpiRecord& record) {
    return std::max<std::size_t>(record.interaction.option->header_minimum(in.packet), header_size(in.header.Type));
}

/// The steps of a first message: service table, sizes, priority, discard, recording; 0 or a refusal.
/// What `check_first` returns for a preemptive event already handed to the engine.
constexpr std::uint16_t preempted = 0xFFFF;

std::uint16_t check_first(const Incoming& in, Message& message, AdmCb& stream, OpiRecord& record, EventLookup& found) {
    const auto event = in.header.Event.value();
    if (!(event & event_bit::management)) {
        auto row = check_service_event(stream.service, event);
        if (row.error) {
            trace("[OsiPiDown]: Event Code Invalid\n");
            return OPI_E_EVENT;
        }
        found.descriptor = row.descriptor;
    }
    const std::size_t minimum = header_minimum(in, record);
    if (in.length < found.descriptor->minimum + minimum || in.length - minimum > parameter_area) {
        trace("[OsiPiDown]: Size Error(min:%d hdr:%d len:%d)\n", found.descriptor->minimum, minimum, in.length);
        return OPI_E_SIZE;
    }
    if (in.high_priority && !(found.descriptor->filter & filter::high_priority)) {
        trace("[OsiPiDown]: osipi mismatch\n");
        return OPI_E_PRIORITY;
    }
    if (in.header.Type & message_type::MSG_DESTR) discard_pending(stream);
    if (in.high_priority && (found.descriptor->filter & filter::preemptive)) {
        trace("[OsiPiDown]: A preemptive event (evt:%x)\n", event);
        if (auto refusal = OsiDwIntPr(message, stream)) return refusal;
        trace("[OsiPiDown]: End (err:%x)\n", 0);
        return preempted;
    }
    // A message run again from the queue was recorded on its first pass; only a new one can find another pending.
    if (record.interaction.open() && !(stream.flags & opi_flag::reprocessing)) return OPI_E_PENDING;
    if (!(event & event_bit::phases)) stream.flags &= static_cast<std::uint16_t>(~opi_flag::discarding);
    if (!(stream.flags & opi_flag::reprocessing))
        record.interaction.begin(event, found.handler, found.variant, *found.descriptor);
    return 0;
}

}  // namespace

void OsiPiDown(Queue* queue, Message message, AdmCb& stream) {
    trace("[OsiPiDown]: BGN(q:%x mp:%x entry:%x)\n", reinterpret_cast<std::uintptr_t>(queue),
          reinterpret_cast<std::uintptr_t>(message.get()), stream.number);
    if (stream.state == state::in_error) {
        OsiMerrorUp(stream, std::move(message));
        trace("[OsiPiDown]: End Ctx(%x) locked\n", stream.number);
        return;
    }
    auto& record = opi_record(stream);
    // A stream without registration starts afresh with every message: nothing of a refused one stays.
    if (stream.state == state::open) OsiInitReg(stream, state::open);
    const Incoming in = read_incoming(message);
    trace("[OsiPiDown]: Hccnum:%d event:%x type:%x\n", stream.number, in.header.Event.value(), in.header.Type.value());
    if (in.length < basic_header_size && message->b_datap->size() < basic_header_size) {
        trace("[OsiPiDown]: Size Error(min:%d len:%d)\n", basic_header_size, in.length);
        return OsiMerrorUp(stream, std::move(message));
    }
    const EventCode event = in.header.Event;
    if (auto refusal = check_header(in, message, stream, record))
        return refuse(std::move(message), stream, refusal, event);

    if (in.packet) {
        // The packet form's separate registration and connection contexts are not kept by this interface: its
        // messages are refused as a form the stream does not offer, before they can touch the stream's own block.
        trace("[OsiChkOpiEvt]: Inter:%x unauthorized PKT mode (filter:%x)\n", event, 0);
        return refuse(std::move(message), stream, OPI_E_EVENT, event);
    }
    auto found = check_opi_event(*record.interaction.version, event, in.header.Type, {stream.is_static(), in.packet});
    if (found.error) {
        trace("[OsiPiDown]: CkOpiEvt failed (error:%d)\n", found.error);
        return refuse(std::move(message), stream, OPI_E_EVENT, event);
    }
    const StateRow* row = check_state(stream.state, event, in.header.Type);
    if (!row) {
        bool connection_event = (event & event_bit::phases) && !(event & event_bit::management) && !in.packet &&
                                !((event & event_bit::connect) && in.first);
        if (connection_event && stream.state == state::registered) {
            // A message of a connection that has just ended.
            trace("[OsiPiDown]: Race condition (event %x) (state %d)\n", event, stream.state);
            return;
        }
        return refuse(std::move(message), stream, OPI_E_PROTOCOL, event);
    }
    if (in.length < header_minimum(in, record)) return refuse(std::move(message), stream, OPI_E_SIZE, event);
    if ((event & event_bit::phases) && !(event & (event_bit::management | event_bit::connect)) &&
        !stream.retry.channel) {
        // Only a connect may come before the connection has its channel: a later event, or a discard of the
        // unfinished connect, would reach the engine without one.
        return refuse(std::move(message), stream, OPI_E_PROTOCOL, event);
    }
    for (const auto& action : row->actions) {
        if (action.kind != ActionKind::init) continue;
        if (int error = OsiInitReg(stream, action.context_kind)) {
            trace("[OsiPiDown]: Reject error:%d\n", error);
            run_handler(found.handler, std::move(message), stream, error);
            return;
        }
    }

    if (in.first) {
        if (auto refusal = check_first(in, message, stream, record, found)) {
            if (refusal == preempted) return;
            return refuse(std::move(message), stream, refusal, event);
        }
    } else {
        if (in.header.Type & message_type::MSG_DESTR)
            return refuse(std::move(message), stream, OPI_E_DESTR_IN_SUITE, event);
        if (stream.flags & opi_flag::discarding) {
            if (!(in.header.Type & message_type::MSG_MORE))
                stream.flags &= static_cast<std::uint16_t>(~opi_flag::discarding);
            OpiAckUp(std::move(message), stream, true, 0);
            return;
        }
        if (!record.interaction.open() || record.interaction.event != event)
            return refuse(std::move(message), stream, OPI_E_SUITE, event);
    }
    if (!(stream.flags & opi_flag::reprocessing)) {
        if (auto refusal = check_data(record.interaction, in.data, in.header.Type)) {
            trace("[OsiPiDown]: DTA Flag ERROR(%d)\n", refusal);
            record.interaction.end();
            return refuse(std::move(message), stream, refusal, event);
        }
    }
    if (run_handler(record.interaction.handler, std::move(message), stream, 0) != handled) return;
    trace("[OsiPiDown]: osipi inter end (pending:%x)\n", record.interaction.event);
    if (stream.flags & opi_flag::release) {
        OsiRelIntcb(stream);
        record.interaction.end();
        OsiRelCtx(stream);
    } else {
        record.interaction.end();
    }
    trace("[OsiPiDown]: End\n");
}

void OpiOpen(Queue* queue) {
    noenable(WR(queue));
}

void OpiWUSrv(Queue* queue) {
    auto message = getq(queue);
    if (!message) return;
    AdmCb& stream = *block_of(queue);
    stream.flags |= opi_flag::reprocessing;
    OsiPiDown(queue, std::move(message), stream);
    stream.flags &= static_cast<std::uint16_t>(~opi_flag::reprocessing);
    ActivateKesta();
}

void OpiMflush(AdmCb& stream, Message message) {
    const std::uint8_t which = message->empty() ? 0 : message->b_rptr[0];
    kernel::KmxUnBufcall(stream.retry, kernel::BufcallFlags{kernel::BC_IN});
    OsiRelIntcb(stream);
    opi_record(stream).interaction.end();
    if (stream.flags & opi_flag::release) OsiRelCtx(stream);
    if (which & FLUSHW) flushq(stream.write_queue, FLUSHDATA);
    if (!(which & FLUSHR)) return;
    flushq(stream.read_queue, FLUSHDATA);
    message->b_rptr[0] = static_cast<std::uint8_t>(which & ~FLUSHW);
    qreply(stream.write_queue, std::move(message));
}

void OpiClean(AdmCb& stream, std::uint32_t final_state) {
    OsiPiClean(stream);
    stream.state = final_state;
}

const HiamOps HiamOSIPI{
    .open = OpiOpen,
    .write_service = OpiWUSrv,
    .flush = OpiMflush,
    .up = OsiPiUp,
    .down = OsiPiDown,
    .clean = OpiClean,
};

void install_programming_interface() {
    install_user_interface(DeviceFamily::opi, &HiamOSIPI);
}

}  // namespace kesta::stackmux::opi
