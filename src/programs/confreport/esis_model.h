// What the "E2I" commands of a configuration set: the ES-IS settings of each subnetwork and the routes.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "programs/confreport/diagnostics.h"

namespace kesta::confreport {

class EsisModel {
public:
    static constexpr std::size_t max_routes = 1024;

    explicit EsisModel(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

    struct Settings {
        int partial = 0;
        int features = 0;  // bit mask
        int is_timer = 0;
        int es_timer = 0;
        int holding_timer = 0;
        int flags = 0;  // the flags octet over the protocol octet
    };
    struct TableSizes {
        int static_entries = 0, esh_entries = 0, ish_entries = 0, si_entries = 0;
    };
    /// Digits are the hexadecimal digits of the octets given.
    struct Route {
        int entity;
        int sap;
        std::int64_t id;
        std::string mask, result;
        int gri_nature;
        std::int64_t primary_subnet;
        int rank, type, skip, snpa_length, snpa_format;
        std::string destination;  // the NSAP or the title
        std::string private_value;
    };

    // What the commands of the E2I tree record. Each checks its entity, SAP and subnetwork first.
    void add_route(const Route& route);
    void set(int entity, int sap, std::int64_t subnetwork, const Settings& settings);
    void reserve(int entity, int sap, std::int64_t subnetwork, const TableSizes& sizes);
    /// The local attachment number is taken as the subnetwork's.
    void attach(int entity, int sap, int number, bool up);
    /// A command that the console never writes, warned of.
    void unexpected(const char* description);
    /// One that it never writes and that the report refuses as an error.
    void refused(const char* description);

    void print_esis(std::ostream& out) const;
    void print_routes(std::ostream& out) const;

private:
    struct Attachment {
        bool up = false;
        int number = 0;
    };
    struct Subnetwork {
        std::optional<Settings> settings;
        std::optional<TableSizes> sizes;
        std::optional<Attachment> attachment;
    };
    /// Whether the entity, its SAP and, when given, the subnetwork are those of a CLNP or CONS ES-IS block; each
    /// that is not is an error.
    bool checked(std::int64_t entity, std::int64_t sap, std::optional<std::int64_t> subnetwork = std::nullopt);
    Subnetwork& subnetwork(int entity, std::int64_t number);

    void print_subnetwork(std::ostream& out, const Subnetwork& subnetwork) const;
    std::optional<std::string> route_line(const Route& route) const;

    Diagnostics& diagnostics_;
    std::map<std::pair<int, int>, Subnetwork> subnetworks_;  // by entity and subnetwork number
    std::vector<Route> routes_;
};

}  // namespace kesta::confreport
