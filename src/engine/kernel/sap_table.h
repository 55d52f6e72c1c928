// The SAP table `saptable`: every service access point of the engine, and the tree that gives each its address.
//
// A SAP's parent is the SAP of the layer below through which it is reached, so that walking from a SAP to its root
// collects its full address (presentation selector, session selector, transport selector, network address). Users
// mount their own addresses on marked template SAPs: a mount finds or creates a dynamic SAP for each level, and
// dynamic SAPs are freed once no mount and no channel uses them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/octets.h"

namespace kesta::kernel {

struct lecb;

/// A selector buffer: its maximum length, then a length-prefixed octet string.
struct Selector {
    static constexpr std::size_t capacity = 64;
    std::array<std::uint8_t, capacity + 2> bytes{};

    std::uint8_t maximum() const { return bytes[0]; }
    std::uint8_t length() const { return bytes[1]; }
    OctetSpan octets() const { return {bytes.data() + 2, length()}; }
    /// The length octet and the octets, as the layers read and compare them.
    const std::uint8_t* prefixed() const { return bytes.data() + 1; }
    std::uint8_t* prefixed() { return bytes.data() + 1; }
    /// Stores `octets`; those beyond the maximum are cut off.
    void assign(OctetSpan octets);
};

/// Makes a selector buffer of the given maximum holding `octets`.
Selector make_selector(std::uint8_t maximum, OctetSpan octets = {});

struct SapAlias {
    Selector* selector = nullptr;
    SapAlias* next = nullptr;
};

namespace selector_flag {
inline constexpr std::uint8_t not_in_address = 0x01;  ///< Root and subnetwork SAPs.
inline constexpr std::uint8_t raw = 0x02;             ///< In the address without its length octet.
inline constexpr std::uint8_t address_end = 0x04;     ///< Address building stops after this SAP.
inline constexpr std::uint8_t wildcard = 0x08;        ///< Matches every selector it is a prefix of.
inline constexpr std::uint8_t search_mark = 0x80;     ///< The operator's SAP search only.
}  // namespace selector_flag

namespace mount_word {
inline constexpr std::uint16_t dynamic = 0x8000;  ///< Made by a mount, freed when unused.
inline constexpr std::uint16_t marked = 0x4000;   ///< A template that mounts walk through.
inline constexpr std::uint16_t mode_mask = 0x3000;
inline constexpr int mode_shift = 12;
inline constexpr std::uint16_t count_mask = 0x00FF;
inline constexpr std::uint16_t never_full = 0xFFFF;
}  // namespace mount_word

/// The state of a SAP.
namespace sap_state {
inline constexpr std::int16_t open = 0;
inline constexpr std::int16_t stopped = 1;
inline constexpr std::int16_t root = 2;  ///< Never carries channels or connectionless traffic.
}  // namespace sap_state

/// Service numbers.
namespace service {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t connection_network = 1;
inline constexpr std::uint8_t connectionless_network = 2;
inline constexpr std::uint8_t lan_subnetwork = 3;
inline constexpr std::uint8_t x25_subnetwork = 4;
inline constexpr std::uint8_t presentation = 6;
inline constexpr std::uint8_t transport = 7;
inline constexpr std::uint8_t session = 8;
inline constexpr std::uint8_t acse = 28;
inline constexpr std::uint8_t rose = 29;
}  // namespace service

/// Lower access method numbers.
namespace access_method {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t loopback = 2;
inline constexpr std::uint8_t timer = 5;
inline constexpr std::uint8_t lan = 7;
inline constexpr std::uint8_t rfc1006 = 10;
inline constexpr std::uint8_t x25 = 12;
}  // namespace access_method

/// Upper access methods: how interactions leaving upward reach their user.
namespace upper_access {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t programming_interface = 3;
inline constexpr std::uint8_t service_routine = 4;
}  // namespace upper_access

/// One entry of the SAP table.
struct SapEntry {
    lecb* user = nullptr;      ///< Receives interactions travelling up.
    lecb* provider = nullptr;  ///< Receives interactions travelling down.
    std::int16_t parent = -1;
    std::int16_t first_child = -1;
    std::int16_t next_sibling = -1;
    std::int16_t state = sap_state::open;
    Selector* selector = nullptr;
    void* user_context = nullptr;      ///< `GCCP` for connectionless interactions delivered to the user.
    void* provider_context = nullptr;  ///< The same for the provider.
    std::uint8_t trace = 0;            ///< Non-zero: every transfer on this SAP is traced.
    std::uint8_t spare = 0;
    std::int16_t index = 0;
    std::uint8_t selector_flags = 0;
    std::uint8_t service = service::none;
    std::uint8_t lower_access = access_method::none;
    std::uint8_t upper_access = upper_access::none;
    std::array<std::uint8_t, 8> subnetwork{};  ///< The access methods' and the routing entity's.
    SapAlias* aliases = nullptr;
    std::array<std::uint8_t, 32> interface_area{};  ///< The driver's upper interfaces'.
    std::uint16_t channels = 0;
    std::array<std::uint8_t, 4> options{};  ///< Set by the operator, read by the layers.
    std::uint16_t mount = 0;

    bool has(std::uint8_t flag) const { return (selector_flags & flag) != 0; }
    bool is_dynamic() const { return (mount & mount_word::dynamic) != 0; }
    bool is_marked() const { return (mount & mount_word::marked) != 0; }
    int mount_count() const { return mount & mount_word::count_mask; }
    int mount_mode() const { return (mount & mount_word::mode_mask) >> mount_word::mode_shift; }
};

/// The highest SAP index.
inline constexpr int sapnb = 1100;
inline constexpr int sap_table_size = sapnb + 1;
extern std::array<SapEntry*, sap_table_size> saptable;

/// The entry at `index`, or null when the index is out of range or the slot empty.
SapEntry* sap_at(int index);

/// Mount modes.
namespace mount_mode {
inline constexpr int shared = 0;
inline constexpr int tolerant = 1;  ///< Tolerates shared mounts, but no second mount of mode 1 or more.
inline constexpr int exclusive = 2;
}  // namespace mount_mode

/// Refusals of `SapLMount` and `SapMark`.
namespace mount_error {
inline constexpr int no_request = -1;
inline constexpr int bad_template = -2;
inline constexpr int not_upper_boundary = -3;
inline constexpr int unusable = -4;
inline constexpr int other_user = -5;
inline constexpr int other_upper_access = -6;
inline constexpr int static_sap = -7;
inline constexpr int mode_conflict = -8;
inline constexpr int no_record = -9;
inline constexpr int bad_selectors = -10;
inline constexpr int not_started = -11;
inline constexpr int address_mismatch = -12;
}  // namespace mount_error
namespace mark_error {
inline constexpr int no_levels = -1;
inline constexpr int bad_index = -2;
inline constexpr int not_upper_boundary = -3;
inline constexpr int unusable = -4;
inline constexpr int has_channels = -5;
}  // namespace mark_error

/// The most levels a mount request has, and the longest selector in it.
inline constexpr int mount_levels = 10;
inline constexpr int longest_mounted_selector = 32;
inline constexpr int most_marked_levels = 8;

/// Mounts the request (length-prefixed selectors, the user level first) on the template SAP; the index of the
/// mounted user-level SAP, or a `mount_error`.
int SapLMount(int template_index, int mode, OctetSpan request);
/// Takes one mount off the SAP and its ancestors, and frees what is left unused; returns the index.
int SapUmount(int index, bool clear_mode);
/// Marks the SAP and the levels below it as templates; 0 or a `mark_error`.
int SapMark(int index, int levels);

/// The child of `parent` whose selector or an alias matches `selector` (length-prefixed; null for the empty one),
/// or -1.
int osibuild(int parent, const std::uint8_t* selector);
/// The parent index of a valid SAP.
int kestaap(int index);
/// The selector of a valid SAP, length-prefixed.
const std::uint8_t* osismap(int index);
/// Writes the address of the SAP (without its total length octet) into `output`; the number of octets written.
int osicsad(const SapEntry& sap, MutableOctetSpan output);
/// The full address of a valid SAP: a total length octet, then the address, in a static area that the next call
/// overwrites.
const std::uint8_t* nsapresolvess(int index);

/// Links every entry's children in increasing index order (at start).
void osichksap();
/// Frees the dynamic SAPs whose last channel closed during the scheduler run.
void SapClnUp();
/// Notes that a release brought the channel count of a dynamic SAP to 0; the engine stops when the list is full.
void SapNoChan(int index);

/// Installs static entries: `entries` are stored in the table at their own index.
void install_sap(SapEntry& entry);
/// Empties the table, frees the dynamic pool and the cleanup list (at unload, and between tests).
void reset_sap_table();
/// Frees the dynamic pool and the cleanup list, and takes the dynamic entries out of the table; the static ones stay.
void release_dynamic_saps();

/// What the dynamic pool holds, for reports and tests.
struct DynamicSapCensus {
    int records = 0;  ///< Made at the first mount.
    int free = 0;
};
DynamicSapCensus dynamic_sap_census();

}  // namespace kesta::kernel
