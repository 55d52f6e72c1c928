// The routing rules of an ES-IS block (GRI entries with their ranked route records) and its route cache: the next
// hops that route resolution found, kept until their holding time runs out.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/network/esis/records.h"

namespace kesta::network::esis {

/// How a route record reaches the destination ("Route Type").
enum class RouteType : std::uint16_t {
    snpa = 0,       ///< A given SNPA, or one extracted from the address.
    any_is = 1,     ///< Through an IS of the subnetwork.
    titled_is = 2,  ///< Through the IS that a title names.
};

/// What a routing entry matches.
enum class KeyKind : std::uint16_t {
    nsap = 0,   ///< Destination NSAPs.
    title = 1,  ///< Titles of intermediate systems, met through a route of type 2.
};

/// One route of a routing entry.
struct RouteRecord {
    RouteType type = RouteType::snpa;
    Subnetwork* subnetwork = nullptr;
    std::uint16_t skip = 0;
    std::uint16_t snpa_length = 0;
    std::uint16_t snpa_format = 0;  ///< For type 2, the hash of the title.
    /// Bits 0-9 the record's place in the block's array, from 1; bits 10-15 its stamp, 0 while free or disabled.
    std::uint16_t identifier = 0;
    CountedOctets<8> extra;  ///< "Private".
    Address target;          ///< The SNPA (type 0) or the title (type 2).
    std::uint8_t rank = 0;

    std::uint16_t place() const { return identifier & 0x3ff; }
    std::uint8_t stamp() const { return static_cast<std::uint8_t>(identifier >> 10); }
    void set_stamp(std::uint8_t stamp) {
        identifier = static_cast<std::uint16_t>((identifier & 0x3ff) | (stamp & 0x3f) << 10);
    }
};

/// A routing rule of the block (GRI entry): a prefix entry, or one that matches a whole key exactly.
struct RoutingEntry {
    static constexpr std::uint16_t exact_key = 255;

    std::uint16_t mask_length = 0;  ///< `exact_key` for an exact-key entry.
    std::array<std::uint8_t, 24> mask{};
    /// The result bytes of a prefix entry, as many as its mask, or the whole key (at most an address).
    CountedOctets<24> result;
    std::uint16_t id = 0;  ///< Bits 0-14 the ordering key, bit 15 set while disabled.
    std::uint8_t hash = 0;
    KeyKind kind = KeyKind::nsap;
    std::vector<RouteRecord*> routes;  ///< Ascending rank.

    bool enabled() const { return (id & 0x8000) == 0; }
    bool exact() const { return mask_length == exact_key; }
};

/// One next hop found by route resolution.
struct RouteCacheEntry {
    Address destination;
    Address snpa;             ///< Its last `extra_count` octets are private octets.
    Address is_title;         ///< Empty for a direct route.
    std::uint16_t flags = 0;  ///< `route_flag` bits and the subnetwork's `feature::route_bits`.
    std::uint16_t holding_time = 0;
    std::uint16_t uses = 0;
    Subnetwork* subnetwork = nullptr;
    std::uint16_t stamp = 0;  ///< Inverted once deleted, so that a remembered stamp no longer matches.
    std::uint16_t index = 0;  ///< Fixed place in the cache.
    std::uint8_t hash = 0;
    std::uint16_t extra_count = 0;
    TimerElement timer;
    bool in_use = false;
    std::list<RouteCacheEntry*>::iterator use_place;

    /// The SNPA without its private octets.
    OctetSpan plain_snpa() const {
        return snpa.view().first(snpa.size() - std::min<std::size_t>(extra_count, snpa.size()));
    }
};

/// The low bits of a route's flags.
namespace route_flag {
inline constexpr std::uint16_t through_is = 1;
inline constexpr std::uint16_t direct = 2;
inline constexpr std::uint16_t all_es = 4;  ///< Exactly 4: sent to the subnetwork's all-ES group.
inline constexpr std::uint16_t kind_bits = 0x01ff;
}  // namespace route_flag

/// What a new route cache entry is made of (`ERcCre`).
struct RouteDescription {
    OctetSpan destination;
    std::uint16_t flags = 0;
    int timer = 0;  ///< 0: the holding time.
    std::uint16_t holding_time = 0;
    OctetSpan snpa;
    Subnetwork* subnetwork = nullptr;
    std::uint16_t extra_count = 0;
    OctetSpan is_title;
};

/// The route cache of one block: a fixed set of entries, found through their destination, in order of use.
class RouteCache {
public:
    /// A hit moves an entry to the front of the use list only every this many uses.
    static constexpr std::uint16_t uses_before_move = 5;

    RouteCache(std::size_t size, TimerList& timers);
    RouteCache(const RouteCache&) = delete;
    RouteCache& operator=(const RouteCache&) = delete;

    /// `ERcLoc`.
    RouteCacheEntry* find(OctetSpan destination) const;
    /// `ERcCre`: takes a free entry, else reuses the least recently used one.
    RouteCacheEntry& create(const RouteDescription& route);
    /// `ERcKil`.
    void remove(RouteCacheEntry& entry);
    /// `ERcLru`.
    void move_to_front(RouteCacheEntry& entry);
    /// Counts one use; every sixth moves the entry to the front.
    void count_use(RouteCacheEntry& entry);

    /// The entry at a fixed place, or null.
    RouteCacheEntry* at(std::size_t index) { return index < entries_.size() ? entries_[index].get() : nullptr; }
    /// Most recently used first.
    const std::list<RouteCacheEntry*>& in_use() const { return use_list_; }
    std::size_t size() const { return entries_.size(); }

    /// Changes the next hop of an entry (a redirect or a hello): a private part and an X.25 destination of the old
    /// hop go with it.
    static void redirect(RouteCacheEntry& entry, OctetSpan snpa, std::uint16_t holding_time);

private:
    TimerList& timers_;
    std::vector<std::unique_ptr<RouteCacheEntry>> entries_;
    std::vector<RouteCacheEntry*> free_;
    std::list<RouteCacheEntry*> use_list_;
    std::unordered_map<std::string, RouteCacheEntry*> index_;
    std::uint16_t unique_ = 0;  ///< `E2Iunique`.
};

}  // namespace kesta::network::esis
