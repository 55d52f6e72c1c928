#include "engine/network/cons/coding.h"

#include "base/octet_reader.h"

namespace kesta::cons {
namespace {

/// The parameter length that a code's top two bits give; empty when a length octet follows.
std::optional<std::size_t> fixed_length(std::uint8_t code) {
    switch (code >> 6) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return std::nullopt;
    }
}

/// One facility or element as received.
struct Element {
    std::uint8_t code;
    OctetSpan parameter;
};

/// Reads the next element; empty when it runs past the end of the field.
std::optional<Element> read_element(OctetReader& in) {
    const auto code = in.u8();
    if (!code) return std::nullopt;
    const auto length = fixed_length(*code);
    const auto parameter = length ? in.take(*length) : in.length_prefixed();
    if (!parameter) return std::nullopt;
    return Element{*code, *parameter};
}

/// Writes facilities into one coder's budget of `facility_budget` octets.
class FacilityWriter {
public:
    explicit FacilityWriter(Octets& out) : out_(out) {}

    void put(std::uint8_t code, OctetSpan parameter) {
        const std::size_t size = 1 + (fixed_length(code) ? 0 : 1) + parameter.size();
        if (size > left_) {
            full_ = true;
            return;
        }
        left_ -= size;
        put_element(out_, code, parameter);
    }
    void put(std::uint8_t code, std::uint8_t value) { put(code, OctetSpan{&value, 1}); }
    int result() const { return full_ ? coding_error::no_room : coding_error::none; }

private:
    Octets& out_;
    std::size_t left_ = facility_budget;
    bool full_ = false;
};

template <std::size_t Capacity>
bool keep(CountedOctets<Capacity>& field, OctetSpan parameter) {
    return field.assign(parameter);
}

std::array<std::uint8_t, 2> pair_of(OctetSpan parameter) {
    return {parameter[0], parameter[1]};
}

/// One facility of the network part of the field (X.25 clause 7.2).
int decode_network_facility(const Element& element, Decoded& decoded) {
    const OctetSpan p = element.parameter;
    switch (element.code) {
    case 0x01:
        if ((p[0] & 0x01) != 0) decoded.profile.reverse_charging = true;
        if ((p[0] & 0x80) != 0) {
            // Fast select with restriction on the response is not a service this entity can give.
            if ((p[0] & 0x40) != 0) return coding_error::malformed;
            decoded.flags.fast_select = true;
        }
        return 0;
    case 0x02: decoded.qos.throughput_class = p[0]; return 0;
    case 0x03:
    case 0x09:
    case 0x41:
    case 0x47:
    case 0x48:
        if (decoded.profile.user_group_length != 0) return coding_error::malformed;
        decoded.profile.user_group_code = element.code;
        decoded.profile.user_group_length = static_cast<std::uint8_t>(p.size());
        std::copy(p.begin(), p.end(), decoded.profile.user_group.begin());
        return 0;
    case 0x08: decoded.information.address_modified = p[0]; return 0;
    case 0x42: decoded.qos.packet_sizes = pair_of(p); return 0;
    case 0x43: decoded.qos.window_sizes = pair_of(p); return 0;
    case 0x49: decoded.qos.transit_delay = pair_of(p); return 0;
    case 0xC1: return keep(decoded.information.call_duration, p) ? 0 : coding_error::malformed;
    case 0xC2: return keep(decoded.information.segment_count, p) ? 0 : coding_error::malformed;
    case 0xC3: return keep(decoded.information.redirection, p) ? 0 : coding_error::malformed;
    case 0xC5: return keep(decoded.information.monetary_unit, p) ? 0 : coding_error::malformed;
    default: return 0;
    }
}

/// One CCITT-specified DTE facility (X.25 annex G).
int decode_dte_facility(const Element& element, Decoded& decoded) {
    const OctetSpan p = element.parameter;
    switch (element.code) {
    case 0x0A: decoded.qos.minimum_throughput_class = p[0]; return 0;
    case 0x0B:
        if ((p[0] & 0x01) != 0) decoded.flags.expedited = true;
        return 0;
    case 0xC9: return keep(decoded.extensions.called, p) ? 0 : coding_error::malformed;
    case 0xCB: return keep(decoded.extensions.calling, p) ? 0 : coding_error::malformed;
    case 0xCA: return keep(decoded.qos.end_to_end_delay, p) ? 0 : coding_error::malformed;
    case 0xD2: return keep(decoded.qos.priority, p) ? 0 : coding_error::malformed;
    case 0xD3: return keep(decoded.qos.protection, p) ? 0 : coding_error::malformed;
    default: return 0;
    }
}

/// The facility marker (code 0x00): its parameter 0x0F opens the DTE facilities, any other value facilities of
/// another network, which are skipped.
constexpr std::uint8_t marker = 0x00;
constexpr std::uint8_t dte_marker_value = 0x0F;
constexpr std::uint8_t extended_code = 0xFF;

}  // namespace

void put_element(Octets& out, std::uint8_t code, OctetSpan parameter) {
    out.push_back(code);
    if (!fixed_length(code)) out.push_back(static_cast<std::uint8_t>(parameter.size()));
    append(out, parameter);
}

int code_network_facilities(Octets& out, const QosRecord& qos, const CallProfile* profile,
                            const FacilityInformation& information, const CodingSituation& situation) {
    FacilityWriter writer{out};
    const auto bits = situation.profile_bits;
    const bool call = situation.packet == CodingSituation::Packet::call;
    if ((bits & profile_bit::size_negotiation) != 0) {
        if (qos.packet_sizes) writer.put(0x42, *qos.packet_sizes);
        if (qos.window_sizes) writer.put(0x43, *qos.window_sizes);
    }
    if ((bits & profile_bit::throughput) != 0 && qos.throughput_class) writer.put(0x02, *qos.throughput_class);
    if (call && profile != nullptr && profile->user_group_length != 0) {
        const std::uint8_t code = profile->user_group_code != 0     ? profile->user_group_code
                                  : profile->user_group_length == 1 ? std::uint8_t{0x03}
                                                                    : std::uint8_t{0x47};
        writer.put(code, OctetSpan{profile->user_group}.first(std::min<std::size_t>(profile->user_group_length, 2)));
    }
    if ((bits & profile_bit::x25_1984) != 0) {
        if (call) {
            if (qos.transit_delay) writer.put(0x49, *qos.transit_delay);
            if (information.charging_request) writer.put(0x04, *information.charging_request);
            if (!information.user_identification.empty()) writer.put(0xC6, information.user_identification.view());
        } else if (information.address_modified) {
            writer.put(0x08, *information.address_modified);
        }
    }
    return writer.result();
}

int code_dte_facilities(Octets& out, const QosRecord& qos, const AddressExtensions& extensions,
                        const CodingSituation& situation) {
    FacilityWriter writer{out};
    if (situation.packet == CodingSituation::Packet::call && qos.minimum_throughput_class)
        writer.put(0x0A, *qos.minimum_throughput_class);
    if (!qos.end_to_end_delay.empty()) writer.put(0xCA, qos.end_to_end_delay.view());
    if (!extensions.called.empty()) writer.put(0xC9, extensions.called.view());
    if (!extensions.calling.empty()) writer.put(0xCB, extensions.calling.view());
    if ((situation.profile_bits & profile_bit::priority_protection) != 0) {
        if (!qos.priority.empty()) writer.put(0xD2, qos.priority.view());
        if (!qos.protection.empty()) writer.put(0xD3, qos.protection.view());
    }
    if ((situation.option & 0x0001) != 0) writer.put(0x0B, std::uint8_t{1});
    return writer.result();
}

int decode_facilities(OctetSpan field, Decoded& decoded) {
    if (field.empty()) return 0;
    if (field.size() > longest_decoded_field) return coding_error::malformed;
    // Every facility behind the length octet is read, and each must end inside what arrived.
    OctetReader in{field.subspan(1)};
    enum class Part { network, other_network, dte } part = Part::network;
    while (!in.empty()) {
        const auto element = read_element(in);
        if (!element) return coding_error::malformed;
        if (element->code == marker) {
            part = element->parameter[0] == dte_marker_value ? Part::dte : Part::other_network;
            if (part == Part::dte) decoded.flags.dte_marker = true;
            continue;
        }
        if (element->code == extended_code || part == Part::other_network) continue;
        const int result =
            part == Part::network ? decode_network_facility(*element, decoded) : decode_dte_facility(*element, decoded);
        if (result != 0) return result;
    }
    return 0;
}

int decode_block(OctetSpan block, Decoded& decoded, std::optional<OctetSpan>& user_data) {
    user_data.reset();
    if (block.size() > longest_decoded_field) return coding_error::malformed;
    OctetReader in{block};
    while (!in.empty()) {
        const auto element = read_element(in);
        if (!element) return coding_error::malformed;
        const OctetSpan p = element->parameter;
        switch (element->code) {
        case 0x0A: decoded.qos.minimum_throughput_class = p[0]; break;
        case 0x20: decoded.flags.block_type = static_cast<BlockType>(p[0]); break;
        case 0x29: decoded.flags.element29 = p[0]; break;
        case 0x2B: decoded.flags.diagnostic = p[0]; break;
        case 0x2D: decoded.flags.block_follows = true; break;
        case 0xC9:
            if (!keep(decoded.extensions.called, p)) return coding_error::malformed;
            break;
        case 0xCB:
            if (!keep(decoded.extensions.calling, p)) return coding_error::malformed;
            break;
        case 0xCA:
            if (!keep(decoded.qos.end_to_end_delay, p)) return coding_error::malformed;
            break;
        case 0xE4: user_data = p; break;
        default: return coding_error::malformed;
        }
    }
    return 0;
}

}  // namespace kesta::cons
