/*
 * Fills in, changes and writes out the subnet records of a model. New records come from the
 * default builders, statements read from a file go through the store functions, and esis_section
 * turns the records in use back into statements. The state field decides whether a subnet exists
 * at all: the functions that store sizes and settings leave it alone, so a free record stays
 * unwritten whatever values it holds. make_coherent settles the protocol codes by the DLPI devices
 * that name the subnets.
 */
#include "programs/stackconsole/model/subnets.h"

#include <fmt/format.h>

#include "programs/stackconsole/model/devices.h"

namespace kesta::console {
namespace {

constexpr std::int16_t default_table_size = 50;
constexpr std::int16_t default_timer = 30;
/// What a DLPI device's subnet does: send to the default IS and to all ES, record IS hellos, send ES hellos,
/// process redirects.
constexpr std::int16_t lan_features = feature::send_to_default_is | feature::send_to_all_es | feature::record_is_hello |
                                      feature::send_es_hello | feature::process_redirect;

void set_tables(SubnetRecord& record, std::int16_t size) {
    record.static_entries = record.esh_entries = record.ish_entries = record.sii_entries = size;
}

void set_timers(SubnetRecord& record) {
    record.ct_is = record.ct_es = record.holding = default_timer;
}

/// An operator text of the configuration language, for the operator stream "opdv".
std::string operator_line(std::string_view statement, std::string_view text) {
    return fmt::format("{} \"{}\" on opdv\n", statement, text);
}

}  // namespace

bool SubnetRecord::in_use() const {
    switch (state) {
    case SubnetState::running_up:
    case SubnetState::running_down:
    case SubnetState::configured_up:
    case SubnetState::configured_down: return true;
    case SubnetState::free: break;
    }
    // Reached for a free record and also for a number that is none of the listed states.
    return false;
}

// Subset, features and protocol code stay zero here; set_lan_defaults supplies the last two.
SubnetRecord SubnetRecord::fresh() {
    SubnetRecord record;
    record.type = SubnetKind::lan;
    set_tables(record, default_table_size);
    record.state = SubnetState::configured_up;
    set_timers(record);
    return record;
}

SubnetRecord SubnetRecord::loopback_defaults() {
    SubnetRecord record;
    record.type = SubnetKind::loopback;
    record.subset = Subset::full;
    record.state = SubnetState::configured_up;
    record.partial = 1;
    record.flags_proto = flags_proto::full_protocol;
    // The table sizes stay 0. The feature bit, 0x800, is the 2048 that esis_section writes for
    // subnet 0.
    record.features = feature::loopback;
    set_timers(record);
    return record;
}

SubnetRecord SubnetRecord::x25_defaults() {
    SubnetRecord record;
    record.type = SubnetKind::x25;
    record.subset = Subset::full;
    set_tables(record, default_table_size);
    // Unlike the other defaults this one starts down, so it is written with "ladown" until
    // store_link brings it up.
    record.state = SubnetState::configured_down;
    record.partial = 1;
    record.flags_proto = flags_proto::full_protocol;
    record.features = feature::over_x25 | feature::send_to_default_is | feature::process_redirect;
    set_timers(record);
    return record;
}

// Device, state, default flag and partial value are left out of the comparison, so two records
// that differ only in being up or down count as equal.
bool SubnetRecord::same_settings(const SubnetRecord& other) const {
    auto settings = [](const SubnetRecord& record) {
        return std::tuple{record.type,        record.subset,      record.static_entries, record.esh_entries,
                          record.ish_entries, record.sii_entries, record.flags_proto,    record.features,
                          record.ct_is,       record.ct_es,       record.holding};
    };
    return settings(*this) == settings(other);
}

// The search starts at 2, past the loopback and X.25 subnets, and ends at 127. Nothing is
// reserved: until the caller gives the record a state in use, a second call returns the same
// number.
int SubnetTable::new_id() const {
    for (int number = first_lan_subnet; number < subnet_count; ++number)
        if (!records_[number].in_use()) return number;
    return -1;
}

void SubnetTable::set_lan_defaults(int number) {
    auto& record = (*this)[number];
    set_tables(record, default_table_size);
    set_timers(record);
    record.state = SubnetState::configured_up;
    record.is_default = 0;
    // The subset must already be set, since the protocol code follows from it: null gives 0,
    // anything else gives 2. The assignment also clears the checksum and error report bits.
    record.flags_proto = record.subset == Subset::null ? flags_proto::null_protocol : flags_proto::full_protocol;
    // The sum is 0x80 + 0x40 + 0x10 + 0x08 + 0x02 = 0xDA, which appears in an "e2i set" statement
    // as 218.
    record.features = lan_features;
}

void SubnetTable::store_resources(int number, std::int16_t static_entries, std::int16_t esh, std::int16_t ish,
                                  std::int16_t sii) {
    auto& record = (*this)[number];
    record.static_entries = static_entries;
    record.esh_entries = esh;
    record.ish_entries = ish;
    record.sii_entries = sii;
}

void SubnetTable::store_settings(int number, std::int16_t features, std::int16_t ct_is, std::int16_t ct_es,
                                 std::int16_t holding, std::int16_t flags) {
    auto& record = (*this)[number];
    record.features = features;
    record.ct_is = ct_is;
    record.ct_es = ct_es;
    record.holding = holding;
    record.flags_proto = flags;
}

void SubnetTable::store_link(int number, bool up) {
    auto& record = (*this)[number];
    // Running states are the engine's and are left alone, as is a free record, which a link
    // statement must not bring into use.
    if (record.state == SubnetState::configured_up || record.state == SubnetState::configured_down)
        record.state = up ? SubnetState::configured_up : SubnetState::configured_down;
}

void SubnetTable::make_coherent(const DeviceTable& devices) {
    // Replaces the low byte and keeps the option bits above it. With full protocol, 0x0100 becomes
    // 0x0102; with null protocol, 0x2102 becomes 0x2100. A device may name a number outside 0 to
    // 127, which is skipped here because the table's checked access would throw.
    auto set_protocol = [&](int number, auto adjust) {
        if (!valid_subnet(number)) return;
        auto& flags = (*this)[number].flags_proto;
        flags = static_cast<std::int16_t>((flags & ~flags_proto::protocol_mask) |
                                          adjust(flags & flags_proto::protocol_mask));
    };
    for (int slot = 0; slot < device_slots; ++slot) {
        const auto& device = devices[slot];
        if (!device.in_use || device.kind != DeviceKind::dlpi) continue;
        // Only a missing protocol is filled in, so a non-segmenting subnet, code 1, keeps its
        // choice. The null subnet on the next line is forced to 0 whatever it had.
        set_protocol(device.fla, [](int protocol) { return protocol == 0 ? flags_proto::full_protocol : protocol; });
        set_protocol(device.nla, [](int) { return flags_proto::null_protocol; });
    }
}

std::string esis_section(const SubnetTable& subnets, bool x25_present) {
    // Subnet 0 is written from fixed text whatever its record holds, and the loop below therefore
    // starts at 1.
    std::string text = "#\n# Commands for subnet 0.\n#\n";
    text += operator_line("initoper", "e2i set  41 100 0 1 2048 30 30 30 0002");
    text += operator_line("initoper", "e2i res  41 100 0 1 0 0 0");
    text += operator_line("sendoper", "e2i laup 41 100 0");
    for (int number = 1; number < subnet_count; ++number) {
        const auto& record = subnets[number];
        if (!record.in_use()) continue;
        text += fmt::format("#\n# Commands for subnet {}.\n#\n", number);
        // Features are written in decimal and the flags as four hexadecimal digits. The cast to
        // unsigned matters when the top bit is set: a negative value would be printed with a minus
        // sign.
        text += operator_line(
            "initoper", fmt::format("e2i set  41 100 {} 1 {} {} {} {} {:04x}", number, record.features, record.ct_is,
                                    record.ct_es, record.holding, static_cast<std::uint16_t>(record.flags_proto)));
        text += operator_line("initoper", fmt::format("e2i res  41 100 {} {} {} {} {}", number, record.static_entries,
                                                      record.esh_entries, record.ish_entries, record.sii_entries));
        text +=
            operator_line("sendoper", fmt::format("e2i {} 41 100 {}", record.brought_up() ? "laup" : "ladown", number));
    }
    text += "\n#\n### Start commands for CONS network.\n#\n";
    // Follows the presence of an X.25 device, not the state of the X.25 subnet.
    text += operator_line("sendoper", fmt::format("e2i {} 30 0 0", x25_present ? "laup" : "ladown"));
    return text + "\n";
}

}  // namespace kesta::console
