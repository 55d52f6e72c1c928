// The scheduler: the active and suspended queues, the dispatch of one interaction, and the run of the active queue.
//
// A transfer queues interactions on channel sides, or as bare interactions, and puts them on the active queue; the
// host's run loop calls `osiact`, which delivers one interaction per element to the receiving entity's event hook
// and stops when one must leave the engine through a boundary entity. Elements that may not run during a buffer
// shortage move to the suspended queue until `Susp2Act`.
#pragma once

#include "engine/kernel/channel.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/interaction.h"

namespace kesta::kernel {

/// Runs the active queue; stores the interaction that leaves the engine, or null, through `leaving`, and 0 through
/// `unused`. 1 while the active queue is still not empty.
int osiact(intcb** leaving, int* unused);
/// Dispatches one interaction, on `channel` or connectionless; 1 when it leaves the engine.
int pexeci(chcb* channel, intcb* interaction);

QueueElement* obaenq(QueueElement* element);
QueueElement* obadeq(QueueElement* element);
QueueElement* obsenq(QueueElement* element);
QueueElement* obsdeq(QueueElement* element);
/// Moves the whole suspended queue onto the active queue; called when a shortage ends.
void Susp2Act();

/// Queues the interaction on the side, priority interactions ahead of ordinary ones.
intcb* ComplexEnq(intcb* interaction, ChannelSide* side);
/// Releases every interaction waiting on the side.
ChannelSide* purge(ChannelSide* side);
/// Stops the engine (magic mismatch) unless `first` and every buffer after it in its chain are buffers in use.
void mgc_chk_bf(const bcb* first);
/// Releases an interaction with its buffer chains.
void relinter(intcb* interaction);
/// Gives an interaction whose chains have gone back to its pool, or frees it; static ones stay.
void recycle(intcb* interaction);

/// Takes the side off whichever queue holds it.
void leave_queues(ChannelSide& side);
/// Puts the side on the active queue unless it stands there, taking it off the suspended queue.
void join_active(ChannelSide& side);
/// Puts the side on the suspended queue unless it stands there, taking it off the active queue.
void join_suspended(ChannelSide& side);

/// Releases a channel: both sides are purged and leave the queues, its slot is given back, and the block stays
/// readable, in state 0, until the scheduler run ends and frees it.
void release_channel(chcb& channel);

/// Frees a released channel block, closing the RFC 1006 connection of its provider side first.
void OsiChnFree(chcb* channel);

/// Writes the dispatch trace of `GIP`.
void InDspDbg(void* context, int sap_index, chcb* channel);
/// The same for an interaction that an entity delivers itself through a direct-call hook.
intcb* DspDbg(intcb* interaction, void* context, int sap_index, chcb* channel);

/// Channels released during the current run, linked through their channel-list links.
struct ZombieChannels {
    chcb* first = nullptr;
};
extern ZombieChannels zomb_chan;

}  // namespace kesta::kernel
