// The ES-IS tables as the CLNS MIB (RFC 1238) sees them: the route table (clnpRoutingTable) and the net-to-media
// table (clnpNetToMediaTable), one entry for each learned ES or IS at each of its SNPAs, then one for each
// configured route.
#pragma once

#include <span>
#include <vector>

#include "base/endian.h"
#include "engine/network/esis/block.h"

namespace kesta::network::esis {

/// The longest NSAP a MIB entry holds.
inline constexpr std::size_t longest_mib_nsap = 20;

/// One clnpRouteEntry.
struct MibRoute {
    be32 destination_length;
    std::uint8_t destination[longest_mib_nsap]{};
    be32 interface_index;
    sbe32 metric1;
    sbe32 metric2;
    sbe32 metric3;
    sbe32 metric4;
    be32 next_hop_length;
    std::uint8_t next_hop[20]{};
    be32 type;
    be32 protocol;
    sbe32 age;
    sbe32 metric5;
    std::uint8_t information[8]{};
};
static_assert(sizeof(MibRoute) == 92);

/// One clnpNetToMediaEntry.
struct MibNetToMedia {
    be32 interface_index;
    be32 physical_length;
    std::uint8_t physical[32]{};
    be32 network_length;
    std::uint8_t network[longest_mib_nsap]{};
    be32 type;
    sbe32 age;
    sbe32 holding_time;
};
static_assert(sizeof(MibNetToMedia) == 76);

/// Values of the entries' fields (RFC 1238).
namespace mib {
inline constexpr std::int32_t unused_metric = -1;
inline constexpr std::uint32_t route_direct = 3;
inline constexpr std::uint32_t route_remote = 4;
inline constexpr std::uint32_t learned = 3;     ///< clnpRouteProto: es-is.
inline constexpr std::uint32_t configured = 2;  ///< clnpRouteProto: local.
inline constexpr std::uint32_t media_dynamic = 3;
inline constexpr std::uint32_t media_static = 4;
}  // namespace mib

/// The route table of the blocks: their learned systems, subnetwork by subnetwork, then their configured routes.
std::vector<MibRoute> route_table(std::span<EsisBlock* const> blocks);
/// The net-to-media table: the learned systems, then the configured direct routes.
std::vector<MibNetToMedia> net_to_media_table(std::span<EsisBlock* const> blocks);

}  // namespace kesta::network::esis
