#include "programs/confreport/stack_model.h"

#include <fmt/printf.h>

#include <algorithm>
#include <span>

#include "base/hex.h"
#include "programs/confreport/octet_text.h"

namespace kesta::confreport {
namespace {

using enum Text;

/// How a parameter's value is shown: as it stands, as a power of two, or as a PDU size of 128 times one.
enum class Shown { value, power_of_two, pdu_size };

struct ParameterRow {
    int row;
    Text label;
    int default_value;
    Shown shown = Shown::value;
};

struct FlagRow {
    int group;
    int flag;
    Text label;
};

/// An entity of the engine's configuration records, with its compiled-in defaults. Default flags are one octet a
/// group; flag f is bit 0x80 >> f.
struct EntityRows {
    int entity;
    Text name;
    std::span<const ParameterRow> parameters;
    std::span<const FlagRow> flags;
    std::span<const std::uint8_t> default_flags;
};

constexpr ParameterRow entity60_parameters[] = {{0, ent60_p0, 12, Shown::power_of_two}};
constexpr FlagRow entity60_flags[] = {{0, 0, ent60_g0_f0}, {0, 1, ent60_g0_f1}, {0, 2, ent60_g0_f2}};
constexpr std::uint8_t entity60_default_flags[] = {0x20};

constexpr ParameterRow entity50_parameters[] = {{0, ent50_p0, 6}, {1, ent50_p1, 5}, {2, ent50_p2, 3}, {3, ent50_p3, 3}};
constexpr FlagRow entity50_flags[] = {
    {0, 0, ent50_g0_f0}, {0, 1, ent50_g0_f1}, {0, 2, ent50_g0_f2}, {0, 5, ent50_g0_f5}, {0, 6, ent50_g0_f6},
    {0, 7, ent50_g0_f7}, {1, 0, ent50_g1_f0}, {1, 1, ent50_g1_f1}, {1, 2, ent50_g1_f2}, {1, 3, ent50_g1_f3},
    {1, 4, ent50_g1_f4}, {1, 5, ent50_g1_f5}, {1, 6, ent50_g1_f6}, {1, 7, ent50_g1_f7}, {2, 3, ent50_g2_f3},
    {2, 4, ent50_g2_f4}, {2, 5, ent50_g2_f5}, {2, 6, ent50_g2_f6}, {2, 7, ent50_g2_f7},
};
constexpr std::uint8_t entity50_default_flags[] = {0xff, 0xff, 0x00};

constexpr ParameterRow entity41_parameters[] = {
    {0, ent41_p0, 5},
    {1, ent41_p1, 5},
    {2, ent41_p2, 2, Shown::pdu_size},
    {3, ent41_p3, 40},
    {5, ent41_p5, 2, Shown::pdu_size},
    {6, ent41_p6, 0},
    {7, ent41_p7, 50},
    {8, ent41_p8, 0},
    {9, ent41_p9, 50},
    {11, ent41_p11, 10},
    {13, ent41_p13, 5},
    {14, ent41_p14, 2},
    {16, ent41_p16, 5},
    {17, ent41_p17, 10},
};
constexpr FlagRow entity41_flags[] = {
    {0, 0, ent41_g0_f0}, {0, 1, ent41_g0_f1}, {0, 2, ent41_g0_f2}, {0, 3, ent41_g0_f3}, {0, 4, ent41_g0_f4},
    {0, 5, ent41_g0_f5}, {0, 6, ent41_g0_f6}, {0, 7, ent41_g0_f7}, {1, 7, ent41_g1_f7},
};
constexpr std::uint8_t entity41_default_flags[] = {0x40, 0x00};

constexpr ParameterRow entity40_parameters[] = {
    {0, ent40_p0, 5},   {1, ent40_p1, 5},   {2, ent40_p2, 2, Shown::pdu_size},
    {3, ent40_p3, 6},   {4, ent40_p4, 10},  {5, ent40_p5, 2, Shown::pdu_size},
    {6, ent40_p6, 0},   {7, ent40_p7, 24},  {8, ent40_p8, 3},
    {9, ent40_p9, 0},   {10, ent40_p10, 1}, {12, ent40_p12, 4},
    {13, ent40_p13, 6}, {14, ent40_p14, 2}, {15, ent40_p15, 30},
    {16, ent40_p16, 3},
};
constexpr FlagRow entity40_flags[] = {
    {0, 0, ent40_g0_f0}, {0, 1, ent40_g0_f1}, {0, 2, ent40_g0_f2}, {0, 3, ent40_g0_f3}, {0, 4, ent40_g0_f4},
    {0, 5, ent40_g0_f5}, {0, 6, ent40_g0_f6}, {0, 7, ent40_g0_f7}, {1, 1, ent40_g1_f1}, {1, 3, ent40_g1_f3},
};
constexpr std::uint8_t entity40_default_flags[] = {0x00, 0x00};

constexpr ParameterRow entity30_parameters[] = {
    {0, ent30_p0, 8},  {1, ent30_p1, 3},  {2, ent30_p2, 3},  {3, ent30_p3, 3},
    {4, ent30_p4, 30}, {5, ent30_p5, 25}, {6, ent30_p6, 20}, {7, ent30_p7, 7, Shown::power_of_two},
};

// In the order of the report.
constexpr EntityRows configured_entities[] = {
    {60, ent60_name, entity60_parameters, entity60_flags, entity60_default_flags},
    {50, ent50_name, entity50_parameters, entity50_flags, entity50_default_flags},
    {41, ent41_name, entity41_parameters, entity41_flags, entity41_default_flags},
    {40, ent40_name, entity40_parameters, entity40_flags, entity40_default_flags},
    {30, ent30_name, entity30_parameters, {}, {}},
};

struct ResourceRow {
    int entity;
    Text name;
};
constexpr ResourceRow resource_entities[] = {{80, ent80_name}, {60, ent60_name}, {50, ent50_name}, {41, ent41_name},
                                             {40, ent40_name}, {30, ent30_name}, {0, ent00_name}};

/// The engine's default SAP selectors. That of the CLNP NSAP (130) depends on the host, and is not known here.
struct DefaultSelector {
    int sap;
    std::string_view selector;
};
constexpr DefaultSelector default_selectors[] = {
    {30, {"\x52\x00", 2}}, {40, "ses"},   {50, "prs"},  {62, "mhs"},  {63, "ftam"}, {64, "ftr"},
    {65, "cmis"},          {66, "vt"},    {140, "ses"}, {150, "prs"}, {162, "mhs"}, {163, "ftam"},
    {164, "ftr"},          {165, "cmis"}, {166, "vt"},  {250, "prs"}, {262, "mhs"}, {263, "ftam"},
    {264, "ftr"},          {265, "cmis"}, {266, "vt"},
};
/// SAPs of the engine's default SAP tree that are off; all others are on.
constexpr int saps_off_by_default[] = {8, 80, 90, 180, 280};

/// The application selectors by network: LLC1, X.25, RFC 1006.
struct SelectorRow {
    Text application;
    int saps[3];
};
constexpr SelectorRow application_rows[] = {
    {app_cmip, {165, 65, 265}}, {app_ftam, {163, 63, 263}}, {app_fti, {164, 64, 264}},
    {app_mhs, {162, 62, 262}},  {app_vt, {166, 66, 266}},
};
constexpr SelectorRow common_rows[] = {{app_ssel, {150, 50, 250}}, {app_tsel, {140, 40, 200}}};
constexpr Text network_titles[] = {app_llc1, app_x25, app_rk6};

constexpr int entity_with_title = 41;

const EntityRows* rows_of(int entity) {
    auto found = std::ranges::find(configured_entities, entity, &EntityRows::entity);
    return found == std::end(configured_entities) ? nullptr : &*found;
}

/// The largest value that still shows as an int.
constexpr int largest_shown(Shown shown) {
    switch (shown) {
    case Shown::power_of_two: return 30;
    case Shown::pdu_size: return 23;
    default: return 255;
    }
}

int shown_value(int value, Shown shown) {
    switch (shown) {
    case Shown::power_of_two: return 1 << value;
    case Shown::pdu_size: return 128 << value;
    default: return value;
    }
}

}  // namespace

void StackModel::unexpected(const char* description) {
    diagnostics_.warn(gen_notool, description);
}

void StackModel::vary_sap(int sap, bool on) {
    saps_[sap].state = on;
}

void StackModel::define_resources(int entity, int contexts, int channels) {
    if (std::ranges::find(resource_entities, entity, &ResourceRow::entity) != std::end(resource_entities))
        resources_[entity] = {contexts, channels};
}

std::optional<int> StackModel::defined_contexts(int entity) const {
    auto found = resources_.find(entity);
    if (found == resources_.end()) return std::nullopt;
    return found->second.contexts;
}

void StackModel::define_suffix(int sap, OctetSpan selector) {
    saps_[sap].suffix = to_hex(selector);
}

void StackModel::define_alias(int sap, OctetSpan selector, int position) {
    saps_[sap].aliases[position] = to_hex(selector);
}

void StackModel::define_title(int entity, OctetSpan title) {
    if (entity != entity_with_title) {
        diagnostics_.error(std::string{"lecb_title for invalid entity\n"});
        return;
    }
    title_ = shown_octets(title);
}

void StackModel::vary_parameter(int entity, int row, int value) {
    const auto* rows = rows_of(entity);
    if (!rows || row < 0 || row >= parameter_rows) return;
    auto labelled = std::ranges::find(rows->parameters, row, &ParameterRow::row);
    if (labelled != rows->parameters.end() && value > largest_shown(labelled->shown)) {
        diagnostics_.error(std::string{"Invalid parameter value: %d\n"}, value);
        return;
    }
    entities_[entity].parameters[static_cast<std::size_t>(row)] = value;
}

void StackModel::vary_flag(int entity, int group, int flag, bool on) {
    const auto* rows = rows_of(entity);
    if (!rows || rows->default_flags.empty() || group < 0 || group >= flag_groups || flag < 0 || flag > whole_group)
        return;
    auto& flags = entities_[entity].flags[static_cast<std::size_t>(group)];
    if (flag == whole_group)
        flags.fill(on);
    else
        flags[static_cast<std::size_t>(flag)] = on;
}

void StackModel::print_entities(std::ostream& out) const {
    static const EntityValues untouched;
    for (const auto& rows : configured_entities) {
        auto found = entities_.find(rows.entity);
        const auto& values = found == entities_.end() ? untouched : found->second;
        out << fmt::sprintf("\t%s:\n", text(rows.name));
        for (const auto& row : rows.parameters) {
            out << fmt::sprintf("\t\t%-34.34s", text(row.label));
            int value = values.parameters[static_cast<std::size_t>(row.row)];
            int standard = shown_value(row.default_value, row.shown);
            if (value == unset)
                out << fmt::sprintf("%6d\n", standard);
            else
                out << fmt::sprintf("%6d   (%s = %d)\n", shown_value(value, row.shown), text(gen_default), standard);
        }
        for (const auto& row : rows.flags) {
            auto group = static_cast<std::size_t>(row.group);
            bool standard = group < rows.default_flags.size() && rows.default_flags[group] & (0x80 >> row.flag);
            auto on_off = [](bool on) { return text(on ? gen_on : gen_off); };
            out << fmt::sprintf("\t\t%-34.34s", text(row.label));
            int value = values.flags[group][static_cast<std::size_t>(row.flag)];
            if (value == unset)
                out << fmt::sprintf("%6.6s\n", on_off(standard));
            else
                out << fmt::sprintf("%6.6s   (%s = %s)\n", on_off(value), text(gen_default), on_off(standard));
        }
        out << "\n";
    }
}

void StackModel::print_sap(std::ostream& out, const char* format, const std::string& label, int sap) const {
    auto found = saps_.find(sap);
    const Sap* own = found == saps_.end() ? nullptr : &found->second;

    std::string selector;
    if (own && own->suffix) {
        selector = shown_digits(*own->suffix);
    } else {
        auto standard = std::ranges::find(default_selectors, sap, &DefaultSelector::sap);
        if (standard != std::end(default_selectors)) selector = shown_octets(as_octets(standard->selector));
    }
    bool on = own && own->state != unset ? own->state == 1
                                         : std::ranges::find(saps_off_by_default, sap) == std::end(saps_off_by_default);
    out << fmt::sprintf(format, label, selector, text(on ? gen_on : gen_off));
}

void StackModel::print_application_selectors(std::ostream& out) const {
    constexpr const char* row_format = "\t\t\t%-14.14s%20.20s%10.10s\n";
    out << fmt::sprintf("\t%s\n\n", text(app_name));
    for (std::size_t network = 0; network < std::size(network_titles); ++network) {
        out << fmt::sprintf("\t\t%s\n", text(network_titles[network]));
        out << fmt::sprintf(row_format, text(app_app), text(app_psel), text(gen_status)) << "\n";
        for (const auto& row : application_rows) print_sap(out, row_format, text(row.application), row.saps[network]);
        out << "\n";
        for (const auto& row : common_rows) print_sap(out, row_format, text(row.application), row.saps[network]);
        out << "\n";
    }
}

void StackModel::print_resources(std::ostream& out) const {
    out << "\tResources:\n\n";
    out << fmt::sprintf("\t\t%-20.20s%10.10s%10.10s\n\n", text(ent_ent), text(ent_ctx), text(ent_chn));
    for (const auto& row : resource_entities) {
        auto found = resources_.find(row.entity);
        auto resources = found == resources_.end() ? Resources{} : found->second;
        out << fmt::sprintf("\t\t%-20.20s %9d %9d\n", text(row.name), resources.contexts, resources.channels);
    }
    out << "\n\n";
}

void StackModel::print_network_addresses(std::ostream& out) const {
    constexpr const char* format = "\t%-14.14s%40.40s%10.10s\n";
    constexpr int clnp_nsap = 130;
    constexpr int cons_nsap = 30;
    out << fmt::sprintf("%s\n\n", text(gen_nla));
    print_sap(out, format, "CLNP NSAP:", clnp_nsap);
    print_sap(out, format, "CONS NSAP:", cons_nsap);
    if (title_) out << fmt::sprintf("\t%-14.14s%40.40s\n", "NET:", *title_);
    out << "\n\n";
}

}  // namespace kesta::confreport
