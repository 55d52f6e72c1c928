/*
 * Converts between NSAPs, the address extensions that carry them and X.121 DTE addresses.
 * `nsap_from` prefers the extension and falls back on `nsap_of_dte`, and `dte_of_nsap` undoes that
 * derivation. The two directions must agree on the AFI and on the pad for odd digit counts, or an
 * address would not survive the round trip. The functions keep no state.
 */
#include "engine/network/cons/addresses.h"

#include <algorithm>

#include "base/semi_octets.h"

namespace kesta::cons {
namespace {

constexpr std::uint8_t afi_x121_decimal = 0x36;
constexpr std::uint8_t afi_x121_decimal_zero = 0x52;
constexpr std::array<std::uint8_t, 4> x121_afis{0x36, 0x37, 0x52, 0x53};
constexpr int most_x121_digits = 15;

/// Use bits of the semi-octet octet of an address extension; 00 is an OSI NSAP.
constexpr std::uint8_t extension_use = 0xC0;
constexpr std::uint8_t extension_semi_octets = 0x3F;

}  // namespace

std::uint8_t kind_of(const SnAddress& address) {
    return address.empty() ? 0 : semi_octet(address.view(), 1);
}

SnAddress full_address(OctetSpan packed_digits) {
    SnAddress address{};
    Octets octets{full_address_kind};
    append(octets, packed_digits);
    address.assign(OctetSpan{octets}.first(std::min(octets.size(), SnAddress::capacity)));
    return address;
}

std::optional<Octets> digits_of(const SnAddress& address) {
    // A lone first octet holds the kind and the digit count but no digits.
    if (address.size() < 2) return std::nullopt;
    auto digits = digits_of_counted(address.view().subspan(1));
    if (!digits || digits->empty()) return std::nullopt;
    return digits;
}

bool is_x121_nsap(OctetSpan nsap) {
    return !nsap.empty() && std::ranges::find(x121_afis, nsap[0]) != x121_afis.end();
}

int extension_for(const Nsap& nsap, bool plain_mode, AddressExtension& extension) {
    extension.clear();
    if (nsap.empty()) return coding_error::no_nsap;
    if (plain_mode) return 0;
    // The first octet counts semi-octets. The longest NSAP, 20 octets, gives 40, which fits the
    // low six bits and leaves the use bits 00, as an OSI NSAP needs.
    Octets value{static_cast<std::uint8_t>(2 * nsap.size())};
    append(value, nsap.view());
    extension.assign(value);
    return 0;
}

int nsap_from(const AddressExtension& extension, const SnAddress& dte, Nsap& nsap) {
    if (extension.empty()) {
        const auto derived = nsap_of_dte(dte);
        if (!derived) return coding_error::bad_address;
        nsap = *derived;
        return 0;
    }
    const OctetSpan value = extension.view();
    const std::size_t extension_count = value[0] & extension_semi_octets;
    // Refuses an extension that has no address octets, whose use bits are not 00, or that is too
    // long for an NSAP.
    if (value.size() < 2 || (value[0] & extension_use) != 0 || value.size() - 1 > longest_nsap)
        return coding_error::bad_address;
    Octets address = to_octets(value.subspan(1));
    // With an odd count the low half of the last octet is not part of the address and is set to
    // the filler.
    if (extension_count % 2 != 0) address.back() |= filler_semi_octet;
    nsap.assign(address);
    return 0;
}

std::optional<Nsap> nsap_of_dte(const SnAddress& dte) {
    const auto digits = digits_of(dte);
    if (!digits) return std::nullopt;
    const bool leading_zero = digits->front() == 0;
    Octets nsap{leading_zero ? afi_x121_decimal_zero : afi_x121_decimal};
    Octets semi;
    // The pad always differs from the first digit, so `dte_of_nsap` can recognise it. Digits 123
    // become 36 01 23, digits 012 become 52 10 12, and an even 1234 needs no pad: 36 12 34.
    if (digits->size() % 2 != 0) semi.push_back(leading_zero ? 1 : 0);
    append(semi, *digits);
    append_semi_octets(nsap, semi, 0);
    Nsap result;
    result.assign(nsap);
    return result;
}

std::optional<SnAddress> dte_of_nsap(OctetSpan nsap) {
    if (nsap.size() < 2 || (nsap[0] != afi_x121_decimal && nsap[0] != afi_x121_decimal_zero)) return std::nullopt;
    const OctetSpan idi = nsap.subspan(1);
    Octets semi = *semi_octets(idi, 0, semi_octet_count(idi));
    // An odd number of digits was given a leading pad semi-octet: 0 behind AFI 36, 1 behind AFI 52.
    const std::uint8_t pad = nsap[0] == afi_x121_decimal ? 0 : 1;
    if (semi.front() == pad) semi.erase(semi.begin());
    // Checked after the pad is gone, so 16 semi-octets with a pad still pass as 15 digits. A
    // semi-octet above 9 is no digit and makes the NSAP unusable.
    if (semi.size() > static_cast<std::size_t>(most_x121_digits) ||
        std::ranges::any_of(semi, [](std::uint8_t digit) { return digit > 9; })) {
        return std::nullopt;
    }
    return full_address(counted_digits(semi));
}

}  // namespace kesta::cons
