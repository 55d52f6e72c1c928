#include "engine/network/esis/route_records.h"

#include "engine/network/esis/circuit_hooks.h"

namespace kesta::network::esis {
namespace {

/// The entry stops sending through the X.25 destination of its old next hop.
void leave_circuits(RouteCacheEntry& entry) {
    if (circuit_hooks.route_left) circuit_hooks.route_left(entry);
}

}  // namespace

RouteCache::RouteCache(std::size_t size, TimerList& timers) : timers_(timers) {
    entries_.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        auto entry = std::make_unique<RouteCacheEntry>();
        entry->index = static_cast<std::uint16_t>(i);
        RouteCacheEntry* place = entry.get();
        entry->timer.on_expiry = [this, place] { remove(*place); };
        entries_.push_back(std::move(entry));
    }
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) free_.push_back(entry->get());
}

RouteCacheEntry* RouteCache::find(OctetSpan destination) const {
    auto found = index_.find(address_key(destination));
    return found == index_.end() ? nullptr : found->second;
}

RouteCacheEntry& RouteCache::create(const RouteDescription& route) {
    const int timer = route.timer == 0 ? route.holding_time : route.timer;
    RouteCacheEntry* entry = nullptr;
    if (!free_.empty()) {
        entry = free_.back();
        free_.pop_back();
        entry->in_use = true;
        use_list_.push_front(entry);
        entry->use_place = use_list_.begin();
        timers_.arm(entry->timer, timer, TimerKind::route_cache);
    } else {
        entry = use_list_.back();
        move_to_front(*entry);
        index_.erase(address_key(entry->destination.view()));
        leave_circuits(*entry);
        if (entry->timer.armed())
            entry->timer.set_remaining(static_cast<std::int16_t>(std::min(timer, TimerList::longest_time)));
        else
            timers_.arm(entry->timer, timer, TimerKind::route_cache);
    }
    // A destination is cached once: an older entry for it gives way.
    if (RouteCacheEntry* older = find(route.destination)) remove(*older);

    entry->hash = address_hash(route.destination);
    entry->holding_time = route.holding_time;
    entry->uses = 0;
    entry->subnetwork = route.subnetwork;
    entry->stamp = ++unique_;
    entry->flags = route.flags;
    entry->is_title.assign(route.is_title.first(std::min(route.is_title.size(), Address::capacity)));
    entry->destination.assign(route.destination.first(std::min(route.destination.size(), Address::capacity)));
    entry->snpa.assign(route.snpa.first(std::min(route.snpa.size(), Address::capacity)));
    entry->extra_count = std::min<std::uint16_t>(route.extra_count, entry->snpa.length);
    index_[address_key(entry->destination.view())] = entry;
    return *entry;
}

void RouteCache::remove(RouteCacheEntry& entry) {
    if (!entry.in_use) return;
    use_list_.erase(entry.use_place);
    entry.in_use = false;
    auto indexed = index_.find(address_key(entry.destination.view()));
    if (indexed != index_.end() && indexed->second == &entry) index_.erase(indexed);
    entry.timer.stop();
    leave_circuits(entry);
    entry.extra_count = 0;
    entry.stamp = static_cast<std::uint16_t>(~entry.stamp);
    free_.push_back(&entry);
}

void RouteCache::move_to_front(RouteCacheEntry& entry) {
    entry.uses = 0;
    if (!entry.in_use || entry.use_place == use_list_.begin()) return;
    use_list_.splice(use_list_.begin(), use_list_, entry.use_place);
}

void RouteCache::count_use(RouteCacheEntry& entry) {
    if (++entry.uses > uses_before_move) move_to_front(entry);
}

void RouteCache::redirect(RouteCacheEntry& entry, OctetSpan snpa, std::uint16_t holding_time) {
    leave_circuits(entry);
    entry.holding_time = holding_time;
    entry.timer.set_remaining(static_cast<std::int16_t>(std::min<int>(holding_time, TimerList::longest_time)));
    entry.snpa.assign(snpa.first(std::min(snpa.size(), Address::capacity)));
    entry.extra_count = 0;
}

}  // namespace kesta::network::esis
