// Small routines on the messages of the multiplexer's streams, used throughout the driver.
#pragma once

#include <cstdint>

#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/message_block.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux {

/// The error an M_ERROR carries to a stream whose user broke the interface.
inline constexpr std::uint8_t protocol_error = 71;  // EPROTO

/// Frees a message after clearing its queue links; an empty one is ignored.
void OsiFreemsg(streams::Message message);

/// Ends what the stream holds in the engine, turns the message into an M_ERROR of EPROTO, sends it up and leaves
/// the stream in error until its user closes it.
void OsiMerrorUp(AdmCb& stream, streams::Message message);

/// Sends an M_HANGUP up the stream: its user can no longer reach the engine through it and should close it.
void OsiHangupUp(AdmCb& stream);

/// Flushes a queue's data; a high-priority message left on it schedules its service procedure again.
void kmx_flushq(streams::Queue* queue, int kind);

/// Turns an M_IOCTL into its positive answer with `count` octets of data, or into its negative one, and sends it
/// back up.
void ioctl_ack(streams::Queue* queue, streams::Message ioctl, int count = 0);
void ioctl_nak(streams::Queue* queue, streams::Message ioctl, int error);

/// The ioctl command of an M_IOCTL.
std::uint32_t ioctl_command(const streams::MessageBlock& ioctl);

}  // namespace kesta::stackmux
