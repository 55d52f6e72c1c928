// The entry points of the multiplexer: the common open and close of every node, the put and service procedures of
// the upper streams (the multiplexer's nodes, the transport shells, the `clns` node) and of the lower streams linked
// under it. Each takes the engine lock, points the engine at the boundary entity it speaks for, hands the message to
// the stream's user interface or access method, and runs the engine.
//
// An engine stop ends at the entry where the host entered the module: the entry notes the engine down and hangs up
// every application's stream; the operator's messages are refused from then on and ioctls answered negatively.
// The same follows the daemon's unlink of the first lower stream. Nothing restarts the engine until the module is
// loaded again.
#pragma once

#include <cstdint>

#include "modules/stackmux/engine_entry.h"
#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/credentials.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux {

/// The common open; the minor chosen, or -1.
std::int32_t KmxOpen(streams::Queue* queue, streams::DeviceNumber device, int flag, int sflag,
                     const streams::Credentials* credentials, DeviceType type);
/// The common close; 0.
int KmxClose(streams::Queue* queue);

void Kmxwuput(streams::Queue* queue, streams::Message message);
void Kmxwusrv(streams::Queue* queue);
void Kmxrusrv(streams::Queue* queue);
void Kmxrlput(streams::Queue* queue, streams::Message message);
void Kmxrlsrv(streams::Queue* queue);
void Kmxwlsrv(streams::Queue* queue);
/// Declares the engine crashed from the lower read service.
void Kmxrlexit();

/// Makes the block of a new upper stream (a context of `LE_80`, or the given static block); null when none.
AdmCb* OsiInitAdmCb(streams::Queue* queue, std::uint32_t minor, AdmCb* static_block, DeviceType type);
void OsiRelAdmCb(AdmCb& stream);

/// Set while the operator's stream closes; the RFC 1006 method refuses down interactions meanwhile.
extern bool vcdev_close_fg;

/// Forgets that the engine ran (module unload).
void forget_engine_state();

/// Points the engine at the upper boundary entity (`LE_80`), or the lower one (`LE_0`).
void act_for_users();
void act_for_lower_streams();

}  // namespace kesta::stackmux
