// Which ES-IS block serves which subnetwork SAP: the operator's commands name a SAP, and the block that the SAP's
// entity made for it answers.
#pragma once

#include <vector>

#include "engine/network/esis/block.h"

namespace kesta::network::esis {

/// Records the block of a SAP (the LAN SAP for CLNP, the first SAP of a group of X.25 SAPs for CONS), an index of
/// the SAP table.
void register_block(int sap, EsisBlock& block);
/// Forgets it, when the block dies.
void forget_block(int sap);
/// The block registered for a SAP, or null.
EsisBlock* block_of(int sap);
/// Every registered block, in SAP order.
std::vector<EsisBlock*> registered_blocks();

}  // namespace kesta::network::esis
