// The X.25 subnetwork service (service 4) as the network layer and the access methods exchange it: the code words
// of its nine primitives, the parameter blocks of SN-CONNECT, SN-RESET and SN-DISCONNECT, and their builders. The
// other primitives travel with `xfer` and `xferb`, whose value octet is their only parameter (the SN-DATA option:
// bit 0 the D-bit, bit 1 the Q-bit).
//
// The builders serve both directions; the code word says which.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/counted_octets.h"
#include "base/endian.h"
#include "engine/service/interaction_builder.h"

namespace kesta::service {

/// `SnPrimitive`: requests and responses travel down, indications and confirmations up.
namespace subnetwork_primitive {
inline constexpr CodeWord connect_request = 0x2100;
inline constexpr CodeWord connect_indication = 0x1100;
inline constexpr CodeWord connect_response = 0x2201;
inline constexpr CodeWord connect_confirm = 0x1201;
inline constexpr CodeWord data_request = 0x2202;
inline constexpr CodeWord data_indication = 0x1202;
inline constexpr CodeWord ready_request = 0x2203;
inline constexpr CodeWord ready_indication = 0x1203;
inline constexpr CodeWord expedited_request = 0x2204;
inline constexpr CodeWord expedited_indication = 0x1204;
inline constexpr CodeWord expedited_ready_request = 0x2205;
inline constexpr CodeWord expedited_ready_indication = 0x1205;
inline constexpr CodeWord reset_request = 0x2206;
inline constexpr CodeWord reset_indication = 0x1206;
inline constexpr CodeWord reset_response = 0x2207;
inline constexpr CodeWord reset_confirm = 0x1207;
inline constexpr CodeWord disconnect_request = 0x2408;
inline constexpr CodeWord disconnect_indication = 0x1408;
}  // namespace subnetwork_primitive

/// An SN-address: a length octet, an octet whose low nibble is the address kind, then the address octets, in a
/// field of 20 octets.
using SnAddress = CountedOctets<19>;

/// The absent address: length 1 and one zero octet.
inline constexpr SnAddress absent_sn_address{1, {0}};

/// The field holding a length-prefixed address (its length octet first), cut to the field; null gives the absent
/// address.
inline SnAddress sn_address(const std::uint8_t* prefixed) {
    SnAddress address = absent_sn_address;
    if (prefixed != nullptr)
        address.assign(OctetSpan{prefixed + 1, std::min<std::size_t>(prefixed[0], SnAddress::capacity)});
    return address;
}

/// `sn_connect_parms`: the parameters of SN-CONNECT in both of its forms. In a response or confirmation the
/// called address is the responding one.
struct SnConnect {
    be32 local_sap;
    SnAddress called;
    SnAddress calling;
    std::uint8_t option = 0;  ///< Bit 0: receipt confirmation (D-bit) asked for.
    std::uint8_t flow = 0;
    std::uint8_t alignment[2]{};
    be32 size;  ///< The largest unit the user sends; 0 means 32767.
    std::uint8_t reserved[2]{};
    std::uint8_t alignment2[2]{};
    be32 reserved_words[4];
};
static_assert(sizeof(SnConnect) == 72);

/// The parameters of SN-DISCONNECT.
struct SnDisconnect {
    std::uint8_t cause = 0;
    std::uint8_t diagnostic = 0;
    SnAddress responding;
    std::uint8_t reserved[2]{};
    be32 reserved_words[2];
};
static_assert(sizeof(SnDisconnect) == 32);

/// The parameters of SN-RESET request and indication.
struct SnReset {
    std::uint8_t cause = 0;
    std::uint8_t diagnostic = 0;
};
static_assert(sizeof(SnReset) == 2);

/// Builds and sends an SN-CONNECT in any of its four forms; chain 1 the user data, chain 2 the facility field.
inline chcb* xsncon(chcb* channel, std::uint32_t local_sap, const SnAddress& called, const SnAddress& calling,
                    std::uint8_t option, std::uint8_t flow, std::uint32_t size, BufferChain facilities,
                    BufferChain user_data, CodeWord code) {
    const SnConnect parameters{be32{local_sap}, called, calling, option, flow, {}, be32{size}, {}, {}, {}};
    return send(channel, build(code, parameters, std::move(user_data), std::move(facilities)));
}

/// Builds and sends an SN-DISCONNECT request (0x2408) or indication (0x1408).
inline chcb* xsndis(chcb* channel, std::uint8_t cause, std::uint8_t diagnostic, const SnAddress& responding,
                    BufferChain facilities, BufferChain user_data, CodeWord code) {
    const SnDisconnect parameters{cause, diagnostic, responding, {}, {}};
    return send(channel, build(code, parameters, std::move(user_data), std::move(facilities)));
}

/// Builds and sends an SN-RESET request (0x2206) or indication (0x1206).
inline chcb* xsnrst(chcb* channel, std::uint8_t cause, std::uint8_t diagnostic, CodeWord code) {
    return send(channel, build(code, SnReset{cause, diagnostic}));
}

}  // namespace kesta::service
