// Route resolution: a destination NSAP turned into a next hop on one subnetwork of an ES-IS block, through the route
// cache, the address-mapping rules and ES tables of the subnetworks, and then the ranked routes of the routing
// rules.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/network/esis/block.h"

namespace kesta::network::esis {

/// Resolution outcomes.
namespace route_result {
inline constexpr std::uint8_t found = 0;
inline constexpr std::uint8_t unusable = 0x80;   ///< A rule matched but gave no usable route.
inline constexpr std::uint8_t unmatched = 0x81;  ///< Nothing matched.
}  // namespace route_result

/// Resolution modes.
namespace route_mode {
/// Only routes that reach the destination without an IS chosen for lack of a better rule.
inline constexpr unsigned relay = 0x1;
/// The next alternative after the route remembered in the block's route memory.
inline constexpr unsigned next_route = 0x2;
}  // namespace route_mode

/// The longest destination the cache can hold.
inline constexpr std::size_t longest_destination = Address::capacity;

struct Resolution {
    std::uint8_t result = route_result::unmatched;
    RouteCacheEntry* entry = nullptr;  ///< When found.
};

/// `ERoRl`. A route through any IS may take one of another subnetwork when the engine's `allsubn` option is on.
/// `remembered` and `stamp` are the caller's hint: a cache entry it found before, taken again while its
/// stamp still matches.
Resolution resolve_route(EsisBlock& block, OctetSpan destination, unsigned mode, RouteCacheEntry* remembered = nullptr,
                         std::uint16_t stamp = 0);

/// `ERfCac`: what received traffic tells of a cached route.
void refresh_route(EsisBlock& block, OctetSpan destination, OctetSpan snpa, const Subnetwork& subnetwork);

/// `EMatch`: whether an address agrees with a rule's result under its mask.
bool matches(OctetSpan address, std::size_t mask_length, OctetSpan mask, OctetSpan result);

/// An SNPA taken from an address by an extraction rule, with its private octets at the end.
struct ExtractedSnpa {
    Octets snpa;
    std::uint16_t extra_count = 0;
};

/// `Cextract`: empty when the rule does not fit the address.
std::optional<ExtractedSnpa> extract_snpa(OctetSpan address, unsigned skip, unsigned length, unsigned format,
                                          OctetSpan extra);

/// `Efgrcb`: the routing entry for a key.
RoutingEntry* find_routing_entry(EsisBlock& block, OctetSpan key, KeyKind kind);

}  // namespace kesta::network::esis
