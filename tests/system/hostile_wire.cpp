#include "hostile_wire.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>

#include "support/octets.h"

namespace kesta::test {
namespace {

constexpr std::size_t ethernet_header = 14;
constexpr std::size_t llc_header = 3;
constexpr std::size_t longest_802_3_length = 1500;
constexpr std::size_t tpkt_header = 4;
constexpr std::size_t xot_header = 4;

constexpr std::uint8_t clnp_identifier = 0x81;
constexpr std::uint8_t esis_identifier = 0x82;
constexpr std::uint8_t clnp_data_type = 0x1C;
constexpr std::uint8_t clnp_type_mask = 0x1F;
constexpr std::uint8_t clnp_segmentation_permitted = 0x80;
constexpr std::uint8_t clnp_more_segments = 0x40;
/// Where ISO 8473 and ISO 9542 put the segment length and the checksum.
constexpr std::size_t clnp_segment_length = 5;
constexpr std::size_t header_checksum = 7;
constexpr std::size_t clnp_addresses = 9;

/// TPDU codes (ISO 8073 clause 13.2.2.2) and the checksum parameter (clause 13.2.3.1).
constexpr std::uint8_t tpdu_code_mask = 0xF0;
constexpr std::uint8_t code_cr = 0xE0, code_cc = 0xD0, code_dr = 0x80, code_dc = 0xC0, code_dt = 0xF0, code_ed = 0x10;
constexpr std::uint8_t checksum_parameter = 0xC3;

void put_be16(MutableOctetSpan at, std::size_t offset, std::size_t value) {
    at[offset] = static_cast<std::uint8_t>(value >> 8);
    at[offset + 1] = static_cast<std::uint8_t>(value);
}

std::uint16_t get_be16(OctetSpan at, std::size_t offset) {
    return static_cast<std::uint16_t>(at[offset] << 8 | at[offset + 1]);
}

/// The running sums of ISO 8473 annex C; both zero when a checksum holds.
std::pair<int, int> running_sums(OctetSpan octets) {
    int c0 = 0;
    int c1 = 0;
    for (std::uint8_t octet : octets) {
        c0 = (c0 + octet) % 255;
        c1 = (c1 + c0) % 255;
    }
    return {c0, c1};
}

/// Fills the two checksum octets at `at` so that the running sums of `octets` are zero (ISO 8473 annex C.2).
void write_fletcher(MutableOctetSpan octets, std::size_t at) {
    octets[at] = octets[at + 1] = 0;
    const auto [c0, c1] = running_sums(octets);
    const int after = static_cast<int>(octets.size() - at - 1);
    int x = ((after * c0 - c1) % 255 + 255) % 255;
    int y = ((c1 - (after + 1) * c0) % 255 + 255) % 255;
    octets[at] = static_cast<std::uint8_t>(x == 0 ? 255 : x);
    octets[at + 1] = static_cast<std::uint8_t>(y == 0 ? 255 : y);
}

/// Where the CLNP or ES-IS PDU of a unit begins, if it carries one.
std::optional<std::size_t> network_pdu_at(Framing framing, OctetSpan unit) {
    switch (framing) {
    case Framing::tpkt: return std::nullopt;
    case Framing::ethernet:
        if (unit.size() > ethernet_header + llc_header) return ethernet_header + llc_header;
        return std::nullopt;
    case Framing::xot: {
        // A data packet (its type octet's low bit clear), with a header of three octets, or of four where the
        // general format identifier says modulo 128 (ISO 8208 clause 12.1).
        if (unit.size() < xot_header + 3) return std::nullopt;
        const OctetSpan packet = unit.subspan(xot_header);
        if ((packet[2] & 0x01) != 0) return std::nullopt;
        const std::size_t header = (packet[0] & 0x30) == 0x20 ? 4 : 3;
        if (packet.size() <= header || packet[header] != clnp_identifier) return std::nullopt;
        return xot_header + header;
    }
    }
    return std::nullopt;
}

/// The TPDUs a unit carries: the TPKT's, or the data of a CLNP DT PDU.
MutableOctetSpan carried_tpdus(Framing framing, MutableOctetSpan unit) {
    if (framing == Framing::tpkt) return unit.size() > tpkt_header ? unit.subspan(tpkt_header) : MutableOctetSpan{};
    const auto at = network_pdu_at(framing, unit);
    if (!at || unit[*at] != clnp_identifier || unit.size() < *at + clnp_addresses) return {};
    const MutableOctetSpan pdu = unit.subspan(*at);
    if ((pdu[4] & clnp_type_mask) != clnp_data_type || pdu[1] >= pdu.size()) return {};
    return pdu.subspan(pdu[1]);
}

/// Each TPDU of an NSDU (ISO 8073 clause 13.2: a TPDU that may carry data ends the concatenation).
void for_each_tpdu(MutableOctetSpan nsdu, const std::function<void(MutableOctetSpan)>& visit) {
    constexpr std::array ending{code_cr, code_cc, code_dr, code_dt, code_ed};
    for (std::size_t at = 0; at + 2 <= nsdu.size();) {
        const std::size_t header_end = at + nsdu[at] + 1;
        if (nsdu[at] == 0 || nsdu[at] == 0xFF || header_end > nsdu.size()) return;
        const std::uint8_t code = nsdu[at + 1] & tpdu_code_mask;
        const std::size_t end = std::ranges::find(ending, code) != ending.end() ? nsdu.size() : header_end;
        visit(nsdu.subspan(at, end - at));
        at = end;
    }
}

/// Where a TPDU's checksum parameter holds its value, if it has one.
std::optional<std::size_t> checksum_at(OctetSpan tpdu) {
    const std::uint8_t code = tpdu[1] & tpdu_code_mask;
    const std::size_t fixed = code == code_cr || code == code_cc || code == code_dr ? 7 : code == code_dc ? 6 : 5;
    const std::size_t header_end = std::min<std::size_t>(tpdu[0] + 1, tpdu.size());
    for (std::size_t at = fixed; at + 2 <= header_end; at += 2 + tpdu[at + 1]) {
        if (tpdu[at] == checksum_parameter && tpdu[at + 1] == 2 && at + 4 <= header_end) return at + 2;
    }
    return std::nullopt;
}

void repair_clnp(MutableOctetSpan pdu) {
    if (pdu.size() < clnp_addresses || pdu[1] < clnp_addresses || pdu[1] > pdu.size()) return;
    const std::size_t header = pdu[1];
    put_be16(pdu, clnp_segment_length, pdu.size());
    // The total length of the segmentation part, in a PDU that is not a segment of a longer one.
    std::size_t at = clnp_addresses;
    for (int address = 0; address < 2 && at < header; ++address) at += 1 + pdu[at];
    if ((pdu[4] & (clnp_segmentation_permitted | clnp_more_segments)) == clnp_segmentation_permitted &&
        at + 6 <= header && get_be16(pdu, at + 2) == 0)
        put_be16(pdu, at + 4, pdu.size());
    if (pdu[header_checksum] != 0 || pdu[header_checksum + 1] != 0) write_fletcher(pdu.first(header), header_checksum);
    if ((pdu[4] & clnp_type_mask) == clnp_data_type)
        for_each_tpdu(pdu.subspan(header), [](MutableOctetSpan tpdu) {
            if (auto at = checksum_at(tpdu)) write_fletcher(tpdu, *at);
        });
}

void repair_esis(MutableOctetSpan pdu) {
    if (pdu.size() < header_checksum + 2) return;
    const std::size_t length = std::min<std::size_t>(pdu[1], pdu.size());
    if (length >= header_checksum + 2 && (pdu[header_checksum] != 0 || pdu[header_checksum + 1] != 0))
        write_fletcher(pdu.first(length), header_checksum);
}

}  // namespace

std::string_view name_of(Framing framing) {
    switch (framing) {
    case Framing::tpkt: return "rfc1006";
    case Framing::ethernet: return "lan";
    case Framing::xot: return "x25";
    }
    return "";
}

std::optional<Framing> framing_named(std::string_view name) {
    for (Framing framing : {Framing::tpkt, Framing::ethernet, Framing::xot})
        if (name_of(framing) == name) return framing;
    return std::nullopt;
}

std::size_t payload_offset(Framing framing) {
    switch (framing) {
    case Framing::tpkt: return tpkt_header;
    case Framing::ethernet: return ethernet_header + llc_header;
    case Framing::xot: return xot_header;
    }
    return 0;
}

void repair(Framing framing, Octets& unit) {
    switch (framing) {
    case Framing::tpkt:
        if (unit.size() >= tpkt_header && unit.size() <= 0xFFFF) put_be16(unit, 2, unit.size());
        return;
    case Framing::ethernet:
        if (unit.size() >= ethernet_header && unit.size() - ethernet_header <= longest_802_3_length)
            put_be16(unit, 12, unit.size() - ethernet_header);
        break;
    case Framing::xot:
        if (unit.size() >= xot_header && unit.size() <= 0xFFFF) put_be16(unit, 2, unit.size() - xot_header);
        break;
    }
    if (const auto at = network_pdu_at(framing, unit)) {
        const MutableOctetSpan pdu = MutableOctetSpan{unit}.subspan(*at);
        if (pdu[0] == clnp_identifier) repair_clnp(pdu);
        if (pdu[0] == esis_identifier) repair_esis(pdu);
    }
}

std::optional<std::uint16_t> confirmed_reference(Framing framing, OctetSpan unit) {
    Octets copy = to_octets(unit);
    std::optional<std::uint16_t> reference;
    for_each_tpdu(carried_tpdus(framing, copy), [&](MutableOctetSpan tpdu) {
        if ((tpdu[1] & tpdu_code_mask) == code_cc && tpdu.size() >= 6) reference = get_be16(tpdu, 4);
    });
    return reference;
}

bool carries_disconnect_request(Framing framing, OctetSpan unit) {
    Octets copy = to_octets(unit);
    bool carries = false;
    for_each_tpdu(carried_tpdus(framing, copy),
                  [&](MutableOctetSpan tpdu) { carries = carries || (tpdu[1] & tpdu_code_mask) == code_dr; });
    return carries;
}

void set_source_address(Framing framing, Octets& unit, OctetSpan address) {
    const auto at = network_pdu_at(framing, unit);
    if (!at || carried_tpdus(framing, unit).empty() || address.size() > 20) return;
    const std::size_t pdu = *at;
    const std::size_t header_end = pdu + unit[pdu + 1];
    if (header_end <= pdu + clnp_addresses) return;
    const std::size_t source = pdu + clnp_addresses + 1 + unit[pdu + clnp_addresses];
    if (source >= header_end || source + 1 + unit[source] > header_end) return;
    const std::size_t old_size = unit[source];
    unit.erase(unit.begin() + static_cast<std::ptrdiff_t>(source + 1),
               unit.begin() + static_cast<std::ptrdiff_t>(source + 1 + old_size));
    unit.insert(unit.begin() + static_cast<std::ptrdiff_t>(source + 1), address.begin(), address.end());
    unit[source] = static_cast<std::uint8_t>(address.size());
    unit[pdu + 1] = static_cast<std::uint8_t>(unit[pdu + 1] - old_size + address.size());
    repair(framing, unit);
}

void address_disconnect(Framing framing, Octets& unit, std::uint16_t own, std::uint16_t peer) {
    for_each_tpdu(carried_tpdus(framing, unit), [&](MutableOctetSpan tpdu) {
        if ((tpdu[1] & tpdu_code_mask) != code_dr || tpdu.size() < 6) return;
        const auto checksum = checksum_at(tpdu);
        const bool held = checksum && running_sums(tpdu) == std::pair{0, 0};
        put_be16(tpdu, 2, own);
        put_be16(tpdu, 4, peer);
        if (held) write_fletcher(tpdu, *checksum);
    });
}

void add_disconnect_checksum(Framing framing, Octets& unit) {
    constexpr std::size_t dr_fixed_part = 7;
    std::vector<std::size_t> without;
    for_each_tpdu(carried_tpdus(framing, unit), [&](MutableOctetSpan tpdu) {
        if ((tpdu[1] & tpdu_code_mask) == code_dr && tpdu[0] + 1U >= dr_fixed_part && !checksum_at(tpdu))
            without.push_back(static_cast<std::size_t>(tpdu.data() - unit.data()));
    });
    if (without.empty()) return;
    constexpr std::array<std::uint8_t, 4> parameter{checksum_parameter, 2, 0, 0};
    // From the last, so that the places of the others hold.
    for (auto at = without.rbegin(); at != without.rend(); ++at) {
        if (unit[*at] > 0xFF - parameter.size()) continue;
        unit[*at] = static_cast<std::uint8_t>(unit[*at] + parameter.size());
        unit.insert(unit.begin() + static_cast<std::ptrdiff_t>(*at + dr_fixed_part), parameter.begin(),
                    parameter.end());
    }
    repair(framing, unit);
}

void replace_reference(Framing framing, Octets& unit, std::uint16_t was, std::uint16_t now) {
    for_each_tpdu(carried_tpdus(framing, unit), [&](MutableOctetSpan tpdu) {
        if ((tpdu[1] & tpdu_code_mask) == code_cr || tpdu.size() < 4 || get_be16(tpdu, 2) != was) return;
        const auto checksum = checksum_at(tpdu);
        const bool held = checksum && running_sums(tpdu) == std::pair{0, 0};
        put_be16(tpdu, 2, now);
        if (held) write_fletcher(tpdu, *checksum);
    });
}

void replace_octets(Framing framing, Octets& unit, OctetSpan from, OctetSpan to) {
    auto at = unit.begin() + static_cast<std::ptrdiff_t>(std::min(payload_offset(framing), unit.size()));
    while ((at = std::search(at, unit.end(), from.begin(), from.end())) != unit.end())
        at = std::ranges::copy(to, at).out;
}

Mutator::Mutator(Framing framing, std::vector<Sequence> corpus, std::size_t favoured, std::uint32_t seed)
    : framing_(framing), corpus_(std::move(corpus)), favoured_(std::min(favoured, corpus_.size())), random_(seed) {}

const Octets& Mutator::any_unit() {
    const Sequence& sequence = corpus_[random_() % corpus_.size()];
    return sequence[random_() % sequence.size()];
}

Sequence Mutator::next() {
    const bool favoured = favoured_ > 0 && random_() % 4 != 0;
    Sequence units = corpus_[random_() % (favoured ? favoured_ : corpus_.size())];
    if (units.empty()) return units;
    const auto any = [&] { return static_cast<std::ptrdiff_t>(random_() % units.size()); };
    switch (random_() % 10) {
    case 0: units.erase(units.begin() + any()); break;
    case 1: {
        const auto at = any();
        units.insert(units.begin() + at, units[static_cast<std::size_t>(at)]);
        break;
    }
    case 2:
        if (units.size() > 1) std::iter_swap(units.begin() + any(), units.begin() + any());
        break;
    case 3: units.resize(static_cast<std::size_t>(any()) + 1); break;
    default: break;
    }
    if (units.empty()) return units;
    const int damaged = random_() % 3 == 0 ? 2 + static_cast<int>(random_() % 3) : 1;
    for (int count = 0; count < damaged; ++count) damage(units[static_cast<std::size_t>(any())]);
    return units;
}

void Mutator::damage(Octets& unit) {
    const std::size_t from = std::min(payload_offset(framing_), unit.size());
    const int times = 1 + static_cast<int>(random_() % 3);
    for (int count = 0; count < times; ++count) damage_once(unit, from);
    // Mostly repaired, so that what lies beyond a length or a checksum is read; sometimes not.
    if (random_() % 4 != 0) repair(framing_, unit);
}

void Mutator::damage_once(Octets& unit, std::size_t from) {
    constexpr std::array<std::uint8_t, 8> telling_octets{0x00, 0x01, 0x7F, 0x80, 0x81, 0xFE, 0xFF, 0x02};
    constexpr std::array<std::uint16_t, 6> telling_pairs{0x0000, 0x0001, 0x7FFF, 0x8000, 0xFFFF, 0x00FF};
    const std::size_t room = unit.size() - from;
    const auto somewhere = [&] { return from + (room == 0 ? 0 : random_() % room); };
    switch (random_() % 14) {
    case 0:
        if (room > 0) unit[somewhere()] ^= static_cast<std::uint8_t>(1U << (random_() % 8));
        break;
    case 1:
        if (room > 0) unit[somewhere()] = telling_octets[random_() % telling_octets.size()];
        break;
    case 2:
        if (room > 1) {
            const std::size_t at = from + random_() % (room - 1);
            put_be16(unit, at, telling_pairs[random_() % telling_pairs.size()]);
        }
        break;
    case 3: {
        Octets inserted(1 + random_() % 16);
        for (auto& octet : inserted) octet = static_cast<std::uint8_t>(random_());
        unit.insert(unit.begin() + static_cast<std::ptrdiff_t>(somewhere()), inserted.begin(), inserted.end());
        break;
    }
    case 4:
        if (room > 0) {
            const std::size_t at = somewhere();
            const std::size_t count = std::min<std::size_t>(1 + random_() % 16, unit.size() - at);
            unit.erase(unit.begin() + static_cast<std::ptrdiff_t>(at),
                       unit.begin() + static_cast<std::ptrdiff_t>(at + count));
        }
        break;
    case 5:
        if (room > 0) {
            const std::size_t at = somewhere();
            const std::size_t count = std::min<std::size_t>(1 + random_() % 32, unit.size() - at);
            const Octets repeated(unit.begin() + static_cast<std::ptrdiff_t>(at),
                                  unit.begin() + static_cast<std::ptrdiff_t>(at + count));
            unit.insert(unit.begin() + static_cast<std::ptrdiff_t>(at), repeated.begin(), repeated.end());
        }
        break;
    case 6: unit.resize(somewhere()); break;
    case 7: {
        const Octets& other = any_unit();
        const std::size_t other_from = std::min(from, other.size());
        const std::size_t cut = other_from + random_() % (other.size() - other_from + 1);
        unit.resize(somewhere());
        unit.insert(unit.end(), other.begin() + static_cast<std::ptrdiff_t>(cut), other.end());
        break;
    }
    case 9:
        // A length that says one octet more or less than follows it, or all that follows, or the most it can.
        if (room > 1) {
            const std::size_t at = somewhere();
            const std::size_t after = unit.size() - at - 1;
            const std::array<std::size_t, 5> lengths{after, after + 1, after - (after > 0 ? 1 : 0), 0x7F, 0xFF};
            unit[at] = static_cast<std::uint8_t>(lengths[random_() % lengths.size()]);
        }
        break;
    case 10:
    case 11: damage_integer(unit, from); break;
    case 12:
    case 13: damage_length(unit, from); break;
    default:
        // A run of one octet value, as a length or a count gone wild.
        if (room > 0) {
            const std::size_t at = somewhere();
            const std::size_t count = std::min<std::size_t>(1 + random_() % 8, unit.size() - at);
            std::fill_n(unit.begin() + static_cast<std::ptrdiff_t>(at), count,
                        telling_octets[random_() % telling_octets.size()]);
        }
        break;
    }
}

/// Where a BER element with the tag given and a value of one to four octets seems to begin (ISO 8825-1 clause 8.1):
/// its tag's place, one picked at random among those after `from`.
std::optional<std::size_t> Mutator::pick_tag(const Octets& unit, std::size_t from, std::uint8_t tag) {
    std::vector<std::size_t> places;
    for (std::size_t at = from; at + 2 < unit.size(); ++at)
        if (unit[at] == tag && unit[at + 1] >= 1 && unit[at + 1] <= 4 && at + 2 + unit[at + 1] <= unit.size())
            places.push_back(at);
    if (places.empty()) return std::nullopt;
    return places[random_() % places.size()];
}

void Mutator::damage_integer(Octets& unit, std::size_t from) {
    // The values a decoder of small integers gets wrong: negative ones, the edges, an empty or a long encoding.
    constexpr std::array<std::uint8_t, 7> telling_first{0x80, 0x81, 0xFF, 0x7F, 0x00, 0xC0, 0x01};
    const auto at = pick_tag(unit, from, 0x02);
    if (!at) return;
    const std::size_t value = *at + 2;
    switch (random_() % 3) {
    case 0: unit[value] = telling_first[random_() % telling_first.size()]; break;
    case 1: std::fill_n(unit.begin() + static_cast<std::ptrdiff_t>(value), unit[*at + 1], 0xFF); break;
    default: unit[*at + 1] = static_cast<std::uint8_t>(random_() % 2 == 0 ? 0 : 5 + random_() % 4); break;
    }
}

void Mutator::damage_length(Octets& unit, std::size_t from) {
    // A BER length (clause 8.1.3) made indefinite, long, or larger than what follows, at a constructed element's
    // tag: a SEQUENCE, a SET, or an application or context-specific one.
    std::vector<std::size_t> places;
    for (std::size_t at = from; at + 1 < unit.size(); ++at)
        if ((unit[at] & 0x20) != 0 && (unit[at] == 0x30 || unit[at] == 0x31 || unit[at] >= 0x60) &&
            unit[at + 1] < 0x80 && at + 2 + unit[at + 1] <= unit.size())
            places.push_back(at + 1);
    if (places.empty()) return;
    const std::size_t at = places[random_() % places.size()];
    const auto place = unit.begin() + static_cast<std::ptrdiff_t>(at);
    switch (random_() % 4) {
    case 0: *place = 0x80; break;
    case 1:
        *place = static_cast<std::uint8_t>(std::min<int>(0x7F, *place + 1 + static_cast<int>(random_() % 8)));
        break;
    case 2: unit.insert(place + 1, {0xFF, 0xFF, 0xFF, 0xFF}), unit[at] = 0x84; break;
    default: unit.insert(place + 1, unit[at]), unit[at] = 0x81; break;
    }
}

std::string to_text(const KeptInput& input) {
    std::string text = "network " + std::string{name_of(input.framing)} + "\n";
    std::string failure = input.failure;
    std::ranges::replace(failure, '\n', ' ');
    text += "failure " + failure + "\n";
    if (input.reference) text += "reference " + std::to_string(*input.reference) + "\n";
    for (const Octets& unit : input.units) text += "unit " + shown(unit) + "\n";
    return text;
}

std::vector<KeptInput> kept_inputs_from(std::string_view text) {
    std::vector<KeptInput> inputs;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        const auto space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string_view value = space == std::string_view::npos ? "" : line.substr(space + 1);
        if (key == "network") {
            const auto framing = framing_named(value);
            if (!framing) return {};
            inputs.push_back({*framing, "", {}});
        } else if (inputs.empty() || line.empty()) {
            if (!line.empty()) return {};
        } else if (key == "failure") {
            inputs.back().failure = value;
        } else if (key == "reference") {
            std::uint16_t reference = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), reference);
            if (error != std::errc{} || end != value.data() + value.size()) return {};
            inputs.back().reference = reference;
        } else if (key == "unit") {
            try {
                inputs.back().units.push_back(hex(value));
            } catch (const std::exception&) {
                return {};
            }
        } else {
            return {};
        }
    }
    return inputs;
}

}  // namespace kesta::test
