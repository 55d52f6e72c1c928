// Interaction transfer: channels are tested for, created and given contexts, and interactions are built and sent
// over them (`osixfer`) or to a SAP (`osiyfer`).
//
// A sender first tests (`xtstsap` with create 0), which reserves the channel block, and creates at once (`getchcb`)
// with nothing run in between, so that creation cannot fail. It sets its own side's context and sends the first
// interaction; the receiver learns of the channel when that interaction is dispatched to it.
//
// `osixfer` runs the channel's state machine: an end sent before the connection request was delivered cancels both,
// an abort discards what waits in both directions, and crossed aborts release the channel at once. When a builder
// found no memory it sends the spare interaction, and the transfer breaks the channel with the service's error
// interactions to both entities.
#pragma once

#include <cstdint>

#include "engine/kernel/buffer.h"
#include "engine/kernel/channel.h"
#include "engine/kernel/interaction.h"

namespace kesta::kernel {

/// Which side of a SAP the caller stands on.
enum class SapSide : int { user = 0, provider = 1 };

/// Refusals of `xtstsap`.
namespace channel_refusal {
inline constexpr int bad_sap = 4;        ///< Index, entry, or the caller not the SAP's user or provider.
inline constexpr int not_usable = 8;     ///< An entity missing or not active, or the SAP not open.
inline constexpr int no_resources = 12;  ///< Shortage, no free channel, or no memory for the block.
}  // namespace channel_refusal

/// Tests whether `GLP` may open a channel on the SAP (create 0), reserving the block, or creates it (non-zero).
/// 0, or a `channel_refusal` (test only: creation after a refusal stops the engine).
int xtstsap(int create, SapSide side, int sap_index, int unused = 0);
/// Creates the channel reserved by the last test; it stands in state 'C'.
chcb* getchcb(SapSide side, int sap_index);
/// For the boundary code: tests and creates with `LE_0` (provider side) or `LE_80` (user side) current, stores the
/// channel in `channel` and attaches `context` to the boundary's side. 0, or the refusal of the test.
int osicreate(void* context, chcb** channel, SapSide side, int sap_index);
/// Attaches `context` to `GLP`'s side of the channel: the provider side for `LE_0`, the user side otherwise.
void osiconnect(void* context, chcb* channel);

/// Gets an interaction for a parameter block of `parameter_size` octets: a new block, else the front of the pool of
/// its form, else the spare. The caller sets its parameters, chains and code word.
intcb* get_interaction(std::size_t parameter_size);

/// Sends a one-octet interaction without buffers.
chcb* xfer(chcb* channel, std::uint8_t value, CodeWord code);
/// Sends a one-octet interaction with two buffer chains, which belong to the receiver from then on.
chcb* xferb(chcb* channel, BufferChain chain1, BufferChain chain2, std::uint8_t value, CodeWord code);

/// Hands an interaction over a channel to the entity on the other side.
chcb* osixfer(intcb* interaction, chcb* channel);
/// Hands an interaction to a SAP: to its user when `GLP` is its provider, else to its provider. 1 accepted; 0 when
/// refused, the interaction then released.
int osiyfer(intcb* interaction, int sap_index);

/// Stops the caller's own receiving side (flow control); `interaction`, if given, goes back to its front.
void ChanSusp(chcb* channel, intcb* interaction, int unused = 0);
/// Restarts the caller's own receiving side.
void ChanActive(chcb* channel);

}  // namespace kesta::kernel
