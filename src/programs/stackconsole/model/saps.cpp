#include "programs/stackconsole/model/saps.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "programs/stackconsole/model/conversions.h"
#include "programs/stackconsole/model/startup.h"

namespace kesta::console {
namespace {

/// A row of the compiled SAP table.
struct SapRow {
    std::int16_t number, parent, state, user, provider, high_access, lower_access;
    std::array<std::uint8_t, 4> attachment;
    std::array<std::uint8_t, 4> flag_octets;
    std::int16_t mount_word;
    std::int16_t suffix_key;
};

constexpr std::array<std::uint8_t, 4> none{};
constexpr std::array<std::uint8_t, 4> long_data{0x01, 0, 0, 0};
constexpr std::array<std::uint8_t, 4> simple_encoding{0xC0, 0, 0, 0};
constexpr std::array<std::uint8_t, 4> full_identifiers{0x40, 0, 0, 0};
constexpr std::int16_t mounted = 0x4000;

// clang-format off
constexpr std::array<SapRow, 54> sap_table{{
    {0, 80, 0, 30, 0, 0, 12, none, none, 0, 0},
    {1, 80, 0, 41, 0, 0, 12, none, none, 0, 1},
    {8, -1, 2, 80, 0, 0, 2, none, none, 0, 180},
    {30, 0, 0, 40, 30, 0, 0, none, none, 0, 30},
    {40, 30, 0, 50, 40, 0, 0, none, none, 0, 40},
    {41, 30, 0, 50, 40, 0, 0, none, none, mounted, 40},
    {42, 30, 0, 80, 40, 3, 0, none, none, 0, 42},
    {43, 30, 0, 80, 40, 4, 0, none, long_data, 0, 41},
    {50, 40, 0, 60, 50, 0, 0, none, none, 0, 50},
    {51, 41, 0, 60, 50, 0, 0, none, none, mounted, 50},
    {52, 40, 0, 80, 50, 3, 0, none, none, 0, 52},
    {53, 41, 0, 80, 50, 3, 0, none, none, mounted, 51},
    {60, 51, 0, 80, 60, 3, 0, none, simple_encoding, mounted, 60},
    {61, 50, 0, 80, 60, 3, 0, none, none, mounted, 61},
    {62, 50, 0, 80, 60, 3, 0, none, none, 0, 62},
    {63, 50, 0, 80, 60, 3, 0, none, none, 0, 63},
    {64, 50, 0, 80, 60, 3, 0, none, none, 0, 64},
    {65, 50, 0, 80, 60, 3, 0, none, none, 0, 65},
    {66, 50, 0, 80, 60, 3, 0, none, full_identifiers, 0, 66},
    {80, -1, 2, 80, 0, 0, 12, none, none, 0, 80},
    {90, -1, 2, 80, 0, 0, 5, none, none, 0, 90},
    {100, 180, 0, 41, 0, 0, 7, {0x33, 0, 0, 0}, none, 0, 100},
    {130, 100, 0, 41, 41, 0, 0, none, none, 0, 130},
    {135, 100, 0, 80, 41, 3, 0, none, none, mounted, 135},
    {140, 130, 0, 50, 41, 0, 0, none, none, 0, 140},
    {141, 130, 0, 50, 41, 0, 0, none, none, mounted, 140},
    {142, 130, 0, 80, 41, 3, 0, none, none, 0, 142},
    {143, 130, 0, 80, 41, 4, 0, none, long_data, 0, 141},
    {150, 140, 0, 60, 50, 0, 0, none, none, 0, 150},
    {151, 141, 0, 60, 50, 0, 0, none, none, mounted, 150},
    {152, 140, 0, 80, 50, 3, 0, none, none, 0, 152},
    {153, 141, 0, 80, 50, 3, 0, none, none, mounted, 151},
    {160, 151, 0, 80, 60, 3, 0, none, simple_encoding, mounted, 160},
    {161, 150, 0, 80, 60, 3, 0, none, none, mounted, 161},
    {162, 150, 0, 80, 60, 3, 0, none, none, 0, 162},
    {163, 150, 0, 80, 60, 3, 0, none, none, 0, 163},
    {164, 150, 0, 80, 60, 3, 0, none, none, 0, 164},
    {165, 150, 0, 80, 60, 3, 0, none, none, 0, 165},
    {166, 150, 0, 80, 60, 3, 0, none, full_identifiers, 0, 166},
    {180, -1, 2, 80, 0, 0, 7, {0x03, 0x7F, 0, 0}, none, 0, 180},
    {200, 280, 0, 50, 0, 0, 10, none, none, mounted, 200},
    {250, 200, 0, 60, 50, 0, 0, none, none, 0, 250},
    {251, 200, 0, 60, 50, 0, 0, none, none, mounted, 250},
    {252, 200, 0, 80, 50, 3, 0, none, none, 0, 252},
    {253, 200, 0, 80, 50, 3, 0, none, none, mounted, 251},
    {260, 251, 0, 80, 60, 3, 0, none, simple_encoding, mounted, 260},
    {261, 250, 0, 80, 60, 3, 0, none, none, mounted, 261},
    {262, 250, 0, 80, 60, 3, 0, none, none, 0, 262},
    {263, 250, 0, 80, 60, 3, 0, none, none, 0, 263},
    {264, 250, 0, 80, 60, 3, 0, none, none, 0, 264},
    {265, 250, 0, 80, 60, 3, 0, none, none, 0, 265},
    {266, 250, 0, 80, 60, 3, 0, none, full_identifiers, 0, 266},
    {280, -1, 2, 80, 0, 0, 10, none, none, 0, 280},
    {354, 280, 0, 80, 0, 4, 10, none, none, 0, 354},
}};
// clang-format on

constexpr std::size_t sap200_row = 40;

/// A suffix of the suffix table: its key, longest length and octets.
struct Suffix {
    std::int16_t key;
    std::int16_t most;
    std::vector<std::uint8_t> octets;
};

Octets text(std::string_view characters) {
    return Octets(characters.begin(), characters.end());
}

/// The LAN station address that the station suffixes carry, and the LLC SAP after it.
const Octets station_suffix{0x08, 0x00, 0x2B, 0x00, 0x00, 0x01, 0xFE};

/// The host name of the built-in CLNP suffix.
constexpr std::string_view clnp_host_name = "kesta";

const std::vector<Suffix>& suffix_table() {
    static const std::vector<Suffix> table = [] {
        std::vector<Suffix> rows{
            {0, 16, {0x02, 0x02, 0x03, 0x02, 0x02, 0x84, 0x01, 0x02}},
            {1, 16, {0x02, 0x02, 0x81, 0x02, 0x02, 0x82}},
            {30, 20, {0x52, 0x00}},
            {31, 20, {}},
            {40, 32, text("ses")},
            {41, 32, {}},
            {42, 32, text("wtr")},
            {43, 32, {}},
            {50, 16, text("prs")},
            {51, 16, {}},
            {52, 16, text("wsr")},
            {53, 16, {}},
            {60, 4, {}},
            {61, 4, {}},
            {62, 9, text("mhs")},
            {63, 9, text("ftam")},
            {64, 9, text("ftr")},
            {65, 4, text("cmis")},
            {66, 9, text("vt")},
            {67, 32, text("x410.1984.CONNECT-ID")},
            {80, 16, {}},
            {90, 16, text("DUMMY")},
            {100, 16, text("LOOP")},
            {130, 20, text(clnp_host_name)},
            {135, 20, {}},
            {140, 32, text("ses")},
            {141, 32, {}},
            {142, 32, text("wtr")},
            {143, 32, {}},
            {150, 16, text("prs")},
            {151, 16, {}},
            {152, 16, text("wsr")},
            {160, 4, {}},
            {161, 4, {}},
            {162, 9, text("mhs")},
            {163, 9, text("ftam")},
            {164, 9, text("ftr")},
            {165, 4, text("cmis")},
            {166, 9, text("vt")},
            {180, 64, Octets(64, 0)},
            {200, 16, {}},
            {250, 16, text("prs")},
            {251, 16, {}},
            {252, 16, text("wsr")},
            {253, 16, {}},
            {260, 4, {}},
            {261, 4, {}},
            {262, 9, text("mhs")},
            {263, 9, text("ftam")},
            {264, 9, text("ftr")},
            {265, 4, text("cmis")},
            {266, 9, text("vt")},
            {280, 16, text("rk6")},
            {354, 32, {}},
        };
        for (std::int16_t key = 400; key <= 525; ++key) rows.push_back({key, 16, station_suffix});
        return rows;
    }();
    return table;
}

const Suffix* find_suffix(int key) {
    const auto& table = suffix_table();
    auto found = std::ranges::find(table, key, &Suffix::key);
    return found == table.end() ? nullptr : &*found;
}

/// The aliases a SAP starts with, by suffix key.
struct AliasRow {
    std::int16_t sap;
    std::array<std::int16_t, 3> keys;
};
constexpr std::array<AliasRow, 5> alias_table{{
    {30, {31, -1, -1}},
    {62, {67, -1, -1}},
    {100, {80, 400, 401}},
    {162, {67, -1, -1}},
    {262, {67, -1, -1}},
}};

void set_length_prefixed(std::span<std::uint8_t> room, OctetSpan octets) {
    std::ranges::fill(room, 0);
    std::size_t kept = std::min(octets.size(), room.size() - 1);
    room[0] = static_cast<std::uint8_t>(kept);
    std::copy_n(octets.begin(), kept, room.begin() + 1);
}

cmd::sap_record record_of(const SapRow& row) {
    cmd::sap_record record;
    record.number = row.number;
    record.parent = row.parent;
    record.state = row.state;
    record.user_entity = row.user;
    record.provider_entity = row.provider;
    record.high_access_method = row.high_access;
    record.lower_access_method = row.lower_access;
    record.mount_word = row.mount_word;
    return record;
}

bool valid_number(int number) {
    return number >= 0 && number < sap_numbers;
}

}  // namespace

OctetSpan selector_of(const cmd::sap_record& record) {
    std::size_t length = std::min<std::size_t>(record.selector[0], record.selector.size() - 1);
    return OctetSpan{record.selector}.subspan(1, length);
}

void set_selector(cmd::sap_record& record, OctetSpan octets) {
    set_length_prefixed(record.selector, octets);
}

bool same_sap(const cmd::sap_record& a, const cmd::sap_record& b) {
    return a.number == b.number && a.state == b.state && same_octets(selector_of(a), selector_of(b));
}

bool sap_in_use(const cmd::sap_record& record) {
    return record.state == sap_state::lower_root || record.mount_word != 0 || record.number == 30 ||
           record.number == 130;
}

const char* entity_short_name(int entity) {
    switch (entity) {
    case 80: return "Hgh Int";
    case 0: return "Low Int";
    case 30: return "CONS";
    case 40: return "Trs (CO)";
    case 41: return "Trs (CL)";
    case 50: return "Session";
    case 60: return "Prsnt";
    default: return nullptr;
    }
}

SapModel::SapModel() {
    for (const auto& row : sap_table) {
        auto record = std::make_unique<cmd::sap_record>(record_of(row));
        if (sap_in_use(*record)) continue;
        record->attachment = row.attachment;
        record->flag_octets = row.flag_octets;
        if (const auto* suffix = find_suffix(row.suffix_key)) {
            most_suffix_[row.number] = suffix->most;
            set_selector(*record, suffix->octets);
        }
        if (auto aliases = std::ranges::find(alias_table, row.number, &AliasRow::sap); aliases != alias_table.end())
            for (auto key : aliases->keys)
                if (const auto* suffix = find_suffix(key); key >= 0 && suffix)
                    set_length_prefixed(record->aliases[static_cast<std::size_t>(record->alias_count++)],
                                        suffix->octets);
        defaults_[row.number] = std::move(record);
    }
}

void SapModel::enter_compatibility_mode() {
    const auto& row = sap_table[sap200_row];
    if (row.number != 200) {
        std::fputs("cannot find sap 200\n", stdout);
        end_console(1);
    }
    auto record = std::make_unique<cmd::sap_record>(record_of(row));
    record->mount_word = 0;
    if (const auto* suffix = find_suffix(row.suffix_key)) {
        most_suffix_[row.number] = suffix->most;
        set_selector(*record, suffix->octets);
    }
    defaults_[row.number] = std::move(record);
}

bool SapModel::read_engine(cmd::ConnectionContext& ctx) {
    std::vector<cmd::sap_record> records(sap_numbers);
    int count = 0;
    if (cmd::sap_show(ctx, records, 0, sap_numbers - 1, cmd::sap_show_mode::all, count) != 0) return false;
    for (int i = 0; i < count; ++i) take_engine_record(records[static_cast<std::size_t>(i)]);
    return true;
}

void SapModel::take_engine_record(const cmd::sap_record& record) {
    if (!valid_number(record.number) || sap_in_use(record)) return;
    const auto& wanted = defaults_[record.number];
    if (!wanted) return;
    if (same_sap(record, *wanted)) {
        modified_[record.number].reset();
        return;
    }
    if (modified_[record.number]) std::fprintf(stderr, "Existing mod_sap for sap # %d!!\n", record.number);
    modified_[record.number] = std::make_unique<cmd::sap_record>(record);
}

const cmd::sap_record* SapModel::default_record(int number) const {
    return valid_number(number) ? defaults_[number].get() : nullptr;
}

const cmd::sap_record* SapModel::modified_record(int number) const {
    return valid_number(number) ? modified_[number].get() : nullptr;
}

void SapModel::set_modified(const cmd::sap_record& record) {
    if (!valid_number(record.number) || !defaults_[record.number]) return;
    if (same_sap(record, *defaults_[record.number]))
        modified_[record.number].reset();
    else
        modified_[record.number] = std::make_unique<cmd::sap_record>(record);
}

int SapModel::most_suffix_octets(int number) const {
    return valid_number(number) ? most_suffix_[number] : 0;
}

std::string SapModel::section() const {
    std::string text = "###### SAP Configuration Manager ######\n\n";
    for (int number = 0; number < sap_numbers; ++number) {
        const auto& record = modified_[number];
        const auto& wanted = defaults_[number];
        if (!record || !wanted) continue;
        if (record->state != wanted->state)
            text += fmt::format("sendoper \"var sap {} {}\" on opdv\n", number,
                                record->state == sap_state::on ? "on" : "off");
        if (!same_octets(selector_of(*record), selector_of(*wanted)))
            text += fmt::format("sendoper \"def suffix {} {}\" on opdv\n", number, selector_text(selector_of(*record)));
    }
    return text;
}

SapUpdate sap_update(cmd::ConnectionContext& ctx, const cmd::sap_record& wanted, cmd::sap_record& current) {
    if (wanted.number != current.number) return SapUpdate::refused;
    bool sent = false;
    if (wanted.state != current.state && (wanted.state == sap_state::on || wanted.state == sap_state::off)) {
        int operation = wanted.state == sap_state::on ? cmd::sap_operation::on : cmd::sap_operation::off;
        if (cmd::sap_var(ctx, wanted.number, operation) != 0) return SapUpdate::refused;
        current.state = wanted.state;
        sent = true;
    }
    if (!same_octets(selector_of(wanted), selector_of(current))) {
        if (cmd::sap_suf(ctx, wanted.number, selector_text(selector_of(wanted))) != 0) return SapUpdate::refused;
        set_selector(current, selector_of(wanted));
        sent = true;
    }
    return sent ? SapUpdate::sent : SapUpdate::nothing;
}

}  // namespace kesta::console
