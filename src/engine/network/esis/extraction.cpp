// SNPA extraction from an NSAP or title: the SNPA is often written into the address itself (an Ethernet address in
// the domain specific part, an X.121 number in an X.121 IDI, ISO 8348 annex A).
#include <algorithm>

#include "engine/network/esis/routing.h"

namespace kesta::network::esis {
namespace {

/// Semi-octet n of an address, counted from the high half of its first octet.
std::uint8_t semi_octet(OctetSpan address, std::size_t n) {
    return n % 2 == 0 ? address[n / 2] >> 4 : address[n / 2] & 0xf;
}

/// Packs semi-octets two to an octet, the first in the high half; an odd count leaves the last low half `filler`.
void pack(Octets& out, OctetSpan address, std::size_t first, std::size_t count, std::uint8_t filler) {
    for (std::size_t i = 0; i < count; i += 2) {
        const std::uint8_t high = semi_octet(address, first + i);
        const std::uint8_t low = i + 1 < count ? semi_octet(address, first + i + 1) : filler;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
}

std::optional<Octets> extract_plain(OctetSpan address, unsigned skip, unsigned length, unsigned format) {
    const std::size_t semi_octets = address.size() * 2;
    Octets out;
    switch (format) {
    case 0: {
        auto span = slice(address, skip, length);
        if (!span) return std::nullopt;
        return to_octets(*span);
    }
    case 1: {
        if (skip + length > semi_octets) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(length));
        const std::size_t end = skip + length;
        const std::uint8_t following = end < semi_octets ? semi_octet(address, end) : 0;
        pack(out, address, skip, length, following);
        return out;
    }
    case 2:
        if (skip + length > semi_octets) return std::nullopt;
        pack(out, address, skip, length, 0xf);
        return out;
    case 3:
        if (skip + length > semi_octets) return std::nullopt;
        for (std::size_t i = 0; i < length; ++i)
            out.push_back(static_cast<std::uint8_t>('0' + semi_octet(address, skip + i)));
        return out;
    case 4: out.push_back(static_cast<std::uint8_t>(skip)); return out;
    case 5:
        if (skip >= address.size()) return std::nullopt;
        return to_octets(address.subspan(skip));
    case 6: {
        if (skip >= semi_octets) return std::nullopt;
        const std::size_t count = std::min<std::size_t>({length, semi_octets - skip, 15});
        // The count travels as the first semi-octet, followed by the digits.
        std::vector<std::uint8_t> semis{static_cast<std::uint8_t>(count & 0xf)};
        for (std::size_t i = 0; i < count; ++i) semis.push_back(semi_octet(address, skip + i));
        if (semis.size() % 2 != 0) {
            const std::size_t end = skip + count;
            semis.push_back(skip % 2 != 0 && end < semi_octets ? semi_octet(address, end) : 0);
        }
        for (std::size_t i = 0; i < semis.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(semis[i] << 4 | semis[i + 1]));
        return out;
    }
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<ExtractedSnpa> extract_snpa(OctetSpan address, unsigned skip, unsigned length, unsigned format,
                                          OctetSpan extra) {
    auto plain = extract_plain(address, skip, length, format);
    if (!plain) return std::nullopt;
    ExtractedSnpa snpa{std::move(*plain), 0};
    append(snpa.snpa, extra);
    snpa.extra_count = static_cast<std::uint16_t>(extra.size());
    if (snpa.snpa.size() > longest_destination) snpa.snpa.resize(longest_destination);
    snpa.extra_count = static_cast<std::uint16_t>(std::min(snpa.snpa.size(), std::size_t{snpa.extra_count}));
    return snpa;
}

bool matches(OctetSpan address, std::size_t mask_length, OctetSpan mask, OctetSpan result) {
    if (mask_length == 0) return true;
    if (address.size() < mask_length || mask.size() < mask_length || result.size() < mask_length) return false;
    for (std::size_t i = 0; i < mask_length; ++i)
        if ((address[i] & mask[i]) != (mask[i] & result[i])) return false;
    return true;
}

}  // namespace kesta::network::esis
