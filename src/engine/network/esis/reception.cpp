#include "engine/network/esis/reception.h"

#include <algorithm>

#include "engine/network/esis/circuit_hooks.h"
#include "engine/network/esis/routing.h"

namespace kesta::network::esis {
namespace {

std::uint16_t received_holding_time(std::uint16_t holding_time) {
    return std::min(holding_time, EsisBlock::longest_holding_time);
}

/// `EEsRec`. A holding time of 0 withdraws the SNPA, as for an ISH (ISO 9542 clause 6.5): it could otherwise make
/// entries that never expire.
void take_end_system(EsisBlock& block, Subnetwork& subnetwork, OctetSpan nsap, OctetSpan source, std::uint8_t cast,
                     std::uint16_t holding_time) {
    if (subnetwork.has(feature::record_es_hellos))
        block.record_end_system(subnetwork, nsap, holding_time, holding_time, source, true);
    if (cast != cast::individual) return;
    RouteCacheEntry* entry = block.cache.find(nsap);
    if (!entry || entry->subnetwork != &subnetwork || entry->flags != route_flag::all_es) return;
    entry->flags = route_flag::direct;
    RouteCache::redirect(*entry, source, holding_time);
}

/// `EIsRec`.
void take_intermediate_system(EsisBlock& block, Subnetwork& subnetwork, OctetSpan title, OctetSpan source,
                              std::uint16_t holding_time) {
    if (subnetwork.has(feature::record_is_hellos))
        block.record_intermediate_system(subnetwork, title, holding_time, holding_time, source);
}

/// `ERdRec`: only a route this system already uses changes (ISO 9542 clause 6.9); the private part and the X.25
/// destination of the old next hop do not follow it.
void take_redirect(EsisBlock& block, Subnetwork& subnetwork, const Redirect& redirect) {
    if (!subnetwork.has(feature::obey_redirects)) return;
    RouteCacheEntry* entry = block.cache.find(redirect.destination);
    if (!entry || entry->subnetwork != &subnetwork) return;
    RouteCache::redirect(*entry, redirect.subnetwork_address, received_holding_time(redirect.holding_time));
    entry->is_title.assign(redirect.title);
}

}  // namespace

void receive_pdu(EsisBlock& block, std::size_t attachment_number, std::uint8_t cast, OctetSpan source_snpa,
                 OctetSpan pdu) {
    Attachment* attachment = block.attachment(attachment_number);
    if (!attachment || source_snpa.size() > Address::capacity) return;
    auto decoded = decode_pdu(pdu, cast);
    if (!decoded) return;
    Subnetwork& subnetwork = *attachment->subnetwork;
    if (auto* hello = std::get_if<EndSystemHello>(&*decoded)) {
        for (OctetSpan nsap : hello->nsaps)
            take_end_system(block, subnetwork, nsap, source_snpa, cast, received_holding_time(hello->holding_time));
    } else if (auto* hello = std::get_if<IntermediateSystemHello>(&*decoded)) {
        take_intermediate_system(block, subnetwork, hello->title, source_snpa,
                                 received_holding_time(hello->holding_time));
    } else if (auto* redirect = std::get_if<Redirect>(&*decoded)) {
        take_redirect(block, subnetwork, *redirect);
    }
}

bool send_redirect(EsisBlock& block, const Attachment& arrival, const RouteCacheEntry& route, const ForwardedPdu& pdu) {
    const Subnetwork& subnetwork = *arrival.subnetwork;
    bool on_subnetwork = subnetwork.end_systems.find(pdu.source) != nullptr;
    if (!on_subnetwork) {
        on_subnetwork = std::ranges::any_of(subnetwork.rules, [&](const auto& rule) {
            return rule->enabled() && matches(pdu.source, rule->mask_length, rule->mask, rule->result);
        });
    }
    if (!on_subnetwork || !block.port) return false;
    Octets redirect = encode_redirect(pdu.destination, route.snpa.view(), route.is_title.view(), route.holding_time,
                                      subnetwork.flags & subnetwork_flag::esis_checksum);
    if (redirect.empty()) return false;
    // A redirect over an X.25 circuit goes back along the circuit the PDU came on.
    if (arrival.x25_sap != 0) return circuit_hooks.send_back && circuit_hooks.send_back(arrival, std::move(redirect));
    block.port->send(block, arrival, pdu.previous_hop, std::move(redirect));
    return true;
}

}  // namespace kesta::network::esis
