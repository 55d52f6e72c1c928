#include "engine/network/esis/clnp_esis.h"

#include "engine/kernel/configured_entities.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/clnp/network_entity.h"
#include "engine/network/esis/commands.h"
#include "engine/network/esis/registry.h"
#include "engine/service/buffer_octets.h"
#include "engine/service/network_unitdata.h"

namespace kesta::network::esis {
namespace {

/// The selector octet that ends an NSAP of the network entity itself, and its twin for the other end system role.
constexpr std::uint8_t network_entity_selector = 0x00;
constexpr std::uint8_t twin_selector = 0x1E;

/// The subnetwork count and configuration octet that the parent of a LAN SAP keeps for ES-IS.
constexpr std::size_t subnetwork_count_octet = 0;
constexpr std::size_t configuration_octet = 1;

/// The entity kind of the CLNP entity, whose attachments may run CLNP over X.25 circuits.
constexpr std::uint8_t clnp_entity_kind = 6;

/// The addresses that name a LAN SAP's attachments: its own address, then its aliases in order.
std::vector<Address> attachment_names(const kernel::SapEntry& sap) {
    std::vector<Address> names;
    auto add = [&](const kernel::Selector* selector) {
        Address name;
        if (selector)
            name.assign(selector->octets().first(std::min<std::size_t>(selector->length(), Address::capacity)));
        names.push_back(name);
    };
    add(sap.selector);
    for (const kernel::SapAlias* alias = sap.aliases; alias != nullptr; alias = alias->next) add(alias->selector);
    return names;
}

/// `e2xcomp`: whether an X.25 SAP has the address that names an attachment. A SAP of the lower boundary whose
/// selector is raw stands for its line, and the line's address is its parent's.
bool x25_sap_named(int index, OctetSpan name) {
    const kernel::SapEntry* sap = kernel::sap_at(index);
    if (!sap || sap->service != kernel::service::x25_subnetwork) return false;
    const bool line_address = sap->provider && sap->provider->entity_number == kernel::entity_number::lower_boundary &&
                              sap->has(kernel::selector_flag::raw) && sap->parent >= 0;
    const kernel::SapEntry* named = line_address ? kernel::sap_at(sap->parent) : sap;
    const OctetSpan address = named && named->selector ? named->selector->octets() : OctetSpan{};
    return same_octets(address, name);
}

/// `e2xins`: binds the attachment to the first X.25 SAP of the entity that bears its name and is not bound yet.
void bind_x25_sap(kernel::lecb& entity, Attachment& attachment) {
    for (int index = 0; index <= kernel::sapnb; ++index) {
        kernel::SapEntry* sap = kernel::sap_at(index);
        if (!sap || sap->user != &entity || sap->user_context || !x25_sap_named(index, attachment.name.view()))
            continue;
        attachment.x25_sap = static_cast<std::uint16_t>(index);
        sap->user_context = &attachment;
        return;
    }
}

}  // namespace

ClnpEsis::~ClnpEsis() {
    for (const auto& block : blocks_) {
        if (block_of(block->sap) == block.get()) forget_block(block->sap);
        if (kernel::SapEntry* entry = kernel::sap_at(block->sap); entry && entry->user_context == block.get())
            entry->user_context = nullptr;
        for (const auto& attachment : block->attachments) {
            kernel::SapEntry* x25 = attachment->x25_sap != 0 ? kernel::sap_at(attachment->x25_sap) : nullptr;
            if (x25 && x25->user_context == attachment.get()) x25->user_context = nullptr;
        }
    }
}

void ClnpEsis::start(kernel::lecb& entity) {
    entity_ = &entity;
    register_commands();
    for (int index = 0; index <= kernel::sapnb; ++index) {
        kernel::SapEntry* sap = kernel::sap_at(index);
        if (!sap || sap->user != &entity || sap->service != kernel::service::lan_subnetwork || sap->user_context)
            continue;
        const kernel::SapEntry* parent = kernel::sap_at(kernel::kestaap(index));
        const unsigned count = parent ? parent->subnetwork[subnetwork_count_octet] : 0;
        const OctetSpan description = parent && parent->selector ? parent->selector->octets() : OctetSpan{};
        const std::vector<Address> names = attachment_names(*sap);
        const auto layout = describe_subnetworks(description, count, names);
        // The title that CLNP gives itself, "My!" when the entity has none: an ISH must carry one (ISO 9542
        // clause 7.3.6).
        const OctetSpan title = clnp::entity_title().subspan(1);
        auto block = std::make_unique<EsisBlock>(static_cast<std::uint16_t>(index), layout, title, timers_, sizes);
        block->configuration = parent ? parent->subnetwork[configuration_octet] : 0;
        block->port = this;
        sap->user_context = block.get();
        for (auto& attachment : block->attachments) {
            attachment->short_counters.assign(short_counters, 0);
            attachment->long_counters.assign(long_counters, 0);
            if (entity.kind == clnp_entity_kind) bind_x25_sap(entity, *attachment);
        }
        register_block(index, *block);
        blocks_.push_back(std::move(block));
    }
}

EsisBlock* ClnpEsis::block(int sap) const {
    for (const auto& held : blocks_)
        if (held->sap == sap) return held.get();
    return nullptr;
}

bool ClnpEsis::active() const {
    return entity_ && entity_->configuration && entity_->configuration->state == kernel::entity_state::active;
}

std::vector<Address> ClnpEsis::announced_nsaps(const EsisBlock& block, const Attachment& attachment, std::size_t most) {
    std::vector<Address> nsaps;
    const kernel::SapEntry* sap = kernel::sap_at(block.sap);
    const std::size_t subnetwork = attachment.subnetwork ? attachment.subnetwork->index : 0;
    for (int index = sap ? sap->first_child : -1; index >= 0 && nsaps.size() < most;) {
        const kernel::SapEntry* child = kernel::sap_at(index);
        if (!child) break;
        const OctetSpan address = clnp::cmp_nsap(index, subnetwork);
        if (!address.empty() && child->state == kernel::sap_state::open && address.size() <= Address::capacity) {
            Address nsap;
            nsap.assign(address);
            nsaps.push_back(nsap);
            if (address.back() == network_entity_selector && nsaps.size() < most) {
                nsap.octets[nsap.length - 1] = twin_selector;
                nsaps.push_back(nsap);
            }
        }
        index = child->next_sibling;
    }
    return nsaps;
}

void ClnpEsis::send(const EsisBlock& block, const Attachment& attachment, OctetSpan snpa, Octets pdu) {
    kernel::BufferChain data = service::buffer_of(pdu);
    if (!data) return;
    Address remote;
    remote.assign(snpa.first(std::min(snpa.size(), Address::capacity)));
    const std::uint32_t sap_word = std::uint32_t{attachment.number} << 8 | (block.sap & 0xFF);
    service::xnudta(sap_word, remote.with_length().data(), std::move(data), 0,
                    service::clns_primitive::unitdata_request, nullptr);
}

}  // namespace kesta::network::esis
