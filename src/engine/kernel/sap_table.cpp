#include "engine/kernel/sap_table.h"

#include <algorithm>
#include <new>
#include <optional>

#include "engine/kernel/engine.h"
#include "engine/kernel/segment_allocator.h"
#include "engine/kernel/stop.h"

namespace kesta::kernel {

std::array<SapEntry*, sap_table_size> saptable{};

namespace {

/// The table slot of a valid index.
SapEntry*& slot(int index) {
    return saptable[static_cast<std::size_t>(index)];
}

}  // namespace

void Selector::assign(OctetSpan octets) {
    const std::size_t size = std::min({octets.size(), std::size_t{maximum()}, capacity});
    bytes[1] = static_cast<std::uint8_t>(size);
    std::copy_n(octets.begin(), size, bytes.begin() + 2);
}

Selector make_selector(std::uint8_t maximum, OctetSpan octets) {
    Selector selector;
    selector.bytes[0] = maximum;
    selector.assign(octets);
    return selector;
}

SapEntry* sap_at(int index) {
    if (index < 0 || index > sapnb) return nullptr;
    return slot(index);
}

int kestaap(int index) {
    return slot(index)->parent;
}

const std::uint8_t* osismap(int index) {
    const Selector* selector = slot(index)->selector;
    static constexpr std::uint8_t empty = 0;
    return selector ? selector->prefixed() : &empty;
}

namespace {

/// A tree deeper than this is a loop; address building stops there.
constexpr int deepest_tree = 32;
constexpr std::size_t longest_address = 255;

OctetSpan selector_octets(const Selector* selector) {
    return selector ? selector->octets() : OctetSpan{};
}

/// What a SAP without a selector adds to an address: an empty selector.
constexpr std::array<std::uint8_t, 1> empty_selector{0};

/// The octets a SAP adds to its address: the selector, with its length octet unless the SAP's selectors are raw.
OctetSpan address_part(const SapEntry& sap, const Selector* selector) {
    if (selector == nullptr) return sap.has(selector_flag::raw) ? OctetSpan{} : OctetSpan{empty_selector};
    if (sap.has(selector_flag::raw)) return selector->octets();
    return {selector->prefixed(), selector->length() + 1u};
}

/// The address of a SAP: the selectors from it towards its root, until a SAP that ends the address.
struct Address {
    std::array<std::uint8_t, longest_address> octets{};
    std::size_t size = 0;

    OctetSpan span() const { return {octets.data(), size}; }
    /// Appends a part; false, with nothing appended, when the address would grow too long.
    bool append(OctetSpan part) {
        if (size + part.size() > octets.size()) return false;
        std::copy(part.begin(), part.end(), octets.begin() + static_cast<std::ptrdiff_t>(size));
        size += part.size();
        return true;
    }
};

Address address_of(const SapEntry& sap) {
    Address address;
    const SapEntry* level = &sap;
    for (int depth = 0; level != nullptr && depth < deepest_tree; ++depth) {
        if (!level->has(selector_flag::not_in_address) && !address.append(address_part(*level, level->selector))) {
            break;
        }
        if (level->parent < 0 || level->has(selector_flag::address_end)) break;
        level = sap_at(level->parent);
    }
    return address;
}

bool selector_matches(const SapEntry& child, const Selector* stored, OctetSpan wanted) {
    const OctetSpan octets = selector_octets(stored);
    const std::size_t compared =
        child.has(selector_flag::wildcard) ? std::min(octets.size(), wanted.size()) : wanted.size();
    return octets.size() == compared && std::equal(octets.begin(), octets.end(), wanted.begin());
}

bool matches(const SapEntry& child, OctetSpan wanted) {
    if (selector_matches(child, child.selector, wanted)) return true;
    for (const SapAlias* alias = child.aliases; alias != nullptr; alias = alias->next) {
        if (selector_matches(child, alias->selector, wanted)) return true;
    }
    return false;
}

/// A record of the dynamic SAP pool: an entry with its own selector buffer and its index for good.
struct DynamicSap {
    SapEntry entry;
    Selector selector;
    DynamicSap* next_free = nullptr;
};

/// The dynamic SAP pool and the cleanup list, made by the first mount in the engine's own memory.
struct DynamicSaps {
    DynamicSap* records = nullptr;
    int record_count = 0;
    DynamicSap* free = nullptr;
    int free_count = 0;
    bool tried = false;
    std::int16_t* tbsdnoch = nullptr;  ///< Capacity `maxnbsd` = the number of records.
    std::size_t nbsdnoch = 0;
    std::size_t maxnbsd = 0;

    /// Makes the pool at the first mount; false when it could not be made, then and at every later mount.
    bool ready() {
        if (!tried) make();
        return records != nullptr;
    }

    void make() {
        tried = true;
        std::size_t empty_slots = 0;
        for (int index = 2; index <= sapnb; ++index) empty_slots += slot(index) == nullptr ? 1 : 0;
        if (empty_slots == 0) return;
        void* record_memory =
            OsiMalloc(static_cast<std::uint32_t>(empty_slots * sizeof(DynamicSap)), MemoryClass::tables);
        void* list_memory =
            OsiMalloc(static_cast<std::uint32_t>(empty_slots * sizeof(std::int16_t)), MemoryClass::tables);
        if (record_memory == nullptr || list_memory == nullptr) {
            if (record_memory != nullptr) OsiMfree(record_memory);
            if (list_memory != nullptr) OsiMfree(list_memory);
            return;
        }
        records = static_cast<DynamicSap*>(record_memory);
        for (std::size_t i = 0; i < empty_slots; ++i) ::new (&records[i]) DynamicSap{};
        tbsdnoch = static_cast<std::int16_t*>(list_memory);
        record_count = static_cast<int>(empty_slots);
        maxnbsd = empty_slots;
        // Each record has one of the empty indexes for good, in increasing order; the lowest is handed out first.
        DynamicSap* record = records;
        for (int index = 2; index <= sapnb; ++index) {
            if (slot(index) == nullptr) (record++)->entry.index = static_cast<std::int16_t>(index);
        }
        for (int i = record_count; i-- > 0;) give_back(&records[i]);
    }

    /// Gives the pool and the list back to the engine's memory; the table forgets the entries that lay in it.
    void release() {
        for (int i = 0; i < record_count; ++i) {
            if (slot(records[i].entry.index) == &records[i].entry) slot(records[i].entry.index) = nullptr;
        }
        if (records != nullptr) OsiMfree(records);
        if (tbsdnoch != nullptr) OsiMfree(tbsdnoch);
        *this = DynamicSaps{};
    }

    DynamicSap* take() {
        DynamicSap* record = free;
        if (record != nullptr) {
            free = record->next_free;
            --free_count;
        }
        return record;
    }

    void give_back(DynamicSap* record) {
        record->next_free = free;
        free = record;
        ++free_count;
    }

    /// The record of a dynamic entry, which is its first member.
    DynamicSap* record_of(const SapEntry& entry) {
        return reinterpret_cast<DynamicSap*>(const_cast<SapEntry*>(&entry));
    }
};

/// `sappool`: the dynamic SAP pool.
DynamicSaps sappool;

/// One level of a mount.
struct MountLevel {
    std::int16_t template_index = 0;
    /// The SAP of the level; minus its index while a new entry is reserved for it.
    std::int16_t result = 0;
    const std::uint8_t* selector = nullptr;  ///< Length-prefixed; null when the request has none for the level.
};

/// The most levels a walk can record: one per selector, and the one where the selectors run out.
constexpr int most_levels = mount_levels + 1;

struct MountPath {
    std::array<MountLevel, most_levels> levels{};
    int count = 0;

    MountLevel& at(int level) { return levels[static_cast<std::size_t>(level)]; }
};

/// Takes `count` records from the pool into their table slots for the lowest `count` levels of the path.
bool SapSpace(MountPath& path, int count) {
    if (!sappool.ready() || sappool.free_count < count) return false;
    for (int level = 0; level < count; ++level) {
        DynamicSap* record = sappool.take();
        slot(record->entry.index) = &record->entry;
        path.at(level).result = static_cast<std::int16_t>(-record->entry.index);
    }
    return true;
}

void link_child(SapEntry& parent, SapEntry& child) {
    child.next_sibling = parent.first_child;
    parent.first_child = child.index;
}

void unlink_child(SapEntry& parent, const SapEntry& child) {
    std::int16_t* link = &parent.first_child;
    while (*link >= 0 && *link != child.index) link = &slot(*link)->next_sibling;
    if (*link == child.index) *link = child.next_sibling;
}

/// Fills a reserved entry as a copy of its template.
void fill_mounted(SapEntry& entry, const SapEntry& model, const std::uint8_t* selector, SapEntry& parent) {
    DynamicSap& record = *sappool.record_of(entry);
    const std::int16_t index = entry.index;
    entry = model;
    record.selector =
        make_selector(longest_mounted_selector, selector ? OctetSpan{selector + 1, selector[0]} : OctetSpan{});
    entry.selector = &record.selector;
    entry.index = index;
    entry.mount = mount_word::dynamic | 1;
    entry.parent = parent.index;
    entry.first_child = -1;
    entry.channels = 0;
    entry.interface_area = {};
    link_child(parent, entry);
}

/// A SAP that a mount passes through again counts that mount; the word 0xFFFF, never full, stays as it is.
void ReuseSap(SapEntry& sap) {
    if (sap.mount == mount_word::never_full) return;
    sap.mount = static_cast<std::uint16_t>(sap.mount + 1);
}

/// Splits the request into its length-prefixed selectors.
std::optional<std::array<const std::uint8_t*, mount_levels>> split_request(OctetSpan request, int& count) {
    std::array<const std::uint8_t*, mount_levels> selectors{};
    count = 0;
    for (std::size_t at = 0; at < request.size(); at += 1u + request[at]) {
        if (count == mount_levels || at + 1u + request[at] > request.size()) return std::nullopt;
        selectors[static_cast<std::size_t>(count++)] = &request[at];
    }
    return selectors;
}

/// The octets at the front of `remaining` that name the SAP: its address, or for a SAP under a root, an alias.
std::optional<std::size_t> match_address(const SapEntry& sap, OctetSpan remaining) {
    const Address address = address_of(sap);
    if (starts_with(remaining, address.span())) return address.size;
    const SapEntry* parent = sap_at(sap.parent);
    if (parent != nullptr && parent->state != sap_state::root) return std::nullopt;
    for (const SapAlias* alias = sap.aliases; alias != nullptr; alias = alias->next) {
        const OctetSpan form = address_part(sap, alias->selector);
        if (starts_with(remaining, form)) return form.size();
    }
    return std::nullopt;
}

/// Walks up from the template, one level per selector; 0 or a refusal.
int walk_up(MountPath& path, int template_index, OctetSpan request,
            const std::array<const std::uint8_t*, mount_levels>& selectors, int count) {
    int index = template_index;
    for (int level = 0; level < most_levels; ++level) {
        SapEntry* sap = sap_at(index);
        if (sap == nullptr) return mount_error::bad_template;
        MountLevel& here = path.at(level);
        here.template_index = static_cast<std::int16_t>(index);
        here.selector = level < count ? selectors[static_cast<std::size_t>(level)] : nullptr;
        path.count = level + 1;
        if (here.selector == nullptr) {
            if (sap->mount != 0) return mount_error::unusable;
            here.result = static_cast<std::int16_t>(index);
            return 0;
        }
        if (here.selector[0] > longest_mounted_selector) return mount_error::bad_selectors;
        if (sap->is_marked()) {
            index = sap->parent;
            continue;
        }
        if (sap->mount != 0 || sap->has(selector_flag::not_in_address | selector_flag::wildcard)) {
            return mount_error::unusable;
        }
        const auto offset = static_cast<std::size_t>(here.selector - request.data());
        const OctetSpan remaining = request.subspan(offset);
        const std::optional<std::size_t> matched = match_address(*sap, remaining);
        if (!matched) return mount_error::address_mismatch;
        if (*matched != remaining.size()) return mount_error::unusable;
        here.result = static_cast<std::int16_t>(index);
        return 0;
    }
    return mount_error::bad_template;
}

/// Finds the SAPs to reuse below the end of the walk, and reserves new entries where none exists; 0 or a refusal.
/// Entries are reserved last, all at once, so that a refusal reserves nothing.
int find_or_reserve(MountPath& path, int mode) {
    for (int level = path.count - 2; level >= 0; --level) {
        MountLevel& here = path.at(level);
        const MountLevel& above = path.at(level + 1);
        const SapEntry& model = *slot(here.template_index);
        const int found = above.result < 0 ? -1 : osibuild(above.result, here.selector);
        SapEntry* sap = sap_at(found);
        if (sap == nullptr || sap->has(selector_flag::wildcard)) {
            return SapSpace(path, level + 1) ? 0 : mount_error::no_record;
        }
        if (sap->user != model.user) return mount_error::other_user;
        if (sap->mount_count() == mount_word::count_mask && sap->mount != mount_word::never_full) {
            return mount_error::no_record;
        }
        if (level == 0) {
            if (sap->upper_access != model.upper_access) return mount_error::other_upper_access;
            if (sap->mount == 0) return mount_error::static_sap;
            if (sap->mount_count() != 0 && mode + sap->mount_mode() > mount_mode::tolerant) {
                return mount_error::mode_conflict;
            }
        }
        here.result = static_cast<std::int16_t>(found);
    }
    return 0;
}

void complete_mount(MountPath& path, int mode) {
    for (int level = path.count - 2; level >= 0; --level) {
        MountLevel& here = path.at(level);
        SapEntry& parent = *slot(path.at(level + 1).result);
        if (here.result >= 0) {
            SapEntry& sap = *slot(here.result);
            if (sap.is_dynamic()) ReuseSap(sap);
            continue;
        }
        here.result = static_cast<std::int16_t>(-here.result);
        fill_mounted(*slot(here.result), *slot(here.template_index), here.selector, parent);
    }
    SapEntry& user_level = *slot(path.levels[0].result);
    if (mode > user_level.mount_mode()) {
        user_level.mount =
            static_cast<std::uint16_t>((user_level.mount & ~mount_word::mode_mask) | (mode << mount_word::mode_shift));
    }
}

/// Frees a dynamic SAP and climbs to each parent left unused.
void SapFree(SapEntry* sap) {
    while (sap != nullptr) {
        SapEntry* parent = sap_at(sap->parent);
        if (parent != nullptr) unlink_child(*parent, *sap);
        slot(sap->index) = nullptr;
        sappool.give_back(sappool.record_of(*sap));
        sap = parent;
        if (sap == nullptr || !sap->is_dynamic() || sap->mount_count() != 0 || sap->channels != 0 ||
            sap->first_child >= 0) {
            return;
        }
    }
}

bool unused_dynamic(const SapEntry& sap) {
    return sap.is_dynamic() && sap.mount_count() == 0 && sap.channels == 0;
}

}  // namespace

int osicsad(const SapEntry& sap, MutableOctetSpan output) {
    const Address address = address_of(sap);
    const std::size_t size = std::min(address.size, output.size());
    std::copy_n(address.octets.begin(), size, output.begin());
    return static_cast<int>(size);
}

const std::uint8_t* nsapresolvess(int index) {
    static std::array<std::uint8_t, longest_address + 1> area{};
    const int size = osicsad(*slot(index), MutableOctetSpan{area}.subspan(1));
    area[0] = static_cast<std::uint8_t>(size);
    return area.data();
}

int osibuild(int parent, const std::uint8_t* selector) {
    const SapEntry* sap = sap_at(parent);
    if (sap == nullptr || sap->is_marked()) return -1;
    const OctetSpan wanted = selector ? OctetSpan{selector + 1, selector[0]} : OctetSpan{};
    for (int child = sap->first_child; child >= 0;) {
        const SapEntry* entry = sap_at(child);
        if (entry == nullptr) break;
        if (!entry->is_marked() && matches(*entry, wanted)) return child;
        child = entry->next_sibling;
    }
    return -1;
}

int SapLMount(int template_index, int mode, OctetSpan request) {
    if (!engine_started()) return mount_error::not_started;
    const SapEntry* model = sap_at(template_index);
    if (model == nullptr || !model->is_marked()) return mount_error::bad_template;
    if (request.empty()) return mount_error::no_request;

    int count = 0;
    const auto selectors = split_request(request, count);
    if (!selectors) return mount_error::bad_selectors;
    MountPath path;
    if (const int refusal = walk_up(path, template_index, request, *selectors, count); refusal != 0) return refusal;
    if (model->user == nullptr || model->user != GCB.upper_boundary) return mount_error::not_upper_boundary;
    // Nothing has changed before this point: a refusal leaves the table as it was.
    if (const int refusal = find_or_reserve(path, mode); refusal != 0) return refusal;
    complete_mount(path, mode);
    return path.levels[0].result;
}

int SapUmount(int index, bool clear_mode) {
    SapEntry* sap = sap_at(index);
    if (sap == nullptr || sap->user != GCB.upper_boundary) return index;
    for (SapEntry* level = sap; level != nullptr && level->mount_count() != 0; level = sap_at(level->parent)) {
        if (level->mount != mount_word::never_full) level->mount = static_cast<std::uint16_t>(level->mount - 1);
    }
    if (clear_mode) sap->mount &= static_cast<std::uint16_t>(~mount_word::mode_mask);
    if (unused_dynamic(*sap)) SapFree(sap);
    return index;
}

int SapMark(int index, int levels) {
    if (levels == 0) return mark_error::no_levels;
    if (levels > most_marked_levels) return mark_error::unusable;
    SapEntry* sap = sap_at(index);
    if (sap == nullptr) return mark_error::bad_index;
    if (sap->user != GCB.upper_boundary) return mark_error::not_upper_boundary;
    std::array<SapEntry*, most_marked_levels> chain{};
    SapEntry* level = sap;
    for (int step = 0; step < levels; ++step) {
        if (level->parent < 0 || sap_at(level->parent) == nullptr || level->state == sap_state::root ||
            level->is_dynamic()) {
            return mark_error::unusable;
        }
        if (level->channels != 0) return mark_error::has_channels;
        chain[static_cast<std::size_t>(step)] = level;
        level = sap_at(level->parent);
    }
    if (level->is_dynamic()) return mark_error::unusable;
    for (int step = 0; step < levels; ++step) chain[static_cast<std::size_t>(step)]->mount = mount_word::marked;
    return 0;
}

void osichksap() {
    for (SapEntry* entry : saptable) {
        if (entry != nullptr) entry->first_child = entry->next_sibling = -1;
    }
    for (int index = sapnb; index >= 0; --index) {
        SapEntry* entry = slot(index);
        if (entry == nullptr) continue;
        if (SapEntry* parent = sap_at(entry->parent)) link_child(*parent, *entry);
    }
}

void SapNoChan(int index) {
    if (sappool.nbsdnoch >= sappool.maxnbsd) osiexit(stop::no_control_block);
    sappool.tbsdnoch[sappool.nbsdnoch++] = static_cast<std::int16_t>(index);
}

void SapClnUp() {
    for (std::size_t listed = 0; listed < sappool.nbsdnoch; ++listed) {
        SapEntry* sap = sap_at(sappool.tbsdnoch[listed]);
        if (sap == nullptr || sap->channels != 0) continue;
        for (SapEntry* child = sap_at(sap->first_child); child != nullptr; child = sap_at(child->first_child)) {
            sap = child;
        }
        if (unused_dynamic(*sap)) SapFree(sap);
    }
    sappool.nbsdnoch = 0;
}

void install_sap(SapEntry& entry) {
    slot(entry.index) = &entry;
}

void reset_sap_table() {
    saptable.fill(nullptr);
    sappool.release();
}

void release_dynamic_saps() {
    sappool.release();
}

DynamicSapCensus dynamic_sap_census() {
    return {sappool.record_count, sappool.free_count};
}

}  // namespace kesta::kernel
