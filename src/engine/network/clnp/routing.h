// What CLNP asks of the rest of the network layer: the next hop towards an NSAP, the handling of ES-IS PDUs, what a
// local delivery teaches about its sender, the ES-IS timers, and the counters of the arrival and departure
// attachments. ES-IS and route resolution (ISO 9542, with the route cache) install their own table; until they do,
// the plain default of `default_routing` serves: local NSAPs are found in the SAP table, senders of delivered PDUs
// are remembered by their SNPA, and any other destination is sent to the group of all end systems. The table also
// carries the routing's own boot and start, which the entity's spec hook runs after CLNP's.
#pragma once

#include <cstdint>

#include "base/counted_octets.h"
#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"

namespace kesta::kernel {
struct lecb;
}

namespace kesta::transport::class4 {
struct RouteHint;
}

namespace kesta::network {

/// The network layer protocol of a subnetwork as the sender uses it (ISO 8473 clause 6 subsets).
namespace subset {
inline constexpr std::uint8_t inactive = 0;          ///< Each NSDU goes with the one-octet header 0.
inline constexpr std::uint8_t non_segmenting = 1;    ///< No segmentation part, never segmented.
inline constexpr std::uint8_t full = 2;              ///< The segmentation part always, segmented when needed.
inline constexpr std::uint8_t full_no_inactive = 3;  ///< As `full`; inactive-subset data is refused.
}  // namespace subset

/// Bits of a subnetwork's flags octet that CLNP reads.
namespace subnetwork_flag {
inline constexpr std::uint8_t checksum = 0x01;  ///< Headers sent there carry a checksum.
}

/// A hop on a subnetwork.
struct NextHop {
    /// The subnetwork SAP in bits 0-7, the departure attachment in bits 8-15.
    std::uint32_t sap_word = 0;
    CountedOctets<20> snpa;
    std::uint32_t largest_pdu = 0;  ///< The largest SDU of the subnetwork.
    std::uint8_t subset = subset::full;
    std::uint8_t flags = 0;  ///< `subnetwork_flag` bits.
    /// The subnetwork's index in its ES-IS block, which picks the alias by which a network SAP is known there.
    std::uint16_t subnetwork = 0;
    /// The route cache entry of the departure block that gave the hop, by its place in the cache; `no_route_entry`
    /// when none did. A hop over X.25 circuits finds its destination through it.
    std::uint16_t route_index = no_route_entry;

    static constexpr std::uint16_t no_route_entry = 0xFFFF;
};

/// The answer of a route resolution.
struct Route {
    enum class Outcome : std::uint8_t { none, subnetwork, local };
    Outcome outcome = Outcome::none;
    /// With `none`: ISO 8473 reason 0x80 (destination unreachable) or 0x81 (destination unknown).
    std::uint8_t reason = 0x81;
    int local_sap = -1;  ///< With `local`: the network SAP that owns the destination.
    NextHop hop;         ///< With `subnetwork`.
};

/// What CLNP resolves.
struct RouteQuery {
    /// Sending: the request's network SAP in bits 0-7. Relaying: the arrival subnetwork SAP and attachment.
    std::uint32_t sap_word = 0;
    OctetSpan destination;
    /// Relay mode, for forwarding and for error reports: no default route.
    bool relay = false;
    transport::class4::RouteHint* hint = nullptr;  ///< The connection's remembered route, or null.
    /// Forwarding: the source NSAP of the PDU and the SNPA of its previous hop, which refreshing the route back and
    /// redirecting the sender (ISO 9542) use. Empty for every other query.
    OctetSpan source;
    OctetSpan previous_hop;
};

/// Counters of an attachment that CLNP counts into.
enum class Counter : std::uint8_t {
    pdus_sent,
    octets_sent,
    pdus_received,
    octets_received,
    header_errors,
    no_reassembly_context,
    undeliverable,
    lifetime_expired,
    unsupported,
    reassembly_interference,
    error_reports_received,
};

/// A PDU that reached a local NSAP, as route learning sees it.
struct Arrival {
    std::uint32_t sap_word = 0;  ///< The arrival subnetwork SAP and attachment.
    OctetSpan source;            ///< The PDU's source NSAP.
    OctetSpan destination;       ///< The local NSAP.
    OctetSpan snpa;              ///< The previous hop.
    std::uint8_t cast = 0;       ///< Non-zero: it came to a group address.
};

struct Routing {
    Route (*resolve)(const RouteQuery& query) = nullptr;
    /// Takes an ES-IS PDU (first octet 0x82) that arrived on the subnetwork SAP and attachment of `sap_word`.
    void (*esis_received)(kernel::BufferChain pdu, std::uint32_t sap_word, OctetSpan snpa, std::uint8_t cast) = nullptr;
    /// A PDU was delivered locally.
    void (*delivered)(const Arrival& arrival) = nullptr;
    /// Every run of the CLNP timer, with the lifetime units (500 ms) it takes off.
    void (*tick)(int decrement) = nullptr;
    void (*count)(std::uint32_t sap_word, Counter counter, std::uint32_t amount) = nullptr;
    /// The protocol subset of the subnetwork of `sap_word`.
    std::uint8_t (*subset_of)(std::uint32_t sap_word) = nullptr;
    /// At the entity's boot, before any start.
    void (*boot)() = nullptr;
    /// At the entity's start, after CLNP's own, with the entity current.
    void (*start)(kernel::lecb& entity) = nullptr;
};

/// Installs the table; one with an empty entry puts the default's in its place.
void install_routing(const Routing& routing);
/// The table in force.
const Routing& routing();
/// The plain default.
Routing default_routing();

}  // namespace kesta::network
