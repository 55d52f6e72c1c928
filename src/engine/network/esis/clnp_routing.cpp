#include "engine/network/esis/clnp_routing.h"

#include <array>
#include <memory>

#include "engine/kernel/sap_table.h"
#include "engine/network/clnp/header_decoder.h"
#include "engine/network/clnp/routing.h"
#include "engine/network/esis/pdu.h"
#include "engine/network/esis/reception.h"
#include "engine/network/esis/registry.h"
#include "engine/network/esis/routing.h"
#include "engine/service/buffer_octets.h"
#include "engine/transport/class4/network_seam.h"

namespace kesta::network::esis {
namespace {

std::unique_ptr<ClnpEsis> running;

/// How many SAPs up from a network SAP its subnetwork SAP may lie.
constexpr int deepest_sap_tree = 4;
/// A route hint's middle word when it remembers no cache entry.
constexpr std::uint16_t no_cache_entry = 0xFFFF;

/// The ES-IS block that serves a SAP: its own, or its nearest parent's.
EsisBlock* block_serving(int sap) {
    for (int depth = 0; depth < deepest_sap_tree && sap >= 0; ++depth) {
        if (EsisBlock* block = block_of(sap)) return block;
        const kernel::SapEntry* entry = kernel::sap_at(sap);
        if (entry == nullptr) return nullptr;
        sap = entry->parent;
    }
    return nullptr;
}

/// The arrival attachment of a SAP word: its block's attachment numbered by bits 8-15.
Attachment* attachment_of(EsisBlock& block, std::uint32_t sap_word) {
    return block.attachment(sap_word >> 8 & 0xFF);
}

Route no_route(std::uint8_t reason) {
    Route route;
    route.reason = reason;
    return route;
}

/// What a cache entry means to CLNP (`ip_route`). A relayed route names the block's relay SAP, and
/// one of a subnetwork with `sap_in_snpa` names a local SAP by its first SNPA octet; every other route leaves
/// through the first attachment of its subnetwork.
Route route_of(const EsisBlock& block, const RouteCacheEntry& entry, std::uint32_t sap_word) {
    Route route;
    if ((entry.flags & feature::relayed) != 0) {
        if (block.relay_sap == (sap_word & 0xFF)) return no_route(route_result::unusable);
        route.outcome = Route::Outcome::local;
        route.local_sap = block.relay_sap;
        return route;
    }
    if ((entry.flags & feature::sap_in_snpa) != 0) {
        if (entry.snpa.empty()) return no_route(route_result::unusable);
        route.outcome = Route::Outcome::local;
        route.local_sap = entry.snpa.view().front();
        return route;
    }
    const Subnetwork* subnetwork = entry.subnetwork;
    if (subnetwork == nullptr || subnetwork->attachments.empty() || !route.hop.snpa.assign(entry.snpa.view()))
        return no_route(route_result::unusable);
    route.outcome = Route::Outcome::subnetwork;
    route.hop.sap_word = std::uint32_t{subnetwork->attachments.front()->number} << 8 | block.sap;
    route.hop.largest_pdu = subnetwork->type != nullptr ? subnetwork->type->largest_sdu : 0;
    route.hop.subset = subnetwork->protocol_subset;
    route.hop.flags = subnetwork->flags;
    route.hop.subnetwork = subnetwork->index;
    route.hop.route_index = entry.index;
    return route;
}

/// `ip_fa_local` and `iprodt`: a PDU this system forwards refreshes the route back to its source, and
/// its previous hop learns of the better next hop when the PDU leaves on the subnetwork it came on.
void learn_from_forwarding(EsisBlock& block, const RouteQuery& query, const RouteCacheEntry& route) {
    Attachment* arrival = attachment_of(block, query.sap_word);
    if (arrival == nullptr || arrival->subnetwork == nullptr) return;
    const Subnetwork& subnetwork = *arrival->subnetwork;
    if (subnetwork.has(feature::refresh_from_traffic))
        refresh_route(block, query.source, query.previous_hop, subnetwork);
    if (subnetwork.has(feature::send_redirects) && route.subnetwork == &subnetwork)
        (void)send_redirect(block, *arrival, route, {query.source, query.destination, query.previous_hop});
}

/// The network SAP below the subnetwork SAP of `block` whose address or alias is `nsap`, or -1 (`osibuild`).
int own_nsap_sap(const EsisBlock& block, OctetSpan nsap) {
    clnp::Nsap prefixed;
    if (!prefixed.assign(nsap)) return -1;
    return kernel::osibuild(block.sap, &prefixed.length);
}

/// `ip_route`, `iprodt` and `ip_eroute`: resolution on the block of the query's subnetwork SAP, in relay mode for
/// forwarding and error reports, through the connection's remembered cache entry when it still holds. A SAP that no
/// block serves has no route. A destination that is an NSAP of this node, registered on the block's subnetwork SAP
/// (as users of the connectionless service register theirs), is delivered to its SAP before any table is asked: a
/// PDU sent onto the LAN towards it would never come back, and a SAP above 255 cannot be named by a one-octet SNPA.
Route resolve(const RouteQuery& query) {
    EsisBlock* block = block_serving(static_cast<int>(query.sap_word & 0xFF));
    if (block == nullptr) return no_route(route_result::unmatched);
    if (const int own = own_nsap_sap(*block, query.destination); own >= 0) {
        Route local;
        local.outcome = Route::Outcome::local;
        local.local_sap = own;
        return local;
    }
    RouteCacheEntry* remembered = nullptr;
    std::uint16_t stamp = 0;
    if (query.hint != nullptr && query.hint->words[1] != no_cache_entry) {
        remembered = block->cache.at(query.hint->words[1]);
        stamp = query.hint->words[0];
    }
    const Resolution found =
        resolve_route(*block, query.destination, query.relay ? route_mode::relay : 0, remembered, stamp);
    if (found.result != route_result::found || found.entry == nullptr) return no_route(found.result);
    const RouteCacheEntry& entry = *found.entry;
    if (query.hint != nullptr) query.hint->words = {entry.stamp, entry.index, entry.hash};
    if (query.relay && !query.previous_hop.empty()) learn_from_forwarding(*block, query, entry);
    return route_of(*block, entry, query.sap_word);
}

/// `e2idec`: an ES-IS PDU from a LAN SAP goes to that SAP's block. One past the longest is cut to a length that the
/// decoder refuses all the same.
void take_esis_pdu(kernel::BufferChain pdu, std::uint32_t sap_word, OctetSpan snpa, std::uint8_t cast) {
    if (EsisBlock* block = block_of(static_cast<int>(sap_word & 0xFF)); block != nullptr && pdu)
        receive_pdu(*block, sap_word >> 8 & 0xFF, cast, snpa, service::buffer_octets(*pdu, longest_pdu + 1));
    kernel::osirelb(pdu);
}

/// `ip_fa_local`: a PDU that reached a local NSAP through a group address makes this system announce that
/// NSAP to its sender (the configuration response of ISO 9542), and traffic refreshes the route back when the
/// subnetwork asks for it.
void take_delivery(const Arrival& arrival) {
    EsisBlock* block = block_of(static_cast<int>(arrival.sap_word & 0xFF));
    if (block == nullptr) return;
    Attachment* attachment = attachment_of(*block, arrival.sap_word);
    if (attachment == nullptr || attachment->subnetwork == nullptr) return;
    const Subnetwork& subnetwork = *attachment->subnetwork;
    // An NSAP longer than an ES-IS address field holds is not announced.
    const bool announceable = !arrival.destination.empty() && arrival.destination.size() <= longest_address;
    if (arrival.cast != 0 && announceable && block->port != nullptr && !arrival.snpa.empty()) {
        const std::array<OctetSpan, 1> announced{arrival.destination};
        const auto holding_time =
            static_cast<std::uint16_t>(std::min<unsigned>(2u * subnetwork.es_hello_period, 0xFFFF));
        Octets hello =
            encode_end_system_hello(announced, holding_time, (subnetwork.flags & subnetwork_flag::esis_checksum) != 0);
        if (!hello.empty()) block->port->send(*block, *attachment, arrival.snpa, std::move(hello));
    }
    if (subnetwork.has(feature::refresh_from_traffic)) refresh_route(*block, arrival.source, arrival.snpa, subnetwork);
}

void elapse(int half_seconds) {
    if (running != nullptr && half_seconds > 0) running->elapse(static_cast<unsigned>(half_seconds));
}

/// Where each of CLNP's counters lies in an attachment's counter block (ISO 8473 has no numbering of its own).
struct CounterPlace {
    bool wide = false;  ///< Among the 32-bit counters.
    std::size_t index = 0;
};

constexpr std::array<CounterPlace, 11> counter_places{{
    {true, 0},   // pdus_sent
    {true, 1},   // octets_sent
    {true, 2},   // pdus_received
    {true, 3},   // octets_received
    {false, 0},  // header_errors
    {false, 1},  // no_reassembly_context
    {false, 2},  // undeliverable
    {false, 4},  // lifetime_expired
    {false, 5},  // unsupported
    {false, 6},  // reassembly_interference
    {false, 7},  // error_reports_received
}};

void count(std::uint32_t sap_word, Counter counter, std::uint32_t amount) {
    EsisBlock* block = block_of(static_cast<int>(sap_word & 0xFF));
    Attachment* attachment = block != nullptr ? attachment_of(*block, sap_word) : nullptr;
    const auto row = static_cast<std::size_t>(counter);
    if (attachment == nullptr || row >= counter_places.size()) return;
    const CounterPlace place = counter_places[row];
    if (place.wide && place.index < attachment->long_counters.size())
        attachment->long_counters[place.index] += amount;
    else if (!place.wide && place.index < attachment->short_counters.size())
        attachment->short_counters[place.index] =
            static_cast<std::uint16_t>(attachment->short_counters[place.index] + amount);
}

std::uint8_t subset_of(std::uint32_t sap_word) {
    EsisBlock* block = block_of(static_cast<int>(sap_word & 0xFF));
    Attachment* attachment = block != nullptr ? attachment_of(*block, sap_word) : nullptr;
    if (attachment == nullptr || attachment->subnetwork == nullptr) return subset::full;
    return attachment->subnetwork->protocol_subset;
}

/// At boot the blocks of an earlier run go: the SAP table they were built from is built again.
void boot() {
    running.reset();
}

/// `e2iinit`.
void start(kernel::lecb& entity) {
    if (running == nullptr) running = std::make_unique<ClnpEsis>();
    running->start(entity);
}

}  // namespace

void attach_esis_routing() {
    running.reset();
    install_routing({resolve, take_esis_pdu, take_delivery, elapse, count, subset_of, boot, start});
}

void detach_esis_routing() {
    running.reset();
    install_routing(default_routing());
}

ClnpEsis* clnp_esis() {
    return running.get();
}

}  // namespace kesta::network::esis
