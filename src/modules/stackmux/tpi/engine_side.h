// What the provider's handlers share on the engine's side: turning STREAMS data into engine buffers and back, the
// stream's transport connection, the sizes and options of its SAP, and the flushes that end a data phase.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/kernel/buffer.h"
#include "modules/stackmux/tpi/tpi_stream.h"
#include "platform/streams/message_block.h"

namespace kesta::stackmux::tpi {

/// `BuildBuf`: the data as an engine buffer chain (empty for no data); empty when no buffer could be had, the data
/// then left in `data` without its empty blocks.
std::optional<kernel::BufferChain> engine_buffer(streams::Message& data);
/// The data of an engine buffer chain as a STREAMS message (`MakeStreamBuf`); the chain is released.
streams::Message stream_data(kernel::BufferChain& chain);

/// Whether the SAP carries transport selectors longer than 16 octets (bit 0x01 of its option octet 1).
bool has_long_selectors(int sap_index);
/// The TIDU size of a connection whose user asked for size 0: 512 × n + 1100, n being the "IDU size" factor of the
/// transport entity that provides the SAP, and 0 for a provider that is no transport entity.
std::uint16_t configured_tidu(int sap_index);

/// Makes `channel` the stream's own connection (null: none), for the provider and the buffer-shortage retry.
void set_channel(AdmCb& stream, kernel::chcb* channel);
/// Readies the data phase of a connection that starts: nothing owed, both readinesses given.
void start_data_phase(TpiRecord& record);
/// Discards what a data phase that ends leaves: queued requests, queued and partial expedited data, and data
/// indications still waiting on the read queue.
void discard_data_phase(AdmCb& stream);

/// The octets of a message chain's data blocks, up to `limit`.
Octets leading_octets(const streams::MessageBlock* chain, std::size_t limit);
/// Drops `count` octets from the front of a message chain, freeing blocks that empty.
void drop_leading(streams::Message& chain, std::size_t count);

}  // namespace kesta::stackmux::tpi
