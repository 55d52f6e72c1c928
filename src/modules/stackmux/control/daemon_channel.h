// The daemon's control channel, `/dev/stackmux1`: the ioctls by which the stack daemon gives each lower stream to
// its access method (`ALLOC_MOD` with a `PrelinkBlock`, then I_LINK; I_UNLINK when the daemon's stream closes;
// `REL_MOD` for a stream allocated and never linked), and the console's query ioctl on every other stream.
#pragma once

#include <cstdint>

#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/message_block.h"
#include "platform/streams/queue.h"

namespace kesta::stackmux {

/// The console's query of `compat_mode`, open to every stream.
inline constexpr std::uint32_t compat_mode_query = 300;

/// The error numbers of refused daemon ioctls, sent in M_IOCNAK.
namespace daemon_error {
inline constexpr int unknown_method = 0;
inline constexpr int no_context = 5;
inline constexpr int bad_data = 22;  ///< The data part is missing or short.
inline constexpr int unknown_command = 121;
inline constexpr int allocate_refused = 122;
inline constexpr int link_refused = 124;
inline constexpr int unlink_refused = 125;
inline constexpr int no_such_context = 126;
}  // namespace daemon_error

/// The results of the ioctl routines: what the write put procedure answers.
namespace ioctl_result {
inline constexpr int acknowledge = 0;
inline constexpr int refuse = -1;
inline constexpr int no_answer = 1;  ///< The access method answers later, or keeps the message.
}  // namespace ioctl_result

/// The static block of the daemon stream (context number 0).
extern AdmCb DMNCB;

/// Marks the daemon's block closed; at module start.
void OsiDmnInit();

/// One ioctl of the daemon stream, under `LE_0`: 0 acknowledge, -1 refuse with `error`, 1 no answer now (the
/// access method took the message to answer it later, or it is dropped).
int OsiDmnIoctl(streams::Queue* queue, streams::Message& ioctl, AdmCb& stream, int& error);

/// The ioctl of any other stream: 0 acknowledge (with 4 octets of data), 1 refuse with `error`.
int StackConsoleIoctl(streams::Queue* queue, streams::MessageBlock& ioctl, AdmCb& stream, int& error);

/// Finds a lower context: the pending one (state -1) that `ALLOC_MOD` left, or the linked one with the mux index
/// (state 1), or with `lam` not 0 the first linked one of that method. Only the search by method walks the contexts.
Lctx* findq(std::int32_t state, int lam, std::int32_t mux_index);

/// Releases the lower context of an I_UNLINK while the engine is down, so that the daemon's close still ends.
void release_unlinked(streams::MessageBlock& ioctl);

}  // namespace kesta::stackmux
