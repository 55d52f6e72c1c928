// The carrier's place between CLNP, the ES-IS tables and the X.25 SAPs: which attachments run over circuits, the
// records each keeps, the links between route cache entries and destinations, and the dispatch of SN- indications.
#include "engine/network/circuits/carrier.h"

#include <algorithm>
#include <unordered_map>

#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/circuits/convergence.h"
#include "engine/network/clnp/circuit_seam.h"
#include "engine/network/esis/circuit_hooks.h"
#include "engine/network/esis/registry.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/subnetwork_primitives.h"

namespace kesta::network::circuits {
namespace {

using kernel::BufferChain;
namespace sp = kesta::service::subnetwork_primitive;

// Owns the records, keyed by the attachment's address. Entries are made by `circuits_for` and must
// never be left holding null, since the hooks below dereference what they find.
std::unordered_map<const esis::Attachment*, std::unique_ptr<AttachmentCircuits>> attachments;
// Owns neither side. It mirrors the `users` lists of the destinations, and `link_route` and
// `unlink_route` change both together.
std::unordered_map<const esis::RouteCacheEntry*, Destination*> route_destinations;

/// The attachment that a hop leaves through, when it runs over circuits.
esis::Attachment* circuit_attachment(const NextHop& hop, esis::EsisBlock*& block) {
    // The low octet of the word is the block's SAP and the next one the attachment's number:
    // 0x0305 means attachment 3 of block 5. Whenever an attachment is returned, `block` is set
    // too.
    block = esis::block_of(static_cast<int>(hop.sap_word & 0xFF));
    esis::Attachment* attachment = block ? block->attachment(hop.sap_word >> 8 & 0xFF) : nullptr;
    if (!attachment || !attachment->subnetwork || !attachment->subnetwork->has(esis::feature::x25_circuits) ||
        attachment->x25_sap == 0)
        return nullptr;
    return attachment;
}

/// CLNP's PDUs for a hop.
bool carry(BufferChain& pdus, const NextHop& hop) {
    esis::EsisBlock* block = nullptr;
    esis::Attachment* attachment = circuit_attachment(hop, block);
    // False leaves the PDUs with the caller, untouched, because the hop does not run over
    // circuits.
    if (!attachment) return false;
    AttachmentCircuits* circuits = circuits_for(*attachment);
    // The hop is ours but its records could not be made, so the PDUs are released and still
    // reported as taken.
    if (!circuits) {
        kernel::osirelb(pdus);
        return true;
    }
    esis::RouteCacheEntry* route =
        hop.route_index != NextHop::no_route_entry ? block->cache.at(hop.route_index) : nullptr;
    // An entry no longer in use must not be linked to a destination; the PDUs then go by the hop's
    // own SNPA, without a route.
    if (route && !route->in_use) route = nullptr;
    const OctetSpan snpa = route ? route->snpa.view() : hop.snpa.view();
    (void)send_pdus(*circuits, std::move(pdus), snpa, route);
    // True even if `send_pdus` dropped them: the chain has been moved away, and the caller has
    // nothing left to send.
    return true;
}

/// The SAP of the ES-IS block that holds the attachment.
std::uint16_t block_sap_of(const esis::Attachment& attachment) {
    // Blocks are searched by the attachment's identity, as the attachment is not asked for its
    // block; 0 means that no registered block holds it.
    for (const esis::EsisBlock* block : esis::registered_blocks())
        if (std::ranges::any_of(block->attachments, [&](const auto& held) { return held.get() == &attachment; }))
            return block->sap;
    return 0;
}

void release_indication() {
    kernel::osirelb(kernel::GIP->chain1);
    kernel::osirelb(kernel::GIP->chain2);
}

/// An SN- indication on an X.25 SAP of the CLNP entity. Expedited data, its acknowledgement and the confirmation of
/// a reset we never ask for mean nothing to CLNP, and are released.
void take_indication() {
    // Each handler disposes of the indication's two buffer chains itself, so nothing is released
    // here after it returns.
    switch (kernel::GIP->code_word()) {
    case sp::connect_indication: take_call(); return;
    case sp::connect_confirm: take_call_confirmation(); return;
    case sp::data_indication: take_data(); return;
    case sp::ready_indication: take_ready(); return;
    case sp::reset_indication: take_reset(); return;
    case sp::disconnect_indication: take_disconnect(); return;
    default: release_indication(); return;
    }
}

void idle_check(esis::Attachment& attachment) {
    // A plain lookup, so that a timer check does not reserve pools for an attachment that never
    // used a circuit.
    if (auto found = attachments.find(&attachment); found != attachments.end()) check_idle(*found->second);
}

void attachment_down(esis::Attachment& attachment) {
    if (auto found = attachments.find(&attachment); found != attachments.end()) clear_attachment(*found->second);
}

bool redirect_back(const esis::Attachment&, Octets pdu) {
    // The attachment is not needed, because `send_back` finds the destination through the current
    // channel. False also covers a failure to get a buffer for the octets.
    BufferChain chain = kesta::service::buffer_of(pdu);
    return chain && send_back(std::move(chain));
}

}  // namespace

AttachmentCircuits* circuits_for(esis::Attachment& attachment) {
    if (attachment.x25_sap == 0) return nullptr;
    // This inserts an empty slot on first use, and `held` refers to it until it is filled or
    // erased.
    auto& held = attachments[&attachment];
    if (!held) {
        auto made = std::make_unique<AttachmentCircuits>();
        made->attachment = &attachment;
        // Looked up once and kept, so the attachment must already be in its block when its records
        // are first made.
        made->block_sap = block_sap_of(attachment);
        if (!made->destination_pool.reserve(destination_pool_size) || !made->circuit_pool.reserve(circuit_pool_size)) {
            // Removing the empty slot keeps null out of the map and lets a later call try again.
            // `held` dangles from here on, hence the immediate return.
            attachments.erase(&attachment);
            return nullptr;
        }
        held = std::move(made);
    }
    return held.get();
}

AttachmentCircuits* circuits_of_sap(int x25_sap) {
    const kernel::SapEntry* sap = kernel::sap_at(x25_sap);
    // The context is an untyped pointer; the service is checked before the cast because only an
    // X.25 subnetwork SAP is taken to hold an attachment there.
    if (!sap || !sap->user_context || sap->service != kernel::service::x25_subnetwork) return nullptr;
    auto* attachment = static_cast<esis::Attachment*>(sap->user_context);
    // The attachment must name this SAP in turn, otherwise a context left from another binding
    // would be used.
    return attachment->x25_sap == x25_sap ? circuits_for(*attachment) : nullptr;
}

void forget_all() {
    // Queued PDUs are released before the records that hold them go. The route links are dropped
    // as well, since they point into those records.
    for (auto& [attachment, circuits] : attachments)
        for (auto& destination : circuits->destinations) destination->queue.clear();
    attachments.clear();
    route_destinations.clear();
}

const AttachmentCircuits* circuits_of(const esis::Attachment& attachment) {
    auto found = attachments.find(&attachment);
    return found == attachments.end() ? nullptr : found->second.get();
}

Destination* find_destination(AttachmentCircuits& circuits, OctetSpan snpa) {
    // The whole SNPA is compared, profile included, so one DTE address with two different profiles
    // makes two destinations.
    auto found = std::ranges::find_if(circuits.destinations,
                                      [&](const auto& held) { return same_octets(held->remote_snpa.view(), snpa); });
    return found == circuits.destinations.end() ? nullptr : found->get();
}

Destination* destination_of(const esis::RouteCacheEntry& entry) {
    auto found = route_destinations.find(&entry);
    return found == route_destinations.end() ? nullptr : found->second;
}

void link_route(esis::RouteCacheEntry& entry, Destination& destination) {
    // Unlinking first keeps an entry in at most one `users` list. Linking B again where the users
    // are A, B gives B, A.
    unlink_route(entry);
    destination.users.insert(destination.users.begin(), &entry);
    route_destinations[&entry] = &destination;
}

void unlink_route(esis::RouteCacheEntry& entry) {
    auto found = route_destinations.find(&entry);
    if (found == route_destinations.end()) return;
    // The destination is dereferenced here, so its users must be unlinked before it is destroyed.
    // An entry without a link has already returned above.
    std::erase(found->second->users, &entry);
    route_destinations.erase(found);
}

std::uint32_t largest_sdu(const esis::Attachment& attachment) {
    return attachment.subnetwork && attachment.subnetwork->type ? attachment.subnetwork->type->largest_sdu : 0;
}

void attach_carrier() {
    // Starts from empty maps, so that no record keyed by an earlier attachment's address is found
    // again.
    forget_all();
    clnp::attach_circuits({carry, take_indication});
    esis::circuit_hooks = {idle_check, attachment_down, unlink_route, redirect_back};
}

void detach_carrier() {
    // Releases the queues and drops the links before the seam and the hooks are emptied.
    forget_all();
    clnp::attach_circuits({});
    esis::circuit_hooks = {};
}

}  // namespace kesta::network::circuits
