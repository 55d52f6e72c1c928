// RFC 1006 TPKTs in the TCP data of one stream: octets that do not yet make a whole TPKT wait in a reassembly queue
// for the segment that continues them.
#pragma once

#include <cstdint>

#include "base/octets.h"
#include "lib/printers/trace.h"

namespace kesta::printers {

/// The TPKTs of one TCP segment. `stream` names the stream and `start` is the stream offset of the segment's
/// first octet; a segment continues what waits for its stream when it starts where that ends. False when a TPKT
/// header is wrong or the transport printer failed.
bool print_tpkt(Trace& trace, OctetSpan segment, std::uint32_t stream, std::uint32_t start);

}  // namespace kesta::printers
