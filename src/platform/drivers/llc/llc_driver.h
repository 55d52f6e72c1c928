// /dev/llc, the LAN's data link provider (DLPI, connectionless service), and the interface nodes below it.
//
// An interface node (/dev/eth, or /dev/NAME for any Ethernet interface of the host and the name without its
// trailing digits) opens a stream on one interface: DL_ATTACH_REQ with PPA n selects NAMEn if there is one, else
// NAME itself. It carries whole 802.3 frames as M_DATA both ways, over a packet socket that sees neither other
// stations' frames nor the host's own, and takes DL_INFO_REQ and the multicast requests.
//
// An /dev/llc stream is a multiplexer: interface streams are linked under it, and the subnetwork ioctl gives each
// link its subnetwork number. A stream attached (DL_ATTACH_REQ) to a subnetwork and bound (DL_BIND_REQ) to an LLC
// SAP exchanges DL_UNITDATA_REQ and DL_UNITDATA_IND with 7-octet addresses (MAC address and SAP) over LLC type 1:
// the driver adds and strips the LLC header, pads short frames and trims padding by the length field, answers XID
// and TEST commands to its SAPs, and goes on when an interface goes down and comes up again. A burst that a stream
// cannot take at once waits, on the link and then in the interface's socket, until that stream has room again.
//
// An /dev/llc stream that asks for it with the trace ioctl receives a record of every frame the driver sends or
// receives; a reader that does not keep up loses records, and never slows traffic.
#pragma once

#include <cstdint>

#include "base/endian.h"
#include "base/octets.h"
#include "platform/drivers/tcp/socket_reactor.h"
#include "platform/streams/registry.h"

namespace kesta::llc {

/// The subnetwork ioctl: its data is `SubnetworkSetting`.
inline constexpr std::uint32_t LLC_SETSNID = 'L' << 8 | 1;
/// The trace ioctl: octet 0 of its data is 1 to start the records, 0 to stop them.
inline constexpr std::uint32_t LLC_TRACE = 'L' << 8 | 7;

struct SubnetworkSetting {
    std::uint8_t kind;  ///< `subnetwork_kind`.
    std::uint8_t reserved[3];
    be32 subnetwork;
    sbe32 mux_id;  ///< Of the interface stream's link under this stream.
};
static_assert(WireRecord<SubnetworkSetting> && sizeof(SubnetworkSetting) == 12);
inline constexpr std::uint8_t subnetwork_kind = 2;

/// The control part of a trace message; its data part is the LLC frame from its DSAP on, without padding.
struct LlcTraceRecord {
    std::uint8_t kind = llc_record_kind;
    std::uint8_t record_type = llc_record_type;
    std::uint8_t reserved1[2]{};
    be32 subnetwork;
    std::uint8_t received;  ///< 1 received, 0 sent.
    std::uint8_t reserved2[3]{};
    be32 clock;  ///< `lbolt`, low 32 bits.
    std::uint8_t reserved3[2]{};
    std::uint8_t source[6]{};
    std::uint8_t destination[6]{};
    std::uint8_t reserved4[6]{};

    static constexpr std::uint8_t llc_record_type = 202;
    /// A record that carries the MAC addresses.
    static constexpr std::uint8_t llc_record_kind = 0x65;
};
static_assert(WireRecord<LlcTraceRecord> && sizeof(LlcTraceRecord) == 36);

/// The driver's linkage, named "llc".
const streams::ModuleLinkage& llc_driver();

/// The loop that tells the driver its sockets are ready; the host sets it before the driver's first open.
void use_reactor(tcp::SocketReactor* reactor);

}  // namespace kesta::llc
