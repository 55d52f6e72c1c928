// The handlers of the management requests, called by the down path once a message has passed its checks, with the
// error the state check found (0 none); each answers on the stream and returns 3.
#pragma once

#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/message_block.h"

namespace kesta::stackmux::opi {

int OsiRgRq(streams::Message message, AdmCb& stream, int error);
int OsiRgCau(streams::Message message, AdmCb& stream, int error);
int OsiRgSta(streams::Message message, AdmCb& stream, int error);
int OsiDesRq(streams::Message message, AdmCb& stream, int error);
int OsiOstRq(streams::Message message, AdmCb& stream);
/// `OsiRgCap`: the driver cancels a registration: it is released when its interaction ends, and its user is told
/// with `RG_CAP` carrying the reason, in `message` when it serves, else in a new block; 3, or 4 without a block.
int OsiRgCap(streams::Message message, AdmCb& stream, std::uint16_t reason);

/// The discard step of `MSG_DESTR`: drops the stream's message waiting in the write queue and ends its interaction.
void discard_pending(AdmCb& stream);

}  // namespace kesta::stackmux::opi
