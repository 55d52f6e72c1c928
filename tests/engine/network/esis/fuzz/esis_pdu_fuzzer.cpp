// Feeds arbitrary frames to a block that records every hello and obeys redirects, on a subnetwork whose rules send
// anything to the all-ES group. The first octet chooses how the frame was addressed and the attachment, the next six
// are the sender's SNPA. Whatever comes, the tables stay within their pools, and a route resolved afterwards holds a
// well-formed next hop.
#include <cstdlib>

#include "engine/network/esis/reception.h"
#include "engine/network/esis/routing.h"

using namespace kesta;
using namespace kesta::network::esis;

namespace {

struct Node {
    TimerList timers;
    std::unique_ptr<EsisBlock> block;

    Node() {
        std::vector<SubnetworkDescription> layout(2);
        for (auto& subnetwork : layout) {
            subnetwork.attachment_names.resize(1);
            subnetwork.features = feature::record_es_hellos | feature::record_is_hellos | feature::obey_redirects |
                                  feature::default_all_es | feature::default_is;
        }
        block = std::make_unique<EsisBlock>(100, layout, OctetSpan{}, timers);
        for (auto& subnetwork : block->subnetworks) {
            subnetwork->element_pool.reserve(16);
            subnetwork->end_systems.entries.reserve(8);
            subnetwork->intermediate_systems.entries.reserve(8);
            subnetwork->rule_pool.reserve(1);
            auto rule = subnetwork->rule_pool.take();
            subnetwork->rules.push_back(std::move(rule));
        }
        block->attachment_up(0, std::nullopt);
        block->attachment_up(1, std::nullopt);
    }
};

void check(const EsisBlock& block) {
    for (const auto& subnetwork : block.subnetworks) {
        if (subnetwork->end_systems.size() > 8 || subnetwork->intermediate_systems.size() > 8) std::abort();
        for (const auto& entry : subnetwork->end_systems.list())
            if (entry->elements.empty() || !entry->key.valid()) std::abort();
    }
    for (const RouteCacheEntry* entry : block.cache.in_use())
        if (!entry->snpa.valid() || entry->extra_count > entry->snpa.length) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    static Node node;
    const std::uint8_t cast = data[0] & 0xC0;
    const std::size_t attachment = data[0] & 0x03;
    const OctetSpan source{data + 1, 6};
    const OctetSpan pdu{data + 7, size - 7};
    receive_pdu(*node.block, attachment, cast, source, pdu);
    if (auto decoded = decode_pdu(pdu, cast); decoded && std::holds_alternative<EndSystemHello>(*decoded)) {
        for (OctetSpan nsap : std::get<EndSystemHello>(*decoded).nsaps) resolve_route(*node.block, nsap, 0);
    }
    node.timers.elapse(data[0] & 0x3C);
    check(*node.block);
    return 0;
}
