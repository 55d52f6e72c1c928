// The answers the programming interface sends up a stream: headers rewritten in the request's own block, the
// acknowledgement `OPI_ACK` and the interface error `OPI_ERR`.
#pragma once

#include <cstdint>

#include "messages/opi.h"
#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/message_block.h"

namespace kesta::stackmux::opi {

/// The words of an answer's header.
struct AnswerHeader {
    std::uint16_t type = 0;  ///< `MSG_OSIPI` is added.
    kesta::opi::EventCode event = 0;
    std::uint16_t pi1 = 0;
    std::uint16_t pi2 = 0;
    std::uint16_t bln1 = 0;
    std::uint16_t bln2 = 0;
};

/// The header of a message, zeros where its first block is short.
kesta::opi::MessageHeader header_of(const streams::Message& message);

/// `OsiMkHdr`: turns the message's first block into an M_PROTO answer of `length` octets (zeros behind the header
/// unless the request had octets there), in a new block when its own is too small or shared; empty when none can
/// be had. Data blocks behind the first are freed.
streams::Message OsiMkHdr(streams::Message message, std::size_t length, const AnswerHeader& header);

/// `OsiPktHdrUp`: writes a packet-form answer's identifiers behind its header.
void OsiPktHdrUp(streams::MessageBlock& answer, std::uint32_t destination, std::uint32_t source);

/// `OpiAckUp`: when the request asked for an acknowledgement, answers it with `OPI_ACK` (`positive`) or its
/// negative form, `Pi1` = value and `Pi2` = the request's event; otherwise the request is freed. A packet-form
/// answer names the context by its user's identifier and the driver's.
void OpiAckUp(streams::Message message, AdmCb& stream, bool positive, std::uint16_t value);

/// `OpiErrUp`: refuses a request with the 12-octet high-priority `OPI_ERR` carrying the code and the event.
/// When not even that block can be had, the stream is cleaned instead: its user can no longer be told.
void OpiErrUp(streams::Message message, AdmCb& stream, std::uint16_t code, kesta::opi::EventCode event);

/// Sends an answer up the stream.
void send_up(AdmCb& stream, streams::Message answer);

}  // namespace kesta::stackmux::opi
