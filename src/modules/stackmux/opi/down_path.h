// The programming interface as the driver's core meets it: the operations of the OPI family (`HiamOSIPI`) and the
// down path that its write put procedure hands every user message to.
#pragma once

#include "modules/stackmux/stream_blocks.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux::opi {

/// `OsiPiDown`: consumes one message of more than 3 octets written on an OPI stream.
void OsiPiDown(streams::Queue* queue, streams::Message message, AdmCb& stream);
/// The operations of the interface: open, write service, flush and clean.
void OpiOpen(streams::Queue* read_queue);
void OpiWUSrv(streams::Queue* write_queue);
void OpiMflush(AdmCb& stream, streams::Message message);
void OpiClean(AdmCb& stream, std::uint32_t final_state);

/// `OsiDwInter`: the handler of every engine service event; 2 while the interaction goes on, 3 once done.
int OsiDwInter(streams::Message message, AdmCb& stream, int error);
/// `OsiDwIntPr`: hands a preemptive event to the engine at once over the stream's channel: 0, the message then
/// consumed, or the refusal, the message left to the caller.
int OsiDwIntPr(streams::Message& message, AdmCb& stream);
/// `OsiPiUp`: the up routine of OPI streams.
void OsiPiUp(void* context);

/// `HiamOSIPI`.
extern const HiamOps HiamOSIPI;

/// Makes the interface the one of the OPI family; the multiplexer's module does so when it is loaded.
void install_programming_interface();

}  // namespace kesta::stackmux::opi
