/*
 * Cuts DT-sized pieces off a buffer chain and sets the mark from which the cutting later learns
 * where a TSDU ends.
 */
#include "engine/transport/tpdu/segmentation.h"

#include <algorithm>

#include "engine/transport/tpdu/tpdu_codes.h"

namespace kesta::transport {

BufferStatus next_dt_data(BufferChain& data, std::int32_t most, DtData& piece) {
    const bool whole = data->length <= most;
    // Read before the split, which is given `data` to update. Only the piece that uses up a marked
    // buffer ends the TSDU.
    const bool ends = whole && (data->pri1 & end_of_tsdu) != 0;
    if (kernel::osifrgb(piece.data, data, data, whole ? std::max(data->length, 1) : most) != BufferStatus::done)
        return BufferStatus::shortage;
    piece.data->next = nullptr;
    piece.ends_tsdu = ends;
    return BufferStatus::done;
}

void mark_tsdu(BufferChain& data, bool ends) {
    for (kernel::bcb* buffer = data.get(); buffer != nullptr; buffer = buffer->next)
        buffer->pri1 = buffer->next == nullptr && ends ? end_of_tsdu : 0;
}

}  // namespace kesta::transport
