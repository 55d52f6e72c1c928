// What the "E2I" commands of a configuration set: the ES-IS settings of each subnetwork and the routes.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "programs/confreport/command_tree.h"
#include "programs/confreport/diagnostics.h"

namespace kesta::confreport {

class EsisModel {
public:
    static constexpr std::size_t max_routes = 1024;

    explicit EsisModel(Diagnostics& diagnostics) : diagnostics_(diagnostics) {}

    /// Records a command of the E2I tree.
    void record(const ReadCommand& command);

    void print_esis(std::ostream& out) const;
    void print_routes(std::ostream& out) const;

private:
    struct Settings {
        std::int64_t partial = 0;
        std::int64_t features = 0;  // bit mask
        std::int64_t is_timer = 0;
        std::int64_t es_timer = 0;
        std::int64_t holding_timer = 0;
        int flags = 0;  // the flags octet over the protocol octet
    };
    struct TableSizes {
        std::int64_t static_entries = 0, esh_entries = 0, ish_entries = 0, si_entries = 0;
    };
    struct Attachment {
        bool up = false;
        std::int64_t number = 0;
    };
    struct Subnetwork {
        std::optional<Settings> settings;
        std::optional<TableSizes> sizes;
        std::optional<Attachment> attachment;
    };
    /// Digits are the hexadecimal digits of the octets given.
    struct Route {
        int entity;
        int sap;
        std::int64_t id;
        std::string mask, result;
        std::int64_t gri_nature, primary_subnet, rank, type, skip, snpa_length, snpa_format;
        std::string destination;  // the NSAP or the title
        std::string private_value;
    };

    /// Whether the entity, its SAP and, when given, the subnetwork are those of a CLNP or CONS ES-IS block; each
    /// that is not is an error.
    bool checked(std::int64_t entity, std::int64_t sap, std::optional<std::int64_t> subnetwork = std::nullopt);
    void add_route(const std::vector<CommandValue>& values);
    void set(const std::vector<CommandValue>& values);
    void reserve(const std::vector<CommandValue>& values);
    void attach(const std::vector<CommandValue>& values, bool up);

    void print_subnetwork(std::ostream& out, const Subnetwork& subnetwork) const;
    std::optional<std::string> route_line(const Route& route) const;

    Diagnostics& diagnostics_;
    std::map<std::pair<int, int>, Subnetwork> subnetworks_;  // by entity and subnetwork number
    std::vector<Route> routes_;
};

}  // namespace kesta::confreport
