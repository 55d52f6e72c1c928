// The transport service as the layers exchange it: the primitive code words (`TrsPrimitive`), the parameter blocks of
// T-CONNECT, of its response and confirmation and of T-UNITDATA, and their builders. The other transport primitives
// travel with `xfer` and `xferb`, whose value octet is their only parameter.
//
// The builders serve both directions; the code word says which. Requests and responses travel down to the transport
// entity that provides the SAP, indications and confirmations up to its user.
#pragma once

#include <cstdint>
#include <optional>

#include "base/counted_octets.h"
#include "base/endian.h"
#include "engine/service/interaction_builder.h"

namespace kesta::service {

/// `TrsPrimitive`: the code words of the transport service. The primitive number is the same in both directions.
namespace transport_primitive {
inline constexpr CodeWord unitdata_request = 0x2000;
inline constexpr CodeWord unitdata_indication = 0x1000;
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
/// The value octet of a T-DATA request to the class 4 entity that wants no T-READY indication for it.
inline constexpr std::uint8_t no_ready_wanted = 0x40;

/// Bits of the class/options octet of a T-CONNECT request.
namespace transport_option {
inline constexpr std::uint8_t class0_acceptable = 0x80;
inline constexpr std::uint8_t classes_2_to_4 = 0x20;
inline constexpr std::uint8_t no_explicit_flow_control = 0x10;
inline constexpr std::uint8_t raised_priority = 0x08;
inline constexpr std::uint8_t expedited = 0x01;
}  // namespace transport_option

/// Disconnect reasons given to transport users.
namespace transport_reason {
inline constexpr std::uint8_t normal = 0;
inline constexpr std::uint8_t protocol_error = 249;
inline constexpr std::uint8_t local_refusal = 252;
inline constexpr std::uint8_t interface_error = 255;
}  // namespace transport_reason

/// The longest TSEL and NSAP a transport address field carries.
inline constexpr std::size_t tsel_limit = 32;
inline constexpr std::size_t nsap_limit = 20;

/// A transport address as T-CONNECT carries it: a length-prefixed TSEL directly followed by a length-prefixed NSAP,
/// in a field of 42 octets.
struct TransportAddressField {
    std::uint8_t octets[42]{};
};

/// The TSEL and NSAP of a transport address field, both inside the field and within their limits.
struct TransportAddress {
    OctetSpan tsel;
    OctetSpan nsap;
};

namespace detail {

/// Writes two length-prefixed strings into `field`; false, with `field` untouched, when they do not fit.
inline bool write_two_strings(MutableOctetSpan field, OctetSpan first, OctetSpan second) {
    if (first.size() + second.size() + 2 > field.size()) return false;
    auto at = field.begin();
    *at++ = static_cast<std::uint8_t>(first.size());
    at = std::copy(first.begin(), first.end(), at);
    *at++ = static_cast<std::uint8_t>(second.size());
    std::copy(second.begin(), second.end(), at);
    return true;
}

/// Reads two length-prefixed strings from the front of `field`, each within its limit and inside the field.
inline std::optional<TransportAddress> read_two_strings(OctetSpan field, std::size_t first_limit,
                                                        std::size_t second_limit) {
    if (field.empty() || field[0] > first_limit) return std::nullopt;
    auto first = slice(field, 1, field[0]);
    if (!first || field.size() < 2 + first->size()) return std::nullopt;
    const std::size_t second_at = 1 + first->size();
    if (field[second_at] > second_limit) return std::nullopt;
    auto second = slice(field, second_at + 1, field[second_at]);
    if (!second) return std::nullopt;
    return TransportAddress{*first, *second};
}

}  // namespace detail

/// Reads the two strings of a transport address field; empty when a length reaches past the field or a limit.
inline std::optional<TransportAddress> read_transport_address(const TransportAddressField& field) {
    return detail::read_two_strings(field.octets, tsel_limit, nsap_limit);
}

/// The field holding `tsel` then `nsap`; empty when either is over its limit or both together do not fit.
inline std::optional<TransportAddressField> transport_address(OctetSpan tsel, OctetSpan nsap) {
    TransportAddressField field;
    if (tsel.size() > tsel_limit || nsap.size() > nsap_limit) return std::nullopt;
    if (!detail::write_two_strings(field.octets, tsel, nsap)) return std::nullopt;
    return field;
}

/// The local address field of T-CONNECT: an empty leading string, then the local TSEL; empty when it is too long.
inline std::optional<TransportAddressField> local_transport_address(OctetSpan tsel) {
    TransportAddressField field;
    if (tsel.size() > tsel_limit || !detail::write_two_strings(field.octets, {}, tsel)) return std::nullopt;
    return field;
}

/// `t_connect_parms`: the parameters of T-CONNECT request and indication.
struct TransportConnect {
    be32 local_sap;  ///< The SAP index of the transport user on whose SAP the connection is.
    be32 size;       ///< Request: the largest unit the user passes, 0 for the default. Indication: the size offered.
    std::uint8_t class_options = 0;
    std::uint8_t qos = 0;  ///< Bit 0 teletex network connection, bits 1-3 QoS index, bits 4-7 priority.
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

/// The remote address of T-UNITDATA: a length-prefixed TSEL immediately followed by the length-prefixed NSAP.
struct UnitdataAddressField {
    std::uint8_t octets[54]{};
};

/// `t_unitdata_parms`: the parameters of T-UNITDATA request and indication.
struct TransportUnitdata {
    be32 local_sap;  ///< The SAP the unit data is for or from.
    UnitdataAddressField remote;
    CountedOctets<32> local_tsel;
    CountedOctets<8> qos;
};
static_assert(sizeof(TransportUnitdata) == 100);

/// The remote address field of T-UNITDATA holding `tsel` then `nsap`; empty when either is over its limit.
inline std::optional<UnitdataAddressField> unitdata_address(OctetSpan tsel, OctetSpan nsap) {
    UnitdataAddressField field;
    if (tsel.size() > tsel_limit || nsap.size() > nsap_limit) return std::nullopt;
    if (!detail::write_two_strings(field.octets, tsel, nsap)) return std::nullopt;
    return field;
}

/// Reads the two strings of a T-UNITDATA remote address; empty when a length reaches past a limit.
inline std::optional<TransportAddress> read_unitdata_address(const UnitdataAddressField& field) {
    return detail::read_two_strings(field.octets, tsel_limit, nsap_limit);
}

/// Builds and sends a T-CONNECT request (0x2100) or indication (0x1100); the user data goes with it as chain 1. A
/// null local address gives an empty one (two zero octets).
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

/// Builds a T-UNITDATA request (0x2000) or indication (0x1000) and hands it to the SAP (`osiyfer`). Only the two
/// strings of the remote address are copied; what lies behind them in the field stays zero. Returns the SAP index;
/// the interaction is the receiver's, or released when the SAP refused it.
inline int xtudta(int sap_index, const UnitdataAddressField& remote, const CountedOctets<32>& local_tsel,
                  const CountedOctets<8>& qos, BufferChain user_data, CodeWord code) {
    TransportUnitdata parameters{be32{static_cast<std::uint32_t>(sap_index)}, {}, local_tsel, qos};
    if (auto address = read_unitdata_address(remote))
        detail::write_two_strings(parameters.remote.octets, address->tsel, address->nsap);
    send(sap_index, build(code, parameters, std::move(user_data)));
    return sap_index;
}

}  // namespace kesta::service
