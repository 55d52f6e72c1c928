#include "engine/network/esis/registry.h"

#include <array>

#include "engine/kernel/sap_table.h"

namespace kesta::network::esis {
namespace {

/// The blocks by SAP, a SAP being an index of the SAP table: every PDU that CLNP sends or receives asks for the
/// block of its SAP, so the answer is a look in place. Zero before any code runs, and nothing to destroy.
constinit std::array<EsisBlock*, kernel::sap_table_size> blocks{};

bool in_table(int sap) {
    return sap >= 0 && sap < kernel::sap_table_size;
}

}  // namespace

std::vector<EsisBlock*> registered_blocks() {
    std::vector<EsisBlock*> all;
    for (EsisBlock* block : blocks)
        if (block != nullptr) all.push_back(block);
    return all;
}

void register_block(int sap, EsisBlock& block) {
    if (in_table(sap)) blocks[static_cast<std::size_t>(sap)] = &block;
}

void forget_block(int sap) {
    if (in_table(sap)) blocks[static_cast<std::size_t>(sap)] = nullptr;
}

EsisBlock* block_of(int sap) {
    return in_table(sap) ? blocks[static_cast<std::size_t>(sap)] : nullptr;
}

}  // namespace kesta::network::esis
