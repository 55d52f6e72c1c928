/*
 * Translates between the carrier's values and the octets of an X.25 call, keeping no state between
 * calls. The writer and the reader of the user data agree on one layout, so a change to either
 * needs the other changed too. Facilities are built up in a fixed order from the profile's flags,
 * and each disabling bit removes its part. Address comparison first unpacks both addresses into
 * digits, so that each end of a collision can reach the opposite verdict from the same pair.
 */
#include "engine/network/circuits/call_coding.h"

#include <algorithm>

#include "base/semi_octets.h"
#include "engine/network/esis/route_profile.h"
#include "engine/service/x25_facilities.h"

namespace kesta::network::circuits {
namespace {

/// ISO/TR 9577: the initial protocol identifier of ISO 8473.
constexpr std::uint8_t clnp_protocol_identifier = 0x81;
constexpr std::uint8_t user_data_octet_1 = 0x04;
constexpr std::uint8_t user_data_octet_2 = 0x02;
// Index of the number's high octet; it must equal the count of fixed octets that `call_user_data`
// puts first.
constexpr std::size_t number_at = 3;

namespace facility = service::x25_facility;

/// The digits of a packed digit string, as many as arrived; a whole even count is followed by the filler that
/// stands in the low half of its last octet.
Octets digits_of(OctetSpan address) {
    if (address.empty()) return {};
    const std::size_t count = semi_octet(address, 0);
    // The count digit itself is not a digit of the address. Capping by what arrived keeps a count
    // larger than the address from reading past its end.
    const std::size_t arrived = semi_octet_count(address) - 1;
    Octets digits = *semi_octets(address, 1, std::min(count, arrived));
    // With count 4, the count and its digits take five halves of three octets, so arrived is 5 and
    // the filler is kept as a last digit; count 3 fills two octets exactly.
    if (count > 0 && count % 2 == 0 && arrived > count) digits.push_back(filler_semi_octet);
    return digits;
}

}  // namespace

std::array<std::uint8_t, 5> call_user_data(std::uint16_t circuit_number) {
    return {clnp_protocol_identifier, user_data_octet_1, user_data_octet_2,
            static_cast<std::uint8_t>(circuit_number >> 8), static_cast<std::uint8_t>(circuit_number)};
}

std::uint16_t circuit_number_of(OctetSpan user_data) {
    // The first three octets are not compared with ours; only the length decides.
    if (user_data.size() < number_at + 2) return 0;
    return static_cast<std::uint16_t>(user_data[number_at] << 8 | user_data[number_at + 1]);
}

CallFacilities facilities_of(OctetSpan private_octets) {
    CallFacilities call;
    const std::optional<esis::RouteProfile> profile = esis::route_profile_of(private_octets);
    if (!profile) return call;
    Octets& field = call.field;
    // The bits of `disabled` are inverted: a clear bit asks for the facility, so a profile with
    // none set asks for fast select.
    const bool fast_select = (profile->disabled & esis::route_disabled::fast_select) == 0;
    const std::uint8_t select = fast_select ? facility::fast_select_bit : 0;
    // Reverse charging and fast select share one facility code and one parameter octet, so they
    // are merged here, not written as two facilities.
    if ((profile->flags & esis::route_flag::reverse_charging) != 0) {
        field.insert(field.end(),
                     {facility::reverse_charging, static_cast<std::uint8_t>(select | facility::reverse_charging_bit)});
    } else if (fast_select) {
        field.insert(field.end(), {facility::reverse_charging, select});
    }
    if ((profile->disabled & esis::route_disabled::size_negotiation) == 0) {
        // Packed sizes of 0x87 give 7, then 8; the window sizes follow the same swapped order,
        // element 1 first.
        field.insert(field.end(),
                     {facility::packet_size, low_half(profile->packet_sizes), high_half(profile->packet_sizes)});
        field.insert(field.end(), {facility::window_size, profile->window_sizes[1], profile->window_sizes[0]});
    }
    if ((profile->disabled & esis::route_disabled::throughput) == 0)
        field.insert(field.end(), {facility::throughput, profile->throughput_class});
    if (const auto group = esis::user_group_facility(*profile)) {
        field.push_back(group->code);
        field.insert(field.end(), group->parameter.begin(), group->parameter.begin() + group->length);
    }
    call.option = (profile->disabled & esis::route_disabled::receipt_confirmation) == 0 ? 1 : 0;
    return call;
}

AddressOrder compare_addresses(OctetSpan ours, OctetSpan theirs) {
    const Octets own = digits_of(ours);
    const Octets other = digits_of(theirs);
    const std::size_t longest = std::max(own.size(), other.size());
    // The last differing digit decides, not the numeric value: 129 against 213 is higher, because
    // 9 exceeds 3. Addresses 5 and 005 compare equal.
    for (std::size_t back = 1; back <= longest; ++back) {
        const std::uint8_t a = back <= own.size() ? own[own.size() - back] : 0;
        const std::uint8_t b = back <= other.size() ? other[other.size() - back] : 0;
        if (a != b) return a < b ? AddressOrder::lower : AddressOrder::higher;
    }
    return AddressOrder::equal;
}

}  // namespace kesta::network::circuits
