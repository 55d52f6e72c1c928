// SNPA extraction from an NSAP or title: the SNPA is often written into the address itself (an Ethernet address in
// the domain specific part, an X.121 number in an X.121 IDI, ISO 8348 annex A).
#include <algorithm>

#include "base/semi_octets.h"
#include "engine/network/esis/routing.h"

namespace kesta::network::esis {
namespace {

/// How an extraction rule writes the part of the address it takes.
enum class SnpaFormat : unsigned {
    octets = 0,                ///< `length` octets from octet `skip`.
    counted_halves = 1,        ///< A length octet, then `length` semi-octets from semi-octet `skip`, packed.
    padded_halves = 2,         ///< Those semi-octets packed, an odd number padded with 1111.
    decimal_text = 3,          ///< Those semi-octets as decimal characters.
    skip_octet = 4,            ///< The skip itself, as one octet.
    tail = 5,                  ///< The octets from octet `skip` to the end.
    counted_digit_string = 6,  ///< At most 15 semi-octets from `skip` as a counted digit string.
};

/// The semi-octet that follows `end`, or 0 at the address's end.
std::uint8_t following(OctetSpan address, std::size_t end) {
    return end < semi_octet_count(address) ? semi_octet(address, end) : 0;
}

std::optional<Octets> extract_plain(OctetSpan address, unsigned skip, unsigned length, unsigned format) {
    const std::size_t halves = semi_octet_count(address);
    switch (static_cast<SnpaFormat>(format)) {
    case SnpaFormat::octets: {
        auto span = slice(address, skip, length);
        if (!span) return std::nullopt;
        return to_octets(*span);
    }
    case SnpaFormat::counted_halves: {
        const auto taken = semi_octets(address, skip, length);
        if (!taken) return std::nullopt;
        Octets out{static_cast<std::uint8_t>(length)};
        append_semi_octets(out, *taken, following(address, skip + length));
        return out;
    }
    case SnpaFormat::padded_halves: {
        const auto taken = semi_octets(address, skip, length);
        if (!taken) return std::nullopt;
        return packed_semi_octets(*taken, filler_semi_octet);
    }
    case SnpaFormat::decimal_text: {
        auto taken = semi_octets(address, skip, length);
        if (!taken) return std::nullopt;
        for (std::uint8_t& digit : *taken) digit = static_cast<std::uint8_t>('0' + digit);
        return taken;
    }
    case SnpaFormat::skip_octet: return Octets{static_cast<std::uint8_t>(skip)};
    case SnpaFormat::tail:
        if (skip >= address.size()) return std::nullopt;
        return to_octets(address.subspan(skip));
    case SnpaFormat::counted_digit_string: {
        if (skip >= halves) return std::nullopt;
        constexpr std::size_t most_digits = 15;
        const std::size_t count = std::min<std::size_t>({length, halves - skip, most_digits});
        // The count travels as the first semi-octet, followed by the digits; an even count is padded with the
        // semi-octet that follows them when the digits began in a low half.
        Octets values{static_cast<std::uint8_t>(count)};
        append(values, *semi_octets(address, skip, count));
        const std::uint8_t filler = skip % 2 != 0 ? following(address, skip + count) : 0;
        return packed_semi_octets(values, filler);
    }
    }
    return std::nullopt;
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
