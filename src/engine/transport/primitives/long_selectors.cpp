#include "engine/transport/primitives/long_selectors.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "base/octet_reader.h"
#include "engine/kernel/buffer_chain.h"
#include "engine/kernel/octet_strings.h"
#include "engine/service/buffer_octets.h"

namespace kesta::transport {
namespace {

/// Option octet 1 of a SAP belongs to the selectors; its bit 0 admits long ones.
constexpr std::size_t selector_options = 1;
constexpr std::uint8_t long_selector_option = 0x01;

/// The longest prefix a request or response can carry: four strings of at most 32 octets with their lengths.
constexpr std::size_t prefix_limit = 4 * (1 + SelectorSlot::capacity);

/// Appends `more` to the slot; false when the slot would pass its capacity.
bool extend(SelectorSlot& slot, OctetSpan more) {
    Octets joined = to_octets(slot.view());
    append(joined, more);
    return slot.assign(joined);
}

/// The TSEL of an address block, as far as the block holds it.
OctetSpan string_at(OctetSpan block, std::size_t at) {
    if (at >= block.size()) return {};
    return block.subspan(at + 1, std::min<std::size_t>(block[at], block.size() - at - 1));
}

/// Writes one length-prefixed string to the prefix being built.
void put_string(Octets& prefix, OctetSpan value) {
    prefix.push_back(static_cast<std::uint8_t>(value.size()));
    append(prefix, value);
}

/// Cuts the remote block's TSEL to 16 octets, the NSAP moved right behind it; returns the continuation.
Octets cut_remote(TransportAddressField& block) {
    const OctetSpan whole{block.octets};
    const OctetSpan tsel = string_at(whole, 0);
    if (tsel.size() <= short_tsel_limit) return {};
    Octets continuation{tsel.begin() + short_tsel_limit, tsel.end()};
    Octets nsap = to_octets(string_at(whole, 1 + tsel.size()));
    Octets shortened;
    put_string(shortened, tsel.first(short_tsel_limit));
    put_string(shortened, nsap);
    shortened.resize(std::min(shortened.size(), sizeof block.octets));
    block = {};
    std::copy(shortened.begin(), shortened.end(), block.octets);
    return continuation;
}

/// Cuts the local block's TSEL, its second string, to 16 octets; returns the continuation.
Octets cut_local(TransportAddressField& block) {
    const OctetSpan whole{block.octets};
    const std::size_t tsel_at = 1 + std::min<std::size_t>(whole[0], whole.size() - 2);
    const OctetSpan tsel = string_at(whole, tsel_at);
    if (tsel.size() <= short_tsel_limit) return {};
    Octets continuation{tsel.begin() + short_tsel_limit, tsel.end()};
    block.octets[tsel_at] = short_tsel_limit;
    std::fill(block.octets + tsel_at + 1 + short_tsel_limit, std::end(block.octets), 0);
    return continuation;
}

/// Puts the prefix in front of the user data (a new buffer when there is none), the cursor left on its start.
bool prepend_prefix(const Octets& prefix, BufferChain& user_data) {
    const auto length = static_cast<std::int32_t>(prefix.size());
    if (kernel::osispcb(user_data, -length) != kernel::BufferStatus::done) return false;
    kernel::bcb& buffer = *user_data;
    const auto start = std::pair{buffer.cursor, buffer.cursor_fragment};
    kernel::osigwkb(buffer, length, kernel::Xcopyosi, prefix.data());
    std::tie(buffer.cursor, buffer.cursor_fragment) = start;  // The user reads the prefix first.
    return true;
}

}  // namespace

bool has_long_selectors(const kernel::SapEntry& sap) {
    return (sap.options[selector_options] & long_selector_option) != 0;
}

std::optional<SelectorSlots> take_selector_prefix(int count, bool long_selectors, OctetSpan first, OctetSpan second,
                                                  BufferChain& user_data) {
    SelectorSlots slots;
    if (!slots.slot[0].assign(first) || !slots.slot[1].assign(second)) return std::nullopt;
    if (!long_selectors) return slots;

    const Octets front = user_data ? service::buffer_octets(*user_data, prefix_limit) : Octets{};
    OctetReader prefix{front};
    for (int item = 0; item < std::min<int>(count, static_cast<int>(slots.slot.size())); ++item) {
        auto continuation = prefix.length_prefixed();
        if (!continuation || !extend(slots.slot[static_cast<std::size_t>(item)], *continuation)) return std::nullopt;
    }
    kernel::osiremb(user_data, static_cast<std::int32_t>(prefix.position()));
    return slots;
}

std::optional<IndicationAddresses> add_selector_prefix(const TransportAddressField& remote,
                                                       const TransportAddressField* local, bool long_selectors,
                                                       OctetSpan kept_parameters, BufferChain& user_data) {
    IndicationAddresses addresses{remote, local != nullptr ? *local : TransportAddressField{}};
    if (!long_selectors) return addresses;

    Octets prefix;
    put_string(prefix, cut_remote(addresses.remote));
    put_string(prefix, cut_local(addresses.local));
    put_string(prefix, {});  // The QoS part: the entities keep none to pass on.
    put_string(prefix, kept_parameters.first(std::min(kept_parameters.size(), kept_parameters_limit)));

    if (!prepend_prefix(prefix, user_data)) return std::nullopt;
    return addresses;
}

bool add_confirmation_prefix(OctetSpan kept_parameters, BufferChain& user_data) {
    Octets prefix;
    put_string(prefix, {});
    put_string(prefix, {});  // The QoS part.
    put_string(prefix, kept_parameters);
    return prepend_prefix(prefix, user_data);
}

}  // namespace kesta::transport
