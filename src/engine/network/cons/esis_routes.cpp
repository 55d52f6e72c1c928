#include "engine/network/cons/esis_routes.h"

#include <array>

#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/network/cons/context.h"
#include "engine/network/cons/handlers.h"
#include "engine/network/esis/commands.h"
#include "engine/network/esis/registry.h"
#include "engine/network/esis/routing.h"

namespace kesta::cons {
namespace esis = network::esis;

namespace {

using kernel::SapEntry;

/// Every route through an X.25 subnetwork of the entity is relayed (ISO 8348 over ISO 8208), and the subnetwork is
/// searched for end systems that no address-mapping rule covers.
constexpr std::uint16_t x25_features = esis::feature::relayed;
constexpr std::uint8_t x25_partial = 1;

/// The private octets of an X.25 line: its attachment word, then the profile bits it disables (both big-endian).
constexpr std::size_t attachment_word_at = 0;
constexpr std::size_t disabled_word_at = 2;
/// In the high octet of the attachment word: the subnetwork of the line, and a value the group's block keeps.
constexpr std::uint8_t subnetwork_bits = 0x0F;
constexpr std::uint8_t group_value_bits = 0x30;
constexpr int group_value_shift = 4;
/// Subnetworks of a group at most: the semi-octet that names them.
constexpr std::size_t most_subnetworks = 16;
/// Private octets of a route that describe its X.25 profile.

std::uint16_t word_at(const SapEntry& sap, std::size_t at) {
    return static_cast<std::uint16_t>(sap.subnetwork[at] << 8 | sap.subnetwork[at + 1]);
}

bool is_line_of(const SapEntry* sap, const kernel::lecb& entity) {
    return sap != nullptr && sap->user == &entity && sap->service == kernel::service::x25_subnetwork;
}

/// The name of a line's local attachment: the address of the SAP (of its parent, for a line of the loopback method);
/// none when it does not fit.
esis::Address attachment_name(const SapEntry& sap) {
    const SapEntry* named = &sap;
    if (sap.provider == kernel::GCB.first_entity && sap.lower_access == kernel::access_method::loopback)
        if (const SapEntry* parent = kernel::sap_at(sap.parent)) named = parent;
    esis::Address name;
    if (named->selector != nullptr) name.assign(named->selector->octets());
    return name;
}

/// The X.25 SAP under a network SAP: its nearest ancestor of the subnetwork service.
int line_of(int upper_sap) {
    const SapEntry* sap = kernel::sap_at(upper_sap);
    while (sap != nullptr && sap->service != kernel::service::x25_subnetwork) sap = kernel::sap_at(sap->parent);
    return sap != nullptr ? sap->index : -1;
}

/// The attachment of a line as calls use it: its DTE address and what its SAP allows.
Attachment line_attachment(int sap_index, const esis::Attachment* local) {
    Attachment attachment{.sap = sap_index};
    if (local != nullptr) attachment.own_address = full_address(local->name.view());
    if (const SapEntry* sap = kernel::sap_at(sap_index)) {
        attachment.word = word_at(*sap, attachment_word_at);
        attachment.allowed = static_cast<std::uint16_t>(~word_at(*sap, disabled_word_at));
    }
    return attachment;
}

}  // namespace

/// The lines of one group as the walk of the SAP table finds them.
struct EsisRoutes::Group {
    int first = -1;
    std::uint8_t value = 0;
    int highest = -1;
    std::array<std::vector<int>, most_subnetworks> lines;
};

// What the blocks left in the SAP table and the command registry is taken back by `clear`, while both still stand.
EsisRoutes::~EsisRoutes() = default;

void EsisRoutes::clear() {
    for (const auto& block : blocks_) {
        if (esis::block_of(block->sap) == block.get()) esis::forget_block(block->sap);
        for (const auto& local : block->attachments)
            if (SapEntry* sap = kernel::sap_at(local->x25_sap); sap != nullptr && sap->user_context == local.get())
                sap->user_context = nullptr;
    }
    by_line_.clear();
    blocks_.clear();
}

void EsisRoutes::start(kernel::lecb& entity, const RoutingSettings& settings, std::map<int, int>& line_groups) {
    clear();
    esis::register_commands();
    x25_type_ = esis::SubnetworkType{};
    x25_type_.largest_sdu = static_cast<std::uint16_t>(std::min<std::uint32_t>(settings.largest_sdu, UINT16_MAX));
    Group group;
    for (int index = 0; index <= kernel::sapnb; ++index) {
        const SapEntry* sap = kernel::sap_at(index);
        if (!is_line_of(sap, entity)) continue;
        if (sap->first_child >= 0) {
            close(group, entity, settings);
            group = Group{.first = index,
                          .value = static_cast<std::uint8_t>(
                              ((sap->subnetwork[attachment_word_at] & group_value_bits) >> group_value_shift) + 1)};
        }
        if (group.first < 0) continue;
        const std::size_t subnetwork = sap->subnetwork[attachment_word_at] & subnetwork_bits;
        if (group.lines[subnetwork].size() == most_attachments) continue;
        group.lines[subnetwork].push_back(index);
        group.highest = std::max(group.highest, static_cast<int>(subnetwork));
        line_groups[index] = group.first;
    }
    close(group, entity, settings);
}

void EsisRoutes::close(Group& group, kernel::lecb& entity, const RoutingSettings& settings) {
    if (group.first < 0) return;
    std::vector<esis::SubnetworkDescription> descriptions(static_cast<std::size_t>(group.highest + 1));
    for (std::size_t k = 0; k < descriptions.size(); ++k) {
        descriptions[k].features = x25_features;
        descriptions[k].partial = x25_partial;
        for (int line : group.lines[k])
            descriptions[k].attachment_names.push_back(attachment_name(*kernel::sap_at(line)));
    }
    const OctetSpan title = entity.title ? OctetSpan{entity.title + 1, entity.title[0]} : OctetSpan{};
    auto block = std::make_unique<esis::EsisBlock>(static_cast<std::uint16_t>(group.first), descriptions, title,
                                                   timers_, settings.sizes);
    block->configuration = group.value;
    for (std::size_t k = 0; k < descriptions.size(); ++k) {
        esis::Subnetwork& subnetwork = *block->subnetworks[k];
        subnetwork.type = &x25_type_;
        for (std::size_t place = 0; place < subnetwork.attachments.size(); ++place) {
            esis::Attachment& local = *subnetwork.attachments[place];
            const int line = group.lines[k][place];
            local.x25_sap = static_cast<std::uint16_t>(line);
            local.short_counters.assign(short_counters, 0);
            local.long_counters.assign(long_counters, 0);
            kernel::sap_at(line)->user_context = &local;
            by_line_[line] = block.get();
        }
    }
    esis::register_block(group.first, *block);
    blocks_.push_back(std::move(block));
    group = Group{};
}

esis::EsisBlock* EsisRoutes::block(int first_sap) const {
    for (const auto& held : blocks_)
        if (held->sap == first_sap) return held.get();
    return nullptr;
}

std::variant<RouteAnswer, int> EsisRoutes::route(OctetSpan nsap, int upper_sap, int after) {
    const auto served = by_line_.find(line_of(upper_sap));
    if (served == by_line_.end()) return route_error::no_attachment;
    esis::EsisBlock& block = *served->second;
    unsigned mode = 0;
    if (CD_30.next_route()) {
        mode = esis::route_mode::next_route;
        block.route_memory = static_cast<std::uint32_t>(after);
    }
    const esis::Resolution resolution = esis::resolve_route(block, nsap, mode);
    switch (resolution.result) {
    case esis::route_result::found: break;
    case esis::route_result::unusable: return route_error::no_attachment;
    case esis::route_result::unmatched: return route_error::no_route;
    default: return route_error::other;
    }
    const esis::RouteCacheEntry& entry = *resolution.entry;
    const esis::Attachment* local = nullptr;
    if (entry.subnetwork != nullptr)
        for (const esis::Attachment* candidate : entry.subnetwork->attachments)
            if (candidate->up && local == nullptr) local = candidate;
    if (local == nullptr) return route_error::no_attachment;

    RouteAnswer answer{.cookie = static_cast<int>(block.route_memory),
                       .attachment = line_attachment(local->x25_sap, local),
                       .next_hop = full_address(entry.plain_snpa())};
    if (entry.extra_count == esis::route_profile_size)
        answer.profile = esis::route_profile_of(entry.snpa.view().last(esis::route_profile_size));
    return answer;
}

Attachment EsisRoutes::attachment(int sap) {
    return line_attachment(sap, local_attachment(sap));
}

esis::Attachment* EsisRoutes::local_attachment(int sap) const {
    const auto served = by_line_.find(sap);
    if (served == by_line_.end()) return nullptr;
    for (const auto& local : served->second->attachments)
        if (local->x25_sap == sap) return local.get();
    return nullptr;
}

void EsisRoutes::advance_timers(int half_seconds) {
    timers_.elapse(static_cast<unsigned>(std::max(half_seconds, 0)));
}

EsisRoutes& esis_routes() {
    static EsisRoutes routes;
    return routes;
}

esis::Attachment* local_attachment(int sap) {
    return esis_routes().local_attachment(sap);
}

}  // namespace kesta::cons
