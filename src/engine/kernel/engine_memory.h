// The engine's memory, taken from the kernel without ever waiting.
//
// Engine blocks: every `bcb` and every interaction lives in a STREAMS message block of its own, whose first 8 octets
// point back at the message block; the control block follows. Every such block is on one list, so that whatever the
// engine still holds is returned when the module is unloaded. A released block of the engine's own form is kept for
// the next one of its size, and freed at the unload.
//
// Everything else the engine allocates at run time is DOM memory (segment_allocator.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/streams/message_block.h"

namespace kesta::kernel {

struct bcb;
struct intcb;
struct chcb;

/// Octets in front of every engine control block: the address of the message block that holds it.
inline constexpr std::size_t engine_block_header = 8;
/// Octets of the block that holds an interaction, whatever its form.
inline constexpr std::size_t interaction_block_size = 192;

/// A block for a `bcb`, recorded on the engine-block list; null when memory is short.
bcb* OB_alloc();
void OB_release(bcb* block) noexcept;

/// A block for an interaction of either form, whatever parameter size is asked for; null when memory is short.
intcb* OI_alloc(std::int32_t parameter_size);
void OI_release(intcb* block) noexcept;

/// Records a message block that holds an engine control block at `engine_block_header`, and writes the back
/// reference; used for interactions built inside a message of their own.
void record_engine_block(streams::MessageBlock& block, std::uint8_t* control_block);

/// At module load: nothing is held.
void KmxInitMem();
/// At module unload: cancels a pending retry and frees every engine block still listed, the frame pool, the SAP
/// table's dynamic entries and all DOM memory.
void OsiRelMem();

/// How many engine blocks are held; tests use it to see that nothing leaked.
std::size_t engine_block_count();

}  // namespace kesta::kernel
