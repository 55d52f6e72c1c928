// What leaves the engine towards an OPI user (`OsiPiUp`): the receiver of an incoming connection or of
// connectionless data is chosen among the SAP's OPI users, and an interaction goes up as one message per segment,
// every block reserved before the first leaves, so that it arrives whole or not at all.
#include <algorithm>
#include <utility>

#include "engine/kernel/buffer.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/debug_ring.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/frame_pool.h"
#include "engine/kernel/shortage_retry.h"
#include "engine/kernel/transfer.h"
#include "modules/stackmux/binding.h"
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

/// Every block reserved for a message up has at least this many octets, so that it usually fits the next one.
constexpr std::size_t smallest_block = 64;
/// The reason of an abort indication that replaces an end the stream could not be told of.
constexpr std::uint16_t abort_reason_shortage = OPI_E_NO_BUFFER;

template <class... Arguments>
void trace(std::string_view format, const Arguments&... arguments) {
    streams::strlog(1, 1, 9, SL_TRACE, format, arguments...);
}

void note_problem(int line) {
    kernel::debug_text("PB :  %s %d\n", "strkmxopi", line);
}

void drop_interaction(kernel::intcb& interaction, AdmCb* stream) {
    kernel::osirelb(interaction.chain1);
    kernel::osirelb(interaction.chain2);
    if (stream) opi_record(*stream).reserved.clear();
}

bool is_opi(const AdmCb& stream) {
    return stream.device_type == device_type::opi;
}

/// Moves a listener to the tail of its SAP's list, so that the listeners of a SAP take incoming connections in turn.
void move_to_tail(BoundStreams& list, AdmCb& stream) {
    if (list.last == &stream) return;
    (stream.bound_previous ? stream.bound_previous->bound_next : list.first) = stream.bound_next;
    stream.bound_next->bound_previous = stream.bound_previous;
    stream.bound_previous = list.last;
    stream.bound_next = nullptr;
    list.last->bound_next = &stream;
    list.last = &stream;
}

/// The octets of a chain and its number of segments.
struct ChainSize {
    std::size_t octets = 0;
    std::size_t segments = 0;
};

ChainSize OsiBufHdr(const kernel::BufferChain& chain) {
    ChainSize size;
    for (const kernel::bcb* segment = chain.get(); segment; segment = segment->next) {
        size.octets += static_cast<std::size_t>(std::max(segment->length, 0));
        ++size.segments;
    }
    return size;
}

/// `OsiTryAllocUp`: one block per message, the first of `first` octets and the others of `other`; what is kept
/// from an earlier attempt serves. 0, or the size that could not be had.
std::size_t OsiTryAllocUp(OpiRecord& record, std::size_t count, std::size_t first, std::size_t other) {
    record.reserved.resize(std::max(record.reserved.size(), count));
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t size = k == 0 ? first : other;
        auto& block = record.reserved[k];
        if (block && block->b_datap->size() >= size && !block->shared()) continue;
        block = allocb(size, BPRI_MED);
        if (!block) {
            record.reserved.resize(k);
            return size;
        }
    }
    record.reserved.resize(count);
    return 0;
}

/// Takes the next segment off the chain being sent: buffer 1 first, then buffer 2.
kernel::bcb* next_segment(kernel::intcb& interaction, bool& second_buffer) {
    for (auto* chain : {&interaction.chain1, &interaction.chain2}) {
        if (!*chain) continue;
        second_buffer = chain == &interaction.chain2;
        kernel::bcb* segment = chain->release();
        chain->reset(segment->next);
        segment->next = nullptr;
        return segment;
    }
    return nullptr;
}

}  // namespace

std::size_t OsiSndInterUp(AdmCb& stream, kernel::intcb& interaction, bool connectionless) {
    auto& record = opi_record(stream);
    const ChainSize size1 = OsiBufHdr(interaction.chain1);
    const ChainSize size2 = OsiBufHdr(interaction.chain2);
    const std::size_t messages = std::max<std::size_t>(size1.segments + size2.segments, 1);
    const bool has_channel = stream.retry.channel != nullptr;
    // A registration takes connectionless traffic only; a connection, what comes on its channel.
    const bool registration = stream.state == state::registered || stream.state == state::packet_registration;
    const bool connection = stream.state == state::connected || stream.state == state::packet_connection;
    const bool deliverable = connectionless ? registration && !has_channel : connection;
    if (!deliverable) trace("[OsiSndInterUp]: invalid Ctx state (ctx:%x state:%x)", stream.number, stream.state);
    const bool packet = is_packet_context(stream);
    const std::size_t header_octets = packet ? packet_header_size : basic_header_size;
    const std::uint16_t form = packet ? message_type::MSG_PKT : 0;

    const std::size_t parameters = interaction.parameter_length();
    if (auto missing = OsiTryAllocUp(record, messages, std::max(parameters + header_octets, smallest_block),
                                     std::max(header_octets, smallest_block)))
        return missing;

    std::size_t left1 = size1.octets;
    std::size_t left2 = size2.octets;
    bool buffer2_started = false;
    // The blocks leave the record before the first message goes up, so that an interaction sent up meanwhile
    // reserves blocks of its own.
    auto reserved = std::exchange(record.reserved, {});
    for (std::size_t k = 0; k < messages; ++k) {
        bool second_buffer = false;
        kernel::bcb* segment = next_segment(interaction, second_buffer);
        std::uint16_t type = form | (k == 0 ? message_type::MSG_EVENT : 0);
        if (segment && second_buffer && !buffer2_started) {
            type |= message_type::MSG_BUF2;
            buffer2_started = true;
        }
        if (k + 1 < messages) type |= message_type::MSG_MORE;
        AnswerHeader header{type,
                            interaction.code_word(),
                            segment ? static_cast<std::uint16_t>(segment->pri1) : std::uint16_t{0},
                            segment ? static_cast<std::uint16_t>(segment->pri2) : std::uint16_t{0},
                            static_cast<std::uint16_t>(left1),
                            static_cast<std::uint16_t>(left2)};
        const std::size_t length = header_octets + (k == 0 ? parameters : 0);
        auto message = OsiMkHdr(std::move(reserved[k]), length, header);
        if (!message) {
            cmn_err(CE_PANIC, "[OsiSndInterUp](%d):OsiBldHdr must not fail with OsiTryAllocUp", k == 0 ? 1 : 2);
            return 0;
        }
        if (packet) OsiPktHdrUp(*message, stream.packet_user_id, stream.packet_driver_id);
        if (k == 0) std::copy_n(interaction.parameters.begin(), parameters, message->b_rptr + header_octets);
        if (segment) {
            const auto octets = static_cast<std::size_t>(std::max(segment->length, 0));
            (second_buffer ? left2 : left1) -= std::min(octets, second_buffer ? left2 : left1);
            if (auto data = kernel::MakeStreamBuf(*segment)) linkb(message, std::move(data));
            kernel::release_buffer(*segment);
        }
        if (deliverable) send_up(stream, std::move(message));
    }
    // The emptied list goes back, so that the next interaction reserves its blocks without making a list again.
    reserved.clear();
    if (record.reserved.empty()) record.reserved.swap(reserved);
    return 0;
}

namespace {

/// The receiver of an incoming connection among the SAP's OPI users: a basic-form listener, taking turns with the
/// others, or the packet-form registration with the fewest incoming connections that can take one more, which
/// gets a new connection context for it.
AdmCb* choose_listener(BoundStreams& list, int sap_index) {
    AdmCb* candidate = nullptr;
    for (AdmCb* user = list.first; user; user = user->bound_next) {
        if (!is_opi(*user)) continue;
        const auto& record = opi_record(*user);
        if (user->state == state::registered && record.maximum_incoming != 0) {
            move_to_tail(list, *user);
            OsiInitReg(*user, state::connected);
            return user;
        }
        if (user->state != state::packet_registration || record.current_incoming >= record.maximum_incoming) continue;
        if (!candidate || record.current_incoming < opi_record(*candidate).current_incoming) candidate = user;
    }
    if (!candidate) {
        trace("[OsiCheckListener]: failure on sap=%d\n", sap_index);
        return nullptr;
    }
    int error = 0;
    AdmCb* connection = OsiGetCtx(*candidate, state::packet_connection, candidate->packet_user_id, error);
    if (!connection) trace("[OsiCheckListener]: GetCtx failure error(%x)\n", error);
    return connection;
}

}  // namespace

AdmCb* OsiCheckListener(int sap_index, kernel::chcb* channel) {
    auto& list = bound_streams(sap_index);
    if (!channel) {
        // Connectionless: the first OPI user takes it.
        for (AdmCb* user = list.first; user; user = user->bound_next)
            if (is_opi(*user)) return user;
        trace("[OsiCheckListener]: failure on sap=%d\n", sap_index);
        return nullptr;
    }
    AdmCb* receiver = choose_listener(list, sap_index);
    if (!receiver) return nullptr;
    receiver->flags = static_cast<std::uint16_t>((receiver->flags & ~opi_flag::release) | opi_flag::counted_incoming);
    receiver->retry.channel = channel;
    if (receiver->state == state::packet_connection) ++opi_record(*opi_record(*receiver).owner).current_incoming;
    kernel::osiconnect(receiver, channel);
    return receiver;
}

void OsiToAbId(AdmCb& stream, kernel::CodeWord event) {
    auto& record = opi_record(stream);
    const ServiceDesc* service = service_desc(stream.service);
    if (!service || !service->disconnect) return;
    if (stream.state != state::connected && stream.state != state::packet_connection) {
        cmn_err(CE_PANIC, "[OsiToAbId]: state ctx mismatch (ctx:%d)", stream.number);
        return;
    }
    const bool packet = stream.state == state::packet_connection;
    const std::size_t header_octets = packet ? packet_header_size : basic_header_size;
    const auto& disconnect = *service->disconnect;
    AnswerHeader header{static_cast<std::uint16_t>(message_type::MSG_EVENT | (packet ? message_type::MSG_PKT : 0)),
                        static_cast<EventCode>(disconnect.abort_event), abort_reason_shortage, event};
    auto message = OsiMkHdr(std::move(record.abort_block), header_octets + disconnect.parameter_length, header);
    if (!message) return;  // no block: the connection is released all the same
    if (packet) OsiPktHdrUp(*message, stream.packet_user_id, stream.packet_driver_id);
    if (disconnect.parameter_length) message->b_rptr[header_octets] = disconnect.reason;
    send_up(stream, std::move(message));
}

void OsiPiUp(void* context) {
    kernel::intcb* interaction = kernel::GIP;
    if (!interaction) return;
    kernel::chcb* channel = kernel::GCP;
    const kernel::CodeWord word = interaction->code_word();
    const bool connectionless = channel == nullptr;
    const bool indication = kernel::is_set_up(word);

    AdmCb* stream = nullptr;
    if (indication || connectionless) {
        stream = OsiCheckListener(kernel::GSAP, channel);
        if (!stream) {
            note_problem(__LINE__);
            drop_interaction(*interaction, nullptr);
            if (channel) OsiDisconnect(channel);
            return;
        }
    } else {
        stream = static_cast<AdmCb*>(static_cast<kernel::xcb*>(context));
    }
    auto& record = opi_record(*stream);

    if (connectionless && stream->read_queue && !canputnext(stream->read_queue)) {
        // A user who does not read must not let a remote sender fill the host's memory.
        note_problem(__LINE__);
        return drop_interaction(*interaction, stream);
    }

    std::size_t missing = 0;
    if (indication) {
        const ServiceDesc* service = service_desc(stream->service);
        const std::size_t size =
            packet_header_size + (service && service->disconnect ? service->disconnect->parameter_length : 0);
        if (!record.abort_block) record.abort_block = allocb(size, BPRI_LO);
        if (!record.abort_block) missing = size;
    }
    if (!missing) missing = OsiSndInterUp(*stream, *interaction, connectionless);
    if (!missing) {
        stream->flags &= static_cast<std::uint16_t>(~opi_flag::release);
        const bool connection = stream->state == state::connected || stream->state == state::packet_connection;
        if (!connectionless && kernel::is_end(word) && connection) return OsiRelCnx(*stream);
        // The user's first answer names the new connection by an identifier of its own.
        if (indication && stream->state == state::packet_connection) stream->packet_user_id = 0;
        return;
    }

    if (connectionless) {
        note_problem(__LINE__);
        return drop_interaction(*interaction, stream);
    }
    if (kernel::is_end(word)) {
        drop_interaction(*interaction, stream);
        OsiToAbId(*stream, word);
        return OsiRelCnx(*stream);
    }
    if (indication) {
        drop_interaction(*interaction, stream);
        OsiDisconnect(channel);
        return OsiRelCnx(*stream);
    }
    // The data phase waits: the channel stops with the interaction, and the retry delivers it.
    Message none;
    kernel::KmxBufcall(stream->retry, none, interaction, static_cast<std::int32_t>(missing),
                       kernel::BufcallFlags{kernel::BC_OUT});
    kernel::GIP = nullptr;
}

}  // namespace kesta::stackmux::opi
