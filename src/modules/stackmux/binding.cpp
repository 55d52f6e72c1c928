#include "modules/stackmux/binding.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/octet_reader.h"
#include "engine/kernel/buffer.h"
#include "engine/kernel/configured_entities.h"
#include "engine/kernel/engine.h"
#include "engine/kernel/sap_table.h"
#include "engine/kernel/transfer.h"
#include "modules/stackmux/opi/state_table.h"
#include "modules/stackmux/user_interfaces.h"
#include "platform/streams/kernel_log.h"

namespace kesta::stackmux {
namespace {

using kernel::SapEntry;

std::array<BoundStreams, kernel::sap_table_size> bound{};

/// The levels of an address, highest first.
enum class Level { psel, ssel, tsel, nsap };

struct LevelRule {
    Level level;
    std::uint8_t longest;
    int refusal;
};

constexpr LevelRule psel_rule{Level::psel, 9, bind_error::psel_too_long};
constexpr LevelRule ssel_rule{Level::ssel, 16, bind_error::ssel_too_long};
constexpr LevelRule tsel_rule{Level::tsel, 32, bind_error::tsel_too_long};
constexpr LevelRule nsap_rule{Level::nsap, 20, bind_error::nsap_too_long};

/// The one presentation selector longer than nine octets that is taken.
constexpr std::string_view connect_id = "x410.1984.CONNECT-ID";

/// The selectors each service's address holds.
std::optional<std::vector<LevelRule>> layout_of(int service) {
    switch (service) {
    case kernel::service::presentation:
    case kernel::service::acse:
    case kernel::service::rose: return std::vector{psel_rule, ssel_rule, tsel_rule, nsap_rule};
    case kernel::service::session: return std::vector{ssel_rule, tsel_rule, nsap_rule};
    case kernel::service::transport: return std::vector{tsel_rule, nsap_rule};
    case kernel::service::connection_network:
    case kernel::service::connectionless_network: return std::vector{nsap_rule};
    default: return std::nullopt;
    }
}

/// The selectors of an address, each with its length octet.
struct Address {
    std::array<std::optional<OctetSpan>, 4> selectors;
    bool assign_tsel = false;  ///< A TPI stream gave no address: its TSEL is chosen for it.

    std::optional<OctetSpan> operator[](Level level) const { return selectors[static_cast<std::size_t>(level)]; }
};

bool selector_fits(const LevelRule& rule, OctetSpan value) {
    if (value.size() <= rule.longest) return true;
    return rule.level == Level::psel && as_text(value) == connect_id;
}

/// Splits the address by the service's layout; a selector too long, or not inside the address, is refused.
int split_address(const BindRequest& request, bool tpi, Address& address) {
    auto layout = layout_of(request.service);
    if (!layout) return bind_error::no_address_layout;
    if (tpi && request.address.empty()) {
        address.assign_tsel = true;
        return 0;
    }
    OctetReader in{request.address};
    for (const LevelRule& rule : *layout) {
        const std::size_t start = in.position();
        auto value = in.length_prefixed();
        if (!value || !selector_fits(rule, *value)) return rule.refusal;
        address.selectors[static_cast<std::size_t>(rule.level)] = request.address.subspan(start, 1 + value->size());
    }
    return 0;
}

bool same_selector(const kernel::Selector* selector, OctetSpan prefixed) {
    if (selector == nullptr) return prefixed.size() == 1 && prefixed[0] == 0;
    return same_octets({selector->prefixed(), 1u + selector->length()}, prefixed);
}

bool is_network_service(int service) {
    return service == kernel::service::connection_network || service == kernel::service::connectionless_network;
}

/// Whether a network SAP suits the device type that binds.
bool suits(const SapEntry& sap, DeviceType type) {
    const bool network = is_network_service(sap.service);
    const bool rfc1006 = sap.service == kernel::service::none && sap.lower_access == kernel::access_method::rfc1006;
    switch (type) {
    case device_type::opi: return network;
    case device_type::tpi_connection: return network || rfc1006;
    case device_type::tpi_clns:
    case device_type::tpi_connectionless: return sap.service == kernel::service::connectionless_network;
    case device_type::tpi_cons: return sap.service == kernel::service::connection_network;
    case device_type::tpi_loop:
        return sap.service == kernel::service::connectionless_network &&
               sap.lower_access == kernel::access_method::loopback;
    case device_type::tpi_rfc1006: return rfc1006;
    default: return false;
    }
}

bool matches_nsap(const SapEntry& sap, int index, const Address& address) {
    if (address.assign_tsel) return true;
    const OctetSpan nsap = *address[Level::nsap];
    if (nsap[0] == 0) return true;
    if (sap.state == kernel::sap_state::root) return same_selector(sap.selector, nsap);
    return kernel::osibuild(sap.parent, nsap.data()) == index;
}

bool fits_local_address(std::size_t size) {
    return size <= local_address_size;
}

/// The transport stream's local address: its TSEL, then the network SAP's selector, each length-prefixed.
int fill_local_address(AdmCb& stream, const Address& address, int network_sap, int transport_sap) {
    std::array<std::uint8_t, local_address_size> local{};
    std::size_t size = 0;
    if (address.assign_tsel) {
        OsiAsgnTSel(local, transport_sap);
        size = 3;
    } else {
        const OctetSpan tsel = *address[Level::tsel];
        std::ranges::copy(tsel, local.begin());
        size = tsel.size();
    }
    const kernel::Selector* selector = kernel::sap_at(network_sap)->selector;
    const std::size_t nsap_size = selector != nullptr ? 1u + selector->length() : 1u;
    if (!fits_local_address(size + nsap_size)) return bind_error::nsap_too_long;
    if (selector != nullptr) std::copy_n(selector->prefixed(), nsap_size, local.begin() + size);
    stream.local_address = local;
    return 0;
}

/// Form 0x20: the first suitable network SAP, then the level the stream binds at below it.
int find_by_address(AdmCb& stream, const Address& address) {
    for (int index = 0; index <= kernel::sapnb; ++index) {
        const SapEntry* sap = kernel::sap_at(index);
        if (sap == nullptr || sap->mount != 0 || !suits(*sap, stream.device_type)) continue;
        if (!matches_nsap(*sap, index, address)) continue;
        if (is_tpi(stream.device_type)) {
            const int transport = OsiBuildTpiSap(index);
            if (transport < 0) return bind_error::no_transport_sap;
            if (int refusal = fill_local_address(stream, address, index, transport); refusal != 0) return refusal;
            return transport;
        }
        int at = index;
        for (Level level : {Level::tsel, Level::ssel, Level::psel}) {
            if (auto selector = address[level]) at = kernel::osibuild(at, selector->data());
            if (at < 0) return bind_error::not_found;
        }
        return at;
    }
    return bind_error::not_found;
}

/// What a mount refusal becomes.
int mount_refusal(int refusal) {
    switch (refusal) {
    case kernel::mount_error::bad_template: return bind_error::bad_template;
    case kernel::mount_error::not_upper_boundary: return bind_error::mount_not_upper_boundary;
    case kernel::mount_error::no_record: return bind_error::mount_no_record;
    case kernel::mount_error::mode_conflict: return bind_error::mount_mode_conflict;
    case kernel::mount_error::other_user:
    case kernel::mount_error::other_upper_access:
    case kernel::mount_error::static_sap: return bind_error::mount_not_ours;
    case kernel::mount_error::no_request: return bind_error::mount_no_request;
    case kernel::mount_error::unusable: return bind_error::mount_unusable;
    case kernel::mount_error::bad_selectors: return bind_error::list_too_long;
    default: return bind_error::not_found;
    }
}

bool mount_template(const SapEntry& sap, int service) {
    return sap.user == kernel::GCB.upper_boundary && sap.service == service && sap.is_marked();
}

/// Forms 0x40 and 0x80: mounts the list on the given template, or on the first that takes it.
int mount_list(const BindRequest& request, OctetSpan list) {
    const int mode = (request.mode & bind_form::shared) ? kernel::mount_mode::shared : kernel::mount_mode::exclusive;
    int mounted = bind_error::no_mount;
    if (request.sap_index < 0) {
        for (int index = 0; index <= kernel::sapnb && mounted < 0; ++index) {
            const SapEntry* sap = kernel::sap_at(index);
            if (sap == nullptr || !mount_template(*sap, request.service)) continue;
            if (int result = kernel::SapLMount(index, mode, list); result >= 0) mounted = result;
        }
        if (mounted < 0) return bind_error::no_mount;
    } else {
        const SapEntry* sap = kernel::sap_at(request.sap_index);
        if (sap == nullptr || !mount_template(*sap, request.service)) return bind_error::bad_template;
        mounted = kernel::SapLMount(request.sap_index, mode, list);
        if (mounted < 0) return mount_refusal(mounted);
    }
    if (kernel::sap_at(mounted) == nullptr || kernel::sap_at(mounted)->mount == 0) {
        kernel::SapUmount(mounted, false);
        return bind_error::mount_not_ours;
    }
    return mounted;
}

/// Form 0x40: the last item names a network SAP by index; the list is mounted with that SAP's selector instead.
int mount_on_network_sap(const BindRequest& request) {
    std::size_t last = 0;
    for (std::size_t at = 0; at < request.address.size(); at += 1u + request.address[at]) last = at;
    if (request.address.size() < last + 2 || request.address[last] != 1) return bind_error::bad_network_index;
    const SapEntry* network = kernel::sap_at(request.address[last + 1]);
    if (network == nullptr || !is_network_service(network->service)) return bind_error::bad_network_index;
    const std::size_t selector_size = network->selector != nullptr ? 1u + network->selector->length() : 1u;
    // The total length of a mounted list travels in one octet.
    constexpr std::size_t longest_list = 255;
    if (last + selector_size > longest_list) return bind_error::list_too_long;
    std::array<std::uint8_t, longest_list> list{};
    std::copy_n(request.address.begin(), last, list.begin());
    if (network->selector != nullptr) {
        std::copy_n(network->selector->prefixed(), selector_size, list.begin() + last);
    }
    return mount_list(request, OctetSpan{list}.first(last + selector_size));
}

/// Whether a channel can be opened on the SAP; 0, or the refusal for the form.
int check_sap(int index, std::uint8_t form) {
    const SapEntry* sap = kernel::sap_at(index);
    int code = -bind_error::bad_sap;
    if (sap != nullptr && sap->user != kernel::GCB.upper_boundary) code = -bind_error::not_users_sap;
    if (sap != nullptr && sap->user == kernel::GCB.upper_boundary) {
        if (kernel::shortage_in_force()) return bind_error::shortage;
        switch (kernel::xtstsap(0, kernel::SapSide::user, index)) {
        case 0: return 0;
        case kernel::channel_refusal::bad_sap: code = -bind_error::not_boundary_sap; break;
        case kernel::channel_refusal::not_usable: code = -bind_error::sap_not_usable; break;
        case kernel::channel_refusal::no_resources: code = -bind_error::no_channel; break;
        default: code = -bind_error::bad_sap;
        }
    }
    if (form == bind_form::by_index) return -code;
    return form == bind_form::by_address ? bind_error::not_found : bind_error::no_mount;
}

/// A bind that clashes with the OPI streams already bound to the SAP: its refusal, or 0.
int opi_clash(const BindRequest& request, int index) {
    for (AdmCb* other = bound[static_cast<std::size_t>(index)].first; other != nullptr; other = other->bound_next) {
        switch (other->state) {
        case opi::state::registered:
        case opi::state::connected:
            if (request.packet_form) return bind_error::sap_taken;
            break;
        case opi::state::packet_registration:
            if (!request.packet_form || !(request.mode & bind_form::shared)) return bind_error::sap_taken;
            if (!(other->flags & stream_flag::shared)) return bind_error::not_shared;
            break;
        case opi::state::packet_connection: break;
        case stream_state::in_error:
            streams::cmn_err(streams::CE_NOTE,
                             "[OsiDwBind]: Ctx(%p) linked with sap(%d) in O_DIS state awaiting user close of stream "
                             "after M_ERROR sent up",
                             static_cast<void*>(other), index);
            break;
        default:
            streams::cmn_err(
                streams::CE_WARN,
                "OSI: SYSTEM FAULT: Ctx(%p) linked with sap(%d) is in bad state(%x) MAY cause bind refusals",
                static_cast<void*>(other), index, other->state);
        }
    }
    return 0;
}

/// A second TPI listener with the same local address on the same SAP.
bool listener_clash(const AdmCb& stream, int index) {
    for (const AdmCb* other = bound[static_cast<std::size_t>(index)].first; other != nullptr;
         other = other->bound_next) {
        if (other->indication_limit != 0 && other->local_address == stream.local_address) return true;
    }
    return false;
}

int check_streams(AdmCb& stream, const BindRequest& request, int index, const ServiceDesc& service) {
    if (is_tpi(stream.device_type)) {
        if (service.down() == nullptr) return bind_error::no_tpi_service;
        const bool listener = (request.mode & bind_form::tpi_listener) != 0;
        if (listener && request.service == kernel::service::transport && listener_clash(stream, index))
            return bind_error::sap_taken;
        return 0;
    }
    return opi_clash(request, index);
}

void link_bound(AdmCb& stream, int index) {
    BoundStreams& list = bound[static_cast<std::size_t>(index)];
    stream.bound_previous = nullptr;
    stream.bound_next = list.first;
    if (list.first != nullptr) list.first->bound_previous = &stream;
    list.first = &stream;
    if (list.last == nullptr) list.last = &stream;
}

/// Finds the SAP by the request's form; its index or a refusal.
int find_sap(AdmCb& stream, const BindRequest& request, const Address& address) {
    switch (request.mode & bind_form::form_mask) {
    case bind_form::by_index: return request.sap_index;
    case bind_form::by_address: return find_by_address(stream, address);
    case bind_form::mount_on_sap: return mount_on_network_sap(request);
    default: return mount_list(request, request.address);
    }
}

}  // namespace

BoundStreams& bound_streams(int sap_index) {
    return bound.at(static_cast<std::size_t>(sap_index));
}

int OsiDwBind(AdmCb& stream, const BindRequest& request) {
    const ServiceDesc* service = service_desc(request.service);
    if (service == nullptr) return bind_error::unknown_service;
    const std::uint8_t form = request.mode & bind_form::form_mask;
    Address address;
    if (form == bind_form::by_index) {
        const SapEntry* sap = kernel::sap_at(request.sap_index);
        if (sap == nullptr || sap->mount != 0) return bind_error::bad_sap;
    } else if (form == bind_form::by_address || form == bind_form::mount_on_sap || form == bind_form::mount) {
        if (int refusal = split_address(request, is_tpi(stream.device_type), address); refusal != 0) return refusal;
    } else {
        return bind_error::bad_form;
    }

    const int index = find_sap(stream, request, address);
    if (index < 0) return index;
    const bool mounted = form == bind_form::mount_on_sap || form == bind_form::mount;
    auto refuse = [&](int refusal) {
        if (mounted) kernel::SapUmount(index, false);
        return refusal;
    };
    if (int refusal = check_sap(index, form); refusal != 0) return refuse(refusal);
    if (kernel::sap_at(index)->service != request.service) return refuse(bind_error::other_service);
    if (int refusal = check_streams(stream, request, index, *service); refusal != 0) return refuse(refusal);
    if (service->down_event_rows == 0) return refuse(bind_error::no_down_events);
    link_bound(stream, index);
    return index;
}

void OsiDwUnBind(AdmCb& stream) {
    if (kernel::sap_at(stream.sap_index) == nullptr) return;
    BoundStreams& list = bound[static_cast<std::size_t>(stream.sap_index)];
    const bool on_list = list.first == &stream || stream.bound_previous != nullptr;
    if (on_list) {
        (stream.bound_previous != nullptr ? stream.bound_previous->bound_next : list.first) = stream.bound_next;
        (stream.bound_next != nullptr ? stream.bound_next->bound_previous : list.last) = stream.bound_previous;
        stream.bound_next = stream.bound_previous = nullptr;
    }
    if (stream.flags & stream_flag::mounted) kernel::SapUmount(stream.sap_index, false);
    stream.flags &= static_cast<std::uint16_t>(~stream_flag::mounted);
}

int OsiBuildTpiSap(int network_sap) {
    const SapEntry* network = kernel::sap_at(network_sap);
    if (network == nullptr) return -1;
    for (int child = network->first_child; child >= 0;) {
        const SapEntry* sap = kernel::sap_at(child);
        if (sap == nullptr) break;
        bool empty = sap->selector == nullptr || sap->selector->length() == 0;
        for (const kernel::SapAlias* alias = sap->aliases; alias != nullptr && !empty; alias = alias->next)
            empty = alias->selector == nullptr || alias->selector->length() == 0;
        if (sap->upper_access == kernel::upper_access::service_routine && sap->has(kernel::selector_flag::wildcard) &&
            empty)
            return child;
        child = sap->next_sibling;
    }
    return -1;
}

void OsiAsgnTSel(std::span<std::uint8_t> local_address, int sap_index) {
    std::array<std::uint8_t, 3> tsel{2, 'a', 'a'};
    auto taken = [&] {
        for (const AdmCb* other = bound[static_cast<std::size_t>(sap_index)].first; other != nullptr;
             other = other->bound_next) {
            if (std::equal(tsel.begin(), tsel.end(), other->local_address.begin())) return true;
        }
        return false;
    };
    while (taken()) {
        if (++tsel[2] == 0) ++tsel[1];
    }
    std::ranges::copy(tsel, local_address.begin());
}

}  // namespace kesta::stackmux
