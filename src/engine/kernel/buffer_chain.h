// The operations on engine buffers and chains of them: the most called routines of the engine. Every layer codes
// its PDUs with them: it makes a buffer with room in front (`nosigetb` with `Placement::room_in_front`), prepends its
// header (`osispcb` with a negative count, then `osigwkb` with `Xcopyosi`), and takes a PDU apart by reading at the
// cursor (`osigwkb` with `Xosicopy`) and cutting (`osiremb`, `osifrgb`). Buffers are handed on without copying;
// octets are copied only where a small buffer fits into the room behind another (`osiasmb`).
//
// Ownership: a chain belongs to the `BufferChain` that holds its first buffer. An operation that takes a chain by
// reference may replace, cut or clear it; one that takes it by value consumes it. An operation that fails for a
// shortage (`BufferStatus::shortage`) leaves every chain it was given as it was.
//
// The cursor: a new buffer has it on its first octet. Cutting, removing and splitting leave it where it was, except
// that a cursor in the octets that went away (or went to the other half of a split) moves to the nearest octet that
// stayed: the new first octet after a removal or a split, the new end after a cut. It is never left on released
// memory. Writing is only ever done into room just made: data shared after `osicpyb` or `osifrgb` is never written.
//
// Every operation checks the magic of the buffers it acts on, and a wrong one stops the engine; so does skipping past
// the end of a buffer. Lengths are signed 32-bit counts, as the layers keep them; a negative one counts as 0, but
// for `osispcb`, where the sign says where the cursor goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/kernel/buffer.h"
#include "engine/kernel/octet_strings.h"

namespace kesta::kernel {

/// Whether an operation that needs memory could have it. Compare with the enumerators: it is not a count.
enum class [[nodiscard]] BufferStatus : std::int32_t { done = 0, shortage = -1 };

/// Where the data of a new buffer lies in its frames.
enum class Placement {
    room_behind = 0,   ///< At the start of the frames, room behind it.
    room_in_front = 1  ///< At the end of the frames, room in front of it for headers: what the layers ask for.
};

/// Makes one buffer of `length` octets (contents undefined) and stores it in `chain` in place of what was there;
/// a length of 0 stores an empty chain.
BufferStatus nosigetb(BufferChain& chain, std::int32_t length, Placement placement);

/// Releases every buffer of the chain with all its fragments; `chain` is empty afterwards.
void osirelb(BufferChain& chain);

/// The sum of the lengths of the buffers of a chain: 0 for an empty one, a buffer of negative length counting as 0.
std::int64_t chain_length(const BufferChain& chain);

/// Adds abs(`count`) octets (contents undefined) in front of the first buffer. A negative count also moves the
/// cursor to the new first octet, where the caller writes its header; a positive one leaves the cursor on the octet
/// it was on. An empty chain gets a new buffer with room in front.
BufferStatus osispcb(BufferChain& chain, std::int32_t count);

/// Sets the length of the first buffer: 0 releases it, so that `chain` starts at the next one; a smaller length cuts
/// octets off its end, a larger one adds octets (contents undefined) at its end. An empty chain gets a new buffer
/// with room behind.
BufferStatus osistlb(BufferChain& chain, std::int32_t length);

/// Removes `count` octets from the front of the first buffer; when that is all of it, the buffer is released and
/// `chain` starts at the next one.
void osiremb(BufferChain& chain, std::int32_t count);

/// Appends the data of the buffer `second` to the first buffer of `first` and returns the result (`second` itself
/// when `first` is empty). The first buffer keeps its cursor and the buffers that follow it; only the first buffer
/// of `second` is joined, and any that follow it are released.
BufferChain osiasmb(BufferChain first, BufferChain second);

/// The chain joined into its first buffer, for a PDU that must leave in one piece; the cursor and the words of the
/// first buffer stay.
BufferChain single_buffer(BufferChain chain);

/// Cuts a chain after the first `count` octets (at least 1) of its first buffer: `head` receives those octets,
/// `rest` the remainder of the first buffer followed by the rest of the chain, and `chain` is emptied (it may be
/// `head` or `rest` itself). When `count` is the whole first buffer or more, `head` receives that buffer and `rest`
/// the next.
BufferStatus osifrgb(BufferChain& head, BufferChain& rest, BufferChain& chain, std::int32_t count);

/// Reads `count` octets at the buffer's cursor into `area` and advances the cursor; past the end, the octets there
/// are read and no more.
void osigwkb(bcb& buffer, std::int32_t count, decltype(&Xosicopy) read, void* area);
/// Writes `count` octets of `area` into the buffer at its cursor and advances the cursor; past the end, as many as
/// fit are written.
void osigwkb(bcb& buffer, std::int32_t count, decltype(&Xcopyosi) write, const void* area);
/// Skips `count` octets at the cursor; skipping past the end stops the engine, so layers check wire lengths first.
void osigwkb(bcb& buffer, std::int32_t count, std::nullptr_t skip = nullptr, const void* area = nullptr);

/// Wraps a message (one or more blocks) into a new buffer without copying. On a shortage the result is empty and
/// the message stays in `message`; otherwise `message` is emptied.
BufferChain osimkb(streams::Message& message);

/// Appends the blocks of a message to the fragments of the first buffer without copying; an empty chain gets a
/// buffer from `osimkb`. On a shortage the message stays in `message`.
BufferStatus osiapb(BufferChain& buffer, streams::Message& message);

/// Makes in `copy` a second buffer with the same octets, length and cursor as `buffer`, sharing its data: every
/// fragment is duplicated by reference. A shortage of blocks for the duplicates is answered like any other.
BufferStatus osicpyb(BufferChain& copy, const bcb& buffer);

}  // namespace kesta::kernel
