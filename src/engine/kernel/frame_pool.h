// The frames: fixed-size STREAMS message blocks that hold the fragments of engine buffers, and the pool of spare
// frames kept as the reserve for a STREAMS shortage.
//
// A frame is normally allocated from the kernel and freed to it. The pool is drawn on only when the kernel refuses
// (or when it holds more frames than its size), and released frames refill it up to its size. A block of any other
// size, or one whose data is shared, may be a fragment but never enters the pool. The pool's fields are in `GCBM`.
#pragma once

#include <cstdint>

#include "engine/kernel/buffer.h"

namespace kesta::kernel {

enum class Placement;

/// A chain of frames holding `length` octets (at least 1, contents undefined), its data at the start of the frames
/// or at their end; `last` is set to its last frame. Empty, with nothing taken, when frames are short.
streams::Message ofgetchainfrag(std::int32_t length, Placement placement, streams::MessageBlock*& last);

/// Releases a chain of fragments: frames go back to the pool while it has room, every other block is freed.
void ofrelchainfrag(streams::Message chain) noexcept;

/// Takes one spare frame from the pool, marking a frame shortage when the pool has no surplus; empty when refused.
streams::Message alloc_frm_pool();

/// During a frame shortage, refills the pool up to its refill target.
void of_RefillPools();

/// Builds the frame pool at engine start; a shortage there is retried until the pool holds its size. Answers 0.
int ofinit();

/// Allocates frames until the pool holds its size, and counts its bytes.
void KmxInitSFP();

/// Registers the retry that builds the pool once the kernel has memory again, unless a retry is pending.
void KmxBufcallSFP();
/// The callbacks of that retry: when a block can be had, and when the retry delay has passed.
void KmxReInitSFP();
void KmxTimeoutSFP();

/// Duplicates a block by reference, giving spare frames back to the kernel to make room; stops the engine rather
/// than fail.
streams::Message Kmx_dupb(const streams::MessageBlock& block);

/// Duplicates a fragment, making room as `Kmx_dupb` does while the pool has spare frames, but answers empty rather
/// than stop the engine when no duplicate can be had, so that a copy of a buffer can fail like any other allocation.
streams::Message ofdupfrag(const streams::MessageBlock& fragment);

/// Splits a fragment at `offset`: it keeps the octets before the cut, the duplicate returned those after it, and
/// both share the data from then on. Empty, with the fragment left whole, when no duplicate can be had, as for
/// `ofdupfrag`.
streams::Message ofsplfrag(streams::MessageBlock& fragment, std::int32_t offset);

/// Makes the current buffer `GBP` of a received message, dropping its empty blocks; an empty message leaves it
/// empty. False when no buffer could be had: the message, without its empty blocks, stays in `message`.
bool BuildBuf(streams::Message& message);

/// Detaches the fragments of a buffer as a STREAMS message to send; the caller then releases the empty buffer.
streams::Message MakeStreamBuf(bcb& buffer);

}  // namespace kesta::kernel
