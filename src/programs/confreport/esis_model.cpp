/*
 * Collects what the "E2I" commands set and prints it as two report sections. Each recording method
 * passes its entity, SAP and, where it has one, subnetwork through checked() before anything is
 * stored, so records exist only for accepted keys. Settings, table sizes and attachments meet in
 * one record per entity and subnetwork, in whatever order the commands come, while routes go into
 * a list of limited length. Printing only reads: print_esis() shows attached CLNP subnetworks, and
 * print_routes() sorts the routes into four subsections and leaves out those that route_line()
 * cannot express.
 */
#include "programs/confreport/esis_model.h"

#include <fmt/printf.h>

#include "base/hex.h"

namespace kesta::confreport {
namespace {

using enum Text;

// Each entity goes with exactly one SAP: 41 with 100, and 30 with 0. checked() refuses a mixed
// pair such as 41 with 0.
constexpr int clnp_entity = 41;
constexpr int clnp_sap = 100;
constexpr int cons_entity = 30;
constexpr int cons_sap = 0;
constexpr int last_clnp_subnetwork = 128;
/// The subnetworks the report shows: the LAN one, then the X.25 one.
constexpr int lan_subnetwork = 2;
constexpr int x25_subnetwork = 1;

struct FeatureRow {
    int bit;
    Text label;
};
// The order of the rows is the order of printing, not that of the bits: features 0x11 prints
// esis_rish before esis_srdr.
constexpr FeatureRow feature_rows[] = {
    {0x80, esis_defis}, {0x40, esis_alles}, {0x08, esis_sesh}, {0x04, esis_sish},
    {0x10, esis_rish},  {0x20, esis_resh},  {0x02, esis_prdr}, {0x01, esis_srdr},
    {0x100, esis_refr}, {0x200, esis_cons}, {0x400, esis_x25}, {0x800, esis_loop},
};
// Indexed by the protocol octet of Settings::flags, so the order is fixed.
constexpr Text protocols[] = {clnp_inact, clnp_nseg, clnp_full};
// These masks apply to the flags octet after it has been shifted down by 8, not to the whole of
// Settings::flags.
constexpr int use_checksum = 0x01;
constexpr int use_error_reports = 0x20;

/// Route types: to an SNPA, through an IS of the subnetwork, through the IS a title names.
constexpr int direct_route = 0;
// Type 1 needs no constant, as it is only reached as an index into route_types, whose order
// follows the type values.
constexpr int relayed_route = 2;
constexpr Text route_types[] = {rmgr_dir, rmgr_is, rmgr_rel};

void print_option(std::ostream& out, Text label) {
    out << fmt::sprintf("\t\t\t%-28.28s\n", text(label));
}

}  // namespace

// Stops at the first mismatch, so one command yields at most one error. The entity must be tested
// first, because the expected SAP and the highest subnetwork both depend on it.
bool EsisModel::checked(std::int64_t entity, std::int64_t sap, std::optional<std::int64_t> subnetwork) {
    if (entity != clnp_entity && entity != cons_entity) {
        diagnostics_.error(gen_ient, entity);
        return false;
    }
    if (sap != (entity == clnp_entity ? clnp_sap : cons_sap)) {
        diagnostics_.error(gen_isap, sap);
        return false;
    }
    // A CONS block has subnetwork 0 alone; CLNP takes 0 to 128 inclusive.
    auto last = entity == clnp_entity ? last_clnp_subnetwork : 0;
    if (subnetwork && (*subnetwork < 0 || *subnetwork > last)) {
        diagnostics_.error(gen_isbn, *subnetwork);
        return false;
    }
    return true;
}

void EsisModel::unexpected(const char* description) {
    diagnostics_.warn(gen_notool, description);
}

void EsisModel::refused(const char* description) {
    diagnostics_.error(gen_notool, description);
}

// Creates an empty record on first use, so callers run checked() first. That also keeps the number
// within 0 to 128 before it is narrowed to int.
EsisModel::Subnetwork& EsisModel::subnetwork(int entity, std::int64_t number) {
    return subnetworks_[{entity, static_cast<int>(number)}];
}

void EsisModel::add_route(const Route& route) {
    if (!checked(route.entity, route.sap)) return;
    // With 1024 routes stored, each further one is dropped with a warning and the earlier ones
    // stay.
    if (routes_.size() == max_routes) {
        diagnostics_.warn(std::string{"Internal table overflow\n"});
        return;
    }
    routes_.push_back(route);
}

// A repeated command warns and then replaces the earlier settings as a whole, as reserve() does
// with sizes; attach() keeps the first instead.
void EsisModel::set(int entity, int sap, std::int64_t number, const Settings& settings) {
    if (!checked(entity, sap, number)) return;
    auto& record = subnetwork(entity, number);
    if (record.settings) diagnostics_.warn(gen_dup, "e2i set");
    record.settings = settings;
}

void EsisModel::reserve(int entity, int sap, std::int64_t number, const TableSizes& sizes) {
    if (!checked(entity, sap, number)) return;
    auto& record = subnetwork(entity, number);
    if (record.sizes) diagnostics_.warn(gen_dup, "e2i res");
    record.sizes = sizes;
}

// The first attachment of a subnetwork stays.
void EsisModel::attach(int entity, int sap, int number, bool up) {
    if (!checked(entity, sap, number)) return;
    auto& record = subnetwork(entity, number);
    if (record.attachment) {
        diagnostics_.warn(gen_dup, up ? "e2i laup" : "e2i ladown");
        return;
    }
    record.attachment = Attachment{up, number};
}

void EsisModel::print_esis(std::ostream& out) const {
    out << fmt::sprintf("%s\n\n", text(gen_esis));
    for (auto [number, title] : {std::pair{lan_subnetwork, esis_cllc}, std::pair{x25_subnetwork, esis_cx25}}) {
        auto found = subnetworks_.find({clnp_entity, number});
        // Settings or sizes without an attachment are not shown, since the heading needs the up or
        // down state.
        if (found == subnetworks_.end() || !found->second.attachment) continue;
        out << fmt::sprintf("\t%s (%s)\n\n", text(title), text(found->second.attachment->up ? gen_up : gen_down));
        print_subnetwork(out, found->second);
    }
    out << "\n";
}

void EsisModel::print_subnetwork(std::ostream& out, const Subnetwork& subnetwork) const {
    auto heading = [&](Text title) { out << fmt::sprintf("\t\t%-20.20s\n", text(title)); };
    auto timer = [&](Text label, int seconds) { out << fmt::sprintf("\t\t\t%-16.16s%16ds\n", text(label), seconds); };
    auto entries = [&](Text label, int count) { out << fmt::sprintf("\t\t\t%-16.16s%16d\n", text(label), count); };
    if (const auto& settings = subnetwork.settings) {
        heading(esis_opt);
        for (const auto& row : feature_rows)
            if (settings->features & row.bit) print_option(out, row.label);
        timer(esis_esht, settings->es_timer);
        timer(esis_isht, settings->is_timer);
        timer(esis_hldt, settings->holding_timer);
    }
    if (const auto& sizes = subnetwork.sizes) {
        heading(buf_opt);
        entries(buf_stat, sizes->static_entries);
        entries(buf_esh, sizes->esh_entries);
        entries(buf_ish, sizes->ish_entries);
    }
    if (const auto& settings = subnetwork.settings) {
        heading(clnp_opt);
        // The low octet is the protocol and the next one holds the flags. For 0x2102 the protocol
        // is 2, which prints clnp_full, and the flags are 0x21, which print both clnp_chk and
        // clnp_err. A protocol above 2 prints no line.
        auto protocol = static_cast<std::size_t>(settings->flags & 0xff);
        if (protocol < std::size(protocols)) print_option(out, protocols[protocol]);
        auto flags = settings->flags >> 8;
        if (flags & use_checksum) print_option(out, clnp_chk);
        if (flags & use_error_reports) print_option(out, clnp_err);
    }
    out << "\n";
}

// Over X.25 (CONS, or CLNP on subnetwork 1) the destination is an SNPA: a digit count, then the digits.
std::optional<std::string> EsisModel::route_line(const Route& route) const {
    auto destination = route.destination;
    if ((route.entity == cons_entity || route.primary_subnet == x25_subnetwork) && !destination.empty()) {
        // The destination "5123456" has the count 5 and becomes "12345". The count is a single
        // hexadecimal digit, so it reaches 15 at most, and substr stops at the end of a shorter
        // string.
        auto count = static_cast<std::size_t>(*hex_digit_value(destination.front()));
        destination = destination.substr(1, count);
    }
    // A prefix route shows as many digits of its result as its mask begins with digits f.
    auto prefix = route.result.substr(0, route.mask.find_first_not_of('f'));

    // The widths 8, 30, 16 and 10 match the column headings in print_routes(), so change them
    // together.
    constexpr const char* route_format = "\t%-8.8s%30.30s%16.16s%10d\n";
    if (route.result.empty()) return std::nullopt;
    if (route.mask.empty()) {
        // The range test must come before the lookup, as the type indexes route_types directly.
        if (destination.empty() || route.type < 0 || route.type > relayed_route) return std::nullopt;
        return fmt::sprintf(route_format, text(route_types[route.type]), route.result, destination,
                            route.primary_subnet);
    }
    if (!destination.empty()) {
        // A prefix route with a destination may be direct or relayed, but not type 1, which host
        // routes allow.
        if (route.type != direct_route && route.type != relayed_route) return std::nullopt;
        return fmt::sprintf(route_format, text(route_types[route.type]), prefix, destination, route.primary_subnet);
    }
    if (route.type != direct_route) return std::nullopt;
    // No destination means the SNPA is cut out of the address, so its offset and length are shown
    // instead. Those two pairs take 4+1+3+4+1+3 = 16 characters, the width of the destination
    // column.
    return fmt::sprintf("\t%-8.8s%30.30s%4.4s:%3d%4.4s:%3d%10d\n", text(rmgr_ext), prefix, text(rmgr_off), route.skip,
                        text(rmgr_len), route.snpa_length, route.primary_subnet);
}

void EsisModel::print_routes(std::ostream& out) const {
    struct Subsection {
        int entity;
        bool prefixes;
        Text network, kind, destination, next_hop;
    };
    constexpr Subsection subsections[] = {
        {cons_entity, false, rmgr_cons, rmgr_host, rmgr_nsap, rmgr_snpa},
        {cons_entity, true, rmgr_cons, rmgr_pre, rmgr_npre, rmgr_snpa},
        {clnp_entity, false, rmgr_clnp, rmgr_host, rmgr_ntit, rmgr_snt},
        {clnp_entity, true, rmgr_clnp, rmgr_pre, rmgr_npre, rmgr_snt},
    };
    out << fmt::sprintf("%s\n\n", text(gen_route));
    for (const auto& subsection : subsections) {
        std::string lines;
        for (const auto& route : routes_) {
            // An empty mask marks a host route, so the test skips it in prefix subsections and
            // skips masked routes in host ones.
            if (route.entity != subsection.entity || route.mask.empty() == subsection.prefixes) continue;
            if (auto line = route_line(route)) lines += *line;
        }
        // The lines are gathered before the heading is written, so a subsection without a
        // printable route leaves no trace.
        if (lines.empty()) continue;
        out << fmt::sprintf("\t%s %s:\n", text(subsection.network), text(subsection.kind));
        out << fmt::sprintf("\t%-8.8s%30.30s%16.16s%10.10s\n\n", text(rmgr_type), text(subsection.destination),
                            text(subsection.next_hop), text(rmgr_sbn));
        out << lines << "\n\n";
    }
}

}  // namespace kesta::confreport
