// The handlers of the management requests, called by the down path once a message has passed its checks and the
// state actions have found or made its context, with the error they met (0 none); each answers on the stream and
// returns 3.
#pragma once

#include "base/octets.h"
#include "messages/opi.h"
#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/message_block.h"

namespace kesta::stackmux::opi {

int OsiRgRq(streams::Message message, AdmCb& context, int error);
int OsiRgCau(streams::Message message, AdmCb& context, int error);
int OsiRgSta(streams::Message message, AdmCb& context, int error);
int OsiDesRq(streams::Message message, AdmCb& context, int error);
int OsiOstRq(streams::Message message, AdmCb& context);
/// `OsiRgGiv`: a packet-form registration lets another stream (or any) take one of its connections.
int OsiRgGiv(streams::Message message, AdmCb& registration, int error);
/// `OsiRgGet`: a packet-form registration takes over a connection given to it.
int OsiRgGet(streams::Message message, AdmCb& registration, int error);
/// `OsiRgCap`: the driver cancels a registration: it is released when its interaction ends, and its user is told
/// with `RG_CAP` carrying the reason, in `message` when it serves, else in a new block; 3, or 4 without a block.
int OsiRgCap(streams::Message message, AdmCb& registration, std::uint16_t reason);

/// The discard step of `MSG_DESTR`: drops the context's message waiting in the write queue and ends its
/// interaction.
void discard_pending(AdmCb& context);

/// The answers of the management requests. A packet-form answer is 56 octets, its parameters at octet 24, and names
/// the context by the request's identifiers swapped unless given others; a basic-form one is 20 octets, its
/// parameters at octet 12.
struct ManagementAnswer {
    kesta::opi::EventCode event = 0;
    std::uint16_t error = 0;
    bool positive = true;
    bool packet = false;
    bool own_ids = false;  ///< Name the context by `destination` and `source` instead.
    std::uint32_t destination = 0;
    std::uint32_t source = 0;
};
/// Rewrites the request as its answer, with `parameters` at the parameter start, and sends it up the context's
/// stream; the request's other octets stay as they were.
void answer_management(AdmCb& context, streams::Message request, const ManagementAnswer& answer, OctetSpan parameters);

}  // namespace kesta::stackmux::opi
