// What received ES-IS PDUs tell the tables (ISO 9542 clauses 6.3 to 6.9), and the redirects this system sends when it
// forwards a PDU back onto the subnetwork it came from (clause 6.8).
#pragma once

#include <cstdint>

#include "engine/network/esis/block.h"
#include "engine/network/esis/pdu.h"

namespace kesta::network::esis {

/// `e2idec`: takes an ES-IS PDU that arrived through an attachment from `source_snpa`, addressed as `cast` says.
/// A malformed PDU, or one for an attachment the block does not have, changes nothing.
void receive_pdu(EsisBlock& block, std::size_t attachment_number, std::uint8_t cast, OctetSpan source_snpa,
                 OctetSpan pdu);

/// A PDU that this system forwards back onto the subnetwork it came from.
struct ForwardedPdu {
    OctetSpan source;        ///< Its source NSAP.
    OctetSpan destination;   ///< Its destination NSAP.
    OctetSpan previous_hop;  ///< The SNPA it came from.
};

/// `ERdGen`: tells the previous hop of a PDU that this system forwarded through `route` (which leaves on the
/// subnetwork it came from) of the better next hop, when the PDU's source is a system of that subnetwork: in its
/// ES table, or covered by one of its address-mapping rules. False when no redirect was sent.
bool send_redirect(EsisBlock& block, const Attachment& arrival, const RouteCacheEntry& route, const ForwardedPdu& pdu);

}  // namespace kesta::network::esis
