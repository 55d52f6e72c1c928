/*
 * Keeps the held DTs in a deque sorted by their distance ahead of the expected number, so `take`
 * need only look at the front.
 */
#include "engine/transport/tpdu/early_dts.h"

#include <algorithm>
#include <utility>

namespace kesta::transport {

bool EarlyDts::hold(std::uint64_t number, BufferChain data, DtEnd end, std::uint64_t expected, SequenceSpace space) {
    const auto ahead = [&](std::uint64_t n) { return space.ahead(n, expected); };
    // Sorting by distance survives a wrap: with 7-bit numbers and 126 expected, 127 is 1 ahead and
    // 2 is 4 ahead, so 127 stays first.
    auto place = std::ranges::lower_bound(held_, ahead(number), {}, [&](const Held& dt) { return ahead(dt.number); });
    if (place != held_.end() && place->number == number) {
        kernel::osirelb(data);
        return false;
    }
    if (data) data->next = nullptr;
    held_.insert(place, Held{number, std::move(data), end});
    return true;
}

std::optional<EarlyDts::Held> EarlyDts::take(std::uint64_t expected) {
    if (held_.empty() || held_.front().number != expected) return std::nullopt;
    Held first = std::move(held_.front());
    held_.pop_front();
    return first;
}

}  // namespace kesta::transport
