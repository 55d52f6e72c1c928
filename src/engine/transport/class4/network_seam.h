// Where class 4 transport and the network layer meet inside `LE_41`. CLNP fills the `NetworkLayer` table when it
// attaches itself to the entity; the transport calls nothing else of it.
//
// Down: every TPDU leaves as the data of one NSDU through `NetworkLayer::send`. A chain of several buffers is a
// burst: each buffer is its own NSDU to the same destination, so that the route is resolved once for all of them.
// The network layer takes the chain in every case, and drops it when it has no route.
//
// Up: the entity's event hook hands every interaction from below (N-UNITDATA indications from LAN subnetwork SAPs,
// SN- indications from X.25 subnetwork SAPs) to `NetworkLayer::from_below`, which decodes the CLNP PDU and, for an
// NSDU delivered to this transport, calls `deliver_nsdu`. An NSDU for another connectionless-network user is the
// network layer's to pass on.
//
// A connectionless-network user's N-UNITDATA request on a network SAP reaches `NetworkLayer::send` unchanged, with
// its own local address.
#pragma once

#include <array>
#include <cstdint>

#include "base/octets.h"
#include "engine/kernel/buffer_chain.h"

namespace kesta::transport::class4 {

using kernel::BufferChain;

/// The network layer's route-cache hint of one connection, which only the network layer reads and writes; the
/// middle word 0xffff means none.
struct RouteHint {
    std::array<std::uint16_t, 3> words{0, 0xFFFF, 0};
};

/// The option octet of an NSDU: bit 0x80 asks for error reports when it is sent and marks an error report when one
/// is delivered; the low 7 bits are the value of the CLNP priority option (ISO 8473 clause 7.5.7).
namespace nsdu_option {
inline constexpr std::uint8_t error_report = 0x80;
/// With `error_report` on delivery: the returned data starts with the TPDU rather than the discarded PDU's header.
inline constexpr std::uint8_t data_only = 0x40;
}  // namespace nsdu_option

/// What the transport asks the network layer to send.
struct NsduRequest {
    /// The network SAP in bits 0-7, its attachment in bits 8-15.
    std::uint32_t sap_word = 0;
    OctetSpan destination;  ///< The NSAP, without its length octet.
    BufferChain data;
    std::uint8_t option = 0;
    /// The source NSAP; empty means the SAP's own address.
    OctetSpan source;
    /// The connection's hint, null for traffic of no connection.
    RouteHint* hint = nullptr;
};

/// What the network layer delivers to the transport.
struct ReceivedNsdu {
    std::uint32_t sap_word = 0;  ///< The network SAP it arrived on, with the attachment.
    OctetSpan source;            ///< Its source NSAP; for an error report, the reporting system.
    OctetSpan destination;       ///< Its destination NSAP.
    std::uint8_t option = 0;     ///< `nsdu_option` bits and the priority.
    /// For an error report: the discard reason (ISO 8473 clause 7.9.5).
    std::uint8_t report_reason = 0;
    /// The TSDUs; for an error report, the returned octets.
    BufferChain data;
};

/// The operations of the network layer that the transport entity calls.
struct NetworkLayer {
    void (*send)(NsduRequest request) = nullptr;
    /// Takes the current interaction `GIP` from below.
    void (*from_below)() = nullptr;
    /// At the entity's boot and start.
    void (*boot)() = nullptr;
    void (*start)() = nullptr;
};

/// Installs the network layer's operations; an empty table leaves sends dropped and indications recycled.
void attach_network_layer(const NetworkLayer& network);

/// Takes an NSDU the network layer delivers locally: its TPDUs one by one, or the error report about one of ours.
/// Runs in the entity's event hook, with the entity current.
void deliver_nsdu(ReceivedNsdu nsdu);

}  // namespace kesta::transport::class4
