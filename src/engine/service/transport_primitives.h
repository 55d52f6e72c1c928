// The transport service as the layers exchange it: the primitive code words (`TrsPrimitive`), the parameter blocks of
// T-CONNECT and of its response and confirmation, and their builders. The other transport primitives travel with
// `xfer` and `xferb`, whose value octet is their only parameter.
#pragma once

#include <cstdint>

#include "base/counted_octets.h"
#include "base/endian.h"
#include "engine/service/interaction_builder.h"

namespace kesta::service {

/// `TrsPrimitive`: the code words of the transport service. The primitive number is the same in both directions.
namespace transport_primitive {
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
inline constexpr CodeWord expedited_request = 0x2205;
inline constexpr CodeWord expedited_indication = 0x1205;
inline constexpr CodeWord expedited_ready_request = 0x2206;
inline constexpr CodeWord expedited_ready_indication = 0x1206;
}  // namespace transport_primitive

/// The value octet of a T-DATA that ends its TSDU.
inline constexpr std::uint8_t end_of_tsdu = 0x80;

/// Bits of the class/options octet of T-CONNECT and its response.
namespace transport_option {
inline constexpr std::uint8_t class0_acceptable = 0x80;
inline constexpr std::uint8_t classes_2_to_4 = 0x20;
inline constexpr std::uint8_t no_explicit_flow_control = 0x10;
inline constexpr std::uint8_t raised_priority = 0x08;
inline constexpr std::uint8_t expedited = 0x01;
}  // namespace transport_option

/// A transport address as T-CONNECT carries it: a length-prefixed TSEL directly followed by a length-prefixed NSAP,
/// in a field of 42 octets.
struct TransportAddressField {
    std::uint8_t octets[42]{};
};

/// `t_connect_parms`: the parameters of T-CONNECT request and indication.
struct TransportConnect {
    be32 local_sap;
    be32 size;  ///< Request: the largest unit the user passes, 0 for the default. Indication: the size offered.
    std::uint8_t class_options = 0;
    std::uint8_t qos = 0;
    TransportAddressField remote;
    TransportAddressField local;  ///< A zero octet, then the length-prefixed local TSEL.
    std::uint8_t reserved[2]{};
};
static_assert(sizeof(TransportConnect) == 96);

/// The parameters of T-CONNECT response and confirmation.
struct TransportAccept {
    std::uint8_t class_options = 0;
    std::uint8_t reserved[3]{};
    be32 size;
};
static_assert(sizeof(TransportAccept) == 8);

/// The 42-octet field of an address given as its TSEL and NSAP; octets beyond the field are cut off.
inline TransportAddressField transport_address(OctetSpan tsel, OctetSpan nsap) {
    TransportAddressField field;
    Octets joined;
    joined.push_back(static_cast<std::uint8_t>(tsel.size()));
    append(joined, tsel);
    joined.push_back(static_cast<std::uint8_t>(nsap.size()));
    append(joined, nsap);
    std::copy_n(joined.begin(), std::min(joined.size(), sizeof field.octets), field.octets);
    return field;
}

/// Builds and sends a T-CONNECT request (0x2100) or indication (0x1100); the user data goes with it as chain 1.
inline chcb* xtcon(chcb* channel, std::uint32_t local_sap, std::uint32_t size, std::uint8_t class_options,
                   std::uint8_t qos, const TransportAddressField& remote, BufferChain user_data,
                   const TransportAddressField* local, CodeWord code) {
    TransportConnect parameters{be32{local_sap}, be32{size}, class_options, qos, remote, {}, {}};
    if (local != nullptr) parameters.local = *local;
    return send(channel, build(code, parameters, std::move(user_data)));
}

/// Builds and sends a T-CONNECT response (0x2201) or confirmation (0x1201).
inline chcb* xtacc(chcb* channel, std::uint8_t class_options, std::uint32_t size, BufferChain user_data,
                   CodeWord code) {
    return send(channel, build(code, TransportAccept{class_options, {}, be32{size}}, std::move(user_data)));
}

}  // namespace kesta::service
