// The records of an ES-IS block: subnetworks and their types, local attachments, the end systems and intermediate
// systems heard or entered with their SNPAs, the address-mapping (SII) and routing (GRI) rules, and the pools that
// bound each table.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/counted_octets.h"
#include "engine/network/esis/timer_list.h"

namespace kesta::network::esis {

/// An NSAP, a network entity title or an SNPA as the tables hold it: a length octet and at most 23 octets.
using Address = CountedOctets<23>;

/// `EHcode`: the exclusive-or of the length and every octet of an address.
std::uint8_t address_hash(OctetSpan address);

/// The key that the hash maps of the tables use for an address.
inline std::string address_key(OctetSpan address) {
    return std::string(reinterpret_cast<const char*>(address.data()), address.size());
}

/// What a kind of subnetwork tells the tables.
struct SubnetworkType {
    Address all_is;  ///< Group SNPA that reaches every IS.
    Address all_es;  ///< Group SNPA that reaches every ES.
    std::uint16_t largest_sdu = 0;
};

/// The subnetwork types of the LAN SAPs: 0 an 802 LAN (ISO 9542 clause 6.8, ISO 8802-2 group addresses), 1 one
/// without group addresses.
const SubnetworkType& subnetwork_type(unsigned number);
inline constexpr unsigned subnetwork_type_count = 2;

/// The behaviour bits of a subnetwork ("Features").
namespace feature {
inline constexpr std::uint16_t send_redirects = 0x0001;
inline constexpr std::uint16_t obey_redirects = 0x0002;
inline constexpr std::uint16_t send_is_hellos = 0x0004;
inline constexpr std::uint16_t send_es_hellos = 0x0008;
inline constexpr std::uint16_t record_is_hellos = 0x0010;
inline constexpr std::uint16_t record_es_hellos = 0x0020;
inline constexpr std::uint16_t default_all_es = 0x0040;
inline constexpr std::uint16_t default_is = 0x0080;
inline constexpr std::uint16_t refresh_from_traffic = 0x0100;
inline constexpr std::uint16_t relayed = 0x0200;
inline constexpr std::uint16_t x25_circuits = 0x0400;
inline constexpr std::uint16_t sap_in_snpa = 0x0800;
inline constexpr std::uint16_t all = 0x0fff;
/// The bits that every route cache entry of the subnetwork carries in its flags.
inline constexpr std::uint16_t route_bits = 0xfe00;
}  // namespace feature

/// The subnetwork's "flags" octet.
namespace subnetwork_flag {
inline constexpr std::uint8_t clnp_checksum = 0x01;
inline constexpr std::uint8_t esis_checksum = 0x02;
}  // namespace subnetwork_flag

/// The subnetwork's state octet: it carries traffic only with both bits.
namespace subnetwork_state {
inline constexpr std::uint8_t attachment_up = 0x01;
inline constexpr std::uint8_t defined = 0x02;
inline constexpr std::uint8_t usable = attachment_up | defined;
}  // namespace subnetwork_state

/// A bounded supply of records of one kind: a table takes a record only while its pool has one, so it never grows
/// beyond what the operator reserved.
template <class Record>
class Pool {
public:
    /// `setpool`: adds `count` new records; false, with nothing added, when the memory cannot be had.
    bool reserve(std::size_t count) {
        std::vector<std::unique_ptr<Record>> added;
        if (count == 0) return true;
        try {
            added.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                Record* record = new (std::nothrow) Record;
                if (!record) return false;
                added.emplace_back(record);
            }
            free_.reserve(free_.size() + count);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (auto& record : added) free_.push_back(std::move(record));
        return true;
    }

    bool empty() const { return free_.empty(); }
    std::size_t available() const { return free_.size(); }

    /// A fresh record, or null when the pool is empty.
    std::unique_ptr<Record> take() {
        if (free_.empty()) return nullptr;
        auto record = std::move(free_.back());
        free_.pop_back();
        if constexpr (std::is_move_assignable_v<Record>) *record = Record{};
        return record;
    }

    void give_back(std::unique_ptr<Record> record) {
        if (record) free_.push_back(std::move(record));
    }

private:
    std::vector<std::unique_ptr<Record>> free_;
};

struct Subnetwork;
struct StationEntry;
class StationTable;

/// One SNPA at which an ES or IS was heard or entered. A locked element (no running timer) never expires and no
/// hello changes it.
struct SnpaElement {
    StationEntry* owner = nullptr;
    Address snpa;
    std::uint16_t holding_time = 0;  ///< Seconds.
    TimerElement timer;

    bool locked() const { return !timer.armed(); }
};

/// An end system (keyed by NSAP) or an intermediate system (keyed by network entity title) of one subnetwork.
struct StationEntry {
    Address key;
    std::uint8_t hash = 0;
    Subnetwork* subnetwork = nullptr;
    StationTable* table = nullptr;
    std::list<std::unique_ptr<SnpaElement>> elements;

    SnpaElement* first_element() const { return elements.empty() ? nullptr : elements.front().get(); }
};

/// Why an ES or IS entry could not be made (`E2IErr`).
enum class TableError : std::uint8_t {
    none = 0,
    no_element = 1,
    no_entry = 2,
    locked = 3,
};

/// An address-mapping rule of one subnetwork (SII entry).
struct MappingRule {
    std::uint16_t mask_length = 0;
    std::array<std::uint8_t, 24> mask{};
    std::array<std::uint8_t, 24> result{};
    std::uint16_t id = 0;  ///< Ordering key in bits 0-14; bit 15 set while disabled.
    std::uint16_t skip = 0;
    std::uint16_t snpa_length = 0;  ///< 0: look the destination up in the ES table.
    std::uint16_t snpa_format = 0;
    CountedOctets<8> extra;  ///< "Private": appended to the SNPA.

    bool enabled() const { return (id & 0x8000) == 0; }
};

/// A local attachment of a subnetwork to this system.
struct Attachment {
    bool up = false;
    Address name;  ///< Its own SNPA.
    std::uint16_t number = 0;
    Subnetwork* subnetwork = nullptr;
    TimerElement hello_is;  ///< Element A.
    TimerElement hello_es;  ///< Element B: the ES hello, or the idle check of X.25 circuits.
    std::uint16_t x25_sap = 0;
    /// Counters of CLNP traffic through the attachment: eight 16-bit and four 32-bit for the CLNP entity.
    std::vector<std::uint16_t> short_counters;
    std::vector<std::uint32_t> long_counters;
};

/// The ES or the IS table of one subnetwork: its entries newest first, found again through their key.
class StationTable {
public:
    Pool<StationEntry> entries;
    Pool<SnpaElement>* elements = nullptr;  ///< The subnetwork's element pool, shared by both tables.

    StationEntry* find(OctetSpan key) const;
    /// The entries, most recently created first.
    const std::list<std::unique_ptr<StationEntry>>& list() const { return list_; }
    std::size_t size() const { return list_.size(); }

    /// Links a new entry in, first in the list.
    StationEntry& insert(std::unique_ptr<StationEntry> entry);
    /// Unlinks an entry, with its elements, and returns them all to their pools.
    void remove(StationEntry& entry);

private:
    std::list<std::unique_ptr<StationEntry>> list_;
    std::unordered_map<std::string, StationEntry*> index_;
};

/// One subnetwork reached through the block's SAP.
struct Subnetwork {
    const SubnetworkType* type = nullptr;
    std::vector<Attachment*> attachments;
    std::uint16_t index = 0;
    std::uint16_t key = 0;  ///< The operator's key ("define"), initially the index.
    CountedOctets<5> id;    ///< The operator's name ("define").
    std::uint8_t state = subnetwork_state::defined;
    std::uint8_t partial = 0;          ///< Non-zero: resolution also finds end systems that no SII rule covers.
    std::uint8_t flags = 0;            ///< `subnetwork_flag` bits.
    std::uint8_t protocol_subset = 2;  ///< 0 inactive, 1 non-segmenting, 2 and 3 full protocol.
    std::uint16_t features = 0;
    std::uint16_t is_hello_period = 1;     ///< "CT IS Timer", seconds.
    std::uint16_t es_hello_period = 1;     ///< "CT ES Timer", seconds.
    std::uint16_t local_holding_time = 1;  ///< "Local HT Timer", seconds.

    Pool<MappingRule> rule_pool;
    std::list<std::unique_ptr<MappingRule>> rules;  ///< Ascending "Id" (bits 0-14).
    Pool<SnpaElement> element_pool;
    StationTable end_systems;
    StationTable intermediate_systems;

    Subnetwork() {
        end_systems.elements = &element_pool;
        intermediate_systems.elements = &element_pool;
    }
    Subnetwork(const Subnetwork&) = delete;
    Subnetwork& operator=(const Subnetwork&) = delete;

    bool usable() const { return state == subnetwork_state::usable; }
    bool has(std::uint16_t bits) const { return (features & bits) != 0; }
    /// Whether a "Subnet" selector names it: by index, or by key when bit 15 is set.
    bool selected_by(std::int32_t selector) const {
        if (selector & 0x8000) return key == (selector & 0x7fff);
        return selector == index;
    }
};

}  // namespace kesta::network::esis
