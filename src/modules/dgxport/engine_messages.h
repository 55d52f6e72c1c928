// The OPI messages the module exchanges with the multiplexer on behalf of its user: the registration of the bound
// NSAP on the connectionless network SAP and its cancellation, and N-UNITDATA in both directions. Every message is
// built whole, its unused octets zero.
#pragma once

#include <cstdint>
#include <optional>

#include "base/counted_octets.h"
#include "base/octets.h"
#include "messages/opi_header.h"
#include "modules/dgxport/dgxport.h"

namespace kesta::dgxport {

/// The SAP of the default SAP tree that OPI users of the connectionless network service register on.
inline constexpr std::int32_t clns_user_sap = 135;
/// The connectionless network service.
inline constexpr std::int32_t connectionless_network = 2;

/// The registration of a bound NSAP: its selector mounted on the SAP, for connectionless traffic only.
Octets registration_message(OctetSpan nsap);
/// The cancellation of the registration, acknowledged with `OPI_ACK`.
Octets deregistration_message();

/// N-UNITDATA request as the multiplexer takes it: the header, then the parameters of the network service, the user
/// data following in the message's further blocks.
struct UnitdataRequest {
    opi::MessageHeader header;
    be32 sap;
    CountedOctets<longest_address> destination;
    std::uint8_t option = 0;
    CountedOctets<longest_address> source;
    std::uint8_t spare[5]{};
};
static_assert(WireRecord<UnitdataRequest> && sizeof(UnitdataRequest) == 106);

UnitdataRequest unitdata_request(OctetSpan destination, OctetSpan source);

/// The source NSAP of an N-UNITDATA indication's first block; none when the block is cut short or the address is
/// longer than the module passes on.
std::optional<CountedOctets<longest_address>> indication_source(OctetSpan block);

}  // namespace kesta::dgxport
