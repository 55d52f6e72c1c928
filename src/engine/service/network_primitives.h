// The connection-mode network service (service 1) as the transport entity and the network entity exchange it: the
// code words of its ten primitives, the parameter blocks of N-CONNECT and N-DISCONNECT, and their builders. The
// other primitives travel with `xfer` and `xferb`: N-RESET request and indication carry the reason in their value
// octet, the data primitives their NSDU in chain 1.
//
// The builders serve both directions; the code word says which.
#pragma once

#include <cstdint>

#include "base/counted_octets.h"
#include "base/endian.h"
#include "engine/service/interaction_builder.h"

namespace kesta::service {

/// `ConsPrimitive`: requests and responses travel down, indications and confirmations up.
namespace network_primitive {
inline constexpr CodeWord connect_request = 0x2100;
inline constexpr CodeWord connect_indication = 0x1100;
inline constexpr CodeWord connect_response = 0x2201;
inline constexpr CodeWord connect_confirm = 0x1201;
inline constexpr CodeWord data_request = 0x2202;
inline constexpr CodeWord data_indication = 0x1202;
inline constexpr CodeWord disconnect_request = 0x2403;
inline constexpr CodeWord disconnect_indication = 0x1403;
inline constexpr CodeWord ready_request = 0x2204;
inline constexpr CodeWord ready_indication = 0x1204;
inline constexpr CodeWord reset_request = 0x2205;
inline constexpr CodeWord reset_indication = 0x1205;
inline constexpr CodeWord reset_response = 0x2206;
inline constexpr CodeWord reset_confirm = 0x1206;
inline constexpr CodeWord expedited_request = 0x2207;
inline constexpr CodeWord expedited_indication = 0x1207;
inline constexpr CodeWord expedited_ready_request = 0x2208;
inline constexpr CodeWord expedited_ready_indication = 0x1208;
inline constexpr CodeWord qualified_data_request = 0x2209;
inline constexpr CodeWord qualified_data_indication = 0x1209;
}  // namespace network_primitive

/// Bits of the "option" octet of N-CONNECT.
namespace network_option {
inline constexpr std::uint8_t expedited = 0x01;
inline constexpr std::uint8_t qualified_data = 0x02;  ///< Data with the X.25 Q-bit allowed.
}  // namespace network_option

/// A length-prefixed NSAP address in a field of 42 octets.
using NetworkAddress = CountedOctets<41>;
/// N-CONNECT user data carried in the parameter block itself.
using NetworkConnectData = CountedOctets<16>;

/// `n_connect_parms`: the parameters of N-CONNECT in all four forms. In a request the remote address is the called
/// NSAP and the local one the calling NSAP (empty: the SAP's own); in an indication the remote address is the
/// calling NSAP and the local one the called NSAP; in a response or confirmation the remote address is the
/// responding NSAP.
struct NetworkConnect {
    be32 local_sap;
    NetworkAddress remote;
    NetworkConnectData user_data;
    std::uint8_t option = 0;
    NetworkAddress local;
    std::uint8_t alignment[2]{};
};
static_assert(sizeof(NetworkConnect) == 108);

/// `n_disconnect_parms`: the parameters of N-DISCONNECT request and indication.
struct NetworkDisconnect {
    std::uint8_t reason = 0;
    NetworkAddress responding;
};
static_assert(sizeof(NetworkDisconnect) == 43);

/// The field holding `address` cut to the field's capacity.
inline NetworkAddress network_address(OctetSpan address) {
    NetworkAddress field;
    field.assign(address.first(std::min(address.size(), NetworkAddress::capacity)));
    return field;
}

/// `xncon`: builds and sends an N-CONNECT in any of its four forms; at most 16 octets of `user_data` travel in the
/// parameter block, the rest belongs in chain 1. Only the low octet of `option` travels.
inline chcb* xncon(chcb* channel, std::uint32_t local_sap, OctetSpan remote, OctetSpan user_data, CodeWord code,
                   std::uint16_t option, BufferChain chain1, OctetSpan local) {
    NetworkConnect parameters{};
    parameters.local_sap = be32{local_sap};
    parameters.remote = network_address(remote);
    parameters.user_data.assign(user_data.first(std::min(user_data.size(), NetworkConnectData::capacity)));
    parameters.option = static_cast<std::uint8_t>(option & 0xFF);
    parameters.local = network_address(local);
    return send(channel, build(code, parameters, std::move(chain1)));
}

/// `xndis`: builds and sends an N-DISCONNECT request (0x2403) or indication (0x1403).
inline chcb* xndis(chcb* channel, std::uint8_t reason, OctetSpan responding, BufferChain chain1, CodeWord code) {
    const NetworkDisconnect parameters{reason, network_address(responding)};
    return send(channel, build(code, parameters, std::move(chain1)));
}

}  // namespace kesta::service
