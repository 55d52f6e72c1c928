// Runs any text after "e2i " as an operator command (or, when the first octet is 0x06, any octets as a binary command
// of the E2I table) against the CLNP entity's block of one LAN SAP with two subnetworks, then resolves a route and
// lets the timers run. Whatever comes, every record a table holds came from its pool and none is lost, whatever the
// command reserved, and every cached route is well formed.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/admin/binary_commands.h"
#include "engine/admin/text_commands.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/report_writer.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/esis/commands.h"
#include "engine/network/esis/registry.h"
#include "engine/network/esis/routing.h"

using namespace kesta;
using namespace kesta::network::esis;

namespace {

constexpr int lan_sap = 100;

struct Node {
    kernel::lecb entity;
    kernel::SapEntry sap;
    TimerList timers;
    std::unique_ptr<EsisBlock> block;

    Node() {
        entity.entity_number = 41;
        entity.kind = 6;
        kernel::GCB.first_entity = &entity;
        std::vector<SubnetworkDescription> layout(2);
        for (auto& subnetwork : layout) subnetwork.attachment_names.resize(2);
        block = std::make_unique<EsisBlock>(lan_sap, layout, OctetSpan{}, timers);
        sap.user = &entity;
        sap.service = kernel::service::lan_subnetwork;
        sap.user_context = block.get();
        kernel::saptable[lan_sap] = &sap;
        register_block(lan_sap, *block);
        register_commands();
        std::string help;
        admin::osicommand("e2i res 41 100 0 20 20 20 20", help);
        admin::osicommand("e2i res 41 100 1 20 20 20 20", help);
        admin::osicommand("e2i laup 41 100 0", help);
    }
};

/// The records of each table of each subnetwork, held or still in its pool: only a reservation adds to them.
std::vector<std::size_t> records_of(const EsisBlock& block) {
    std::vector<std::size_t> records;
    for (const auto& subnetwork : block.subnetworks) {
        records.push_back(subnetwork->end_systems.size() + subnetwork->end_systems.entries.available());
        records.push_back(subnetwork->intermediate_systems.size() +
                          subnetwork->intermediate_systems.entries.available());
        records.push_back(subnetwork->rules.size() + subnetwork->rule_pool.available());
    }
    return records;
}

void check(const EsisBlock& block, const std::vector<std::size_t>& records_before) {
    const std::vector<std::size_t> records = records_of(block);
    for (std::size_t table = 0; table < records.size(); ++table)
        if (records[table] < records_before[table]) std::abort();
    for (const RouteCacheEntry* entry : block.cache.in_use())
        if (!entry->snpa.valid() || entry->extra_count > entry->snpa.length || !entry->destination.valid())
            std::abort();
    std::size_t routes = block.free_routes.size();
    for (const auto& entry : block.prefix_entries) routes += entry->routes.size();
    for (const auto& entry : block.exact_entries) routes += entry->routes.size();
    if (routes != block.route_records.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Node node;
    const std::vector<std::size_t> records_before = records_of(*node.block);
    const OctetSpan input{data, size};
    if (size > 0 && data[0] == binary_class) {
        admin::osibcom(input);
    } else {
        std::string help;
        admin::osicommand("e2i " + std::string(as_text(input)), help);
    }
    resolve_route(*node.block, input.first(std::min<std::size_t>(size, 20)), size % 4);
    node.timers.elapse(size % 32);
    check(*node.block, records_before);
    return kernel::bmr.bmrmsk == kernel::report_class ? 0 : 1;
}
