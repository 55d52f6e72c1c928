// Cutting the user data of T-DATA requests into the data of DTs (ISO 8073 clause 6.3): a DT carries at most the
// negotiated TPDU size less its header, each buffer of the chain yields at least one DT, and buffers are never
// merged. The buffer that ends a TSDU carries `end_of_tsdu` in its first annotation word.
#pragma once

#include <cstdint>

#include "engine/kernel/buffer_chain.h"

namespace kesta::transport {

using kernel::BufferChain;
using kernel::BufferStatus;

/// The data of one DT, and whether the DT ends its TSDU.
struct DtData {
    BufferChain data;
    bool ends_tsdu = false;
};

/// Cuts the data of the next DT, at most `most` octets, off the front of `data`. On a shortage `data` is as it was.
BufferStatus next_dt_data(BufferChain& data, std::int32_t most, DtData& piece);

/// Marks every buffer of a TSDU's chain: `end_of_tsdu` on the last when `ends` says so, 0 on the others.
void mark_tsdu(BufferChain& data, bool ends);

}  // namespace kesta::transport
