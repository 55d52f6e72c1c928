// The routing knowledge of the connection-mode network entity: one ES-IS block for each group of the entity's X.25
// SAPs, built when the entity starts, and the routes its tables give to outgoing calls (ISO 9542 tables, the SNPA
// of the next hop an X.121 DTE address). The operator fills the tables with the "E2I" commands, naming entity 30 and
// the first SAP of a group.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "engine/kernel/entity.h"
#include "engine/network/cons/routes.h"
#include "engine/network/esis/block.h"
#include "engine/network/esis/timer_list.h"

namespace kesta::cons {

/// What the start needs of the entity's configuration.
struct RoutingSettings {
    std::uint32_t largest_sdu = 2048;  ///< The NPDU size, the X.25 subnetwork type's largest SDU.
    network::esis::BlockSizes sizes;
};

class EsisRoutes : public RouteSource {
public:
    /// Local attachments of a subnetwork at most.
    static constexpr std::size_t most_attachments = 4;
    /// Counters of each local attachment: five 16-bit and four 32-bit.
    static constexpr std::size_t short_counters = 5;
    static constexpr std::size_t long_counters = 4;

    EsisRoutes() = default;
    EsisRoutes(const EsisRoutes&) = delete;
    EsisRoutes& operator=(const EsisRoutes&) = delete;
    ~EsisRoutes() override;

    /// `ribscansap`: registers the "E2I" commands and builds the block of each group of the entity's X.25 SAPs. A SAP
    /// with network SAPs of its own opens a group; one without joins the open group and shares its network SAPs,
    /// which `line_groups` records (by line, the group's first SAP). A line for a subnetwork that already has four is
    /// left out, with no network SAPs.
    void start(kernel::lecb& entity, const RoutingSettings& settings, std::map<int, int>& line_groups);
    /// Forgets every block, and unhooks them from the SAP table and the command registry.
    void clear();

    /// `ribn2sn`.
    std::variant<RouteAnswer, int> route(OctetSpan nsap, int upper_sap, int after) override;
    /// `ribsn2sn`.
    Attachment attachment(int sap) override;
    /// `e2ittim`, for the routing timer.
    void advance_timers(int half_seconds) override;

    /// The local attachment that a line is, in its group's block; null for a line that no group took.
    network::esis::Attachment* local_attachment(int sap) const;
    /// The block of a group, by its first SAP; null when none.
    network::esis::EsisBlock* block(int first_sap) const;
    const std::vector<std::unique_ptr<network::esis::EsisBlock>>& blocks() const { return blocks_; }

private:
    struct Group;
    void close(Group& group, kernel::lecb& entity, const RoutingSettings& settings);

    network::esis::TimerList timers_;  // Outlives the blocks, whose timers it holds.
    network::esis::SubnetworkType x25_type_;
    std::vector<std::unique_ptr<network::esis::EsisBlock>> blocks_;
    std::map<int, network::esis::EsisBlock*> by_line_;  ///< The block of each line that a group took.
};

/// The entity's ES-IS routing, which the stack gives it as its route source.
EsisRoutes& esis_routes();

}  // namespace kesta::cons
