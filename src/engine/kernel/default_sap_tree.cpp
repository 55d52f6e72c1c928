/*
 * Turns a constant table of rows into the SAP entries the engine starts with.
 * `install_default_sap_tree` walks the rows in order, fills the entry and selector at the same
 * position in the static `tree`, lets `make_specials` add shared selectors and aliases, and hands
 * the finished entry to `install_sap`. Entries point into `tree` for selectors and alias records,
 * so that storage must not move while they are in use. The entity list must be set up first,
 * because users and providers are looked up in it.
 */
#include "engine/kernel/default_sap_tree.h"

#include <vector>

#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"

namespace kesta::kernel {
namespace {

/// Entity numbers of the configured entities.
constexpr int low = 0;
constexpr int cons = 30;
constexpr int transport = 40;
constexpr int clnp = 41;
constexpr int session = 50;
constexpr int pst = 60;
constexpr int high = 80;

/// How a row's selector and aliases are made.
enum class Special {
    none,
    shared_root,       ///< SAPs 8 and 180 share one selector buffer of 64 zeros.
    station_name,      ///< SAP 130.
    empty_alias,       ///< SAP 30: one empty alias.
    connect_id_alias,  ///< "x410.1984.CONNECT-ID".
    lan_aliases        ///< SAP 100: SAP 80's selector, then nine station aliases.
};

// One SAP as constants. `parent` is an SAP index, -1 for a root, and not a position in `rows`.
// Members left out at the end of a row take their defaults.
struct Row {
    std::int16_t index;
    int user;
    int provider;
    std::int16_t parent;
    std::string_view selector;
    std::uint8_t maximum;
    std::uint8_t flags;
    std::uint8_t service;
    std::uint8_t lower_access;
    std::uint8_t upper_access;
    std::int16_t state;
    std::uint16_t mount;
    Special special = Special::none;
    std::array<std::uint8_t, 4> options{};
    std::array<std::uint8_t, 2> subnetwork{};
};

using namespace std::string_view_literals;
constexpr std::uint16_t marked = mount_word::marked;
constexpr std::array<std::uint8_t, 4> admits_unit_data{0x01, 0, 0, 0};
// 0xC0 is the 0x40 of `full_oids` plus 0x80, so SAPs 60, 160 and 260 carry the bit of SAPs 66, 166
// and 266 and one more.
constexpr std::array<std::uint8_t, 4> simple_full_oids{0xC0, 0, 0, 0};
constexpr std::array<std::uint8_t, 4> full_oids{0x40, 0, 0, 0};

// SAP 80 must stand before SAP 100, whose first alias takes the selector that 80 has in the table
// by then. Parents may come later, as 80 does for rows 0 and 1. A selector with a NUL inside needs
// the `sv` suffix: "\x52\x00"sv has two octets, while the plain literal would end at its NUL and
// give one.
constexpr std::array rows{
    Row{0, cons, low, 80, "\x02\x02\x03\x02\x02\x84\x01\x02"sv, 16, 0x03, 4, 12, 0, 0, 0},
    Row{1, clnp, low, 80, "\x02\x02\x81\x02\x02\x82"sv, 16, 0x03, 4, 12, 0, 0, 0},
    Row{8, high, low, -1, ""sv, 64, 0x01, 0, 2, 0, 2, 0, Special::shared_root},
    Row{30, transport, cons, 0, "\x52\x00"sv, 20, 0x04, 1, 0, 0, 0, 0, Special::empty_alias},
    Row{40, session, transport, 30, "ses", 32, 0, 7, 0, 0, 0, 0},
    Row{41, session, transport, 30, "ses", 32, 0, 7, 0, 0, 0, marked},
    Row{42, high, transport, 30, "wtr", 32, 0, 7, 0, 3, 0, 0},
    Row{43, high, transport, 30, "", 32, 0x08, 7, 0, 4, 0, 0, Special::none, admits_unit_data},
    Row{50, pst, session, 40, "prs", 16, 0, 8, 0, 0, 0, 0},
    Row{51, pst, session, 41, "prs", 16, 0, 8, 0, 0, 0, marked},
    Row{52, high, session, 40, "wsr", 16, 0, 8, 0, 3, 0, 0},
    Row{53, high, session, 41, "", 16, 0, 8, 0, 3, 0, marked},
    Row{60, high, pst, 51, "", 4, 0, 28, 0, 3, 0, marked, Special::none, simple_full_oids},
    Row{61, high, pst, 50, "", 4, 0, 29, 0, 3, 0, marked},
    Row{62, high, pst, 50, "mhs", 9, 0, 28, 0, 3, 0, 0, Special::connect_id_alias},
    Row{63, high, pst, 50, "ftam", 9, 0, 28, 0, 3, 0, 0},
    Row{64, high, pst, 50, "ftr", 9, 0, 28, 0, 3, 0, 0},
    Row{65, high, pst, 50, "cmis", 4, 0, 29, 0, 3, 0, 0},
    Row{66, high, pst, 50, "vt", 9, 0, 28, 0, 3, 0, 0, Special::none, full_oids},
    Row{80, high, low, -1, "", 16, 0x01, 0, 12, 0, 2, 0},
    Row{90, high, low, -1, "DUMMY", 16, 0x01, 0, 5, 0, 2, 0},
    Row{100, clnp, low, 180, "LOOP", 16, 0x01, 3, 7, 0, 0, 0, Special::lan_aliases, {}, {0x33, 0x00}},
    Row{130, clnp, clnp, 100, "", 20, 0, 2, 0, 0, 0, 0, Special::station_name},
    Row{135, high, clnp, 100, "", 20, 0, 2, 0, 3, 0, marked},
    Row{140, session, clnp, 130, "ses", 32, 0, 7, 0, 0, 0, 0},
    Row{141, session, clnp, 130, "ses", 32, 0, 7, 0, 0, 0, marked},
    Row{142, high, clnp, 130, "wtr", 32, 0, 7, 0, 3, 0, 0},
    Row{143, high, clnp, 130, "", 32, 0x08, 7, 0, 4, 0, 0, Special::none, admits_unit_data},
    Row{150, pst, session, 140, "prs", 16, 0, 8, 0, 0, 0, 0},
    Row{151, pst, session, 141, "prs", 16, 0, 8, 0, 0, 0, marked},
    Row{152, high, session, 140, "wsr", 16, 0, 8, 0, 3, 0, 0},
    Row{153, high, session, 141, "", 16, 0, 8, 0, 3, 0, marked},
    Row{160, high, pst, 151, "", 4, 0, 28, 0, 3, 0, marked, Special::none, simple_full_oids},
    Row{161, high, pst, 150, "", 4, 0, 29, 0, 3, 0, marked},
    Row{162, high, pst, 150, "mhs", 9, 0, 28, 0, 3, 0, 0, Special::connect_id_alias},
    Row{163, high, pst, 150, "ftam", 9, 0, 28, 0, 3, 0, 0},
    Row{164, high, pst, 150, "ftr", 9, 0, 28, 0, 3, 0, 0},
    Row{165, high, pst, 150, "cmis", 4, 0, 29, 0, 3, 0, 0},
    Row{166, high, pst, 150, "vt", 9, 0, 28, 0, 3, 0, 0, Special::none, full_oids},
    Row{180, high, low, -1, ""sv, 64, 0x01, 0, 7, 0, 2, 0, Special::shared_root, {}, {0x03, 0x7F}},
    Row{200, session, low, 280, "", 16, 0, 7, 10, 0, 0, marked},
    Row{250, pst, session, 200, "prs", 16, 0, 8, 0, 0, 0, 0},
    Row{251, pst, session, 200, "prs", 16, 0, 8, 0, 0, 0, marked},
    Row{252, high, session, 200, "wsr", 16, 0, 8, 0, 3, 0, 0},
    Row{253, high, session, 200, "", 16, 0, 8, 0, 3, 0, marked},
    Row{260, high, pst, 251, "", 4, 0, 28, 0, 3, 0, marked, Special::none, simple_full_oids},
    Row{261, high, pst, 250, "", 4, 0, 29, 0, 3, 0, marked},
    Row{262, high, pst, 250, "mhs", 9, 0, 28, 0, 3, 0, 0, Special::connect_id_alias},
    Row{263, high, pst, 250, "ftam", 9, 0, 28, 0, 3, 0, 0},
    Row{264, high, pst, 250, "ftr", 9, 0, 28, 0, 3, 0, 0},
    Row{265, high, pst, 250, "cmis", 4, 0, 29, 0, 3, 0, 0},
    Row{266, high, pst, 250, "vt", 9, 0, 28, 0, 3, 0, 0, Special::none, full_oids},
    Row{280, high, low, -1, "rk6", 16, 0, 0, 10, 0, 2, 0},
    Row{354, high, low, 280, "", 32, 0x08, 7, 10, 4, 0, 0},
};

constexpr std::size_t station_aliases = 9;
// Added behind the 6 octets of the station address, it makes each station alias 7 octets long,
// within the 16 given to `make_selector`.
constexpr std::uint8_t station_alias_suffix = 0xFE;
constexpr std::size_t root_selector_length = 64;

/// The static data of the tree: entries, their selector buffers and aliases.
struct DefaultTree {
    // Position i belongs to `rows[i]`, not to SAP number i: `entries[2]` is SAP 8.
    std::array<SapEntry, rows.size()> entries{};
    std::array<Selector, rows.size()> selectors{};
    Selector shared_root;
    Selector empty_alias;
    Selector connect_id;
    /// One buffer for each of SAP 100's station aliases, so that an operator replaces one alias at a time.
    std::array<Selector, station_aliases> station_alias{};
    // Entries and the records' own links point into this vector, so it must not grow past its
    // reserved capacity. The rows take 14 records: one for SAP 30, one each for 62, 162 and 262,
    // and ten for 100.
    std::vector<SapAlias> aliases;

    DefaultTree() {
        // Every alias record is made before any is linked, so that their addresses stay put.
        aliases.reserve(rows.size() + station_aliases + 1);
    }

    /// The buffers that several SAPs or aliases share, as every load of the engine starts with them.
    void reset_shared_selectors() {
        shared_root = make_selector(root_selector_length, Octets(root_selector_length, 0));
        empty_alias = make_selector(20);
        connect_id = make_selector(32, as_octets("x410.1984.CONNECT-ID"));
        Octets alias(default_station_address.begin(), default_station_address.end());
        alias.push_back(station_alias_suffix);
        for (Selector& station : station_alias) station = make_selector(16, alias);
    }
};

DefaultTree tree;

// Puts a record in front of `next` and returns it as the new head, so a list is built from its
// last alias to its first. A null `next` ends the list.
SapAlias* add_alias(Selector* selector, SapAlias* next = nullptr) {
    tree.aliases.push_back({selector, next});
    return &tree.aliases.back();
}

// Runs after the entry has been given its own selector, which it may replace or rewrite, and
// before the entry is installed.
void make_specials(SapEntry& entry, const Row& row, Selector& own) {
    switch (row.special) {
    case Special::none: return;
    // The entry leaves its own buffer for the common one, so a change made to it through SAP 8
    // also shows in SAP 180.
    case Special::shared_root: entry.selector = &tree.shared_root; return;
    case Special::station_name: own.assign(as_octets(default_station_name)); return;
    case Special::empty_alias: entry.aliases = add_alias(&tree.empty_alias); return;
    // SAPs 62, 162 and 262 each get a record of their own, but all three records point at one
    // buffer.
    case Special::connect_id_alias: entry.aliases = add_alias(&tree.connect_id); return;
    case Special::lan_aliases: {
        SapAlias* station = nullptr;
        // Going backwards while each record is put in front leaves `station_alias[0]` first and
        // `station_alias[8]` last, with the null link.
        for (auto own_alias = tree.station_alias.rbegin(); own_alias != tree.station_alias.rend(); ++own_alias)
            station = add_alias(&*own_alias, station);
        // The first alias is the selector of SAP 80, the X.25 root.
        entry.aliases = add_alias(saptable[80] ? saptable[80]->selector : &tree.empty_alias, station);
        return;
    }
    }
}

}  // namespace

void install_default_sap_tree() {
    // Clearing keeps the vector's capacity, so a repeated call builds its records again without
    // reallocating.
    tree.aliases.clear();
    tree.reset_shared_selectors();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SapEntry& entry = tree.entries[i];
        Selector& own = tree.selectors[i];
        own = make_selector(row.maximum, as_octets(row.selector));
        // Assigning a fresh entry drops what an earlier call left, such as aliases, which are set
        // only for some rows.
        entry = SapEntry{};
        entry.user = find_entity(row.user);
        entry.provider = find_entity(row.provider);
        entry.parent = row.parent;
        entry.state = row.state;
        entry.selector = &own;
        entry.index = row.index;
        entry.selector_flags = row.flags;
        entry.service = row.service;
        entry.lower_access = row.lower_access;
        entry.upper_access = row.upper_access;
        entry.mount = row.mount;
        entry.options = row.options;
        std::copy(row.subnetwork.begin(), row.subnetwork.end(), entry.subnetwork.begin());
        make_specials(entry, row, own);
        install_sap(entry);
    }
}

}  // namespace kesta::kernel
