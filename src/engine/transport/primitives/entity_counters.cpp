/*
 * Counts events for the current entity and, with 32-bit counters, for a connection too, passing
 * over an absent block or an index past its count.
 */
#include "engine/transport/primitives/entity_counters.h"

#include "engine/kernel/engine.h"

namespace kesta::transport {

using kernel::cntcb;
using kernel::GLP;

void count_entity16(int index) {
    if (cntcb* counters = GLP->counters; counters != nullptr && index < counters->count16)
        ++counters->counters16[index];
}

void count32(kernel::xcb* connection, int index, std::int64_t amount) {
    for (cntcb* counters : {GLP->counters, connection != nullptr ? connection->counters : nullptr}) {
        // Each block has its own limit, so a counter the connection lacks is still added for the
        // entity.
        if (counters != nullptr && index < counters->count32)
            counters->counters32[index] += static_cast<std::uint32_t>(amount);
    }
}

void note_channels_in_use(int index) {
    cntcb* counters = GLP->counters;
    if (counters == nullptr || index >= counters->count16) return;
    // With 20 channels configured and 5 free, 15 are in use; a new channel counts only once
    // free_channels has been lowered.
    const auto in_use = static_cast<std::uint16_t>(GLP->configured_channels - GLP->free_channels);
    std::uint16_t& peak = counters->counters16[index];
    if (in_use > peak) peak = in_use;
}

}  // namespace kesta::transport
