// What the programming interface keeps on an OPI stream's block (`AdmCb`) besides the driver's own fields: the
// interaction being assembled, the registration's incoming connections, and the interface's flag bits. In the basic
// form the stream's block is at once the registration on a SAP and, later, its one connection.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/interaction.h"
#include "modules/stackmux/opi/state_table.h"
#include "modules/stackmux/opi/validation.h"
#include "modules/stackmux/stream_blocks.h"
#include "platform/streams/message_block.h"

namespace kesta::stackmux::opi {

/// Bits of the block's flag word that the interface uses (the driver's are in `stream_flag`).
namespace opi_flag {
inline constexpr std::uint16_t reprocessing = 0x8000;           ///< The write service runs a message kept for a retry.
inline constexpr std::uint16_t selector_form = 0x4000;          ///< Registered with a raw selector (forms 0x40, 0x80).
inline constexpr std::uint16_t release = stream_flag::release;  ///< Released when the interaction ends.
inline constexpr std::uint16_t discarding = 0x0800;             ///< The rest of a dropped interaction is dropped too.
inline constexpr std::uint16_t counted_incoming = 0x0400;
inline constexpr std::uint16_t bind_refused = 0x0200;  ///< Nothing to unbind on release.
}  // namespace opi_flag

/// The interface's own record on a stream.
struct OpiRecord : InterfaceRecord {
    InteractionRecord interaction;
    std::uint16_t current_incoming = 0;  ///< Connections that arrived from the network and are still open.
    std::uint16_t maximum_incoming = 0;
    /// The block an abort indication goes up in, reserved when a connection is indicated, so that its end can
    /// always be told.
    streams::Message abort_block;
    /// The interaction being assembled from the user's messages, handed to the engine with its last one.
    kernel::intcb* pending = nullptr;
    /// An interaction kept from an attempt that found no buffer, for the next attempt.
    kernel::intcb* spare = nullptr;
    /// Blocks reserved for the messages of the next interaction sent up; kept across a shortage for the retry.
    std::vector<streams::Message> reserved;
};

/// The record of an OPI stream, made when it opens.
OpiRecord& opi_record(AdmCb& stream);

/// `OsiInitReg`: resets the stream (`state::open`) or makes it a basic-form registration, connection or operator;
/// 0, or 110 when the operator list is full.
int OsiInitReg(AdmCb& stream, StateCode kind);
/// `OsiRelCtx`: releases what the stream's current registration holds, by its state.
void OsiRelCtx(AdmCb& stream);
/// `OsiRelCnx`: ends the stream's connection: its retries, its abort block, its channel and its interaction go, and
/// the stream is a registration without connection again.
void OsiRelCnx(AdmCb& stream);
/// `OsiRelIntcb`: gives the pending and the spare interaction back to the engine; a discard in progress ends.
void OsiRelIntcb(AdmCb& stream);
/// `OsiPiClean`: releases every registration of the stream; the message, if any, is freed.
void OsiPiClean(AdmCb& stream, streams::Message message = {});

}  // namespace kesta::stackmux::opi
