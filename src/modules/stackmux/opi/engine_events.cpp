// Engine service events on an OPI stream (`OsiDwInter`): the messages of one interaction are gathered into an engine
// interaction, which the last of them hands over the stream's channel, or to its SAP when it is connectionless. A
// connect first tests its SAP and reserves the block its abort will need; what a shortage stops is refused, turned
// into an abort, queued for the retry or dropped, by the kind of event.
#include <algorithm>

#include "engine/kernel/buffer.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/debug_ring.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/message_conversion.h"
#include "engine/kernel/scheduler.h"
#include "engine/kernel/shortage_retry.h"
#include "engine/kernel/transfer.h"
#include "modules/stackmux/opi/answers.h"
#include "modules/stackmux/opi/down_path.h"
#include "modules/stackmux/opi/opi_stream.h"
#include "modules/stackmux/opi/up_path.h"
#include "modules/stackmux/stream_messages.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux::opi {
namespace {

using namespace streams;
using namespace kesta::opi;

constexpr int continues = 2;
constexpr int handled = 3;
/// Interactions whose parameters take more than this many octets are of the long form.
constexpr std::size_t short_parameters = 4;
/// The sizes a shortage retry waits for: a long and a short interaction block, an engine buffer.
constexpr std::int32_t long_interaction_size = 192;
constexpr std::int32_t short_interaction_size = 72;
constexpr std::int32_t buffer_block_size = 104;

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(1, 1, 9, SL_TRACE, format, arguments...);
}

void note_problem(int line) {
    kernel::debug_text("PB :  %s %d\n", "strkmxopi", line);
}

/// Gives an interaction back to the engine, unless it is a static one.
void give_back(kernel::intcb*& interaction) {
    if (!interaction) return;
    kernel::check_magic(*interaction);
    if (!interaction->is_static()) kernel::recycle(interaction);
    interaction = nullptr;
}

/// Whether the driver's own retry is waiting for memory: new work then goes straight to the shortage handling.
bool driver_short() {
    return !kernel::retry.pending.empty();
}

std::size_t abort_block_size(const AdmCb& stream) {
    const ServiceDesc* service = service_desc(stream.service);
    return packet_header_size + (service && service->disconnect ? service->disconnect->parameter_length : 0);
}

/// `OsiRejectUp`: a refused connection is answered with the service's disconnect event and the reason.
void OsiRejectUp(Message message, AdmCb& context, std::uint16_t reason) {
    const ServiceDesc* service = service_desc(context.service);
    const auto request = header_of(message);
    if (!service || !service->disconnect)
        return OpiErrUp(std::move(message), stream_of(context), reason, request.Event);
    const auto& disconnect = *service->disconnect;
    const bool packet = is_packet_form(request.Type);
    const auto ids = read_packet_ids(message->data());
    const bool acknowledged = request.Type & message_type::MSG_ACK;
    AnswerHeader header{static_cast<std::uint16_t>(message_type::MSG_EVENT | (packet ? message_type::MSG_PKT : 0) |
                                                   (acknowledged ? message_type::MSG_NAK : 0)),
                        static_cast<EventCode>(disconnect.abort_event), reason,
                        acknowledged ? request.Event.value() : std::uint16_t{0}};
    const std::size_t parameters = header_size(request.Type);
    auto answer = OsiMkHdr(std::move(message), parameters + disconnect.parameter_length, header);
    if (!answer) {
        trace("[OsiRejectUp]: failed ==> OsiPiClean\n");
        return OsiPiClean(context);
    }
    // The refused connection has no identifier of the driver's: the user knows it by its own.
    if (packet) OsiPktHdrUp(*answer, ids ? ids->source.value() : 0, 0);
    if (disconnect.parameter_length) answer->b_rptr[parameters] = disconnect.reason;
    send_up(context, std::move(answer));
}

/// `OsiFreePreAlloc`: what was reserved for the next interaction goes.
void OsiFreePreAlloc(AdmCb& stream) {
    auto& record = opi_record(stream);
    record.reserved.clear();
    give_back(record.spare);
}

/// `OsiToAbRq`: an abort or release that could not be built aborts the connection here: the peer is cut off and
/// the user told with an abort indication.
void OsiToAbRq(Message message, AdmCb& stream) {
    const EventCode event = header_of(message).Event;
    if (stream.retry.channel) OsiDisconnect(stream.retry.channel);
    stream.retry.channel = nullptr;
    if (stream.state == state::connected || stream.state == state::packet_connection) OsiToAbId(stream, event);
    stream.flags |= opi_flag::release;
}

/// `OsiAllocFail`: the interaction lacks an engine block or buffer of `size` octets.
int OsiAllocFail(Message message, AdmCb& stream, std::int32_t size) {
    const auto header = header_of(message);
    const EventCode event = header.Event;
    if (event & event_bit::connect) {
        OsiFreePreAlloc(stream);
        OsiRejectUp(std::move(message), stream, OPI_E_NO_BUFFER);
        return handled;
    }
    if (event & event_bit::ends) {
        OsiToAbRq(std::move(message), stream);
        return handled;
    }
    if (event & event_bit::data_phase) {
        auto& record = opi_record(stream);
        if (driver_short()) give_back(record.spare);
        // A queued message waits at the tail; one that fails again goes back to the head, unless it is of high
        // priority, which the retry takes from the tail only.
        const bool again = (stream_of(stream).flags & opi_flag::reprocessing) && !is_high_priority(message->type());
        kernel::BufcallFlags kind{kernel::BC_IN, again ? kernel::BC_SRV : kernel::BC_PUT};
        if (kernel::KmxBufcall(stream.retry, message, nullptr, size, kind)) return continues;
        // Not even the retry could be registered: the message is dropped like a connectionless one.
    }
    // What the interaction gathered so far goes too, and with more messages to come they are dropped as well.
    OsiFreePreAlloc(stream);
    OsiRelIntcb(stream);
    if (header.Type & message_type::MSG_MORE) stream.flags |= opi_flag::discarding;
    note_problem(__LINE__);
    return handled;
}

/// The last segment of a chain.
kernel::bcb* last_of(kernel::BufferChain& chain) {
    kernel::bcb* last = chain.get();
    while (last && last->next) last = last->next;
    return last;
}

/// `OsiVerAndMake`: the message's parameter block and data join the interaction. `buffer` is the engine buffer of a
/// new segment (null for a continuation).
void OsiVerAndMake(Message& message, AdmCb& stream, kernel::intcb* interaction, kernel::bcb* buffer) {
    auto& record = opi_record(stream);
    const auto header = header_of(message);
    if (header.Type & message_type::MSG_EVENT) {
        record.pending = interaction;
        interaction->code_word() = header.Event;
        const std::size_t header_octets = header_size(header.Type);
        const std::size_t parameters = message->size() - std::min(message->size(), header_octets);
        interaction->parameter_length() = static_cast<std::uint8_t>(parameters);
        std::copy_n(message->b_rptr + header_octets, parameters, interaction->parameters.begin());
        if (!buffer) return;
    }
    kernel::intcb* pending = record.pending;
    if (!pending) {
        cmn_err(CE_PANIC, "OsiVerAndMake mismatch (IP:%x)", 0);
        return;
    }
    const bool buffer1 = record.interaction.data_flags & data_flag::buffer1_open;
    kernel::BufferChain& chain = buffer1 ? pending->chain1 : pending->chain2;
    Message data = unlinkb(message);
    if (header.Type & message_type::MSG_FRAG) {
        kernel::bcb* last = last_of(chain);
        const std::int32_t before = last->length;
        kernel::KmxApbuf(last, data);
        record.interaction.charge(static_cast<std::size_t>(last->length - before));
        return;
    }
    if (!data) {
        // A following message without data still ends a segment: an empty one.
        data = allocb(1, BPRI_MED);
    }
    kernel::KmxOsimkb(std::move(data), *buffer);
    buffer->pri1 = header.Pi1;
    buffer->pri2 = header.Pi2;
    if (kernel::bcb* last = last_of(chain))
        last->next = buffer;
    else
        chain.reset(buffer);
    record.interaction.charge(static_cast<std::size_t>(std::max(buffer->length, 0)));
}

/// The refusal of a connect by its SAP's test.
std::uint16_t sap_refusal(int result) {
    switch (result) {
    case kernel::channel_refusal::bad_sap: return OPI_E_ADDRESS;
    case kernel::channel_refusal::not_usable: return OPI_E_NO_ENTITY;
    case kernel::channel_refusal::no_resources: return OPI_E_CONGESTION;
    default: return OPI_E_SAP;
    }
}

/// The interaction of a first message: the spare one when its form fits, else a new one; null when none.
kernel::intcb* interaction_for(OpiRecord& record, std::size_t parameters) {
    if (record.spare && (!record.spare->is_short_form() || parameters <= short_parameters))
        return std::exchange(record.spare, nullptr);
    give_back(record.spare);
    return kernel::KmxAllocIntcb(static_cast<std::int32_t>(parameters));
}

/// Once the engine has a user's abort, nothing of the connection is left for the user to read. The user may have
/// flushed its stream before it wrote the abort, but the peer's data can come up in between and would then be read
/// after the end, or as if it belonged to the stream's next connection. From here on the engine sends nothing more
/// of the connection, so the flush that counts goes up now. A packet-form context shares its stream with others,
/// whose messages it must not drop.
void flush_aborted(AdmCb& stream, EventCode event) {
    if (!(event & event_bit::abort) || is_packet_context(stream) || !stream.read_queue) return;
    flushq(stream.read_queue, FLUSHDATA);
    Message flush = allocb(1, BPRI_HI);
    if (!flush) {
        trace("[OsiDwInter]: no block to flush the aborted connection (entry:%x)\n", stream.number);
        return;
    }
    flush->set_type(M_FLUSH);
    *flush->b_wptr++ = FLUSHR;
    putnext(stream.read_queue, std::move(flush));
}

}  // namespace

void OsiRelIntcb(AdmCb& stream) {
    auto& record = opi_record(stream);
    if (record.pending) {
        kernel::osirelb(record.pending->chain1);
        kernel::osirelb(record.pending->chain2);
        give_back(record.pending);
    }
    give_back(record.spare);
    stream.flags &= static_cast<std::uint16_t>(~opi_flag::discarding);
}

int OsiDwInter(Message message, AdmCb& stream, int error) {
    const auto header = header_of(message);
    const EventCode event = header.Event;
    const bool first = header.Type & message_type::MSG_EVENT;
    auto& record = opi_record(stream);
    trace("[OsiDwInter]: BGN(entry:%x event:%x error:%x)\n", stream.number, event, error);
    if (error) {
        trace("[OsiDwInter]: an error in entering (OsiDwInter):reject cnx\n");
        OsiRejectUp(std::move(message), stream, static_cast<std::uint16_t>(error));
        return handled;
    }
    if (driver_short() && !(event & event_bit::ends)) return OsiAllocFail(std::move(message), stream, -1);
    if (event & event_bit::connect) {
        trace("[OsiDwInter]: An initial\n");
        if (kernel::GCBM.shortage.has_any(
                kernel::ShortageFlags{kernel::Shortage::buffer_blocks, kernel::Shortage::frames})) {
            OsiRejectUp(std::move(message), stream, OPI_E_BUFFERS_SHORT);
            return handled;
        }
        kernel::GLP = kernel::GCB.upper_boundary;
        if (int refused = kernel::xtstsap(0, kernel::SapSide::user, stream.sap_index)) {
            trace("[OsiDwInter]: reject cnx : tstsap failed\n");
            OsiRejectUp(std::move(message), stream, sap_refusal(refused));
            return handled;
        }
        if (first && !record.abort_block) record.abort_block = allocb(abort_block_size(stream), BPRI_LO);
        if (!record.abort_block) {
            OsiRejectUp(std::move(message), stream, OPI_E_NO_BUFFER);
            return handled;
        }
    }
    kernel::intcb* interaction = nullptr;
    if (first) {
        const std::size_t parameters = message->size() - std::min(message->size(), header_size(header.Type));
        interaction = interaction_for(record, parameters);
        if (!interaction)
            return OsiAllocFail(std::move(message), stream,
                                parameters > short_parameters ? long_interaction_size : short_interaction_size);
    }
    const bool has_data = message->b_cont != nullptr;
    kernel::bcb* buffer = nullptr;
    if (!(header.Type & message_type::MSG_FRAG) && (has_data || !first)) {
        buffer = kernel::KmxAllocBcb();
        if (!buffer) {
            if (interaction) record.spare = interaction;  // kept for the retry
            return OsiAllocFail(std::move(message), stream, buffer_block_size);
        }
    }
    trace("[OsiDwInter]: EXEC OsiVerAndMake\n");
    OsiVerAndMake(message, stream, interaction, buffer);

    if (header.Type & message_type::MSG_MORE) {
        OpiAckUp(std::move(message), stream, true, 0);
        trace("[OsiDwInter]: end on intfollow\n");
        return continues;
    }
    trace("[OsiDwInter]: NO DATA_FOLLOW\n");
    kernel::intcb* pending = std::exchange(record.pending, nullptr);
    if (event & event_bit::connect) {
        kernel::GLP = kernel::GCB.upper_boundary;
        stream.retry.channel = kernel::getchcb(kernel::SapSide::user, stream.sap_index);
        stream.retry.channel->user.context = &stream;
        stream.flags &= static_cast<std::uint16_t>(~opi_flag::release);
    }
    if (event & event_bit::phases) {
        trace("[OsiDwInter]: osixfer(inter:%x channel:%x)\n", reinterpret_cast<std::uintptr_t>(pending),
              reinterpret_cast<std::uintptr_t>(stream.retry.channel));
        kernel::osixfer(pending, stream.retry.channel);
        flush_aborted(stream, event);
    } else {
        trace("[OsiDwInter]: osiyfer(inter:%x sap:%d)\n", reinterpret_cast<std::uintptr_t>(pending), stream.sap_index);
        kernel::osiyfer(pending, stream.sap_index);
    }
    if (event & event_bit::ends) {
        stream.retry.channel = nullptr;
        stream.flags |= opi_flag::release;
    }
    OpiAckUp(std::move(message), stream, true, 0);
    trace("[OsiDwInter]: end on intend\n");
    return handled;
}

int OsiDwIntPr(Message& message, AdmCb& stream) {
    const auto header = header_of(message);
    const EventCode event = header.Event;
    if (!stream.retry.channel) {
        trace("[OsiDwIntPr]: No channel attached when preemptive evt (%x)\n", event);
        return OPI_E_PENDING;
    }
    if (header.Type & message_type::MSG_MORE) {
        trace("[OsiDwIntPr]: DATA_FOLLOW set in preemptive evt (%x)\n", event);
        return OPI_E_DATA_TYPE;
    }
    if (header.Type & message_type::MSG_ACK) {
        trace("[OsiDwIntPr]: ACK requested in preemptive evt (%x)\n", event);
        return OPI_E_PREEMPTIVE_ACK;
    }
    if (message->b_cont) {
        const auto octets = message_size(message->b_cont);
        if (header.Type & message_type::MSG_BUF2) {
            trace("[OsiDwIntPr]: Non null Bf2 length (%d) in preemptive evt (%x)\n", octets, event);
            return OPI_E_BUFFER2;
        }
        trace("[OsiDwIntPr]: Non null Bf1 length (%d) in preemptive evt (%x)\n", octets, event);
        return OPI_E_BUFFER1;
    }
    auto& record = opi_record(stream);
    const std::size_t header_octets = header_size(header.Type);
    const std::size_t parameters = message->size() - std::min(message->size(), header_octets);
    kernel::BufferChain chain1;
    kernel::BufferChain chain2;
    kernel::intcb* interaction = kernel::OI_translate(message, message->b_rptr + header_octets,
                                                      static_cast<std::int32_t>(parameters), chain1, chain2);
    if (!interaction) {
        trace("[OsiDwIntPr]: OI_translate failed; parm length was (%d)\n", parameters);
        if (record.spare && (!record.spare->is_short_form() || parameters <= short_parameters)) {
            interaction = std::exchange(record.spare, nullptr);
        } else {
            trace("[OsiDwIntPr]: No Free Intcb in context (sight)\n");
            interaction = kernel::get_interaction(parameters);
        }
        interaction->parameter_length() = static_cast<std::uint8_t>(parameters);
        std::copy_n(message->b_rptr + header_octets, parameters, interaction->parameters.begin());
        message.reset();
    }
    interaction->code_word() = event;
    kernel::osixfer(interaction, stream.retry.channel);
    flush_aborted(stream, event);
    return 0;
}

}  // namespace kesta::stackmux::opi
