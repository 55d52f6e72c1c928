/*
 * Builds the answers that go up a stream, reusing the request's own block where it can. OpiAckUp
 * and OpiErrUp both hand the request to OsiMkHdr, which strips its data, makes room for the answer
 * and writes the header; the result then goes to send_up. A packet-form acknowledgement gets its
 * identifiers from OsiPktHdrUp in between, because OsiMkHdr leaves the request's octets in that
 * place. An empty message means that no block could be had, so callers test for it before they
 * touch the answer.
 */
#include "modules/stackmux/opi/answers.h"

#include <algorithm>

#include "modules/stackmux/opi/opi_stream.h"
#include "platform/streams/kernel_log.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux::opi {
namespace {

using namespace streams;
using namespace kesta::opi;

constexpr std::uint16_t multiplexer_log = 1;

}  // namespace

MessageHeader header_of(const Message& message) {
    return read_padded_record<MessageHeader>(message->data());
}

Message OsiMkHdr(Message message, std::size_t length, const AnswerHeader& header) {
    if (message) freemsg(unlinkb(message));
    if (!message || message->shared() || message->b_datap->size() < length) {
        if (message) streams::strlog(multiplexer_log, 1, 9, SL_TRACE, "[OsiBldHdr]: KmxFreeMsg enter\n");
        auto fresh = allocb(length, BPRI_MED);
        if (!fresh) {
            streams::strlog(multiplexer_log, 1, 9, SL_TRACE, "[OsiBldHdr]: Allocb failed [lenrq:%d lencur:%d]- End\n",
                            length, message ? message->size() : 0);
            return {};
        }
        std::fill_n(fresh->b_rptr, length, 0);
        if (message) std::copy_n(message->b_rptr, std::min(message->size(), length), fresh->b_rptr);
        fresh->b_wptr = fresh->b_rptr + length;
        message = std::move(fresh);
    } else {
        // The answer keeps the request's octets behind the header where it had them, zeros past its end.
        auto* base = message->b_datap->db_base;
        auto kept = std::min(message->size(), length);
        // Source and target lie in the same buffer and may overlap, hence memmove. With 12 octets
        // in the request and a length of 20, octets 12 to 19 are zeroed next.
        std::memmove(base, message->b_rptr, kept);
        std::fill(base + kept, base + length, 0);
        message->b_rptr = base;
        message->b_wptr = base + length;
    }
    message->set_type(M_PROTO);
    // AnswerHeader puts pi1 and pi2 before the bln words, MessageHeader after them, so the words
    // are passed one by one.
    MessageHeader written{static_cast<std::uint16_t>(header.type | message_type::MSG_OSIPI),
                          header.event,
                          header.bln1,
                          header.bln2,
                          header.pi1,
                          header.pi2};
    std::copy_n(octets_of(written).begin(), sizeof written, message->b_rptr);
    return message;
}

void send_up(AdmCb& stream, Message answer) {
    if (answer && stream.read_queue) putnext(stream.read_queue, std::move(answer));
}

void OsiPktHdrUp(MessageBlock& answer, std::uint32_t destination, std::uint32_t source) {
    const PacketIds ids{be32{destination}, be32{source}};
    std::copy_n(octets_of(ids).begin(), sizeof ids, answer.b_rptr + sizeof(MessageHeader));
}

void OpiAckUp(Message message, AdmCb& context, bool positive, std::uint16_t value) {
    // The header is copied out first because OsiMkHdr overwrites the block it was read from.
    auto request = read_record<MessageHeader>(message->data());
    if (!request || !(request->Type & message_type::MSG_ACK)) return;
    const bool packet = is_packet_form(request->Type);
    AnswerHeader ack{static_cast<std::uint16_t>(message_type::MSG_EVENT | (packet ? message_type::MSG_PKT : 0)),
                     positive ? EventCode{OPI_ACK} : EventCode{OPI_NACK}, value, request->Event};
    auto answer = OsiMkHdr(std::move(message), header_size(request->Type), ack);
    // The user's identifier is the destination here; in a request the destination is the driver's.
    if (answer && packet) OsiPktHdrUp(*answer, context.packet_user_id, context.packet_driver_id);
    send_up(context, std::move(answer));
}

void OpiErrUp(Message message, AdmCb& stream, std::uint16_t code, EventCode event) {
    // The length is the basic one even for a packet-form request, so the error carries no
    // identifiers.
    AnswerHeader error{message_type::MSG_EVENT, OPI_ERR, code, event};
    auto answer = OsiMkHdr(std::move(message), basic_header_size, error);
    if (!answer) {
        streams::strlog(multiplexer_log, 1, 9, SL_TRACE, "[OpiErrUp]: failed ==> OsiPiClean\n");
        return OsiPiClean(stream);
    }
    // OsiMkHdr leaves the type M_PROTO, so the high-priority type has to be set after it.
    answer->set_type(M_PCPROTO);
    send_up(stream, std::move(answer));
}

}  // namespace kesta::stackmux::opi
