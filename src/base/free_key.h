// The least unused key of an ordered map with whole-number keys: how a clone driver picks its next minor.
#pragma once

#include <concepts>
#include <iterator>

namespace kesta {

/// The least key at or above `first` that `map` does not hold. While keys are only added, those from `first` on are
/// one dense run and the answer is the one past the last, found at once: a node that opens a thousand streams one
/// after another must not walk the others at each open. A key given back leaves a gap, found by one walk from `first`.
template <typename Map>
    requires std::unsigned_integral<typename Map::key_type>
typename Map::key_type lowest_free_key(const Map& map, typename Map::key_type first) {
    using Key = typename Map::key_type;
    auto from = map.lower_bound(first);
    if (from == map.end() || from->first != first) return first;
    const Key last = std::prev(map.end())->first;
    // The keys below `first` are few (none, in the drivers), so counting them keeps the dense case cheap.
    const auto below = static_cast<Key>(std::distance(map.begin(), from));
    if (last - first == map.size() - below - 1) return last + 1;
    Key expected = first;
    for (; from != map.end() && from->first == expected; ++from) ++expected;
    return expected;
}

}  // namespace kesta
