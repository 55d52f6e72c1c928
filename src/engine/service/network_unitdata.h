// N-UNITDATA, the one primitive of connectionless network traffic: between the LAN and loopback access methods and
// CLNP, from CLNP and ES-IS down to subnetwork SAPs, and between CLNP and its connectionless users. Its builder
// serves every direction: the connectionless transfer sends the interaction up when the caller provides the SAP,
// down otherwise.
#pragma once

#include <algorithm>
#include <cstdint>

#include "base/counted_octets.h"
#include "base/endian.h"
#include "engine/kernel/engine_words.h"
#include "engine/service/interaction_builder.h"

namespace kesta::service {

/// `ClnsPrimitive`.
namespace clns_primitive {
inline constexpr CodeWord unitdata_request = 0x2000;
inline constexpr CodeWord unitdata_indication = 0x1000;
}  // namespace clns_primitive

/// A length-prefixed network address or SNPA in a field of 42 octets.
using NetworkAddressField = CountedOctets<41>;

/// The field holding a length-prefixed address, cut to the field; null gives length 0.
inline NetworkAddressField network_address(const std::uint8_t* prefixed) {
    NetworkAddressField field;
    if (prefixed != nullptr)
        field.assign(OctetSpan{prefixed + 1, std::min<std::size_t>(prefixed[0], NetworkAddressField::capacity)});
    return field;
}

/// `n_unitdata_parms`. The local SAP word holds the SAP index in bits 0-7 and the attachment in bits 8-15.
struct NetworkUnitdata {
    be32 local_sap;
    NetworkAddressField remote;
    std::uint8_t option = 0;
    NetworkAddressField local;
    std::uint8_t alignment[3]{};
};
static_assert(sizeof(NetworkUnitdata) == 92);

/// Builds an N-UNITDATA and hands it to the SAP in the low octet of `local_sap`, or to `sap_index` when one is given:
/// a connectionless network SAP beyond 255 (a mounted one), which that octet cannot name. Returns `local_sap`.
inline std::uint32_t xnudta(std::uint32_t local_sap, const std::uint8_t* remote, BufferChain data, std::uint8_t option,
                            CodeWord code, const std::uint8_t* local, int sap_index = -1) {
    ++kernel::MYCOUNTERIPAH;
    const NetworkUnitdata parameters{be32{local_sap}, network_address(remote), option, network_address(local), {}};
    send(sap_index >= 0 ? sap_index : static_cast<int>(local_sap & 0xFF), build(code, parameters, std::move(data)));
    return local_sap;
}

/// The primitive trace of N-UNITDATA, by the direction of `GIP`.
void nclitf();
/// Makes `nclitf` the trace of the connectionless network and LAN subnetwork services.
void register_unitdata_trace();

}  // namespace kesta::service
