#include "engine/network/esis/block.h"

#include <algorithm>

#include "base/semi_octets.h"
#include "engine/network/esis/circuit_hooks.h"
#include "engine/network/esis/pdu.h"

namespace kesta::network::esis {

std::uint8_t address_hash(OctetSpan address) {
    auto hash = static_cast<std::uint8_t>(address.size());
    for (std::uint8_t octet : address) hash ^= octet;
    return hash;
}

const SubnetworkType& subnetwork_type(unsigned number) {
    static const std::array<SubnetworkType, subnetwork_type_count> types = [] {
        std::array<SubnetworkType, subnetwork_type_count> made{};
        constexpr std::array<std::uint8_t, 6> all_is{0x09, 0x00, 0x2B, 0x00, 0x00, 0x05};
        constexpr std::array<std::uint8_t, 6> all_es{0x09, 0x00, 0x2B, 0x00, 0x00, 0x04};
        made[0].all_is.assign(all_is);
        made[0].all_es.assign(all_es);
        made[0].largest_sdu = 1487;
        made[1].largest_sdu = 4500;
        return made;
    }();
    return types[number < subnetwork_type_count ? number : 0];
}

namespace {

/// A subnetwork's semi-octet: the type in its two high bits, its attachments less one in the two low ones.
constexpr unsigned subnetwork_type_shift = 2;
constexpr std::uint8_t attachments_less_one = 0x03;

}  // namespace

std::vector<SubnetworkDescription> describe_subnetworks(OctetSpan description, unsigned count,
                                                        std::span<const Address> names) {
    std::vector<SubnetworkDescription> subnetworks(std::min<std::size_t>(count, most_subnetworks));
    std::size_t next_name = 0;
    for (std::size_t k = 0; k < subnetworks.size(); ++k) {
        const std::uint8_t half = k < semi_octet_count(description) ? semi_octet(description, k) : 0;
        auto& subnetwork = subnetworks[k];
        const unsigned type = half >> subnetwork_type_shift;
        subnetwork.type = type < subnetwork_type_count ? type : 0;
        subnetwork.attachment_names.resize((half & attachments_less_one) + 1u);
        for (auto& name : subnetwork.attachment_names)
            if (next_name < names.size()) name = names[next_name++];
    }
    return subnetworks;
}

EsisBlock::EsisBlock(std::uint16_t sap_index, std::span<const SubnetworkDescription> descriptions, OctetSpan own_title,
                     TimerList& timer_list, BlockSizes sizes)
    : sap(sap_index), timers(timer_list), cache(sizes.route_cache, timer_list) {
    title.assign(own_title.first(std::min(own_title.size(), Address::capacity)));
    entry_pool.reserve(sizes.routing_entries);
    route_records.resize(std::min<std::size_t>(sizes.route_records, 0x3ff));
    for (std::size_t i = 0; i < route_records.size(); ++i) {
        route_records[i].identifier = static_cast<std::uint16_t>(i + 1);
        free_routes.push_back(&route_records[route_records.size() - 1 - i]);
    }
    for (const auto& description : descriptions.first(std::min(descriptions.size(), most_subnetworks))) {
        auto subnetwork = std::make_unique<Subnetwork>();
        subnetwork->type = &subnetwork_type(description.type);
        subnetwork->index = subnetwork->key = static_cast<std::uint16_t>(subnetworks.size());
        subnetwork->features = description.features;
        subnetwork->partial = description.partial;
        for (const Address& name : description.attachment_names) {
            auto attachment = std::make_unique<Attachment>();
            attachment->number = static_cast<std::uint16_t>(attachments.size());
            attachment->name = name;
            attachment->subnetwork = subnetwork.get();
            Attachment* place = attachment.get();
            attachment->hello_is.on_expiry = [this, place] { send_is_hello(*place); };
            attachment->hello_es.on_expiry = [this, place] { send_es_hello(*place); };
            subnetwork->attachments.push_back(place);
            attachments.push_back(std::move(attachment));
        }
        subnetworks.push_back(std::move(subnetwork));
    }
}

Subnetwork* EsisBlock::select(std::int32_t selector) const {
    for (const auto& subnetwork : subnetworks)
        if (subnetwork->selected_by(selector)) return subnetwork.get();
    return nullptr;
}

// ES and IS tables

StationEntry* StationTable::find(OctetSpan key) const {
    auto found = index_.find(address_key(key));
    return found == index_.end() ? nullptr : found->second;
}

StationEntry& StationTable::insert(std::unique_ptr<StationEntry> entry) {
    StationEntry& inserted = *entry;
    inserted.table = this;
    index_[address_key(inserted.key.view())] = &inserted;
    list_.push_front(std::move(entry));
    return inserted;
}

void StationTable::remove(StationEntry& entry) {
    for (auto& element : entry.elements) {
        element->timer.stop();
        elements->give_back(std::move(element));
    }
    entry.elements.clear();
    index_.erase(address_key(entry.key.view()));
    auto place = std::ranges::find_if(list_, [&](const auto& held) { return held.get() == &entry; });
    if (place == list_.end()) return;
    auto record = std::move(*place);
    list_.erase(place);
    entries.give_back(std::move(record));
}

void EsisBlock::arm_element(SnpaElement& element, TimerKind kind, int timer) {
    if (timer == 0) {
        element.timer.stop();
        return;
    }
    element.timer.on_expiry = [this, &element] { remove_element(element); };
    timers.arm(element.timer, timer, kind);
}

TableError EsisBlock::record_station(Subnetwork& subnetwork, StationTable& table, TimerKind kind, OctetSpan key,
                                     int timer, std::uint16_t holding_time, OctetSpan snpa, bool zero_withdraws) {
    if (key.size() > Address::capacity || snpa.size() > Address::capacity) return TableError::no_entry;
    const bool withdraws = zero_withdraws && timer == 0;
    StationEntry* entry = table.find(key);
    if (entry) {
        auto same = std::ranges::find_if(entry->elements,
                                         [&](const auto& held) { return same_octets(held->snpa.view(), snpa); });
        if (same != entry->elements.end()) {
            SnpaElement& element = **same;
            if (element.locked()) return TableError::locked;
            if (withdraws) {
                remove_element(element);
                return TableError::none;
            }
            element.holding_time = holding_time;
            arm_element(element, kind, timer);
            return TableError::none;
        }
    }
    if (withdraws) return TableError::none;
    if (!entry && table.entries.empty()) return TableError::no_entry;
    if (table.elements->empty()) return TableError::no_element;
    auto element = table.elements->take();
    if (!entry) {
        auto fresh = table.entries.take();
        fresh->key.assign(key);
        fresh->hash = address_hash(key);
        fresh->subnetwork = &subnetwork;
        fresh->elements.clear();
        entry = &table.insert(std::move(fresh));
    }
    element->owner = entry;
    element->snpa.assign(snpa);
    element->holding_time = holding_time;
    SnpaElement& placed = *element;
    entry->elements.push_back(std::move(element));
    arm_element(placed, kind, timer);
    return TableError::none;
}

TableError EsisBlock::record_end_system(Subnetwork& subnetwork, OctetSpan nsap, int timer, std::uint16_t holding_time,
                                        OctetSpan snpa, bool zero_withdraws) {
    return record_station(subnetwork, subnetwork.end_systems, TimerKind::es_snpa, nsap, timer, holding_time, snpa,
                          zero_withdraws);
}

TableError EsisBlock::record_intermediate_system(Subnetwork& subnetwork, OctetSpan is_title, int timer,
                                                 std::uint16_t holding_time, OctetSpan snpa) {
    return record_station(subnetwork, subnetwork.intermediate_systems, TimerKind::is_snpa, is_title, timer,
                          holding_time, snpa, true);
}

void EsisBlock::remove_element(SnpaElement& element) {
    StationEntry& entry = *element.owner;
    element.timer.stop();
    if (entry.elements.size() == 1) {
        entry.table->remove(entry);
        return;
    }
    auto place = std::ranges::find_if(entry.elements, [&](const auto& held) { return held.get() == &element; });
    auto record = std::move(*place);
    entry.elements.erase(place);
    entry.table->elements->give_back(std::move(record));
}

// Attachments and hellos

std::uint8_t EsisBlock::attachment_up(std::size_t number, std::optional<OctetSpan> snpa) {
    Attachment* found = attachment(number);
    if (!found) return 4;
    if (found->up) return 1;
    found->up = true;
    if (snpa) found->name.assign(snpa->first(std::min(snpa->size(), Address::capacity)));
    Subnetwork& subnetwork = *found->subnetwork;
    subnetwork.state |= subnetwork_state::attachment_up;
    if (subnetwork.has(feature::send_is_hellos)) timers.arm(found->hello_is, 1, TimerKind::is_hello);
    if (subnetwork.has(feature::x25_circuits))
        timers.arm(found->hello_es, 60, TimerKind::circuit_idle);
    else if (subnetwork.has(feature::send_es_hellos))
        timers.arm(found->hello_es, 1, TimerKind::es_hello);
    return 0;
}

std::uint8_t EsisBlock::attachment_down(std::size_t number) {
    Attachment* found = attachment(number);
    if (!found) return 4;
    if (!found->up) return 1;
    found->up = false;
    found->hello_is.stop();
    found->hello_es.stop();
    Subnetwork& subnetwork = *found->subnetwork;
    if (subnetwork.has(feature::x25_circuits) && circuit_hooks.attachment_down) circuit_hooks.attachment_down(*found);
    subnetwork.state &= subnetwork_state::defined;
    if (std::ranges::any_of(subnetwork.attachments, [](const Attachment* a) { return a->up; }))
        subnetwork.state |= subnetwork_state::attachment_up;
    return 0;
}

void EsisBlock::send_is_hello(Attachment& attachment) {
    Subnetwork& subnetwork = *attachment.subnetwork;
    if (subnetwork.has(feature::x25_circuits)) return;
    // An ISH without a title is no PDU that a receiver may accept (ISO 9542 clause 7.3.6).
    if (port && port->active() && !title.empty()) {
        Octets pdu = encode_intermediate_system_hello(
            title.view(), static_cast<std::uint16_t>(std::min(2 * subnetwork.is_hello_period, 0xffff)),
            subnetwork.flags & subnetwork_flag::esis_checksum);
        port->send(*this, attachment, subnetwork.type->all_es.view(), std::move(pdu));
    }
    timers.arm(attachment.hello_is, subnetwork.is_hello_period, TimerKind::is_hello);
}

void EsisBlock::send_es_hello(Attachment& attachment) {
    Subnetwork& subnetwork = *attachment.subnetwork;
    if (subnetwork.has(feature::x25_circuits)) {
        if (circuit_hooks.idle_check) circuit_hooks.idle_check(attachment);
        timers.arm(attachment.hello_es, 60, TimerKind::circuit_idle);
        return;
    }
    if (port && port->active()) {
        std::vector<Address> nsaps = port->announced_nsaps(*this, attachment, most_announced);
        std::vector<OctetSpan> announced;
        for (const Address& nsap : nsaps) {
            if (announced.size() == most_announced) break;
            announced.push_back(nsap.view());
        }
        Octets pdu = encode_end_system_hello(
            announced, static_cast<std::uint16_t>(std::min(2 * subnetwork.es_hello_period, 0xffff)),
            subnetwork.flags & subnetwork_flag::esis_checksum);
        port->send(*this, attachment, subnetwork.type->all_is.view(), std::move(pdu));
    }
    timers.arm(attachment.hello_es, subnetwork.es_hello_period, TimerKind::es_hello);
}

// Route records

std::uint8_t EsisBlock::next_route_stamp() {
    ++route_stamps;
    if ((route_stamps & 0x3f) == 0) ++route_stamps;
    return static_cast<std::uint8_t>(route_stamps & 0x3f);
}

RouteRecord* EsisBlock::route_by_identifier(std::uint16_t identifier) {
    const std::size_t place = identifier & 0x3ff;
    if (place == 0 || place > route_records.size() || (identifier >> 10) == 0) return nullptr;
    RouteRecord& record = route_records[place - 1];
    return record.identifier == identifier ? &record : nullptr;
}

}  // namespace kesta::network::esis
