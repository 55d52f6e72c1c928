#include "engine/network/esis/registry.h"

#include <map>

namespace kesta::network::esis {
namespace {

std::map<int, EsisBlock*>& blocks() {
    static std::map<int, EsisBlock*> registered;
    return registered;
}

}  // namespace

std::vector<EsisBlock*> registered_blocks() {
    std::vector<EsisBlock*> all;
    for (const auto& [sap, block] : blocks()) all.push_back(block);
    return all;
}

void register_block(int sap, EsisBlock& block) {
    blocks()[sap] = &block;
}

void forget_block(int sap) {
    blocks().erase(sap);
}

EsisBlock* block_of(int sap) {
    auto found = blocks().find(sap);
    return found == blocks().end() ? nullptr : found->second;
}

}  // namespace kesta::network::esis
