// ES-IS as CLNP's routing in the class 4 entity: the next hop of every NSDU comes from route resolution on the ES-IS
// block of its subnetwork SAP (ISO 9542 with the route cache), received ES-IS PDUs feed the block's tables, a PDU
// delivered here through a group address is answered with an ESH (the configuration response of ISO 9542), the
// CLNP timer drives the block's timer list, and CLNP counts into the attachments' counter blocks.
#pragma once

#include "engine/network/esis/clnp_esis.h"

namespace kesta::network::esis {

/// Installs the routing; the blocks are built when the entity starts.
void attach_esis_routing();
/// Drops the blocks and their tables, and puts CLNP's plain default back: when the engine is taken apart.
void detach_esis_routing();

/// The ES-IS side of the running entity, or null before its start.
ClnpEsis* clnp_esis();

}  // namespace kesta::network::esis
