#include "engine/network/cons/routes.h"

#include <algorithm>

#include "engine/kernel/sap_table.h"

namespace kesta::cons {
namespace {

RouteTable table;
RouteSource* given = nullptr;

/// The X.25 SAP that serves the user of `upper_sap`: its nearest ancestor of the X.25 subnetwork service.
int subnetwork_sap_of(int upper_sap) {
    const kernel::SapEntry* sap = kernel::sap_at(upper_sap);
    while (sap != nullptr && sap->service != kernel::service::x25_subnetwork) sap = kernel::sap_at(sap->parent);
    return sap != nullptr ? sap->index : -1;
}

bool is_up(int sap_index) {
    const kernel::SapEntry* sap = kernel::sap_at(sap_index);
    return sap != nullptr && sap->state == kernel::sap_state::open;
}

}  // namespace

void RouteTable::set_attachment(const Attachment& attachment) {
    std::erase_if(attachments_, [&](const Attachment& known) { return known.sap == attachment.sap; });
    attachments_.push_back(attachment);
}

void RouteTable::clear() {
    entries_.clear();
    attachments_.clear();
}

Attachment RouteTable::attachment(int sap) {
    const auto known = std::ranges::find(attachments_, sap, &Attachment::sap);
    if (known != attachments_.end()) return *known;
    return Attachment{.sap = sap};
}

std::variant<RouteAnswer, int> RouteTable::route(OctetSpan nsap, int upper_sap, int after) {
    const auto answer = [&](int cookie, int sap, const SnAddress& next_hop,
                            const std::optional<RouteProfile>& profile) -> std::variant<RouteAnswer, int> {
        if (sap < 0 || !is_up(sap)) return route_error::no_attachment;
        return RouteAnswer{cookie, attachment(sap), next_hop, profile};
    };
    for (std::size_t index = static_cast<std::size_t>(std::max(after, 0)); index < entries_.size(); ++index) {
        const Entry& entry = entries_[index];
        if (!starts_with(nsap, entry.prefix)) continue;
        const int sap = entry.sap >= 0 ? entry.sap : subnetwork_sap_of(upper_sap);
        return answer(static_cast<int>(index) + 1, sap, entry.next_hop, entry.profile);
    }
    const int derived_cookie = static_cast<int>(entries_.size()) + 1;
    if (after < derived_cookie) {
        if (const auto dte = dte_of_nsap(nsap)) return answer(derived_cookie, subnetwork_sap_of(upper_sap), *dte, {});
    }
    return route_error::no_route;
}

RouteSource& route_source() {
    return given != nullptr ? *given : table;
}

void set_route_source(RouteSource* source) {
    given = source;
}

RouteTable& own_routes() {
    return table;
}

}  // namespace kesta::cons
