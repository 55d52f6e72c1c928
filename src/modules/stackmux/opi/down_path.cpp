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
int run_handler(Handler handler, Message message, AdmCb& context, int error) {
    const EventCode event = read_padded_record<MessageHeader>(message->data()).Event;
    switch (handler) {
    case Handler::registration: return OsiRgRq(std::move(message), context, error);
    case Handler::cancel: return OsiRgCau(std::move(message), context, error);
    case Handler::status: return OsiRgSta(std::move(message), context, error);
    case Handler::deregister: return OsiDesRq(std::move(message), context, error);
    case Handler::started_query: return OsiOstRq(std::move(message), context);
    case Handler::give: return OsiRgGiv(std::move(message), context, error);
    case Handler::get: return OsiRgGet(std::move(message), context, error);
    case Handler::operator_request: return OsiOpRq(std::move(message), context, error);
    case Handler::operator_message: return OsiOpMsgRq(std::move(message), context);
    case Handler::engine_event: return OsiDwInter(std::move(message), context, error);
    case Handler::none: break;
    }
    OpiErrUp(std::move(message), stream_of(context), OPI_E_EVENT, event);
    return handled;
}

/// The end of a refusal: a context made for this message goes, then the error goes up the stream.
void refuse(Message message, AdmCb& stream, AdmCb& context, std::uint16_t code, EventCode event) {
    if (context.flags & opi_flag::release) {
        trace("[OsiPiDown]: error ctx.pending=%x\n", opi_record(context).interaction.event);
        kernel::debug_text("PB :  %s %d\n", "strkmxopi", __LINE__);
        OsiRelIntcb(context);
        opi_record(context).interaction.end();
        OsiRelCtx(context);
    }
    OpiErrUp(std::move(message), stream, code, event);
    trace("[OsiPiDown]: End(err:%x)\n", code);
}

/// The checks before the state machine; 0 when the message goes on, else the refusal.
std::uint16_t check_header(const Incoming& in, const Message& message, AdmCb& stream, OpiRecord& record) {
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

/// The least a message must hold: its header (with the packet identifiers in the packet form) in any case, whatever
/// the option says, and more for the option.
std::size_t header_minimum(const Incoming& in, const OpiRecord& stream) {
    return std::max<std::size_t>(stream.interaction.option->header_minimum(in.packet), header_size(in.header.Type));
}

/// What `check_first` returns for a preemptive event already handed to the engine.
constexpr std::uint16_t preempted = 0xFFFF;

/// The steps of a first message: service table, sizes, priority, discard, recording; 0 or a refusal.
std::uint16_t check_first(const Incoming& in, Message& message, AdmCb& stream, AdmCb& context, EventLookup& found) {
    auto& record = opi_record(context);
    const auto event = in.header.Event.value();
    if (!(event & event_bit::management)) {
        auto row = check_service_event(context.service, event);
        if (row.error) {
            trace("[OsiPiDown]: Event Code Invalid\n");
            return OPI_E_EVENT;
        }
        found.descriptor = row.descriptor;
    }
    const std::size_t minimum = header_minimum(in, opi_record(stream));
    if (in.length < found.descriptor->minimum + minimum || in.length - minimum > parameter_area) {
        trace("[OsiPiDown]: Size Error(min:%d hdr:%d len:%d)\n", found.descriptor->minimum, minimum, in.length);
        return OPI_E_SIZE;
    }
    if (in.high_priority && !(found.descriptor->filter & filter::high_priority)) {
        trace("[OsiPiDown]: osipi mismatch\n");
        return OPI_E_PRIORITY;
    }
    if (in.header.Type & message_type::MSG_DESTR) discard_pending(context);
    if (in.high_priority && (found.descriptor->filter & filter::preemptive)) {
        trace("[OsiPiDown]: A preemptive event (evt:%x)\n", event);
        if (auto refusal = OsiDwIntPr(message, context)) return refusal;
        trace("[OsiPiDown]: End (err:%x)\n", 0);
        return preempted;
    }
    // A message run again from the queue was recorded on its first pass; only a new one can find another pending.
    const bool reprocessing = stream.flags & opi_flag::reprocessing;
    if (record.interaction.open() && !reprocessing) return OPI_E_PENDING;
    if (!(event & event_bit::phases)) context.flags &= static_cast<std::uint16_t>(~opi_flag::discarding);
    if (!reprocessing) record.interaction.begin(event, found.handler, found.variant, *found.descriptor);
    return 0;
}

/// A message that names a connection that has just ended is dropped.
void drop_raced(const Incoming& in, StateCode state) {
    trace("[OsiPiDown]: Race condition (event %x) (state %d)\n", in.header.Event.value(), state);
    trace("[OsiPiDown]: End\n");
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
    auto& stream_record = opi_record(stream);
    // A stream without registration starts afresh with every message: nothing of a refused one stays.
    if (stream.state == state::open) OsiInitReg(stream, state::open);
    const Incoming in = read_incoming(message);
    trace("[OsiPiDown]: Hccnum:%d event:%x type:%x\n", stream.number, in.header.Event.value(), in.header.Type.value());
    const EventCode event = in.header.Event;
    // A message that is no interface message is refused as such, however short: its refusal takes a block of its own.
    if (!(in.header.Type & message_type::MSG_OSIPI)) {
        trace("[OsiPiDown]: Error MSG_OSIPI not set\n");
        return refuse(std::move(message), stream, stream, OPI_E_TYPE, event);
    }
    if (in.length < basic_header_size && message->b_datap->size() < basic_header_size) {
        trace("[OsiPiDown]: Size Error(min:%d len:%d)\n", basic_header_size, in.length);
        return OsiMerrorUp(stream, std::move(message));
    }
    if (auto refusal = check_header(in, message, stream, stream_record))
        return refuse(std::move(message), stream, stream, refusal, event);

    auto found =
        check_opi_event(*stream_record.interaction.version, event, in.header.Type, {stream.is_static(), in.packet});
    if (found.error) {
        trace("[OsiPiDown]: CkOpiEvt failed (error:%d)\n", found.error);
        return refuse(std::move(message), stream, stream, OPI_E_EVENT, event);
    }
    const StateRow* row = check_state(stream.state, event, in.header.Type);
    if (!row) {
        bool connection_event = (event & event_bit::phases) && !(event & event_bit::management) && !in.packet &&
                                !((event & event_bit::connect) && in.first);
        if (connection_event && stream.state == state::registered) return drop_raced(in, stream.state);
        return refuse(std::move(message), stream, stream, OPI_E_PROTOCOL, event);
    }
    // The identifiers are read only once the message is known to hold them.
    if (in.length < header_minimum(in, stream_record))
        return refuse(std::move(message), stream, stream, OPI_E_SIZE, event);
    ContextIds ids;
    if (in.packet) {
        auto read = read_packet_ids(message->data());
        ids = {read->destination.value(), read->source.value()};
    }

    AdmCb* reached = &stream;
    int error = 0;
    switch (OsiStaAct(reached, *row, event, in.header.Type, ids, error)) {
    case ActionResult::done: break;
    case ActionResult::registration_missing:
        return refuse(std::move(message), stream, *reached, static_cast<std::uint16_t>(error), event);
    case ActionResult::connection_missing:
        kernel::debug_text("PB :  %s %d\n", "strkmxopi", __LINE__);
        return drop_raced(in, stream.state);
    case ActionResult::not_made:
        trace("[OsiPiDown]: Reject error:%d\n", error);
        run_handler(found.handler, std::move(message), *reached, error);
        return;
    }
    AdmCb& context = *reached;
    auto& record = opi_record(context);
    if ((event & event_bit::phases) && !(event & (event_bit::management | event_bit::connect)) &&
        !context.retry.channel) {
        // Only a connect may come before the connection has its channel: a later event, or a discard of the
        // unfinished connect, would reach the engine without one.
        return refuse(std::move(message), stream, context, OPI_E_PROTOCOL, event);
    }

    if (in.first) {
        if (auto refusal = check_first(in, message, stream, context, found)) {
            if (refusal == preempted) return;
            return refuse(std::move(message), stream, context, refusal, event);
        }
    } else {
        if (in.header.Type & message_type::MSG_DESTR)
            return refuse(std::move(message), stream, context, OPI_E_DESTR_IN_SUITE, event);
        if (context.flags & opi_flag::discarding) {
            if (!(in.header.Type & message_type::MSG_MORE))
                context.flags &= static_cast<std::uint16_t>(~opi_flag::discarding);
            OpiAckUp(std::move(message), context, true, 0);
            return;
        }
        if (!record.interaction.open() || record.interaction.event != event)
            return refuse(std::move(message), stream, context, OPI_E_SUITE, event);
    }
    if (!(stream.flags & opi_flag::reprocessing)) {
        if (auto refusal = check_data(record.interaction, in.data, in.header.Type)) {
            trace("[OsiPiDown]: DTA Flag ERROR(%d)\n", refusal);
            // The message belongs to the interaction, which ends with it: what it gathered goes back.
            OsiRelIntcb(context);
            record.interaction.end();
            return refuse(std::move(message), stream, context, refusal, event);
        }
    }
    const auto cleanings = stream_cleanings();
    if (run_handler(record.interaction.handler, std::move(message), context, 0) != handled) return;
    // A handler that could not even answer has cleaned the stream, and the context with it.
    if (stream_cleanings() != cleanings) return;
    trace("[OsiPiDown]: osipi inter end (pending:%x)\n", record.interaction.event);
    if (context.flags & opi_flag::release) {
        OsiRelIntcb(context);
        record.interaction.end();
        OsiRelCtx(context);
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
    // The contexts of a packet-form stream keep their interactions: what it queued is not the stream's to drop.
    if (stream.state == state::holds_contexts) return;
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
