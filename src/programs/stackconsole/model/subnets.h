// The console's ES-IS subnets: one record per CLNP subnet of the stack (ISO 9542 timers and options, the sizes of
// the route tables, the state at the next start), the table of each model, and the ES-IS section of the
// configuration file.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kesta::console {

class DeviceTable;

inline constexpr int subnet_count = 128;
inline constexpr int loopback_subnet = 0;
inline constexpr int x25_subnet = 1;
inline constexpr int first_lan_subnet = 2;

enum class SubnetKind : std::int32_t { none = 0, loopback = 1, lan = 2, x25 = 3 };
/// The protocol subset of ISO 8473 clause 6 that a subnet runs.
enum class Subset : std::int32_t { none = 0, full = 1, null = 2, non_segmenting = 3 };

/// Where a subnet stands; the first two running states are the engine's own.
enum class SubnetState : std::int16_t {
    free = 2,
    running_up = 3,
    running_down = 4,
    configured_up = 5,
    configured_down = 6,
};

/// Bits of `SubnetRecord::features`: what the ES-IS function does on the subnet.
namespace feature {
inline constexpr std::int16_t send_redirect = 0x01;
inline constexpr std::int16_t process_redirect = 0x02;
inline constexpr std::int16_t send_is_hello = 0x04;
inline constexpr std::int16_t send_es_hello = 0x08;
inline constexpr std::int16_t record_is_hello = 0x10;
inline constexpr std::int16_t record_es_hello = 0x20;
inline constexpr std::int16_t send_to_all_es = 0x40;
inline constexpr std::int16_t send_to_default_is = 0x80;
inline constexpr std::int16_t refresh_cache = 0x100;
inline constexpr std::int16_t over_x25 = 0x400;
inline constexpr std::int16_t loopback = 0x800;
}  // namespace feature

/// The two halves of `SubnetRecord::flags_proto`: option bits high, the protocol code low.
namespace flags_proto {
inline constexpr std::int16_t use_checksum = 0x0100;
inline constexpr std::int16_t use_error_reports = 0x2000;
inline constexpr std::int16_t protocol_mask = 0x00FF;
inline constexpr std::int16_t null_protocol = 0, non_segmenting_protocol = 1, full_protocol = 2;
}  // namespace flags_proto

/// One subnet.
struct SubnetRecord {
    int device = -1;  ///< the slot of the DLPI device of the stack table that carries it, -1 for none
    SubnetKind type = SubnetKind::none;
    Subset subset = Subset::none;
    std::int32_t is_default = 0;
    std::int16_t static_entries = 0;  ///< "El #"
    std::int16_t esh_entries = 0;     ///< "Es #"
    std::int16_t ish_entries = 0;     ///< "Is #"
    std::int16_t sii_entries = 0;     ///< "Si #"
    std::int16_t alt_number = 0;      ///< reported by the engine, never written
    std::int16_t attachments = 0;     ///< reported by the engine, never written
    SubnetState state = SubnetState::free;
    std::int16_t partial = 0;
    std::int16_t flags_proto = 0;
    std::int16_t features = 0;
    std::int16_t ct_is = 0;    ///< configuration timer of the IS hellos (ISO 9542 clause 6.7), seconds
    std::int16_t ct_es = 0;    ///< configuration timer of the ES hellos
    std::int16_t holding = 0;  ///< holding time sent in the hellos
    std::uint32_t spare = 0;

    /// In one of the configured or running states.
    bool in_use() const;
    bool brought_up() const { return state == SubnetState::running_up || state == SubnetState::configured_up; }

    /// `sbninit`: what a new subnet starts as.
    static SubnetRecord fresh();
    /// `set_loopback_sbn`, `set_x25clnp_sbn`.
    static SubnetRecord loopback_defaults();
    static SubnetRecord x25_defaults();
    /// `sbncmp`: the fields that the user edits are equal.
    bool same_settings(const SubnetRecord& other) const;
};

/// The 128 subnets of one model, indexed by subnet number.
class SubnetTable {
public:
    SubnetRecord& operator[](int number) { return records_.at(static_cast<std::size_t>(number)); }
    const SubnetRecord& operator[](int number) const { return records_.at(static_cast<std::size_t>(number)); }

    /// Every record zeroed.
    void clear() { records_ = {}; }
    /// `sbn_get_new_id`: the lowest free LAN subnet number, or -1.
    int new_id() const;
    /// `set_default_sbn`: the values of an LAN subnet that a DLPI device is given; device, type and subset are
    /// the caller's.
    void set_lan_defaults(int number);

    /// `store_buf`: the route table sizes of an "e2i res" statement.
    void store_resources(int number, std::int16_t static_entries, std::int16_t esh, std::int16_t ish, std::int16_t sii);
    /// `store_buf_e2iset`: the values of an "e2i set" statement; its partial value is not kept.
    void store_settings(int number, std::int16_t features, std::int16_t ct_is, std::int16_t ct_es, std::int16_t holding,
                        std::int16_t flags_proto);
    /// The "e2i laup" or "e2i ladown" of a configured subnet: whether it is brought up at the next start. A subnet
    /// that nothing configured stays free.
    void store_link(int number, bool up);

    /// `check_coherency`: each DLPI device's full subnet runs a protocol, its null subnet none.
    void make_coherent(const DeviceTable& devices);

private:
    std::array<SubnetRecord, subnet_count> records_{};
};

/// A valid subnet number of a configuration file.
inline bool valid_subnet(long number) {
    return number >= 0 && number < subnet_count;
}

/// `save_esis`: the ES-IS section, with the CONS network's start command; `x25_present` tells whether the device
/// model holds an X.25 device.
std::string esis_section(const SubnetTable& subnets, bool x25_present);

}  // namespace kesta::console
