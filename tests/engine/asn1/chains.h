// Buffer chains as the ASN.1 tests and fuzz targets make and read them.
#pragma once

#include <cstddef>
#include <limits>

#include "base/octets.h"
#include "engine/kernel/buffer.h"

namespace kesta::asn1::test {

/// A buffer holding `octets` in fragments of `piece` octets each (the last may be shorter), its cursor at the start;
/// empty for no octets. A shortage of buffers ends the program: tests do not expect one here.
kernel::BufferChain chain_of(OctetSpan octets, std::size_t piece = std::numeric_limits<std::size_t>::max());

/// The octets of a chain, all its buffers.
Octets octets_of(const kernel::BufferChain& chain);

}  // namespace kesta::asn1::test
