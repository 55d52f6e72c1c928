// The up path of OPI streams: the receiver of an incoming connection or of connectionless data, the messages an
// interaction is cut into, and the abort indication that replaces an end a stream could not be told of.
#pragma once

#include <cstddef>

#include "engine/kernel/channel.h"
#include "engine/kernel/interaction.h"
#include "modules/stackmux/stream_blocks.h"

namespace kesta::stackmux::opi {

/// `OsiCheckListener`: the OPI stream of the SAP that takes an indication; with a channel it becomes the stream's
/// connection. Null when none does.
AdmCb* OsiCheckListener(int sap_index, kernel::chcb* channel);
/// `OsiSndInterUp`: sends the interaction up as one message per segment: 0 once sent, else the size of the block
/// that could not be had (nothing is sent then, and the blocks had so far stay reserved for the retry). Only a
/// registration takes a connectionless interaction, and only a connection one of its channel; any other is
/// consumed without delivery. The header counts each buffer's octets in 16 bits: the layers give long data up in
/// pieces of at most 65535 octets.
std::size_t OsiSndInterUp(AdmCb& stream, kernel::intcb& interaction, bool connectionless);
/// `OsiToAbId`: tells the stream's user that its connection ended, with the stream's reserved abort block.
void OsiToAbId(AdmCb& stream, kernel::CodeWord event);

}  // namespace kesta::stackmux::opi
